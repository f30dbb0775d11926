// The local model of a shell node that worst-element smoothing relocates: its selected triangles
// and quads (and those of its periodic twin, mapped into its frame) with their other corners, the
// bracketing line search along a curve tangent or a common ascent direction of the worst
// elements, and the relocation with its geometry, tetrahedron and shortest-edge checks.
#pragma once

#include "smoothing/smooth/shell_geometry.h"

namespace gridbrick {

class base_vertex;
class element;
class element_selector;
class unstruct_mesh;

inline constexpr int MOVING_NODE_MAX = 200;

struct moving_record {
  element* e = nullptr;
  int type = 0;
  f3 corner[3];  // triangle: the two others after the node; quad: next, opposite, previous
  f3 mid;        // midpoint of corner 0 and corner 1
  float value = 0.0f;
  f3 inward;  // in-plane, perpendicular to corner 0 - corner 1, towards the node's side of the shell
  bool of_twin = false;  // an element of the periodic twin, its corners mapped into the node's frame
};

struct moving_node {
  base_vertex* node = nullptr;
  int count = 0;
  moving_record rec[MOVING_NODE_MAX];
  float to_twin_R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float to_twin_t[3] = {0, 0, 0};
  float from_twin_R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  bool selected_open = true;
  bool full_open = true;
  bool all_selected = true;
  float shortest_ring = 0.0f;
  int n_families = 0;
  int families[3] = {0, 0, 0};

  // Builds the record; count 0 when the node must not move.
  void init(base_vertex* v, const element_selector* selector);
  // Quality of record i with the node at p; a triangle whose node lies beyond the opposite edge
  // counts negative.
  float element_value(int i, const f3& p) const;
  // The unit normal of record i with the node at p, in the node's frame (a twin's element turned
  // by the period's rotation).
  f3 unit_normal(int i, const f3& p) const;
  // The smallest and second smallest value at p (also stored in the records).
  float worst_two(const f3& p, float* second = nullptr, int* worst_index = nullptr);
  // Best t in [a, b] of p + t d; the value at t = 0 in *at_zero, the best in *best.
  float line_search(float a, float b, const f3& p, const f3& d, float* at_zero, float* best);
  // Shortest distance from the node's position to its edge neighbours.
  float shortest_edge() const;
  f3 map_to_twin(const f3& p) const;
};

// The options a relocation reads (built by the worst-element pass).
struct node_move_ctx {
  const element_selector* selector = nullptr;
  unstruct_mesh* mesh = nullptr;
  int n_relocated = 0;
  int edits_allowed = 1;
  float min_edge_len = 3.4028235e38f;
  float violate = 0.0f;
  int display = 0;
  float tet_floor = 1e-4f;
};

// True when a better position was found: p in and out, current and best the smallest element
// value before and after.
bool optimise_position(moving_node& m, f3& p, float* current, float* best, const node_move_ctx& ctx);

// The full relocation of one node; with retry a refused move is tried once more after edits of the
// tetrahedra around it.
void relocate_shell_node(base_vertex* v, node_move_ctx& ctx, int retry);

}  // namespace gridbrick
