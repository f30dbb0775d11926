// Repairs of hexahedron layers at quads with three-shell corners: every hexahedron of the layer
// split into two prisms along a quad diagonal (quads on the way into triangle pairs), and the
// collapse of a quad by moving its vertices onto each other along chains of quads.
#pragma once

#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/repair_hooks.h"

namespace gridbrick {

// Splits the layer of the hexahedron behind the quad whose diagonal is (v0, v1); the number of
// elements split, or -1 with a message (the mesh as it was, apart from cleared marks).
int split_hexas_at_diagonal(unstruct_mesh& mesh, base_vertex* v0, base_vertex* v1);
// The work-list split from one element; the number split, or -1. Split elements keep mark 1 and
// new ones have mark 2; the caller deletes one set or the other.
int split_elements_into_prisms(unstruct_mesh& mesh, element* hexa, base_vertex* a, base_vertex* b);
// Pass over every quad; prints "Num. of hexas and quads split" and returns the count.
int split_hexas_and_quads(unstruct_mesh& mesh, const repair_settings& settings);
void split_quad_hexas_along_diagonal(element* quad, void* pass);
// Moves v0 to the midpoint of (v0, v1) and deletes the bars and triangles on the edge, when the
// edge exists and only prisms and pyramids among the volume elements hold it; 1 when done.
int merge_edge_at_midpoint(unstruct_mesh& mesh, base_vertex* v0, base_vertex* v1);

// Quad collapse: record (p0, p1, p2, p3) read as the pairs (p0, p1) and (p2, p3); the number of
// vertex moves (0 on failure).
int collapse_quad_edge_chains(unstruct_mesh& mesh, element* quad, base_vertex* const record[4]);
int collapse_quad_edge(unstruct_mesh& mesh, base_vertex* v1, base_vertex* v2);
// 0 and the quad's edge opposite (p0, p1); 1 with a message when the pair is no edge of the quad.
int opposite_quad_edge(const element* quad, base_vertex* const pair[2], base_vertex* out[2]);
void collapse_quad_at_three_shell_corners(element* quad, void* pass);
// At most one quad per run; prints "Num. of hexas and quads collapsed" and returns the count.
int collapse_hexas_and_quads(unstruct_mesh& mesh);

}  // namespace gridbrick
