// Spike and non-manifold point repair. The link of a node (the edges of the faces opposite it in
// its tetrahedra, and of its triangles) is merged into surface link edges and chained into loops;
// a surface node whose surface is not one disc is repaired by moving the tetrahedra of a
// component into a neighbouring region or by removing dangling triangles.
//
// Component numbers live in a scratch array of the analysis, never in the tetrahedra's winding
// numbers: those belong to the periodic fill and must survive the repair.
#include "cutter/spike_repair.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/edge_table.h"
#include "cutter/face_lookup.h"
#include "cutter/periodic_faces.h"
#include "cutter/tet_arrays.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "smoothing/smoother_mesh/edits/check_remove.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "utils/family_table.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

// Bounds the tetrahedra, link edges and surface edges kept for one node. A tetrahedron adds three
// link edges, so the link list fills first: 133 tetrahedra give 399 records, and one more
// overflows.
constexpr int MAX_LINK = 400;
constexpr int MAX_IDS = 10;
constexpr int MAX_LOOPS = 10;
constexpr int MAX_COMPONENTS = 10;
// Larger than any component number, so tests such as comp < nc or comp < MAX_COMPONENTS skip
// unlabelled tetrahedra without a separate check.
constexpr int UNASSIGNED = 255;

// One link edge as seen by one element: the edge opposite p in a face at p of a tetrahedron, or in
// a triangle. lo has the smaller vertex number, so the same edge coming from different elements
// compares equal.
struct link_rec {
  base_vertex* lo;
  base_vertex* hi;
  element* src;
  int is_tet;
};

// All records of one link edge merged: the tetrahedra on both sides of the face (p, a, b) and the
// triangle lying on it. n_tets is 2 inside the mesh and at most 1 where nothing lies behind the
// face.
struct surf_edge {
  base_vertex* a;
  base_vertex* b;
  element* tet[2];
  int n_tets;
  element* tri;
};

// Everything known about the surroundings of p. Loop l occupies nodes[starts[l]] up to
// nodes[starts[l] + counts[l] - 1]. An open chain stores one node more than it has edges, hence
// the extra MAX_LOOPS entries. The element pointers describe the mesh at the time of the analysis,
// so after an edit that adds or removes tetrahedra the analysis must be run again.
struct spike_analysis {
  base_vertex* p = nullptr;
  element* tets[MAX_LINK];
  int slot[MAX_LINK];  // p's local index in each listed tetrahedron
  int n_tets = 0;
  int ids[MAX_IDS];
  int n_ids = 0;
  link_rec links[MAX_LINK];
  int n_links = 0;
  surf_edge surf[MAX_LINK];
  int n_surf = 0;
  base_vertex* nodes[2 * MAX_LINK + MAX_LOOPS];
  int counts[MAX_LOOPS], starts[MAX_LOOPS], open[MAX_LOOPS];
  int n_loops = 0;
  bool wall_tri = false;
  bool complete = false;  // the lists are whole (no analysis limit was hit)
};

// Orders edges by vertex number and not by address, so that the sorted links, and with them the
// loops and the repair chosen, do not depend on memory layout.
bool less_pair(const base_vertex* a0, const base_vertex* a1, const base_vertex* b0, const base_vertex* b1) {
  if (a0->number() != b0->number()) return a0->number() < b0->number();
  return a1->number() < b1->number();
}

// With keep_all_faces set every triangle counts as a wall, whatever its family.
int wall_triangle(const element* tri) {
  return the_cutter_state().keep_all_faces || family_internal_wall(tri->id());
}

// Sets *overflow when the list is full but never clears it, so the caller can add all edges of an
// element and test once afterwards.
void add_link(spike_analysis& A, base_vertex* u, base_vertex* w, element* src, int is_tet, bool* overflow) {
  if (A.n_links == MAX_LINK) {
    *overflow = true;
    return;
  }
  if (w->number() < u->number()) std::swap(u, w);
  A.links[A.n_links++] = link_rec{u, w, src, is_tet};
}

bool loop_has(const spike_analysis& A, int l, const base_vertex* v) {
  for (int i = 0; i < A.counts[l]; ++i)
    if (A.nodes[A.starts[l] + i] == v) return true;
  return false;
}

// True when v also lies on a loop other than l, that is, when the loops touch at v.
bool in_other_loop(const spike_analysis& A, int l, const base_vertex* v) {
  for (int m = 0; m < A.n_loops; ++m)
    if (m != l && loop_has(A, m, v)) return true;
  return false;
}

