// Surface and curve classification of the shell vertices.
#include "smoothing/smoother_mesh/vertex_classification.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "geometry/curve_projection.h"
#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smoothing/smoother_mesh/ring_geometry.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/vertex_checks.h"

namespace gridbrick {

namespace {

struct rated_elements;

struct classify_args {
  unstruct_mesh* mesh;
  const element_selector* selector;
  rated_elements* rated = nullptr;
};

bool frozen(base_vertex* v, const element_selector* selector) {
  if (!selector) return false;
  element* e;
  for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a))
    if (selector->type_mode(e->type()) == 0) return true;
  return false;
}

void demote_triangle_nodes_cb(element* tri, void* user) {
  const auto* args = static_cast<const classify_args*>(user);
  for (int k = 0; k < 3; ++k) {
    base_vertex* v = tri->vert(k);
    if (v->dim() <= 2 || frozen(v, args->selector)) continue;
    v->set_dim(2);
    if (base_vertex* t = v->ptwin()) t->set_dim(2);
  }
}

constexpr int k_max_tris = 100;
constexpr int k_max_elements = 200;

// A bar on the edge (n1, n2) between exactly two triangles of one family is split at v.
void reroute_bar(base_vertex* v, base_vertex* n1, base_vertex* n2, unstruct_mesh* mesh) {
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* others[MAX_TETS];
  int n_others = 0, open = 0, error = 0;
  (void)find_edge_neighbors(n1, n2, 1000, tets, ring, &n_others, others, &open, &error);
  if (error) return;
  element* bar = nullptr;
  element* tris[2] = {nullptr, nullptr};
  int n_tris = 0;
  for (int k = 0; k < n_others; ++k) {
    element* e = others[k];
    if (e->type() == BAR_2) {
      bar = e;
    } else if (e->type() == TRI_3 && n_tris < 2) {
      tris[n_tris++] = e;
    } else {
      return;
    }
  }
  if (n_tris != 2 || !bar || tris[0]->id() != tris[1]->id()) return;
  element* second = mesh->new_element(BAR_2);
  if (!second) return;
  base_vertex* first_node = bar->vert(0);
  base_vertex* second_node = bar->vert(1);
  const int number = bar->number(), id = bar->id();
  bar->disconnect(0);
  base_vertex* a[2] = {v, first_node};
  bar->connect(a, number, id);
  base_vertex* b[2] = {v, second_node};
  second->connect(b, second->number(), id);
}

// The snap only moves a node to test the move and puts it back, so every element keeps its
// rating through the pass: an element rated once at one corner would be rated to the same value at
// its other corners. Those later ratings are left out, except where the first one queued the
// element: its record may have been dropped by a test move since, and a rating queues it again.
// Bars are rated each time (cheap, and the bar reroute changes their nodes).
constexpr int k_rated_mark = 0x8000;
constexpr int k_queued_mark = 0x4000;

// The elements that carry the pass's marks; the marks are taken off however the pass ends.
struct rated_elements {
  std::vector<element*> list;
  rated_elements() = default;
  rated_elements(const rated_elements&) = delete;
  rated_elements& operator=(const rated_elements&) = delete;
  ~rated_elements() {
    for (element* e : list) e->set_mark(e->mark() & ~(k_rated_mark | k_queued_mark));
  }
};

void rate_around(element* e, rated_elements* rated) {
  if (!rated || e->topo_dim() < 2) {
    (void)element_ratio(e);
    return;
  }
  const int mark = e->mark();
  if ((mark & k_rated_mark) && !(mark & k_queued_mark)) return;
  (void)element_ratio(e);
  if (mark & k_rated_mark) return;
  rated->list.push_back(e);
  e->set_mark(mark | k_rated_mark | (queue_record(e) ? k_queued_mark : 0));
}

void snap_border_vertex_cb(base_vertex* v, void* user) {
  const auto* args = static_cast<const classify_args*>(user);
  if (v->dim() != 2 || frozen(v, args->selector)) return;
  element* tris[k_max_tris];
  int tri_index[k_max_tris];
  element* all[k_max_elements];
  int n_tris = 0, n_all = 0;
  element* e;
  for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a)) {
    if (e->type() == TRI_3) {
      if (n_tris == k_max_tris) return;
      tri_index[n_tris] = a;
      tris[n_tris++] = e;
    }
    if (n_all == k_max_elements) return;
    all[n_all++] = e;
    rate_around(e, args->rated);
  }
  bool one_family = true;
  for (int k = 1; k < n_tris; ++k) one_family &= tris[k]->id() == tris[0]->id();
  if (one_family) return;
  double normal[k_max_tris][3], area[k_max_tris];
  for (int k = 0; k < n_tris; ++k) area[k] = triangle_element_unit_normal(tris[k], normal[k]);
  const vec3 start = v->position();
  double target[3];
  // Without a model curve there is nowhere to move to.
  if (!pj_project_to_curves(start.pt, double(std::numeric_limits<float>::max()), target, nullptr, nullptr, nullptr))
    return;
  const vec3 x(target[0], target[1], target[2]);
  if (check_vertex_move(v, x, 1e-6)) return;
  v->set_position(x);
  for (int k = 0; k < n_tris; ++k) {
    double n[3];
    const double moved = triangle_element_unit_normal(tris[k], n);
    if (moved < 0.5 * area[k] || n[0] * normal[k][0] + n[1] * normal[k][1] + n[2] * normal[k][2] < 0.5) {
      v->set_position(start);
      return;
    }
  }
  v->set_dim(1);
  if (base_vertex* t = v->ptwin()) t->set_dim(1);
  v->set_position(start);
  double worst = 1.0;
  for (int k = 0; k < n_all; ++k) worst = std::min(worst, element_ratio(all[k]));
  if (worst < 1e-6) v->set_position(start);
  for (int k = 0; k < n_tris; ++k) {
    base_vertex* n1 = tris[k]->vert((tri_index[k] + 1) % 3);
    base_vertex* n2 = tris[k]->vert((tri_index[k] + 2) % 3);
    if (n1->dim() <= 1 && n2->dim() <= 1) reroute_bar(v, n1, n2, args->mesh);
  }
}

}  // namespace

void classify_surface_vertices(unstruct_mesh* mesh, const element_selector* selector) {
  classify_args args{mesh, selector};
  (void)mesh->enumerate_elements(TRI_3, demote_triangle_nodes_cb, &args, 1);
  snap_family_border_vertices(mesh, selector);
}

void snap_family_border_vertices(unstruct_mesh* mesh, const element_selector* selector) {
  rated_elements rated;
  classify_args args{mesh, selector, &rated};
  (void)mesh->enumerate_vertices(snap_border_vertex_cb, &args, 1);
}

}  // namespace gridbrick
