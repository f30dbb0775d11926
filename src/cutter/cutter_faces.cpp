// Face creation and removal, the keep test, curve edges, the candidate-face enumeration and the
// bar computation of the cutter.
#include "cutter/cutter_faces.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "cutter/cutter_state.h"
#include "cutter/edge_table.h"
#include "cutter/face_lookup.h"
#include "cutter/tet_arrays.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/curve_projection.h"
#include "geometry/pre_point.h"
#include "geometry/projection.h"
#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "smoothing/smoother_mesh/ring_geometry.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"
#include "utils/scoped_guards.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {
// Creates and removes triangle faces, decides which faces separate materials, and finds the edges
// that should become bars on model curves. Faces, the edge table and the face marks of the
// tetrahedra describe the same surface, so creating or destroying a face updates all three. For
// bars, compute_bars asks bar_vertex_cb in parallel for candidate edges without changing the mesh,
// enters them in the edge table in vertex order, lets create_bars build the elements and then
// closes single gaps along curves. The curve tests rest on projections onto the geometry model
// that pass over copied curves.
constexpr int added_later_bit = 0x40;

void position_f(const base_vertex* v, float p[3]) { v->get_single(p); }
float dist_f(const float* a, const float* b) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}
}  // namespace

int face_added_later(const element* face) { return (face->status() & added_later_bit) ? 1 : 0; }

void set_face_added_later(element* face, int on) {
  face->set_status(on ? (face->status() | added_later_bit) : (face->status() & ~added_later_bit));
}

element* create_face(smoother_mesh& mesh, base_vertex* const nodes_in[3], int family, int periodic_canonical) {
  if (element* f = find_face(nodes_in[0], nodes_in[1], nodes_in[2])) return f;
  base_vertex* n[3] = {nodes_in[0], nodes_in[1], nodes_in[2]};
  if (periodic_canonical && n[0]->ptwin() && n[1]->ptwin() && n[2]->ptwin()) {
    bool twin_inside = false;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (n[i]->ptwin() == n[j]) twin_inside = true;
    if (!twin_inside) {
      // Of the two periodic copies the one holding the lowest node number is used. Nodes 12, 15,
      // 20 with twins 3, 40, 41 give own = 12 and twins = 3, so the face is made on the twins. It
      // may already exist there, hence the second search.
      const int own = std::min({n[0]->number(), n[1]->number(), n[2]->number()});
      const int twins = std::min({n[0]->ptwin()->number(), n[1]->ptwin()->number(), n[2]->ptwin()->number()});
      if (own >= twins)
        for (auto& v : n) v = v->ptwin();
      if (element* f = find_face(n[0], n[1], n[2])) return f;
    }
  }
  element* face = mesh.new_element(TRI_3);
  if (!face) return nullptr;
  // The store reuses freed elements: a new face must not inherit an old face's repair flag.
  set_face_added_later(face, 0);
  // Oriented like the surface of its family, so the written face points the way the model does.
  double normal[3];
  (void)triangle_unit_normal(n, normal);
  // The surface normal is taken at the foot of the triangle's centroid. If the two normals point
  // apart, two nodes are swapped; if the projection finds nothing, the given order stays.
  vec3 c = (n[0]->position() + n[1]->position() + n[2]->position()) * (1.0 / 3.0);
  double foot[3], sn[3] = {0, 0, 0};
  int sid = -1;
  if (pj_project_to_families(1, &family, c.pt, 1e30, foot, sn, &sid) &&
      normal[0] * sn[0] + normal[1] * sn[1] + normal[2] * sn[2] < 0.0)
    std::swap(n[1], n[2]);
  face->connect(n, mesh.n_elements(TRI_3), family);
  for (int k = 0; k < 3; ++k) (void)edge_table_add(nodes_in[k], nodes_in[(k + 1) % 3], family);
  face->set_id(family);
  mark_face_tets(face, periodic_canonical, 1);
  return face;
}

