// Edge swap and triangle-pair flip.
#include "smoothing/smoother_mesh/edits/edge_swap.h"

#include "geoprim/coords.h"
#include "geoprim/orient_predicates.h"
#include "smoothing/smoother_mesh/edits/local_edit.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

bool is_node_of(const element* e, const base_vertex* v) {
  for (int i = 0; i < e->n_verts(); ++i)
    if (e->vert(i) == v) return true;
  return false;
}

base_vertex* triangle_apex(const element* t, const base_vertex* v1, const base_vertex* v2) {
  for (int i = 0; i < 3; ++i)
    if (t->vert(i) != v1 && t->vert(i) != v2) return t->vert(i);
  return nullptr;
}

// The triangle reads (a, b, c) in its cyclic node order.
bool cyclic_is(const element* t, const base_vertex* a, const base_vertex* b) {
  for (int i = 0; i < 3; ++i)
    if (t->vert(i) == a) return t->vert((i + 1) % 3) == b;
  return false;
}

// Positions are read in double precision. Callers use just the sign of the result: positive is a
// properly turned tetrahedron, zero a flat one.
double orientation(base_vertex* const n[4]) {
  vec3 p[4];
  for (int i = 0; i < 4; ++i) n[i]->get_double(p[i]);
  return orient3d(p[0], p[1], p[2], p[3]);
}

// The cross product of b - a and c - a, not normalised, so reversing the node order reverses it
// and a zero-area triangle gives a zero vector.
void normal_of(const float* a, const float* b, const float* c, float out[3]) {
  float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  out[0] = u[1] * v[2] - u[2] * v[1];
  out[1] = u[2] * v[0] - u[0] * v[2];
  out[2] = u[0] * v[1] - u[1] * v[0];
}


// The id is handed in because callers read it before disconnecting; the element's own number and
// external number are carried over the connect.
void reconnect(element* e, base_vertex* a, base_vertex* b, base_vertex* c, int id) {
  base_vertex* n[3] = {a, b, c};
  int number = e->number();
  int ext = e->extnum();
  e->connect(n, number, id);
  e->set_extnum(ext);
}

}  // namespace

// Finds p and q, the nodes the triangles do not share, and turns the shared edge into p-q. With t0
// = (1, 2, 3) and t1 = (3, 2, 4), p is 1, q is 4, c0 is 2 and c1 is 3, giving (1, 2, 4) and (4, 3,
// 1).
int swap_triangle_pair(element* const* tris, int push) {
  element* t0 = tris[0];
  element* t1 = tris[1];
  base_vertex* p = nullptr;
  base_vertex* q = nullptr;
  int shared = 0;
  for (int i = 0; i < 3; ++i) {
    if (is_node_of(t1, t0->vert(i)))
      ++shared;
    else
      p = t0->vert(i);
  }
  for (int i = 0; i < 3; ++i)
    if (!is_node_of(t0, t1->vert(i))) q = t1->vert(i);
  if (shared != 2 || !p || !q) return edit_not_done;
  int ip = 0;
  while (t0->vert(ip) != p) ++ip;
  // Taking c0 and c1 in t0's cyclic order after p keeps the winding: both new triangles turn the
  // way the old pair did.
  base_vertex* c0 = t0->vert((ip + 1) % 3);
  base_vertex* c1 = t0->vert((ip + 2) % 3);
  if (!is_node_of(t1, c0) || !is_node_of(t1, c1)) return edit_not_done;
  float fp[3], fq[3], f0[3], f1[3];
  p->get_single(fp);
  q->get_single(fq);
  c0->get_single(f0);
  c1->get_single(f1);
  float o0[3], o1[3], n0[3], n1[3];
  normal_of(fp, f0, f1, o0);
  normal_of(fq, f1, f0, o1);
  normal_of(fp, f0, fq, n0);
  normal_of(fq, f1, fp, n1);
  // Without push, all four new-old pairs of normals are compared. With push, new normals less than
  // a right angle apart pass whatever the old fold was; beyond that the angle between them may not
  // exceed the old one.
  if (!push) {
    for (const float* n : {n0, n1})
      for (const float* o : {o0, o1})
        if (dot(n, o) < 0.0f) return edit_not_done;
  } else if (dot(n0, n1) < 0.0f && vec3f_angle(n0, n1) > vec3f_angle(o0, o1)) {
    return edit_not_done;
  }
  unstruct_mesh* mesh = t0->mesh();
  auto* store = dynamic_cast<smoother_mesh*>(mesh);
  element* cavity[2] = {t0, t1};
  if (store) notify_before_edit(store->observers(), *store, cavity, 2);
  // Both triangles are reconnected with t0's id, so it is read before the disconnect.
  int id = t0->id();
  t0->disconnect(0);
  t1->disconnect(0);
  reconnect(t0, p, c0, q, id);
  reconnect(t1, q, c1, p, id);
  if (store) notify_after_edit(store->observers(), *store, cavity, 2);
  return edit_done;
}

