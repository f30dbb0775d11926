// Flat images of curved surfaces for the splitting: the serendipity interpolation surface through
// four corners and four side middles of the loop (sampled on a grid with its arc lengths), and the
// unrolling of a cone or cylinder around an axis; both with their way back after the final passes.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "geoprim/sl_helpers.h"
#include "quadmesh/sl_base.h"
#include "quadmesh/sl_shell.h"
#include "quadmesh/sl_special.h"
#include "quadmesh/sl_steps.h"

namespace gridbrick {

namespace {

// Gives the nodes of a loop flat positions and later brings the mesh back to space. For positive
// flattening the loop yields eight control points, a grid is sampled from them, and nodes convert
// through the nearest sample; for negative flattening cone_first and cone_final work about an
// axis. SL_cone drives both: mode 0 saves the coordinates and flattens, another mode restores the
// saved nodes and maps those added since. The grid must be built before mode 0, and
// SL_interp_output, which clears it, must wait for the way back.
constexpr double two_pi = 6.283185307179586;

double* grid_point(SL_interp* s, int i, int j) { return &s->grid[std::size_t(5 * (i * s->n + j))]; }
const double* grid_point(const SL_interp* s, int i, int j) { return &s->grid[std::size_t(5 * (i * s->n + j))]; }

void unit(const double* v, double* out) {
  double l = SL_length(v);
  for (int k = 0; k < 3; k++) out[k] = l > 0 ? v[k] / l : 0;
}

// The local frame of grid point (i, j) for an offset D: unit vectors along i and j pointing
// forward in the grid, the signs of the neighbours chosen, and the unit normal of those
// neighbours. offset_i / offset_j tell which way the point lies (NaN: use D).
struct grid_frame {
  double ui[3], uj[3], normal[3];
  int si, sj;
};

// With D given, its projection on the forward direction decides whether to look back; with a null
// D the signs of off_i and off_j do. The first row can't look back and the last must, so n has to
// be at least 2.
grid_frame frame_at(const SL_interp* s, int i, int j, const double* D, double off_i, double off_j) {
  grid_frame f;
  int n = s->n;
  const double* G = grid_point(s, i, j);
  double di[3], dj[3];
  // Along i.
  {
    bool back = i == n - 1;
    if (!back) {
      SL_sub(grid_point(s, i + 1, j), G, di);
      double u[3];
      unit(di, u);
      double along = D ? SL_dot(D, u) : off_i;
      if (along < 0 && i > 0) back = true;
    }
    if (back) SL_sub(grid_point(s, i - 1, j), G, di);
    f.si = back ? -1 : 1;
    double fwd[3];
    SL_scale(f.si, di, fwd);
    unit(fwd, f.ui);
  }
  {
    bool back = j == n - 1;
    if (!back) {
      SL_sub(grid_point(s, i, j + 1), G, dj);
      double u[3];
      unit(dj, u);
      double along = D ? SL_dot(D, u) : off_j;
      if (along < 0 && j > 0) back = true;
    }
    if (back) SL_sub(grid_point(s, i, j - 1), G, dj);
    f.sj = back ? -1 : 1;
    double fwd[3];
    SL_scale(f.sj, dj, fwd);
    unit(fwd, f.uj);
  }
  double c[3];
  // The raw differences enter here, so the normal flips whenever one of them looks back; callers
  // multiply by si * sj to keep the sign of the height the same on every side.
  SL_cross(dj, di, c);
  unit(c, f.normal);
  return f;
}

}  // namespace

void SL_serendipity(double xi, double eta, double* N) {
  // Middles come first because each corner is the bilinear function less half of its two
  // neighbouring middles. At xi = eta = 0 the middles are 1/2 and the corners 1/4 - 1/2 = -1/4,
  // which add up to 1.
  N[4] = (1 - xi * xi) * (1 + eta) / 2;
  N[5] = (1 - xi) * (1 - eta * eta) / 2;
  N[6] = (1 - xi * xi) * (1 - eta) / 2;
  N[7] = (1 + xi) * (1 - eta * eta) / 2;
  N[0] = (1 + xi) * (1 + eta) / 4 - (N[4] + N[7]) / 2;
  N[1] = (1 - xi) * (1 + eta) / 4 - (N[4] + N[5]) / 2;
  N[2] = (1 - xi) * (1 - eta) / 4 - (N[5] + N[6]) / 2;
  N[3] = (1 + xi) * (1 - eta) / 4 - (N[6] + N[7]) / 2;
}

// The four smallest angles become corners, and the position half way between two of them, by node
// count, a middle. Answers 1 with s unchanged when fewer than four corners can be found.
int SL_interp_corners(const int* loop, double** xyz, SL_interp* s, const SL_params* p) {
  if (!(p->flattening > 0 && p->interpolation_points != 0)) return 0;
  int n = loop[0];
  std::vector<double> angle(static_cast<std::size_t>(n));
  for (int i = 0; i < n; i++)
    angle[std::size_t(i)] = SL_vertex_angle(xyz[loop[1 + (i + n - 1) % n]], xyz[loop[1 + i]], xyz[loop[1 + (i + 1) % n]]);
  int c[4] = {-1, -1, -1, -1};
  for (int k = 0; k < 4; k++) {
    double best = 4;
    for (int i = 0; i < n; i++)
      if (angle[std::size_t(i)] < best) {
        best = angle[std::size_t(i)];
        c[k] = i;
      }
    if (c[k] >= 0) angle[std::size_t(c[k])] = 4;
  }
  for (int i = 0; i < n; i++)
    if (angle[std::size_t(i)] < 1.570796327) {
      SL_prnt(3, "unstable interpolation surface\n");
      break;
    }
  // In loop order c[k] and c[k + 1] bound one side, which is what SL_serendipity expects: function
  // 4 + k belongs between corners k and k + 1, the last side closing on corner 0.
  std::sort(c, c + 4);
  int m[4];
  for (int k = 0; k < 3; k++) m[k] = (c[k] + c[k + 1] + 1) / 2;
  // Half way from the last corner round to the first, as for the other sides.
  m[3] = (n + c[0] - c[3] + 1) / 2 + c[3];
  // With n = 12 and corners 2, 5, 8 and 11, the last middle is (12 + 2 - 11 + 1) / 2 + 11 = 13,
  // which wraps to 1.
  if (m[3] >= n) m[3] -= n;
  for (int k = 0; k < 4; k++) {
    if (c[k] < 0 || c[k] >= n || m[k] < 0 || m[k] >= n) {
      SL_prnt(3, "can't get parameters for interpolation surface\n");
      return 1;
    }
  }
  for (int k = 0; k < 4; k++) {
    SL_copy3(xyz[loop[1 + c[k]]], s->C[k]);
    SL_copy3(xyz[loop[1 + m[k]]], s->C[4 + k]);
  }
  return 0;
}

void SL_interp_grid(SL_interp* s, const SL_params* p) {
  s->n = 0;
  s->grid.clear();
  if (!(p->flattening > 0)) return;
  if (p->interpolation_points == 0) SL_prnt(-4, "can't create facets using transfinite interpolation\n");
  double t = std::trunc(p->interpolation_points);
  if (!(t >= 2 && t < 46341)) SL_prnt(-4, "error: p[74] = %g\n", p->interpolation_points);
  int n = int(t);
  s->n = n;
  s->grid.assign(std::size_t(5 * n * n), 0.0);
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n; j++) {
      double N[8];
      SL_serendipity(2.0 * i / (n - 1) - 1, 2.0 * j / (n - 1) - 1, N);
      double* g = grid_point(s, i, j);
      for (int k = 0; k < 3; k++) {
        g[k] = 0;
        for (int q = 0; q < 8; q++) g[k] += N[q] * s->C[q][k];
      }
      // Lengths add up from the sample before, so i and j must rise. Each grid line starts at 0 on
      // its own.
      g[3] = i == 0 ? 0 : grid_point(s, i - 1, j)[3] + SL_dist(g, grid_point(s, i - 1, j));
      g[4] = j == 0 ? 0 : grid_point(s, i, j - 1)[4] + SL_dist(g, grid_point(s, i, j - 1));
    }
  }
}

