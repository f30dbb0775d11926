// Orientation repair of triangulated surfaces: regions whose triangles face the other way from
// their neighbours are flipped until every triangle agrees with the triangles across its edges.
#pragma once

namespace gridbrick {

struct unstruct_surface;

// Flips the smaller-facing of two disagreeing regions (the first disagreement found in triangle
// order decides which two) and answers how many triangles still have a later triangle facing the
// opposite way (normals more than 135 degrees apart). 0 when nothing disagrees or the surface
// is not triangulated.
[[nodiscard]] int flip_inconsistent_region(int surface_id);

// Repeats flip_inconsistent_region while its count is positive and still falling; the last count.
[[nodiscard]] int repair_surface_orientation(int surface_id);

// Loops of a surface made of mesh curves turned to agree with the facing of its triangles (only
// with drop, or on a surface made by segmentation). With drop, one-curve loops of an open curve go
// when other loops remain.
void orient_mesh_face_loops(unstruct_surface* s, int drop);

// The number of triangles i with a later triangle j whose unit normal has n_i . n_j below
// -cos(45 degrees); normals is three floats a triangle (zero for a degenerate one). Not quadratic:
// a tree over the normals with the largest triangle number below each node.
[[nodiscard]] int count_opposed_normals(int n, const float* normals);

}  // namespace gridbrick