// Fills the lists of the node's link; the spike verdict (0 also when a limit ends the analysis).
int analyse(base_vertex* p, spike_analysis& A) {
  A.p = p;
  A.n_tets = A.n_ids = A.n_links = A.n_surf = A.n_loops = 0;
  A.wall_tri = false;
  A.complete = false;
  const int dim = p->dim();
  // These dimensions are never judged. complete stays false here, but the verdict 0 makes
  // fix_spike_node return before it looks at that flag.
  if (dim == 0 || dim == 3) return 0;
  bool overflow = false;
  element* e = nullptr;
  // The walk yields the local index of p in e, which is kept as the slot and tells which node to
  // leave out of the link.
  for (int i = vertex_incidence_first(p, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() == TETRA_4) {
      if (A.n_tets < MAX_LINK) {
        A.slot[A.n_tets] = i;
        A.tets[A.n_tets++] = e;
      }
      int k = 0;
      while (k < A.n_ids && A.ids[k] != e->id()) ++k;
      if (k == A.n_ids) {
        // An eleventh region ends the analysis with complete still false, so the verdict 0 then
        // means "not known" and not "sound".
        if (A.n_ids == MAX_IDS) return 0;
        A.ids[A.n_ids++] = e->id();
      }
      base_vertex* q[3];
      int n = 0;
      for (int m = 0; m < 4; ++m)
        if (m != i) q[n++] = e->vert(m);
      // The three nodes other than p form the face opposite p. Each of its edges together with p
      // is one of the three tetrahedron faces that meet at p.
      add_link(A, q[0], q[1], e, 1, &overflow);
      add_link(A, q[1], q[2], e, 1, &overflow);
      add_link(A, q[0], q[2], e, 1, &overflow);
    } else if (e->type() == TRI_3) {
      base_vertex* q[2];
      int n = 0;
      for (int m = 0; m < 3; ++m)
        if (m != i) q[n++] = e->vert(m);
      add_link(A, q[0], q[1], e, 0, &overflow);
      if (wall_triangle(e)) A.wall_tri = true;
    }
    if (overflow) {
      the_cutter_state().printer("too many edges at element\n");
      return 0;
    }
  }
  // With one region and no wall there is no surface to judge here, so the analysis counts as whole
  // although no loops were built.
  if (A.n_ids <= 1 && !A.wall_tri) {
    A.complete = true;
    return 0;
  }
  // Brings all records of one edge next to each other so that a single sweep can merge them,
  // tetrahedra before triangles.
  std::sort(A.links, A.links + A.n_links, [](const link_rec& x, const link_rec& y) {
    if (x.lo != y.lo || x.hi != y.hi) return less_pair(x.lo, x.hi, y.lo, y.hi);
    return x.is_tet > y.is_tet;
  });
  for (int i = 0; i < A.n_links;) {
    int j = i;
    surf_edge s{A.links[i].lo, A.links[i].hi, {nullptr, nullptr}, 0, nullptr};
    for (; j < A.n_links && A.links[j].lo == s.a && A.links[j].hi == s.b; ++j) {
      if (A.links[j].is_tet) {
        // A face can separate only two tetrahedra; a third one means the link cannot be read, and
        // the analysis ends incomplete.
        if (s.n_tets == 2) return 0;
        s.tet[s.n_tets++] = A.links[j].src;
      } else if (!s.tri) {
        s.tri = A.links[j].src;
      }
    }
    i = j;
    bool surface = false;
    // A change of region must carry a triangle. If it is missing, the surface at p is not closed
    // in the data and no verdict is given.
    if (s.n_tets == 2 && s.tet[0]->id() != s.tet[1]->id()) {
      if (!s.tri) return 0;
      surface = true;
    } else if (s.n_tets == 2) {
      // Inside one region a triangle counts as surface only when it is a wall, and only for a
      // positive region id; other triangles there are ignored.
      surface = s.tet[0]->id() > 0 && s.tri && wall_triangle(s.tri);
    } else {
      // With at most one tetrahedron on the face there is no second region to compare, so the
      // triangle alone decides.
      surface = s.tri != nullptr;
    }
    if (surface) A.surf[A.n_surf++] = s;
  }
  // assemble_loops wants a flat list in which edge i is the pair at 2 * i and 2 * i + 1.
  base_vertex* edges[2 * MAX_LINK];
  for (int i = 0; i < A.n_surf; ++i) {
    edges[2 * i] = A.surf[i].a;
    edges[2 * i + 1] = A.surf[i].b;
  }
  A.n_loops = assemble_loops(A.n_surf, edges, A.nodes, A.counts, MAX_LOOPS, A.starts, A.open);
  // Too many loops: the count goes back to 0 so that callers never index loops with a negative
  // count, and complete stays false.
  if (A.n_loops < 0) {
    A.n_loops = 0;
    return 0;
  }
  A.complete = true;
  // On a surface node the link must be one chain, closed or open, that visits no node twice. No
  // loop at all, or two of them, already makes the node a spike.
  if (dim == 2) {
    if (A.n_loops != 1) return 1;
    for (int i = 0; i < A.counts[0]; ++i)
      for (int j = i + 1; j < A.counts[0]; ++j)
        if (A.nodes[A.starts[0] + i] == A.nodes[A.starts[0] + j]) return 1;
    return 0;
  }
  // Elsewhere, as on a model curve, several sheets may meet in p, but they must hang together:
  // each loop has to share a node with another one. Two loops without a common node touch only in
  // p, which is the spike.
  if (A.n_loops < 2) return 0;
  for (int l = 0; l < A.n_loops; ++l) {
    bool shares = false;
    for (int i = 0; i < A.counts[l] && !shares; ++i) shares = in_other_loop(A, l, A.nodes[A.starts[l] + i]);
    if (!shares) return 1;
  }
  return 0;
}

// ---- repair -----------------------------------------------------------------------------------

struct repair {
  // The analysis plus the component labels. comp[i] belongs to A.tets[i], while comp_region and
  // angle are indexed by component. The labels follow changes made by change_tet_id, but A itself
  // is not refreshed by them.
  spike_analysis A;
  int comp[MAX_LINK];
  int n_comp = 0;
  int comp_region[MAX_COMPONENTS];
  float angle[MAX_COMPONENTS];
};

// Also gives -1 for null, so the result of across_face can be passed in without a test.
int listed_index(const spike_analysis& A, const element* t) {
  for (int i = 0; i < A.n_tets; ++i)
    if (A.tets[i] == t) return i;
  return -1;
}

// Face number face is the one opposite local node face, so that node is left out of the
// comparison.
bool face_has(const element* t, int face, const base_vertex* v) {
  for (int m = 0; m < 4; ++m)
    if (m != face && t->vert(m) == v) return true;
  return false;
}

// The first other tetrahedron on face i of t, or null.
element* across_face(element* t, int i) {
  int f[3];
  tet_face_nodes(i, f);
  base_vertex* n[3] = {t->vert(f[0]), t->vert(f[1]), t->vert(f[2])};
  element* out[8];
  // The search may report more hits than the buffer holds, so the count is cut to the eight
  // entries that were written.
  const int k = std::min(find_incident_elements_triangle(n, 8, out), 8);
  for (int j = 0; j < k; ++j)
    if (out[j] != t && out[j]->type() == TETRA_4) return out[j];
  return nullptr;
}

// Re-labels tet to id a with component mark b (-1: none) and adjusts the triangles on its faces.
void change_tet_id(repair& R, element* tet, int a, int b, element* marker, smoother_mesh& mesh) {
  const int old = tet->id();
  base_vertex* p = R.A.p;
  for (int i = 0; i < 4; ++i) {
    element* s = across_face(tet, i);
    // Nothing lies behind this face, so its triangle, if there is one, is part of the outer
    // boundary and stays.
    if (!s) continue;
    int f[3];
    tet_face_nodes(i, f);
    base_vertex* n[3] = {tet->vert(f[0]), tet->vert(f[1]), tet->vert(f[2])};
    const int si = listed_index(R.A, s);
    // The neighbour at p already carries component mark b, so the face lies inside one component
    // and must not hold a triangle.
    if (b >= 0 && face_has(tet, i, p) && si >= 0 && R.comp[si] == b) {
      (void)destroy_face(mesh, n, 1);
      if (s->id() != a) the_cutter_state().printer("internal error in change_tet_id\n");
    } else if (s->id() == a && a != old) {
      (void)destroy_face(mesh, n, 1);
    } else {
      // Any remaining face gets a triangle if it has none. That includes faces between equal ids
      // when a equals old, which is how fix_spike_node closes off an isolated component without
      // changing its region.
      element* face = create_surface_face(n[0], n[1], n[2], mesh);
      if (face) set_face_added_later(face, 1);
    }
  }
  // The mark is set before the caller handles the next tetrahedron, which compares it with b to
  // recognise faces inside the component.
  const int ti = listed_index(R.A, tet);
  if (ti >= 0) R.comp[ti] = b < 0 ? UNASSIGNED : b;
  // marker is used only when the id changes, so callers that keep the id may pass null.
  if (a != old) set_tet_material(tet, a, marker, 0);
}

