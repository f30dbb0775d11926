// Leak search on marker paths: crossing tests of each link against the model's surfaces, the
// one-face-hole test, the constriction score, the missing face and the re-marking around a node.
#include "cutter/leak_search.h"

#include <cfloat>
#include <cmath>
#include <vector>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/edge_table.h"
#include "cutter/face_lookup.h"
#include "cutter/flood_fill.h"
#include "cutter/tet_arrays.h"
#include "geometry/line_hits.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "mesh/element.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

namespace gridbrick {

namespace {

// Walks the marker chain from a tetrahedron towards its root and lays one triangle across the link
// where the fill leaked. Each link between a tetrahedron and its marker is tested first for a
// surface crossing, then for a one-face hole; if neither turns up before the root, the most
// constricted shared face is used. A crossing link that shares fewer than three nodes has no face
// to fill, so the tetrahedra around one node are unmarked and flooded again before the walk goes
// on. Edge use counts and markers are the shared state, and max_chain bounds each walk so that a
// circular chain still ends.
constexpr int max_chain = 100000;

void centroid_f(const element* t, int n, float c[3]) {
  c[0] = c[1] = c[2] = 0.0f;
  for (int k = 0; k < n; ++k) {
    float p[3];
    t->vert(k)->get_single(p);
    for (int d = 0; d < 3; ++d) c[d] += p[d];
  }
  for (int d = 0; d < 3; ++d) c[d] /= float(n);
}

void nodes_centroid(base_vertex* const* n, int k, float c[3]) {
  c[0] = c[1] = c[2] = 0.0f;
  for (int i = 0; i < k; ++i) {
    float p[3];
    n[i]->get_single(p);
    for (int d = 0; d < 3; ++d) c[d] += p[d];
  }
  for (int d = 0; d < 3; ++d) c[d] /= float(k);
}

// The first surface the segment crosses (with a margin of a tenth of its length), or -1.
int segment_hit(const float a[3], const float b[3]) {
  const float len = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
  float params[10], misses[10];
  int ids[10];
  const int n = pj_intersect_segment_surfaces(a, b, 0.1f * len, params, ids, misses);
  return n > 0 ? ids[0] : -1;
}

// Projects the centroid of the nodes with no distance limit; found is false, and the result -1,
// when the projection yields no surface.
int projected_family(base_vertex* const* n, int k, bool* found) {
  float c[3], foot[3], normal[3];
  nodes_centroid(n, k, c);
  int id = -1;
  *found = pj_project_to_surfaces_f(c, FLT_MAX, foot, normal, &id) && id >= 0;
  return *found ? pj_surface_family(id) : -1;
}

// Compares pointers, so a periodic twin of v does not count as v.
bool tet_has(const element* t, const base_vertex* v) {
  for (int k = 0; k < 4; ++k)
    if (t->vert(k) == v) return true;
  return false;
}

// Hands back child, not the new face, so the caller learns both that a face was laid and which
// tetrahedron lies below it. Null means the face already existed or could not be created.
element* add_face(smoother_mesh& mesh, base_vertex* const nodes[3], int family, element* child) {
  if (find_face(nodes[0], nodes[1], nodes[2])) {
    the_cutter_state().printer("face already exists!\n");
    return nullptr;
  }
  // When exactly one node has dimension 2 and the other two are lower, that node picks the family
  // by its own projection. At most one node can fit, hence the break; a failed projection or a
  // family of 0 or less keeps the family passed in.
  for (int i = 0; i < 3; ++i) {
    if (nodes[i]->dim() != 2 || nodes[(i + 1) % 3]->dim() >= 2 || nodes[(i + 2) % 3]->dim() >= 2) continue;
    float p[3], foot[3], normal[3];
    nodes[i]->get_single(p);
    int id = -1;
    if (pj_project_to_surfaces_f(p, FLT_MAX, foot, normal, &id) && id >= 0 && pj_surface_family(id) > 0)
      family = pj_surface_family(id);
    break;
  }
  element* face = create_face(mesh, nodes, family, 1);
  if (!face) return nullptr;
  set_face_added_later(face, 1);
  float c[3];
  nodes_centroid(nodes, 3, c);
  the_cutter_state().printer("adding missing face at (x,y,z) = %g, %g, %g\n", double(c[0]), double(c[1]),
                             double(c[2]));
  return child;
}

// Counts the edges at v that have a use count of 1, reaching them through the triangles around v.
int open_edges_at(base_vertex* v) {
  base_vertex* seen[200];
  int n = 0, open = 0;
  element* e = nullptr;
  for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li)) {
    if (e->type() != TRI_3) continue;
    for (int k = 1; k <= 2; ++k) {
      base_vertex* q = e->vert((li + k) % 3);
      bool dup = false;
      for (int i = 0; i < n; ++i)
        if (seen[i] == q) dup = true;
      // Two triangles on one edge both report the same neighbour, so seen keeps that edge from
      // being counted twice. Once 200 neighbours are stored, further ones are ignored.
      if (dup || n == 200) continue;
      seen[n++] = q;
      if (edge_count(v, q) == 1) ++open;
    }
  }
  return open;
}

}  // namespace

