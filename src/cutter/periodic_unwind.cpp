// Periodic unwinding. Faces are recorded per material tetrahedron, all faces are removed, nodes
// between two winding numbers are split, every node is moved by the periodic transform as often
// as its winding number says, coinciding twins are merged and the new periodic boundary's twins
// are set from the mirror pairs made on the way; then the faces are re-created.
#include "cutter/periodic_unwind.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/edge_table.h"
#include "cutter/face_lookup.h"
#include "cutter/tet_arrays.h"
#include "geometry/periodic.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geoprim/point_ops.h"
#include "mesh/element.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// Mirror pairs while the twin relation is rebuilt; only looked up, never walked.
std::unordered_map<const base_vertex*, base_vertex*>& mirrors() {
  // One table shared by the splitting, merging and unwinding steps. Its keys are raw node
  // pointers, so it is emptied before unwinding ends.
  static std::unordered_map<const base_vertex*, base_vertex*> m;
  return m;
}

// Writes one direction only; callers set or clear the partner's entry themselves. A null mirror
// removes the entry.
void set_mirror(base_vertex* v, base_vertex* m) {
  if (m)
    mirrors()[v] = m;
  else
    mirrors().erase(v);
}

bool is_material(const element* e) { return e->type() == TETRA_4 && e->id() > 0; }

// Winding numbers are compared in 16 bits, so values that differ only above those bits count as
// equal.
int16_t w16(int w) { return int16_t(w); }

int local_index(const element* e, const base_vertex* v) {
  for (int i = 0; i < e->n_verts(); ++i)
    if (e->vert(i) == v) return i;
  return -1;
}

// Every element of the node's list holds the node at the recorded index.
void check_incidence(const base_vertex* v) {
  element* e = nullptr;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) GB_ASSERT(e->vert(i) == v);
}

void link_at_head(element* e, int slot, base_vertex* v) { element_link_to_vertex(e, slot, v); }

struct incident {
  element* e;
  int slot;
};

// A copy of the list, because relinking elements changes the chain that would otherwise be walked.
std::vector<incident> incidence_of(const base_vertex* v) {
  std::vector<incident> out;
  element* e = nullptr;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) out.push_back({e, i});
  return out;
}

void collect_element(element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }

// Applies the transform once per winding step: 2 means two forward moves, -2 two moves by the
// inverse, and 0 leaves the position alone.
void move_by(base_vertex* v, int w, const float R[9], const float t[3], const float Ri[9], const float ti[3]) {
  float p[3];
  v->get_single(p);
  for (int k = 0; k < (w > 0 ? w : -w); ++k) {
    float q[3];
    if (w > 0)
      vec3f_transform(p, R, t, q);
    else
      vec3f_transform(p, Ri, ti, q);
    p[0] = q[0];
    p[1] = q[1];
    p[2] = q[2];
  }
  v->set_position_single(p);
}

// The family of the model surface nearest to the face's centre. A periodic copy found is skipped and
// the projection repeated (at most 20 copies skipped); when no original surface is found the
// recorded family stays.
int face_family_by_projection(base_vertex* const n[3], int recorded) {
  float c[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    float p[3];
    n[k]->get_single(p);
    for (int d = 0; d < 3; ++d) c[d] += p[d] / 3.0f;
  }
  constexpr int k_max_skipped = 20;
  int skipped[k_max_skipped];
  int n_skipped = 0;
  for (;;) {
    float foot[3], normal[3];
    int id = -1;
    const int found = n_skipped == 0 ? pj_project_to_surfaces_f(c, 1e30f, foot, normal, &id)
                                     : pj_project_to_surfaces_excl_f(c, 1e30f, n_skipped, skipped, foot, normal, &id);
    if (!found || id < 0) return recorded;
    if (!pj_surface_is_copy(id)) return pj_surface_family(id);
    // Tested before storing: after 20 skipped copies, a further copy ends the search instead of
    // being written past the array.
    if (n_skipped == k_max_skipped) return recorded;
    skipped[n_skipped++] = id;
  }
}

