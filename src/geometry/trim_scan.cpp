// Scanning of a trimmed B-spline surface: the grid lines start at the knots and are refined round by
// round where the surface bends between lines, where a cell is warped and where trim-loop points
// crowd into one cell; each round evaluates only the nodes of the new lines.
#include "geometry/trim_scan.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "geometry/model.h"
#include "geometry/param_surface.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface_command.h"
#include "geometry/trim_classify.h"
#include "geometry/trim_setup.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"
#include "utils/scoped_guards.h"

namespace gridbrick {

// ---- measures ------------------------------------------------------------------------------------

float three_point_deviation(const float* a, const float* b, const float* c, double t0, double t1, double t2) {
  // Equal outer parameters leave no interval to place b in, and the division below would fail, so
  // the deviation counts as none.
  if (t2 == t0) return 0.0f;
  const float f = static_cast<float>((t1 - t0) / (t2 - t0));
  float d[3], e[3];
  for (int k = 0; k < 3; ++k) d[k] = c[k] - a[k], e[k] = b[k] - a[k];
  const float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  float dist2;
  // For distinct a and c the cross product over the chord length gives the distance of b from the
  // line through them; it is kept squared here. When the two coincide there is no line, and the
  // distance from b to that single point is taken instead.
  if (dd > 0.0f) {
    const float x[3] = {e[1] * d[2] - e[2] * d[1], e[2] * d[0] - e[0] * d[2], e[0] * d[1] - e[1] * d[0]};
    dist2 = (x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) / dd;
  } else {
    dist2 = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
  }
  // A parabola leaves its chord at fraction f by 4f(1-f) times its deviation at the middle, so
  // dividing by w makes unevenly spaced lines comparable. With f = 0.25, w is 0.75 and a distance
  // of 0.03 counts as 0.04; with f = 0.5 it stays 0.03. A t1 at or beyond an end gives w <= 0 and
  // the result 0.
  const float w = 4.0f * f * (1.0f - f);
  return w > 0.0f ? std::sqrt(dist2) / w : 0.0f;
}

// Half the gap between the two diagonals a-e and b-f, measured along their common normal. The
// corners must be passed in order round the cell, since e has to lie opposite a. For a unit square
// with one corner lifted by a small h the diagonals pass about h/2 apart, so the result is about
// h/4.
float quad_warp(const float* a, const float* b, const float* e, const float* f) {
  float p[3], q[3];
  for (int k = 0; k < 3; ++k) p[k] = e[k] - a[k], q[k] = f[k] - b[k];
  float n[3] = {p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]};
  const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // Parallel diagonals or one of zero length have no common normal, so such a cell counts as flat.
  // The negated test also catches a NaN length.
  if (!(l > 0.0f)) return 0.0f;
  float d = 0.0f;
  for (int k = 0; k < 3; ++k) d += n[k] / l * (e[k] - f[k]);
  return 0.5f * std::fabs(d);
}

// ---- first lines ---------------------------------------------------------------------------------

