// Gap filling at an edge, flat shell tetrahedra and the freeing of a vertex for its removal.
#include "smoothing/smoother_mesh/edits/gap_filling.h"

#include <algorithm>
#include <utility>

#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/smoother_mesh/edits/local_edit.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smoothing/smoother_mesh/ring_geometry.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet_overlap.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "smoothing/smoother_mesh/vertex_ball.h"

namespace gridbrick {

namespace {

// Yields null for a null mesh or one that is not a smoother_mesh; callers then skip the
// notification.
edit_observers* observers_of(unstruct_mesh* mesh) {
  auto* store = dynamic_cast<smoother_mesh*>(mesh);
  return store ? &store->observers() : nullptr;
}

// Tetrahedron k lies between ring[k] and ring[k + 1], so an open ring of n tetrahedra has n + 1
// vertices, ring[0] and ring[n] being its free ends.
struct edge_ring {
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* others[MAX_TETS];
  int n = 0, n_others = 0, open = 0, error = 0;
  edge_ring(base_vertex* p, base_vertex* q) {
    n = find_edge_neighbors(p, q, 1000, tets, ring, &n_others, others, &open, &error);
  }
};

// The ring of flat tetrahedra around (q, r) that remove_flat_tet takes away, or false.
bool flat_ring(base_vertex* q, base_vertex* r, const edge_ring& g) {
  if (g.n == 0 || g.n_others != 0 || g.open != 1) return false;
  for (int k = 0; k <= g.n; ++k)
    if (g.ring[k]->dim() == 3) return false;
  for (int k = 0; k < g.n; ++k)
    if (element_ratio(g.tets[k]) > 0.01) return false;
  // Both triangles share a ring edge, so opposed normals mean q and r lie on opposite sides of it.
  // With the edge from (0,0,0) to (1,0,0), q = (0,1,0) and r = (0,-1,0) give a dot product of -1
  // and pass; two points at y > 0 give +1 and fail.
  for (int k = 0; k < g.n; ++k) {
    base_vertex* t1[3] = {g.ring[k], g.ring[k + 1], q};
    base_vertex* t2[3] = {g.ring[k], g.ring[k + 1], r};
    double n1[3], n2[3];
    triangle_unit_normal(t1, n1);
    triangle_unit_normal(t2, n2);
    if (n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2] > 0.0) return false;
  }
  return true;
}

}  // namespace

// Takes the first of the six edges whose ring qualifies and removes that whole ring, so neighbours
// of tet can go too. After true, tet must not be used.
bool remove_flat_tet(element* tet) {
  for (int k = 0; k < 4; ++k)
    if (tet->vert(k)->dim() == 3) return false;
  static constexpr int edges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  for (const auto& ed : edges) {
    base_vertex* q = tet->vert(ed[0]);
    base_vertex* r = tet->vert(ed[1]);
    const edge_ring g(q, r);
    if (!flat_ring(q, r, g)) continue;
    unstruct_mesh* mesh = tet->mesh();
    if (edit_observers* obs = observers_of(mesh)) notify_before_edit(*obs, *mesh, g.tets, g.n);
    // Disconnected tetrahedra would be lost to every walk; they go back to the store.
    for (int k = 0; k < g.n; ++k) {
      g.tets[k]->disconnect(0);
      if (mesh) mesh->free_element(g.tets[k]);
    }
    return true;
  }
  return false;
}

// Returns straight after a removal because the walk cannot continue from a freed element; callers
// repeat until false.
bool remove_flat_tet_at(base_vertex* v, unstruct_mesh*) {
  element* e;
  for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a))
    if (e->type() == TETRA_4 && remove_flat_tet(e)) return true;
  return false;
}

element* fill_edge_gap(base_vertex* e0, base_vertex* e1, float min_angle, int, unstruct_mesh* mesh) {
  while (remove_flat_tet_at(e0, mesh)) {
  }
  while (remove_flat_tet_at(e1, mesh)) {
  }
  const edge_ring g(e0, e1);
  if (g.n == 0 || g.n_others != 0 || g.open != 1) return nullptr;
  // The floor is pi + 0.1, so a min_angle of 2 still requires more than 3.2416, while 4 requires
  // more than 4.
  if (ring_dihedral_sum(e0, e1, g.n, g.ring) <= std::max(min_angle, 3.241592653589793f)) return nullptr;
  // Read now, since the removals below may free tets[0].
  const int family = g.tets[0]->id();
  base_vertex* t[4] = {g.ring[0], g.ring[g.n], e0, e1};
  // Each pass removes at least one tetrahedron, so the loop ends. Flat ones already removed stay
  // removed even if a later blocker makes this return null.
  for (;;) {
    element* in_the_way = tet_overlaps_mesh(t);
    if (!in_the_way) break;
    if (in_the_way->type() != TETRA_4 || !remove_flat_tet(in_the_way)) return nullptr;
  }
  if (vertex_tet_quality_abs(t[0], t[1], t[2], t[3]) <= 0.01f) return nullptr;
  // Swapping two vertices negates the volume, so the new element is never connected inverted.
  if (vertex_tet_volume(t[0], t[1], t[2], t[3]) < 0.0f) std::swap(t[2], t[3]);
  element* fresh = mesh->new_element(TETRA_4);
  if (!fresh) return nullptr;
  fresh->connect(t, fresh->number(), family);
  if (edit_observers* obs = observers_of(mesh)) notify_after_edit(*obs, *mesh, &fresh, 1);
  return fresh;
}

void free_vertex_for_removal(base_vertex* v, unstruct_mesh* mesh) {
  for (bool again = true; again;) {
    again = false;
    element* bars[10];
    int n_bars = 0;
    element* e;
    for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a)) {
      // Freeing e breaks the incidence walk, so it restarts from the vertex.
      if (e->type() == NODE) {
        e->disconnect(0);
        mesh->free_element(e);
        again = true;
        break;
      }
      // Bars are only collected here, as disconnecting them now would disturb the walk.
      if (e->type() == BAR_2 && n_bars < 10) bars[n_bars++] = e;
    }
    if (v->dim() < 2 && n_bars != 2) {
      for (int k = 0; k < n_bars; ++k) {
        bars[k]->disconnect(0);
        mesh->free_element(bars[k]);
      }
      v->set_dim(2);
    }
  }
}

}  // namespace gridbrick
