// Topology vertices at curve ends and the per-curve checks of topology building.
#include "geometry/topo_vertices.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "geometry/bspline_curve.h"
#include "geometry/coedge_check.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/curve_projection.h"
#include "geometry/curve_split.h"
#include "geometry/model_entities.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface.h"
#include "geometry/tri_point_index.h"
#include "geometry/trim_loop.h"
#include "geometry/vertex_merge.h"

namespace gridbrick {

namespace {

// Ties curve ends to shared vertices and checks the result against the curve geometry. A vertex
// heads a linked list of curve ends: link_end pushes an end onto it, and the walks further down
// follow next and next_index of the current end until the chain stops. Giving a curve its vertices
// can open a closed polyline first and split the curve at a corner last, after the ends are
// handled. The end checks ask whether a stored vertex pointer is still live before reading through
// it. Cleaning a mesh curve rewrites its arrays in place and then drops the search data and end
// points derived from them.
double dist3(const double* a, const double* b) {
  double s = 0;
  for (int k = 0; k < 3; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
  return std::sqrt(s);
}

// A closed polyline (as many edges as points, no end points) becomes a chain whose first and
// last points are equal: point 0 is repeated as a new last point and the first edge end on
// point 0 moves to it.
void open_closed_mesh_curve(mesh_curve* c) {
  const int n = c->n_pnts;
  auto* pts = static_cast<float*>(proj_realloc(c->pnts, sizeof(float) * 3 * static_cast<uint64_t>(n + 1)));
  // Nothing has been changed yet, so a failed allocation leaves the curve closed and intact.
  if (!pts) return;
  c->pnts = pts;
  for (int k = 0; k < 3; ++k) pts[3 * n + k] = pts[k];
  if (c->sizearray) {
    auto* s = static_cast<float*>(proj_realloc(c->sizearray, sizeof(float) * static_cast<uint64_t>(n + 1)));
    if (s) {
      c->sizearray = s;
      s[n] = s[0];
    }
  }
  if (c->point_map) {
    auto* m = static_cast<int*>(proj_realloc(c->point_map, sizeof(int) * static_cast<uint64_t>(n + 1)));
    if (m) {
      c->point_map = m;
      m[n] = m[0];
    }
  }
  c->n_pnts = n + 1;
  // Only one edge end moves, which is what cuts the loop. With three points and edges 0-1, 1-2,
  // 2-0, the first end on point 0 becomes 3, giving 3-1, 1-2, 2-0: a chain from 3 to 0 whose ends
  // have equal coordinates.
  int* e = c->root.edges;
  for (int i = 0; i < 2 * c->root.n_edges; ++i)
    if (e[i] == 0) {
      e[i] = n;
      break;
    }
  // Both caches describe the closed polyline; the caller asks for the end points again right after
  // this and must not get the old answer.
  mesh_curve_free_search(c);
  mesh_curve_clear_end_points(c);
}

// Pushes the end on the front of the vertex's list. A curve with both ends on one vertex is in the
// list twice: after end 1 is linked, next[1] is the curve itself with next_index 0. An end may be
// linked only once, because a second call would overwrite its next and break the chain it is
// already in.
void link_end(curve_record* c, int end, pre_point* v) {
  c->next[end] = v->first_curve;
  c->next_index[end] = v->first_curve_end;
  v->first_curve = c;
  v->first_curve_end = end;
  c->ends[end] = v;
}

}  // namespace

// Looks the address up in the model's set, so a pointer to a deleted point can be passed; without
// a model nothing is live.
bool pre_point_is_live(const pre_point* p) {
  model_entities* e = pj_entities();
  if (!p || !e) return false;
  return e->live_pre_points.count(p) != 0;
}

// For each free end the candidates are tried in a fixed order: the vertex named in end_names, the
// vertex of end 0 when both ends coincide, a vertex found through the topology, and last a new
// one. An end that already has a vertex is left alone, so calling this again does not link it
// twice.
int make_curve_end_vertices(curve_record* c, double t, printer_fn printer, int family, int split, int first_curve,
                            int create) {
  if (!c) return 0;
  int count = 0;
  const double* ends = nullptr;
  pj_curve_end_points(c->id, &count, &ends, nullptr);
  if (count == 0 && c->curve_type == MESH_CURVE) {
    auto* m = static_cast<mesh_curve*>(c);
    // As many edges as points, with no end points reported, is the mark of a closed polyline.
    if (m->n_pnts > 0 && m->n_pnts == m->root.n_edges) {
      open_closed_mesh_curve(m);
      // The first answer was for the closed polyline, so count and ends are fetched again for the
      // opened one.
      pj_curve_end_points(c->id, &count, &ends, nullptr);
    }
  }
  if (count != 2 || !ends) return 0;
  if (family < 0) family = c->family;
  for (int i = 0; i < 2; ++i) {
    if (c->ends[i]) continue;
    const double* at = ends + 3 * i;
    pre_point* v = nullptr;
    if (c->end_names[i]) v = pj_pre_point(pj_pre_point_index(c->end_names[i]));
    // Exact comparison is enough for an opened polyline, whose last point is a bitwise copy of its
    // first. End 0 was handled in the previous pass; if it stayed free, v is still null and the
    // search below runs.
    if (!v && i == 1 && ends[0] == ends[3] && ends[1] == ends[4] && ends[2] == ends[5]) v = c->ends[0];
    if (!v) {
      std::vector<loop*> visited;
      v = lookup_vertex_from_topo(c, i, t, &visited, printer);
    }
    if (!v) {
      // Without create an end that found no vertex stays free and the other end is still tried.
      if (!create) continue;
      if (c->end_names[i] && printer) printer("this vertex should have been created earlier\n");
      v = new_topo_vertex(at, family);
      if (!v) continue;
      v->rank = 1;
    }
    link_end(c, i, v);
  }
  // Curves numbered below first_curve are never split here. The split comes last, when the ends
  // have had their turn at getting vertices.
  if (split && c->id >= first_curve) return curve_split_at_corner(c, family, t, first_curve, printer);
  return 0;
}

// Compares each inner point's incoming and outgoing segments in float and returns the first index
// that passes, not the sharpest corner.
int curve_corner_point(curve_record* c, double t) {
  if (!c || c->curve_type != PARAMETRIC_CURVE || t == 0) return -1;
  auto* b = static_cast<bspline_curve*>(c);
  const int n = b->n_points();
  if (n < 3) return -1;
  const double* p = b->pnts.data();
  const double* first = p;
  const double* last = p + 3 * (n - 1);
  for (int i = 1; i + 1 < n; ++i) {
    const double* q = p + 3 * i;
    float a[3], d[3];
    float aa = 0, dd = 0, ad = 0, qq = 0;
    for (int k = 0; k < 3; ++k) {
      a[k] = static_cast<float>(q[k] - q[k - 3]);
      d[k] = static_cast<float>(q[k + 3] - q[k]);
      aa += a[k] * a[k];
      dd += d[k] * d[k];
      ad += a[k] * d[k];
      qq += static_cast<float>(q[k] * q[k]);
    }
    // The limit scales with the squared distance from the origin: a segment shorter than about
    // 1e-6 of that distance has no dependable direction, so the point is passed over. The strict
    // test also drops zero-length segments at the origin.
    const float m = 1e-12f * qq;
    if (!(aa > m && dd > m)) continue;
    // Turning by 60 degrees or more means a cosine of at most 0.5, tested squared to avoid a root.
    // The sign test comes first because squaring would make a sharp reversal look straight.
    // Segments (1,0,0) and (1,1,0) give ad 1, aa 1, dd 2, and 1 > 0.5, so a 45 degree turn is no
    // corner.
    if (!(ad <= 0 || ad * ad <= 0.25f * aa * dd)) continue;
    // The distance is straight to each end point, not along the curve; a corner closer than t
    // would leave a piece no longer than the merge tolerance between its ends.
    if (dist3(q, first) < t || dist3(q, last) < t) continue;
    return i;
  }
  return -1;
}

int curve_split_at_corner(curve_record* c, int family, double t, int first_curve, printer_fn printer) {
  const int i = curve_corner_point(c, t);
  if (i < 0) return 0;
  // The cast holds because curve_corner_point gives an index only for a PARAMETRIC_CURVE.
  pre_point* v = new_topo_vertex(static_cast<bspline_curve*>(c)->pnts.data() + 3 * i, family);
  if (!v) return 0;
  v->rank = 1;
  curve_record* pieces[2];
  (void)split_curve(c, v, static_cast<float>(t), first_curve, printer, pieces, 0);
  return 1;
}

namespace {

// The vertices of the model, for many liveness questions in a row.
using live_vertices = std::unordered_set<const pre_point*>;

// The set is a snapshot: it answers correctly only while no point is added to or removed from the
// model. Without a model it is empty and every vertex counts as gone.
live_vertices all_live_vertices() {
  live_vertices live;
  if (model_entities* e = pj_entities())
    for (const pre_point* p : e->pre_points)
      if (p) live.insert(p);
  return live;
}

// A null set means a single question, which goes to the model directly.
bool is_live(const pre_point* p, const live_vertices* live) { return live ? live->count(p) != 0 : pre_point_is_live(p); }

// Works on stored end vertices only, so a curve without any passes. Two different limits apply: 2
// t when the curve has two end points, t when it has one. With t 0.01, a vertex 0.015 away passes
// in the first case and fails in the second.
int end_vertex_check(int id, double t, printer_fn printer, int verbose, const live_vertices* live) {
  curve_record* c = pj_curve(id);
  if (t <= 0 || !c) return 0;
  // A vertex that is gone would be read through a stale pointer: report it and read nothing.
  for (int i = 0; i < 2; ++i)
    if (c->ends[i] && !is_live(c->ends[i], live)) return 1;
  int count = 0;
  const double* ends = nullptr;
  pj_curve_end_points(id, &count, &ends, nullptr);
  auto report = [&](const pre_point* v, const double* at, double d) {
    if (!verbose || !printer) return;
    printer("curve %s pre_point %s is %.8lg from curve end\n", c->name, v->name, d);
    printer("curve end: %.8lg %.8lg %.8lg\n", at[0], at[1], at[2]);
    printer("v1->loc: %.8lg %.8lg %.8lg\n", v->location[0], v->location[1], v->location[2]);
  };
  if (count == 2 && ends) {
    int result = 0;
    // No early return, so that both ends are reported when both are off.
    for (int i = 0; i < 2; ++i) {
      const pre_point* v = c->ends[i];
      if (!v) continue;
      double d = dist3(v->location, ends + 3 * i);
      if (d > 2 * t) {
        result = 1;
        report(v, ends + 3 * i, d);
      }
    }
    return result;
  }
  // Fewer than two end points means a closed curve, where both ends should hold the same vertex.
  // Differing vertices are printed even without verbose, but do not by themselves change the
  // result.
  if (count < 2 && (c->ends[0] || c->ends[1])) {
    if (c->ends[0] && c->ends[1] && c->ends[0] != c->ends[1] && printer)
      printer("loop curve %s with different end points\n", c->name);
    if (count == 1 && ends) {
      // Only one vertex is measured, the one at end 0 if there is one.
      const pre_point* v = c->ends[0] ? c->ends[0] : c->ends[1];
      double d = dist3(v->location, ends);
      if (t < d) {
        report(v, ends, d);
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace

// With no set passed, each liveness question goes to the model, which suits a check of a single
// curve.
int check_curve_end_vertices(int id, double t, printer_fn printer, int verbose) {
  return end_vertex_check(id, t, printer, verbose, nullptr);
}

// Counts ends, not curves: a closed curve on the vertex appears twice, once with each end index. A
// missing or nameless vertex gives 0 and empty lists.
int pre_point_curve_chain(int vertex_id, std::vector<int>* curve_ids, std::vector<int>* ends) {
  if (curve_ids) curve_ids->clear();
  if (ends) ends->clear();
  const pre_point* v = vertex_id >= 0 ? pj_pre_point(vertex_id) : nullptr;
  if (!v || !v->name || !v->first_curve) return 0;
  int count = 0;
  const curve_record* c = v->first_curve;
  int end = v->first_curve_end;
  while (c && (end == 0 || end == 1)) {
    // A 257th end exists here, so 257 means "more than 256". The limit also ends the walk on a
    // chain that runs in a circle.
    if (count == 256) return 257;
    if (curve_ids) curve_ids->push_back(c->id);
    if (ends) ends->push_back(end);
    ++count;
    // Both next and next_index must be read with the old end, so the pointer is held aside until
    // end has been replaced.
    const curve_record* next = c->next[end];
    end = c->next_index[end];
    c = next;
  }
  return count;
}

// Works in four passes: merge the points of short edges, resolve the surviving edge ends, drop
// unused points, renumber. For points 0 to 3 in a chain with 1-2 too short, point 2 merges into 1,
// edge 2-3 becomes 1-3, point 2 goes, point 3 is renumbered 2, and edges 0-1 and 1-2 remain. The
// curve may be deleted at the end, so callers must not go on using c unchecked.
void mesh_curve_remove_short_edges(mesh_curve* c, int rebuild) {
  if (!c || c->curve_type != MESH_CURVE) return;
  for (const coedge* ce = c->coedges; ce; ce = ce->next)
    if (ce->sense == -1) return;
  const int n = c->n_pnts;
  int m = c->root.n_edges;
  int* e = c->root.edges;
  const float* P = c->pnts;
  // A point merged away names the point it merged into; ends are resolved through it, which is
  // what renaming every later edge end at the time of the merge gives.
  std::vector<int> into(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) into[static_cast<size_t>(i)] = i;
  // Follows the merges to the surviving point, shortening the path as it goes so that long runs of
  // short edges stay cheap.
  auto find = [&](int p) {
    while (into[static_cast<size_t>(p)] != p) p = into[static_cast<size_t>(p)] = into[static_cast<size_t>(into[static_cast<size_t>(p)])];
    return p;
  };
  int kept = 0;
  // Edges are compacted in place; kept never passes i, so no unread edge is overwritten.
  for (int i = 0; i < m; ++i) {
    int a = e[2 * i], b = e[2 * i + 1];
    // An edge naming a point outside the array is carried over untouched, since its length can't
    // be computed.
    if (a < 0 || b < 0 || a >= n || b >= n) {
      e[2 * kept] = a;
      e[2 * kept + 1] = b;
      ++kept;
      continue;
    }
    a = find(a);
    b = find(b);
    double pa = 0, ab = 0;
    for (int k = 0; k < 3; ++k) {
      pa += double(P[3 * a + k]) * P[3 * a + k];
      ab += (double(P[3 * b + k]) - P[3 * a + k]) * (double(P[3 * b + k]) - P[3 * a + k]);
    }
    // Squared form of the length test: at distance 1000 from the origin pa is 1e6, so edges with
    // ab below 1e-8, shorter than 1e-4, go. The limit follows float resolution, which coarsens
    // away from the origin.
    if (pa * 1e-14 > ab) {
      // Both are surviving points after find, so this joins two groups without ever forming a
      // cycle.
      into[static_cast<size_t>(b)] = a;
      continue;
    }
    e[2 * kept] = a;
    e[2 * kept + 1] = b;
    ++kept;
  }
  // An edge kept early may name a point that a later edge merged away, so all ends are resolved
  // once more.
  for (int i = 0; i < 2 * kept; ++i)
    if (e[i] >= 0 && e[i] < n) e[i] = find(e[i]);
  const bool edges_removed = kept != m;
  m = kept;
  c->root.n_edges = m;
  // The points no edge uses go; the rest keep their order, with their sizes and parent points.
  std::vector<int> renumber(static_cast<size_t>(n), -1);
  // 0 only marks a point as used here; the loop below replaces it with the real new index.
  for (int i = 0; i < 2 * m; ++i)
    if (e[i] >= 0 && e[i] < n) renumber[static_cast<size_t>(e[i])] = 0;
  int np = 0;
  for (int i = 0; i < n; ++i) {
    if (renumber[static_cast<size_t>(i)] < 0) continue;
    renumber[static_cast<size_t>(i)] = np;
    // np is at most i, so moving entries down never overwrites one still to be read.
    if (np != i) {
      for (int k = 0; k < 3; ++k) c->pnts[3 * np + k] = c->pnts[3 * i + k];
      if (c->sizearray) c->sizearray[np] = c->sizearray[i];
      if (c->point_map) c->point_map[np] = c->point_map[i];
    }
    ++np;
  }
  for (int i = 0; i < 2 * m; ++i)
    if (e[i] >= 0 && e[i] < n) e[i] = renumber[static_cast<size_t>(e[i])];
  c->n_pnts = np;
  // An unchanged curve keeps its search structure and end points, and rebuild does nothing for it.
  // The box and search must come after compaction, since they are built from the new points.
  if (np != n || edges_removed) {
    mesh_curve_free_search(c);
    mesh_curve_clear_end_points(c);
    if (np > 0) mesh_curve_set_box(c);
    if (rebuild && m > 0) mesh_curve_initialize_search(c);
  }
  const bool two_equal = np == 2 && c->pnts[0] == c->pnts[3] && c->pnts[1] == c->pnts[4] && c->pnts[2] == c->pnts[5];
  if ((m == 0 && n > 0) || two_equal) {
    // Only the record registered under its own id is deleted; a curve held outside the model is
    // left to its owner.
    if (c->id >= 0 && pj_curve(c->id) == c) pj_delete_curve(c->id, 0);
  }
}

// Joins the two ends of each edge into one group and counts the groups. Five points with edges 0-1
// and 2-3 give 3: the two pairs and the lone point 4.
int mesh_curve_n_components(const mesh_curve* c) {
  if (!c) return 0;
  const int n = c->n_pnts;
  std::vector<int> root(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) root[static_cast<size_t>(i)] = i;
  auto find = [&](int p) {
    while (root[static_cast<size_t>(p)] != p) p = root[static_cast<size_t>(p)] = root[static_cast<size_t>(root[static_cast<size_t>(p)])];
    return p;
  };
  for (int i = 0; i < c->root.n_edges; ++i) {
    int a = c->root.edges[2 * i], b = c->root.edges[2 * i + 1];
    if (a < 0 || b < 0 || a >= n || b >= n) continue;
    root[static_cast<size_t>(find(b))] = find(a);
  }
  int count = 0;
  // Each group has exactly one point that is its own root.
  for (int i = 0; i < n; ++i) count += root[static_cast<size_t>(i)] == i;
  return count;
}

// Strips trailing digits and looks at the character before them. Only the tail matters: "s12e7"
// passes, and so does "line3", while "e" and "12" do not.
int curve_is_edge_name(const curve_record* c) {
  if (!c || !c->name) return 0;
  const size_t n = std::strlen(c->name);
  size_t k = n;
  while (k > 0 && c->name[k - 1] >= '0' && c->name[k - 1] <= '9') --k;
  return k < n && k > 0 && c->name[k - 1] == 'e' ? 1 : 0;
}

void curve_box_callback(int id, float min[3], float max[3]) {
  if (!pj_curve_bbox(id, min, max)) {
    myprintf("curve deleted!\n");
    for (int k = 0; k < 3; ++k) min[k] = max[k] = 0.0f;
  }
}

void point_box_callback(int id, float min[3], float max[3]) {
  const pre_point* p = pj_pre_point(id);
  if (!p) {
    myprintf("point deleted!\n");
    for (int k = 0; k < 3; ++k) min[k] = max[k] = 0.0f;
    return;
  }
  // Search boxes are float, so the double location is rounded and the box has no extent.
  for (int k = 0; k < 3; ++k) min[k] = max[k] = static_cast<float>(p->location[k]);
}

}  // namespace gridbrick

namespace gridbrick {

namespace {

// The point of the curve at fraction f of its parameter range.
bool point_at(curve_record* c, double f, double out[3]) {
  if (c->curve_type == PARAMETRIC_CURVE) {
    double s0 = 0, s1 = 1;
    if (pj_curve_param_range(c->id, &s0, &s1) != 0) return false;
    // The fraction is mapped to the spline's own range: with a range of 2 to 6, f 0.5 evaluates at
    // 4. Mesh curves below take the fraction as it is.
    return eval_curve_d(static_cast<bspline_curve*>(c)->spline, s0 + f * (s1 - s0), out, nullptr, 3, nullptr) == 0;
  }
  double d1[3], d2[3];
  return pj_eval_curve(c->id, f, out, d1, d2) == 0;
}

// The parameter of b nearest to p, in b's own range.
bool parameter_on(curve_record* b, const double p[3], double* q) {
  double out[3];
  curve_proj_record rec;
  // The projection reports success as true, unlike the evaluation and range calls here, which
  // return 0 for success.
  if (!pj_project_to_curve_unlimited(b->id, p, out, nullptr, &rec)) return false;
  *q = b->curve_type == PARAMETRIC_CURVE ? rec.u : rec.t;
  return true;
}

// Projects the two points of a onto b and compares their parameters, with f1 below f2. It sets
// failed but never clears it, so callers reset it first.
void direction_test(curve_record* a, curve_record* b, double f1, double f2, bool seam_rule, int* reversed,
                    int* failed) {
  *reversed = 0;
  double p1[3], p2[3], q1 = 0, q2 = 0, b0 = 0, b1 = 1;
  if (!point_at(a, f1, p1) || !point_at(a, f2, p2) || !parameter_on(b, p1, &q1) || !parameter_on(b, p2, &q2) ||
      pj_curve_param_range(b->id, &b0, &b1) != 0) {
    *failed = 1;
    return;
  }
  // f1 < f2: the parameters of a grow from the first point to the second.
  *reversed = q1 > q2 ? 1 : 0;
  // On a closed b the shorter way between the parameters may cross the seam. With range 0 to 1, q1
  // 0.95 and q2 0.05 look reversed, but the direct gap 0.9 exceeds the way over the seam, 0.1, so
  // the answer flips to not reversed.
  if (seam_rule && std::fabs(q1 - q2) > std::fabs(std::min(q1, q2) - b0) + std::fabs(b1 - std::max(q1, q2)))
    *reversed ^= 1;
}

}  // namespace

void curve_same_direction(curve_record* a, curve_record* b, int* reversed, int* failed) {
  *failed = 0;
  if (!a || !b) {
    *failed = 1;
    *reversed = 0;
    return;
  }
  // Two free ends are not taken as closed here, so the seam rule needs a real shared vertex.
  const bool b_closed = b->ends[0] && b->ends[0] == b->ends[1];
  direction_test(a, b, 0.5, 0.6, b_closed, reversed, failed);
}

void closed_curves_same_direction(curve_record* a, curve_record* b, int* reversed, int* failed) {
  *failed = 0;
  *reversed = 0;
  if (!a || !b || a->ends[0] != a->ends[1] || b->ends[0] != b->ends[1]) {
    *failed = 1;
    return;
  }
  // The start of a can project to either side of b's seam, so the rule is needed: q1 1 and q2 0.1
  // on a range of 0 to 1 flip back to the same direction.
  direction_test(a, b, 0.0, 0.1, true, reversed, failed);
}

namespace {

int curve_check(int id, double t, printer_fn printer, int verbose, const live_vertices* live) {
  curve_record* c = pj_curve(id);
  if (!c) return 0;
  // Only a negative t is replaced; t 0 stays and makes the end-vertex check answer 0.
  if (t < 0) t = c->curve_type == PARAMETRIC_CURVE ? double(static_cast<bspline_curve*>(c)->apprx_tol) : 0.01;
  if (c->curve_type == PARAMETRIC_CURVE) {
    (void)static_cast<bspline_curve*>(c)->spline.check();
  } else if (c->curve_type == MESH_CURVE && printer) {
    auto* m = static_cast<mesh_curve*>(c);
    // Points no edge uses count as pieces, so one stray point is enough to trigger this message
    // besides its own line below.
    if ((c->ends[0] || c->ends[1]) && m->n_pnts >= 2 && mesh_curve_n_components(m) != 1)
      printer("curve %s made up of %d components\n", c->name, mesh_curve_n_components(m));
    if (m->n_pnts >= 2) {
      std::vector<char> used(static_cast<size_t>(m->n_pnts), 0);
      for (int i = 0; i < 2 * m->root.n_edges; ++i)
        if (m->root.edges[i] >= 0 && m->root.edges[i] < m->n_pnts) used[static_cast<size_t>(m->root.edges[i])] = 1;
      for (int i = 0; i < m->n_pnts; ++i)
        if (!used[static_cast<size_t>(i)]) printer("vertex %d is unused in curve %s\n", i, c->name);
    }
    // These findings are only printed and do not affect the result. The distance is to the nearest
    // polyline point, not to the nearest edge.
    for (int end = 0; end < 2; ++end) {
      const pre_point* v = c->ends[end];
      if (!v || !is_live(v, live) || m->n_pnts < 1) continue;
      double best = DBL_MAX;
      for (int i = 0; i < m->n_pnts; ++i) {
        double d = 0;
        for (int k = 0; k < 3; ++k) d += (v->location[k] - m->pnts[3 * i + k]) * (v->location[k] - m->pnts[3 * i + k]);
        best = std::min(best, std::sqrt(d));
      }
      // Anything but an exact match is printed, which can include the rounding between the double
      // location and the float points.
      if (best > 0)
        printer("mesh curve %s distance to %s vertex %s is %lg\n", c->name, end == 0 ? "start" : "end", v->name, best);
    }
  }
  int result = end_vertex_check(id, t, printer, verbose, live);
  // With coedges the answer is the check of the last one in the curve's list.
  for (coedge* ce = c->coedges; ce; ce = ce->next) result = check_coedge(ce, static_cast<float>(t), 1, printer);
  return result;
}

}  // namespace

int check_curve(int id, double t, printer_fn printer, int verbose) {
  return curve_check(id, t, printer, verbose, nullptr);
}

void check_all_curves(double t, int first_curve, printer_fn printer) {
  // One set of the live vertices for the whole pass, not a scan of them per curve end.
  const live_vertices live = all_live_vertices();
  // Curves without a topology_mark are passed over. Results are dropped, so findings reach the
  // caller only through the printer.
  for (int i = std::max(first_curve, 0); i < pj_n_curves(); ++i) {
    const curve_record* c = pj_curve(i);
    if (c && c->topology_mark) (void)curve_check(i, t, printer, 1, &live);
  }
}

void check_vertex_in_surfaces(const pre_point* v, printer_fn printer) {
  if (!v || !printer) return;
  const float at[3] = {static_cast<float>(v->location[0]), static_cast<float>(v->location[1]),
                       static_cast<float>(v->location[2])};
  const curve_record* c = v->first_curve;
  int end = v->first_curve_end;
  // Each curve can be in the chain at most twice, once per end, so the guard stops only a chain
  // that runs in a circle.
  for (int guard = 0; c && (end == 0 || end == 1) && guard <= 2 * pj_n_curves(); ++guard) {
    for (const coedge* ce = c->coedges; ce; ce = ce->next) {
      surface_record* s = ce->lp ? ce->lp->surface : nullptr;
      // Only triangulated surfaces hold vertices to look up; a coedge without a loop or surface is
      // skipped too.
      if (!s || s->type != UNSTRUCT_SURFACE_TYPE) continue;
      if (surface_find_point(static_cast<unstruct_surface*>(s), at) < 0)
        printer("can't find vertex %s in surface %s\n", v->name, s->name);
    }
    const curve_record* next = c->next[end];
    end = c->next_index[end];
    c = next;
  }
}

}  // namespace gridbrick