int shared_tet_nodes(const element* a, const element* b, base_vertex** out, int* periodic_out, int windings_differ) {
  base_vertex* direct[4];
  base_vertex* twin[4];
  int nd = 0, nt = 0;
  for (int k = 0; k < 4; ++k) {
    base_vertex* v = a->vert(k);
    if (tet_has(b, v)) direct[nd++] = v;
    if (v->ptwin() && tet_has(b, v->ptwin())) twin[nt++] = v;
  }
  // After these two lines at most one of the lists is non-empty. Equal windings prefer direct
  // nodes and differing windings prefer twins, but each falls back on the other kind when its own
  // list is empty.
  if (!windings_differ && nd > 0) nt = 0;
  if (windings_differ && nt > 0) nd = 0;
  if (nt > nd) {
    // These are the nodes on a's side; a caller that needs b's side must go through ptwin.
    for (int i = 0; i < nt; ++i) out[i] = twin[i];
    *periodic_out = the_cutter_state().winding_resolved ? 0 : 1;
    return nt;
  }
  for (int i = 0; i < nd; ++i) out[i] = direct[i];
  *periodic_out = 0;
  return nd;
}

// A face with an interior node (dimension 3) scores 0. Otherwise an edge used once gives 2 points
// and one used three or more times gives 1, so counts 1, 3 and 2 score 3. family_out stays
// untouched when no edge is in the table.
int face_constriction(base_vertex* const n[3], int* family_out) {
  for (int i = 0; i < 3; ++i)
    if (n[i]->dim() == 3) return 0;
  int score = 0, manifold = 0, manifold_edge = -1;
  for (int i = 0; i < 3; ++i) {
    const edge_entry* e = edge_table_find(n[i], n[(i + 1) % 3]);
    if (!e) continue;
    if (family_out) *family_out = e->id;
    if (e->count == 1)
      score += 2;
    else if (e->count >= 3)
      score += 1;
    else if (e->count == 2) {
      ++manifold;
      manifold_edge = i;
    }
  }
  // With a single twice-used edge and no other score, the face still gets 1 point if the node
  // opposite that edge has exactly two open edges. Edge i joins nodes i and i+1, so the opposite
  // node is i+2.
  if (score == 0 && manifold == 1) {
    base_vertex* opposite = n[(manifold_edge + 2) % 3];
    return open_edges_at(opposite) == 2 ? 1 : 0;
  }
  return score;
}

int check_marker_chain(const element* tet) {
  const element* t = get_marker_tet(tet);
  for (int steps = 0; t; ++steps) {
    // A loop that returns to tet is caught at once; a loop further up the chain that misses tet is
    // caught by the step limit.
    if (t == tet || steps >= max_chain) {
      the_cutter_state().printer("marker list is circular\n");
      return 1;
    }
    if (t->id() == -1) {
      the_cutter_state().printer("marker is unmarked!\n");
      return 1;
    }
    t = get_marker_tet(t);
  }
  return 0;
}

