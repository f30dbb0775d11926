// Whether the two boundary triangles on an edge may be swapped to the edge between their apexes:
// families, an existing triangle there, the distance from the geometry and the fold of the pair;
// and the inner point that turns an open ring of three tetrahedra into a removable one.
#pragma once

namespace gridbrick {

class base_vertex;
class element;
class unstruct_mesh;

// 1 when the swap of tris on (v1, v2) to the edge (apexes[0], apexes[1]) must not be made.
int boundary_swap_rejected(base_vertex* v1, base_vertex* v2, base_vertex* const apexes[2], element* const tris[2]);
// 1 when the new edge would lie farther from the geometry than the old edge allows.
int swap_leaves_surface(base_vertex* v1, base_vertex* v2, base_vertex* const apexes[2]);
// Distance of p from the model's surfaces (no limit); false when the projection finds nothing.
bool distance_from_geometry(const float* p, float* d);

// The open ring ring[0..3] of the three tetrahedra tets on the edge ends[0], ends[1]: a new
// inner vertex at the point deepest inside the eight faces of the cavity replaces them by eight
// tetrahedra (the three old elements reused first), which leaves the edge with an open ring of
// two. 1 when done; 0 (nothing changed) for other counts, mixed families or no inner point.
// inserted (may be null) receives the new vertex.
int insert_point_in_open_ring(base_vertex* const ends[2], int n_tets, element* const* tets,
                              base_vertex* const* ring, unstruct_mesh* mesh, base_vertex** inserted = nullptr);

}  // namespace gridbrick
