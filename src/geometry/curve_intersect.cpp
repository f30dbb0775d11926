// Curve intersection. A pass builds one box tree over the curves, and every candidate pair passes
// the box and tiny-curve tests before any curve is evaluated; the coarse meeting points come from
// the curve proximity search and are refined on the curves (a Newton iteration on the parameter
// pair when both curves are splines, the projections of the point otherwise).
#include "geometry/curve_intersect.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/bspline_curve.h"
#include "geometry/curve.h"
#include "geometry/curve_dup.h"
#include "geometry/curve_ops.h"
#include "geometry/curve_projection.h"
#include "geometry/curve_proximity.h"
#include "geometry/curve_split.h"
#include "geometry/pre_point.h"
#include "geoprim/coords.h"
#include "geoprim/search_tree.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

// One pass first collects ids: the tree query gathers candidates, they are sorted, and only then
// are pairs tested and cut, so no curve changes while the tree is walked. Each pair goes through
// boxes, shared vertices, coarse points and refinement before one point is picked and both curves
// are split there. Splitting can delete curves and vertices, so the code carries ids across a cut
// and looks the records up again afterwards. The tree keeps the boxes it was built with, and a cut
// does not update it.
constexpr int k_max_candidates = 10;

double norm3(const double* a) { return std::sqrt(dot(a, a)); }
double dist3(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return norm3(d);
}

// The offset of one keeps curve id 0 from becoming a null item; id_of takes it off again.
search_item item_of(int id) { return reinterpret_cast<search_item>(static_cast<intptr_t>(id) + 1); }
int id_of(search_item item) { return static_cast<int>(reinterpret_cast<intptr_t>(item) - 1); }

// A curve without a box still gets a defined one, a single point at the origin, so the tree never
// reads uninitialised numbers.
void curve_item_box(search_item item, float mn[3], float mx[3]) {
  if (!pj_curve_bbox(id_of(item), mn, mx)) {
    myprintf("curve deleted!\n");
    for (int a = 0; a < 3; ++a) mn[a] = mx[a] = 0.0f;
  }
}

// Squared length of the box diagonal, to be compared with a squared tolerance: sides 3, 4 and 0
// give 25.
float diagonal2(const float* lo, const float* hi) {
  float d = 0;
  for (int a = 0; a < 3; ++a) d += (hi[a] - lo[a]) * (hi[a] - lo[a]);
  return d;
}

struct pass_query {
  int curve = -1;
  float lo[3], hi[3];
  float tol = 0;
  printer_fn printer = nullptr;
  int family = 0;
  std::vector<int> candidates;
};

void collect_candidate(search_item item, void* data) { static_cast<pass_query*>(data)->candidates.push_back(id_of(item)); }

// The pair test of a candidate: both exist, b takes part, the boxes come within the tolerance and
// not both curves are smaller than it. Only boxes are read.
bool candidate_pair_passes(int a, int b, float tol) {
  curve_record* ca = pj_curve(a);
  curve_record* cb = pj_curve(b);
  // The query box of a curve also finds the curve itself, hence the a == b test. The mark is
  // tested only on b because the pass has already tested it on a.
  if (!ca || !cb || a == b || !cb->topology_mark) return false;
  float alo[3], ahi[3], blo[3], bhi[3];
  if (!pj_curve_bbox(a, alo, ahi) || !pj_curve_bbox(b, blo, bhi)) return false;
  const float t2 = tol * tol;
  if (box_distance2(alo, ahi, blo, bhi) > t2) return false;
  // One tiny curve may still cut a long one; only two tiny ones are skipped. With tol 0.1, two
  // diagonals of 0.05 give 0.0025 < 0.01 and the pair is dropped.
  if (diagonal2(alo, ahi) < t2 && diagonal2(blo, bhi) < t2) return false;
  return true;
}

