// Wall-node splitting. The tetrahedra around a node are grouped into regions that reach one another
// through faces at the node that are not wall faces; every region beyond the first gets a new node
// at the same place, and the faces at the node are re-created on the nodes of their own side.
#include "cutter/wall_split.h"

#include <vector>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/face_lookup.h"
#include "cutter/tet_arrays.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

constexpr int MAX_WALL_TETS = 100;
constexpr int MAX_WALL_REGIONS = 20;
constexpr int MAX_WALL_FACES = 100;

struct wall_tet {
  element* tet;
  int slot;    // the node's local index in the tetrahedron
  int family;  // the family id on entry
  int label;   // region label, -1 unlabelled
};

struct face_record {
  element* face;
  int family;
  int label;
  base_vertex* other[2];
};

int find_collected(const wall_tet* tets, int n, const element* t) {
  for (int i = 0; i < n; ++i)
    if (tets[i].tet == t) return i;
  return -1;
}

// The face element on face a of t, or null.
element* face_element(element* t, int a) {
  int f[3];
  tet_face_nodes(a, f);
  return find_face(t->vert(f[0]), t->vert(f[1]), t->vert(f[2]));
}

// One step of the region search: every collected tetrahedron across a face at the node that is no
// wall face, and still unlabelled, joins the label of the tetrahedron it was reached from.
void grow_wall_region(std::vector<int>& front, wall_tet* tets, int n, std::vector<int>& next) {
  next.clear();
  for (int i : front) {
    element* t = tets[i].tet;
    for (int a = 0; a < 4; ++a) {
      if (a == tets[i].slot) continue;  // the face opposite the node does not contain it
      element* fe = face_element(t, a);
      if (fe && is_wall_face(fe)) continue;
      element* across[2];
      const int k = tet_face_neighbors(t, a, 2, across, nullptr, nullptr);
      if (k < 1) continue;
      const int j = find_collected(tets, n, across[0]);
      if (j < 0 || tets[j].label >= 0) continue;
      tets[j].label = tets[i].label;
      set_marker_tet(tets[j].tet, t);
      next.push_back(j);
    }
  }
}

void restore_families(wall_tet* tets, int n) {
  for (int i = 0; i < n; ++i) set_tet_material(tets[i].tet, tets[i].family, nullptr, 0);
}

// Moves t's slot from its node to nw, linking it at the head of nw's incidence list. The cutter's
// connect hooks are not run: the tetrahedron keeps its faces and arrays, only its node changes.
void relink(element* t, int slot, base_vertex* nw) {
  element_unlink_from_vertex(t, slot);
  element_link_to_vertex(t, slot, nw);
}

}  // namespace

int is_wall_face(const element* face) { return face && family_split_wall(face->id()) != 0; }