// The node becomes its two arc lengths and its height over the surface, measured from the nearest
// sample; the first sample wins a tie.
void SL_to_grid(double* node, const SL_interp* s) {
  int n = s->n;
  int bi = 0, bj = 0;
  double best = DBL_MAX;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double d = SL_dist2(node, grid_point(s, i, j));
      if (d < best) {
        best = d;
        bi = i;
        bj = j;
      }
    }
  const double* G = grid_point(s, bi, bj);
  double D[3];
  SL_sub(node, G, D);
  grid_frame f = frame_at(s, bi, bj, D, 0, 0);
  double c = SL_dot(D, f.ui), e = SL_dot(D, f.uj);
  double h = f.si * f.sj * SL_dot(D, f.normal);
  node[0] = G[3] + c;
  node[1] = G[4] + e;
  node[2] = h;
}

void SL_from_grid(double* node, const SL_interp* s) {
  int n = s->n;
  int bi = 0, bj = 0;
  double best = DBL_MAX;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      const double* g = grid_point(s, i, j);
      // The height takes no part in finding the sample; the signs of the leftover offsets then
      // pick the neighbours on the point's own side.
      double d = (node[0] - g[3]) * (node[0] - g[3]) + (node[1] - g[4]) * (node[1] - g[4]);
      if (d < best) {
        best = d;
        bi = i;
        bj = j;
      }
    }
  const double* G = grid_point(s, bi, bj);
  double oi = node[0] - G[3], oj = node[1] - G[4];
  grid_frame f = frame_at(s, bi, bj, nullptr, oi, oj);
  double z = node[2];
  for (int k = 0; k < 3; k++) node[k] = G[k] + oi * f.ui[k] + oj * f.uj[k] + f.si * f.sj * z * f.normal[k];
}