// Clears the face's marks in its tetrahedra, frees the element and lowers the counts of its edges.
// Returns 0 without any change if there is no such face.
int destroy_face(smoother_mesh& mesh, base_vertex* const nodes[3], int periodic) {
  element* face = find_face(nodes[0], nodes[1], nodes[2]);
  if (!face) return 0;
  element* tets[4];
  const int k = face_tets(face, 4, tets, periodic, nullptr, nullptr, 1);
  if (k > 2) myprintf("%d elements at face!\n", k);
  // The nodes are copied because the edge counts are lowered after the face has been freed.
  base_vertex* fn[3] = {face->vert(0), face->vert(1), face->vert(2)};
  for (int i = 0; i < std::min(k, 2); ++i) {
    element* t = tets[i];
    for (int l = 0; l < 4; ++l) {
      base_vertex* v = t->vert(l);
      // Looks for the vertex of the tetrahedron that is not on the face, twins counting as on it.
      // Its index l also names the opposite side, whose mark is cleared.
      bool on = false;
      for (base_vertex* f : fn)
        if (v == f || (f->ptwin() && v == f->ptwin())) on = true;
      if (!on) {
        if (t->number() >= 0 && t->number() < tet_arrays_capacity()) set_tet_opaque_face(t, l, 0);
        break;
      }
    }
  }
  face->disconnect(0);
  mesh.free_element(face);
  for (int j = 0; j < 3; ++j) change_edge_count(fn[j], fn[(j + 1) % 3], -1);
  return 1;
}

namespace {
struct face_list {
  std::vector<element*> faces;
};
void collect_face(element* e, void* user) { static_cast<face_list*>(user)->faces.push_back(e); }
void clear_faces_cb(element* e, void*) {
  if (e->number() >= 0 && e->number() < tet_arrays_capacity()) clear_tet_faces(e);
}
}  // namespace

void remove_all_faces(smoother_mesh& mesh) {
  const bool armed = edge_table_armed();
  edge_table_delete();
  edge_table_build(mesh, 0);
  face_list list;
  (void)mesh.enumerate_elements(TRI_3, &collect_face, &list, 1);
  // The faces were gathered in a list beforehand, so none is freed while the mesh is still being
  // enumerated.
  for (element* f : list.faces) {
    f->disconnect(0);
    mesh.free_element(f);
  }
  (void)mesh.enumerate_elements(TETRA_4, &clear_faces_cb, nullptr, 1);
  if (armed) edge_table_arm();
}

int face_on_material_boundary(const element* face, const unsigned char* selection, int n_sel) {
  element* tets[4];
  int k = face_tets(face, 4, tets, 0, nullptr, nullptr, 1);
  if (k == 0) return 0;
  // With more than two tetrahedra, those of family 0 are dropped first. The last entry takes the
  // place of a dropped one, so i stays where it is until the new entry has been looked at too.
  if (k > 2) {
    for (int i = 0; i < k;) {
      if (tets[i]->id() == 0) {
        tets[i] = tets[k - 1];
        --k;
      } else {
        ++i;
      }
    }
    if (k == 0) return 0;
  }
  int f1 = tets[0]->id(), w1 = tet_winding(tets[0]);
  int f2 = 0, w2 = normalize_winding(0);
  if (k == 2) {
    f2 = tets[1]->id();
    w2 = tet_winding(tets[1]);
  }
  auto unselected = [&](int f) { return f >= 0 && selection && (f >= n_sel || !selection[f]); };
  if (unselected(f1)) f1 = 0;
  if (unselected(f2)) f2 = 0;
  // An internal wall can have the same material on both sides, so one selected side is enough to
  // keep it; keep_all_faces treats every face this way.
  if (family_internal_wall(face->id()) || the_cutter_state().keep_all_faces) return (f1 > 0 || f2 > 0) ? 1 : 0;
  // With families 2 and 5 and only 2 selected, f2 has become 0 and differs from 2, so the result
  // is 1. With a selected 2 on both sides the windings must differ.
  return (std::max(f1, 0) != std::max(f2, 0) || w1 != w2) ? 1 : 0;
}