void scan_initial_lines(const BSplineDir& d, double a, double b, std::vector<double>& values, std::vector<int>& creases) {
  values.clear();
  creases.clear();
  auto four = [&]() {
    values = {a, 0.7 * a + 0.3 * b, 0.3 * a + 0.7 * b, b};
    creases.assign(4, 0);
  };
  std::vector<double> knots;
  std::vector<int> mults;
  d.distinct(knots, mults);
  // Fewer than three distinct knots mean no inner knot to start from. The uneven 0.3 and 0.7
  // positions then give two inner lines whose deviation can be measured.
  if (knots.size() < 3) return four();
  // Knots closer than this share one line. It scales with the larger end of the range: for 0 to
  // 100 it is 3e-5.
  const double eps = 3e-7 * std::max(std::fabs(a), std::fabs(b));
  const int nk = static_cast<int>(knots.size());
  // After the two searches lo is the last knot at or below a and hi the first at or above b, so
  // the loop further down visits knots strictly inside the range. With knots 0, 1, 2, 3 and the
  // range 0.5 to 2.5, lo is 0 and hi is 3, and the lines become 0.5, 1, 2, 2.5.
  int lo = 0, hi = nk - 1;
  for (int k = 0; k < nk; ++k)
    if (knots[static_cast<size_t>(k)] <= a) lo = k;
  for (int k = nk - 1; k >= 0; --k)
    if (knots[static_cast<size_t>(k)] >= b) hi = k;
  const int stride = static_cast<int>(std::ceil(static_cast<float>(hi - lo + 1) / static_cast<float>(k_scan_max_lines)));
  values.push_back(a);
  creases.push_back(1);
  // Starting at the order means that a knot within eps of a replaces that line only if its
  // multiplicity exceeds the order.
  int last_mult = d.order;
  for (int k = lo + 1; k < hi; k += std::max(stride, 1)) {
    const double x = knots[static_cast<size_t>(k)];
    const int m = mults[static_cast<size_t>(k)];
    if (x > values.back() + eps) {
      values.push_back(x);
      // A knot of multiplicity order - 1 or more may put a kink in the surface. At order 4 a
      // triple knot is marked as a crease, while a double knot still leaves the slope continuous
      // and is not.
      creases.push_back(m >= d.order - 1 ? 1 : 0);
      last_mult = m;
    } else if (m > last_mult) {
      // Of knots too close for separate lines the one of highest multiplicity keeps the line, so a
      // crease is not hidden by a simple knot just before it.
      values.back() = x;
      creases.back() = m >= d.order - 1 ? 1 : 0;
      last_mult = m;
    }
  }
  if (b > values.back() + eps) {
    values.push_back(b);
    creases.push_back(1);
  } else {
    // The last line is moved rather than doubled, so that the grid ends exactly at b; scan_surface
    // compares that value with the last knot by equality.
    values.back() = b;
    creases.back() = 1;
  }
  if (d.order == 2) {
    // Order 2 is linear between knots, so its bends lie at the knots themselves. As creases these
    // lines are left out of the deviation measure.
    std::fill(creases.begin(), creases.end(), 1);
  } else {
    std::vector<double> v;
    std::vector<int> c;
    size_t room = static_cast<size_t>(k_scan_max_lines) - values.size();
    for (size_t k = 0; k < values.size(); ++k) {
      // Creases are not measured for deviation, so a span between two of them would show no bend
      // however curved it is. The added middle line, not a crease, supplies the measurement.
      if (k > 0 && creases[k] && creases[k - 1] && room > 0) {
        v.push_back(0.5 * (values[k - 1] + values[k]));
        c.push_back(0);
        --room;
      }
      v.push_back(values[k]);
      c.push_back(creases[k]);
    }
    values = std::move(v);
    creases = std::move(c);
  }
  if (values.size() < 4) four();
}

// ---- grid evaluation -----------------------------------------------------------------------------

namespace {

// Whether every old value is among the new ones (both sorted).
bool is_subset(int n_old, const double* o, int n_new, const double* v) {
  // The comparison is exact, which works because each round copies the earlier line values
  // unchanged. An empty old set passes, as the first round needs.
  int j = 0;
  for (int i = 0; i < n_old; ++i) {
    while (j < n_new && v[j] < o[i]) ++j;
    if (j >= n_new || v[j] != o[i]) return false;
  }
  return true;
}

// The negated comparison also reports decreasing values and NaN, not just equal ones.
bool has_equal_neighbours(int n, const double* v) {
  for (int i = 1; i < n; ++i)
    if (!(v[i] > v[i - 1])) return true;
  return false;
}

// A control point of dim values as a float point; false for a zero weight or a value that is not
// finite.
bool to_point(const double* c, int dim, float* out) {
  if (dim == 4) {
    // With four values the first three are divided by the weight, hence the refusal of zero.
    // Missing coordinates of lower dimensions become 0 in the other branch.
    if (c[3] == 0.0) return false;
    const float inv = static_cast<float>(1.0 / c[3]);
    for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(c[k] * inv);
  } else {
    for (int k = 0; k < 3; ++k) out[k] = k < dim ? static_cast<float>(c[k]) : 0.0f;
  }
  return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
}

}  // namespace

