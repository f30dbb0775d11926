// The path between the seed points of two leaking materials, walked over the face links of the
// cells of the kept status and written to "leak_path.dat".
#pragma once

#include <cstdint>
#include <vector>

namespace gridbrick {

class CartMesh;

// Selects and links the cells of the kept status that carry one of the two families; their
// number (0: nothing done).
[[nodiscard]] int select_leak_cells(CartMesh* mesh, int64_t family1, int64_t family2);

struct LeakPath {
  LeakPath(int64_t family1, int64_t family2, const double leak_point[3]);
  int64_t families[2];
  int material_points[2] = {-1, -1};
  double leak_point[3];
  std::vector<double> points;  // 3 doubles per point

  // find_material_points, trace, write "leak_path.dat"; 0 or 1.
  [[nodiscard]] int trace_and_write(CartMesh* mesh);
  [[nodiscard]] int find_material_points(CartMesh* mesh);
  void trace(CartMesh* mesh);
  void append(const double p[3]);
  [[nodiscard]] int write(const char* file_name) const;
  void clear() { points.clear(); }
  [[nodiscard]] int n_points() const { return static_cast<int>(points.size() / 3); }
};

}  // namespace gridbrick