int nearest_curve(const float point[3], float out_point[3], float out_tangent[3], int* out_curve) {
  int excluded[10];
  int n_ex = 0;
  // A copied curve that comes out nearest is excluded and the search repeated. Ten exclusions fit,
  // so the eleventh try is the last: if it hits a copy too, the result is 0 and the outputs are
  // untouched.
  for (int tries = 0; tries < 11; ++tries) {
    float foot[3], tangent[3] = {0, 0, 0}, param = 0.0f;
    int id = -1;
    if (!pj_project_to_curves_excl_f(point, FLT_MAX, n_ex, excluded, foot, tangent, &id, &param) || id < 0)
      return 0;
    if (pj_curve_is_copy(id)) {
      if (n_ex == 10) return 0;
      excluded[n_ex++] = id;
      continue;
    }
    if (!(dist_f(point, foot) <= FLT_MAX)) return 0;
    if (out_point) std::copy(foot, foot + 3, out_point);
    if (out_tangent) std::copy(tangent, tangent + 3, out_tangent);
    if (out_curve) *out_curve = id;
    return 1;
  }
  return 0;
}

int edge_curve(base_vertex* u, base_vertex* w, float out_point[3]) {
  float a[3], b[3], m[3];
  position_f(u, a);
  position_f(w, b);
  for (int d = 0; d < 3; ++d) m[d] = 0.5f * (a[d] + b[d]);
  int id = -1;
  float foot[3];
  if (!nearest_curve(m, foot, nullptr, &id)) return -1;
  if (out_point) std::copy(foot, foot + 3, out_point);
  return id;
}

namespace {
// Height of p above the plane (a, b, c), signed by the side of ref.
double height_on_side(const vec3& p, const vec3& a, const vec3& b, const vec3& c, const vec3& ref) {
  vec3 n = (b - a).cross(c - a);
  const double len = std::sqrt(n.dot(n));
  if (len == 0.0) return 0.0;
  const double side = n.dot(ref - a) >= 0.0 ? 1.0 : -1.0;
  return side * n.dot(p - a) / len;
}
}  // namespace

// Tells whether the edge can follow a model curve. Both ends must lie on curves or points, the
// foot of the midpoint must be roughly central and stay well inside the tetrahedra round the edge,
// and with strict the curve must also run close to a parabola through the three points. The first
// failed test returns 0.
int curve_edge_test(base_vertex* u, base_vertex* w, int strict) {
  if (u->dim() >= 2 || w->dim() >= 2) return 0;
  float mf[3];
  if (edge_curve(u, w, mf) < 0) return 0;
  float uf[3], wf[3];
  position_f(u, uf);
  position_f(w, wf);
  const float du = dist_f(uf, mf), dw = dist_f(wf, mf);
  // Neither end may be more than three times as far from the foot as the other: distances 1 and 3
  // pass, 1 and 3.5 fail.
  if (!(du <= 3.0f * dw && dw <= 3.0f * du)) return 0;
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* others[MAX_TETS];
  int n_others = 0, open_loop = 0, error = 0;
  const int n = find_edge_neighbors(u, w, 100, tets, ring, &n_others, others, &open_loop, &error);
  bool any_live = false;
  for (int i = 0; i < n; ++i)
    if (tets[i]->id() > 0) any_live = true;
  const vec3 m(mf[0], mf[1], mf[2]);
  for (int i = 0; i < n; ++i) {
    element* t = tets[i];
    if (any_live && t->id() <= 0) continue;
    for (int k = 0; k < 4; ++k) {
      base_vertex* v = t->vert(k);
      if (v != u && v != w) continue;
      const vec3 a = t->vert((k + 1) % 4)->position(), b = t->vert((k + 2) % 4)->position(),
                 c = t->vert((k + 3) % 4)->position();
      const vec3 pk = v->position();
      // h is the height of the edge's end over the opposite side, g that of the curve foot. On a
      // straight edge the foot is the midpoint and g = 0.5 h; below 0.11 h, bending the edge to
      // the curve would nearly flatten the tetrahedron or turn it over.
      const double h = height_on_side(pk, a, b, c, pk);
      const double g = height_on_side(m, a, b, c, pk);
      if (g < 0.11 * h) return 0;
    }
  }
  if (!strict) return 1;
  const float L = dist_f(uf, wf);
  for (float t : {0.25f, 0.75f}) {
    // p lies on the parabola through u, the foot and w at t = 0, 0.5 and 1. For t = 0.25 the
    // weights are 0.375, 0.75 and -0.125, which add up to 1. The curve found here may differ from
    // the one at the midpoint; only the distance counts, at most a tenth of the edge length.
    float p[3];
    for (int d = 0; d < 3; ++d)
      p[d] = 2.0f * (0.5f - t) * (1.0f - t) * uf[d] + 4.0f * t * (1.0f - t) * mf[d] + 2.0f * t * (t - 0.5f) * wf[d];
    float foot[3];
    if (!nearest_curve(p, foot, nullptr, nullptr)) return 0;
    if (dist_f(foot, p) > 0.1f * L) return 0;
  }
  return 1;
}

