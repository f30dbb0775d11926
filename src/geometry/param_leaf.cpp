// Leaves of sampled parametric surfaces: projection, trim polylines, line hits and the grid walk.
#include "geometry/param_leaf.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "geometry/curve.h"
#include "geometry/curve_projection.h"
#include "geometry/line_hits.h"
#include "geometry/surface_command.h"
#include "geometry/surface_kind.h"
#include "geometry/trim_loop.h"
#include "geoprim/point_ops.h"
#include "geoprim/primitives.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Answers closest-point, line-hit and triangle queries for leaf nodes of parametric surfaces that
// are sampled as a grid of points. The node queries first get the surface's function table from
// param_node_ops and give up when it is null. Projection and line hits use the node's own mesh or
// piece triangles when it has them, and otherwise walk its grid cells, each split along Q00-Q11.
// On trimmed surfaces a candidate is refined onto the surface and classified, and
// sub_surface_project supplies the nearest point of the trim polylines.
constexpr int k_corner_code = 0xffff;
// A piece code with 0xffff in its low half names a corner of the node's cell range, and these two
// bits choose the far end in i and in j. Code 0x3ffff is thus the corner (c[1], c[3]), and 0xffff
// alone is (c[0], c[2]).
constexpr int k_far_row = 0x10000;
constexpr int k_far_column = 0x20000;

bool grid_of(const parametric_surface_ops* ops, const surface_record* s, param_scan_grid* g) {
  return ops && ops->scan_grid && ops->scan_grid(s, g) && g->points && g->nu > 0 && g->nv > 0;
}

// Fills c with the first and last grid index in i, then in j. They count points, so the cells run
// from c[0] to c[1] - 1 and from c[2] to c[3] - 1.
bool cells_of(const parametric_surface_ops* ops, const sub_surface* node, int c[4]) {
  return ops && ops->node_cells && ops->node_cells(node, c);
}

// The count is 0 whenever the pointer is null, so callers can test the count alone.
const trim_polyline* polylines_of(const parametric_surface_ops* ops, const sub_surface* node, int* n) {
  *n = 0;
  if (!ops || !ops->node_polylines) return nullptr;
  const trim_polyline* p = ops->node_polylines(node, n);
  if (!p) *n = 0;
  return p;
}

// The index i runs fastest. With nu = 5, point (2, 1) is number 7 and starts at float 21.
const float* grid_point(const param_scan_grid& g, int i, int j) { return g.points + 3 * (i + j * g.nu); }

inline void to_double(const float* a, double* o) {
  o[0] = a[0];
  o[1] = a[1];
  o[2] = a[2];
}

// Squared distance from p to the box around three or four points; d may be null for a triangle.
// The box encloses the facets, so it serves as a cheap bound for skipping them before the exact
// projection.
float box_dist2(const double* p, const float* a, const float* b, const float* c, const float* d) {
  float mn[3], mx[3];
  for (int k = 0; k < 3; ++k) {
    mn[k] = std::min({a[k], b[k], c[k], d ? d[k] : a[k]});
    mx[k] = std::max({a[k], b[k], c[k], d ? d[k] : a[k]});
  }
  return vec3_box_dist2_f(p, mn, mx);
}

// The grid mode of the leaf projection: the cells of the node's range, split along Q00-Q11.
struct grid_answer {
  double point[3] = {0, 0, 0};
  // Holds the unscaled cell normal during the scan; grid_mode normalizes it once at the end.
  double normal[3] = {0, 0, 0};
  double uv[2] = {0, 0};
};

