// Multiple edges, uncovered faces and shells on free edges.
#include "smoothing/hexa_repair/multiple_edges.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "mesh/element_scan.h"
#include "mesh/element_type.h"
#include "mesh/find_edge_neighbors.h"
#include "smoothing/hexa_repair/bad_hexas.h"
#include "smoothing/hexa_repair/quad_splits.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/family_table.h"
#include "utils/messages.h"
#include "utils/tcl_hash.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

constexpr int edge_capacity = 50;

int mark_multiple_edge(base_vertex** edge, int n, void* pass) {
  if (n != 2) return 0;
  element* around[edge_capacity];
  const int m = find_edge_elements(edge[0], edge[1], around, edge_capacity);
  int quads = 0;
  for (int k = 0; k < m; ++k)
    if (around[k]->type() == QUAD_4) ++quads;
  if (quads < 3) return 0;
  for (int k = 0; k < m; ++k) around[k]->set_mark(1);
  ++static_cast<repair_pass*>(pass)->count;
  return 0;
}

// The pairs collected by one merge call; the seen-edge table keeps every edge once over all sweeps.
struct edge_pair_list {
  struct pair {
    base_vertex* a;
    base_vertex* b;
    vec3 a_before;  // a's position before it went to the midpoint
  };
  std::vector<pair> pairs;
  tcl_hash_table seen{2};
};

void clear_marks_around(base_vertex* v) {
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) e->set_mark(0);
}

void collect_multiple_edge(element* quad, void* list) {
  edge_pair_list* l = static_cast<edge_pair_list*>(list);
  static const int edges[4][2] = {{0, 1}, {0, 2}, {3, 1}, {3, 2}};
  for (const auto& ed : edges) {
    base_vertex* a = quad->vert(ed[0]);
    base_vertex* b = quad->vert(ed[1]);
    // The lower number moves and the higher stays, whatever the addresses.
    if (b->number() < a->number()) std::swap(a, b);
    const int32_t key[2] = {a->number(), b->number()};
    int is_new = 0;
    l->seen.create(key, &is_new);
    if (!is_new) return;
    clear_marks_around(a);
    clear_marks_around(b);
    element* around[edge_capacity];
    const int m = find_edge_elements(a, b, around, edge_capacity);
    int quads = 0;
    for (int k = 0; k < m; ++k)
      if (around[k]->type() == QUAD_4) {
        around[k]->set_mark(1);
        ++quads;
      }
    if (quads <= 2) continue;
    if (quads == 4) {
      vec3 pa, pb;
      a->get_double(pa);
      b->get_double(pb);
      l->pairs.push_back({a, b, pa});
      a->set_position(vec3_div(pa + pb, 2.0));
    }
    return;
  }
}

struct face_cover {
  unstruct_mesh* mesh;
  int family;
  std::vector<element*>* made;
};

// Votes the family of a new shell from the shells around its vertices: the first family met
// against the first other one.
int voted_family(base_vertex* const* face, int count) {
  int a = -1, b = -1, na = 0, nb = 0;
  for (int i = 0; i < count; ++i) {
    element* e;
    for (int k = vertex_incidence_first(face[i], e); e; k = vertex_incidence_next(e, k)) {
      if (e->topo_dim() != 2) continue;
      if (a == -1 || e->id() == a) {
        a = e->id();
        ++na;
      } else if (b == -1 || e->id() == b) {
        b = e->id();
        ++nb;
      }
    }
  }
  if (a == -1) return -1;
  if (b == -1) return a;
  return nb < na ? a : b;
}

int cover_face_cb(base_vertex** face, int n, void* user) {
  face_cover* c = static_cast<face_cover*>(user);
  if (cover_uncovered_face(*c->mesh, face, n, c->family) && c->made) {
    element* found[4];
    const int k = find_incident_elements(n, face, 4, found, nullptr);
    for (int i = 0; i < k && i < 4; ++i)
      if (found[i]->topo_dim() == 2 && found[i]->mark() == 1) c->made->push_back(found[i]);
  }
  return 0;
}

void cover_and_record(element* e, void* user) {
  if (e->topo_dim() != 3) return;
  face_cover c = *static_cast<face_cover*>(user);
  c.family = e->id();
  e->enumerate_faces(cover_face_cb, &c);
}

int free_edge_test(base_vertex** edge, int n, void* found) {
  int* f = static_cast<int*>(found);
  if (*f || n < 2) return 0;
  element* around[edge_capacity];
  const int m = find_edge_elements(edge[0], edge[1], around, edge_capacity);
  int shells = 0;
  for (int k = 0; k < m; ++k)
    if (around[k]->topo_dim() == 2) ++shells;
  if (shells == 1) *f = 1;
  return 0;
}

// A triangle on no volume element (mark 1).
void mark_standalone_triangle(element* tri, void*) {
  element* found[4] = {};
  const int n = find_incident_elements(3, tri->verts(), 4, found, nullptr);
  for (int i = 0; i < n && i < 4; ++i)
    if (found[i]->topo_dim() == 3) return;
  tri->set_mark(1);
}