// ---- candidate faces around a vertex --------------------------------------------------------

namespace {
// A face seen from one tetrahedron and still waiting for the other. a has the lower number, so the
// same face met from the second side compares equal.
struct open_face {
  base_vertex* a;
  base_vertex* b;
  base_vertex* apex;
  element* tet;
  base_vertex* at;  // v or its twin
  int pass;
};

bool lower_than(const base_vertex* x, const base_vertex* v) { return x->number() < v->number(); }

void ordered(base_vertex*& a, base_vertex*& b) {
  if (b->number() < a->number()) std::swap(a, b);
}
}  // namespace

void enumerate_vertex_faces(base_vertex* v, vertex_face_fn cb, int with_single, void* value) {
  // A periodic pair is handled once, from the lower-numbered twin, whose call covers both vertices
  // in two passes.
  if (v->ptwin() && v->ptwin()->number() < v->number()) return;
  constexpr int max_open = 200;
  open_face list[max_open];
  int n_open = 0;
  bool overflow = false;
  for (int pass = 0; pass < 2 && !overflow; ++pass) {
    base_vertex* at = pass ? v->ptwin() : v;
    if (!at) break;
    if (pass == 1) {
      // Open faces whose two other nodes both have twins wait for their image in this pass.
      int kept = 0;
      for (int i = 0; i < n_open; ++i) {
        open_face f = list[i];
        if (f.a->ptwin() && f.b->ptwin()) {
          f.a = f.a->ptwin();
          f.b = f.b->ptwin();
          ordered(f.a, f.b);
          list[kept++] = f;
        } else if (with_single) {
          base_vertex* nodes[3] = {f.at, f.a, f.b};
          element* tets[2] = {f.tet, nullptr};
          base_vertex* apex[2] = {f.apex, nullptr};
          cb(nodes, tets, apex, 0, value);
        }
      }
      n_open = kept;
    }
    element* e = nullptr;
    for (int li = vertex_incidence_first(at, e); e && !overflow; li = vertex_incidence_next(e, li)) {
      if (e->type() != TETRA_4) continue;
      base_vertex* P = e->vert((li + 1) % 4);
      base_vertex* Q = e->vert((li + 2) % 4);
      base_vertex* R = e->vert((li + 3) % 4);
      base_vertex* pairs[3][3] = {{P, Q, R}, {Q, R, P}, {R, P, Q}};
      for (auto& pr : pairs) {
        base_vertex* a = pr[0];
        base_vertex* b = pr[1];
        base_vertex* apex = pr[2];
        // Faces with a lower-numbered node are left to that node's call, so one face is not
        // reported from three vertices. The next test does the same for the periodic image.
        if (lower_than(a, v) || lower_than(b, v)) continue;
        if (at->ptwin() && a->ptwin() && b->ptwin() && (lower_than(a->ptwin(), v) || lower_than(b->ptwin(), v)))
          continue;
        ordered(a, b);
        int found = -1;
        for (int i = 0; i < n_open; ++i)
          if (list[i].a == a && list[i].b == b) {
            found = i;
            break;
          }
        // The second tetrahedron completes the face: both are reported, with the flag at 1 if they
        // were found in different passes, and the last open entry fills the freed place.
        if (found >= 0) {
          const open_face f = list[found];
          base_vertex* nodes[3] = {f.at, f.a, f.b};
          element* tets[2] = {f.tet, e};
          base_vertex* apexes[2] = {f.apex, apex};
          cb(nodes, tets, apexes, f.pass != pass ? 1 : 0, value);
          list[found] = list[--n_open];
        } else if (n_open == max_open) {
          myprintf("too many edges\n");
          overflow = true;
          break;
        } else {
          list[n_open++] = open_face{a, b, apex, e, at, pass};
        }
      }
    }
  }
  if (with_single && !overflow)
    for (int i = 0; i < n_open; ++i) {
      const open_face& f = list[i];
      base_vertex* nodes[3] = {f.at, f.a, f.b};
      element* tets[2] = {f.tet, nullptr};
      base_vertex* apex[2] = {f.apex, nullptr};
      cb(nodes, tets, apex, 0, value);
    }
}

