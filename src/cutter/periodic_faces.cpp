// Periodic face check: symmetric twins, periodic families by their faces, reassignment of faces
// without a twin face.
#include "cutter/periodic_faces.h"

#include <vector>

#include "cutter/cutter_state.h"
#include "cutter/face_lookup.h"
#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

// Makes the twin pointers between nodes mutual, decides from the faces which families count as
// periodic, and moves faces of those families that have no counterpart. check_periodic_faces runs
// these steps in that order, because periodic_ready reads the repaired twins and reassign reads
// the finished table of periodic families. The vectors here are snapshots of the mesh's nodes and
// faces that the later loops walk.
struct lists {
  std::vector<base_vertex*> verts;
  std::vector<element*> faces;
};
void collect_v(base_vertex* v, void* u) { static_cast<lists*>(u)->verts.push_back(v); }
void collect_f(element* e, void* u) { static_cast<lists*>(u)->faces.push_back(e); }

// Every node needs a twin, and no twin may be a node of the same face; otherwise the face would be
// mapped partly onto itself.
bool periodic_ready(const element* f) {
  for (int k = 0; k < 3; ++k) {
    base_vertex* t = f->vert(k)->ptwin();
    if (!t) return false;
    for (int j = 0; j < 3; ++j)
      if (t == f->vert(j)) return false;
  }
  return true;
}

// Moves the face to the family of a face of a non-periodic family across one of its edges.
void reassign(element* f, const std::vector<char>& periodic) {
  printer_fn pr = the_cutter_state().printer;
  pr("face at nodes %d %d %d in periodic family %s has no periodic twin\n", f->vert(0)->number(),
     f->vert(1)->number(), f->vert(2)->number(), family_name(f->id()));
  // The edges are tried in turn and the first suitable neighbour decides. If none of the three
  // yields one, the face keeps its family although the message has been printed.
  for (int k = 0; k < 3; ++k) {
    base_vertex* a = f->vert(k);
    base_vertex* b = f->vert((k + 1) % 3);
    element* tets[MAX_TETS];
    base_vertex* ring[MAX_TETS + 2];
    element* others[MAX_TETS];
    int n_others = 0, open_loop = 0, error = 0;
    const int n = find_edge_neighbors(a, b, 100, tets, ring, &n_others, others, &open_loop, &error);
    if (n <= 0 || open_loop == 2 || error) continue;
    // An open fan of tetrahedra has one more ring node than tetrahedra: 3 in an open fan have 4,
    // in a closed ring 3.
    const int n_ring = open_loop ? n + 1 : n;
    for (int i = 0; i < n_ring; ++i) {
      element* g = find_face(a, b, ring[i]);
      // A neighbour whose family is not a known one gives no family: only counted families move faces.
      if (!g || g == f || g->id() < 0 || g->id() >= int(periodic.size()) || periodic[std::size_t(g->id())]) continue;
      f->set_id(g->id());
      pr("moving to family %s\n", family_name(g->id()));
      return;
    }
  }
}

}  // namespace

void check_periodic_faces(smoother_mesh& mesh) {
  printer_fn pr = the_cutter_state().printer;
  lists l;
  (void)mesh.enumerate_vertices(&collect_v, &l, 1);
  for (base_vertex* v : l.verts) {
    base_vertex* q = v->ptwin();
    if (!q) continue;
    base_vertex* w = q->ptwin();
    // When q points back to a third node w that is in use, that pair stands and v loses its link.
    // An unused w gives way, and q is pointed back to v.
    if (w == v) continue;
    if (w && w->first()) {
      if (v->first()) pr("illegal ptwins!\n");
      v->set_ptwin(nullptr);
    } else {
      if (w) w->set_ptwin(nullptr);
      q->set_ptwin(v);
    }
  }
  (void)mesh.enumerate_elements(TRI_3, &collect_f, &l, 1);
  const int highest = std::max(family_max_number(), 0);
  std::vector<int> ready(std::size_t(highest + 1), 0), other(std::size_t(highest + 1), 0);
  for (element* f : l.faces) {
    if (f->id() < 0 || f->id() > highest) {
      pr("face id %d out of range 0 %d\n", f->id(), highest);
      continue;
    }
    (periodic_ready(f) ? ready : other)[std::size_t(f->id())] += 1;
  }
  std::vector<char> periodic(std::size_t(highest + 1), 0);
  // A tie counts as periodic: 5 ready against 5 others is enough, while a family without any faces
  // is not.
  for (int i = 0; i <= highest; ++i)
    periodic[std::size_t(i)] = ready[std::size_t(i)] >= other[std::size_t(i)] && ready[std::size_t(i)] > 0;
  for (element* f : l.faces) {
    if (f->id() < 0 || f->id() > highest || !periodic[std::size_t(f->id())]) continue;
    // Two cases lead to a move: a node without a twin, or three twins that do not carry a face
    // between them. The periodic table stays as counted, even after faces have changed family.
    if (!f->vert(0)->ptwin() || !f->vert(1)->ptwin() || !f->vert(2)->ptwin()) {
      pr("face %d %d %d should be changed to a non-periodic family\n", f->vert(0)->number(), f->vert(1)->number(),
         f->vert(2)->number());
      reassign(f, periodic);
    } else if (!find_face(f->vert(0)->ptwin(), f->vert(1)->ptwin(), f->vert(2)->ptwin())) {
      reassign(f, periodic);
    }
  }
}

}  // namespace gridbrick