// Fills the new grid, three floats per node with u running fastest, by copying the nodes whose u
// and v lines are both old and evaluating the rest. Returns 0, 1 for line sets that do not fit
// together, or 2 for a point that to_point refuses; new_points may then be partly filled. With no
// old lines everything is evaluated in the pass over new u lines.
int scan_surface_eval_grid(const BSpline& spline, int old_nu, int old_nv, const double* old_u, const double* old_v,
                           const float* old_points, int new_nu, int new_nv, const double* new_u, const double* new_v,
                           float* new_points, const scan_degenerate_sides& sides) {
  if (!is_subset(old_nu, old_u, new_nu, new_u) || !is_subset(old_nv, old_v, new_nv, new_v)) {
    myprintf("params not a subset\n");
    return 1;
  }
  if (has_equal_neighbours(new_nu, new_u) || has_equal_neighbours(new_nv, new_v)) {
    myprintf("params identical\n");
    return 1;
  }
  const BSplineDir& U = spline.dirs[1];
  const BSplineDir& V = spline.dirs[2];
  const int dim = spline.dim();
  const int nu_c = U.n, nv_c = V.n;
  const size_t sdim = static_cast<size_t>(dim);
  auto at = [&](int i, int j) { return new_points + 3 * (static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(new_nu)); };
  // Where each old u line sits among the new ones (-1 for a new line).
  std::vector<int> u_old_of(static_cast<size_t>(new_nu), -1), v_old_of(static_cast<size_t>(new_nv), -1);
  // The searches here have no upper bound of their own: they rely on the subset check above to
  // find each old value before the new ones run out.
  for (int i = 0, j = 0; i < old_nu; ++i) {
    while (new_u[j] < old_u[i]) ++j;
    u_old_of[static_cast<size_t>(j)] = i;
  }
  for (int i = 0, j = 0; i < old_nv; ++i) {
    while (new_v[j] < old_v[i]) ++j;
    v_old_of[static_cast<size_t>(j)] = i;
  }
  // Holds the control points of the reduced curve for both passes, hence the larger of the two
  // counts. Weights stay in these values, and the division waits until the final point.
  std::vector<double> curve(sdim * static_cast<size_t>(std::max(nu_c, nv_c)));
  double value[4];
  // New v lines at the old u lines: rows of old v lines are copied, new ones go through the spline
  // reduced to a u curve at v.
  if (old_nu > 0) {
    for (int j = 0; j < new_nv; ++j) {
      const int oj = v_old_of[static_cast<size_t>(j)];
      if (oj >= 0) {
        for (int i = 0; i < new_nu; ++i) {
          const int oi = u_old_of[static_cast<size_t>(i)];
          if (oi < 0) continue;
          const float* src = old_points + 3 * (static_cast<size_t>(oi) + static_cast<size_t>(oj) * static_cast<size_t>(old_nu));
          std::copy(src, src + 3, at(i, j));
        }
        continue;
      }
      // Each of the nu_c control columns is evaluated at v once, which leaves a curve in u with
      // nu_c control points. The nodes of this row then cost one curve evaluation each instead of
      // a full surface evaluation.
      for (int c = 0; c < nu_c; ++c)
        bspline_values_at(0.0, V.order, nv_c, 0, new_v[j], V.knots.data(), spline.coefs.data() + static_cast<size_t>(c) * sdim,
                          dim, dim * nu_c, curve.data() + static_cast<size_t>(c) * sdim, nullptr);
      for (int i = 0; i < new_nu; ++i) {
        // Nodes on new u lines are left to the next pass, which covers every v line, old and new;
        // this way no node is computed twice.
        if (u_old_of[static_cast<size_t>(i)] < 0) continue;
        bspline_values_at(0.0, U.order, nu_c, 0, new_u[i], U.knots.data(), curve.data(), dim, dim, value, nullptr);
        if (!to_point(value, dim, at(i, j))) return 2;
      }
    }
  }
  // New u lines along every v line, through the spline reduced to a v curve at u.
  for (int i = 0; i < new_nu; ++i) {
    if (u_old_of[static_cast<size_t>(i)] >= 0) continue;
    for (int r = 0; r < nv_c; ++r)
      bspline_values_at(0.0, U.order, nu_c, 0, new_u[i], U.knots.data(),
                        spline.coefs.data() + static_cast<size_t>(r) * sdim * static_cast<size_t>(nu_c), dim, dim,
                        curve.data() + static_cast<size_t>(r) * sdim, nullptr);
    for (int j = 0; j < new_nv; ++j) {
      bspline_values_at(0.0, V.order, nv_c, 0, new_v[j], V.knots.data(), curve.data(), dim, dim, value, nullptr);
      if (!to_point(value, dim, at(i, j))) return 2;
    }
  }
  // A collapsed side is one point.
  for (int side = 0; side < 4; ++side) {
    if (!sides.side[side]) continue;
    // Sides 0 and 1 are the first and last u line, 2 and 3 the first and last v line. Copying one
    // node over the whole side removes the rounding differences between its separately evaluated
    // points.
    if (side < 2) {
      const int i = side == 0 ? 0 : new_nu - 1;
      for (int j = 1; j < new_nv; ++j) std::copy(at(i, 0), at(i, 0) + 3, at(i, j));
    } else {
      const int j = side == 2 ? 0 : new_nv - 1;
      for (int i = 1; i < new_nu; ++i) std::copy(at(0, j), at(0, j) + 3, at(i, j));
    }
  }
  return 0;
}

