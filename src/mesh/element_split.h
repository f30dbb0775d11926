// Splitting of elements into tetrahedra and triangles by a shared key rule: every quadrilateral is
// cut through its corner of largest key, so splits of neighbouring elements agree on shared faces
// without any communication. Inputs are in cyclic corner order (quadrilateral 0 1 2 3 around;
// hexahedron bottom 0 1 2 3 around, top 4..7 above them).
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// Key of node i: the larger of ids[i] and keys[i] when keys[i] >= 0, else ids[i].
[[nodiscard]] int split_key(const int* ids, const int* keys, int i);

// out: records of 4 ids (a tetrahedron, or a triangle in the first three entries and -1).
// Result: tetrahedra count (positive), minus the triangle count, or 0 when nothing was split.
[[nodiscard]] int split_element_to_simplices(int type, const int* ids, const int* keys, int* out);
[[nodiscard]] int split_quad(const int* ids, const int* keys, int* out);
[[nodiscard]] int split_pyramid(const int* ids, const int* keys, int* out);
[[nodiscard]] int split_prism(const int* ids, const int* keys, int* out);
[[nodiscard]] int split_hexa(const int* ids, const int* keys, int* out);

// Sum of the signed volumes of the split's tetrahedra; -1 for types without tetrahedra.
double element_volume_by_split(int type, const vec3* positions);
// Twice the area of a triangle or of a split quadrilateral; -1 for other types.
double element_area_by_split(int type, const vec3* positions);
void points_centroid(int n, const vec3* positions, vec3& out);

[[nodiscard]] int simplex_count_of_type(int type);
bool is_simplex_type(int type);

}  // namespace gridbrick
