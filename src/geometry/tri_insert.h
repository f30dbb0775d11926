// Vertices and edges put into a surface triangulation: splitting an edge or a triangle at a point,
// and recovering a segment between two vertices as an edge by diagonal swaps. The new triangles of
// a split take the tag and value of the triangle they came from. The edits do not keep a common
// orientation; each says the corner order it stores.
#pragma once

#include "geometry/surface.h"

namespace gridbrick {

// The triangle with corners a, b and c in any order, -1 when none. Without a point index every
// further match prints "surface has repeated triangle".
[[nodiscard]] int find_triangle_with_vertices(unstruct_surface* s, int a, int b, int c);
// The triangle with exactly these corners in this order, -1 when none (same messages).
[[nodiscard]] int find_triangle(unstruct_surface* s, const int corners[3]);

// Puts a vertex at p on the edge i1-i2: every triangle (i1, i2, f) of the edge (at most 30) becomes
// (c, f, i2) in its slot and (c, f, i1) appended. c is the point already at p (nothing is done when
// it is i1 or i2, or already makes a triangle with them) or a new point, stored only once the edge
// is known to have triangles. "i1 == i2 in insert_point" and "no triangles use that edge!" (the
// latter once a run) change nothing. Answers c, or -1 when nothing was done.
int insert_point(unstruct_surface* s, int i1, int i2, const float p[3]);
// Splits the triangle (t0, t1, t2) (exactly this order, else "no such triangle") at p into
// (t0, t1, k) in its slot and (k, t1, t2), (t0, k, t2) appended, keeping its orientation. k is the
// point at p or a new one; a p at a corner of the triangle changes nothing. Answers k or -1.
int insert_point_in_triangle(unstruct_surface* s, const int corners[3], const float p[3]);

// The cosine between the unit normals of (P1, P0, P3) and (P1, P3, P2), in single precision, with
// the doubled areas |(P3 - P1) x (P2 - P1)| and |(P0 - P1) x (P2 - P1)|.
float edge_swap_measure(const float* points, int i0, int i1, int i2, int i3, float* area1, float* area2);
// Makes a-b an edge of the triangulation by swapping the diagonals it crosses: 1 when it is (or
// has become) one, else 0 after "unable to include edge %d %d in surface %s" (also when 4 swaps a
// triangle of the surface did not reach it). show asks for drawing, which this program does not do.
int include_edge(unstruct_surface* s, int a, int b, int show);

// Lets "no triangles use that edge!" be said once more (the start of a run).
void reset_insert_point_warnings();

}  // namespace gridbrick
