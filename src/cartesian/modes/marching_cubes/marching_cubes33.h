// Marching Cubes 33 cell tiling by construction: the contour of each face follows the face's
// own ambiguity test, the loops of a cell are joined by a tunnel when the region they enclose on
// two sides of the cell is connected through its interior, and a loop that cannot be cut into
// triangles off the cell's faces is fanned around a centre vertex. Neighbouring cells decide a
// common face from the same four values, so the surface closes across cells.
#pragma once

#include <array>
#include <vector>

namespace gridbrick {

class CartMesh;

// The edge number standing for the cell's centre vertex in a tiling.
constexpr int mc33_centre = 12;

// The face test of face code f (one of +-1 .. +-6; faces 1 (c0, c4, c5, c1), 2 (c1, c5, c6, c2),
// 3 (c2, c6, c7, c3), 4 (c3, c7, c4, c0), 5 (c0, c3, c2, c1), 6 (c4, c7, c6, c5) as P, Q, R, T):
// f P (P R - Q T) >= 0 in single precision, so a zero P R - Q T (or P) is true. True for a positive
// code means the inside corners of the face are joined across it. Another code prints "Invalid
// face code %d" and tests zeros.
[[nodiscard]] bool mc33_test_face(const double c[8], int f);
// Whether the corners of one sign (inside when inside is set) in the sets a and b (bit masks of
// cube corners) are connected through the cell's interior by the trilinear field of c.
[[nodiscard]] bool mc33_interior_connected(const double c[8], unsigned a, unsigned b, bool inside);
// The triangles of one cell with cube corner values c (a corner is inside at 3e-7 or above), as
// cube edge numbers (mc33_centre for the centre vertex), oriented with the classic tables.
void mc33_tile(const double c[8], std::vector<std::array<int, 3>>& triangles);

}  // namespace gridbrick
