// Missing, dangling and curve faces, and the triangle-box repair.
#include "cutter/missing_faces.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/edge_table.h"
#include "cutter/face_lookup.h"
#include "cutter/tet_arrays.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "smoothing/smoother_mesh/edits/edge_recovery.h"

namespace gridbrick {

namespace {

// Repairs the cutter's triangles by the use counts of their edges: it adds faces at edges with an
// odd count, removes or replaces dangling faces, fills corners along curves, and opens tetrahedra
// that have a triangle on all four sides. The adding and dangling passes first collect node
// triples and change the mesh only afterwards, because each created or destroyed face alters the
// counts the rules read. Faces made here are flagged as added later, and the box repair takes such
// faces away first. list_limit bounds what one pass collects, and further passes pick up the rest.
constexpr int list_limit = 1000;

// Names a face by its nodes, so a record can stand for a face that does not exist yet. Removal
// records carry family 0, which is not read.
struct face_rec {
  base_vertex* n[3];
  int family;
};

vec3 pos(const base_vertex* v) { return v->position(); }

// Clamps the foot to the segment: for a=(0,0,0), b=(2,0,0) and p=(3,0,0), t is 1.5, becomes 1, and
// the distance is 1. A segment of zero length gives the distance to a.
double point_segment_distance(const vec3& p, const vec3& a, const vec3& b) {
  const vec3 ab = b - a;
  const double l2 = ab.dot(ab);
  double t = l2 > 0.0 ? (p - a).dot(ab) / l2 : 0.0;
  t = std::max(0.0, std::min(1.0, t));
  return p.dist(a + ab * t);
}

// foot and family may be null; neither is written when the projection fails.
bool project(const vec3& p, vec3* foot, int* family) {
  float q[3] = {float(p.pt[0]), float(p.pt[1]), float(p.pt[2])}, f[3], n[3];
  int id = -1;
  if (!pj_project_to_surfaces_f(q, FLT_MAX, f, n, &id) || id < 0) return false;
  if (foot) *foot = vec3(f[0], f[1], f[2]);
  if (family) *family = pj_surface_family(id);
  return true;
}

// The new face (x, y, r) would lie on the same side of the edge as the first face already on it.
bool fold_fires(base_vertex* x, base_vertex* y, base_vertex* r) {
  element* e = nullptr;
  for (int li = vertex_incidence_first(x, e); e; li = vertex_incidence_next(e, li)) {
    if (e->type() != TRI_3) continue;
    base_vertex* p = e->vert((li + 1) % 3);
    base_vertex* q = e->vert((li + 2) % 3);
    // The first triangle found on the edge x-y decides the answer; without one the result is
    // false.
    base_vertex* third = p == y ? q : q == y ? p : nullptr;
    if (!third) continue;
    const vec3 X = pos(x), Y = pos(y), Q = pos(third);
    const vec3 d = Y - X;
    const double l2 = d.dot(d);
    // F is the foot of Q on the edge, so Q - F points from the edge into the existing face. With
    // X=(0,0,0), Y=(1,0,0), Q=(0,1,0), a node r=(0,2,1) gives 2 and folds, while r=(0,-1,0) gives
    // -1 and does not.
    const vec3 F = l2 > 0.0 ? X + d * ((Q - X).dot(d) / l2) : X;
    return (pos(r) - Y).dot(Q - F) > 0.0;
  }
  return false;
}

struct missing_pass {
  smoother_mesh* mesh;
  int no_projection;
  std::vector<face_rec> add;
};

// Proposes at most one face for an edge with an odd use count. Each ring node around the edge is
// ranked as the third corner, and the best one must still pass a distance test against the
// surface.
void missing_edge_cb(edge_entry* e, void* user) {
  auto* pass = static_cast<missing_pass*>(user);
  if ((e->count & 1) == 0 || int(pass->add.size()) >= list_limit) return;
  base_vertex* a = e->node[0];
  base_vertex* b = e->node[1];
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* others[MAX_TETS];
  int n_others = 0, open_loop = 0, error = 0;
  const int n = find_edge_neighbors(a, b, 100, tets, ring, &n_others, others, &open_loop, &error);
  if (n <= 0 || open_loop == 2 || error) return;
  int best = 0;
  base_vertex* chosen = nullptr;
  for (int i = 0; i < n; ++i) {
    base_vertex* r = ring[i];
    const int c1 = edge_count(r, a), c2 = edge_count(r, b);
    int prio = 0;
    bool try_one = true;
    // All three edges are odd, so the face makes them all even: counts 1, 1, 1 become 2, 2, 2.
    // This is the best rank.
    if ((c1 & 1) && (c2 & 1)) {
      prio = 3;
    } else if (((c1 & 1) && c2 == 0) || ((c2 & 1) && c1 == 0)) {
      // The face would create the edge from r to missing, while the edge from r to existing is
      // already there with an odd count. Such a face moves the open boundary on rather than
      // closing it.
      base_vertex* missing = c1 == 0 ? a : b;
      base_vertex* existing = missing == a ? b : a;
      if (pass->no_projection) {
        // The new face must not fold back over the triangle on either of the two edges it would
        // join.
        prio = 2;
      } else if (fold_fires(a, b, r) || fold_fires(existing, r, missing)) {
        try_one = false;
      } else {
        // The midpoint of the new edge must lie near a surface, within half its distance to the
        // nearer of the other two edges. With existing at (0,0,0), missing at (2,0,0) and r at
        // (0,2,0), M is (1,1,0), both distances are 1 and the limit is 0.5.
        const vec3 M = (pos(r) + pos(missing)) * 0.5;
        vec3 foot;
        if (project(M, &foot, nullptr)) {
          const double lim = 0.5 * std::min(point_segment_distance(M, pos(r), pos(existing)),
                                            point_segment_distance(M, pos(missing), pos(existing)));
          if (M.dist(foot) < lim) prio = 2;
        }
      }
    }
    // The weakest rank is a fallback along curves, open only while no node has been chosen and the
    // fold test has not ruled r out. A later node of rank 2 or 3 still replaces it.
    if (prio == 0 && try_one && !chosen && r->dim() == 1 &&
        ((a->dim() == 1 && b->dim() == 2) || (a->dim() == 2 && b->dim() == 1)) && (c1 == 0 || c2 == 0))
      prio = 1;
    if (prio > best) {
      best = prio;
      chosen = r;
    }
  }
  if (!chosen) return;
  // Drops the face when its centroid lies further from the surface than 0.9 of its distance to the
  // nearest edge. For corners (0,0,0), (2,0,0), (0,2,0) that distance is about 0.47, so the limit
  // is about 0.42. A failed projection lets the face through.
  if (!pass->no_projection) {
    const vec3 K = (pos(a) + pos(b) + pos(chosen)) * (1.0 / 3.0);
    vec3 foot;
    if (project(K, &foot, nullptr)) {
      const double d = std::min({point_segment_distance(K, pos(a), pos(b)), point_segment_distance(K, pos(b), pos(chosen)),
                                 point_segment_distance(K, pos(chosen), pos(a))});
      if (K.dist(foot) > 0.9 * d) return;
    }
  }
  // The face takes the edge's family, unless the chosen node is the only one of dimension 2; then
  // the surface under that node decides.
  int family = e->id;
  if (chosen->dim() == 2 && a->dim() < 2 && b->dim() < 2) {
    int f = -1;
    if (project(pos(chosen), nullptr, &f) && f > 0) family = f;
  }
  pass->add.push_back(face_rec{{a, b, chosen}, family});
}

// The check for an existing face matters because several edges of one hole can propose the same
// triangle in one pass.
element* create_added(smoother_mesh& mesh, base_vertex* const n[3], int family) {
  if (find_face(n[0], n[1], n[2])) return nullptr;
  element* f = create_face(mesh, n, family, 1);
  if (f) set_face_added_later(f, 1);
  return f;
}

}  // namespace

void add_missing_faces(smoother_mesh& mesh, int no_projection) {
  printer_fn pr = the_cutter_state().printer;
  pr("adding missing faces\n");
  // New faces can leave new odd edges, so passes repeat until one adds nothing, with 10000 as the
  // upper bound.
  for (int passes = 0; passes < 10000; ++passes) {
    missing_pass pass{&mesh, no_projection, {}};
    edge_table_enumerate(&missing_edge_cb, &pass, 1, 0, 1);
    int added = 0;
    for (const face_rec& f : pass.add)
      if (create_added(mesh, f.n, f.family)) ++added;
    pr("%d faces added\n", added);
    if (added == 0) break;
  }
}

namespace {
struct tri_list {
  std::vector<element*> v;
};
void collect_tri(element* e, void* u) { static_cast<tri_list*>(u)->v.push_back(e); }
}  // namespace

// Looks for triangles with edges both open and over-used. Such a triangle is either removed or,
// when a neighbouring tetrahedron allows it, kept while two other faces of that tetrahedron are
// replaced by one.
void remove_dangling_faces(smoother_mesh& mesh) {
  for (int passes = 0; passes < 10000; ++passes) {
    std::vector<face_rec> removals, adds;
    tri_list tris;
    (void)mesh.enumerate_elements(TRI_3, &collect_tri, &tris, 1);
    for (element* T : tris.v) {
      if (int(removals.size()) >= list_limit) break;
      base_vertex* t[3] = {T->vert(0), T->vert(1), T->vert(2)};
      int o = 0, m = 0;
      for (int k = 0; k < 3; ++k) {
        const int c = edge_count(t[k], t[(k + 1) % 3]);
        if (c == 1) ++o;
        if (c >= 3) ++m;
      }
      // Takes edge counts such as 1, 3, 3 or 1, 1, 3; a single edge with count 2 rules the
      // triangle out.
      if (!((m == 2 && o == 1) || (m == 1 && o == 2))) continue;
      element* tets[4];
      const int nt = face_tets(T, 4, tets, 0, nullptr, nullptr, 1);
      bool qualified = false;
      for (int i = 0; i < nt && !qualified; ++i) {
        // A is the node of the tetrahedron that is not on T.
        base_vertex* A = nullptr;
        for (int l = 0; l < 4; ++l)
          if (tets[i]->vert(l) != t[0] && tets[i]->vert(l) != t[1] && tets[i]->vert(l) != t[2]) A = tets[i]->vert(l);
        if (!A) continue;
        int exist = 0, missing = -1;
        for (int f = 0; f < 3; ++f) {
          if (find_face(A, t[f], t[(f + 1) % 3]))
            ++exist;
          else
            missing = f;
        }
        // Exactly two of the three other sides must hold a face, so that the third can replace
        // them.
        if (exist != 2) continue;
        const int e = missing;
        // E1 is the edge the two existing faces share, and E2 is the edge of T that borders the
        // empty side. The replacement removes both faces from E1 and adds one to E2, so it is
        // wanted when E2 lies on a curve and E1 does not.
        base_vertex* E1[2] = {A, t[(e + 2) % 3]};
        base_vertex* E2[2] = {t[e], t[(e + 1) % 3]};
        const bool strict = curve_edge_test(E2[0], E2[1], 1) && !curve_edge_test(E1[0], E1[1], 1);
        const bool loose = curve_edge_test(E2[0], E2[1], 0) && !curve_edge_test(E1[0], E1[1], 0);
        const edge_entry* ea = edge_table_find(A, t[e]);
        const edge_entry* eb = edge_table_find(A, t[(e + 1) % 3]);
        // Both outer edges of the new face must carry the same id, which then becomes its family.
        if ((strict || loose) && ea && eb && ea->id == eb->id) {
          // T stays. If its counts were 1 on E2 and 3 on the other two edges, all three end at 2,
          // while the edges from A to the ends of E2 lose one face and gain one.
          removals.push_back(face_rec{{A, t[(e + 2) % 3], t[e]}, 0});
          removals.push_back(face_rec{{A, t[(e + 2) % 3], t[(e + 1) % 3]}, 0});
          adds.push_back(face_rec{{A, t[e], t[(e + 1) % 3]}, ea->id});
          qualified = true;
        }
      }
      if (!qualified) removals.push_back(face_rec{{t[0], t[1], t[2]}, 0});
    }
    // Removals run before additions, and both wait until the search is over so that its counts
    // stay fixed.
    for (const face_rec& f : removals) (void)destroy_face(mesh, f.n, 1);
    for (const face_rec& f : adds) (void)create_added(mesh, f.n, f.family);
    // A pass that stayed below the limit has seen every listed triangle and is the last; triangles
    // left dangling by its own removals are not searched for again.
    if (int(removals.size()) < list_limit) break;
  }
}

namespace {
struct curve_pass {
  smoother_mesh* mesh;
  std::vector<face_rec> add;
};
// Fills the corner where two open edges of one family meet at a surface node q and end at two
// curve nodes p and r that no edge joins yet.
void curve_edge_cb(edge_entry* e, void* user) {
  auto* pass = static_cast<curve_pass*>(user);
  if (e->count != 1) return;
  base_vertex* p = e->node[0];
  base_vertex* q = e->node[1];
  // Puts the curve node in p and the surface node in q, whichever way the table stores the edge.
  if (p->dim() == 2 && q->dim() == 1) std::swap(p, q);
  if (p->dim() != 1 || q->dim() != 2 || p->ptwin() || q->ptwin()) return;
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* others[MAX_TETS];
  int n_others = 0, open_loop = 0, error = 0;
  const int n = find_edge_neighbors(p, q, 100, tets, ring, &n_others, others, &open_loop, &error);
  if (n <= 0 || open_loop != 0 || error) return;
  for (int i = 0; i < n; ++i) {
    base_vertex* r = ring[i];
    if (r->dim() != 1) continue;
    const edge_entry* qr = edge_table_find(q, r);
    // The edge q-r must be open and of the same family, and p-r must be absent from the table, as
    // the new face will create it.
    if (!qr || qr->count != 1 || qr->id != e->id || edge_table_find(p, r)) continue;
    pass->add.push_back(face_rec{{p, q, r}, e->id});
    return;
  }
}
}  // namespace

// Runs a single pass. A corner can be proposed from both of its open edges, and create_added turns
// the second proposal down.
void add_curve_faces(smoother_mesh& mesh) {
  curve_pass pass{&mesh, {}};
  edge_table_enumerate(&curve_edge_cb, &pass, 1, 0, 0);
  for (const face_rec& f : pass.add) (void)create_added(mesh, f.n, f.family);
}

// ---- triangle boxes ---------------------------------------------------------------------------

namespace {

// Keeps the recovery flag set only while an edge recovery runs, whichever way the swap ends.
struct recovery_scope {
  recovery_scope() { the_cutter_state().recovery = 1; }
  ~recovery_scope() { the_cutter_state().recovery = 0; }
  recovery_scope(const recovery_scope&) = delete;
  recovery_scope& operator=(const recovery_scope&) = delete;
};

// The box swap asks for the edge in any region, with no options and a quality floor of 0.01; the
// recovery reports 1 when the mesh holds the edge at the end.
int recover_box_edge(smoother_mesh& mesh, base_vertex* s, base_vertex* t) {
  // Turns the result round: swap_box_edge reads 0 as success.
  return recover_edge(s, t, &mesh, the_cutter_state().printer, -1, 0, 0.01f, nullptr, 0, 0) == 1 ? 0 : 1;
}

// The recovery step that swap_box_edge calls; set_edge_recovery can replace it.
edge_recovery_fn g_recovery = &recover_box_edge;

// Asks whether some tetrahedron has these three nodes as a side, whether or not a triangle lies
// there.
bool tet_has_face(smoother_mesh&, base_vertex* a, base_vertex* b, base_vertex* c) {
  base_vertex* n[3] = {a, b, c};
  element* t[2];
  return face_tets_nodes(n, 2, t, 0, nullptr, nullptr, 1) > 0;
}

// Local face i holds nodes i, i+1 and i+2 modulo 4, the numbering face_has relies on.
void local_faces(element* t, base_vertex* n[4][3]) {
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) n[i][k] = t->vert((i + k) % 4);
}

// Treats an edge p-q on which four faces meet, two of the box and two from outside. One box face
// and one outside face of equal family are replaced by two faces on a new edge s-t, which leaves
// two faces on p-q. A result of 0 tells the caller to fall back on removing the box.
int swap_box_edge(smoother_mesh& mesh, element* tet, int a, int b) {
  base_vertex* p = tet->vert(a);
  base_vertex* q = tet->vert(b);
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* others[MAX_TETS];
  int n_others = 0, open_loop = 0, error = 0;
  const int n = find_edge_neighbors(p, q, 100, tets, ring, &n_others, others, &open_loop, &error);
  if (n <= 0 || open_loop != 0 || error) return 0;
  base_vertex* x0 = tet->vert(tet_face_table[a][b]);
  base_vertex* x1 = tet->vert(tet_face_table[b][a]);
  int pos_x0 = -1, pos_x1 = -1;
  int other_pos[2];
  base_vertex* other[2];
  int n_other = 0;
  int fam_of[MAX_TETS + 2];
  // Sorts the ring nodes that have a face on p-q into x0, x1 and exactly two others. fam_of is
  // filled only at those positions, so it must be read only through positions found here.
  for (int i = 0; i < n; ++i) {
    element* f = find_face(p, q, ring[i]);
    if (!f) continue;
    fam_of[i] = f->id();
    if (ring[i] == x0)
      pos_x0 = i;
    else if (ring[i] == x1)
      pos_x1 = i;
    else {
      if (n_other == 2) return 0;
      other_pos[n_other] = i;
      other[n_other++] = ring[i];
    }
  }
  if (n_other != 2 || pos_x0 < 0 || pos_x1 < 0) return 0;
  // x0 and x1 must be neighbours in the ring, counting the wrap from the last position to the
  // first.
  if ((pos_x0 + 1) % n != pos_x1 && (pos_x1 + 1) % n != pos_x0) return 0;
  // Walks from x1 away from x0 to learn which outside face comes first. With n=6, x1 at 2 and x0
  // at 3, the step is -1 and the visits are 1, 0, 5, 4, so near is the outside face next to x1.
  const int step = (pos_x1 + 1) % n == pos_x0 ? -1 : 1;
  int near_k = -1;
  for (int s = 1; s < n; ++s) {
    // The second modulo keeps the position non-negative: from 0 with step -1 the index is 5 for
    // n=6.
    const int at = ((pos_x1 + step * s) % n + n) % n;
    if (at == other_pos[0]) {
      near_k = 0;
      break;
    }
    if (at == other_pos[1]) {
      near_k = 1;
      break;
    }
  }
  if (near_k < 0) return 0;
  base_vertex* nearv = other[near_k];
  base_vertex* farv = other[1 - near_k];
  const int near_fam = fam_of[other_pos[near_k]], far_fam = fam_of[other_pos[1 - near_k]];
  // Only faces of equal family can be joined, so a pair with different families gets quality 0.
  // The pairs are x1 with near and far with x0.
  const double Q1 = fam_of[pos_x1] == near_fam ? vertex_tet_quality_abs(p, q, x1, nearv) : 0.0;
  const double Q2 = far_fam == fam_of[pos_x0] ? vertex_tet_quality_abs(p, q, farv, x0) : 0.0;
  // At least one pair must reach 0.01, the same floor recover_box_edge passes on. The better pair
  // is used, and a tie goes to far and x0.
  if (Q1 < 0.01 && Q2 < 0.01) return 0;
  base_vertex* s = Q2 < Q1 ? x1 : farv;
  base_vertex* t = Q2 < Q1 ? nearv : x0;
  const int family = Q2 < Q1 ? fam_of[pos_x1] : far_fam;
  {
    recovery_scope scope;
    if (g_recovery(mesh, s, t) != 0) return 0;
  }
  // Both new triangles must lie on sides of tetrahedra, so this is checked before the old ones are
  // destroyed.
  if (!tet_has_face(mesh, s, t, p) || !tet_has_face(mesh, s, t, q)) return 0;
  base_vertex* f1[3] = {s, t, p};
  base_vertex* f2[3] = {s, t, q};
  base_vertex* d1[3] = {p, q, s};
  base_vertex* d2[3] = {p, q, t};
  (void)destroy_face(mesh, d1, 1);
  (void)destroy_face(mesh, d2, 1);
  (void)create_added(mesh, f1, family);
  (void)create_added(mesh, f2, family);
  the_cutter_state().printer("swapped edge\n");
  return 1;
}

void destroy_local(smoother_mesh& mesh, base_vertex* const f[3]) { (void)destroy_face(mesh, f, 1); }

}  // namespace