void delete_triangle(smoother_mesh& mesh, base_vertex* a, base_vertex* b, base_vertex* c) {
  base_vertex* n[3] = {a, b, c};
  (void)destroy_face(mesh, n, 1);
}

// Components of one region around p, flooded through faces at p without an internal-wall
// triangle. false when there are more than the bound.
bool find_components(repair& R) {
  spike_analysis& A = R.A;
  for (int i = 0; i < A.n_tets; ++i) R.comp[i] = UNASSIGNED;
  R.n_comp = 0;
  std::vector<int> stack;
  for (int r = 0; r < A.n_ids; ++r)
    for (int i = 0; i < A.n_tets; ++i) {
      // Each unlabelled tetrahedron of the region starts a new component. If region 1 meets p in
      // two separate cones and region 2 in one, the result is components 0 and 1 with comp_region
      // 1, and component 2 with comp_region 2.
      if (A.tets[i]->id() != A.ids[r] || R.comp[i] != UNASSIGNED) continue;
      if (R.n_comp == MAX_COMPONENTS) return false;
      const int c = R.n_comp++;
      R.comp_region[c] = A.ids[r];
      R.comp[i] = c;
      stack.assign(1, i);
      while (!stack.empty()) {
        const int t = stack.back();
        stack.pop_back();
        for (int face = 0; face < 4; ++face) {
          // The face opposite p does not contain p, and pieces joined only through it are still
          // separate at p.
          if (face == A.slot[t]) continue;
          int f[3];
          tet_face_nodes(face, f);
          element* tri = find_face(A.tets[t]->vert(f[0]), A.tets[t]->vert(f[1]), A.tets[t]->vert(f[2]));
          if (tri && wall_triangle(tri)) continue;
          const int s = listed_index(A, across_face(A.tets[t], face));
          // Leaves out faces without a neighbour, neighbours not at p, those already labelled and
          // those of another region.
          if (s < 0 || R.comp[s] != UNASSIGNED || A.tets[s]->id() != A.ids[r]) continue;
          R.comp[s] = c;
          stack.push_back(s);
        }
      }
    }
  return true;
}

// Gives each component a size measure: the sum over its tetrahedra of the absolute triple product
// of the three unit vectors from p. Three perpendicular edges add 1 and a flat tetrahedron adds 0.
// This is not the true solid angle and serves only to compare components at one node.
void angle_sums(repair& R) {
  spike_analysis& A = R.A;
  std::fill(R.angle, R.angle + MAX_COMPONENTS, 0.0f);
  float p[3];
  A.p->get_single(p);
  for (int i = 0; i < A.n_tets; ++i) {
    float u[3][3];
    int n = 0;
    for (int m = 0; m < 4; ++m) {
      if (m == A.slot[i]) continue;
      float q[3];
      A.tets[i]->vert(m)->get_single(q);
      float len = 0.0f;
      for (int k = 0; k < 3; ++k) {
        u[n][k] = q[k] - p[k];
        len += u[n][k] * u[n][k];
      }
      len = std::sqrt(len);
      // An edge of zero length becomes a zero vector, so its tetrahedron adds 0 instead of
      // dividing by zero.
      for (int k = 0; k < 3; ++k) u[n][k] = len > 0.0f ? u[n][k] / len : 0.0f;
      ++n;
    }
    const float triple = u[0][0] * (u[1][1] * u[2][2] - u[1][2] * u[2][1]) -
                         u[0][1] * (u[1][0] * u[2][2] - u[1][2] * u[2][0]) +
                         u[0][2] * (u[1][0] * u[2][1] - u[1][1] * u[2][0]);
    if (R.comp[i] < MAX_COMPONENTS) R.angle[R.comp[i]] += std::fabs(triple);
  }
}

float edge_length(const base_vertex* a, const base_vertex* b) { return float(a->position().dist(b->position())); }


// Messages printed so far in the current pass; one_pass sets it back to 0.
int g_reports_printed = 0;

// Prints at most ten reports but raises the count for each one, so that one_pass can tell how many
// were left out.
void report_unhandled(base_vertex* p, int* unhandled) {
  if (g_reports_printed < 10) {
    const vec3 x = p->position();
    the_cutter_state().printer("unhandled case in fix_spike_node # %d\n", p->number());
    the_cutter_state().printer("location: %g %g %g\n", x.pt[0], x.pt[1], x.pt[2]);
    ++g_reports_printed;
  }
  ++*unhandled;
}