// Finds the nearest point on the cell triangles that is closer than bound, a squared distance, and
// returns 1 with it. With leaf_flag the trim test is left out, so the full cells count.
int grid_mode(const sub_surface* node, const parametric_surface_ops* ops, const param_scan_grid& g,
              const int cells[4], const double* P, double bound, int leaf_flag, grid_answer* out) {
  const surface_record* s = node->owner;
  int npoly = 0;
  polylines_of(ops, node, &npoly);
  // Without polylines there is nothing to cut away, and every candidate counts as inside.
  const bool trim = !leaf_flag && npoly > 0;
  // f is the best squared distance to an accepted point, x the best to a point rejected by the
  // trim. Comparing them at the end tells whether the boundary has to be consulted.
  double f = bound, x = bound;
  const int i0 = std::max(0, cells[0]), i1 = std::min(cells[1], g.nu - 1);
  const int j0 = std::max(0, cells[2]), j1 = std::min(cells[3], g.nv - 1);
  for (int j = j0; j < j1; ++j) {
    for (int i = i0; i < i1; ++i) {
      const float* Q00 = grid_point(g, i, j);
      const float* Q10 = grid_point(g, i + 1, j);
      const float* Q01 = grid_point(g, i, j + 1);
      const float* Q11 = grid_point(g, i + 1, j + 1);
      auto same = [](const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; };
      int kind = -1, side = -1;
      // At the border of the node's range a cell side may have shrunk to one point, as at a pole.
      // The value kind is 0 for a collapsed side of constant i and 1 for one of constant j; side
      // is 0 for the near end and 1 for the far end.
      if (i == i0 && same(Q00, Q01)) kind = 0, side = 0;
      else if (i == i1 - 1 && same(Q10, Q11)) kind = 0, side = 1;
      else if (j == j0 && same(Q00, Q10)) kind = 1, side = 0;
      else if (j == j1 - 1 && same(Q01, Q11)) kind = 1, side = 1;
      const double d = box_dist2(P, Q00, Q10, Q11, Q01);
      // A cell farther than the best accepted point is skipped, but while trimming it must also be
      // farther than the best rejected one.
      if (d > f && (leaf_flag || !trim || d > x)) continue;
      double q00[3], q10[3], q01[3], q11[3];
      to_double(Q00, q00);
      to_double(Q10, q10);
      to_double(Q01, q01);
      to_double(Q11, q11);
      double diag[3], anti[3], nrm[3];
      for (int k = 0; k < 3; ++k) diag[k] = q11[k] - q00[k], anti[k] = q01[k] - q10[k];
      // The cross product of the two diagonals serves both triangles of the cell. It stays usable
      // when one side has collapsed, where an edge product could be zero.
      cross(diag, anti, nrm);
      for (int tri = 0; tri < 2; ++tri) {
        // These two tests drop the triangle that has no area. With Q10 equal to Q11, kind is 0 and
        // side is 1, so the sum is 1 and the first triangle (Q00, Q10, Q11) is left out.
        if (kind >= 0 && tri == 0 && kind + side == 1) continue;
        if (kind >= 0 && tri == 1 && kind == side) continue;
        const double* a = q00;
        const double* b = tri == 0 ? q10 : q11;
        const double* c = tri == 0 ? q11 : q01;
        double X[3], sv = 0.0, tv = 0.0;
        closest_point_on_triangle(a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2], P[0], P[1], P[2], X, nullptr,
                                  &sv, &tv);
        double fa, fb;
        if (tri == 0) {
          // Turns the weights of b and c into fractions of the cell. For the first triangle sv =
          // 0.25 and tv = 0.5 give fa = 0.75 and fb = 0.5.
          fa = sv + tv, fb = tv;
          // The one triangle of a collapsed cell must cover the whole parameter cell, so the
          // fraction along the collapsed side is stretched. With sv = tv = 0.25 and a collapsed
          // near i side, fa is 0.5 and fb becomes 0.5 instead of 0.25. At the collapsed point
          // itself the quotient is undefined and 0 is taken.
          if (kind == 0) fb = fa <= 0.0 ? 0.0 : tv / fa;
          else if (kind == 1) fa = tv >= 1.0 ? 0.0 : sv / (1.0 - tv);
        } else {
          fa = sv, fb = sv + tv;
          // The same stretching for the second triangle, where a collapsed near j side divides by
          // fb and a collapsed far i side by 1 - sv.
          if (kind == 1) fa = fb <= 0.0 ? 0.0 : sv / fb;
          else if (kind == 0) fb = sv >= 1.0 ? 0.0 : tv / (1.0 - sv);
        }
        const double u = g.u[i] + fa * (g.u[i + 1] - g.u[i]);
        const double v = g.v[j] + fb * (g.v[j + 1] - g.v[j]);
        double uv[2] = {u, v};
        bool inside = true;
        if (trim) {
          double B[3], dist = 0.0, L = 0.0;
          int triple[3];
          // This projection serves to get L, the length of the nearest boundary segment, which is
          // passed on to the Newton step.
          if (sub_surface_project(node, X, B, &dist, &L, 0, triple, 0, nullptr, 0, nullptr)) {
            double unit[3];
            if (vec3_normalize(nrm, unit) != 0) unit[0] = unit[1] = unit[2] = 0.0;
            const double h = 0.5 * std::sqrt(dot(diag, diag));
            line_segment seg;
            // The facet point is only near the true surface, so a line through it along the cell
            // normal is intersected with the surface. It reaches half the Q00-Q11 diagonal to both
            // sides, which puts X at t = 0.5, the start value. A zero normal shrinks it to the
            // point X.
            line_segment_init(&seg, vec3(X[0] - h * unit[0], X[1] - h * unit[1], X[2] - h * unit[2]),
                              vec3(X[0] + h * unit[0], X[1] + h * unit[1], X[2] + h * unit[2]));
            double t = 0.5;
            double hit_uv[2] = {u, v};
            // From here the candidate has to earn its acceptance: a failed Newton step leaves it
            // outside, and a missing classifier accepts it.
            inside = false;
            if (!ops->line_newton_hit || ops->line_newton_hit(s, &seg, &t, hit_uv, L)) {
              inside = !ops->classify_piece_point || ops->classify_piece_point(s, node, hit_uv, 0.0, nullptr, nullptr);
            }
          }
        }
        const double S = dist2(P, X);
        if (!inside) {
          // A rejected point only updates x; the answer in out is left alone.
          if (S < x) x = S;
          continue;
        }
        if (S < f) {
          f = S;
          for (int k = 0; k < 3; ++k) out->point[k] = X[k], out->normal[k] = nrm[k];
          out->uv[0] = uv[0];
          out->uv[1] = uv[1];
        }
      }
    }
  }
  if (f == bound && x == bound) return 0;
  double unit[3];
  if (vec3_normalize(out->normal, unit) == 0)
    for (int k = 0; k < 3; ++k) out->normal[k] = unit[k];
  // The nearest candidate is an accepted one, so no boundary point can be needed.
  if (x > f) return 1;
  // An outside point is at least as near as the best inside one: the boundary decides.
  double B[3], dist = 0.0;
  int triple[3];
  if (sub_surface_project(node, P, B, &dist, nullptr, 0, triple, 0, nullptr, 0, nullptr) && dist * dist <= f) {
    grid_answer at;
    // The boundary point lies on the trim curve, and a second pass without trimming or distance
    // limit gives the normal and parameters there. With f = 9 and x = 4, a boundary distance of
    // 2.5 gives 6.25, which is not above 9, so the boundary point is the answer.
    if (!grid_mode(node, ops, g, cells, B, DBL_MAX, 1, &at)) return 0;
    for (int k = 0; k < 3; ++k) out->point[k] = B[k], out->normal[k] = at.normal[k];
    out->uv[0] = at.uv[0];
    out->uv[1] = at.uv[1];
    return 1;
  }
  // The boundary is farther than the accepted point, which then stands; if there was none, the
  // node has no answer within the bound.
  return f < bound ? 1 : 0;
}