// The vertex of a, found on a's end vertex lists, that b also ends at (at most two); false after
// the message for an inconsistent list.
bool shared_vertices(curve_record* a, curve_record* b, printer_fn printer, std::vector<std::array<float, 3>>* out) {
  for (int j = 0; j < 2; ++j) {
    pre_point* v = a->ends[j];
    if (!v) continue;
    curve_record* c = v->first_curve;
    int e = v->first_curve_end;
    // The list is threaded through the curves: the pair (curve, end) names an entry, and next[e]
    // with next_index[e] names the following one. A curve has two ends, so a sound list stays far
    // below the guard, which stops a cyclic one.
    for (int guard = 0; c && (e == 0 || e == 1); ++guard) {
      if (c->ends[e] != v || guard > 4 * pj_n_curves() + 4) {
        if (printer) printer("internal error in intersect_curves\n");
        return false;
      }
      // One entry of b is enough for this vertex, so the walk goes on to a's other end.
      if (c == b && out->size() < 2) {
        out->push_back({float(v->location[0]), float(v->location[1]), float(v->location[2])});
        break;
      }
      // The successor is read before e is overwritten, since both links are indexed by the old
      // end.
      curve_record* n = c->next[e];
      e = c->next_index[e];
      c = n;
    }
  }
  return true;
}

pre_point* make_intersection_vertex(const float p[3], int family, const char* name) {
  const int id = pj_new_pre_point_f(p, family, name, -1);
  pre_point* v = id >= 0 ? pj_pre_point(id) : nullptr;
  if (v) {
    v->rank = 2;
    v->topo_point = 1;
  }
  return v;
}

// The id alone is not enough after a split: the name must match too, so another vertex under the
// same id counts as gone.
bool vertex_still_there(int id, const std::string& name) {
  pre_point* v = pj_pre_point(id);
  return v && v->name && name == v->name;
}

}  // namespace

// Counts list entries, not distinct curves, so a curve entered with both ends counts twice. With
// five entries and max 3 it writes three ids and returns 5; ids may be null when only the count is
// wanted.
int vertex_curve_ids(int vertex_id, int max, int* ids, int with_dormant) {
  pre_point* v = pj_pre_point(vertex_id);
  if (!v) return 0;
  int n = 0;
  curve_record* c = v->first_curve;
  int e = v->first_curve_end;
  for (int guard = 4 * pj_n_curves() + 4; c && (e == 0 || e == 1) && guard > 0; --guard) {
    if (with_dormant || !c->dormant) {
      if (n < max && ids) ids[n] = c->id;
      ++n;
    }
    curve_record* nc = c->next[e];
    e = c->next_index[e];
    c = nc;
  }
  return n;
}

float vertex_min_curve_extent(int vertex_id) {
  int ids[128];
  // The count can exceed the array, so it is capped before the ids are read back.
  const int n = std::min(vertex_curve_ids(vertex_id, 128, ids, 1), 128);
  float e = FLT_MAX;
  for (int i = 0; i < n; ++i) e = std::min(e, pj_curve_extent(ids[i]));
  return e;
}