// ---- bars ------------------------------------------------------------------------------------

namespace {
int count_bars(smoother_mesh& mesh) { return mesh.n_elements(BAR_2); }

int n_bars_at(const base_vertex* v) {
  int n = 0;
  element* e = nullptr;
  for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li))
    if (e->type() == BAR_2) ++n;
  return n;
}

int tri_faces_at_edge(base_vertex* a, base_vertex* b) {
  element* out[64];
  const int n = find_elements_with_vertex_pair(a, b, 64, out, 2);
  int k = 0;
  for (int i = 0; i < std::min(n, 64); ++i)
    if (out[i]->type() == TRI_3) ++k;
  return k;
}

struct bar_candidate {
  base_vertex* v;
  base_vertex* q;
  int open_or_nonmanifold;  // 1: the edge is in the table with a count other than 0 and 2
  int in_table;
  int passes;               // strict curve test result for edges not in the table
};

struct bar_job {
  std::vector<base_vertex*> verts;
  std::vector<std::vector<bar_candidate>> results;
  int keep_all;
};

void add_unique(base_vertex** list, int& n, base_vertex* x, int max, bool& too_many) {
  for (int i = 0; i < n; ++i)
    if (list[i] == x) return;
  if (n == max) {
    too_many = true;
    return;
  }
  list[n++] = x;
}