// The point is passed separately because a mesh projection keeps its own point and takes just the
// normal and parameters from the grid. Each output may be null; params needs room for four values,
// the last two being set to zero.
void write_answer(const grid_answer& a, const double* point, double* out_point, double* out_normal, double* params) {
  if (out_point)
    for (int k = 0; k < 3; ++k) out_point[k] = point[k];
  if (out_normal)
    for (int k = 0; k < 3; ++k) out_normal[k] = a.normal[k];
  if (params) {
    params[0] = a.uv[0];
    params[1] = a.uv[1];
    params[2] = params[3] = 0.0;
  }
}

}  // namespace

// Decides whether the queries here apply to a node. Null comes back for a node without owner, a
// kind without node_cells, or a node the sampled_node test refuses; a kind without that test
// accepts all its nodes.
const parametric_surface_ops* param_node_ops(const sub_surface* node) {
  if (!node || !node->owner) return nullptr;
  const surface_kind_ops* k = surface_kind_of(node->owner);
  if (!k || !k->parametric.node_cells) return nullptr;
  if (k->parametric.sampled_node && !k->parametric.sampled_node(node)) return nullptr;
  return &k->parametric;
}

// Resolves a corner code of a piece triangle to a point, and to its parameters when uv is given.
// The pointer leads into the grid or polyline storage, so it is valid only as long as that is.
// Null means the code fits neither.
const float* param_piece_point(const sub_surface* node, int code, double uv[2]) {
  const parametric_surface_ops* ops = param_node_ops(node);
  if (!ops) return nullptr;
  if ((code & 0xffff) == k_corner_code) {
    param_scan_grid g;
    int c[4];
    if (!grid_of(ops, node->owner, &g) || !cells_of(ops, node, c)) return nullptr;
    const int i = (code & k_far_row) ? c[1] : c[0];
    const int j = (code & k_far_column) ? c[3] : c[2];
    if (i < 0 || i >= g.nu || j < 0 || j >= g.nv) return nullptr;
    if (uv) uv[0] = g.u[i], uv[1] = g.v[j];
    return grid_point(g, i, j);
  }
  int n = 0;
  const trim_polyline* lines = polylines_of(ops, node, &n);
  // The low half is the polyline and the high half the point on it, so 0x50002 is point 5 of
  // polyline 2. The shift is done unsigned to keep a code with its top bit set from giving a
  // negative index.
  const int which = code & 0xffff, at = static_cast<int>(static_cast<unsigned>(code) >> 16);
  if (which >= n || at >= lines[which].count) return nullptr;
  if (uv) {
    if (lines[which].uv) uv[0] = lines[which].uv[2 * at], uv[1] = lines[which].uv[2 * at + 1];
    else uv[0] = uv[1] = 0.0;
  }
  return lines[which].points + 3 * at;
}