// Opens a tetrahedron whose four sides all hold a triangle. The box's own faces account for two
// uses of each edge, so a count of 3 or more means that other triangles meet the box there, and
// the pattern of those edges decides what goes. The result is 1 when the box was dealt with.
int repair_triangle_box(smoother_mesh& mesh, element* tet) {
  base_vertex* fn[4][3];
  local_faces(tet, fn);
  element* faces[4];
  for (int i = 0; i < 4; ++i) {
    // An earlier repair may have taken a face this box shares, so all four are looked up again.
    faces[i] = find_face(fn[i][0], fn[i][1], fn[i][2]);
    if (!faces[i]) {
      the_cutter_state().printer("missing face!\n");
      return 0;
    }
  }
  // One face is enough to open the box, so only the first one flagged as added later is removed.
  for (int i = 0; i < 4; ++i)
    if (face_added_later(faces[i])) {
      destroy_local(mesh, fn[i]);
      return 1;
    }
  int cnt[4][4] = {};
  int n_two = 0, two_j = -1, two_l = -1;
  int listed[6][2];
  int k = 0;
  for (int j = 0; j < 4; ++j)
    for (int l = j + 1; l < 4; ++l) {
      const int c = edge_count(tet->vert(j), tet->vert(l));
      cnt[j][l] = cnt[l][j] = c;
      if (c == 2) {
        ++n_two;
        two_j = j;
        two_l = l;
      }
      if (c >= 3) {
        listed[k][0] = j;
        listed[k][1] = l;
        ++k;
      }
    }
  auto destroy_all = [&] {
    for (auto& f : fn) destroy_local(mesh, f);
  };
  auto face_has = [&](int i, int node) {
    for (int m = 0; m < 3; ++m)
      if ((i + m) % 4 == node) return true;
    return false;
  };
  switch (k) {
    // No outside triangle meets the box, so all four faces go.
    case 0: destroy_all(); return 1;
    case 1:
      the_cutter_state().printer("found singleton with one blue edge\n");
      // The swap needs exactly two outside faces on this edge; if it fails, the whole box is
      // removed.
      if (!swap_box_edge(mesh, tet, listed[0][0], listed[0][1])) destroy_all();
      return 1;
    case 2:
    case 3: {
      bool touched[4] = {false, false, false, false};
      for (int i = 0; i < k; ++i) touched[listed[i][0]] = touched[listed[i][1]] = true;
      const int nt = int(touched[0]) + touched[1] + touched[2] + touched[3];
      // The edges reach all four nodes, as two opposite edges do, so no single face of the box
      // contains them all.
      if (nt == 4) {
        destroy_all();
        return 1;
      }
      // The edges lie within one face, as 0-1 and 1-2 do in face 0-1-2. The three faces at the
      // untouched node go and that one stays.
      if (nt == 3) {
        int untouched = 0;
        while (touched[untouched]) ++untouched;
        for (int i = 0; i < 4; ++i)
          if (face_has(i, untouched)) destroy_local(mesh, fn[i]);
        return 1;
      }
      return 0;
    }
    case 4: {
      int degree[4] = {0, 0, 0, 0};
      for (int i = 0; i < 4; ++i) {
        ++degree[listed[i][0]];
        ++degree[listed[i][1]];
      }
      // Four edges on four nodes form either a closed cycle, with degree 2 everywhere, or a
      // triangle with a tail, with degrees 3, 2, 2 and 1.
      bool cycle = degree[0] == 2 && degree[1] == 2 && degree[2] == 2 && degree[3] == 2;
      if (cycle) {
        // Orders the nodes around the cycle from node 0, so that c[0]-c[2] and c[1]-c[3] are the
        // two edges outside it.
        int c[4] = {0, -1, -1, -1};
        bool used[4] = {false, false, false, false};
        for (int s = 1; s < 4; ++s)
          for (int i = 0; i < 4; ++i) {
            if (used[i]) continue;
            const int a = listed[i][0], b = listed[i][1];
            if (a == c[s - 1] || b == c[s - 1]) {
              c[s] = a == c[s - 1] ? b : a;
              used[i] = true;
              break;
            }
          }
        auto dims = [&](int x, int y, int* lo, int* hi) {
          const int dx = tet->vert(x)->dim(), dy = tet->vert(y)->dim();
          *lo = std::min(dx, dy);
          *hi = std::max(dx, dy);
        };
        int lo0, hi0, lo1, hi1;
        dims(c[0], c[2], &lo0, &hi0);
        dims(c[1], c[3], &lo1, &hi1);
        // The diagonal with the lower smallest dimension wins, then the one with the lower largest
        // dimension: dimensions 1 and 2 beat 2 and 2. A full tie takes c[1]-c[3]. The two faces on
        // the chosen diagonal stay and still span the cycle.
        const bool first = lo0 < lo1 || (lo0 == lo1 && hi0 < hi1);
        const int d0 = first ? c[0] : c[1], d1 = first ? c[2] : c[3];
        for (int i = 0; i < 4; ++i)
          if (!(face_has(i, d0) && face_has(i, d1))) destroy_local(mesh, fn[i]);
        return 1;
      }
      // The node at the end of the tail loses its three faces, which leaves the face on the
      // triangle.
      for (int node = 0; node < 4; ++node)
        if (degree[node] == 1) {
          for (int i = 0; i < 4; ++i)
            if (face_has(i, node)) destroy_local(mesh, fn[i]);
          return 1;
        }
      return 0;
    }
    case 5:
      // The sixth edge is used by the box alone; the two faces on it go and the other two stay.
      if (n_two == 1) {
        for (int i = 0; i < 4; ++i)
          if (face_has(i, two_j) && face_has(i, two_l)) destroy_local(mesh, fn[i]);
        return 1;
      }
      return 0;
    default: {
      int best = -1, best_sum = 0;
      for (int i = 0; i < 4; ++i) {
        const int a = i, b = (i + 1) % 4, c = (i + 2) % 4;
        const int sum = cnt[a][b] + cnt[b][c] + cnt[c][a];
        // With all six edges shared, the face with the smallest sum of counts goes. On a tie the
        // later face wins: sums 9, 10, 9, 11 pick face 2.
        if (best < 0 || sum <= best_sum) {
          best = i;
          best_sum = sum;
        }
      }
      destroy_local(mesh, fn[best]);
      return 1;
    }
  }
}