int do_edge_swap(int n_tets, int open_loop, int start, base_vertex* const ends[2], base_vertex* const* ring,
                 element* const* tets, int n_tris, element* const* tris, unstruct_mesh* mesh, int push, int extra) {
  (void)extra;  // the store's element creation takes no extra argument
  if (n_tets == 0) {
    GB_ASSERT(n_tris == 2);
    return swap_triangle_pair(tris, push);
  }
  if (open_loop < 0 || open_loop > 1) {
    myprintf("open_loop parameter out of range\n");
    return edit_not_done;
  }
  const int n_ring = n_tets + open_loop;
  if (start < 0 || start >= n_ring) {
    myprintf("index parameter out of range\n");
    return edit_not_done;
  }
  // A closed ring of 5 gives 3 fan triangles and 6 new tetrahedra. An open ring around a single
  // tetrahedron has 2 vertices and gives none: that tetrahedron just goes away.
  const int n_fan = n_ring - 2;
  const int n_new = n_fan > 0 ? 2 * n_fan : 0;
  // These bounds keep the fixed arrays below large enough, including the two extra places for
  // triangles in cavity and made.
  if (n_ring >= MAX_TETS || n_new > MAX_TETS) {
    myprintf("too many tets in do_edge_swap\n");
    return edit_not_done;
  }
  if (n_tris != 0) {
    if (n_tris != 2) {
      myprintf("internal error in do_edge_swap\n");
      return edit_not_done;
    }
    // Mutability is tested here for the triangles alone; remove_edge_func tests the tetrahedra
    // before it calls.
    if (!tris[0]->ismutable() || !tris[1]->ismutable()) return edit_not_done;
    if (!is_node_of(tris[0], ring[start]) && !is_node_of(tris[1], ring[start])) return edit_not_done;
  }
  // The fan of an open ring starts at one of its two ends, index 0 or n_tets, which is the last
  // vertex.
  if (open_loop && start != 0 && start != n_tets) {
    myprintf("internal error in do_edge_swap\n");
    return edit_not_done;
  }
  // A ring of ten-node tetrahedra is swapped in mid-node mode: the new ones are ten-node too.
  const int type = tets[0]->type();
  if (type != TETRA_4 && type != TETRA_10) return edit_not_done;
  for (int k = 0; k < n_tets; ++k)
    if (tets[k]->type() != type) return edit_not_done;
  const bool mid_mode = type == TETRA_10;
  base_vertex* const v1 = ends[0];
  base_vertex* const v2 = ends[1];
  base_vertex* m = nullptr;
  if (mid_mode) {
    m = find_mid_node(v1, v2);
    if (!m) return edit_not_done;
  }

  // Check: the node tuples of every new tetrahedron, oriented, none flat and none existing.
  base_vertex* nodes[MAX_TETS][4];
  int family[MAX_TETS];
  int nt = 0;
  for (base_vertex* e : {v1, v2}) {
    for (int f = 0; f < n_fan; ++f) {
      // Indices wrap round the ring: 5 vertices with start 3 give the fan triangles (3, 4, 0), (3,
      // 0, 1) and (3, 1, 2).
      int j = (start + 1 + f) % n_ring;
      int j1 = (start + 2 + f) % n_ring;
      base_vertex** n = nodes[nt];
      n[0] = ring[start];
      n[1] = ring[j];
      n[2] = ring[j1];
      n[3] = e;
      // Exchanging two nodes reverses a negative tetrahedron. As every tuple is turned by itself,
      // a fan folding over itself is not noticed here; the caller must choose a start that avoids
      // it, as remove_edge_func does by rating the whole fan with one common sign.
      if (vertex_tet_quality(n[0], n[1], n[2], n[3]) < 0.0) std::swap(n[2], n[3]);
      if (orientation(n) <= 0.0) return edit_not_done;
      // Old tetrahedron j lies on ring edge (j, j + 1), the outer edge of this fan triangle, so
      // the new tetrahedron inherits the id from the same side of the ring.
      family[nt] = tets[j % n_tets]->id();
      ++nt;
    }
  }
  for (int k = 0; k < nt; ++k) {
    // The old tetrahedra are still connected but cannot match: they hold both v1 and v2, a new one
    // holds a single end.
    if (!find_duplicate_tetra(nodes[k][0], nodes[k][1], nodes[k][2], nodes[k][3], nullptr)) continue;
    myprintf("cell already exists in do_edge_swap!\n");
    myprintf("ends: %d %d ", v1->number(), v2->number());
    myprintf("verts:");
    for (int i = 0; i < n_ring; ++i) myprintf(" %d", ring[i]->number());
    myprintf(" index: %d\n", start);
    return edit_not_done;
  }
  base_vertex* apex_a = nullptr;
  base_vertex* apex_b = nullptr;
  if (n_tris == 2) {
    base_vertex* x0 = triangle_apex(tris[0], v1, v2);
    base_vertex* x1 = triangle_apex(tris[1], v1, v2);
    if (!x0 || !x1) return edit_not_done;
    // apex_a belongs to the triangle that runs from v1 to v2, apex_b to the other. The node orders
    // used when the triangles are rebuilt depend on this to keep their winding.
    if (cyclic_is(tris[0], v1, v2)) {
      apex_a = x0;
      apex_b = x1;
    } else {
      apex_a = x1;
      apex_b = x0;
    }
  }
  // Elements are made and freed through the store.
  GB_ASSERT(mesh != 0 || (nt == n_tets && (n_tris == 0 || apex_a != apex_b)));
  // Mid-node mode: the mid nodes the old tetrahedra hold for the edges that stay, found while
  // those are still connected.
  static thread_local base_vertex* mids[MAX_TETS][6];
  // Two corner indices, then the place of their mid node among the ten nodes.
  static constexpr int k_pairs[6][3] = {{0, 1, 4}, {1, 2, 5}, {0, 2, 6}, {0, 3, 7}, {1, 3, 8}, {2, 3, 9}};
  if (mid_mode) {
    GB_ASSERT(mesh != 0);
    // A null entry marks an edge that has no mid node yet; it is filled in while the new
    // tetrahedra are connected.
    for (int k = 0; k < nt; ++k)
      for (int p = 0; p < 6; ++p) mids[k][p] = find_mid_node(nodes[k][k_pairs[p][0]], nodes[k][k_pairs[p][1]]);
  }

  // Change.
  element* cavity[MAX_TETS + 2];
  int nc = 0;
  for (int k = 0; k < n_tets; ++k) cavity[nc++] = tets[k];
  for (int k = 0; k < n_tris; ++k) cavity[nc++] = tris[k];
  auto* store = dynamic_cast<smoother_mesh*>(mesh);
  edit_observers* obs = store ? &store->observers() : nullptr;
  // Observers are told while the old elements still have their nodes.
  if (obs) notify_before_edit(*obs, *mesh, cavity, nc);
  int tri_id[2] = {0, 0};
  for (int k = 0; k < n_tets; ++k) tets[k]->disconnect(0);
  for (int k = 0; k < n_tris; ++k) {
    tri_id[k] = tris[k]->id();
    tris[k]->disconnect(0);
  }
  element* made[MAX_TETS + 2];
  int nm = 0;
  bool m_used = false;
  for (int k = 0; k < nt; ++k) {
    // Old tetrahedra are reused first. A closed ring of 6 needs 8, so two are created; a ring of 3
    // needs 2, so one is left over and freed below.
    element* e = k < n_tets ? tets[k] : mesh->new_element(type);
    GB_ASSERT(e != 0);
    int number = e->number();
    int ext = e->extnum();
    if (mid_mode) {
      base_vertex* all[10];
      for (int i = 0; i < 4; ++i) all[i] = nodes[k][i];
      for (int p = 0; p < 6; ++p) {
        base_vertex* a = nodes[k][k_pairs[p][0]];
        base_vertex* b = nodes[k][k_pairs[p][1]];
        base_vertex* x = mids[k][p];
        if (!x) x = find_mid_node(a, b);  // made for an earlier new tetrahedron
        if (!x) {
          // A new edge of the fan: the old edge's mid node moves there first, then new vertices.
          const vec3 mid = (a->position() + b->position()) * 0.5;
          // In a closed ring of 5 whose diagonals are both new edges, the first takes m and the
          // second gets a new vertex.
          if (!m_used) {
            x = m;
            m_used = true;
          } else {
            x = mesh->new_vertex();
            GB_ASSERT(x != nullptr);
            x->set_dim(3);
            x->set_mark(1);
            x->set_extnum(-1);
          }
          x->set_position(mid);
        }
        all[k_pairs[p][2]] = x;
      }
      e->connect(all, number, family[k]);
    } else {
      e->connect(nodes[k], number, family[k]);
    }
    e->set_extnum(ext);
    made[nm++] = e;
  }
  if (mid_mode && !m_used) {
    // Elements still holding m must go before the vertex is freed. The loop ends because
    // disconnecting takes an element off m's list.
    while (element* left = m->first()) {
      left->disconnect(0);
      mesh->free_element(left);
    }
    mesh->free_vertex(m);
  }
  if (n_tris == 2) {
    // Two triangles over the same three nodes would flip into ones with a repeated node, so they
    // are freed instead.
    if (apex_a == apex_b) {
      if (mesh) {
        mesh->free_element(tris[0]);
        mesh->free_element(tris[1]);
      }
    } else {
      reconnect(tris[0], apex_b, v2, apex_a, tri_id[0]);
      reconnect(tris[1], apex_b, apex_a, v1, tri_id[1]);
      made[nm++] = tris[0];
      made[nm++] = tris[1];
    }
  }
  for (int k = nt; k < n_tets; ++k) {
    if (mesh) mesh->free_element(tets[k]);
  }
  // The list names the elements now in place; the freed ones appeared only in the earlier notice.
  if (obs) notify_after_edit(*obs, *mesh, made, nm);
  return edit_done;
}

}  // namespace gridbrick
