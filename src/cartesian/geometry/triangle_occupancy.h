// A coarse bitmap of the cells of a uniform grid that the triangle boxes of a faceted geometry
// touch. It answers "can any triangle box meet this box?" in a few word reads, so that the many
// box queries far from the surface (the material flood asks one per pair of neighbouring
// hexahedra) can skip the tree walk. The answer errs only towards "maybe": a box it calls clear
// holds no triangle box that the tree's closed-overlap query would report.
#pragma once

#include <cstdint>
#include <vector>

namespace gridbrick {

class FacetedGeometry;

class triangle_occupancy {
 public:
  triangle_occupancy() = default;
  // Marks the cells of every triangle box of g (each widened by a margin far above the
  // rounding of the tree's scaled boxes).
  explicit triangle_occupancy(const FacetedGeometry& g);

  // True when no triangle box can overlap the closed box (lo, hi); false means "ask the tree".
  // A box with a NaN coordinate is never called clear.
  [[nodiscard]] bool clear(const double lo[3], const double hi[3]) const;
  [[nodiscard]] int cells(int axis) const { return n_[axis]; }

 private:
  [[nodiscard]] int cell_of(int axis, double x) const;
  [[nodiscard]] bool marked(int i, int j, int k) const;

  int n_[3] = {0, 0, 0};
  double lo_[3] = {0, 0, 0};
  double hi_[3] = {0, 0, 0};
  double inv_h_ = 0;
  bool empty_ = true;
  std::vector<uint64_t> bits_;
};

}  // namespace gridbrick