// The unmarked volume elements at the corners of a marked one (those about to be deleted).
void collect_beside_marked(element* e, void* out) {
  if (e->mark() == 0) return;
  auto* beside = static_cast<std::vector<element*>*>(out);
  for (int i = 0; i < e->n_verts(); ++i) {
    element* x;
    for (int k = vertex_incidence_first(e->vert(i), x); x; k = vertex_incidence_next(x, k))
      if (x->topo_dim() == 3 && x->mark() == 0) beside->push_back(x);
  }
}

// Each element once, at its first place: the faces covered around them follow the walk's order,
// not the elements' addresses, so the shells come out in the same order on every run.
void keep_first_sightings(std::vector<element*>& list) {
  std::vector<std::pair<element*, std::size_t>> at(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) at[i] = {list[i], i};
  std::sort(at.begin(), at.end());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < at.size(); ++i)
    if (i == 0 || at[i].first != at[i - 1].first) at[kept++] = at[i];
  at.resize(kept);
  std::sort(at.begin(), at.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (std::size_t i = 0; i < kept; ++i) list[i] = at[i].first;
  list.resize(kept);
}

void mark_coupling_vertices(coupling_info* c, void*) {
  for (int i = 0; i < c->n_coarse_entries(); ++i)
    if (c->coarse[i]) c->coarse[i]->set_mark(1);
  for (int i = 0; i < c->n_fine_entries(); ++i)
    if (c->fine[i]) c->fine[i]->set_mark(1);
}

}  // namespace

void mark_quad_multiple_edges(element* quad, void* pass) { quad->enumerate_edges(mark_multiple_edge, pass); }

int count_multiple_edges(unstruct_mesh& mesh) {
  clear_element_marks(mesh, 0);
  repair_pass pass{&mesh, 0, nullptr};
  mesh.enumerate_elements(QUAD_4, mark_quad_multiple_edges, &pass, 1);
  return pass.count;
}

int merge_multiple_edges(unstruct_mesh& mesh) {
  edge_pair_list list;
  int previous = -1;
  for (;;) {
    mesh.enumerate_elements(QUAD_4, collect_multiple_edge, &list, 1);
    const int n = int(list.pairs.size());
    if (n == 0 || n == previous) break;
    int merged = 0;
    for (const auto& p : list.pairs) {
      if (repair_hooks().collapse_edge(repair_hooks().context, mesh, p.a, p.b)) {
        ++merged;
      } else {
        message_printer()("couldn't merge vertices from %d into %d\n", p.b->number(), p.a->number());
        // A refused merge leaves the mesh as it was.
        p.a->set_position(p.a_before);
      }
    }
    if (merged) message_printer()("Num. of multiple edges fixed = %d\n", merged);
    previous = n;
    list.pairs.clear();
  }
  return 0;
}

int cover_uncovered_face(unstruct_mesh& mesh, base_vertex* const* face, int count, int family) {
  element* found[4];
  if (find_incident_elements(count, face, 4, found, nullptr) >= 2) return 0;
  int f = family;
  if (f == -1) f = voted_family(face, count);
  if (f == -1) f = 0;
  int type = 0;
  if (count == 3) type = TRI_3;
  if (count == 4) type = QUAD_4;
  if (!type) {
    message_printer()("internal error in adding uncovered faces\n");
    return 0;
  }
  for (int i = 0; i < count; ++i)
    if (face[i]->dim() > 2) face[i]->set_dim(2);
  element* shell = create_shell_element(mesh, type, face, f);
  shell->set_mark(1);
  return 1;
}

void add_uncovered_faces(element* e, void* pass) {
  if (e->topo_dim() != 3) return;
  repair_pass* rp = static_cast<repair_pass*>(pass);
  face_cover c{rp->mesh, rp->data ? *static_cast<const int*>(rp->data) : e->id(), nullptr};
  e->enumerate_faces(cover_face_cb, &c);
}

