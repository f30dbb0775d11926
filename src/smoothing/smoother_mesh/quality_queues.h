// Element quality queues: for each registered mesh and queued element type a heap of the
// elements whose ratio is at or below a threshold, worst first, with the ratio cached in a small
// record attached to the element. Mesh hooks keep caches and heaps current (a connected element
// is rated and queued, a disconnected one leaves its heap, the elements around a moved vertex
// are rated again). Also the per-type refreshers and the hexahedron aspect cache.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "geoprim/coords.h"
#include "mesh/element.h"
#include "smoothing/smoother_mesh/heap_queue.h"
#include "utils/messages.h"

namespace gridbrick {

class unstruct_mesh;

inline constexpr int MAX_QUEUE_MESHES = 20;
inline constexpr int APP_DATA_QUEUE = 0;

using triangle_ratio_fn = double (*)(const float* a, const float* b, const float* c);
using quad_ratio_fn = float (*)(const vec3f pts[4], int corner);
using tetra_ratio_fn = double (*)(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d);
// (node points in the element's order, quadrilaterals and hexahedra in cyclic corner order; type
// code; out ratio)
using custom_ratio_fn = void (*)(const vec3* points, int type, double* ratio);

// The per-element record: the heap item whose key is the cached ratio, and which of the
// registry's queues holds it.
struct squeue_data : app_data {
  uint16_t queue_slot;
  uint8_t hexa_record;
  heap_item qdata;
  squeue_data() : app_data(APP_DATA_QUEUE), queue_slot(0xffff), hexa_record(0) {}
};
struct squeue_hexa_data : squeue_data {
  float aspect = 0.0f;
  squeue_hexa_data() { hexa_record = 1; }
};
static_assert(sizeof(squeue_data) <= 64, "queue records are at most 64 bytes");
static_assert(sizeof(squeue_hexa_data) <= 80, "hexahedron queue records are at most 80 bytes");

// The default ratio functions.
double default_triangle_ratio(const float* a, const float* b, const float* c);
double default_tetra_ratio(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d);

// Registers the mesh (null functions take the defaults). A mesh that already has queues keeps
// them unless the tetrahedron function changes, a custom function is given or the threshold
// rises. With only_if_none nothing happens while any mesh is registered. 0 when the mesh has
// queues afterwards, 1 when the registry was full (message). With several workers the shells are
// rated on them (not with a custom function); the queues are the same.
int init_element_ratios(unstruct_mesh* mesh, printer_fn printer, triangle_ratio_fn tri, quad_ratio_fn quad,
                        tetra_ratio_fn tet, float threshold, custom_ratio_fn custom, int only_if_none,
                        int workers = 1);
void remove_mesh_queues(unstruct_mesh* mesh);
inline void remove_mesh_queues(unstruct_mesh& mesh) { remove_mesh_queues(&mesh); }
// Makes every std_mesh remove its queues when destroyed (start-up; registration does it too).
void install_quality_queue_remover();
int mesh_queue_index(const unstruct_mesh* mesh);
int n_mesh_queues();
unstruct_mesh* queue_mesh(int row);
// The heap of a type for a row; null where there is none.
heap_queue* mesh_queue(int row, int type);
// The heap that holds (or would hold) an element: its own mesh's row.
heap_queue* element_queue(const element* e);
// Tests every queue of the mesh, rebuilding broken ones ("queue %d corrupt rebuilding").
void check_mesh_queues(unstruct_mesh* mesh);
// 1 when the row's queue of a type is broken (hooks missing, a record not held by its parent).
int check_queue(int row, unstruct_mesh* mesh, int type);
void set_queue_locking(int flag);
int queue_locking();
void set_prism_warp_weight(unstruct_mesh* mesh, float weight);
float queue_ratio_threshold();

float compute_ratio(element* e);
// The element's queued ratio, or its computed ratio, queueing it when at or below the threshold.
// On a thread that holds a deferred_rating_scope the queues are only read: an element element_ratio
// would queue is listed (with its ratio) in the scope instead, for the caller to queue later in an
// order that does not depend on the threads.
double element_ratio(element* e);
class deferred_rating_scope {
 public:
  explicit deferred_rating_scope(std::vector<std::pair<element*, float>>* due);
  ~deferred_rating_scope();
  deferred_rating_scope(const deferred_rating_scope&) = delete;
  deferred_rating_scope& operator=(const deferred_rating_scope&) = delete;

 private:
  std::vector<std::pair<element*, float>>* outer_;
};
void queue_element(element* e, float ratio);
void update_queued_ratio(element* e, float ratio);
void dequeue_element(element* e);
squeue_data* queue_record(const element* e);

double update_tetra_ratio(element* e);
double update_tet10_ratio(element* e);
double update_hexa_ratio(element* e);
double update_prism_ratio(element* e);
double update_pyramid_ratio(element* e);
double update_quad_ratio(element* e);
double update_tri3_ratio(element* e);
double update_tri6_ratio(element* e);
// Dispatch by type to the refreshers above; other types print "unknown element type" and give 1.
double update_element_ratio(element* e);
// The ratio update_element_ratio would store, computed without touching the queues (it reads
// positions only, so several threads may compute ratios at once): 1 and *out set for the eight
// refreshed types, 0 for any other.
int refreshed_ratio(element* e, float* out);

// A caller that moves many vertices at once and re-rates their elements afterwards holds the
// queue's position hook meanwhile (each vertex would re-rate all its elements at every move).
// The held moves leave the ratios stale until update_vertex_ratios runs on the moved vertices.
void hold_queue_position_updates(bool hold);
bool queue_position_updates_held();
// Re-rates the queued elements around v, those of type skip_type left out (0: none left out).
void update_vertex_ratios(base_vertex* v, int skip_type);

// Holds the position hook for a scope.
class queue_position_hold {
 public:
  queue_position_hold() : was_(queue_position_updates_held()) { hold_queue_position_updates(true); }
  ~queue_position_hold() { hold_queue_position_updates(was_); }
  queue_position_hold(const queue_position_hold&) = delete;
  queue_position_hold& operator=(const queue_position_hold&) = delete;

 private:
  bool was_;
};

void set_hexa_aspect(element* hexa, float aspect);
float cached_hexa_aspect(const element* hexa);
double queue_triangle_quality(const float* a, const float* b, const float* c);

// Node points of QUAD_4/8/9 and HEXA_8/20/27 into cyclic corner order (corners 2, 3 swapped, and
// 6, 7 for hexahedra); other types are left alone.
void corner_order_to_cyclic(int type, vec3* points);

}  // namespace gridbrick