void split_wall_nodes(base_vertex* node, smoother_mesh& mesh) {
  if (!node || !node->mark() || !node->first()) return;
  const printer_fn printer = the_cutter_state().printer;
  wall_tet tets[MAX_WALL_TETS];
  int n = 0;
  element* e = nullptr;
  for (int i = vertex_incidence_first(node, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() == TRI_3) continue;
    if (e->type() != TETRA_4) {
      printer("unexpected element type %s\n", element_type_name(e->type()));
      return;
    }
    if (n == MAX_WALL_TETS) {
      printer("too many tets in split_wall_nodes\n");
      return;
    }
    tets[n++] = wall_tet{e, i, e->id(), -1};
  }
  if (n == 0) return;

  bool non_material = false;
  for (int i = 0; i < n; ++i) {
    set_tet_material(tets[i].tet, -1, nullptr, 0);
    if (tets[i].family < 1) {
      tets[i].label = 0;
      non_material = true;
    }
  }
  int label = non_material ? 1 : 0;
  std::vector<int> front, next;
  for (int start = 0; start < n; ++start) {
    if (tets[start].label >= 0) continue;
    set_next_tet(tets[start].tet, nullptr);
    tets[start].label = label;
    front.assign(1, start);
    while (!front.empty()) {
      grow_wall_region(front, tets, n, next);
      front.swap(next);
    }
    ++label;
  }
  const int L = label;
  if (L > MAX_WALL_REGIONS) {
    printer("too many regions in split_wall_nodes\n");
    restore_families(tets, n);
    return;
  }
  if (L <= (non_material ? 2 : 1)) {
    restore_families(tets, n);
    return;
  }
  if (non_material)
    for (int i = 0; i < n; ++i) {
      if (tets[i].label == 0)
        tets[i].label = L - 1;
      else if (tets[i].label == L - 1)
        tets[i].label = 0;
    }

  // Every face at the node is recorded before any is destroyed: a node with more records than
  // the bound is left whole, so that no wall face is lost.
  face_record rec[MAX_WALL_FACES];
  int n_rec = 0;
  std::vector<element*> faces;
  for (int i = 0; i < n; ++i) {
    element* t = tets[i].tet;
    for (int a = 0; a < 4; ++a) {
      if (a == tets[i].slot) continue;
      element* fe = face_element(t, a);
      if (!fe) continue;
      bool seen = false;
      for (element* f : faces) seen = seen || f == fe;
      if (seen) continue;
      faces.push_back(fe);
      element* side[2];
      const int k = face_tets(fe, 2, side, 0, nullptr, nullptr, 1);
      int use[2] = {-1, -1};
      int n_use = 0;
      int lab[2] = {-1, -1};
      for (int s = 0; s < k && s < 2; ++s) {
        const int j = find_collected(tets, n, side[s]);
        lab[s] = j >= 0 ? tets[j].label : tets[i].label;
      }
      if (k >= 2 && lab[0] == lab[1]) {
        use[n_use++] = lab[0];
      } else if (k >= 2 && non_material && (lab[0] == L - 1 || lab[1] == L - 1)) {
        use[n_use++] = lab[0] == L - 1 ? lab[1] : lab[0];
      } else {
        for (int s = 0; s < k && s < 2; ++s) use[n_use++] = lab[s];
      }
      base_vertex* other[2];
      int n_other = 0;
      for (int m = 0; m < 3; ++m)
        if (fe->vert(m) != node) {
          GB_ASSERT(n_other < 2);
          other[n_other++] = fe->vert(m);
        }
      GB_ASSERT(n_other == 2);
      for (int u = 0; u < n_use; ++u) {
        if (n_rec == MAX_WALL_FACES) {
          printer("too many faces in split_wall_nodes\n");
          restore_families(tets, n);
          return;
        }
        rec[n_rec++] = face_record{fe, fe->id(), use[u], {other[0], other[1]}};
      }
    }
  }
  for (element* fe : faces) {
    base_vertex* fn[3] = {fe->vert(0), fe->vert(1), fe->vert(2)};
    (void)destroy_face(mesh, fn, 1);
  }

  base_vertex* label_node[MAX_WALL_REGIONS];
  label_node[0] = node;
  for (int l = 1; l < L; ++l) {
    base_vertex* v = mesh.new_vertex();
    v->set_internal(node->position());
    v->set_dim(node->dim());
    label_node[l] = v;
  }
  for (int i = 0; i < n; ++i) relink(tets[i].tet, tets[i].slot, label_node[tets[i].label]);
  for (int r = 0; r < n_rec; ++r) {
    base_vertex* fn[3] = {rec[r].other[0], rec[r].other[1], label_node[rec[r].label]};
    (void)create_face(mesh, fn, rec[r].family, 1);
  }
  restore_families(tets, n);
}

void split_all_wall_nodes(smoother_mesh& mesh) {
  std::vector<base_vertex*> verts;
  (void)mesh.enumerate_vertices(
      [](base_vertex* v, void* user) {
        v->set_mark(0);
        static_cast<std::vector<base_vertex*>*>(user)->push_back(v);
      },
      &verts, 1);
  std::vector<element*> tris;
  (void)mesh.enumerate_elements(
      TRI_3, [](element* e, void* user) { static_cast<std::vector<element*>*>(user)->push_back(e); }, &tris, 1);
  for (element* tri : tris) {
    if (!is_wall_face(tri)) continue;
    element* side[2];
    if (face_tets(tri, 2, side, 0, nullptr, nullptr, 1) != 2) continue;
    for (int m = 0; m < 3; ++m) tri->vert(m)->set_mark(1);
  }
  for (base_vertex* v : verts) split_wall_nodes(v, mesh);
}

}  // namespace gridbrick