int cover_uncovered_faces(unstruct_mesh& mesh, unsigned mask, const int* family, int threads) {
  // The searches first, on the workers: bit f of an element's word says that its face f (faces
  // past the 32nd share the last bit) had no other element on it. A shell made later only adds to
  // a face's elements, so every face the walk on one thread would cover is among those marked,
  // and the shells are then made in walk order with the same test again, which turns down a face
  // an earlier shell of the walk covered: the same shells as that walk.
  const std::vector<element*> elements = elements_of_types(mesh, mask);
  std::vector<uint32_t> open(elements.size(), 0);
  auto search = [&](int first, int end) {
    for (int i = first; i < end; ++i) {
      element* e = elements[size_t(i)];
      if (e->topo_dim() != 3) continue;
      struct faces_seen {
        int at = 0;
        uint32_t open = 0;
      } seen;
      (void)e->enumerate_faces(
          [](base_vertex** face, int n, void* u) {
            auto& s = *static_cast<faces_seen*>(u);
            element* found[4];
            if (find_incident_elements(n, face, 4, found, nullptr) < 2) s.open |= 1u << std::min(s.at, 31);
            ++s.at;
            return 0;
          },
          &seen);
      open[size_t(i)] = seen.open;
    }
  };
  enumerate_chunks(static_cast<int>(elements.size()), element_scan_chunk, std::max(1, threads), search);
  struct cover_walk {
    unstruct_mesh* mesh;
    int family;
    uint32_t open;
    int at = 0;
    int made = 0;
  };
  int made = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!open[i]) continue;
    element* e = elements[i];
    cover_walk w{&mesh, family ? *family : e->id(), open[i]};
    (void)e->enumerate_faces(
        [](base_vertex** face, int n, void* u) {
          auto& w = *static_cast<cover_walk*>(u);
          if (w.open & (1u << std::min(w.at, 31))) w.made += cover_uncovered_face(*w.mesh, face, n, w.family);
          ++w.at;
          return 0;
        },
        &w);
    made += w.made;
  }
  return made;
}

void delete_shell_with_free_edge(element* e, void* pass) {
  repair_pass* rp = static_cast<repair_pass*>(pass);
  if (rp->data && *static_cast<const int*>(rp->data) && family_internal_wall(e->id())) return;
  int found = 0;
  e->enumerate_edges(free_edge_test, &found);
  if (!found) return;
  delete_mesh_element(*rp->mesh, e, nullptr);
  ++rp->count;
}

void fix_multiple_edges(unstruct_mesh& mesh, const repair_settings& settings) {
  printer_fn print = message_printer();
  if (settings.bodyfit) {
    for (int sweep = 0; sweep < 5; ++sweep) {
      const int n = count_multiple_edges(mesh);
      print("Num. multiple edges found = %d\n", n);
      if (n == 0) return;
      // Every volume element at a multiple edge goes, whatever its type: a dual mesh's pyramids,
      // prisms and tetrahedra left there keep the edge multiple through every sweep. The other
      // types beside them get the faces those leave open covered below; elsewhere in the mesh
      // only hexahedra are covered, as before (an open face of another type is a hole some other
      // pass left, not this one's to close).
      constexpr unsigned volume_types = (1u << TETRA_4) | (1u << PYRA_5) | (1u << PENTA_6) | (1u << HEXA_8);
      std::vector<element*> beside;
      mesh.enumerate_elements_mask(volume_types, collect_beside_marked, &beside, 1, 0);
      keep_first_sightings(beside);
      repair_pass pass{&mesh, 0, nullptr};
      mesh.enumerate_elements_mask(volume_types, delete_marked_element, &pass, 1, 0);
      mesh.enumerate_elements(QUAD_4, mark_standalone_quad, nullptr, 1);
      mesh.enumerate_elements(TRI_3, mark_standalone_triangle, nullptr, 1);
      mesh.enumerate_elements(QUAD_4, delete_marked_element, &pass, 1);
      mesh.enumerate_elements(TRI_3, delete_marked_element, &pass, 1);
      print("elements attached to multiple edges deleted\n");
      if (sweep == 0) {
        clear_vertex_marks(mesh);
        // The vertices of hanging-node couplings keep the faces between them open.
        mesh.enumerate_couplings(mark_coupling_vertices, nullptr);
      }
      repair_pass cover{&mesh, 0, nullptr};
      mesh.enumerate_elements(HEXA_8, cover_hexa_faces, &cover, 1);
      for (element* e : beside)
        if (e->type() != HEXA_8) cover_hexa_faces(e, &cover);
    }
    return;
  }
  const int n = count_multiple_edges(mesh);
  print("Num. multiple edges found = %d\n", n);
  if (n == 0) return;
  print("Fixing multiple edges by adding new elements...\n");
  (void)repair_hooks().add_hexas_at_marked_quads(repair_hooks().context, mesh);
  std::vector<element*> covers;
  face_cover record{&mesh, 0, &covers};
  mesh.enumerate_elements(HEXA_8, cover_and_record, &record, 1);
  // The covers just made carry mark 1 like the quads at the multiple edges; they stay.
  for (element* c : covers) c->set_mark(0);
  repair_pass pass{&mesh, 0, nullptr};
  mesh.enumerate_elements(QUAD_4, delete_marked_element, &pass, 1);
  mesh.enumerate_elements(
      HEXA_8, [](element* e, void* m) { delete_mesh_element(*static_cast<unstruct_mesh*>(m), e, nullptr); }, &mesh, 1);
  mesh.enumerate_elements(QUAD_4, delete_shell_with_free_edge, &pass, 1);
  if (settings.fix_multiple) (void)merge_multiple_edges(mesh);
}

}  // namespace gridbrick