// The word packs the family in bits 0 to 28, the local face index 0 to 3 in bits 29 and 30, and
// the added-later flag in bit 31. Family 5 on face 2 with the flag set is 0xC0000005.
struct face_record {
  int tet;  // position in the enumeration of the kept tetrahedra
  uint32_t word;
};

}  // namespace

base_vertex* node_mirror(const base_vertex* node) {
  auto it = mirrors().find(node);
  return it == mirrors().end() ? nullptr : it->second;
}

int has_material_tet(const base_vertex* node) {
  element* e = nullptr;
  for (int i = vertex_incidence_first(node, e); e; i = vertex_incidence_next(e, i))
    if (is_material(e)) return 1;
  return 0;
}

// The first material tetrahedron in the list decides, so the answer is unique only once nodes
// between two windings are split. A node without one may ask its twin, but just one step, since
// the inner call passes 0. The fallback is 0.
int node_winding(const base_vertex* node, int follow_twin) {
  element* e = nullptr;
  for (int i = vertex_incidence_first(node, e); e; i = vertex_incidence_next(e, i))
    if (is_material(e)) return tet_winding(e);
  if (follow_twin && node->ptwin()) return node_winding(node->ptwin(), 0);
  return 0;
}

// Gathers the distinct windings in the order met. Past ten, a message is printed and the return
// value stays at 10, so the array cannot overflow.
int count_node_windings(const base_vertex* node, int values[10]) {
  int n = 0;
  element* e = nullptr;
  for (int i = vertex_incidence_first(node, e); e; i = vertex_incidence_next(e, i)) {
    if (!is_material(e)) continue;
    const int16_t w = w16(tet_winding(e));
    bool seen = false;
    for (int k = 0; k < n; ++k) seen = seen || w16(values[k]) == w;
    if (seen) continue;
    if (n < 10)
      values[n++] = w;
    else
      the_cutter_state().printer("way too many winding numbers\n");
  }
  return n;
}

// The node keeps the elements of the first winding met and fresh takes those of the second.
// Elements that are not material stay with the node; a third winding is reported and also goes to
// fresh. The two nodes then become a mirror pair, and the links to the old twin are rearranged.
void split_node(base_vertex* node, base_vertex* fresh) {
  float p[3];
  node->get_single(p);
  fresh->set_position_single(p);
  set_mirror(fresh, nullptr);
  fresh->set_first(nullptr);
  fresh->set_first_index(0);
  fresh->set_dim(node->dim());
  const std::vector<incident> list = incidence_of(node);
  int seen[2];
  int n_seen = 0;
  std::vector<incident> stay, go;
  for (const incident& in : list) {
    // An element that does not hold the node at its recorded place is a broken incidence list.
    GB_ASSERT(local_index(in.e, node) >= 0 && in.e->vert(in.slot) == node);
    int pos = 0;
    if (is_material(in.e)) {
      const int w = tet_winding(in.e);
      pos = -1;
      for (int k = 0; k < n_seen; ++k)
        if (w16(seen[k]) == w16(w)) pos = k;
      if (pos < 0) {
        if (n_seen < 2) {
          seen[n_seen] = w;
          pos = n_seen++;
        } else {
          the_cutter_state().printer("too many tets at node!\n");
          pos = 1;
        }
      }
    }
    (pos == 0 ? stay : go).push_back(in);
  }
  // Rebuild the node's list from the elements that stay (in their order), the others go to fresh.
  node->set_first(nullptr);
  node->set_first_index(0);
  // Linking puts an element at the head of the list, so walking backwards restores the original
  // order.
  for (auto it = stay.rbegin(); it != stay.rend(); ++it) link_at_head(it->e, it->slot, node);
  for (const incident& in : go) link_at_head(in.e, in.slot, fresh);
  check_incidence(node);
  check_incidence(fresh);
  if (node_mirror(node)) {
    the_cutter_state().printer("why does the old node have a mirror ? !\n");
  } else {
    set_mirror(node, fresh);
    set_mirror(fresh, node);
  }
  base_vertex* r = node->ptwin();
  // With fewer than two windings nothing was separated, and the twin links can stay as they are.
  if (!r || n_seen < 2) return;
  const int w0 = seen[0], w1 = seen[1];
  base_vertex* m = node_mirror(r);
  // The twin is not split yet. Twin links should join nodes of different winding, so if r shares
  // the node's winding it is paired with fresh instead.
  if (!m) {
    if (w16(node_winding(r, 1)) == w16(w0)) {
      r->set_ptwin(fresh);
      fresh->set_ptwin(r);
      node->set_ptwin(nullptr);
    }
    return;
  }
  // Both sides are split, and the pairs are chosen to differ in winding. With node 0, fresh 1, r 1
  // and m 0, node stays with r and fresh joins m. With r 0 and m 1 the pairs are crossed: node
  // with m, fresh with r.
  if (w16(node_winding(r, 1)) != w16(w0) && w16(node_winding(m, 1)) != w16(w1)) {
    fresh->set_ptwin(m);
    m->set_ptwin(fresh);
  } else {
    node->set_ptwin(m);
    m->set_ptwin(node);
    r->set_ptwin(fresh);
    fresh->set_ptwin(r);
  }
}

