// The path between the seed points of two leaking materials, walked over the face links of the
// cells of the kept status and written to "leak_path.dat" beside the output file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gridbrick {

class CartMesh;

// Selects and links the cells of the kept status that carry one of the two families; their
// number (0: nothing done).
[[nodiscard]] int select_leak_cells(CartMesh* mesh, int64_t family1, int64_t family2);

// "leak_path.dat" in the directory of the output file; in the working directory when the output
// file has no directory part or there is none.
std::string leak_path_file_name(const char* output_file);

struct LeakPath {
  LeakPath(int64_t family1, int64_t family2, const double leak_point[3]);
  int64_t families[2];
  int material_points[2] = {-1, -1};
  double leak_point[3];
  std::vector<double> points;  // 3 doubles per point

  // find_material_points, trace, write leak_path_file_name(output_file); 0 or 1.
  [[nodiscard]] int trace_and_write(CartMesh* mesh, const char* output_file);
  [[nodiscard]] int find_material_points(CartMesh* mesh);
  void trace(CartMesh* mesh);
  void append(const double p[3]);
  // Through the staged writer: a failed write leaves any earlier file of that name as it was.
  [[nodiscard]] int write(const char* file_name) const;
  void clear() { points.clear(); }
  [[nodiscard]] int n_points() const { return static_cast<int>(points.size() / 3); }
};

}  // namespace gridbrick