namespace {
struct box_list {
  std::vector<element*> v;
};
void collect_box(element* t, void* u) {
  // Skips numbers outside the tetrahedron arrays before the opaque bits are asked for.
  if (t->number() < 0 || t->number() >= tet_arrays_capacity()) return;
  for (int i = 0; i < 4; ++i)
    if (!tet_opaque_face(t, i)) return;
  static_cast<box_list*>(u)->v.push_back(t);
}
}  // namespace

// Null restores the built-in recovery.
void set_edge_recovery(edge_recovery_fn fn) { g_recovery = fn ? fn : &recover_box_edge; }

void remove_triangle_boxes(smoother_mesh& mesh, int* repaired, int* remaining) {
  *repaired = *remaining = 0;
  // collect_box reads the opaque bits, so they must be valid before the enumeration.
  if (!opaque_bits_valid()) init_opaque_per_tet(mesh);
  // The boxes are listed before any is repaired, and the table's reset hook is off meanwhile: an
  // edge recovery that replaces tetrahedra must not discard the counts the rules read.
  box_list boxes;
  (void)mesh.enumerate_elements(TETRA_4, &collect_box, &boxes, 1);
  const bool armed = edge_table_armed();
  edge_table_disarm();
  for (element* t : boxes.v) {
    if (repair_triangle_box(mesh, t))
      ++*repaired;
    else
      ++*remaining;
  }
  // Armed again only if it was armed on entry, so a caller that had it off keeps it off.
  if (armed) edge_table_arm();
}

// With argc 0 it prints its one-line description and returns 1, the same value as for wrong usage
// or a missing mesh; 0 means the repair ran, even if boxes remain.
int remove_triangle_boxes_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("do something about triangle boxes");
    return 1;
  }
  if (argc != 1) {
    printer("Usage: %s", argv[0]);
    return 1;
  }
  cutter_state& st = the_cutter_state();
  if (!st.mesh) {
    printer("mesh is null\n");
    return 1;
  }
  // The repair rules read edge counts, so the table is built from the current mesh first.
  edge_table_build(*st.mesh, 1);
  int repaired = 0, remaining = 0;
  remove_triangle_boxes(*st.mesh, &repaired, &remaining);
  printer("%d triangle boxes repaired\n", repaired);
  printer("%d triangle boxes remain\n", remaining);
  return 0;
}

}  // namespace gridbrick
