// Triangulation of closed (u,v) rings (outer loops counter-clockwise, holes clockwise) by an
// advancing edge: the apex of each triangle is the node seeing the edge with the smallest
// circumcircle; triangles clip a vertex, bridge a hole in or split the ring in two. No points are
// made: every corner is a node of the input. Also the repair that splits self-touching rings.
#pragma once

#include <cstdint>
#include <vector>

namespace gridbrick {

// A node of a ring; the last node links back to the first.
struct uv_node {
  double u = 0.0, v = 0.0;
  void* data = nullptr;  // the caller's reference, handed to the triangle callback
  uv_node* next = nullptr;
  int32_t label = 0;
};

// Gets the data of the three corners (counter-clockwise) and the user pointer; non-zero stops.
using uv_triangle_fn = int (*)(void* a, void* b, void* c, void* user);

// Triangulates every ring of loops[0 .. *count - 1] (the array and the links are consumed).
// 0 done; 1 the callback stopped or no ring has positive area ("no loop has positive area"); 2 a
// ring cannot be triangulated; 3 ring 0 was coincident points only (see the header comment of
// triangulate_loop_group). triangles and removed receive the figures of the last group.
[[nodiscard]] int triangulate_loops(int* count, uv_node** loops, int* triangles, int* removed, uv_triangle_fn fn,
                                    void* user);
// Ring 0 with the holes 1 .. *count - 1 inside it. Result 3: ring 0 collapsed; the group's last
// ring has moved into slot 0 and *count dropped by one.
[[nodiscard]] int triangulate_loop_group(int* count, uv_node** loops, int* triangles, int* removed, uv_triangle_fn fn,
                                         void* user);

// The signed area of a ring in single precision (positive counter-clockwise).
float uv_loop_area(const uv_node* head);
// Whether ring inner lies inside ring outer (by a crossing count from a point near inner's head).
[[nodiscard]] int loop_inside_loop(const uv_node* outer, const uv_node* inner);
// The centre of the circle through three points; false when they are collinear.
bool circumcenter_uv(const double p0[2], const double p1[2], const double p2[2], double centre[2]);
// Whether the segment between a's and b's successors lies inside the ring's angle at both ends.
[[nodiscard]] int diagonal_in_cones(const uv_node* a, const uv_node* b);
// Whether segment p-q properly crosses an edge of the count rings, or only edge e0-e1 when both
// are given.
[[nodiscard]] int segment_crosses_loops(int count, uv_node* const* loops, const uv_node* p, const uv_node* q,
                                        const uv_node* e0, const uv_node* e1);

// Cuts ring k of n nodes (given in order) at its node touching the segment nodes[d] - nodes[d+1]
// (or nodes[0] for d = n - 1). spare is the copy of the touching node; ring one stays in
// heads[ring], ring two goes to heads[*ring_count], which grows by one.
void split_loop_ring(uv_node* const* nodes, int n, int k, int d, int ring, uv_node** heads, int* ring_count,
                     uv_node* spare);
// Splits every ring (in the order of the list, rings added included) whose node comes within x
// of a non-neighbouring segment; spares is the node space for the copies (*used counts them). The
// number of rings added; heads must have room for them.
int stitch_fix_over_crossing(int* count, uv_node** heads, double x, uv_node* spares, int n_spares, int* used);

}  // namespace gridbrick