void SL_interp_output(int* nn, double*** xyz, int* ne, int*** el, int* nef, SL_interp* s, const SL_params* p) {
  if (!(p->flattening > 0 && p->interpolation_points != 0) || s->n == 0) return;
  auto add = [&](const double* q) {
    if (SL_dproc(xyz, *nn + 1)) SL_exit(3);
    double* v = SL_dloc(3);
    if (!v) SL_exit(3);
    SL_copy3(q, v);
    (*xyz)[*nn] = v;
    return (*nn)++;
  };
  int kind = int(p->flattening);
  // Kinds 2 and 6 add the outline with two lines across, 3 and 7 the facets, 4 and 8 both.
  if (kind == 2 || kind == 4 || kind == 6 || kind == 8) {
    int ids[8];
    for (int k = 0; k < 8; k++) ids[k] = add(s->C[k]);
    int ring[8] = {ids[0], ids[4], ids[1], ids[5], ids[2], ids[6], ids[3], ids[7]};
    SL_insert_element(ne, el, nef, 8, ring, *nn);
    int a[2] = {ids[4], ids[6]}, b[2] = {ids[5], ids[7]};
    SL_insert_element(ne, el, nef, 2, a, *nn);
    SL_insert_element(ne, el, nef, 2, b, *nn);
  }
  if (kind == 3 || kind == 4 || kind == 7 || kind == 8) {
    for (int i = 0; i + 1 < s->n; i++)
      for (int j = 0; j + 1 < s->n; j++) {
        int q[4] = {add(grid_point(s, i, j)), add(grid_point(s, i, j + 1)), add(grid_point(s, i + 1, j + 1)),
                    add(grid_point(s, i + 1, j))};
        SL_insert_element(ne, el, nef, 4, q, *nn);
      }
  }
  s->grid.clear();
  s->n = 0;
}