void merge_node(base_vertex* give_up, base_vertex* keep) {
  if (give_up == keep) return;
  const std::vector<incident> list = incidence_of(give_up);
  give_up->set_first(nullptr);
  give_up->set_first_index(0);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    // An element that already holds the surviving node stays with the old one; relinking it would
    // put the same node into two of its corners.
    if (local_index(it->e, keep) >= 0)
      link_at_head(it->e, it->slot, give_up);
    else
      link_at_head(it->e, it->slot, keep);
  }
  // The mirror partner passes to the surviving node unless that one has a partner already; in that
  // case q ends up without a mirror.
  if (base_vertex* q = node_mirror(give_up)) {
    set_mirror(q, nullptr);
    set_mirror(give_up, nullptr);
    if (!node_mirror(keep)) {
      set_mirror(keep, q);
      set_mirror(q, keep);
    }
  }
  check_incidence(give_up);
  check_incidence(keep);
}

// If both nodes of a mutual pair carry material, the lower number wins, so 12 and 40 both answer
// 12 whichever is asked. If only one does, that one survives.
base_vertex* periodic_survivor(base_vertex* node) {
  base_vertex* twin = node->ptwin();
  if (!twin) return node;
  const bool mine = has_material_tet(node) != 0;
  if (!mine) return twin;
  if (has_material_tet(twin)) return twin->number() < node->number() ? twin : node;
  return node;
}