// Projects P onto the node and returns 1 only for a point strictly nearer than bound, which is a
// squared distance. Without leaf_flag the own mesh comes first, then the piece triangles, then the
// grid with trimming; with it the untrimmed grid is used directly.
int param_subsurface_project(const sub_surface* node, const double* P, double bound, double* out_point,
                             double* out_normal, double* params, int leaf_flag) {
  if (!node || node->skip) return 0;
  const parametric_surface_ops* ops = param_node_ops(node);
  if (!ops) return 0;
  const surface_record* s = node->owner;
  param_scan_grid g;
  int cells[4];
  if (!grid_of(ops, s, &g) || !cells_of(ops, node, cells)) return 0;
  int npiece = 0;
  const int* piece = ops->node_piece_triangles ? ops->node_piece_triangles(node, &npiece) : nullptr;
  if (piece && npiece == 0) myprintf("surface %s %d corrupt in ::project\n", s->name ? s->name : "", s->id);
  if (!leaf_flag) {
    const float* mesh_points = nullptr;
    int nmesh = 0;
    const int* mesh = ops->node_own_mesh ? ops->node_own_mesh(node, &mesh_points, &nmesh) : nullptr;
    const bool use_mesh = mesh && nmesh > 0;
    if (use_mesh || (piece && npiece > 0)) {
      double best = bound, X[3] = {0, 0, 0};
      const int n = use_mesh ? nmesh : npiece;
      for (int t = 0; t < n; ++t) {
        const float* c[3];
        bool ok = true;
        for (int k = 0; k < 3 && ok; ++k) {
          // Own mesh triangles hold point indices, while piece triangles hold codes that must be
          // resolved. A triangle with a code that does not resolve is skipped.
          c[k] = use_mesh ? mesh_points + 3 * mesh[3 * t + k] : param_piece_point(node, piece[3 * t + k], nullptr);
          ok = c[k] != nullptr;
        }
        if (!ok) continue;
        if (!(double(box_dist2(P, c[0], c[1], c[2], nullptr)) < best)) continue;
        double Y[3];
        closest_point_on_triangle(c[0][0], c[0][1], c[0][2], c[1][0], c[1][1], c[1][2], c[2][0], c[2][1], c[2][2],
                                  P[0], P[1], P[2], Y, nullptr, nullptr, nullptr);
        const double d = dist2(P, Y);
        if (d < best) {
          best = d;
          for (int k = 0; k < 3; ++k) X[k] = Y[k];
        }
      }
      if (!(best < bound)) return 0;
      grid_answer at;
      // The mesh gives only a position, so the grid is asked at that position for the normal and
      // the parameters. X itself remains the reported point.
      if (!grid_mode(node, ops, g, cells, X, DBL_MAX, 1, &at)) return 0;
      write_answer(at, X, out_point, out_normal, params);
      return 1;
    }
  }
  grid_answer a;
  if (!grid_mode(node, ops, g, cells, P, bound, leaf_flag, &a)) return 0;
  write_answer(a, a.point, out_point, out_normal, params);
  return 1;
}

// ---- trim polylines --------------------------------------------------------------------------

namespace {

// Running result of a polyline scan; P must be set before use. best is a squared distance. The
// triple is the loop id, the segment's first point and the polyline's index, and stays at -1 until
// a segment is taken.
struct poly_scan {
  const double* P;
  double best = FLT_MAX;
  double point[3] = {0, 0, 0};
  double seg_len = 0.0;
  int triple[3] = {-1, -1, -1};
  bool any = false;
};

void scan_segment(const trim_polyline* lines, int l, int j, poly_scan* sc) {
  const trim_polyline& p = lines[l];
  // Segments outside the polyline are ignored, so callers may pass a range that reaches past its
  // end.
  if (j < 0 || j + 1 >= p.count) return;
  const float* a = p.points + 3 * j;
  const float* b = p.points + 3 * (j + 1);
  double X[3];
  (void)closest_point_on_segment_fd(a, b, sc->P, X);
  const double d = dist2(sc->P, X);
  sc->any = true;
  // The strict test keeps the earlier segment on a tie, as at the point two neighbouring segments
  // share.
  if (!(d < sc->best)) return;
  sc->best = d;
  for (int k = 0; k < 3; ++k) sc->point[k] = X[k];
  double A[3], B[3];
  to_double(a, A);
  to_double(b, B);
  sc->seg_len = std::sqrt(dist2(A, B));
  sc->triple[0] = p.loop_id;
  sc->triple[1] = j;
  sc->triple[2] = l;
}

void scan_whole(const trim_polyline* lines, int l, poly_scan* sc) {
  for (int j = 0; j + 1 < lines[l].count; ++j) scan_segment(lines, l, j, sc);
}

// The stretch (complement false) or its complement between (M, S) and (N, L) of the polylines
// first .. last of one loop id.
void scan_ranges(const trim_polyline* lines, int n, int loop_id, int first, int last, bool whole, int M, int S, int N,
                 int L, bool complement, poly_scan* sc) {
  for (int l = 0; l < n; ++l) {
    if (lines[l].loop_id < 0) myprintf("idx_Loop < 0 in loops3D[%d]\n", l);
    // The index range may span polylines of other loops, so the loop id is checked for each.
    if (l < first || l > last || lines[l].loop_id != loop_id) continue;
    const int cnt = lines[l].count;
    if (whole) {
      scan_whole(lines, l, sc);
      continue;
    }
    if (!complement) {
      if (M == N && l == M) {
        // The stretch runs from point S to point L, and segment j joins points j and j + 1. S = 2
        // and L = 5 therefore scan segments 2, 3 and 4.
        for (int j = S; j <= L - 1; ++j) scan_segment(lines, l, j, sc);
      } else if (l == M) {
        // On the first polyline the stretch runs from S to its end, on the last from its start to
        // L, and those between are scanned in full.
        for (int j = S; j <= cnt - 2; ++j) scan_segment(lines, l, j, sc);
      } else if (l == N) {
        for (int j = 0; j <= L - 1; ++j) scan_segment(lines, l, j, sc);
      } else if (l > M && l < N) {
        scan_whole(lines, l, sc);
      }
    } else {
      if (M == N && l == M) {
        for (int j = 0; j <= cnt - 2; ++j)
          if (!(S < j && j < L)) scan_segment(lines, l, j, sc);
      } else if (l == M) {
        for (int j = 0; j <= S - 2; ++j) scan_segment(lines, l, j, sc);
      } else if (l == N) {
        for (int j = L; j <= cnt - 2; ++j) scan_segment(lines, l, j, sc);
      } else if (l < M || l > N) {
        scan_whole(lines, l, sc);
      }
    }
  }
}

// True when X lies outside edge T0-T2 or edge T1-T2 of the triangle, judged against its normal. T
// holds nine doubles. Edge T0-T1 is not tested, so a point beyond it but between the other two is
// accepted, as is a point exactly on a tested edge.
bool bad_side(const double* X, const double* T) {
  const double* T0 = T;
  const double* T1 = T + 3;
  const double* T2 = T + 6;
  double e1[3], e2[3], n[3], a[3], b[3], c[3], d[3], w[3];
  for (int k = 0; k < 3; ++k) e1[k] = T1[k] - T0[k], e2[k] = T2[k] - T0[k];
  cross(e1, e2, n);
  for (int k = 0; k < 3; ++k) a[k] = X[k] - T0[k], b[k] = T2[k] - T0[k];
  cross(a, b, w);
  if (dot(w, n) < 0) return true;
  for (int k = 0; k < 3; ++k) c[k] = T1[k] - X[k], d[k] = T2[k] - X[k];
  cross(c, d, w);
  return dot(w, n) < 0;
}

// A surface with ultra-thin boundaries keeps its trim points on the model curves of their loop:
// the point moves onto the nearest of them (with gaps in the loop, only when it lies within the
// triangulation tolerance of that curve).
void move_onto_loop_curves(const surface_record* s, int loop_id, double* point) {
  if (loop_id < 0 || loop_id >= s->n_loops || !s->loops[loop_id]) return;
  std::vector<int> curves;
  bool gaps = false;
  for (const std::unique_ptr<coedge>& c : s->loops[loop_id]->coedges) {
    // A coedge without a usable curve makes a gap: the nearest boundary may then belong to that
    // coedge and not to any listed curve.
    if (!c || !c->curve || c->curve->id < 0) {
      gaps = true;
      continue;
    }
    // Two coedges may share a curve, which is projected to only once.
    if (std::find(curves.begin(), curves.end(), c->curve->id) == curves.end()) curves.push_back(c->curve->id);
  }
  if (curves.empty()) return;
  double on[3], tangent[3], param = 0.0;
  int id = -1;
  if (!pj_project_to_curve_list(point, DBL_MAX, static_cast<int>(curves.size()), curves.data(), on, tangent, &id,
                                &param, 0))
    return;
  if (gaps) {
    int relative = 0;
    double tol = get_triangulation_tolerance(&relative);
    // A relative tolerance is scaled by the length of the curve that was hit, so 0.01 on a curve
    // of length 5 allows 0.05.
    if (relative) tol *= pj_curve_length(id);
    if (!(std::sqrt(dist2(point, on)) <= tol)) return;
  }
  for (int k = 0; k < 3; ++k) point[k] = on[k];
}

}  // namespace