element* check_path_to_root(element* tet, smoother_mesh& mesh) {
  cutter_state& st = the_cutter_state();
  element* child = tet;
  element* parent = get_marker_tet(child);
  if (!parent) return nullptr;
  int best_score = 0, best_family = 0;
  base_vertex* best_nodes[3] = {nullptr, nullptr, nullptr};
  element* best_child = nullptr;
  int links = 0;
  while (parent) {
    // Links tried again after a re-marking count too, so repeated re-marking of one link cannot
    // run forever.
    if (++links > max_chain) {
      st.printer("marker list is circular\n");
      return nullptr;
    }
    base_vertex* common[4];
    int periodic = 0;
    const int n = shared_tet_nodes(child, parent, common, &periodic, tet_winding(child) != tet_winding(parent));
    float cc[3], cp[3];
    centroid_f(child, 4, cc);
    centroid_f(parent, 4, cp);
    int hit = -1;
    // Across a periodic boundary the two centroids lie on different sides of the domain, so the
    // link is tested in two halves: child to the shared face, then parent to the twin of that
    // face.
    if (periodic) {
      if (n != 3) {
        st.printer("wrong number of common nodes\n");
        return nullptr;
      }
      float fc[3], ft[3];
      nodes_centroid(common, 3, fc);
      base_vertex* twins[3] = {common[0]->ptwin(), common[1]->ptwin(), common[2]->ptwin()};
      nodes_centroid(twins, 3, ft);
      hit = segment_hit(cc, fc);
      if (hit < 0) hit = segment_hit(cp, ft);
    } else {
      hit = segment_hit(cp, cc);
    }
    if (hit >= 0) {
      if (n == 3) return add_face(mesh, common, pj_surface_family(hit), child);
      // The link passes through an edge or a single node. An interior node is preferred for the
      // re-marking, otherwise the first shared node is taken.
      base_vertex* v = common[0];
      for (int i = 0; i < n; ++i)
        if (common[i]->dim() == 3) {
          v = common[i];
          break;
        }
      if (n == 0 || redo_neighborhood(v, mesh) != 0) {
        st.printer("internal error in check_path_to_root\n");
        return nullptr;
      }
      // The re-marking may have given child another marker, so the parent is read again and the
      // same child is tested once more.
      parent = get_marker_tet(child);
      continue;
    }
    if (!periodic && n == 3) {
      // All three edges already carry faces, so this shared face is a hole the size of one
      // triangle. If the projection finds no family, the link goes on to the scoring below.
      if (edge_count(common[0], common[1]) > 0 && edge_count(common[1], common[2]) > 0 &&
          edge_count(common[2], common[0]) > 0) {
        bool found = false;
        const int fam = projected_family(common, 3, &found);
        if (found) return add_face(mesh, common, fam, child);
      }
    }
    if (n == 3) {
      int fam = 0;
      const int score = face_constriction(common, &fam);
      // The strict comparison keeps the first of equal scores, the one nearest the start of the
      // path.
      if (score > best_score) {
        best_score = score;
        best_family = fam;
        for (int i = 0; i < 3; ++i) best_nodes[i] = common[i];
        best_child = child;
      }
    }
    child = parent;
    parent = get_marker_tet(child);
  }
  if (best_score > 0) return add_face(mesh, best_nodes, best_family, best_child);
  return nullptr;
}

// The path from b is walked only when the one from a added nothing, so one call adds at most one
// face.
int check_both_paths(element* a, element* b, int do_repair, smoother_mesh& mesh) {
  if (!do_repair) return 0;
  if (check_path_to_root(a, mesh)) return 1;
  return check_path_to_root(b, mesh) ? 1 : 0;
}

// Unmarks the tetrahedra around vertex whose marker link runs through less than a full face, then
// grows the marking back from those that kept theirs. An error return leaves the markers as they
// stand at that point and the dimension of vertex unchanged.
int redo_neighborhood(base_vertex* vertex, smoother_mesh& mesh) {
  cutter_state& st = the_cutter_state();
  std::vector<element*> around;
  element* e = nullptr;
  for (int li = vertex_incidence_first(vertex, e); e; li = vertex_incidence_next(e, li))
    if (e->type() == TETRA_4) around.push_back(e);
  int family = 0;
  for (element* t : around) {
    // The largest id around the vertex becomes the family of the new wave; it is read before t
    // itself can be unmarked.
    family = std::max(family, t->id());
    element* m = get_marker_tet(t);
    if (!m || !tet_has(m, vertex)) continue;
    base_vertex* common[4];
    int periodic = 0;
    if (shared_tet_nodes(t, m, common, &periodic, tet_winding(t) != tet_winding(m)) < 3)
      set_tet_material(t, -1, nullptr, 0);
  }
  // A chain that runs through an unmarked tetrahedron no longer leads to the root, so its members
  // are unmarked too, until a pass changes nothing.
  for (bool changed = true; changed;) {
    changed = false;
    for (element* t : around) {
      if (t->id() == -1) continue;
      int steps = 0;
      for (element* m = get_marker_tet(t); m && steps < max_chain; m = get_marker_tet(m), ++steps)
        if (m->id() == -1) {
          set_tet_material(t, -1, nullptr, 0);
          changed = true;
          break;
        }
    }
  }
  for (element* t : around)
    if (t->id() != -1 && check_marker_chain(t)) {
      st.printer("internal error in redo_neighborhood\n");
      return 1;
    }
  // The tetrahedra that are still marked are linked into the first front; without one there is
  // nothing to grow from.
  element* list = nullptr;
  for (element* t : around)
    if (t->id() != -1) {
      set_next_tet(t, list);
      list = t;
    }
  if (!list) {
    st.printer("internal error in redo-neighborhood\n");
    return 1;
  }
  int count = 0;
  while (list) list = mark_wave(list, &count, family, 1, mesh, vertex);
  for (element* t : around) {
    if (t->id() != -1 && check_marker_chain(t)) {
      st.printer("internal error in redo_neighborhood\n");
      return 1;
    }
    if (t->id() == -1) {
      st.printer("tet remains unmarked\n");
      return 1;
    }
  }
  // The node no longer counts as interior, so face_constriction can score faces that hold it and
  // check_path_to_root stops preferring it.
  vertex->set_dim(2);
  return 0;
}

}  // namespace gridbrick