// Bridges two open chains at p by the triangles that lie on tetrahedron faces; true when any was
// added.
bool bridge_open_chains(spike_analysis& A, smoother_mesh& mesh) {
  base_vertex* p = A.p;
  // The end nodes of the two chains. Only triangles from p to one end of each chain can join them.
  base_vertex* e[2] = {A.nodes[A.starts[0]], A.nodes[A.starts[0] + A.counts[0] - 1]};
  base_vertex* f[2] = {A.nodes[A.starts[1]], A.nodes[A.starts[1] + A.counts[1] - 1]};
  auto is_tet_face = [](base_vertex* a, base_vertex* b, base_vertex* c) {
    base_vertex* n[3] = {a, b, c};
    element* out[8];
    const int k = std::min(find_incident_elements_triangle(n, 8, out), 8);
    for (int j = 0; j < k; ++j)
      if (out[j]->type() == TETRA_4) return true;
    return false;
  };
  float pp[3];
  p->get_single(pp);
  auto cosine = [&](base_vertex* a, base_vertex* b) {
    float u[3], w[3];
    a->get_single(u);
    b->get_single(w);
    double uu = 0, ww = 0, uw = 0;
    for (int k = 0; k < 3; ++k) {
      u[k] -= pp[k];
      w[k] -= pp[k];
      uu += double(u[k]) * u[k];
      ww += double(w[k]) * w[k];
      uw += double(u[k]) * w[k];
    }
    // A cosine is never below -1, so -2 marks a pair with an edge of zero length as unusable.
    return uu > 0 && ww > 0 ? float(uw / std::sqrt(uu * ww)) : -2.0f;
  };
  // The two ways to join the ends: pairing 0 connects start with start and end with end, pairing 1
  // connects them crosswise.
  base_vertex* pair[2][2][2] = {{{e[0], f[0]}, {e[1], f[1]}}, {{e[0], f[1]}, {e[1], f[0]}}};
  float value[2] = {-2.0f, -2.0f};
  bool counted[2][2] = {{false, false}, {false, false}};
  for (int q = 0; q < 2; ++q)
    for (int t = 0; t < 2; ++t)
      if (pair[q][t][0] != pair[q][t][1] && is_tet_face(p, pair[q][t][0], pair[q][t][1])) {
        counted[q][t] = true;
        // A pairing is rated by its narrowest gap, the largest cosine among its triangles. With
        // cosines 0.9 and 0.2 in pairing 0 and only 0.5 in pairing 1, pairing 0 wins.
        value[q] = std::max(value[q], cosine(pair[q][t][0], pair[q][t][1]));
      }
  if (value[0] < -1.0f && value[1] < -1.0f) return false;
  const int q = value[1] > value[0] ? 1 : 0;
  bool added = false;
  // Adds the triangles of the chosen pairing that lie on tetrahedron faces and do not exist yet.
  // If all exist already the result is false, and the caller keeps its analysis.
  for (int t = 0; t < 2; ++t)
    if (counted[q][t] && !find_face(p, pair[q][t][0], pair[q][t][1])) {
      (void)create_surface_face(p, pair[q][t][0], pair[q][t][1], mesh);
      added = true;
    }
  return added;
}

// Triangles at p between two tetrahedra of one id get family 0 while an internal wall is at p; kept
// when that repairs p, else restored.
bool reassign_families(spike_analysis& A) {
  // If every face counts as a wall, a change of family has no influence on the verdict.
  if (the_cutter_state().keep_all_faces) return false;
  base_vertex* p = A.p;
  std::vector<std::pair<element*, int>> changed;
  bool wall = false;
  element* e = nullptr;
  for (int i = vertex_incidence_first(p, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() != TRI_3) continue;
    if (family_internal_wall(e->id())) {
      wall = true;
      continue;
    }
    element* side[2];
    // Only a triangle with the same region on both sides may lose its family; one between two
    // regions is a real interface.
    if (face_tets(e, 2, side, 0, nullptr, nullptr, 1) == 2 && side[0]->id() == side[1]->id() &&
        changed.size() < std::size_t(MAX_LINK))
      changed.emplace_back(e, e->id());
  }
  if (!wall || changed.empty()) return false;
  for (auto& c : changed) c.first->set_id(0);
  // The trial is judged in a separate analysis, so the lists in A remain those the caller works
  // with.
  spike_analysis probe;
  if (!analyse(p, probe)) return true;
  for (auto& c : changed) c.first->set_id(c.second);
  return false;
}

void remove_open_chains(spike_analysis& A, smoother_mesh& mesh) {
  for (int l = 0; l < A.n_loops; ++l) {
    if (!A.open[l]) continue;
    // A chain of n nodes stands for n - 1 triangles at p, one for each pair of consecutive nodes.
    for (int i = 0; i + 1 < A.counts[l]; ++i)
      delete_triangle(mesh, A.p, A.nodes[A.starts[l] + i], A.nodes[A.starts[l] + i + 1]);
  }
}

// Four components in two regions around two closed loops: the smallest moves into the one region
// all its surface neighbours belong to.
bool four_components(repair& R, smoother_mesh& mesh) {
  spike_analysis& A = R.A;
  // Equal sizes leave the lowest component number as the mover, since the comparison is strict.
  int mover = 0;
  for (int c = 1; c < R.n_comp; ++c)
    if (R.angle[c] < R.angle[mover]) mover = c;
  int d = INT32_MIN;
  element* marker = nullptr;
  for (int i = 0; i < A.n_surf; ++i) {
    const surf_edge& s = A.surf[i];
    if (s.n_tets != 2) continue;
    // Both directions are tried because either side of the surface edge may be the mover.
    for (int k = 0; k < 2; ++k) {
      const int in = listed_index(A, s.tet[k]);
      const int out = listed_index(A, s.tet[1 - k]);
      if (in < 0 || out < 0 || R.comp[in] != mover || R.comp[out] == mover) continue;
      const int region = s.tet[1 - k]->id();
      if (d == INT32_MIN) {
        d = region;
        marker = s.tet[1 - k];
      } else if (d != region) {
        // The neighbours lie in different regions, so no single target exists. Nothing was changed
        // up to this point, and the caller can still report the node.
        return false;
      }
    }
  }
  if (!marker) return false;
  std::vector<element*> moving;
  for (int i = 0; i < A.n_tets; ++i)
    if (R.comp[i] == mover) moving.push_back(A.tets[i]);
  for (element* t : moving) change_tet_id(R, t, d, -1, marker, mesh);
  return true;
}

// Three components around two closed loops that meet in one node: the tetrahedron at p between the
// two loops' neighbours of that node joins the region the two non-target components share.
bool three_components(repair& R, int target, smoother_mesh& mesh) {
  spike_analysis& A = R.A;
  if (R.n_comp != 3 || A.n_loops != 2 || A.open[0] || A.open[1]) return false;
  int others[2], n = 0;
  for (int c = 0; c < 3; ++c)
    if (c != target) others[n++] = c;
  // The two components besides the target must be of one region, since the tetrahedron set between
  // them is to connect them.
  if (n != 2 || R.comp_region[others[0]] != R.comp_region[others[1]]) return false;
  int common = -1, n_common = 0;
  for (int i = 0; i < A.counts[0]; ++i)
    if (loop_has(A, 1, A.nodes[A.starts[0] + i])) {
      common = i;
      ++n_common;
    }
  // The loops must touch in exactly one node. With more common nodes the place for the connecting
  // tetrahedron would not be unique.
  if (n_common != 1) return false;
  base_vertex* c = A.nodes[A.starts[0] + common];
  int j = 0;
  while (A.nodes[A.starts[1] + j] != c) ++j;
  // The neighbour of position i in closed loop l, wrapping round both ends. In a loop of 5 nodes,
  // i = 0 and d = -1 give (0 - 1 + 5) % 5 = 4.
  auto nb = [&](int l, int i, int d) { return A.nodes[A.starts[l] + (i + d + A.counts[l]) % A.counts[l]]; };
  element* marker = nullptr;
  for (int i = 0; i < A.n_tets && !marker; ++i)
    if (R.comp[i] != target) marker = A.tets[i];
  // Tries the four combinations of one neighbour of c from each loop. The first combination that
  // forms an existing tetrahedron with p and c is used.
  for (int d0 : {-1, 1})
    for (int d1 : {-1, 1}) {
      element* t = find_duplicate_tetra(A.p, c, nb(0, common, d0), nb(1, j, d1), nullptr);
      if (!t) continue;
      change_tet_id(R, t, R.comp_region[others[0]], -1, marker, mesh);
      return true;
    }
  return false;
}

}  // namespace