// Finds the nearest point on the node's trim polylines, or on the part between the points named by
// ranges. The distance is a plain one, not squared, and each output may be null. It returns 0 when
// there are no polylines or an empty range list; a result of 1 can still come without a point,
// which a triple of -1 shows.
int sub_surface_project(const sub_surface* node, const double* P, double* out_point, double* distance,
                        double* segment_length, int layout, int* triple, int nranges, const int* ranges, int ntri,
                        const double* triangle) {
  const parametric_surface_ops* ops = param_node_ops(node);
  int n = 0;
  const trim_polyline* lines = polylines_of(ops, node, &n);
  // A node with two children asks both and takes the nearer answer; layout 3 scans this node's own
  // polylines instead.
  if (layout != 3 && n > 0 && node->subsurfs[0] && node->subsurfs[1]) {
    double best = FLT_MAX, bp[3] = {0, 0, 0}, bl = 0.0;
    int bt[3] = {-1, -1, -1};
    bool any = false;
    for (const sub_surface* child : node->subsurfs) {
      double X[3], d = FLT_MAX, L = 0.0;
      int t[3];
      if (!sub_surface_project(child, P, X, &d, &L, layout, t, nranges, ranges, ntri, triangle)) continue;
      if (d < best) {
        best = d;
        any = true;
        for (int k = 0; k < 3; ++k) bp[k] = X[k], bt[k] = t[k];
        bl = L;
      }
    }
    // The first entry of the triple is the loop id of the nearest segment and so selects the loop
    // whose curves are used.
    if (any && node->owner && (node->owner->flags & 4u)) move_onto_loop_curves(node->owner, bt[0], bp);
    if (distance) *distance = best;
    if (any) {
      if (out_point)
        for (int k = 0; k < 3; ++k) out_point[k] = bp[k];
      if (segment_length) *segment_length = bl;
      if (triple)
        for (int k = 0; k < 3; ++k) triple[k] = bt[k];
    }
    return 1;
  }
  if ((ranges && nranges < 1) || (!ranges && n == 0)) return 0;
  poly_scan sc;
  sc.P = P;
  if (!ranges) {
    for (int l = 0; l < n; ++l) {
      if (lines[l].loop_id < 0) myprintf("idx_Loop < 0 in loops3D[%d]\n", l);
      scan_whole(lines, l, &sc);
    }
  } else {
    // The common loop id of the triples that name a point.
    int id = -1, count = 0;
    bool shared = true;
    int sM = 0, sS = 0, eN = 0, eL = 0;
    for (int r = 0; r < nranges; ++r) {
      // A range triple has the same order as the triple handed out: loop id, point, polyline.
      // Results of earlier projections can therefore serve as ranges.
      const int rid = ranges[3 * r], pt = ranges[3 * r + 1], li = ranges[3 * r + 2];
      if (pt < 0) continue;
      if (count == 0) {
        id = rid;
        sM = eN = li;
        sS = eL = pt;
      } else {
        if (rid != id) shared = false;
        // Start and end are the smallest and largest pair of polyline and point. The pairs (1, 3),
        // (2, 1) and (1, 7) give a start of point 3 on polyline 1 and an end of point 1 on
        // polyline 2.
        if (li < sM || (li == sM && pt < sS)) sM = li, sS = pt;
        if (li > eN || (li == eN && pt > eL)) eN = li, eL = pt;
      }
      ++count;
    }
    int first = -1, last = -1;
    for (int l = 0; l < n; ++l)
      if (lines[l].loop_id == id) {
        if (first < 0) first = l;
        last = l;
      }
    // If the triples name different loops, or polylines outside the loop's range, nothing is
    // scanned and the triple stays at -1.
    if (count > 0 && shared && first >= 0 && sM >= first && eN <= last && sM <= eN) {
      const int M = sM, N = eN;
      const int S = std::max(0, sS);
      // A triple names a segment by its first point, so the stretch must go one point further to
      // include it, but not past the last point.
      const int L = std::min(eL + 1, lines[N].count - 1);
      const bool whole = M == first && S == 0 && N == last && L == lines[N].count - 1;
      bool complement = false;
      if (!whole) {
        int total = 0, inside = 0;
        for (int l = first; l <= last; ++l)
          if (lines[l].loop_id == id) total += lines[l].count;
        if (M == N) {
          inside = L - S + 1;
        } else {
          inside = lines[M].count - S + L + 1;
          for (int l = M + 1; l < N; ++l)
            if (lines[l].loop_id == id) inside += lines[l].count;
        }
        // The shorter way round the loop is taken, measured in points; the 2 is there because both
        // ways share the end points. With 10 points, S = 1 and L = 7, the stretch has 7 and the
        // rest 10 - 7 + 2 = 5, so the rest is scanned.
        if (total - inside + 2 < inside) {
          complement = true;
        } else if (total - inside + 2 == inside) {
          // The neighbours of the stretch's ends decide which side the point looks at.
          auto prev_line = [&](int l) {
            // Stepping back from the first polyline wraps to the last, and next_line wraps the
            // other way, since the loop is closed.
            for (int k = l - 1; k >= first; --k)
              if (lines[k].loop_id == id) return k;
            return last;
          };
          auto next_line = [&](int l) {
            for (int k = l + 1; k <= last; ++k)
              if (lines[k].loop_id == id) return k;
            return first;
          };
          auto at = [&](int l, int j, double* d) {
            if (l < 0 || j < 0 || j >= lines[l].count) return false;
            double X[3];
            to_double(lines[l].points + 3 * j, X);
            *d = dist2(P, X);
            return true;
          };
          double d0, d1, d2, d3;
          // d0 and d1 belong to the points just outside and inside the stretch at its start, d2
          // and d3 to those at its end. The chain stops at the first missing point, so the
          // distances are compared only when all four were set.
          bool ok = S > 0 ? at(M, S - 1, &d0) : at(prev_line(M), lines[prev_line(M)].count - 1, &d0);
          ok = ok && (S + 1 < lines[M].count ? at(M, S + 1, &d1) : at(next_line(M), 0, &d1));
          ok = ok && (L + 1 < lines[N].count ? at(N, L + 1, &d2) : at(next_line(N), 0, &d2));
          ok = ok && (L > 0 ? at(N, L - 1, &d3) : at(prev_line(N), lines[prev_line(N)].count - 1, &d3));
          // The other way wins only if P is nearer to the outer neighbour at both ends.
          complement = ok && d1 > d0 && d3 > d2;
        }
      }
      scan_ranges(lines, n, id, first, last, whole, M, S, N, L, complement, &sc);
      // A given triangle can overrule the choice by length. The other way round is scanned too,
      // and its point is taken if it alone is on the good side, or if both are judged alike and it
      // is strictly nearer.
      if (!whole && triangle && ntri > 0 && ntri % 3 == 0 && sc.triple[0] != -1) {
        poly_scan other;
        other.P = P;
        scan_ranges(lines, n, id, first, last, whole, M, S, N, L, !complement, &other);
        if (other.triple[0] != -1) {
          const bool bad1 = bad_side(sc.point, triangle), bad2 = bad_side(other.point, triangle);
          const bool keep_first = (bad1 == bad2 && !(other.best < sc.best)) || (!bad1 && bad2);
          if (!keep_first) sc = other;
        }
      }
    }
  }
  if (distance) *distance = std::sqrt(sc.best);
  // Both entries are tested because a polyline may itself carry a loop id of -1; its index then
  // still shows that a segment was found. Without a segment out_point is left untouched.
  if (sc.triple[0] == -1 && sc.triple[2] == -1) {
    if (triple) triple[0] = triple[1] = triple[2] = -1;
    if (segment_length) *segment_length = 0.0;
    return 1;
  }
  if (out_point)
    for (int k = 0; k < 3; ++k) out_point[k] = sc.point[k];
  if (segment_length) *segment_length = sc.seg_len;
  if (triple)
    for (int k = 0; k < 3; ++k) triple[k] = sc.triple[k];
  return 1;
}