// Read-only per vertex: which edges (v, q) are candidates and what the table and the curve test
// say about them. The table is only read here; creation happens afterwards in vertex order.
void bar_vertex_cb(void* item, void* user) {
  auto* job = static_cast<bar_job*>(user);
  // item points at an entry of job->verts, and its distance from the start gives the result slot.
  // A vertex has its own slot, so the workers do not write to a shared list.
  const std::size_t slot = std::size_t(static_cast<base_vertex**>(item) - job->verts.data());
  base_vertex* v = job->verts[slot];
  std::vector<bar_candidate>& out = job->results[slot];
  base_vertex* tri_nodes[200];
  base_vertex* tet_nodes[200];
  int nt = 0, nv = 0;
  bool too_many = false;
  element* e = nullptr;
  for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li)) {
    if (e->type() == TRI_3) {
      for (int k = 1; k <= 2; ++k) add_unique(tri_nodes, nt, e->vert((li + k) % 3), 200, too_many);
    } else if (e->type() == TETRA_4 && e->id() > 0) {
      for (int k = 1; k <= 3; ++k) {
        base_vertex* q = e->vert((li + k) % 4);
        if (q->dim() <= 1) add_unique(tet_nodes, nv, q, 200, too_many);
      }
    }
  }
  if (too_many) {
    myprintf("too many vertices\n");
    return;
  }
  auto consider = [&](base_vertex* q) {
    // An edge is taken up only from its higher-numbered end, so it is not entered twice.
    if (q->number() >= v->number()) return;
    if (q->dim() > 1 || v->dim() > 1) return;
    bar_candidate c{v, q, 0, 0, 0};
    edge_entry* en = nullptr;
    {
      parallel_lock_guard lock(!the_cutter_state().edge_flag);
      en = edge_table_find(v, q);
    }
    if (en) {
      c.in_table = 1;
      int count = en->count;
      if (v->ptwin() && q->ptwin() && q != v->ptwin()) count = tri_faces_at_edge(v, q);
      // A count of 1 is an open border and 3 or more a junction of faces: such an edge becomes a
      // candidate without asking the model.
      if (count != 0 && count != 2) {
        c.open_or_nonmanifold = 1;
        out.push_back(c);
        return;
      }
    }
    // Reached by edges missing from the table and also by those with a count of 0 or 2; they need
    // the strict curve test.
    c.passes = curve_edge_test(v, q, 1);
    if (c.passes) out.push_back(c);
  };
  for (int i = 0; i < nt; ++i) {
    if (!job->keep_all) {
      bool also = false;
      for (int j = 0; j < nv; ++j)
        if (tet_nodes[j] == tri_nodes[i]) also = true;
      if (!also) continue;
    }
    consider(tri_nodes[i]);
  }
  for (int j = 0; j < nv; ++j) {
    bool in_tri = false;
    for (int i = 0; i < nt; ++i)
      if (tri_nodes[i] == tet_nodes[j]) in_tri = true;
    if (!in_tri) consider(tet_nodes[j]);
  }
}

struct gather {
  std::vector<base_vertex*>* out;
};
void gather_low_dim(base_vertex* v, void* user) {
  if (v->first() && v->dim() <= 1) static_cast<gather*>(user)->out->push_back(v);
}

void create_bars_cb(edge_entry* e, void* user) { create_bars(e, *static_cast<smoother_mesh*>(user)); }

// The curves that end at prescribed point idx, at most max.
int pre_point_curves(int idx, int max, int* curves) {
  int n = 0;
  for (int c = 0; c < pj_n_curves() && n < max; ++c) {
    if (!pj_curve(c)) continue;
    if (pj_curve_end_vertex(c, 0) == idx || pj_curve_end_vertex(c, 1) == idx) curves[n++] = c;
  }
  return n;
}

int curve_list_of(base_vertex* x, int* curves) {
  float p[3];
  position_f(x, p);
  if (x->dim() == 1) {
    // A node inside a curve normally has two bars; exactly one means that the line of bars breaks
    // off here.
    if (n_bars_at(x) != 1) return -1;
    int id = -1;
    if (!nearest_curve(p, nullptr, nullptr, &id)) return -1;
    curves[0] = id;
    return 1;
  }
  float loc[3];
  int idx = -1;
  pj_nearest_pre_point_f(0, nullptr, p, loc, &idx, 0);
  if (idx < 0) return -1;
  const int n = pre_point_curves(idx, 10, curves);
  // Here too one bar must be missing: at a point where 3 curves end, 2 bars are required. Anything
  // else gives -1, and the gap is not closed.
  if (n_bars_at(x) != n - 1) return -1;
  return n;
}