void unwind_periodic_mesh(smoother_mesh& mesh) {
  cutter_state& st = the_cutter_state();
  // A second run would move the nodes by their windings again.
  if (st.winding_resolved) return;
  std::vector<element*> tets;
  (void)mesh.enumerate_elements(TETRA_4, &collect_element, &tets, 1);
  std::vector<element*> kept;
  for (element* t : tets) {
    if (t->id() > 0) {
      kept.push_back(t);
      continue;
    }
    t->disconnect(0);
    mesh.free_element(t);
  }
  // Records of the faces on the kept tetrahedra, before every face goes.
  std::vector<face_record> records;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    element* t = kept[i];
    for (int f = 0; f < 4; ++f) {
      if (!tet_opaque_face(t, f)) continue;
      int fn[3];
      tet_face_nodes(f, fn);
      base_vertex* n[3] = {t->vert(fn[0]), t->vert(fn[1]), t->vert(fn[2])};
      element* face = find_face(n[0], n[1], n[2]);
      // The face may have been stored only on the other side of the periodic boundary, so the
      // twins' triangle is looked up as well.
      if (!face && n[0]->ptwin() && n[1]->ptwin() && n[2]->ptwin())
        face = find_face(n[0]->ptwin(), n[1]->ptwin(), n[2]->ptwin());
      if (!face) continue;
      const uint32_t word = (uint32_t(face->id()) & 0x1fffffffu) | (uint32_t(f) << 29) |
                            (face_added_later(face) ? 0x80000000u : 0u);
      records.push_back({int(i), word});
    }
  }
  edge_table_delete();
  remove_all_faces(mesh);
  edge_table_delete();
  edge_table_build(mesh, 0);
  std::vector<base_vertex*> verts;
  (void)mesh.enumerate_vertices(append_vertex, &verts, 1);
  for (base_vertex* v : verts) {
    if (v->first()) continue;
    // A partner that points back must drop its link before the node is freed, or it would keep a
    // dangling pointer.
    if (v->ptwin() && v->ptwin()->ptwin() == v) v->ptwin()->set_ptwin(nullptr);
    v->set_ptwin(nullptr);
    mesh.free_vertex(v);
  }
  verts.clear();
  (void)mesh.enumerate_vertices(append_vertex, &verts, 1);
  float R[9], t[3], Ri[9], ti[3];
  (void)pj_periodic_transform(R, t, 0);
  (void)pj_periodic_transform(Ri, ti, 1);
  const printer_fn printer = st.printer;
  // This walks the list taken before any split, so the new nodes are not visited; the enumeration
  // after the loop picks them up.
  for (base_vertex* v : verts) {
    int w[10];
    const int n = count_node_windings(v, w);
    if (n < 2) continue;
    if (n > 2) printer("more than two different winding numbers\n");
    split_node(v, mesh.new_vertex());
  }
  verts.clear();
  (void)mesh.enumerate_vertices(append_vertex, &verts, 1);
  std::vector<int> winding(verts.size());
  // All windings are read before the next loop, because node_winding may follow a twin link and
  // that loop clears such links.
  for (std::size_t i = 0; i < verts.size(); ++i) winding[i] = node_winding(verts[i], 1);
  std::unordered_map<const base_vertex*, int> w_of;
  for (std::size_t i = 0; i < verts.size(); ++i) w_of[verts[i]] = winding[i];
  for (std::size_t i = 0; i < verts.size(); ++i) {
    base_vertex* v = verts[i];
    move_by(v, winding[i], R, t, Ri, ti);
    base_vertex* twin = v->ptwin();
    if (!twin) continue;
    auto it = w_of.find(twin);
    const int tw = it == w_of.end() ? node_winding(twin, 1) : it->second;
    // Twins with equal windings move alike and stay one period apart, so they become a mirror pair
    // and lose the twin link. Those with different windings, such as 0 and 1, keep it and are
    // merged in the next loop.
    if (w16(tw) != w16(winding[i])) continue;
    if (!node_mirror(twin)) {
      set_mirror(v, twin);
      set_mirror(twin, v);
    }
    twin->set_ptwin(nullptr);
    v->set_ptwin(nullptr);
  }
  for (base_vertex* v : verts) {
    base_vertex* s = periodic_survivor(v);
    if (s != v) merge_node(v, s);
  }
  for (base_vertex* v : verts) {
    // Mirrors become the new twins, and a node without one loses any link left from merging. Only
    // v's own entry is erased, so its partner still finds v when its turn comes.
    v->set_ptwin(node_mirror(v));
    set_mirror(v, nullptr);
  }
  mirrors().clear();
  // Winding numbers read as 0 from here on; faces are made on the unwound nodes.
  st.winding_resolved = 1;
  for (const face_record& r : records) {
    element* tet = kept[std::size_t(r.tet)];
    const int f = int((r.word >> 29) & 3u);
    int fn[3];
    tet_face_nodes(f, fn);
    // The nodes are read again from the tetrahedron, since splitting and merging may have replaced
    // its corners. The index into kept is still valid because that vector has not changed since
    // the records were made.
    base_vertex* n[3] = {tet->vert(fn[0]), tet->vert(fn[1]), tet->vert(fn[2])};
    int family = int(r.word & 0x1fffffffu);
    // Only a face whose three nodes all have twins, which may lie on the new periodic boundary,
    // gets its family from the model; the others keep the recorded one.
    if (n[0]->ptwin() && n[1]->ptwin() && n[2]->ptwin()) family = face_family_by_projection(n, family);
    element* face = create_face(mesh, n, family, 0);
    if (face && (r.word & 0x80000000u)) set_face_added_later(face, 1);
  }
  edge_table_arm();
}

}  // namespace gridbrick