// ---- the grid --------------------------------------------------------------------------------

int grid_cell_triangle(const surface_record* s, int i, int j, int upper, float* p0, float* p1, float* p2) {
  const surface_kind_ops* k = surface_kind_of(s);
  param_scan_grid g;
  if (!k || !grid_of(&k->parametric, s, &g)) return 0;
  if (i < 0 || j < 0 || i + 1 >= g.nu || j + 1 >= g.nv) return 0;
  const float* a = grid_point(g, i, j);
  const float* b = upper ? grid_point(g, i + 1, j + 1) : grid_point(g, i + 1, j);
  const float* c = upper ? grid_point(g, i, j + 1) : grid_point(g, i + 1, j + 1);
  for (int q = 0; q < 3; ++q) p0[q] = a[q], p1[q] = b[q], p2[q] = c[q];
  return 1;
}

// Walks the node's grid in blocks of 2^k by 2^k cells, two triangles or four corner indices per
// block. A callback that returns 1 ends the walk, and 1 is passed on. The index callback is used
// only without a triangle callback.
int param_grid_traverse_triangles(const sub_surface* node, int k, triangle_fn_f callback,
                                  grid_corner_fn index_callback, void* data) {
  const parametric_surface_ops* ops = param_node_ops(node);
  param_scan_grid g;
  int c[4];
  if (!ops || !grid_of(ops, node->owner, &g) || !cells_of(ops, node, c)) return 0;
  const int step = 1 << std::clamp(k, 0, 20);
  const int i1 = std::min(c[1], g.nu - 1), j1 = std::min(c[3], g.nv - 1);
  for (int j = std::max(0, c[2]); j < j1; j += step) {
    // The last block is cut to what remains, so the border is always reached. Ten cells in steps
    // of 4 give blocks of 4, 4 and 2.
    const int sj = std::min(step, j1 - j);
    for (int i = std::max(0, c[0]); i < i1; i += step) {
      const int si = std::min(step, i1 - i);
      const int c0 = i + j * g.nu, c1 = (i + si) + j * g.nu, c2 = (i + si) + (j + sj) * g.nu, c3 = i + (j + sj) * g.nu;
      float size = node->minms;
      // With sizes per grid point the smallest of the four corners counts; otherwise the node's
      // minms serves for each block.
      if (g.sizes) size = std::min({FLT_MAX, g.sizes[c0], g.sizes[c1], g.sizes[c2], g.sizes[c3]});
      if (callback) {
        const float* q0 = g.points + 3 * c0;
        const float* q1 = g.points + 3 * c1;
        const float* q2 = g.points + 3 * c2;
        const float* q3 = g.points + 3 * c3;
        if (callback(q0, q1, q2, size, data) == 1) return 1;
        if (callback(q0, q2, q3, size, data) == 1) return 1;
      } else if (index_callback) {
        if (index_callback(c0, c1, c2, c3, size, data) == 1) return 1;
      }
    }
  }
  return 0;
}