// Chains edges into loops by growing from the first unused edge and cutting off a closed loop
// whenever the chain meets itself. Edges (1,2), (2,3), (3,4), (4,2) grow to 1 2 3 4, meet 2 again,
// store the closed loop 2 3 4 and go on with 1 2, which ends as the open chain 2 1. Returns the
// number of loops, or -1 when there are more than max_loops.
int assemble_loops(int n_edges, base_vertex* const* edges, base_vertex** nodes, int* counts, int max_loops,
                   int* starts, int* open) {
  std::vector<char> used(std::size_t(std::max(n_edges, 0)), 0);
  std::vector<base_vertex*> chain;
  int n_loops = 0, at = 0;
  // Appends one loop to the output. nodes is not checked for space: the caller must provide one
  // entry per edge plus one for each open chain.
  auto store = [&](const base_vertex* const* v, int n, int is_open) {
    if (n_loops == max_loops) {
      the_cutter_state().printer("too many loops in assemble_loops\n");
      return false;
    }
    starts[n_loops] = at;
    counts[n_loops] = n;
    open[n_loops] = is_open;
    for (int i = 0; i < n; ++i) nodes[at++] = const_cast<base_vertex*>(v[i]);
    ++n_loops;
    return true;
  };
  for (;;) {
    int first = 0;
    while (first < n_edges && used[std::size_t(first)]) ++first;
    if (first == n_edges) return n_loops;
    // store checks the limit as well, because one chain can yield several loops before this point
    // is reached again.
    if (n_loops == max_loops) {
      the_cutter_state().printer("too many loops in assemble_loops\n");
      return -1;
    }
    used[std::size_t(first)] = 1;
    chain.assign({edges[2 * first], edges[2 * first + 1]});
    bool reversed = false;
    for (;;) {
      base_vertex* last = chain.back();
      int next = -1;
      for (int e = 0; e < n_edges && next < 0; ++e)
        if (!used[std::size_t(e)] && (edges[2 * e] == last || edges[2 * e + 1] == last)) next = e;
      if (next >= 0) {
        used[std::size_t(next)] = 1;
        base_vertex* other = edges[2 * next] == last ? edges[2 * next + 1] : edges[2 * next];
        auto it = std::find(chain.begin(), chain.end(), other);
        if (it != chain.end()) {
          const std::size_t b = std::size_t(it - chain.begin());
          if (!store(chain.data() + b, int(chain.size() - b), 0)) return -1;
          // The node where the loop closed stays as the end of the chain, so that the part before
          // the loop can continue from it.
          chain.resize(b + 1);
          if (chain.size() == 1) {
            // The closed loop used the whole chain; what is left is a single node, which goes on
            // only when another free edge starts there.
            bool more = false;
            for (int e = 0; e < n_edges && !more; ++e)
              more = !used[std::size_t(e)] && (edges[2 * e] == other || edges[2 * e + 1] == other);
            if (!more) break;
          }
          continue;
        }
        chain.push_back(other);
        continue;
      }
      // The chain is stuck at its back end. It is turned round once so that the other end can grow
      // too, since the first edge may lie in the middle of an open chain.
      if (!reversed && chain.size() > 1) {
        std::reverse(chain.begin(), chain.end());
        reversed = true;
        continue;
      }
      // What is left after both directions are exhausted is open. A single node holds no edge and
      // is not stored.
      if (chain.size() > 1 && !store(chain.data(), int(chain.size()), 1)) return -1;
      break;
    }
  }
}

// Holds its analysis on the stack, so the threads that run mark_spike need no common scratch
// space.
int is_spike(base_vertex* p) {
  if (!p || p->dim() == 0 || p->dim() == 3) return 0;
  spike_analysis A;
  return analyse(p, A);
}

// Returns the existing triangle unchanged if there is one. Otherwise it creates one, with the
// family of the model surface onto which the centroid of the three nodes projects.
element* create_surface_face(base_vertex* a, base_vertex* b, base_vertex* c, smoother_mesh& mesh) {
  if (element* f = find_face(a, b, c)) return f;
  float pa[3], pb[3], pc[3], q[3], foot[3], normal[3];
  a->get_single(pa);
  b->get_single(pb);
  c->get_single(pc);
  for (int k = 0; k < 3; ++k) q[k] = (pa[k] + pb[k] + pc[k]) / 3.0f;
  int id = -1, family = 0;
  if (pj_project_to_surfaces_f(q, FLT_MAX, foot, normal, &id) && id >= 0) {
    family = pj_surface_family(id);
  } else {
    // Without a model surface the new face takes the family of a face it shares an edge with.
    base_vertex* n[3] = {a, b, c};
    // Family 0 means nothing found yet, so neighbours of family 0 do not end the search. If no
    // neighbour has another family, the new face gets 0.
    for (int k = 0; k < 3 && family == 0; ++k) {
      element* e = nullptr;
      for (int i = vertex_incidence_first(n[k], e); e && family == 0; i = vertex_incidence_next(e, i))
        if (e->type() == TRI_3 && (e->has_edge(n[k], n[(k + 1) % 3]) || e->has_edge(n[k], n[(k + 2) % 3])))
          family = e->id();
    }
  }
  base_vertex* n[3] = {a, b, c};
  return create_face(mesh, n, family, 1);
}

