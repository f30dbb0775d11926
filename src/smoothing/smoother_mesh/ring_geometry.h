// Small geometric predicates of edge rings: the dihedral angle sum around an edge and unit
// triangle normals.
#pragma once

namespace gridbrick {

class base_vertex;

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

}  // namespace gridbrick