// Both curves are projected onto first, which gives the start parameters. If either curve is not a
// spline, the two projections alone decide and point stays as it was; otherwise a damped Newton
// iteration closes the gap. single lets a touch count, and without it nearly parallel splines give
// 0.
int refine_curve_intersection(int a, int b, double point[3], float tol, float* gap, int draw, int single) {
  (void)draw;  // the debugging display draws nothing in this program
  const int id[2] = {a, b};
  curve_record* c[2] = {pj_curve(a), pj_curve(b)};
  if (!c[0] || !c[1]) return 0;
  const double big_l = std::max(pj_curve_length(a), pj_curve_length(b));
  double lo[2] = {0, 0}, hi[2] = {1, 1}, q[2][3], tn[2][3], prm[2] = {0, 0};
  bool parametric[2];
  for (int k = 0; k < 2; ++k) {
    parametric[k] = c[k]->curve_type == PARAMETRIC_CURVE;
    if (parametric[k]) {
      const BSplineDir& d = static_cast<bspline_curve*>(c[k])->spline.dirs[1];
      lo[k] = d.first_knot();
      hi[k] = d.last_knot();
    }
    int out_id = -1;
    if (!pj_project_to_curve_list(point, FLT_MAX, 1, &id[k], q[k], tn[k], &out_id, &prm[k], 0)) return 0;
  }
  if (!parametric[0] || !parametric[1]) {
    const float g = static_cast<float>(dist3(q[0], q[1]));
    if (gap) *gap = g;
    if (g > tol) return 0;
    double cs = dot(tn[0], tn[1]);
    for (int k = 0; k < 2; ++k) {
      // A vanishing tangent is left undivided, which avoids a division by zero.
      const double l = norm3(tn[k]);
      if (l > FLT_EPSILON) cs /= l;
    }
    return cs > 0.996 ? 2 : 1;
  }
  const BSpline& sa = static_cast<bspline_curve*>(c[0])->spline;
  const BSpline& sb = static_cast<bspline_curve*>(c[1])->spline;
  const double la = hi[0] - lo[0], lb = hi[1] - lo[1];
  double s = std::clamp(prm[0], lo[0], hi[0]), t = std::clamp(prm[1], lo[1], hi[1]);
  // s_acc and t_acc belong to the smallest gap so far, and rejected steps fall back towards them.
  // s_ref and t_ref serve only the late check for a reversal of direction.
  double s_acc = s, t_acc = t, s_ref = s, t_ref = t;
  double big_g = FLT_MAX, prev_g = FLT_MAX;
  int state = 0, improvements = 0;
  int sign_s = 0, sign_t = 0;
  bool have_signs = false;
  double best[2][3] = {{point[0], point[1], point[2]}, {point[0], point[1], point[2]}};
  const double fe = FLT_EPSILON;
  for (int iter = 0; iter < 2000; ++iter) {
    // A step outside the ranges is pulled back towards the accepted pair, both parameters by the
    // same factor so that the direction is kept. With s_acc 0.9, s 1.7 and an upper end of 1, s
    // becomes 1.1 and then 0.95.
    for (int pull = 0; pull < 200 && (s < lo[0] - fe || s > hi[0] + fe || t < lo[1] - fe || t > hi[1] + fe); ++pull) {
      s = (3 * s_acc + s) / 4;
      t = (3 * t_acc + t) / 4;
    }
    s = std::clamp(s, lo[0], hi[0]);
    t = std::clamp(t, lo[1], hi[1]);
    double ca[3], da[3], cb[3], db[3];
    if (eval_curve_d(sa, s, ca, da, 3, nullptr) != 0 || eval_curve_d(sb, t, cb, db, 3, nullptr) != 0) return 0;
    const double d = dist3(ca, cb);
    const double scale = std::max(norm3(ca), norm3(cb));
    const double gaa = dot(da, da), gbb = dot(db, db), gab = dot(da, db);
    // Never positive apart from rounding, and zero when the tangents are parallel: it equals minus
    // gaa * gbb times the squared sine of their angle.
    const double det = gab * gab - gaa * gbb;
    double ea = std::min(s_acc - lo[0], hi[0] - s_acc) / la;
    double eb = std::min(t_acc - lo[1], hi[1] - t_acc) / lb;
    if (d < big_g) {
      ++improvements;
      std::memcpy(best[0], ca, sizeof ca);
      std::memcpy(best[1], cb, sizeof cb);
      if (improvements > 500) {
        s_ref = s_acc;
        t_ref = t_acc;
      }
      s_acc = s;
      t_acc = t;
      big_g = d;
      if (d < scale * DBL_EPSILON) {
        if (state != 2) state = 1;
        break;
      }
      // After 500 improvements the iteration is only creeping, so it ends once the parameters
      // stand still or either one changes its direction of travel.
      if (improvements > 500) {
        const int gs = (s_acc > s_ref) - (s_acc < s_ref), gt = (t_acc > t_ref) - (t_acc < t_ref);
        if ((gs == 0 && gt == 0) || (have_signs && (gs != sign_s || gt != sign_t))) break;
        sign_s = gs;
        sign_t = gt;
        have_signs = true;
      }
    } else {
      // A step that did not shrink the gap is halved towards the accepted pair and evaluated
      // again, until the remaining move is negligible. The best pair then stands.
      const double rel = std::fabs(s_acc - s) / la + std::fabs(t_acc - t) / lb;
      if (rel > fe) {
        s = (s_acc + s) / 2;
        t = (t_acc + t) / 2;
        continue;
      }
      if (state != 2) state = 1;
      if (state == 2 && ea + eb < 0.002) return 0;
      break;
    }
    // True when the squared sine of the tangents' angle is at most 0.1, that is within about 18
    // degrees of parallel. Newton steps get unreliable there, so progress is watched from here on.
    if (std::fabs(det) <= 0.1 * gaa * gbb) {
      double xa = std::min(s - lo[0], hi[0] - s), xb = std::min(t - lo[1], hi[1] - t);
      if (la > fe) xa /= la;
      if (lb > fe) xb /= lb;
      if (gap) *gap = static_cast<float>(big_g);
      const bool close = big_g < tol / 2.0 && big_g < big_l / 99 && xa + xb > 1e-4;
      // A cosine below 0.996 means more than about 5 degrees apart, which still counts as a
      // crossing. The loop then stops once a round gains less than a hundredth of the gap or of
      // the tolerance.
      if (std::fabs(gab) < 0.996 * std::sqrt(gaa * gbb) && close) {
        state = 1;
        const double delta = big_g < tol ? big_g / 100 : tol / 100.0;
        if (big_g + delta > prev_g || big_g + tol / 100.0 > prev_g) break;
      } else {
        if (!single || !close) return 0;
        state = 2;
        if (big_g + tol / 100.0 > prev_g) {
          if (xa + xb < 0.002) return 0;
          break;
        }
      }
    }
    const double r[3] = {ca[0] - cb[0], ca[1] - cb[1], ca[2] - cb[2]};
    const double ra = dot(r, da), rb = dot(r, db);
    prev_g = big_g;
    double ds, dt;
    if (std::fabs(det) > fe) {
      // Solves the linearised least-squares problem for both parameters. With r = (-1, 2, 0), da =
      // (1, 0, 0) and db = (0, 1, 0), det is -1, ds is 1 and dt is 2, and the two points coincide
      // after the step.
      ds = (ra * gbb - rb * gab) / det;
      dt = (rb * -gaa + ra * gab) / det;
    } else {
      // With no usable determinant only s moves, to the foot of b's point on a's tangent.
      ds = gaa != 0 ? ra / -gaa : 0.0;
      dt = 0;
    }
    // A step that would leave the range from a curve's end cannot be taken; without this stop it
    // would be pulled back again and again.
    if (ea < 0.001 || eb < 0.001) {
      if ((s < lo[0] + fe && ds < 0) || (s > hi[0] - fe && ds > 0) || (t < lo[1] + fe && dt < 0) ||
          (t > hi[1] - fe && dt > 0))
        break;
    }
    s += ds;
    t += dt;
  }
  for (int k = 0; k < 3; ++k) point[k] = 0.5 * (best[0][k] + best[1][k]);
  if (gap) *gap = static_cast<float>(big_g);
  // A small gap alone is not enough: state is still 0 when the loop ended without finding a
  // crossing or a touch.
  return big_g < tol ? state : 0;
}

