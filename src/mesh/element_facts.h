// The facts of each element type beyond its name and counts (element_type.h): its first-order
// kind, and the outward faces and corner tetrahedra of the first-order volume kinds. One table
// that every module reads rather than keeping its own copy.
#pragma once

#include "mesh/element_type.h"

namespace gridbrick {

// The first-order kind with the same corners (TETRA_4 for TETRA_10, TRI_3 for TRI_6_X, QUAD_4
// for QUAD_9 ...); -1 for points, bars, POLYGON, MIXED and codes outside 0..24.
[[nodiscard]] int element_corner_kind(int type);
// Node count of a first-order volume kind (TETRA_4 4, PYRA_5 5, PENTA_6 6, HEXA_8 8); 0 for
// every other code.
[[nodiscard]] int element_linear_volume_nodes(int type);

// One outward face of a volume kind: its 3 or 4 corners (file order) turned out of the element.
struct element_face {
  int n;
  int v[4];
};
struct element_face_list {
  int n;
  element_face f[6];
};
// The outward faces of TETRA_4, PYRA_5, PENTA_6 and HEXA_8 (another kind gets the hexahedron's),
// in the order the mesh audit, its face pyramids and the repairs that answer to them take them.
[[nodiscard]] const element_face_list& element_outward_faces(int kind);

// The corner tetrahedra a volume kind (TETRA_4, PYRA_5, PENTA_6, HEXA_8, corners in file order)
// must have positive: each row a corner and three corners it is joined to, turned so that the
// tetrahedron of a sound element is positive. Answers how many (0 for another kind).
int element_corner_tetrahedra(int kind, const int (**out)[4]);

}  // namespace gridbrick
