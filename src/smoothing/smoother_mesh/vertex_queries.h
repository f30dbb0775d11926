// Read-only questions about the elements around one vertex: shared edges, regions, shell
// contact, face diagonals, edge lengths and whether the vertex's link is closed.
#pragma once

namespace gridbrick {

class base_vertex;

// A negative region means any region; otherwise an element counts only when its family is the
// region (compared as ints).

// v and w are joined by an edge of a volume element of the region.
bool vertices_share_edge(base_vertex* v, base_vertex* w, int region);
// Some volume element of the region holds v.
bool vertex_in_region(base_vertex* v, int region);
// Some element at v has a type code c with bit c of mask set.
bool vertex_touches_types(base_vertex* v, unsigned mask);
// A TRI_3, PENTA_6 or QUAD_4 holds v.
bool vertex_on_shell(base_vertex* v);
// Some volume element has the triangle as a face.
bool face_in_volume(base_vertex* const face[3]);
// Single-precision lengths of the bar, tetrahedron, hexahedron, triangle and prism-cap edges at
// v; without any, shortest is the largest float and longest 0.
void vertex_edge_length_range(base_vertex* v, float* shortest, float* longest);
float vertex_max_edge_length(base_vertex* v);
// w lies across a face of a hexahedron, quadrilateral, prism side or pyramid base from v
// (never for v itself).
bool vertices_face_diagonal(base_vertex* v, base_vertex* w);
// The vertex figure of v (the polygons of its neighbours in each tetrahedron, prism, hexahedron
// and pyramid) is closed: every figure edge occurs an even number of times. Pairs are ordered
// by vertex number. Uses per-thread scratch arrays that grow and are kept.
bool vertex_link_closed(base_vertex* v);

}  // namespace gridbrick
