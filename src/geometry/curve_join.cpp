// Curve joining, curve reversal and the merging of curve-less coedges.
#include "geometry/curve_join.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "geometry/bspline_curve.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/curve_projection.h"
#include "geometry/param_surface.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/projection.h"
#include "geometry/reference_surface.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "geometry/topo_vertices.h"
#include "geometry/trim_loop.h"

namespace gridbrick {

namespace {

// Joining two curves is a sequence of checks followed by changes. pj_join_curves turns both curves
// until end 1 of a meets end 0 of b, asks join_surface_coedges on every surface in a dry run, and
// computes the joined spline before any vertex is touched. If the coedges can be joined, a takes
// over b's geometry, far vertex and coedges and b is deleted last; otherwise a new curve is made
// beside them. The turning relies on pj_reverse_curve keeping vertex lists and coedge senses
// consistent. Merging coedges without curves is a separate path that works on the loop's parameter
// points alone.
constexpr double k_tiny = 2.220446049250313e-16;

// Parameter range widths, starts and closedness per direction of a surface with a (u,v)
// parameterisation; false for one without.
bool surface_uv(surface_record* s, double width[2], int closed[2]) {
  if (!s || !pj_surface_is_parametric(s)) return false;
  // These defaults stay for a parametric surface of neither kind below, and for a spline without
  // three directions.
  width[0] = width[1] = 1.0;
  closed[0] = closed[1] = 0;
  if (param_surface* p = as_param_surface(s)) {
    if (p->spline && p->spline->ndirs() == 3)
      for (int d = 0; d < 2; ++d)
        width[d] = p->spline->dirs[static_cast<size_t>(d + 1)].last_knot() - p->spline->dirs[static_cast<size_t>(d + 1)].first_knot();
    closed[0] = param_surface_closed_u(p);
    closed[1] = param_surface_closed_v(p);
  } else if (s->type == IPROJ_SURFACE_TYPE) {
    auto* r = static_cast<reference_surface*>(s);
    double range[4];
    surface_param_range(r, range);
    // The range holds the u start and end, then the v start and end.
    width[0] = range[1] - range[0];
    width[1] = range[3] - range[2];
    closed[0] = iproj_surface_closed_u(r);
    closed[1] = iproj_surface_closed_v(r);
  }
  return true;
}

bool has_pcurve(const coedge* c) { return c->p_curve && c->p_curve->npnts() > 0; }

// The pcurve's points in the loop's direction.
std::vector<double> loop_order(const coedge* c) {
  // Works on a copy, so the stored pcurve keeps its own direction.
  std::vector<double> p = c->p_curve->pnts;
  // The (u, v) pairs swap as wholes: (0,0), (1,0), (2,1) becomes (2,1), (1,0), (0,0). With no
  // points j would wrap around, so callers check has_pcurve first.
  if (c->sense == 1)
    for (size_t i = 0, j = p.size() / 2 - 1; i < j; ++i, --j) {
      std::swap(p[2 * i], p[2 * j]);
      std::swap(p[2 * i + 1], p[2 * j + 1]);
    }
  return p;
}

// Compares the squared cosine of the angle with limit, without roots or divisions: 0.8 allows
// about 26.6 degrees. A zero-length direction passes, as both sides are 0.
bool straight_on(const double* d1, const double* d2, double limit) {
  const double dot = d1[0] * d2[0] + d1[1] * d2[1];
  return dot * dot >= limit * (d1[0] * d1[0] + d1[1] * d1[1]) * (d2[0] * d2[0] + d2[1] * d2[1]);
}

// The loop's entry goes away here, so the caller must not use c afterwards.
void remove_coedge(loop* lp, const coedge* c) {
  for (size_t i = 0; i < lp->coedges.size(); ++i)
    if (lp->coedges[i].get() == c) {
      lp->coedges.erase(lp->coedges.begin() + static_cast<long>(i));
      return;
    }
}

double box_diagonal(int id) {
  float lo[3], hi[3];
  if (!pj_curve_bbox(id, lo, hi)) return 0.0;
  double s = 0;
  for (int k = 0; k < 3; ++k) s += double(hi[k] - lo[k]) * double(hi[k] - lo[k]);
  return std::sqrt(s);
}

// Missing ends do not count: two null ends are not a closed curve.
bool closed_at_one_vertex(const curve_record* c) { return c->ends[0] && c->ends[0] == c->ends[1]; }

// The ids of the surfaces using the curve (at most 16).
std::vector<int> curve_surfaces16(int id) {
  std::vector<int> ids;
  (void)pj_curve_surfaces(id, &ids);
  if (ids.size() > 16) ids.resize(16);
  return ids;
}

// Appends b's points and edges to a.
void append_mesh_curve(mesh_curve* a, const mesh_curve* b) {
  const int na = a->n_pnts, nb = b->n_pnts, ma = a->root.n_edges, mb = b->root.n_edges;
  auto* pts = static_cast<float*>(proj_realloc(a->pnts, sizeof(float) * 3 * static_cast<uint64_t>(na + nb)));
  auto* edges = static_cast<int*>(proj_realloc(a->root.edges, sizeof(int) * 2 * static_cast<uint64_t>(ma + mb)));
  // A block that did grow is stored before the failure check, so a never keeps a stale pointer.
  // The counts are still the old ones then, and a keeps its old content.
  if (pts) a->pnts = pts;
  if (edges) a->root.edges = edges;
  if (!pts || !edges) return;
  std::memcpy(pts + 3 * na, b->pnts, sizeof(float) * 3 * static_cast<size_t>(nb));
  // b's point indices shift by a's point count: with four points in a, b's edge (0, 1) becomes (4,
  // 5). The point at the joint stays in the list twice.
  for (int i = 0; i < 2 * mb; ++i) edges[2 * ma + i] = b->root.edges[i] + na;
  if (a->sizearray && b->sizearray) {
    auto* s = static_cast<float*>(proj_realloc(a->sizearray, sizeof(float) * static_cast<uint64_t>(na + nb)));
    if (s) {
      std::memcpy(s + na, b->sizearray, sizeof(float) * static_cast<size_t>(nb));
      a->sizearray = s;
    }
  } else {
    // Sizes for only some of the points would be useless, so they are dropped unless both curves
    // have them.
    proj_free(a->sizearray);
    a->sizearray = nullptr;
  }
  a->n_pnts = na + nb;
  a->root.n_edges = ma + mb;
  // The search data, end points and box were derived from the old points, so they are reset or
  // rebuilt after the counts are final.
  mesh_curve_free_search(a);
  mesh_curve_clear_end_points(a);
  mesh_curve_set_box(a);
  pj_invalidate_curve_tree();
}

// The fitted B-spline curve standing for mesh curve b, running from b's end 0; -1 (and nothing
// left) unless the conversion gives exactly one B-spline curve.
int temporary_bspline(int b) {
  int* ids = nullptr;
  const int n = pj_self_curve(b, pj_curve_family(b), "TMP_CRV", nullptr, &ids);
  int t = n == 1 && ids ? ids[0] : -1;
  if (t < 0 || pj_curve_type(t) != PARAMETRIC_CURVE) {
    // Whatever the conversion made is deleted unless it is exactly one spline, so a failed attempt
    // leaves no curves behind.
    for (int i = 0; i < n; ++i) pj_delete_curve(ids[i], 0);
    t = -1;
  }
  delete[] ids;
  if (t < 0) return -1;
  int count = 0;
  const double* ends = nullptr;
  pj_curve_end_points(b, &count, &ends, nullptr);
  const BSpline* s = pj_curve_spline(t);
  if (count >= 1 && ends && s) {
    // The first and last control points stand for the spline's ends. If the last one lies nearer
    // to b's end 0, the spline runs backwards and is turned.
    const double* first = s->control_points();
    const double* last = first + 3 * (s->dirs[1].n - 1);
    double d0 = 0, d1 = 0;
    for (int k = 0; k < 3; ++k) {
      d0 += (first[k] - ends[k]) * (first[k] - ends[k]);
      d1 += (last[k] - ends[k]) * (last[k] - ends[k]);
    }
    if (d1 < d0) (void)pj_reverse_curve(t);
  }
  return t;
}

}  // namespace

// Returns 0 when reversed, 1 when the curve is missing or its spline cannot be reversed, and 2 for
// other curve types. The geometry is turned first, then the coedges, then the vertex lists, and
// the curve's own end slots last.
int pj_reverse_curve(int id) {
  curve_record* c = pj_curve(id);
  if (!c) return 1;
  if (c->curve_type == PARAMETRIC_CURVE) {
    auto* b = static_cast<bspline_curve*>(c);
    if (b->spline.ndirs() != 2) return 1;
    // Reversing a copy leaves the curve untouched if setting the spline fails.
    BSpline s = b->spline;
    s.reverse_dir(1);
    if (pj_set_curve_spline(id, std::move(s)) != 0) return 1;
    b->end_cache = 0;
  } else if (c->curve_type == MESH_CURVE) {
    auto* m = static_cast<mesh_curve*>(c);
    // Reversing the flat index array turns both the order of the edges and each edge: {0, 1, 1, 2}
    // becomes {2, 1, 1, 0}. The points themselves do not move.
    std::reverse(m->root.edges, m->root.edges + 2 * m->root.n_edges);
    mesh_curve_free_search(m);
    mesh_curve_clear_end_points(m);
  } else {
    return 2;
  }
  // The curve now runs the other way, so flipping the sense keeps each coedge running as before in
  // its loop. Values other than 0 and 1 are left alone.
  for (coedge* ce = c->coedges; ce; ce = ce->next)
    if (ce->sense == 0 || ce->sense == 1) ce->sense ^= 1;
  // Every link that names an end of this curve names the other end now; the list is read whole
  // before any link changes.
  for (int end = 0; end < 2; ++end) {
    pre_point* v = c->ends[end];
    // A curve closed at one vertex is handled once; a second round would flip the same links back.
    if (!v || (end == 1 && v == c->ends[0])) continue;
    std::vector<std::pair<curve_record*, int>> entries;
    curve_record* d = v->first_curve;
    int k = v->first_curve_end;
    // A list can hold each curve at most twice, once per end, which bounds the walk even if the
    // links form a cycle.
    while (d && (k == 0 || k == 1) && entries.size() <= 2 * static_cast<size_t>(pj_n_curves())) {
      entries.emplace_back(d, k);
      curve_record* next = d->next[k];
      k = d->next_index[k];
      d = next;
    }
    for (auto& e : entries)
      if (e.first->next[e.second] == c) e.first->next_index[e.second] ^= 1;
    if (v->first_curve == c) v->first_curve_end ^= 1;
  }
  // The end slots swap only now, because the walk above reads the lists through the old end
  // numbers.
  std::swap(c->ends[0], c->ends[1]);
  std::swap(c->next[0], c->next[1]);
  std::swap(c->next_index[0], c->next_index[1]);
  std::swap(c->end_names[0], c->end_names[1]);
  return 0;
}

// c1 survives and takes the joined pcurve, and c2 is removed from the loop. Returns -1 when the
// coedges cannot be compared, -2 when they do not meet, -3 when the joint is bent too much and 0
// when joinable. With apply 0 nothing changes.
int join_coedges(coedge* c1, coedge* c2, loop* lp, bspline_join_fn join, int apply) {
  if (!c1 || !c2 || !lp) return -1;
  double w[2];
  int closed[2];
  if (!surface_uv(lp->surface, w, closed)) return -1;
  const bool p1 = has_pcurve(c1), p2 = has_pcurve(c2);
  // Two coedges without pcurves are joinable as they are; one with and one without are not.
  if (p1 != p2) return -1;
  if (p1) {
    std::vector<double> L1 = loop_order(c1), L2 = loop_order(c2);
    const size_t n1 = L1.size() / 2, n2 = L2.size() / 2;
    const double* end1 = &L1[2 * (n1 - 1)];
    const double* start2 = &L2[0];
    bool seam = false;
    for (int d = 0; d < 2; ++d) {
      const double gap = std::fabs(end1[d] - start2[d]);
      if (gap <= w[d] / 10000) continue;
      const double other = std::fabs(L1[static_cast<size_t>(d)] - L2[2 * (n2 - 1) + static_cast<size_t>(d)]);
      // On a closed direction c1's end and c2's start may lie a full period apart if the far ends
      // meet. With width 1, c1 from 0.5 to 1 and c2 from 0 to 0.5 are joined as c2 then c1, from 0
      // to 1.
      if (closed[d] && gap >= w[d] - 1e-10 && other <= w[d] / 10000) {
        seam = true;
        continue;
      }
      return -2;
    }
    // Across the seam the two meet at their other ends: c2 comes first there.
    const std::vector<double>& A = seam ? L2 : L1;
    const std::vector<double>& B = seam ? L1 : L2;
    const size_t na = A.size() / 2, nb = B.size() / 2;
    // The bend is judged from the last segment before the joint and the first one after it, so a
    // single-point side skips the test.
    if (na >= 2 && nb >= 2) {
      const double d1[2] = {A[2 * (na - 1)] - A[2 * (na - 2)], A[2 * (na - 1) + 1] - A[2 * (na - 2) + 1]};
      const double d2[2] = {B[2] - B[0], B[3] - B[1]};
      if (!straight_on(d1, d2, 0.8)) return -3;
    }
    if (!apply) return 0;
    // The joined points in the loop's direction, the joint once; then turned to run the way c1's
    // pcurve runs.
    std::vector<double> joined(A);
    joined.insert(joined.end(), B.begin() + 2, B.end());
    if (c1->sense == 1)
      for (size_t i = 0, j = joined.size() / 2 - 1; i < j; ++i, --j) {
        std::swap(joined[2 * i], joined[2 * j]);
        std::swap(joined[2 * i + 1], joined[2 * j + 1]);
      }
    pcurve& pc1 = *c1->p_curve;
    pcurve& pc2 = *c2->p_curve;
    bool spline_joined = false;
    if (pc1.type == pcurve::k_bspline && pc2.type == pcurve::k_bspline && pc1.spline && pc2.spline && join) {
      // The splines turned to follow the joined points, then joined in that order.
      BSpline s1 = *pc1.spline, s2 = *pc2.spline;
      const bool first_is_c1 = !seam;
      // A coedge of sense 1 runs against its pcurve, so its spline is turned into loop direction
      // for the join; the result is turned back below to c1's own direction.
      if (c1->sense == 1) s1.reverse_dir(1);
      if (c2->sense == 1) s2.reverse_dir(1);
      BSpline out;
      bool ok = first_is_c1 ? join(s1, s2, 0, &out) : join(s2, s1, 0, &out);
      if (ok) {
        if (c1->sense == 1) out.reverse_dir(1);
        pc1.spline = std::make_unique<BSpline>(std::move(out));
        pc1.pnts = joined;
        (void)bspline_pcurve::make_points(pc1, surface_param_tolerance(lp->surface));
        spline_joined = true;
      }
    }
    // Reached for polylines, mixed kinds, a missing join function or a refused join; c1 then gets
    // the joined points as a polyline.
    if (!spline_joined) {
      auto poly = std::make_unique<pcurve>();
      poly->type = pcurve::k_polyline;
      poly->pnts = joined;
      c1->p_curve = std::move(poly);
    }
  }
  if (!apply) return 0;
  remove_coedge(lp, c2);
  return 0;
}

// Finds the loop that holds coedges of both curves and joins them there. Returns -1 for equal ids,
// -2 for no surface, -3 for a missing curve, -4 when the dry run refuses, -5 when no loop has both
// and -6 when the real join fails.
int join_surface_coedges(int surface, int a, int b, bspline_join_fn join, int apply) {
  if (a == b) return -1;
  surface_record* s = pj_surface(surface);
  if (!s) return -2;
  curve_record* ca = pj_curve(a);
  curve_record* cb = pj_curve(b);
  if (!ca || !cb) return -3;
  for (int i = 0; i < s->n_loops; ++i) {
    loop* lp = s->loops[i];
    if (!lp) continue;
    int ka = -1, kb = -1;
    for (int k = 0; k < lp->ncoedges(); ++k) {
      const coedge* c = lp->coedges[static_cast<size_t>(k)].get();
      if (c->curve == ca) ka = k;
      if (c->curve == cb) kb = k;
    }
    if (ka < 0 || kb < 0) continue;
    // The coedges go in loop order; when b's comes first, the one kept is moved onto a.
    const int n = lp->ncoedges();
    // With four coedges, kb 3 and ka 0, b comes first across the wrap. In a loop of two each
    // follows the other, and a is taken as first.
    const bool b_first = (kb + 1) % n == ka && (ka + 1) % n != kb;
    coedge* first = lp->coedges[static_cast<size_t>(b_first ? kb : ka)].get();
    coedge* second = lp->coedges[static_cast<size_t>(b_first ? ka : kb)].get();
    if (join_coedges(first, second, lp, join, 0) != 0) return -4;
    if (!apply) return 0;
    // Read before the join, which removes second from the loop.
    const int sense = second->sense;
    if (join_coedges(first, second, lp, join, 1) != 0) return -6;
    // The surviving coedge was b's, so it is linked to a and given the sense a's coedge had.
    if (b_first) {
      coedge_link_curve(*first, ca);
      first->sense = sense;
    }
    return 0;
  }
  return -5;
}

int pj_join_curves(int a, int b, bspline_join_fn join, int require_joinable) {
  curve_record* A = pj_curve(a);
  curve_record* B = pj_curve(b);
  if (!A || !B || !join || a == b) return -1;
  // The roles swap so that the spline is the curve kept. The returned id may therefore be b's.
  if (A->curve_type == MESH_CURVE && B->curve_type == PARAMETRIC_CURVE) return pj_join_curves(b, a, join, 0);
  int tmp = -1;
  auto drop_tmp = [&] {
    if (tmp >= 0) pj_delete_curve(tmp, 0);
    tmp = -1;
  };
  // Two splines are needed for the join, so a mesh b is represented by a temporary spline;
  // drop_tmp removes it on the way out.
  if (A->curve_type == PARAMETRIC_CURVE && B->curve_type == MESH_CURVE) {
    tmp = temporary_bspline(b);
    if (tmp < 0) return -2;
  }
  // The larger box diagonal sets the scale for matching ends: at 50, ends closer than 0.05 are
  // taken as meeting.
  const double t = std::max(box_diagonal(a), box_diagonal(b));
  if (closed_at_one_vertex(A) || closed_at_one_vertex(B)) {
    drop_tmp();
    return -10;
  }
  int ea = -1, eb = -1;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      if (A->ends[i] && A->ends[i] == B->ends[j]) {
        ea = i;
        eb = j;
      }
  // Without a common vertex the end positions decide, provided both curves report two ends.
  if (ea < 0) {
    int na = 0, nb = 0;
    const double* pa = nullptr;
    const double* pb = nullptr;
    pj_curve_end_points(a, &na, &pa, nullptr);
    pj_curve_end_points(b, &nb, &pb, nullptr);
    if (na == 2 && nb == 2 && pa && pb) {
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
          double d = 0;
          for (int k = 0; k < 3; ++k) d += (pa[3 * i + k] - pb[3 * j + k]) * (pa[3 * i + k] - pb[3 * j + k]);
          if (std::sqrt(d) < t / 1000) {
            ea = i;
            eb = j;
          }
        }
      if (ea < 0) {
        drop_tmp();
        return -2;
      }
    }
  }
  // A pair of mesh curves may go on without matching ends, since their points are merely appended;
  // splines may not.
  if (ea < 0 && A->curve_type == PARAMETRIC_CURVE) {
    drop_tmp();
    return -3;
  }
  // Turned so that a's end 1 meets b's end 0.
  const bool turn_a = ea == 0, turn_b = eb == 1;
  if (turn_a) (void)pj_reverse_curve(a);
  if (turn_b) {
    (void)pj_reverse_curve(b);
    // The temporary spline runs as b does, so it has to turn with it.
    if (tmp >= 0) (void)pj_reverse_curve(tmp);
  }
  // Puts both curves back as they were, for the failure exits that follow the turning.
  auto unturn = [&] {
    if (turn_a) (void)pj_reverse_curve(a);
    if (turn_b) (void)pj_reverse_curve(b);
  };
  std::vector<int> sa = curve_surfaces16(a), sb = curve_surfaces16(b);
  // Both curves must lie on the same surfaces: equal counts, and each of a's found among b's. Two
  // curves on no surface at all also pass.
  bool shared = sa.size() == sb.size();
  for (int s : sa) shared = shared && std::find(sb.begin(), sb.end(), s) != sb.end();
  bool joinable = shared;
  // The dry run covers all surfaces before anything is applied, so a refusal on the last one does
  // not leave the others already joined.
  if (shared)
    for (int s : sa) joinable = joinable && join_surface_coedges(s, a, b, join, 0) == 0;
  if (require_joinable && !joinable) {
    unturn();
    drop_tmp();
    return -1;
  }
  BSpline joined;
  const bool splines = A->curve_type == PARAMETRIC_CURVE;
  if (splines) {
    const BSpline* s1 = pj_curve_spline(a);
    const BSpline* s2 = pj_curve_spline(tmp >= 0 ? tmp : b);
    if (!s1 || !s2) {
      unturn();
      drop_tmp();
      return -8;
    }
    if (!join(*s1, *s2, 0, &joined)) {
      unturn();
      drop_tmp();
      return -9;
    }
    // Dropped only after the join, because s2 points into the temporary curve.
    drop_tmp();
  }
  if (!joinable) {
    char name[1000];
    pj_unique_curve_name(A->name ? A->name : "curve", name);
    int relative = 0;
    const float tol = get_triangulation_tolerance(&relative);
    int id = pj_new_bspline_curve(std::move(joined), name, tol, relative, 1e10f, 0.0f, 0.0f, -1);
    if (id < 0) return id;
    pj_curve(id)->set_family(pj_curve(a)->family);
    A = pj_curve(a);
    B = pj_curve(b);
    // The new curve takes the outer vertices, a's end 0 and b's end 1; a and b themselves stay in
    // the model.
    if (A->ends[0]) (void)pj_set_curve_end(id, 0, A->ends[0]->id);
    if (B->ends[1]) (void)pj_set_curve_end(id, 1, B->ends[1]->id);
    return id;
  }
  A = pj_curve(a);
  B = pj_curve(b);
  pre_point* V = A->ends[1];
  // The joint vertex goes away only if it is common to both ends and has no more than two entries.
  // Otherwise other curves may still need it, and just these two ends leave it.
  if (!V || V != B->ends[0] || pre_point_curve_chain(V->id, nullptr, nullptr) > 2) {
    curve_unlink_end(A, 1);
    curve_unlink_end(B, 0);
  } else {
    pj_delete_pre_point(V->id);
  }
  // Saved before the unlinking, as a's end 1 takes this vertex over below.
  pre_point* W = B->ends[1];
  curve_unlink_end(B, 1);
  if (splines) {
    if (pj_set_curve_spline(a, std::move(joined)) != 0) return -8;
    A = pj_curve(a);
  } else {
    append_mesh_curve(static_cast<mesh_curve*>(A), static_cast<const mesh_curve*>(B));
  }
  if (W) (void)pj_set_curve_end(a, 1, W->id);
  for (int s : sa)
    if (join_surface_coedges(s, a, b, join, 1) != 0) return -10;
  // The longest common prefix ending before a '.' that no curve has yet becomes a's name.
  const std::string na = A->name ? A->name : "", nb = B->name ? B->name : "";
  const size_t limit = std::min(na.size(), nb.size());
  // Each free prefix renames the curve in turn, so the last and longest one stays. For wing.top.1
  // and wing.top.2 that is first wing, then wing.top. The names compared are copies, so renaming
  // does not disturb the loop.
  for (size_t i = 0; i + 1 < limit && na[i] == nb[i]; ++i)
    if (na[i] == '.') {
      const std::string prefix = na.substr(0, i);
      if (!prefix.empty() && pj_curve_index(prefix.c_str()) < 0) set_curve_name(A, prefix.c_str());
    }
  // b goes last, because the coedge joins above still look it up by id.
  pj_delete_curve(b, 0);
  return a;
}