int intersect_curves(int a, int b, float tol, printer_fn printer, int family) {
  curve_record* ca = pj_curve(a);
  curve_record* cb = pj_curve(b);
  if (!ca || !cb) return 0;
  float alo[3], ahi[3], blo[3], bhi[3];
  if (!pj_curve_bbox(a, alo, ahi) || !pj_curve_bbox(b, blo, bhi)) return 0;
  if (box_distance2(alo, ahi, blo, bhi) > tol * tol) return 0;
  std::vector<std::array<float, 3>> shared;
  if (!shared_vertices(ca, cb, printer, &shared)) return 0;
  float pts[3 * k_max_candidates];
  int count = k_max_candidates;
  // count goes in as the room in pts and comes back as the number found, so it is capped again
  // before use.
  if (!pj_curve_intersect(1, &a, 1, &b, pts, tol, nullptr, &count) || count <= 0) return 0;
  const int n = std::min(count, k_max_candidates);
  const double e = std::max(pj_curve_extent(a), pj_curve_extent(b));
  bool chosen = false;
  double point[3] = {0, 0, 0};
  bool have_touch = false;
  double touch[3] = {0, 0, 0};
  float touch_gap = FLT_MAX;
  for (int k = 0; k < n; ++k) {
    double p[3] = {pts[3 * k], pts[3 * k + 1], pts[3 * k + 2]};
    float g = FLT_MAX;
    const int r = refine_curve_intersection(a, b, p, tol, &g, 0, n == 1);
    if (r == 0) continue;
    if (r == 2) {
      // Curves running together are merged later, not cut.
      double largest = 0;
      int flag = 0;
      if (curves_coincide(ca, cb, 10.0 * tol, &largest, &flag, nullptr) && largest < 10.0 * tol) continue;
    }
    bool at_shared = false;
    for (const auto& sv : shared) {
      const double svd[3] = {sv[0], sv[1], sv[2]};
      const double d = dist3(p, svd);
      // A meeting at a vertex the curves already share needs no new one, and touches get a wider
      // radius. With e 10 and tol 0.01, a touch 0.4 from the vertex is dropped (limit 0.5), while
      // a crossing there is kept.
      if ((r == 1 && d <= tol) || (r == 2 && d <= e / 20) || (d <= 2.0 * tol && g > tol / 2)) at_shared = true;
    }
    if (at_shared) continue;
    // The first crossing ends the search; a touch is used only when no crossing turns up, and then
    // the one with the smallest gap.
    if (r == 1) {
      std::memcpy(point, p, sizeof p);
      chosen = true;
      break;
    }
    if (!have_touch || g < touch_gap) {
      have_touch = true;
      touch_gap = g;
      std::memcpy(touch, p, sizeof p);
    }
  }
  if (!chosen) {
    if (!have_touch) return 0;
    std::memcpy(point, touch, sizeof touch);
  }
  // A negative family means inherit: a's if positive, else b's if positive, else 0.
  if (family < 0) {
    const int fa = pj_curve_family(a), fb = pj_curve_family(b);
    family = fa > 0 ? fa : fb > 0 ? fb : 0;
  }
  char name[1000];
  if (family > 0) (void)pj_unique_pre_point_name(family_name(family), name);
  else std::snprintf(name, sizeof name, "topo_point/%d", pj_n_pre_points());
  const std::string vertex_name = name;
  const float pf[3] = {float(point[0]), float(point[1]), float(point[2])};
  pre_point* v = make_intersection_vertex(pf, family, name);
  if (!v) return 0;
  // Copied now, because the first split may remove v.
  const int vid = v->id;
  curve_record* pieces[2];
  (void)split_curve(ca, v, tol, 0, printer, pieces, 0);
  cb = pj_curve(b);
  if (!cb) return 1;
  if (vertex_still_there(vid, vertex_name)) {
    (void)split_curve(cb, v, tol, 0, printer, pieces, 0);
    return 1;
  }
  // The first cut merged the vertex into an existing one: b gets a vertex of its own there.
  pre_point* w = make_intersection_vertex(pf, family, vertex_name.c_str());
  if (!w) return 1;
  const int wid = w->id;
  (void)split_curve(cb, w, tol, 0, printer, pieces, 0);
  // Removes the second vertex again when the cut of b gave no first piece and no curve uses it, so
  // no stray point stays in the model.
  if (!pieces[0] && vertex_still_there(wid, vertex_name) && !pj_pre_point(wid)->first_curve) pj_delete_pre_point(wid);
  return 1;
}