namespace {

// Removes the edge (u, w) by an edge swap of its ring: depth 1, new tetrahedra above 0.001. The
// new tetrahedra are numbered afterwards, as the per-tetrahedron arrays (markers) need; their
// face bits are left to be computed again (a swap outside a recovery marks them untrusted).
int remove_spike_edge(base_vertex* u, base_vertex* w, smoother_mesh& mesh) {
  const int done = check_remove(u, w, 0, 1, &mesh, 0.001f, 0, nullptr, nullptr, &vertex_triangle_quality, 0, 1,
                                nullptr, 0, -1.0f, 0);
  if (done) tet_arrays_init(mesh);
  return done;
}

// The fan's edge (u, w), removed only when exactly n tetrahedra surround it in one closed ring.
// Its triangles go first so that the swap may take the ring; when the swap is refused they are
// put back with their families, so a failed try leaves the surface as it was. A curve edge (a
// BAR_2 on it) is never removed: the model's curve would be lost with it.
bool remove_fan_edge(base_vertex* u, base_vertex* w, int n, smoother_mesh& mesh) {
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* others[MAX_TETS];
  int n_others = 0, open = 0, err = 0;
  const int k = find_edge_neighbors(u, w, MAX_TETS, tets, ring, &n_others, others, &open, &err);
  // The ring must be closed and consist of exactly the counted tetrahedra; otherwise the swap
  // would also change tetrahedra outside the fan.
  if (err || open != 0 || k != n) return false;
  struct saved_face {
    base_vertex* n[3];
    int family;
  };
  std::vector<saved_face> faces;
  for (int i = 0; i < n_others; ++i) {
    // Leaves before any triangle is destroyed, so nothing has to be put back.
    if (others[i]->type() == BAR_2) return false;
    if (others[i]->type() == TRI_3)
      faces.push_back({{others[i]->vert(0), others[i]->vert(1), others[i]->vert(2)}, others[i]->id()});
  }
  for (saved_face& f : faces) (void)destroy_face(mesh, f.n, 1);
  if (remove_spike_edge(u, w, mesh)) return true;
  for (saved_face& f : faces) (void)create_face(mesh, f.n, f.family, 1);
  return false;
}

// More than two tetrahedra of one id to move, fanned around an edge from p: that edge removed
// (the two nodes all of them use), else an edge (p, node) to a node more than two of them use.
bool fan_case(base_vertex* p, const std::vector<element*>& moving, smoother_mesh& mesh) {
  // Works on node use counts. Tetrahedra (p,q,a,b), (p,q,b,c) and (p,q,c,d) use p and q three
  // times, b and c twice, a and d once, so (p,q) is the edge they fan around.
  if (moving.size() <= 2) return false;
  for (element* t : moving)
    if (t->id() != moving[0]->id()) return false;
  struct use {
    base_vertex* v;
    int n;
  };
  std::vector<use> uses;
  for (element* t : moving)
    for (int m = 0; m < 4; ++m) {
      base_vertex* v = t->vert(m);
      auto it = std::find_if(uses.begin(), uses.end(), [v](const use& x) { return x.v == v; });
      if (it == uses.end()) {
        if (uses.size() == 50) return false;
        uses.push_back({v, 1});
      } else {
        ++it->n;
      }
    }
  // Most used first, equal counts by vertex number, so the order never depends on addresses.
  std::sort(uses.begin(), uses.end(), [](const use& a, const use& b) {
    return a.n != b.n ? a.n > b.n : a.v->number() < b.v->number();
  });
  const int all = int(moving.size());
  if (uses[0].n != all) return false;
  // Exactly two nodes are common to all tetrahedra, so they are the ends of the fan's edge. A
  // third common node would mean a shared face instead.
  if (uses.size() > 1 && uses[1].n == all && (uses.size() < 3 || uses[2].n != all))
    return remove_fan_edge(uses[0].v, uses[1].v, all, mesh);
  for (const use& x : uses)
    if (x.v != p && x.n > 2 && remove_fan_edge(p, x.v, x.n, mesh)) return true;
  return false;
}

}  // namespace

