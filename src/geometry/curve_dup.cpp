// Duplicate and coincident curves.
#include "geometry/curve_dup.h"

#include <algorithm>
#include <cmath>

#include "geometry/bspline_curve.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/curve_projection.h"
#include "geometry/pre_point.h"
#include "geometry/vertex_merge.h"

namespace gridbrick {

namespace {

// Finds curves that duplicate a given curve and merges them one after another. The search walks
// the curves hanging on the first end vertex, compares a closed curve with the other closed
// curves, or does both, depending on the mode. That comparison projects samples of one curve onto
// the other and then exchanges the roles. Curves found through shared vertices are taken without
// any such comparison. Results travel as curve ids, and a flag reports a failed projection.
double dist3(const double* a, const double* b) {
  double s = 0;
  for (int k = 0; k < 3; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
  return std::sqrt(s);
}

bool is_closed(const curve_record* c) { return c->ends[0] && c->ends[0] == c->ends[1]; }

bool sampled_kind(const curve_record* c) { return c->curve_type == MESH_CURVE || c->curve_type == PARAMETRIC_CURVE; }

}  // namespace

int curve_within_tolerance(curve_record* a, curve_record* b, double c, double* largest, int* flag, int skip_end_test,
                           printer_fn printer) {
  if (!a || !b || c <= 0) return 0;
  // Kinds that are not sampled here are never taken as coincident.
  if (!sampled_kind(a) || !sampled_kind(b)) return 0;
  if (b->curve_type == MESH_CURVE && static_cast<mesh_curve*>(b)->n_pnts == 1) return 0;
  if (!skip_end_test) {
    int na = 0, nb = 0;
    const double* ea = nullptr;
    const double* eb = nullptr;
    pj_curve_end_points(a->id, &na, &ea, nullptr);
    pj_curve_end_points(b->id, &nb, &eb, nullptr);
    if (na == 2 && nb == 2 && ea && eb) {
      // Ends sharing a vertex may still lie apart, so the tolerance grows with that gap: c = 0.01
      // and a gap of 0.02 give 0.022. Ends without a common vertex only cause a message, not a
      // rejection.
      for (int i = 0; i < 2; ++i) {
        double h = 0;
        if (a->ends[i] && a->ends[i] == b->ends[0]) h = 1.1 * dist3(ea + 3 * i, eb);
        else if (a->ends[i] && a->ends[i] == b->ends[1]) h = 1.1 * dist3(ea + 3 * i, eb + 3);
        else if (printer) printer("end verts don't match\n");
        c = std::max(c, h);
      }
    }
  }
  std::vector<double> samples;
  if (a->curve_type == MESH_CURVE) {
    const auto* m = static_cast<const mesh_curve*>(a);
    for (int i = 0; i < m->root.n_edges; ++i) {
      int p = m->root.edges[2 * i], q = m->root.edges[2 * i + 1];
      if (p < 0 || q < 0 || p >= m->n_pnts || q >= m->n_pnts) continue;
      for (int k = 0; k < 3; ++k) samples.push_back(0.5f * (m->pnts[3 * p + k] + m->pnts[3 * q + k]));
    }
  } else {
    const BSpline& s = static_cast<const bspline_curve*>(a)->spline;
    if (s.ndirs() != 2) return 0;
    const double s0 = s.dirs[1].first_knot(), s1 = s.dirs[1].last_knot();
    for (int k = 0; k <= 9; ++k) {
      double p[3];
      if (eval_curve_d(s, s0 + (s1 - s0) * k / 9.0, p, nullptr, 3, nullptr) != 0) return 0;
      samples.insert(samples.end(), p, p + 3);
    }
  }
  for (size_t i = 0; i < samples.size(); i += 3) {
    double out[3];
    curve_proj_record rec;
    if (!pj_project_to_curve_unlimited(b->id, &samples[i], out, nullptr, &rec)) {
      if (printer) printer("cr2 doesn't seem to exist\n");
      if (flag) *flag = 1;
      return 0;
    }
    const double d = dist3(&samples[i], out);
    if (largest) *largest = std::max(*largest, d);
    // The first sample too far away ends the test, so largest then covers just the samples up to
    // it.
    if (d > c) return 0;
  }
  return 1;
}

int curves_coincide(curve_record* a, curve_record* b, double t, double* largest, int* flag, printer_fn printer) {
  double seen = 0;
  // Both directions are needed: a short curve lying on a longer one passes one way but not the
  // other. The second test is skipped when the first fails.
  int r = curve_within_tolerance(a, b, t, &seen, flag, 0, printer) &&
          curve_within_tolerance(b, a, t, &seen, flag, 0, printer);
  if (largest) *largest = seen;
  return r;
}

closed_curve_index build_closed_curve_index(int first_curve) {
  closed_curve_index index;
  for (int i = std::max(first_curve, 0); i < pj_n_curves(); ++i) {
    const curve_record* c = pj_curve(i);
    if (!c || !is_closed(c)) continue;
    closed_curve_index::entry e{};
    e.id = i;
    if (!pj_curve_bbox(i, e.min, e.max)) continue;
    index.curves.push_back(e);
  }
  return index;
}

int find_duplicate_curves(int q_id, int capacity, int* list, int first_curve, int mode, double t, int* flag,
                          printer_fn printer, const closed_curve_index* index) {
  curve_record* q = pj_curve(q_id);
  if (!q || capacity <= 0) return 0;
  pre_point* A = q->ends[0];
  pre_point* B = q->ends[1];
  if (!A || !B) {
    if (printer) printer("curve %s has no end vertices\n", q->name);
    return 0;
  }
  int count = 0;
  auto listed = [&](int id) { return std::find(list, list + count, id) != list + count; };
  if (mode != 1) {
    curve_record* s = A->first_curve;
    int k = A->first_curve_end;
    // The list runs through curve ends: k tells by which end s hangs on the vertex, and next[k]
    // with next_index[k] lead to the following one. A closed curve can be met by both ends, so it
    // is taken only for k = 1.
    while (s && (k == 0 || k == 1) && count < capacity) {
      if (s != q && s->ends[1 - k] == B && (!is_closed(s) || k == 1)) list[count++] = s->id;
      curve_record* next = s->next[k];
      k = s->next_index[k];
      s = next;
    }
  }
  if (mode != 0 && A == B && count < capacity) {
    closed_curve_index local;
    if (!index) {
      local = build_closed_curve_index(first_curve);
      index = &local;
    }
    float qmin[3], qmax[3];
    if (!pj_curve_bbox(q_id, qmin, qmax)) return count;
    int nq = 0;
    const double* eq = nullptr;
    pj_curve_end_points(q_id, &nq, &eq, nullptr);
    for (const auto& e : index->curves) {
      if (count >= capacity) break;
      curve_record* p = pj_curve(e.id);
      // The index is a snapshot of ids, so each curve is looked up again and must still exist and
      // be closed; curves already taken by the vertex walk are left out.
      if (!p || p == q || e.id < first_curve || !is_closed(p) || listed(e.id)) continue;
      // A B-spline curve brings its own approximation tolerance, a mesh curve uses t, and the
      // larger wins: 0.01 against t = 0.001 gives 0.01.
      double tol = q->curve_type == PARAMETRIC_CURVE ? double(static_cast<bspline_curve*>(q)->apprx_tol) : t;
      tol = std::max(tol, -1.0);
      tol = std::max(tol, p->curve_type == PARAMETRIC_CURVE ? double(static_cast<bspline_curve*>(p)->apprx_tol) : t);
      if (tol <= 0) tol = t;
      // Curves whose boxes are farther apart than any distance the comparison accepts cannot
      // coincide; the acceptance widens to 1.1 times the distance of matching end points.
      double reach = tol;
      // All four end pairings are measured, since the curves may run in opposite directions. Too
      // large a reach only costs a comparison, while too small a one would miss a duplicate.
      int np = 0;
      const double* ep = nullptr;
      pj_curve_end_points(e.id, &np, &ep, nullptr);
      if (nq == 2 && np == 2 && eq && ep)
        for (int i = 0; i < 2; ++i)
          for (int j = 0; j < 2; ++j) reach = std::max(reach, 1.1 * dist3(eq + 3 * i, ep + 3 * j));
      bool apart = false;
      for (int k = 0; k < 3 && !apart; ++k)
        apart = double(e.min[k]) > double(qmax[k]) + reach || double(e.max[k]) < double(qmin[k]) - reach;
      if (apart) continue;
      double largest = 0;
      if (curves_coincide(q, p, tol, &largest, flag, printer)) list[count++] = e.id;
    }
  }
  return count;
}

void merge_duplicate_curves(int id, double t, int first_curve, int, int mode, printer_fn printer, int* count,
                            int* flag, const closed_curve_index* index) {
  // The count adds up over calls: the topology build sums the merges of all its curves.
  std::vector<int> list(100);
  int found = 0, search_flag = 0;
  for (;;) {
    // A full list may have been cut short, so the search is repeated with twice the room, 100 then
    // 200, until a place stays free.
    found = find_duplicate_curves(id, static_cast<int>(list.size()), list.data(), first_curve, mode, t, &search_flag,
                                  printer, index);
    if (found < static_cast<int>(list.size())) break;
    list.resize(2 * list.size());
  }
  int current = id;
  for (int i = 0; i < found; ++i) {
    // Either curve of the pair may survive, so the next merge goes to the id returned; a negative
    // result leaves current as it was.
    int kept = merge_coincident_curve_pair(current, list[static_cast<size_t>(i)], t, first_curve, printer);
    if (kept >= 0) {
      if (count) ++*count;
      current = kept;
    }
  }
  if (flag && search_flag) *flag = 1;
}

}  // namespace gridbrick