int intersect_all_curves(int first, float tol, printer_fn printer, int family) {
  std::vector<search_item> items;
  for (int i = std::max(first, 0); i < pj_n_curves(); ++i)
    if (curve_record* c = pj_curve(i); c && c->topology_mark) items.push_back(item_of(i));
  if (items.empty()) return 0;
  search_tree tree;
  tree.build(static_cast<int>(items.size()), items.data(), curve_item_box);
  int gone = 0;
  pass_query q;
  q.tol = tol;
  q.printer = printer;
  q.family = family;
  // The bound is read anew each round, so curves added by cuts are visited as well, provided they
  // carry the mark.
  for (int i = std::max(first, 0); i < pj_n_curves(); ++i) {
    curve_record* c = pj_curve(i);
    if (!c || !c->topology_mark) continue;
    if (!pj_curve_bbox(i, q.lo, q.hi)) continue;
    for (int a = 0; a < 3; ++a) {
      q.lo[a] -= tol;
      q.hi[a] += tol;
    }
    q.curve = i;
    q.candidates.clear();
    tree.query(q.lo, q.hi, collect_candidate, &q);
    // Candidates go in id order, so the cuts do not depend on the tree's layout.
    std::sort(q.candidates.begin(), q.candidates.end());
    for (int b : q.candidates) {
      // Curve i may have been cut away by the previous pair; its remaining candidates are then
      // dropped.
      if (!pj_curve(i)) break;
      if (candidate_pair_passes(i, b, tol)) (void)intersect_curves(i, b, tol, printer, family);
    }
    if (!pj_curve(i)) ++gone;
  }
  tree.clear();
  return gone;
}

}  // namespace gridbrick
