// The solver's bars a split of a valid element towards one apex can spoil, kept apart from the
// split's own planning: the splits read the element's faces as corner cycles of their own.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// Whether an element split into pieces towards one apex (a tetrahedron or pyramid on each face
// in pieces: outward cycles of the element's corners, a fourth corner of -1 a triangle) stays
// within the solver's bars that a split can spoil: the sides between two pieces no more
// non-orthogonal than 65 degrees, and no piece's determinant (its sides and the bases marked in
// base_internal internal) below 0.001 unless the element's own (the faces in cycles, marked in
// internal) already was.
[[nodiscard]] bool apex_pieces_within_bars(const vec3* corners, const int (*cycles)[4], const int* sizes, int n_cycles,
                                           const bool* internal, const int (*pieces)[4], int n_pieces, const vec3& apex,
                                           const bool* base_internal);

}  // namespace gridbrick