namespace {

// alpha is the half angle, positive when the radius grows towards B; apex added to a height above
// A gives the signed axial distance from the cone's tip.
struct cone_axis {
  double A[3], B[3], d[3], L, alpha, apex;
  bool cylinder;
};

cone_axis axis_of(const SL_params* p) {
  cone_axis c;
  c.A[0] = p->cone_ax;
  c.A[1] = p->cone_ay;
  c.A[2] = p->cone_az;
  c.B[0] = p->cone_bx;
  c.B[1] = p->cone_by;
  c.B[2] = p->cone_bz;
  double v[3];
  SL_sub(c.B, c.A, v);
  c.L = SL_length(v);
  unit(v, c.d);
  c.alpha = std::atan2(p->cone_radius_b - p->cone_radius_a, c.L);
  c.cylinder = std::fabs(c.alpha) <= 0.17;
  // Radii 1 and 3 over L = 4 give 1 * 4 / 2 = 2, a tip 2 before A; radii 3 and 1 give -6, a tip 6
  // beyond it. Equal radii count as a cylinder and never reach the division.
  c.apex = c.cylinder ? 0 : p->cone_radius_a * c.L / (p->cone_radius_b - p->cone_radius_a);
  return c;
}

// First position of each inner part of the loop.
std::vector<int> part_starts(int m, const int* ho) {
  std::vector<int> starts;
  if (!ho || ho[0] <= 0) return starts;
  int end = m;
  for (int j = ho[0]; j >= 1; j--) {
    // Inner parts sit at the end of the loop: m = 20 with parts of 4 and 6 gives 14, then 10.
    end -= std::abs(ho[j]);
    starts.push_back(end);
  }
  return starts;
}

void cone_first(int* nn, double*** xyz, const SL_params* p, int* ne, int*** el, const int* ho, SL_cone_state* st) {
  if (*ne != 1) SL_prnt(-4, "ne == 1\n");
  int* loop = (*el)[0];
  int m = loop[0];
  const int nn0 = *nn;
  std::vector<int> uses(static_cast<std::size_t>(nn0), 0);
  for (int i = 0; i < m; i++) uses[std::size_t(loop[1 + i])]++;
  // Angles count from the lowest-numbered node the loop visits just once, since a node visited
  // twice may need two angles.
  int R = loop[1];
  for (int v = 0; v < nn0; v++)
    if (uses[std::size_t(v)] == 1) {
      R = v;
      break;
    }
  st->reference = R;
  cone_axis ax = axis_of(p);
  st->apex = ax.apex;
  double** t = *xyz;
  int ccw = 0;
  if (!ax.cylinder && p->cone_peak != 0) {
    int S = loop[1];
    for (int i = 0; i < m; i++)
      if (loop[1 + i] == R) S = loop[1 + (i + 1) % m];
    double AR[3], SR[3], c[3];
    SL_sub(ax.A, t[R], AR);
    SL_sub(t[S], t[R], SR);
    SL_cross(AR, SR, c);
    // The normal of the triangle R, A, S against the axis shows which way round the loop runs, and
    // so the sign of the turn made at the peak.
    ccw = SL_vector_angle(ax.d, c) > M_PI / 2 ? 1 : 0;
  }
  std::vector<int> starts = part_starts(m, ho);
  std::vector<int> turn(static_cast<std::size_t>(nn0), INT32_MIN);
  // Flat coordinates per loop position (duplicates get their own).
  std::vector<double> flat(std::size_t(3 * m));
  std::vector<int> node_of(static_cast<std::size_t>(m));
  int turns = 0;
  double prev = 0, lo = DBL_MAX, hi = -DBL_MAX;
  int room = nn0;
  for (int pos = 0; pos < m; pos++) {
    int v = loop[1 + pos];
    const double* q = &st->saved[std::size_t(3 * v)];
    double rel[3];
    SL_sub(q, ax.A, rel);
    double y = SL_dot(rel, ax.d);
    double foot[3];
    for (int k = 0; k < 3; k++) foot[k] = ax.A[k] + y * ax.d[k];
    double x = SL_dist(q, foot);
    double phi = SL_angle_about_axis(&st->saved[std::size_t(3 * R)], ax.A, q, ax.d);
    bool at_peak = !ax.cylinder && p->cone_peak != 0 && SL_dist2(q, ax.B) < 1e-8;
    if (pos == 0) {
    } else if (std::find(starts.begin(), starts.end(), pos) != starts.end()) {
      // With no point before it in its part, this one is shifted by whole turns towards the range
      // of angles seen so far.
      turns = 0;
      while (phi > hi && phi - two_pi >= lo - 1e-12) phi -= two_pi;
      while (phi < lo && phi + two_pi <= hi + 1e-12) phi += two_pi;
    } else if (at_peak) {
      // A point on the axis has no angle of its own, so it takes the previous one a full turn on.
      phi = ccw == 0 ? prev + two_pi : prev - two_pi;
      turns += ccw == 0 ? 1 : -1;
      if (p->message_level > 0) SL_prnt(2, "point is on peak of closed cone\n");
    } else {
      // Jumps over half a turn count as crossing the cut: with prev 6.2 and turns 0, a phi of 0.1
      // becomes 6.38 and turns 1.
      phi += two_pi * turns;
      if (phi - prev > 3.1415926) {
        phi -= two_pi;
        turns--;
      } else if (prev - phi > 3.1415926) {
        phi += two_pi;
        turns++;
      }
    }
    int node = v;
    if (turn[std::size_t(v)] == INT32_MIN) {
      turn[std::size_t(v)] = turns;
    } else if (turn[std::size_t(v)] != turns && room > 0) {
      // The same node seen again one turn on: a copy takes this position.
      if (SL_dproc(xyz, *nn + 1)) SL_exit(3);
      double* copy = SL_dloc(3);
      if (!copy) SL_exit(3);
      SL_copy3(q, copy);
      (*xyz)[*nn] = copy;
      // Copy i becomes node nn0 + i and copies[i] names its original, the pairing fold_duplicates
      // relies on.
      st->copies.push_back(v);
      node = (*nn)++;
      loop[1 + pos] = node;
      room--;
    }
    node_of[std::size_t(pos)] = node;
    flat[std::size_t(3 * pos)] = x;
    flat[std::size_t(3 * pos + 1)] = y;
    flat[std::size_t(3 * pos + 2)] = phi;
    prev = phi;
    lo = std::min(lo, phi);
    hi = std::max(hi, phi);
  }
  // Centring keeps psi within half the sector on either side of 0, inside the range atan2 can
  // return in cone_final.
  st->centre = (lo + hi) / 2;
  if (p->message_level > 0)
    SL_prnt(0, "center = %g, sector = %g\n", st->centre * 57.29577951, (hi - lo) * std::sin(ax.alpha) * 57.29577951);
  std::vector<char> done(static_cast<std::size_t>(*nn), 0);
  for (int pos = 0; pos < m; pos++) {
    int v = node_of[std::size_t(pos)];
    if (done[std::size_t(v)]) continue;
    done[std::size_t(v)] = 1;
    double x = flat[std::size_t(3 * pos)], y = flat[std::size_t(3 * pos + 1)] + ax.apex;
    double z = flat[std::size_t(3 * pos + 2)] - st->centre;
    double* out = (*xyz)[v];
    if (ax.cylinder) {
      out[0] = x;
      out[1] = y;
      out[2] = z * x;
    } else {
      // Unrolling shrinks angles by sin(alpha): radii 1 and 3 over L = 4 give 0.447, so a full
      // turn covers 161 degrees. The flat radius is the axial distance from the tip, not the slant
      // length.
      double psi = z * std::sin(ax.alpha);
      out[0] = 0;
      out[1] = y * std::cos(psi);
      out[2] = y * std::sin(psi);
    }
  }
}

// Folds the duplicates back onto their nodes and closes the node table up behind them.
void fold_duplicates(int* nn, double*** xyz, int ne, int** el, SL_cone_state* st) {
  int nn0 = st->nn0, nn1 = st->nn1;
  int gap = nn1 - nn0;
  if (gap <= 0) return;
  for (int e = 0; e < ne; e++)
    for (int k = 1; k <= el[e][0]; k++) {
      // Nodes below nn0 stay, copies return to their originals and later nodes move down: with nn0
      // = 10, nn1 = 12 and 15 nodes, 10 becomes copies[0], 12 becomes 10 and 13 nodes remain.
      int& v = el[e][k];
      if (v >= nn0 && v < nn1) v = st->copies[std::size_t(v - nn0)];
      else if (v >= nn1) v -= gap;
    }
  for (int v = nn0; v < nn1; v++) std::free((*xyz)[v]);
  for (int v = nn1; v < *nn; v++) (*xyz)[v - gap] = (*xyz)[v];
  *nn -= gap;
  st->nn1 = nn0;
}

void cone_final(int* nn, double*** xyz, SL_interp* s, const SL_params* p, int ne, int** el, SL_cone_state* st) {
  if (*nn < st->nn0) SL_prnt(-4, "somewhat mysterious\n");
  // Original nodes return exactly, without rounding. This also puts the reference node back in
  // space, which the directions e and w below depend on.
  for (int v = 0; v < st->nn0; v++)
    if ((*xyz)[v]) SL_copy3(&st->saved[std::size_t(3 * v)], (*xyz)[v]);
  fold_duplicates(nn, xyz, ne, el, st);
  if (p->flattening > 0) {
    if (s->n > 0)
      for (int v = st->nn0; v < *nn; v++) SL_from_grid((*xyz)[v], s);
    return;
  }
  cone_axis ax = axis_of(p);
  const double* R = (*xyz)[st->reference];
  double BA[3], RA[3], w0[3], w[3], e0[3], e[3];
  SL_sub(ax.B, ax.A, BA);
  SL_sub(R, ax.A, RA);
  SL_cross(BA, RA, w0);
  unit(w0, w);
  // e points from the axis to the reference node, so phi = 0 falls there as it did in cone_first.
  SL_cross(w, ax.d, e0);
  unit(e0, e);
  // The flat radius keeps the sign of the apex side: negative for cones that narrow towards B,
  // positive for cones that widen, so that both come back exactly.
  double side = st->apex < 0 ? -1 : 1;
  for (int v = st->nn0; v < *nn; v++) {
    double* q = (*xyz)[v];
    double axial, radius, phi;
    if (ax.cylinder) {
      phi = SL_safe_divide(q[2], q[0]) + st->centre;
      axial = q[1];
      radius = q[0];
    } else {
      double psi = std::atan2(side * q[2], side * q[1]);
      phi = st->centre + SL_safe_divide(psi, std::sin(ax.alpha));
      double rho = std::sqrt(q[1] * q[1] + q[2] * q[2]);
      // Radii 3 and 1 over L = 4 have apex -6, so height 2 was stored as -4: rho is 4, axial -4 +
      // 6 = 2 and radius 3 - 2 * 2 / 4 = 2.
      axial = side * rho - st->apex;
      radius = p->cone_radius_a + (p->cone_radius_b - p->cone_radius_a) * SL_safe_divide(axial, ax.L);
    }
    for (int k = 0; k < 3; k++)
      q[k] = ax.A[k] + axial * ax.d[k] + radius * std::cos(phi) * e[k] + radius * std::sin(phi) * w[k];
  }
}

}  // namespace

