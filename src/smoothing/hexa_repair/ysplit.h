// Y-split at a vertex: every hexahedron at the vertex becomes a small corner hexahedron and three
// slabs, every quad there a corner quad and two slabs, with the new edge and face points shared
// between neighbours so the mesh stays conforming.
#pragma once

#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

// While set (the start value), a split first unmarks a vertex none of whose hexahedra is
// inverted; the pass and the host entry clear it.
extern int ysplit_check_inverted;

// Marks, at quads with exactly one three-shell corner, the corner opposite a flat (165 degrees or
// more) corner and splits there; prints "Num. hexas Y-split" and returns the count.
int ysplit_hexas(unstruct_mesh& mesh);
// Splits every hexahedron and quad at a marked vertex; adds one per element split to the counter.
// A vertex with more than 100 elements, or whose split would make more than 100 edge or face
// points, is skipped with a message before anything changes.
void ysplit_at_vertex(unstruct_mesh& mesh, base_vertex* v, int* counter);

// The quad callback of the pass (data unused).
void mark_ysplit_vertex_of_quad(element* quad, void* unused);
// A hexahedron whose ratio is not above 0: marks its flat-corner vertices and splits at the first
// marked node; pass is a repair_pass.
void ysplit_inverted_hexa(element* hexa, void* pass);
void mark_flat_corner_vertices(element* hexa);
// Vertex callbacks.
void mark_vertex_near_bad_hexa(base_vertex* v, void* unused);
void unmark_vertex_without_inverted_hexa(base_vertex* v, void* unused);
void mark_opposite_corner_of_boundary_hexa(base_vertex* v, void* unused);

}  // namespace gridbrick
