// Elements around a mesh edge from the incidence lists, and the ring of tetrahedra around it.
#pragma once

#include "mesh/element.h"

namespace gridbrick {

// The most tetrahedra (and other elements) one search collects.
inline constexpr int MAX_TETS = 200;

// Number of TETRA_4 around the edge (p, q). tets: the tetrahedra (in ring order when ring is
// asked for and they form one ring); others/n_others: the elements of other types holding both;
// ring (room for max + 1 vertices): n (closed) or n + 1 (open) opposite vertices; open_loop 0 closed, 1 open, 2 no single
// ring; error 1 when a limit was exceeded (the result is then 0).
[[nodiscard]] int find_edge_neighbors(base_vertex* p, base_vertex* q, int max, element** tets, base_vertex** ring,
                        int* n_others, element** others, int* open_loop, int* error);
// The elements around the edges (p, q[k]), k < count (at most 3), from a single walk of p's list:
// for each edge what find_edge_neighbors(p, q[k], max, tets, nullptr, ...) finds, in the same
// order, with its error flag (the found sets are then not to be used) and its message, printed
// after the walk in the order of q. An edge whose ends are one vertex finds nothing.
struct edge_fan_elements {
  element* tets[MAX_TETS];
  element* others[MAX_TETS];
  int n_tets = 0;
  int n_others = 0;
  int error = 0;
};
// A triangle (a, b, p) whose elements the same walk gathers: those find_incident_elements_triangle
// lists for the face (a, b, p), in its order, at most max.
struct fan_triangle {
  base_vertex* a = nullptr;
  base_vertex* b = nullptr;
  int max = 0;
  element** out = nullptr;
  int count = 0;
};
void find_edge_fan(base_vertex* p, base_vertex* const* q, int count, int max, edge_fan_elements* out,
                   fan_triangle* triangle = nullptr);
// Elements around p whose has_edge(p, q) holds, at most max.
[[nodiscard]] int find_edge_elements(base_vertex* p, base_vertex* q, element** out, int max);
// The first BAR_2 holding both p and q, or null.
element* find_edge_bar(base_vertex* p, base_vertex* q);

// pairs: two opposite vertices per tetrahedron. ring needs room for n + max_loops vertices (an
// open loop keeps both of its end vertices).
bool order_edge_ring(int n, element* const* tets, base_vertex* const (*pairs)[2], base_vertex** ring,
                     element** ordered, int* open_loop);
[[nodiscard]] int order_edge_rings(int n, element* const* tets, base_vertex* const (*pairs)[2], base_vertex** ring,
                     element** ordered, int max_loops, int* open_flags, int* loop_lengths);

}  // namespace gridbrick