void SL_cone(int* nn, double*** xyz, SL_interp* s, const SL_params* p, int mode, int* ne, int*** el, const int* ho,
             SL_cone_state* st) {
  if (p->flattening == 0) return;
  if (mode == 0) {
    if (*nn < 1) SL_prnt(-4, "nn >= 1\n");
    st->nn0 = st->nn1 = *nn;
    st->saved.assign(std::size_t(3 * *nn), 0.0);
    for (int v = 0; v < *nn; v++)
      if ((*xyz)[v]) SL_copy3((*xyz)[v], &st->saved[std::size_t(3 * v)]);
    st->copies.clear();
    st->centre = st->apex = 0;
    st->reference = -1;
    st->active = true;
    if (p->flattening > 0) {
      if (s->n > 0)
        for (int v = 0; v < *nn; v++)
          if ((*xyz)[v]) SL_to_grid((*xyz)[v], s);
      return;
    }
    cone_first(nn, xyz, p, ne, el, ho, st);
    st->nn1 = *nn;
    return;
  }
  // A second return does nothing. With flattening at -2 or below, or 5 or above, the nodes keep
  // their flat coordinates and the copies stay.
  if (!st->active || !(p->flattening > -2 && p->flattening < 5)) return;
  cone_final(nn, xyz, s, p, *ne, *el, st);
  st->active = false;
}

}  // namespace gridbrick