// Closes a gap of one edge between two loose bar ends. Every segment of the entry must pass, since
// any failed test returns and leaves the entry without a bar.
void close_gap_cb(edge_entry* e, void* user) {
  if (e->bar) return;
  base_vertex* pairs[2][2];
  const int np = edge_entry_segments(e, pairs);
  for (int k = 0; k < np; ++k) {
    base_vertex* a = pairs[k][0];
    base_vertex* b = pairs[k][1];
    if (a == b || a->dim() >= 2 || b->dim() >= 2) return;
    int ca[10], cb[10];
    const int na = curve_list_of(a, ca), nb = curve_list_of(b, cb);
    if (na < 0 || nb < 0) return;
    int shared = -1;
    for (int i = 0; i < na && shared < 0; ++i)
      for (int j = 0; j < nb; ++j)
        if (ca[i] == cb[j]) {
          shared = ca[i];
          break;
        }
    // If the ends share a curve, the edge's midpoint must be nearest to that same curve; otherwise
    // the non-strict test decides, which omits the two quarter points.
    if (shared >= 0) {
      if (edge_curve(a, b, nullptr) != shared) return;
    } else if (!curve_edge_test(a, b, 0)) {
      return;
    }
  }
  e->bar = 1;
  create_bars(e, *static_cast<smoother_mesh*>(user));
}
}  // namespace

// Makes one query of each kind on the calling thread before compute_bars starts its workers. The
// results are dropped, so the calls can matter only through what they set up inside the projection
// code.
void warm_model_trees() {
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  float out[3], normal[3], tangent[3], param = 0.0f;
  int id = -1;
  (void)pj_project_to_surfaces_f(origin, FLT_MAX, out, normal, &id);
  const int any = 1;
  (void)pj_project_to_families_f(1, &any, origin, FLT_MAX, out, normal, &id);
  (void)pj_project_to_curves_excl_f(origin, FLT_MAX, 0, nullptr, out, tangent, &id, &param);
}

void compute_bars(smoother_mesh& mesh, int force, int edge_flag) {
  cutter_state& st = the_cutter_state();
  if (!force && count_bars(mesh) > st.max_bar_elements) return;
  if (!edge_table_exists()) return;
  st.printer("computing bar elements\n");
  warm_model_trees();
  bar_job job;
  gather g{&job.verts};
  (void)mesh.enumerate_vertices(&gather_low_dim, &g, 1);
  job.results.resize(job.verts.size());
  job.keep_all = st.keep_all_faces;
  std::vector<void*> items(job.verts.size());
  // The items point into job.verts, which must not grow from here until the workers are done.
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = &job.verts[i];
  const int saved_flag = st.edge_flag;
  st.edge_flag = edge_flag;
  enumerate_pointers(int(items.size()), items.data(), &bar_vertex_cb, &job, st.threads);
  st.edge_flag = saved_flag;
  // Applied in vertex order so that the table and the bars come out the same for any thread count.
  for (auto& list : job.results)
    for (const bar_candidate& c : list) {
      edge_entry* en = edge_table_find(c.v, c.q);
      if (!en) en = edge_table_add(c.v, c.q, 0);
      if (en) en->bar = 1;
    }
  edge_table_enumerate(&create_bars_cb, &mesh, 1, 1, 1);
  // Runs after the first bars exist, because it finds a gap by counting the bars at both ends.
  edge_table_enumerate(&close_gap_cb, &mesh, 1, 1, 1);
}

void create_bars(edge_entry* e, smoother_mesh& mesh) {
  if (!e->bar) return;
  base_vertex* pairs[2][2];
  const int np = edge_entry_segments(e, pairs);
  for (int k = 0; k < np; ++k) {
    base_vertex* a = pairs[k][0];
    base_vertex* b = pairs[k][1];
    if (a == b) {
      myprintf("internal error in create_bars\n");
      continue;
    }
    // Bars already present are skipped, so passing an entry again adds no duplicates.
    if (find_edge_bar(a, b)) continue;
    element* bar = mesh.new_element(BAR_2);
    if (!bar) continue;
    const int curve = edge_curve(a, b, nullptr);
    base_vertex* nodes[2] = {a, b};
    bar->connect(nodes, mesh.n_elements(BAR_2), curve >= 0 ? pj_curve_family(curve) : 0);
  }
}

}  // namespace gridbrick
