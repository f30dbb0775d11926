// Small geometric predicates of edge rings: the dihedral angle sum around an edge, unit
// triangle normals, the overlap of two triangle pairs hinged on one edge and a same-side test.
#pragma once

namespace gridbrick {

class base_vertex;
class element;

// Sum over the count pairs (ring[k], ring[k + 1]) of the angle between the planes (e1, e2,
// ring[k]) and (e1, e2, ring[k + 1]); 0 when count < 1. Single precision.
float ring_dihedral_sum(base_vertex* e1, base_vertex* e2, int count, base_vertex* const* ring);
// The dihedral angle sum of the elements around the edge (e1, e2): 2 pi for a closed ring of
// tetrahedra (or none), the open fan's sum (pyramids with the edge from their apex extend it),
// and 3 pi when the elements do not form one fan; not_loop (may be null) is then 1, else 0.
float edge_dihedral_sum(base_vertex* e1, base_vertex* e2, int* not_loop);
// Unit normal (double positions) of the triangle, and its length before normalising (twice the
// area); a degenerate triangle writes the zero vector and answers 0.
double triangle_unit_normal(base_vertex* const v[3], double normal[3]);
// triangle_unit_normal of the element's first three nodes, in single precision.
float shell_unit_normal(const element* e, float normal[3]);
// triangle_unit_normal of a TRI_3's three nodes.
double triangle_element_unit_normal(const element* triangle, double normal[3]);
// 1 when the triangles (edge, pair_x[k]) and (edge, pair_y[k]) interpenetrate: a vertex of one
// pair lies in a wing of the other (relative tolerance 1e-8, away from the edge) or inside the
// wedge the other pair's wings span; else 0. Single precision.
int wings_overlap(base_vertex* const edge[2], base_vertex* const pair_x[2], base_vertex* const pair_y[2]);
// a and b lie on the same side of the triangle's plane, or on it.
bool same_side_of_triangle(base_vertex* const triangle[3], base_vertex* a, base_vertex* b);

}  // namespace gridbrick