// Repairs the surface at p. Returns 1 when p needs no repair or a repair was made, and 0 when it
// was given up. It adds to *fixed and *unhandled, which the caller must initialise. recursion
// allows one further level, in which nodes that turn into spikes through the repair are repaired
// themselves.
int fix_spike_node(base_vertex* p, smoother_mesh& mesh, int recursion, int display, int* fixed, int* unhandled) {
  repair R;
  spike_analysis& A = R.A;
  const int first = analyse(p, A);
  // Bridging is tried whatever the first verdict was. It changes the triangles at p, so the lists
  // are rebuilt before they are used below.
  if (A.complete && A.n_loops == 2 && A.open[0] && A.open[1] && bridge_open_chains(A, mesh)) (void)analyse(p, A);
  if (!first) return 1;
  if (!A.complete) {
    report_unhandled(p, unhandled);
    return 0;
  }
  if (A.n_tets > 1) {
    // Different winding numbers mean that the periodic boundary passes through p. Such a node is
    // left alone and is not counted as unhandled.
    const int w0 = normalize_winding(tet_winding(A.tets[0]));
    for (int i = 1; i < A.n_tets; ++i)
      if (normalize_winding(tet_winding(A.tets[i])) != w0) {
        the_cutter_state().printer("can't fix spike point on periodic boundary\n");
        return 0;
      }
  }
  // With a single region the surface at p consists of walls, so a short open flap can be removed
  // without moving any tetrahedra.
  if (A.n_ids == 1) {
    int longest = 0;
    for (int l = 0; l < A.n_loops; ++l) longest = std::max(longest, A.counts[l]);
    for (int l = 0; l < A.n_loops; ++l) {
      // A chain is short when it has fewer nodes than the longest loop, or fewer than 4. With a
      // longest loop of 7 nodes a chain of 5 qualifies; with a longest one of 3, a chain of 3
      // still does.
      if (!A.open[l] || A.counts[l] >= std::max(4, longest)) continue;
      bool inner_free = true;
      for (int i = 1; i + 1 < A.counts[l]; ++i)
        if (in_other_loop(A, l, A.nodes[A.starts[l] + i])) inner_free = false;
      if (!inner_free) continue;
      // A chain attached to other loops at both ends connects them and is no loose flap, so it
      // stays.
      if (in_other_loop(A, l, A.nodes[A.starts[l]]) && in_other_loop(A, l, A.nodes[A.starts[l] + A.counts[l] - 1]))
        continue;
      for (int i = 0; i + 1 < A.counts[l]; ++i)
        delete_triangle(mesh, p, A.nodes[A.starts[l] + i], A.nodes[A.starts[l] + i + 1]);
      // One chain is removed per call, since the lists are out of date after that.
      ++*fixed;
      return 1;
    }
  }
  if (!find_components(R)) {
    report_unhandled(p, unhandled);
    return 0;
  }
  angle_sums(R);
  const int nc = R.n_comp;
  // Which components share a surface edge with tetrahedra on both sides. The diagonal is true so
  // that "adjacent to all" can be tested over a whole row.
  bool adj[MAX_COMPONENTS][MAX_COMPONENTS] = {};
  for (int c = 0; c < nc; ++c) adj[c][c] = true;
  for (int i = 0; i < A.n_surf; ++i) {
    if (A.surf[i].n_tets != 2) continue;
    const int a = listed_index(A, A.surf[i].tet[0]);
    const int b = listed_index(A, A.surf[i].tet[1]);
    if (a < 0 || b < 0 || R.comp[a] >= nc || R.comp[b] >= nc) continue;
    adj[R.comp[a]][R.comp[b]] = adj[R.comp[b]][R.comp[a]] = true;
  }
  bool moves[MAX_COMPONENTS] = {};
  int target = -1;
  bool comparable = false;
  if (nc >= 3) {
    int n_all = 0, first_all = -1;
    bool any_adjacent = false;
    for (int c = 0; c < nc; ++c) {
      bool all = true;
      for (int d = 0; d < nc; ++d) {
        all = all && adj[c][d];
        if (d != c && adj[c][d]) any_adjacent = true;
      }
      if (all) {
        if (first_all < 0) first_all = c;
        ++n_all;
      }
    }
    // One component touches all others: it takes them in, except for the largest, which stays.
    // With others of size 0.8, 0.3 and 0.1, the last two move.
    if (n_all == 1) {
      target = first_all;
      int stay = -1;
      for (int c = 0; c < nc; ++c)
        if (c != target && (stay < 0 || R.angle[c] > R.angle[stay])) stay = c;
      for (int c = 0; c < nc; ++c) moves[c] = c != target && c != stay;
    } else if (n_all > 1) {
      int mover = 0;
      for (int c = 1; c < nc; ++c)
        if (R.angle[c] < R.angle[mover]) mover = c;
      float shared[MAX_COMPONENTS] = {};
      for (int i = 0; i < A.n_surf; ++i) {
        if (A.surf[i].n_tets != 2) continue;
        const int a = listed_index(A, A.surf[i].tet[0]);
        const int b = listed_index(A, A.surf[i].tet[1]);
        if (a < 0 || b < 0) continue;
        if (R.comp[a] == mover && R.comp[b] != mover) shared[R.comp[b]] += edge_length(A.surf[i].a, A.surf[i].b);
        if (R.comp[b] == mover && R.comp[a] != mover) shared[R.comp[a]] += edge_length(A.surf[i].a, A.surf[i].b);
      }
      for (int c = 0; c < nc; ++c)
        if (c != mover && (target < 0 || shared[c] > shared[target])) target = c;
      moves[mover] = true;
    } else if (any_adjacent) {
      for (int c = 0; c < nc; ++c) {
        bool alone = true;
        for (int d = 0; d < nc; ++d) alone = alone && (d == c || !adj[c][d]);
        if (!alone) continue;
        // This component touches no other one. Its tetrahedra keep their region, and change_tet_id
        // clears the triangles between them at p and closes their other faces.
        std::vector<element*> own;
        for (int i = 0; i < A.n_tets; ++i)
          if (R.comp[i] == c) own.push_back(A.tets[i]);
        for (element* t : own) change_tet_id(R, t, R.comp_region[c], c, nullptr, mesh);
        ++*fixed;
        return 1;
      }
    }
  }
  if (target < 0) {
    if (nc == 2 && A.n_loops == 1 && !A.open[0]) {
      // A component below a fifth of the other is absorbed at once: 0.1 against 0.8 qualifies, as
      // the limit is 0.16. Between sizes closer than that, a change of families is tried first
      // because it moves no material.
      if (R.angle[0] < 0.2f * R.angle[1] || R.angle[1] < 0.2f * R.angle[0]) {
        target = R.angle[0] >= R.angle[1] ? 0 : 1;
      } else {
        if (reassign_families(A)) {
          ++*fixed;
          return 1;
        }
        comparable = true;
        target = R.angle[1] > R.angle[0] ? 1 : 0;
      }
      moves[1 - target] = true;
    } else if (nc == 4 && A.n_ids == 2 && A.n_loops == 2 && !A.open[0] && !A.open[1] && four_components(R, mesh)) {
      ++*fixed;
      return 1;
    } else {
      report_unhandled(p, unhandled);
      return 0;
    }
  }
  const int region = R.comp_region[target];
  // Any tetrahedron at p that is already in the target region serves as the marker for those that
  // join it.
  element* marker = nullptr;
  for (int i = 0; i < A.n_tets && !marker; ++i)
    if (A.tets[i]->id() == region) marker = A.tets[i];
  if (!marker) {
    report_unhandled(p, unhandled);
    return 0;
  }
  std::vector<element*> moving;
  std::vector<int> old_id;
  std::vector<element*> old_marker;
  std::vector<base_vertex*> kept_nodes;
  for (int i = 0; i < A.n_tets; ++i) {
    if (R.comp[i] < nc && moves[R.comp[i]]) {
      moving.push_back(A.tets[i]);
      old_id.push_back(A.tets[i]->id());
      // Ids and markers are saved before the move, in the same order as moving, so that it can be
      // undone further down.
      old_marker.push_back(get_marker_tet(A.tets[i]));
    } else {
      for (int m = 0; m < 4; ++m) kept_nodes.push_back(A.tets[i]->vert(m));
    }
  }
  // Removing an edge replaces tetrahedra around p, so all lists and components here are invalid
  // and the node is handled again from the start.
  if (fan_case(p, moving, mesh)) return fix_spike_node(p, mesh, recursion, display, fixed, unhandled);
  if (moving.size() > 2 && comparable) {
    remove_open_chains(A, mesh);
    ++*fixed;
    return 1;
  }
  // Candidates: nodes of the moving tetrahedra that no kept one uses, between several regions.
  std::vector<base_vertex*> candidates;
  for (element* t : moving)
    for (int m = 0; m < 4; ++m) {
      base_vertex* v = t->vert(m);
      if (v == p || std::find(kept_nodes.begin(), kept_nodes.end(), v) != kept_nodes.end() ||
          std::find(candidates.begin(), candidates.end(), v) != candidates.end())
        continue;
      int id0 = INT32_MIN;
      bool mixed = false;
      element* e = nullptr;
      for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
        if (e->type() != TETRA_4) continue;
        if (id0 == INT32_MIN) id0 = e->id();
        if (e->id() != id0) mixed = true;
      }
      if (mixed) candidates.push_back(v);
    }
  // Taking an edge (p, candidate) out may undo the pinch without moving anything.
  for (base_vertex* c : candidates)
    if (remove_spike_edge(p, c, mesh)) return fix_spike_node(p, mesh, recursion, display, fixed, unhandled);
  // Nodes that were spikes before the move are dropped. A spike found among the rest afterwards
  // was therefore caused by the move.
  candidates.erase(std::remove_if(candidates.begin(), candidates.end(), [](base_vertex* v) { return is_spike(v) != 0; }),
                   candidates.end());
  for (element* t : moving) change_tet_id(R, t, region, target, marker, mesh);
  for (base_vertex* c : candidates) {
    if (!is_spike(c)) continue;
    int sub_fixed = 0, sub_unhandled = 0;
    // The nested call gets recursion 0, so repairs cannot spread further than one node away from
    // p.
    if (recursion && fix_spike_node(c, mesh, 0, display, &sub_fixed, &sub_unhandled)) {
      *fixed += sub_fixed;
      continue;
    }
    // The move only shifted the problem to c. Each tetrahedron returns to its saved region and
    // marker before the smaller repair with a single tetrahedron is tried.
    for (std::size_t k = 0; k < moving.size(); ++k) change_tet_id(R, moving[k], old_id[k], -1, old_marker[k], mesh);
    if (three_components(R, target, mesh)) {
      ++*fixed;
      return 1;
    }
    report_unhandled(p, unhandled);
    report_unhandled(c, unhandled);
    return 0;
  }
  ++*fixed;
  return 1;
}

