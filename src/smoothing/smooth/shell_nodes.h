// What the surface smoother keeps at the shell nodes while it runs: a small record per node with
// its selection and relocation bits, its triangle count (kept current by TRI_3 connect and
// disconnect hooks) and whether its triangles close one ring; the options of a run; the test
// of which nodes a Laplace pass may move and how many workers it uses; and the session that
// attaches all of it and takes it off again on every way out, exceptions included.
#pragma once

#include <atomic>
#include <cfloat>
#include <cstdint>

#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "utils/messages.h"

namespace gridbrick {

inline constexpr int APP_DATA_SHELL_NODE = 0;

// Flag bits of a shell node.
inline constexpr uint32_t SHELL_NODE_SELECTED = 0x1;
inline constexpr uint32_t SHELL_NODE_RELOCATE = 0x4;
inline constexpr int SHELL_NODE_TRI_SHIFT = 3;
inline constexpr uint32_t SHELL_NODE_TRI_MASK = 0x3ffu << SHELL_NODE_TRI_SHIFT;
inline constexpr uint32_t SHELL_NODE_CLOSED = 0x2000;
inline constexpr int SHELL_NODE_MAX_TRIS = 1023;
// Triangles collected around one node when its ring is judged.
inline constexpr int SHELL_RING_MAX_TRIS = 200;

struct shell_node_data : app_data {
  uint32_t flags = 0;
  shell_node_data() : app_data(APP_DATA_SHELL_NODE) {}
  int triangles() const { return static_cast<int>((flags & SHELL_NODE_TRI_MASK) >> SHELL_NODE_TRI_SHIFT); }
  // Saturates at 1023: the count never carries into the closed-ring bit.
  void set_triangles(int n) {
    n = n < 0 ? 0 : n > SHELL_NODE_MAX_TRIS ? SHELL_NODE_MAX_TRIS : n;
    flags = (flags & ~SHELL_NODE_TRI_MASK) | (static_cast<uint32_t>(n) << SHELL_NODE_TRI_SHIFT);
  }
};

using shell_quad_quality_fn = quad_ratio_fn;
using shell_tri_quality_fn = triangle_ratio_fn;
// The default triangle quality of a run.
double shell_triangle_quality(const float* a, const float* b, const float* c);

struct shell_smooth_opts {
  const element_selector* selector = nullptr;
  printer_fn printer = myprintf;
  float rmax = 0.3f;
  int iterations = 5;
  unsigned flags = 0;  // 0x2 display, 0x10 no swapping, 0x100000 collapse short edges
  int mode = 6;        // 6 Laplace; any other value the worst-element scheme
  float worst_margin = -1.0f;
  int nproc = 1;
  float fraction = 0.1f;
  shell_tri_quality_fn tri_quality = nullptr;
  shell_quad_quality_fn quad_quality = nullptr;
  float laplace_tol = 1e-4f;
  float min_edge_len = FLT_MAX;
  float violate = 0.0f;
  float tet_floor = 1e-4f;
  int laplace_edge = 0;
  float residual_stop = -1.0f;
  double residual_sum = 0.0;
  int residual_count = 0;
};

// The quality functions of the current run and the printer of the node-level messages.
extern shell_tri_quality_fn tri_aspect_func;
extern shell_quad_quality_fn quad_aspect_func;
extern printer_fn shell_printer;

shell_node_data* shell_node(const base_vertex* v);

// Vertex callback (user data: the selector or null): a vertex of dimension 0 to 2 with no element
// of a frozen type gets its record, its triangle count and its closed-ring bit. At more than 200
// triangles it prints "maximum number of triangles exceeeded" once and judges the first 200.
void setup_shell_node(base_vertex* v, void* selector);
// TRI_3 connect and disconnect hooks: the triangle count of each node that has a record; a node
// whose count falls to 0 loses its record.
void shell_triangle_connected(element* tri, int* unused);
void shell_triangle_disconnected(element* tri, int* unused);
// Vertex callbacks: clear bits 0 and 2 (or only bit 2) on shell nodes; take every record off.
void clear_shell_node_selection(base_vertex* v, void* unused);
void clear_shell_node_relocation(base_vertex* v, void* unused);
void remove_shell_node_data(base_vertex* v, void* unused);

// Counting the selected shells: an element in mode 2 (or with no selector) is counted and its
// shell nodes get bit 0. Safe on several workers: the count and the flag writes are atomic.
struct shell_selection_count {
  const element_selector* selector = nullptr;
  std::atomic<int> count{0};
};
void count_selected_shell(element* e, void* count);

// 1 when a Laplace pass must leave the vertex where it is (see the candidate rules).
int shell_node_is_fixed(const base_vertex* v, const element_selector* selector);
// Workers of a Laplace pass over n candidates: max(1, min(nproc, n / 100, 16)).
int laplace_worker_count(int n_candidates, int nproc);

// The residual the driver prints after Laplace iteration i (from 0), given the mean displacement
// of that iteration; scale carries the first iteration's normalisation.
double laplace_residual(int iteration, double mean_displacement, double* scale);

// Attaches the node records, the triangle hooks and (when asked) the mesh's quality queues for
// one run and removes all of them when it ends, however it ends.
class shell_smooth_session {
 public:
  shell_smooth_session(unstruct_mesh& mesh, const shell_smooth_opts& opts, bool make_queues);
  ~shell_smooth_session();
  shell_smooth_session(const shell_smooth_session&) = delete;
  shell_smooth_session& operator=(const shell_smooth_session&) = delete;

 private:
  void release();
  unstruct_mesh& mesh_;
  bool queues_ = false;
};

}  // namespace gridbrick