// ---- the scan ------------------------------------------------------------------------------------

namespace {

const char* scan_name(const surface_record* s) { return s->name ? s->name : "(no name)"; }

// The scanned range of direction d: the knot range, less a margin that the trim loops cut away.
void scan_range(const param_surface* s, int d, const double chain_lo[2], const double chain_hi[2], bool chains,
                double range[2][2]) {
  // Chains wholly beyond the spline's range leave it whole: narrowing would leave nothing.
  if (!chains || chain_lo[d] >= range[d][1] || chain_hi[d] <= range[d][0]) return;
  // A loop box that stops short of the range does not by itself show that the margin is cut away.
  // Each end is therefore probed at the middle of the other direction and moved to the box only if
  // the classification there is 0. A range of 0 to 10 with loops from 2 to 7 becomes 2 to 7 when
  // both probes give 0.
  const int o = 1 - d;
  const double mid = 0.5 * (range[o][0] + range[o][1]);
  if (range[d][0] < chain_lo[d]) {
    double uv[2];
    uv[d] = range[d][0], uv[o] = mid;
    if (trimmed_piece_classify_point(s, &s->root, uv, 0.0f, nullptr, nullptr, 0, nullptr) == 0) range[d][0] = chain_lo[d];
  }
  if (range[d][1] > chain_hi[d]) {
    double uv[2];
    uv[d] = range[d][1], uv[o] = mid;
    if (trimmed_piece_classify_point(s, &s->root, uv, 0.0f, nullptr, nullptr, 0, nullptr) == 0) range[d][1] = chain_hi[d];
  }
}

// The interval of sorted lines holding x: the last line at or below it, clamped to the intervals.
int cell_of(const std::vector<double>& lines, double x) {
  const auto it = std::upper_bound(lines.begin(), lines.end(), x);
  const int k = static_cast<int>(it - lines.begin()) - 1;
  return std::clamp(k, 0, static_cast<int>(lines.size()) - 2);
}

// The lines of one direction in increasing order; crease runs parallel to value, and both must
// grow together.
struct scan_lines {
  std::vector<double> value;
  std::vector<int> crease;
  int n() const { return static_cast<int>(value.size()); }
};

}  // namespace