// ---- line hits -------------------------------------------------------------------------------

namespace {

// One cell triangle against the line; 1 with the (possibly refined) parameter and miss.
int param_cell_intersect_line(const sub_surface* node, const parametric_surface_ops* ops, const param_scan_grid& g,
                              int i, int j, int upper, const line_segment* L, double x, double* lambda,
                              float* miss) {
  const surface_record* s = node->owner;
  const float* a = grid_point(g, i, j);
  const float* b = upper ? grid_point(g, i + 1, j + 1) : grid_point(g, i + 1, j);
  const float* c = upper ? grid_point(g, i, j + 1) : grid_point(g, i + 1, j + 1);
  double st[2];
  float m2 = 0.0f;
  if (!intersect_line_triangle(L, x, a, b, c, lambda, st, &m2)) return 0;
  *miss = std::sqrt(m2);
  const bool trimmed = ops->has_trim_loops && ops->has_trim_loops(s);
  // Without trimming and with projection mode 0 the hit on the flat triangle is good enough.
  if (!trimmed && pj_projection_mode() == 0) return 1;
  // st holds the weights of b and c, and they turn into cell fractions the same way as in
  // grid_mode.
  const double fa = upper ? st[0] : st[0] + st[1];
  const double fb = upper ? st[0] + st[1] : st[1];
  double uv[2] = {g.u[i] + fa * (g.u[i + 1] - g.u[i]), g.v[j] + fb * (g.v[j + 1] - g.v[j])};
  if (trimmed) {
    // The facet point must lie on the node's piece at all.
    double X[3], F[3];
    for (int k = 0; k < 3; ++k) F[k] = L->start.pt[k] + *lambda * L->dir.pt[k];
    if (!param_subsurface_project(node, F, DBL_MAX, X, nullptr, nullptr, 1)) return 0;
  }
  double t = *lambda;
  double w[2] = {uv[0], uv[1]};
  // The Newton step starts from the facet hit. If it fails, the facet's parameters are kept and
  // still have to pass the classification below.
  if (ops->line_newton_hit && ops->line_newton_hit(s, L, &t, w, 0.0)) {
    *lambda = t;
    uv[0] = w[0];
    uv[1] = w[1];
  }
  if (!trimmed) return 1;
  *miss = 0.0f;
  double tu[3], tv[3];
  // The two cell edges at the lower corner stand in for the surface tangents that the classifier
  // gets together with the width x.
  for (int k = 0; k < 3; ++k) {
    tu[k] = double(grid_point(g, i + 1, j)[k]) - grid_point(g, i, j)[k];
    tv[k] = double(grid_point(g, i, j + 1)[k]) - grid_point(g, i, j)[k];
  }
  return !ops->classify_piece_point || ops->classify_piece_point(s, node, uv, x, tu, tv) ? 1 : 0;
}

}  // namespace