namespace {


// Writes only the mark of its own vertex, which lets enumerate_pointers spread the calls over
// several threads.
void mark_spike(void* item, void*) {
  auto* v = static_cast<base_vertex*>(item);
  v->set_mark(is_spike(v));
}

// Leaves out vertices without elements and those inside the volume.
void collect_surface_vertex(base_vertex* v, void* u) {
  if (v->first() && v->dim() <= 2) static_cast<std::vector<void*>*>(u)->push_back(v);
}

// Marks all spikes in parallel while the mesh is unchanged, then repairs them one after another
// because each repair edits the mesh. A mark may be out of date by the time its vertex is reached;
// fix_spike_node analyses again and returns early if the node has become sound.
int one_pass(smoother_mesh& mesh, int display, int* unhandled) {
  std::vector<void*> verts;
  (void)mesh.enumerate_vertices(&collect_surface_vertex, &verts, 1);
  enumerate_pointers(int(verts.size()), verts.data(), &mark_spike, nullptr, std::max(1, the_cutter_state().threads));
  g_reports_printed = 0;
  int fixed = 0, pass_unhandled = 0;
  for (void* item : verts) {
    auto* v = static_cast<base_vertex*>(item);
    if (v->mark() & 1) (void)fix_spike_node(v, mesh, 1, display, &fixed, &pass_unhandled);
  }
  // With 14 unhandled nodes this reports 4 more, as report_unhandled stops printing after ten.
  if (pass_unhandled > 10) the_cutter_state().printer("... %d more messages\n", pass_unhandled - 10);
  *unhandled += pass_unhandled;
  return fixed;
}

}  // namespace

// Runs up to ten passes, since a repair can create or uncover spikes at neighbouring nodes. The
// tetrahedron arrays must be set up first, and the edge table stays disarmed until the last edit
// is done. Returns the number of repairs over all passes.
int fix_spikes(smoother_mesh& mesh, int display) {
  tet_arrays_init(mesh);
  edge_table_disarm();
  const printer_fn printer = the_cutter_state().printer;
  int total = 0, unhandled = 0, previous = 0;
  for (int pass = 1; pass <= 10; ++pass) {
    int pass_unhandled = 0;
    const int n = one_pass(mesh, display, &pass_unhandled);
    // Only the last pass counts: a node left over in an earlier pass may have been repaired since,
    // or would be counted twice.
    unhandled = pass_unhandled;
    total += n;
    // Stops when a pass no longer improves on the one before, which also ends repairs that undo
    // each other. Passes with 40, 12 and 15 repairs end after the third, with a total of 67.
    if (n == 0 || (pass > 1 && n >= previous)) break;
    printer("iteration %d: %d points fixed********************\n", pass, n);
    previous = n;
  }
  if (total) printer("%d spikes fixed\n", total);
  if (unhandled) printer("%d invalid non-manfold points remain\n", unhandled);
  edge_table_arm();
  // The periodic faces need a new check only if triangles or regions were changed.
  if (total) check_periodic_faces(mesh);
  return total;
}

// Called with argc 0 it only prints its description. Any argument other than "display" prints the
// usage and leaves the mesh untouched.
int fix_spikes_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("fix non-manifold surface points");
    return 1;
  }
  int display = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "display") != 0) {
      printer("Usage: %s [ display ] ", argv[0]);
      return 0;
    }
    display = 1;
  }
  if (argc < 0) {
    printer("Usage: %s [ display ] ", argv[0]);
    return 0;
  }
  smoother_mesh* mesh = the_cutter_state().mesh;
  if (!mesh) return 1;
  (void)fix_spikes(*mesh, display);
  return 0;
}

// Runs the same marking step as one_pass and counts the result. The mesh is not repaired, but the
// marks of all collected vertices are overwritten.
int display_spikes_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("display the non-manifold vertices\n");
    return 1;
  }
  if (argc == 2 && !std::strcmp(argv[1], "erase")) return 0;
  if (argc != 1) {
    printer("Usage: %s [erase]", argv[0]);
    return 1;
  }
  smoother_mesh* mesh = the_cutter_state().mesh;
  if (!mesh) return 1;
  std::vector<void*> verts;
  (void)mesh->enumerate_vertices(&collect_surface_vertex, &verts, 1);
  enumerate_pointers(int(verts.size()), verts.data(), &mark_spike, nullptr, std::max(1, the_cutter_state().threads));
  int n = 0;
  for (void* v : verts) n += static_cast<base_vertex*>(v)->mark() & 1;
  the_cutter_state().printer("%d non-manifold vertices\n", n);
  return 0;
}

}  // namespace gridbrick
