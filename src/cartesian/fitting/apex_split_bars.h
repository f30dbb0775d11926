// The solver's bars a local edit of a valid element (a split towards one apex, a wall node's
// slide) can spoil, kept apart from the edits' own code: those read an element's faces as corner
// cycles of their own.
#pragma once

#include <array>
#include <vector>

#include "geoprim/coords.h"

namespace gridbrick {

// The corners of the piece on face f (a cycle of the element's corners, f[3] < 0 for a triangle)
// towards apex, in the order of a tetrahedron (f a triangle) or a pyramid: answers the element
// kind.
int apex_piece_corners(const vec3* corners, const int* f, const vec3& apex, vec3* p);

// Whether an element split into pieces towards one apex (a tetrahedron or pyramid on each face
// in pieces: outward cycles of the element's corners, a fourth corner of -1 a triangle) stays
// within the solver's bars that a split can spoil: the sides between two pieces no more
// non-orthogonal than 65 degrees, with a face weight of 0.05 and a volume ratio of 0.01 at least,
// and no piece's determinant (its sides and the bases marked in base_internal internal) below
// 0.001: a split that makes one cell past a bar into several is no mend.
[[nodiscard]] bool apex_pieces_within_bars(const vec3* corners, const int (*pieces)[4], int n_pieces, const vec3& apex,
                                           const bool* base_internal);

// A face by its node numbers, sorted, a triangle's fourth -1.
using face_nodes_key = std::array<int, 4>;
[[nodiscard]] face_nodes_key face_key_of(const int* nodes, int n);

// A volume element as a solver measures it, from its corners and their node numbers in file
// order: its centre, and each face's key, centre and area vector (out of the cell).
struct measured_cell {
  int type = 0;
  int n = 0;
  vec3 corner[8];  // in the measures' order
  vec3 centre;
  double volume = 0.0;
  face_nodes_key key[6];
  vec3 face_centre[6], face_area[6];
};
void measure_cell(int type, const vec3* p, const int* nodes, measured_cell& out);

// Of face k of c: the non-orthogonality (degrees) and the skewness against the centre across,
// and the skewness as a boundary face.
[[nodiscard]] double face_angle_to(const measured_cell& c, int k, const vec3& across);
[[nodiscard]] double face_skewness_to(const measured_cell& c, int k, const vec3& across);
[[nodiscard]] double wall_face_skewness(const measured_cell& c, int k);
// The face weight of face k between c and the cell across (the smaller of the two centres' normal
// distances to the face over their sum), and c's determinant with the faces marked internal.
[[nodiscard]] double face_weight_to(const measured_cell& c, int k, const vec3& across);
[[nodiscard]] double cell_determinant_of(const measured_cell& c, const bool* internal);

}  // namespace gridbrick