// Joins neighbouring coedges that have no curve but whose pcurves meet exactly and run nearly
// straight on. The following coedge receives the points and the earlier one is erased. Returns 1
// if anything was merged.
int merge_curveless_coedges(loop* lp) {
  if (!lp) return 0;
  double scale[2] = {1.0, 1.0};
  const param_surface* ps = lp->surface ? as_param_surface(lp->surface) : nullptr;
  if (ps) {
    for (int d = 0; d < 2; ++d) scale[d] = ps->param_end[d] - ps->param_start[d];
  } else if (lp->surface && lp->surface->type == IPROJ_SURFACE_TYPE) {
    double range[4];
    surface_param_range(static_cast<reference_surface*>(lp->surface), range);
    scale[0] = range[1] - range[0];
    scale[1] = range[3] - range[2];
  }
  // Keeps the division in the thinning test below away from zero-width ranges.
  for (double& s : scale)
    if (s < k_tiny) s = 1.0;
  int merged = 0;
  size_t k = 0;
  while (lp->coedges.size() >= 2 && k < lp->coedges.size()) {
    coedge* c1 = lp->coedges[k].get();
    // The index wraps, so the last coedge is also tested against the first.
    coedge* c2 = lp->coedges[(k + 1) % lp->coedges.size()].get();
    bool ok = !c1->curve && !c2->curve && has_pcurve(c1) && has_pcurve(c2) &&
              !(c1->p_curve->type == pcurve::k_bspline && c2->p_curve->type == pcurve::k_bspline);
    if (ok) {
      const auto& q1 = c1->p_curve->pnts;
      const auto& q2 = c2->p_curve->pnts;
      ok = q1[q1.size() - 2] == q2[0] && q1[q1.size() - 1] == q2[1];
    }
    if (!ok) {
      ++k;
      continue;
    }
    // c2 is the one kept, and its spline would no longer describe the merged points, so it gets a
    // fresh pcurve holding the points only.
    if (c1->p_curve->type == pcurve::k_polyline && c2->p_curve->type == pcurve::k_bspline) {
      auto poly = std::make_unique<pcurve>();
      poly->pnts = c2->p_curve->pnts;
      c2->p_curve = std::move(poly);
    }
    const auto& q1 = c1->p_curve->pnts;
    const auto& q2 = c2->p_curve->pnts;
    const size_t n1 = q1.size() / 2, n2 = q2.size() / 2;
    bool straight = n1 < 2 || n2 < 2;
    if (!straight) {
      const double d1[2] = {q1[2 * n1 - 2] - q1[2 * n1 - 4], q1[2 * n1 - 1] - q1[2 * n1 - 3]};
      const double d2[2] = {q2[2] - q2[0], q2[3] - q2[1]};
      straight = straight_on(d1, d2, 0.8);
    }
    if (!straight) {
      ++k;
      continue;
    }
    std::vector<double> joined(q1);
    // Skips c2's first point, which equals c1's last.
    joined.insert(joined.end(), q2.begin() + 2, q2.end());
    if (ps) {
      // Points along an iso-parameter line between two kept points add nothing.
      std::vector<double> thin(joined.begin(), joined.begin() + std::min<size_t>(4, joined.size()));
      auto same = [&](double x, double y, int d) { return std::fabs(x - y) / scale[d] < k_tiny; };
      for (size_t i = 2; i < joined.size() / 2; ++i) {
        const size_t m = thin.size() / 2;
        const double* p = &joined[2 * i];
        const double* l1 = &thin[2 * (m - 1)];
        const double* l2 = &thin[2 * (m - 2)];
        // With (0,0) and (1,0) kept, a new point (2,0) has the same v as both, so it replaces
        // (1,0) instead of being added.
        if ((same(p[0], l1[0], 0) && same(p[0], l2[0], 0)) || (same(p[1], l1[1], 1) && same(p[1], l2[1], 1))) {
          thin[2 * (m - 1)] = p[0];
          thin[2 * (m - 1) + 1] = p[1];
        } else {
          thin.push_back(p[0]);
          thin.push_back(p[1]);
        }
      }
      joined = std::move(thin);
    }
    c2->p_curve->pnts = std::move(joined);
    // k stays where it is, so the merged coedge is next tested against its own successor. Each
    // merge shortens the loop, which ends the walk.
    lp->coedges.erase(lp->coedges.begin() + static_cast<long>(k));
    merged = 1;
    // The erased coedge was the last one and its points went to index 0, so the walk starts again
    // there.
    if (k >= lp->coedges.size()) k = 0;
  }
  return merged;
}

void param_surface_merge_curveless_coedges(surface_record* s) {
  if (!s) return;
  int any = 0;
  // The bitwise or does not short-circuit, so each loop is processed even after one has merged; a
  // null loop adds 0.
  for (int i = 0; i < s->n_loops; ++i) any |= merge_curveless_coedges(s->loops[i]);
  if (any) {
    // stand-in: refreshing the surface's pcurves after the merge (the pcurve refresh of topology building); the merged polylines stay as they are
  }
}

}  // namespace gridbrick
