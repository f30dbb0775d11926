// The model under construction that every generator of bench/models appends to: points, triangles
// and one family per triangle, in plain arrays any module can take; and the fixed sequence of
// uniform numbers the generators and the benches draw jitter and query points from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench_models {

struct triangle_soup {
  std::vector<double> xyz;  // three per point
  std::vector<int> tri;     // three point numbers per triangle
  std::vector<int> family;  // one per triangle

  [[nodiscard]] int n_points() const { return static_cast<int>(xyz.size() / 3); }
  [[nodiscard]] int n_tris() const { return static_cast<int>(family.size()); }
  int add_point(double x, double y, double z) {
    xyz.insert(xyz.end(), {x, y, z});
    return n_points() - 1;
  }
  void add_tri(int a, int b, int c, int tri_family) {
    tri.insert(tri.end(), {a, b, c});
    family.push_back(tri_family);
  }
  // The points rounded to float, as the geometry model's triangulated surfaces keep them.
  [[nodiscard]] std::vector<float> float_points() const { return std::vector<float>(xyz.begin(), xyz.end()); }
};

// Uniform numbers in [0, 1) from a 64-bit linear congruential sequence (its upper 53 bits): the
// same on every run and platform.
struct uniform_sequence {
  uint64_t state;
  explicit uniform_sequence(uint64_t seed) : state(seed) {}
  double next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  }
};

}  // namespace bench_models
