// Whether the two boundary triangles on an edge may be swapped to the edge between their apexes:
// families, an existing triangle there, the distance from the geometry and the fold of the pair.
#pragma once

namespace gridbrick {

class base_vertex;
class element;

// 1 when the swap of tris on (v1, v2) to the edge (apexes[0], apexes[1]) must not be made.
int boundary_swap_rejected(base_vertex* v1, base_vertex* v2, base_vertex* const apexes[2], element* const tris[2]);
// 1 when the new edge would lie farther from the geometry than the old edge allows.
int swap_leaves_surface(base_vertex* v1, base_vertex* v2, base_vertex* const apexes[2]);

}  // namespace gridbrick
