// Multiple edges of the surface mesh (three or more quads on one edge, where grid cells touch
// only along an edge): counting, removal by deleting or by adding elements and merging the edges
// away; covers of uncovered volume faces and removal of shells hanging on a free edge.
#pragma once

#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/repair_hooks.h"

namespace gridbrick {

// Clears every element mark and counts an edge once for each quad on it when three or more quads
// share it, marking every element on such an edge.
int count_multiple_edges(unstruct_mesh& mesh);
// Collects the edges of four quads (lower-numbered vertex moved to the midpoint) and merges them
// in sweeps; returns 0.
int merge_multiple_edges(unstruct_mesh& mesh);
// The driver: deleting the elements at the edges (body-fitted) or adding elements and merging.
void fix_multiple_edges(unstruct_mesh& mesh, const repair_settings& settings);

// Callbacks (pass: repair_pass).
void mark_quad_multiple_edges(element* quad, void* pass);
// Volume elements: covers each face on which it is the only element with a new shell of family
// *pass->data (the element's own when no data; -1 votes from the shells around), mark 1.
void add_uncovered_faces(element* e, void* pass);
int cover_uncovered_face(unstruct_mesh& mesh, base_vertex* const* face, int count, int family);
// add_uncovered_faces over every element of the types in mask, in the mesh's walk order, with the
// face searches on up to `threads` workers: the shells made, their order and families are those
// of the walk on one thread. family as pass->data above (null: each element's own). Answers the
// shells made.
int cover_uncovered_faces(unstruct_mesh& mesh, unsigned mask, const int* family, int threads);
// Deletes a shell that is the only shell on one of its edges (internal walls spared when
// *pass->data is non-zero).
void delete_shell_with_free_edge(element* e, void* pass);

}  // namespace gridbrick