// Collects the parameters and misses of the line's hits on the node, at most capacity of them, and
// returns their number. Piece triangles come first here, then the own mesh, then the grid cells;
// the first source present is the only one used, even when the line misses it.
int param_subsurface_intersect_leaf_line(const sub_surface* node, const line_segment* L, double x, int capacity,
                                         double* parameters, float* misses, double tolerance) {
  if (!node || node->skip || capacity <= 0) return 0;
  const parametric_surface_ops* ops = param_node_ops(node);
  if (!ops) return 0;
  const surface_record* s = node->owner;
  int n = 0;
  int npiece = 0;
  const int* piece = ops->node_piece_triangles ? ops->node_piece_triangles(node, &npiece) : nullptr;
  if (piece && npiece > 0) {
    for (int t = 0; t < npiece && n < capacity; ++t) {
      const float* c[3];
      double uv[3][2];
      bool ok = true;
      for (int k = 0; k < 3 && ok; ++k) ok = (c[k] = param_piece_point(node, piece[3 * t + k], uv[k])) != nullptr;
      if (!ok) continue;
      double lambda = 0.0, st[2];
      float m2 = 0.0f;
      if (!intersect_line_triangle(L, x, c[0], c[1], c[2], &lambda, st, &m2)) continue;
      if (pj_projection_mode() > 0 && ops->line_newton_hit) {
        // The parameters at the hit are blended from the three corners: weights st = (0.5, 0.25)
        // leave 0.25 for the first corner. They are the start of the Newton step, whose result is
        // used only if it succeeds.
        const double w0 = 1.0 - st[0] - st[1];
        double w[2] = {w0 * uv[0][0] + st[0] * uv[1][0] + st[1] * uv[2][0],
                       w0 * uv[0][1] + st[0] * uv[1][1] + st[1] * uv[2][1]};
        double tt = lambda;
        if (ops->line_newton_hit(s, L, &tt, w, 0.0)) lambda = tt;
      }
      n = insert_line_intersection(n, capacity, parameters, misses, lambda, std::sqrt(m2), 0, nullptr, nullptr, 0.0,
                                   nullptr, nullptr);
    }
    return n;
  }
  const float* mesh_points = nullptr;
  int nmesh = 0;
  const int* mesh = ops->node_own_mesh ? ops->node_own_mesh(node, &mesh_points, &nmesh) : nullptr;
  if (mesh && nmesh > 0) {
    for (int t = 0; t < nmesh && n < capacity; ++t) {
      double lambda = 0.0, st[2];
      float m2 = 0.0f;
      const int* v = mesh + 3 * t;
      if (!intersect_line_triangle(L, x, mesh_points + 3 * v[0], mesh_points + 3 * v[1], mesh_points + 3 * v[2],
                                   &lambda, st, &m2))
        continue;
      // Hits on the own mesh go in as they are, with no Newton step whatever the projection mode.
      n = insert_line_intersection(n, capacity, parameters, misses, lambda, std::sqrt(m2), 0, nullptr, nullptr,
                                   tolerance, nullptr, nullptr);
    }
    return n;
  }
  param_scan_grid g;
  int cells[4];
  if (!grid_of(ops, s, &g) || !cells_of(ops, node, cells)) return 0;
  const int i1 = std::min(cells[1], g.nu - 1), j1 = std::min(cells[3], g.nv - 1);
  // The capacity is checked in all three loops, so that a full list ends the walk at once.
  for (int i = std::max(0, cells[0]); i < i1 && n < capacity; ++i)
    for (int j = std::max(0, cells[2]); j < j1 && n < capacity; ++j)
      for (int upper = 0; upper < 2 && n < capacity; ++upper) {
        double lambda = 0.0;
        float miss = 0.0f;
        if (!param_cell_intersect_line(node, ops, g, i, j, upper, L, x, &lambda, &miss)) continue;
        n = insert_line_intersection(n, capacity, parameters, misses, lambda, miss, 0, nullptr, nullptr, tolerance,
                                     nullptr, nullptr);
      }
  return n;
}

}  // namespace gridbrick