// Builds the surface's grid in rounds: evaluate the nodes, derive tolerances, give each line an
// error, mark crowded intervals, then halve intervals for the next round. Returns 0 with grid,
// parameter range, root indices and box replaced, or 1 on failure. The surface's own grid is
// written after the last round, apart from the clearing of its lines when an evaluation fails.
int scan_surface(param_surface* s) {
  // Directions 1 and 2 hold u and v here, so three entries must exist before they are read.
  if (!s->spline || s->spline->ndirs() < 3) return 1;
  const BSpline& sp = *s->spline;
  const int dim = sp.dim();
  if (dim != 3 && dim != 4) return 1;
  // Range of each direction.
  double range[2][2] = {{sp.dirs[1].first_knot(), sp.dirs[1].last_knot()}, {sp.dirs[2].first_knot(), sp.dirs[2].last_knot()}};
  double chain_lo[2] = {DBL_MAX, DBL_MAX}, chain_hi[2] = {-DBL_MAX, -DBL_MAX};
  for (const uv_chain& c : s->root.loops()) {
    double mn[2], mx[2];
    if (c.npnts() < 1) continue;
    uv_chain_box(c, mn, mx);
    for (int d = 0; d < 2; ++d) chain_lo[d] = std::min(chain_lo[d], mn[d]), chain_hi[d] = std::max(chain_hi[d], mx[d]);
  }
  // Loops without points leave the box inverted, with its low end above its high end; that counts
  // as having no chains.
  const bool chains = !s->root.loops().empty() && chain_lo[0] <= chain_hi[0];
  for (int d = 0; d < 2; ++d) scan_range(s, d, chain_lo, chain_hi, chains, range);

  scan_lines lines[2];
  for (int d = 0; d < 2; ++d) scan_initial_lines(sp.dirs[static_cast<size_t>(d + 1)], range[d][0], range[d][1], lines[d].value, lines[d].crease);
  scan_degenerate_sides sides;
  for (int d = 0; d < 2; ++d) {
    const BSplineDir& D = sp.dirs[static_cast<size_t>(d + 1)];
    // A side counts as collapsed only if the first or last line still lies on the end knot. Once
    // the range has been narrowed, the outer line is an ordinary curve whose points must not be
    // merged.
    sides.side[2 * d] = lines[d].value.front() == D.first_knot() && param_surface_degenerate_side(s, d, 0);
    sides.side[2 * d + 1] = lines[d].value.back() == D.last_knot() && param_surface_degenerate_side(s, d, 1);
  }
  int relative = 1;
  const float t = get_triangulation_tolerance(&relative);

  scan_lines old[2];
  std::vector<float> pts, old_pts;
  std::vector<float> err[2];
  std::vector<int> marks[2];
  std::vector<int> counts;
  for (int round = 0;; ++round) {
    const int nu = lines[0].n(), nv = lines[1].n();
    const size_t nodes = static_cast<size_t>(nu) * static_cast<size_t>(nv);
    try {
      pts.assign(3 * nodes, 0.0f);
    } catch (const std::bad_alloc&) {
      myprintf("failed to allocate %ld bytes for surface eval\n", static_cast<long>(nodes * 12));
      if (old_pts.empty()) return 1;  // not even the first grid: nothing to keep
      // Falls back to the previous round's lines and points, which belong together, so the scan
      // ends with a coarser but complete grid.
      lines[0] = std::move(old[0]);
      lines[1] = std::move(old[1]);
      pts = std::move(old_pts);
      break;
    }
    const int rc = scan_surface_eval_grid(sp, old[0].n(), old[1].n(), old[0].value.data(), old[1].value.data(),
                                          old_pts.data(), nu, nv, lines[0].value.data(), lines[1].value.data(),
                                          pts.data(), sides);
    if (rc != 0) {
      if (rc == 2) myprintf("error defining surface %s\n", scan_name(s));
      s->grid_u.clear();
      s->grid_v.clear();
      return 1;
    }
    auto P = [&](int i, int j) { return pts.data() + 3 * (static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(nu)); };
    // Box and the largest extent of a single line on each axis.
    float mn[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, mx[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    float ext_v_line[3] = {0, 0, 0}, ext_u_line[3] = {0, 0, 0};  // lines running along u, along v
    for (int j = 0; j < nv; ++j) {
      float lmn[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, lmx[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
      for (int i = 0; i < nu; ++i)
        for (int k = 0; k < 3; ++k) lmn[k] = std::min(lmn[k], P(i, j)[k]), lmx[k] = std::max(lmx[k], P(i, j)[k]);
      for (int k = 0; k < 3; ++k) {
        ext_v_line[k] = std::max(ext_v_line[k], lmx[k] - lmn[k]);
        mn[k] = std::min(mn[k], lmn[k]), mx[k] = std::max(mx[k], lmx[k]);
      }
    }
    for (int i = 0; i < nu; ++i) {
      float lmn[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, lmx[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
      for (int j = 0; j < nv; ++j)
        for (int k = 0; k < 3; ++k) lmn[k] = std::min(lmn[k], P(i, j)[k]), lmx[k] = std::max(lmx[k], P(i, j)[k]);
      for (int k = 0; k < 3; ++k) ext_u_line[k] = std::max(ext_u_line[k], lmx[k] - lmn[k]);
    }
    // Direction tolerances.
    float tol_d[2] = {t, t};
    if (relative) {
      auto dist = [](const float* a, const float* b) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
      };
      float lu = 0.0f, lv = 0.0f;
      for (int i = 1; i < nu; ++i) lu += dist(P(i - 1, nv / 2), P(i, nv / 2));
      for (int j = 1; j < nv; ++j) lv += dist(P(nu / 2, j - 1), P(nu / 2, j));
      // A relative tolerance is a fraction of the polyline length of the middle line in that
      // direction: 0.001 on a length of 200 gives 0.2.
      tol_d[0] = t * lu, tol_d[1] = t * lv;
    }
    for (int k = 0; k < 3; ++k) {
      // Far from the origin float coordinates carry rounding noise that would look like bending,
      // so the tolerance does not drop below a millionth of the coordinate size. The line extent
      // caps this: lines lying in the plane x = 1000 have no extent in x, so that axis adds 0
      // rather than 0.001.
      const float floor_k = 1e-6f * std::max(std::fabs(mn[k]), std::fabs(mx[k]));
      tol_d[0] = std::max(tol_d[0], std::min(ext_v_line[k], floor_k));
      tol_d[1] = std::max(tol_d[1], std::min(ext_u_line[k], floor_k));
    }
    const float tol_min = std::min(tol_d[0], tol_d[1]);
    // Line errors.
    for (int d = 0; d < 2; ++d) err[d].assign(static_cast<size_t>(lines[d].n()), 0.0f);
    for (int i = 1; i + 1 < nu; ++i) {
      // A kink does not flatten however close the lines come, so measuring it would ask for splits
      // in every round.
      if (lines[0].crease[static_cast<size_t>(i)]) continue;
      const double* u = lines[0].value.data();
      float e = 0.0f;
      for (int j = 0; j < nv; ++j) e = std::max(e, three_point_deviation(P(i - 1, j), P(i, j), P(i + 1, j), u[i - 1], u[i], u[i + 1]));
      err[0][static_cast<size_t>(i)] = e;
    }
    for (int j = 1; j + 1 < nv; ++j) {
      if (lines[1].crease[static_cast<size_t>(j)]) continue;
      const double* v = lines[1].value.data();
      float e = 0.0f;
      for (int i = 0; i < nu; ++i) e = std::max(e, three_point_deviation(P(i, j - 1), P(i, j), P(i, j + 1), v[j - 1], v[j], v[j + 1]));
      err[1][static_cast<size_t>(j)] = e;
    }
    // Warped cells raise the errors of the lines across their shorter size.
    if (nu < k_scan_max_lines && nv < k_scan_max_lines)
      for (int i = 0; i + 1 < nu; ++i)
        for (int j = 0; j + 1 < nv; ++j) {
          const float *A = P(i, j), *B = P(i + 1, j), *E = P(i + 1, j + 1), *F = P(i, j + 1);
          const float w = quad_warp(A, B, E, F);
          std::vector<float>& eu = err[0];
          std::vector<float>& ev = err[1];
          const size_t ui = static_cast<size_t>(i), vj = static_cast<size_t>(j);
          // A cell beside a line already over tolerance is passed over, since that line may bring
          // a split anyway. Errors raised by earlier cells count too, so neighbouring cells do not
          // each add their own.
          if (!(w > tol_min) || eu[ui] > tol_d[0] || eu[ui + 1] > tol_d[0] || ev[vj] > tol_d[1] || ev[vj + 1] > tol_d[1])
            continue;
          float across_u = 0.0f, across_v = 0.0f;
          for (int k = 0; k < 3; ++k) {
            const float a = 0.5f * (A[k] + F[k]) - 0.5f * (B[k] + E[k]);
            const float b = 0.5f * (A[k] + B[k]) - 0.5f * (F[k] + E[k]);
            across_u += a * a, across_v += b * b;
          }
          // The two sums are squared distances between midpoints of opposite sides. The cell is to
          // be halved along its longer size: with across_u 4 and across_v 9 the v lines are
          // raised. Ties go to v.
          if (!(across_u > across_v)) {
            ev[vj] = std::max(ev[vj], w);
            ev[vj + 1] = std::max(ev[vj + 1], w);
          } else {
            eu[ui] = std::max(eu[ui], w);
            eu[ui + 1] = std::max(eu[ui + 1], w);
          }
        }
    // Cells crowded with trim-loop points are halved both ways.
    for (int d = 0; d < 2; ++d) marks[d].assign(static_cast<size_t>(lines[d].n() - 1), 0);
    const size_t n_cells = static_cast<size_t>(nu - 1) * static_cast<size_t>(nv - 1);
    counts.assign(n_cells, 0);
    for (int li = 0; li < s->n_loops; ++li) {
      const loop* lp = s->loops[li];
      if (!lp) continue;
      for (const std::unique_ptr<coedge>& c : lp->coedges) {
        if (!c || !c->p_curve) continue;
        const std::vector<double>& p = c->p_curve->pnts;
        for (size_t k = 0; k + 1 < p.size(); k += 2) {
          // Points outside the scanned range are clamped into the border cells, which keeps the
          // index below n_cells.
          const size_t ioff = static_cast<size_t>(cell_of(lines[0].value, p[k])) +
                              static_cast<size_t>(cell_of(lines[1].value, p[k + 1])) * static_cast<size_t>(nu - 1);
          GB_ASSERT(ioff < n_cells);
          ++counts[ioff];
        }
      }
    }
    // Grid lines run right across the surface, so one crowded cell marks its whole u interval and
    // its whole v interval.
    for (int j = 0; j + 1 < nv; ++j)
      for (int i = 0; i + 1 < nu; ++i)
        if (counts[static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(nu - 1)] > k_scan_max_cell_points)
          marks[0][static_cast<size_t>(i)] = marks[1][static_cast<size_t>(j)] = 1;
    // The next round's lines.
    bool grew = false;
    scan_lines next[2];
    for (int d = 0; d < 2; ++d) {
      const scan_lines& L = lines[d];
      const int n = L.n();
      int room = k_scan_max_lines - n;
      GB_ASSERT(room >= 0);
      scan_lines& N = next[d];
      N.value.reserve(static_cast<size_t>(std::min(2 * n, k_scan_max_lines)));
      for (int l = 0; l + 1 < n; ++l) {
        const double x0 = L.value[static_cast<size_t>(l)], x1 = L.value[static_cast<size_t>(l + 1)], h = x1 - x0;
        N.value.push_back(x0);
        N.crease.push_back(L.crease[static_cast<size_t>(l)]);
        // With no room left the remaining lines are still copied, so the next set keeps every
        // present line.
        if (room <= 0) continue;
        const float* e = err[d].data();
        // An error at a line asks for splits on both sides, but an interval is spared when the one
        // across the line is at least about 1.414 times as long. With widths 1 and 2 only the 2 is
        // halved; with 1 and 1.2 both are. This keeps neighbouring spacings from drifting apart.
        const bool before_short = l == 0 || x0 - L.value[static_cast<size_t>(l - 1)] < 1.4142135623 * h;
        const bool after_short = l + 2 >= n || L.value[static_cast<size_t>(l + 2)] - x1 < 1.4142135623 * h;
        const bool split = marks[d][static_cast<size_t>(l)] || (e[l] > tol_d[d] && before_short) || (e[l + 1] > tol_d[d] && after_short);
        if (!split) continue;
        const double m = 0.5 * (x0 + x1);
        // When no double lies between the two lines the midpoint rounds to one of them. Adding it
        // would give equal neighbours, which the grid evaluation refuses.
        if (m == x0 || m == x1) {
          parallel_lock_guard lock(proj_lock_enabled() != 0);
          myprintf("crazy subdivision for surface %s!\n", scan_name(s));
          continue;
        }
        N.value.push_back(m);
        // The midpoint starts as an ordinary line, so the next round measures its deviation.
        N.crease.push_back(0);
        --room;
        grew = true;
      }
      N.value.push_back(L.value.back());
      N.crease.push_back(L.crease.back());
      if (N.n() > k_scan_max_lines) {
        myprintf("internal error in scan_surface\n");
        return 1;
      }
    }
    // A smooth surface settles in a few rounds, each halving what is still too coarse. A jump in
    // the surface (knots mended to a near-zero span) never settles and gains only the lines beside
    // it each round, every round paying for the whole grid: the rounds are bounded.
    if (!grew || round + 1 >= k_scan_max_rounds) break;
    // The finished grid is kept as the old one, both for copying its nodes and as the fallback if
    // the next allocation fails. When the loop ends before this step, lines and pts still match
    // and the proposed lines are dropped.
    old[0] = std::move(lines[0]);
    old[1] = std::move(lines[1]);
    old_pts = std::move(pts);
    pts = std::vector<float>();
    lines[0] = std::move(next[0]);
    lines[1] = std::move(next[1]);
  }

  const int nu = lines[0].n(), nv = lines[1].n();
  float mn[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, mx[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  // The box is taken afresh because the one inside the loop may belong to a grid that was given
  // up. It bounds the grid nodes, not the spline's control points.
  for (size_t k = 0; k + 2 < pts.size(); k += 3)
    for (int c = 0; c < 3; ++c) mn[c] = std::min(mn[c], pts[k + static_cast<size_t>(c)]), mx[c] = std::max(mx[c], pts[k + static_cast<size_t>(c)]);
  for (int d = 0; d < 2; ++d) {
    s->param_start[d] = lines[d].value.front();
    s->param_end[d] = lines[d].value.back();
  }
  s->grid_u = std::move(lines[0].value);
  s->grid_v = std::move(lines[1].value);
  s->grid_u.shrink_to_fit();
  s->grid_v.shrink_to_fit();
  s->grid_nu = nu;
  s->grid_nv = nv;
  // Sizes belong to the grid they were made on.
  std::vector<float>().swap(s->grid_sizes);
  pts.shrink_to_fit();
  s->grid_points = std::move(pts);
  // The root piece covers the whole grid; its indices are those of the first and last lines, hence
  // the counts less one.
  s->root.index_lo[0] = s->root.index_lo[1] = 0;
  s->root.index_hi[0] = static_cast<uint16_t>(nu - 1);
  s->root.index_hi[1] = static_cast<uint16_t>(nv - 1);
  for (int c = 0; c < 3; ++c) s->root.box_min[c] = mn[c], s->root.box_max[c] = mx[c];
  return 0;
}

}  // namespace gridbrick
