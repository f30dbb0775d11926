// What one smoothing pass looks up again and again and what stays the same while it runs: the
// candidate triangles of each vertex's projection, the surfaces at each prescribed point, and the
// prescribed points in an order that finds a vertex's nearest one without a scan of them all.
#pragma once

#include <cstdint>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/fitting/geometry_projection.h"
#include "cartesian/fitting/smoothing_driver.h"

namespace gridbrick {

class std_mesh;
class std_vertex;

class smoothing_pass_cache {
 public:
  // The sweeps visit the vertices in the mesh's order, which stays the same while no element is
  // added, deleted or rewired: a vertex's list is kept under its place in that order.
  void begin_sweep() { place_ = -1; }
  void visit(const base_vertex* v) {
    ++place_;
    visited_ = v;
  }
  // v's candidates as vertex_projection_triangles gives them; those of the vertex being visited
  // are gathered once. A list follows from the vertex's surface elements (in the order of its
  // incidence list, with their external numbers) and the cut cells beside them, which vertex
  // moves never change: whatever adds, deletes or rewires elements must run inside a
  // smoothing_edit_scope and call forget_edited_candidates after it, or call forget_candidates,
  // before the next sweep.
  int projection_triangles(const CartMesh& mesh, const base_vertex* v, int out[max_projection_candidates]);
  void forget_candidates();
  // Forgets the lists of the vertices the edits of the last smoothing_edit_scope reported, and of
  // every vertex sharing a surface element with one of them (an edit may renumber the surface
  // elements around the vertex it keeps without rewiring them); the others' lists stay, found by
  // vertex since the edits may shift the places of the sweep.
  void forget_edited_candidates();

  // The surfaces at the prescribed point (pj_pre_point_surfaces), asked once per point: the model
  // does not change while the mesh is smoothed.
  const std::vector<int>& pre_point_surfaces(int point_index);
  // The nearest prescribed point to p, dormant ones included: the answer of pj_nearest_pre_point
  // (the first of equal ones in the model's order; index -1 and q zero when there is none), from
  // a tree of the points' boxes built once per pass, so that a vertex looks only at the points
  // whose boxes are no farther than the best point found so far.
  void nearest_pre_point(const double p[3], double q[3], int* index);
  // The number of the BOUNDARY family (family_number without creating it), asked once per pass:
  // no step of a pass adds a family.
  int boundary_family();

 private:
  struct kept_list {
    const base_vertex* vertex = nullptr;  // null: not gathered yet
    uint32_t offset = 0;
    uint32_t count = 0;
  };
  std::vector<kept_list> lists_;  // by place in the sweep
  std::vector<kept_list> kept_by_vertex_;  // lists past an edit, sorted by vertex
  std::vector<int> pool_;
  friend class smoothing_edit_scope;
  std::vector<const base_vertex*> edited_;  // vertices of elements connected or disconnected
  std::vector<const base_vertex*> destroyed_;
  long place_ = -1;
  const base_vertex* visited_ = nullptr;
  std::vector<std::vector<int>> point_surfaces_;  // by point index
  std::vector<char> point_known_;
  int boundary_family_ = -2;  // -2: not asked yet
  struct kept_point {
    double at[3];
    int order;  // place in the model's list
    int id;
  };
  // A node holds points [begin, end) of points_ and their exact bounding box; a leaf has no
  // children (left < 0), an inner node's two children split its points in halves.
  struct point_node {
    double lo[3], hi[3];
    int begin, end;
    int left = -1, right = -1;
  };
  int build_point_node(int begin, int end);
  std::vector<kept_point> points_;
  std::vector<point_node> point_nodes_;
  bool points_built_ = false;
};

// Makes cache the one the vertex steps read for the life of the scope, and puts back the one
// before on every way out (interrupts and errors included), so no list outlives its pass.
class smoothing_cache_scope {
 public:
  smoothing_cache_scope(smoothing_state& st, smoothing_pass_cache& cache) : st_(st), before_(st.cache) {
    st.cache = &cache;
  }
  ~smoothing_cache_scope() { st_.cache = before_; }
  smoothing_cache_scope(const smoothing_cache_scope&) = delete;
  smoothing_cache_scope& operator=(const smoothing_cache_scope&) = delete;

 private:
  smoothing_state& st_;
  smoothing_pass_cache* before_;
};

// While it lives every element connected, disconnected or rewired in any mesh reports its
// vertices to the cache, and every vertex destroyed reports itself: the edits of the clean-up
// passes name the lists they can change. One at a time.
class smoothing_edit_scope {
 public:
  explicit smoothing_edit_scope(smoothing_pass_cache& cache);
  ~smoothing_edit_scope();
  smoothing_edit_scope(const smoothing_edit_scope&) = delete;
  smoothing_edit_scope& operator=(const smoothing_edit_scope&) = delete;

 private:
  static void report_element(element* e, int* arg);
  static void report_destroyed_vertex(std_vertex* v, std_mesh* mesh);
};

}  // namespace gridbrick
