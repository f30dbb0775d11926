// Evaluation and choice of splitting lines: each candidate is weighed by its length, the rounding
// of its node count, the balance of the halves, its angles with the boundary, the closeness of
// other boundary nodes, elongation and short sides; the lightest wins, six-node patterns first.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "geoprim/sl_helpers.h"
#include "quadmesh/sl_base.h"
#include "quadmesh/sl_loop_geometry.h"
#include "quadmesh/sl_search.h"
#include "quadmesh/sl_shell.h"
#include "quadmesh/sl_steps.h"
#include "utils/interrupt.h"

namespace gridbrick {

namespace {
constexpr double deg = 0.01745329252;
// This value lies slightly below pi, so an angle computed as exactly straight already tests as
// greater than sl_pi.
constexpr double sl_pi = 3.1415926;
}  // namespace

// Sums a penalty over the four angles the line makes with its neighbouring edges: f and g at A, h
// and l at B. An end that the code marks as having no angles of its own gets the neutral angle e
// instead. A non-zero kind also replaces angles above the transition ideal on the chosen side, f
// and l for kind 1, g and h for kind 2.
double SL_angle_weight(const double* A, const double* Ap, const double* An, const double* B, const double* Bp,
                       const double* Bn, double bound, const SL_params* p, int code, int kind) {
  double d = p->all_triangles != 0 ? 1.047197551 : 1.570796327;
  double e = kind ? d * std::fabs(p->transition_angle_scale) : d;
  double f = SL_vertex_angle(Ap, A, B), g = SL_vertex_angle(B, A, An);
  double h = SL_vertex_angle(Bp, B, A), l = SL_vertex_angle(A, B, Bn);
  if (code == 1 || code == 3 || code == 5) f = g = e;
  if (code == 2 || code == 3 || code == 4) h = l = e;
  if (kind) {
    double m = p->transition_ideal_angle * deg;
    if (kind == 1 || kind == 3) {
      if (f > m) f = e;
      if (l > m) l = e;
    }
    if (kind == 2 || kind == 3) {
      if (g > m) g = e;
      if (h > m) h = e;
    }
  }
  // The penalty is zero at the angles that fit whole elements. For quadrilaterals these are 90 and
  // 180 degrees: 180 gives |0.5 - 0.375| - 0.125 = 0, while 270 gives 0.25. For triangles they are
  // 60, 120 and 180 degrees.
  auto phi = [&](double t) {
    if (p->all_triangles != 0) return std::fabs(std::fabs(std::fabs(t * 0.2387324146 - 0.5) - 0.125) - 0.125);
    return std::fabs(std::fabs(t * 0.1591549431 - 0.375) - 0.125);
  };
  double w1 = p->angle_weight * (phi(f) + phi(g) + phi(h) + phi(l));
  if (w1 < bound && p->small_angle_factor != 0) {
    double r = SL_min4(f, g, h, l);
    // Sharp angles scale the sum up by how far the smallest falls below the ideal. With d at 90
    // degrees and r at 45, d / r - 1 is 1, so the factor is 1 + small_angle_factor.
    if (r < d) w1 = w1 * (1 + p->small_angle_factor * (SL_safe_divide(d, r) - 1));
  }
  if (w1 < bound && p->concave_bonus != 0) {
    double v;
    if (code == 1) v = SL_vertex_angle_reflex(Bp, B, Bn, A);
    else if (code == 2) v = SL_vertex_angle_reflex(Ap, A, An, B);
    else if (code == 0) v = SL_max(SL_vertex_angle_reflex(Bp, B, Bn, A), SL_vertex_angle_reflex(Ap, A, An, B));
    else v = sl_pi;
    // A line that leaves a concave corner is made lighter in proportion to the excess over a
    // straight angle. A 270 degree corner takes off half of concave_bonus, because 0.3183 is 1 /
    // pi.
    if (v > sl_pi) w1 = w1 * (1 - p->concave_bonus * (v - sl_pi) * 0.3183098862);
  }
  return w1;
}

// Penalises a line that passes close to other boundary nodes. It finds the node nearest to the
// plane through the line, with normal N, and compares that distance with the shortest edge at the
// line's ends. The result is 0 when no node is near, and *mindist is written only if some node was
// measured.
double SL_boundary_error(int a, int b, const int* loop, double** xyz, int inner, const double* A, const double* Ap,
                         const double* An, const double* B, const double* Bp, const double* Bn, const SL_params* p,
                         int code, double* mindist) {
  if (p->boundary_weight == 0) return 0;
  int n = loop[0];
  double N[3];
  if (SL_line_plane(A, B, Ap, An, Bp, Bn, N, 0)) return 0;
  (void)SL_normalize(N, N);
  double L = SL_dist(A, B);
  int na = loop[1 + a], nb = loop[1 + b];
  double r = -1;
  double an = SL_dot(A, N);
  for (int i = 0; i < n; i++) {
    if (i == a || i == b) continue;
    if (!inner && (i == (a + 1) % n || i == (a + n - 1) % n || i == (b + 1) % n || i == (b + n - 1) % n)) continue;
    int node = loop[1 + i], next = loop[1 + (i + 1) % n];
    // Positions a and b are skipped above, so this match needs a node that occurs more than once
    // in the loop. The line would then repeat an existing edge, and the huge weight rules it out
    // against ordinary candidates.
    if ((node == na && next == nb) || (node == nb && next == na)) return 1e14;
    const double* P = xyz[node];
    // Only nodes closer than L to both ends count, which limits the test to the lens-shaped region
    // around the line.
    if (SL_dist(P, A) < L && SL_dist(P, B) < L) {
      double q = std::fabs(SL_dot(P, N) - an);
      if (r < 0 || q < r) r = q;
    }
  }
  double t;
  // t is the squared length of the shortest edge next to the line. A point end has no edges of its
  // own, so codes 1 and 5 measure at B, and codes 2 and 4 at A.
  switch (code) {
    case 0: case 6: case 7: case 8:
      t = SL_min4(SL_dist2(A, Ap), SL_dist2(A, An), SL_dist2(B, Bp), SL_dist2(B, Bn));
      break;
    case 1: case 5:
      t = SL_min(SL_dist2(B, Bp), SL_dist2(B, Bn));
      break;
    case 2: case 4:
      t = SL_min(SL_dist2(A, Ap), SL_dist2(A, An));
      break;
    default:
      SL_prnt(3, "can't calculate boundary error\n");
      return 0;
  }
  if (r < 0) return 0;
  if (mindist) *mindist = r;
  double R = r * r, L2 = L * L;
  // With s the shortest edge, the tests read r < s/2 for lines over 4s, r < s/4 over 2s (or at
  // once with use_normal), and r < s/8 over s. Each has r below s/2, so s/r - 2 is positive. For s
  // = 1, r = 0.2, L = 3 the second test holds and the penalty is 3 times the weight.
  if ((R < 0.25 * t && L2 > 16 * t) || (R < 0.0625 * t && (p->use_normal != 0 || L2 > 4 * t)) ||
      (R < 0.015625 * t && L2 > t))
    return p->boundary_weight * (std::sqrt(SL_safe_divide(t, R)) - 2);
  return 0;
}

// Weighs down lines that would cut off a bad small patch; it expects a < b. With one interval and
// b - a == 3 the patch is the quadrilateral A, An, Bp, B, whose corners An and Bp are not touched
// by the line and so must already be within max_angle. The n - 3 branch does the same on the other
// side.
double SL_corner_guard(int a, int b, int n, const double* A, const double* Ap, const double* An, const double* B,
                       const double* Bp, const double* Bn, double max_angle, int c) {
  double amax = max_angle * deg;
  if (c == 1) {
    if (b - a == 3 && (SL_vertex_angle(A, An, Bp) > amax || SL_vertex_angle(An, Bp, B) > amax)) return 5e13;
    if (b - a == n - 3 && (SL_vertex_angle(A, Ap, Bn) > amax || SL_vertex_angle(Ap, Bn, B) > amax)) return 5e13;
  }
  if (c == 2 && amax < 6.283185307 && (b - a == 2 || b - a == n - 2)) return 1e14;
  return 0;
}

// Sorts a line across a six-node loop by which corners exceed the angle bound. The size of the
// case is its rank and the sign tells the side: 4 is three corners in a row, 3 an end and one
// neighbour, 2 both neighbours of the opposite end, 1 a single end. The tests run from the highest
// rank down, so the first match is the strongest. *c receives the interval count.
int SL_six_node_case(const double* A, const double* Ap, const double* An, const double* B, const double* Bp,
                     const double* Bn, int case_in, double p7, double p8, double p101, double nc, int* c,
                     const double* axis) {
  double amax = p7 * deg;
  double a2 = p101 != 0 ? p101 * deg : amax;
  auto angle = SL_vertex_angle;
  auto about = [&](const double* x, const double* y, const double* z) {
    return axis ? SL_angle_about_axis(x, y, z, axis) : SL_vertex_angle(x, y, z);
  };
  // Ranks below the one already held are not tested, as such a candidate could not win in
  // SL_choose_line.
  int ai = std::abs(case_in);
  if (angle(Bn, Ap, A) > amax && angle(Ap, A, An) > amax && angle(A, An, Bp) > amax) {
    *c = 4;
    return 4;
  }
  if (angle(Ap, Bn, B) > amax && angle(Bn, B, Bp) > amax && angle(B, Bp, An) > amax) {
    *c = 4;
    return -4;
  }
  if (ai <= 3 && !((angle(Ap, A, An) <= amax && about(An, A, Ap) <= sl_pi) ||
                   (angle(A, An, Bp) <= amax && about(Bp, An, A) <= sl_pi))) {
    *c = 3;
    return 3;
  }
  if (ai <= 3 && !((angle(Ap, Bn, B) <= amax && about(Ap, Bn, B) <= sl_pi) ||
                   (angle(Bn, B, Bp) <= amax && about(Bn, B, Bp) <= sl_pi))) {
    *c = 3;
    return -3;
  }
  if (ai <= 2 && SL_vertex_angle_reflex(Ap, Bn, B, A) > amax && SL_vertex_angle_reflex(B, Bp, An, A) > amax) {
    *c = 2;
    return 2;
  }
  if (ai <= 2 && SL_vertex_angle_reflex(Bn, Ap, A, B) > amax && SL_vertex_angle_reflex(A, An, Bp, B) > amax) {
    *c = 2;
    return -2;
  }
  if (ai <= 1 && !(angle(Ap, A, An) <= a2 && SL_vertex_angle_reflex(Ap, A, An, B) <= sl_pi)) {
    *c = angle(Bn, B, Bp) <= a2 ? (p8 <= nc ? 2 : 1) : 1;
    return 1;
  }
  if (ai <= 1 && !(angle(Bn, B, Bp) <= a2 && SL_vertex_angle_reflex(Bn, B, Bp, A) <= sl_pi)) {
    *c = angle(Ap, A, An) <= a2 ? (p8 <= nc ? 2 : 1) : 1;
    return -1;
  }
  *c = case_in == 0 ? (p8 <= nc ? 2 : 1) : 4711;
  return 0;
}

int SL_parity_free(int inner, int n, double p53) {
  return (inner > 0 || p53 == 2 || (p53 == 1 && n % 2)) ? 1 : 0;
}

// A line with c intervals leaves halves of b - a + c and n - (b - a) + c nodes. Unless parity is
// free, c takes the parity of b - a, which makes the first half even, and the second too when n is
// even. An all-quadrilateral mesh needs even loops. Zero becomes the smallest allowed count: 2
// when even is required, 1 when free.
int SL_round_count(int a, int b, double nc, int free) {
  if (!free) {
    int c = (b - a) % 2 == 0 ? SL_round_even(nc) : SL_round_odd(nc);
    return c == 0 ? 2 : c;
  }
  int c = int(std::floor(nc + 0.5));
  return c == 0 ? 1 : c;
}

// Compares squared distances over all node pairs and takes one root at the end. Inner loops sit at
// the tail of the node list, so perforated_search leaves them out by shortening n.
double SL_loop_diameter(const int* loop, double** xyz, const int* ho, const SL_params* p) {
  int n = loop[0];
  if (p->perforated_search != 0) n -= SL_inner_size(ho);
  double best = 0;
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++) best = SL_max(best, SL_dist2(xyz[loop[1 + i]], xyz[loop[1 + j]]));
  double D = std::sqrt(best);
  if (D < 5e-16) SL_prnt(-4, "pressure drop\n");
  return D;
}

// Fallback for when no line was found: looks for an inner loop of a single node and answers a line
// from position 0 to it, with *nnc = -1 as the mark for removal. For n = 12 and inner loops of 3
// and 1 nodes, first starts at 8, moves to 11 and stops there. *sl is allocated here if it was
// null.
int SL_point_line(int n, const int* ho, int* ns, int** sl, int* nnc, int level) {
  if (!ho || ho[0] <= 0) return 0;
  int first = n - SL_inner_size(ho);
  for (int j = 1; j <= ho[0]; j++) {
    if (std::abs(ho[j]) == 1) {
      if (!*sl && !(*sl = SL_iloc(2))) SL_exit(3);
      (*sl)[0] = 0;
      (*sl)[1] = first;
      *ns = 1;
      *nnc = -1;
      if (level > 0) SL_prnt(3, "unconnectable prescribed point removed\n");
      return 1;
    }
    first += std::abs(ho[j]);
  }
  return 0;
}

// Answers the interval count of line a-b, or -1 when none can be given, and writes its weight.
// Terms are added from cheap to costly and the work stops once the sum reaches bound, so a weight
// at or above bound may be incomplete.
int SL_weigh_line(int a, int b, double bound, double* weight, double D, double loop_ratio, const int* loop,
                  double** xyz, SL_context* ctx, int case_in, int* case_out, const int* ho) {
  const SL_params* p = &ctx->p;
  int n = loop[0];
  bool inner = ho && ho[0] > 0;
  const double *A, *Ap, *An, *B, *Bp, *Bn;
  int code = SL_line_ends(a, b, loop, xyz, ho, &A, &Ap, &An, &B, &Bp, &Bn);
  double L = SL_dist(A, B);
  double sL = -1, sR = -1;
  // The point's own size is used only on lines longer than hint_factor times the loop diameter; on
  // shorter ones the size stays -1, meaning none.
  if (p->point_end_size != 0 && (code == 1 || code == 2) && L > ctx->hint_factor * D) {
    if (code == 1) sL = p->point_end_size;
    else sR = p->point_end_size;
  }
  double nc = SL_nuel(A, Ap, An, B, Bp, Bn, p, L, sL > 0 ? 2 * sL : -1, sR > 0 ? 2 * sR : -1);
  if (nc < 0) return -1;
  int c;
  double g = 0;
  *case_out = 0;
  if (!(p->six_node_patterns != 0 && n == 6 && !inner)) {
    c = SL_round_count(a, b, nc, SL_parity_free(ho ? ho[0] : 0, n, p->single_triangles));
    if (p->single_triangles == 1 && n == 5) c = 1;
    if (!inner && p->single_triangles != 2)
      g = SL_corner_guard(a, b, n, A, Ap, An, B, Bp, Bn, p->max_interior_angle, c);
  } else {
    bool has_normal = ctx->plane_normal[0] != 0 || ctx->plane_normal[1] != 0 || ctx->plane_normal[2] != 0;
    *case_out = SL_six_node_case(A, Ap, An, B, Bp, Bn, case_in, p->max_interior_angle, p->two_interval_count,
                                 p->second_angle_bound, nc, &c, has_normal ? ctx->plane_normal : nullptr);
  }
  double f = (code >= 1 && code <= 5) ? p->point_length_weight : p->length_weight;
  double w = f * L / D + g;
  auto done = [&]() {
    *weight = w;
    return w >= bound;
  };
  if (done()) return c;
  if (n > 8) {
    if (nc > 1) w += p->rounding_weight * SL_divide_pos(std::fabs(nc - c), nc);
    if (!inner) {
      double f4 = (p->large_loop_nodes != 0 && n > p->large_loop_nodes)
                      ? SL_max(p->large_loop_balance, p->balance_weight)
                      : p->balance_weight;
      // Balance is zero for equal halves and grows towards 1 for lopsided ones: with n = 12, b - a
      // = 6 gives 0 and b - a = 4 gives a third of the weight.
      w += f4 * std::fabs(2.0 * (b - a) - n) / n;
    }
    if (done()) return c;
  }
  int kind = 0;
  if ((n != 6 || p->six_node_patterns == 0) && !inner && c == 1 && p->transition_angle_scale != 0 &&
      p->all_triangles == 0) {
    // An undivided line over two edges cuts off a triangle; kind tells SL_angle_weight on which
    // side it lies.
    if (b - a == 2) kind = 2;
    else if (n == b - a + 2) kind = 1;
  }
  w += SL_angle_weight(A, Ap, An, B, Bp, Bn, bound, p, code, kind);
  if (done()) return c;
  if (n > 8) {
    w += SL_boundary_error(a, b, loop, xyz, inner, A, Ap, An, B, Bp, Bn, p, code, nullptr);
    // Elongation concerns only lines longer than two thirds of the diameter. A loop_ratio of 0 is
    // worked out here from the reference plane extents, again for each candidate that gets this
    // far.
    if (w < bound && p->elongation_ratio != 0 && c >= p->elongation_min_intervals && D / L < 1.5) {
      double r = loop_ratio;
      if (r == 0) {
        double d = 0, h = 0;
        if (SL_reference_plane(n, loop + 1, xyz, nullptr, nullptr, 3, &d, &h, nullptr, 0) == 0)
          r = SL_safe_divide(d, h);
      }
      if (r > p->elongation_ratio) w += p->elongation_weight * L / D;
    }
    if (done()) return c;
  }
  if (p->short_side_weight != 0 && c > 6 && n > 6 && !inner) {
    int s = SL_imin(b - a, n - (b - a));
    // s is the edge count of the shorter half. A line of 9 intervals against 3 edges adds (9 / 3 -
    // 2) = 1 times the weight.
    if (2 * s < c) w += p->short_side_weight * (double(c) / s - 2);
  }
  *weight = w;
  // Size hints go into the context only for a line within the bound, so a heavier later candidate
  // does not overwrite them.
  if (w <= bound) {
    ctx->size_left = sL > 0 ? sL : -1;
    ctx->size_right = sR > 0 ? sR : -1;
  }
  return c;
}

// Weighs all candidates in sl and moves the best to its front. On return *ns is 1 or 0, *nnc is
// the number of new nodes on the line (-1: drop the prescribed point), and *status is 1 when no
// line was acceptable. The return value 1 reports an interruption; the best line found until then
// is still processed.
int SL_choose_line(int* loop, double** xyz, int* ns, int** sl, SL_context* ctx, int* nnc, int* pattern,
                   const int* ho, int* status, int step, int general_flag, double loop_ratio, int no_normal,
                   double* diameter, int* distorted, int* last_pair, double* normal) {
  SL_params* p = &ctx->p;
  int n = loop[0];
  bool inner = ho && ho[0] > 0;
  *status = 0;
  if (step == 0 && distorted) *distorted = 0;
  *nnc = 0;
  *pattern = 0;
  if (*ns <= 0) {
    if (p->point_removal_weight != 0 && SL_point_line(n, ho, ns, sl, nnc, int(p->message_level))) return 0;
    if (p->print_level != 0) SL_prnt(3, "no possible splitting line\n");
    *ns = 0;
    return 0;
  }
  if (n < 4) {
    SL_prnt(3, "number of nodes < 4\n");
    *ns = 0;
    return 0;
  }
  SL_context_reset(ctx);
  ctx->nlines = *ns;
  double D;
  // Later steps reuse the diameter of an earlier one if the loop has inner loops or use_normal is
  // set; the caller must keep *diameter between steps.
  if (step != 0 && (inner || p->use_normal != 0) && diameter && *diameter >= 0) {
    D = *diameter;
  } else {
    D = SL_loop_diameter(loop, xyz, ho, p);
    if (diameter) *diameter = D;
  }
  double N[3] = {0, 0, 0};
  bool have_normal = false;
  bool six = n == 6 && !inner && p->six_node_patterns != 0;
  if (no_normal == 0 && p->use_normal != 0 && normal) {
    // The normal is computed at step 0 and then reused from the caller's array, so steps must
    // begin with 0.
    if (step == 0) SL_loop_normal(n, loop + 1, xyz, normal, int(p->two_dimensional));
    SL_copy3(normal, N);
    have_normal = true;
  }
  if (six) {
    if (!have_normal) {
      SL_loop_normal(n, loop + 1, xyz, N, int(p->two_dimensional));
      have_normal = true;
    }
    SL_copy3(N, ctx->plane_normal);
  }
  int held_a = -1, held_b = -1, held_case = 0, held_c = 0;
  double held_w = DBL_MAX;
  int result = 0;
  for (int k = 0; k < *ns; k++) {
    if (SL_stop_flag(ctx) || SL_signal_pending() ||
        (p->progress_reporting != 0 && InterruptCheck(nullptr, k, *ns, "choosing splitting lines", nullptr, 0.2))) {
      result = 1;
      break;
    }
    int a = (*sl)[2 * k], b = (*sl)[2 * k + 1];
    double w = 0;
    int cs = 0;
    int c = SL_weigh_line(a, b, held_a < 0 ? DBL_MAX : held_w, &w, D, loop_ratio, loop, xyz, ctx, held_case, &cs, ho);
    if (p->message_level > 2 && cs != 0) std::printf("%d of %d, case %d -> %d\n", k, *ns, held_case, cs);
    if (c < 0) continue;
    bool wins;
    // A higher case rank beats a lower one whatever the weights; weight decides only between equal
    // ranks. The strict comparison keeps the earlier of two equal lines.
    if (held_a < 0) wins = true;
    else if (std::abs(cs) == std::abs(held_case)) wins = w < held_w;
    else wins = std::abs(cs) > std::abs(held_case);
    if (!wins) continue;
    if (cs == 0 && general_flag) {
      if (!have_normal) {
        SL_loop_normal(n, loop + 1, xyz, N, int(p->two_dimensional));
        have_normal = true;
      }
      const double *A, *Ap, *An, *B, *Bp, *Bn;
      SL_line_ends(a, b, loop, xyz, ho, &A, &Ap, &An, &B, &Bp, &Bn);
      double a1 = SL_angle_about_axis(B, A, Ap, N), a2 = SL_angle_about_axis(An, A, B, N);
      double b1 = SL_angle_about_axis(A, B, Bp, N), b2 = SL_angle_about_axis(Bn, B, A, N);
      // At each end the two angles add up to the interior angle if the line runs inside the loop,
      // and to a full turn more if it runs outside. A right-angled corner gives 1.57 or 7.85; the
      // limit 6.5 lies just above one turn, 6.28, to allow for rounding.
      if (a1 + a2 > 6.5 || b1 + b2 > 6.5) {
        if (p->message_level > 2) std::printf("bad sl suppressed (angles %g %g %g %g)\n", a1, a2, b1, b2);
        if (held_a >= 0) continue;
        // With nothing held yet the bad line is kept at the largest weight, so a later line of
        // ordinary weight replaces it.
        w = DBL_MAX;
      }
    }
    held_a = a;
    held_b = b;
    held_case = cs;
    held_w = w;
    held_c = c;
  }
  if (held_a >= 0) *nnc = held_c - 1;
  *pattern = held_case;
  if (held_a < 0 || *nnc > p->max_elements) {
    *nnc = 0;
    *status = 1;
    if (p->print_level != 0) SL_prnt(3, "no acceptable splitting line\n");
  } else if (p->point_removal_weight != 0 && held_w > p->point_removal_weight) {
    int code = SL_line_ends(held_a, held_b, loop, xyz, ho, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (code >= 1 && code <= 5) {
      *nnc = -1;
      if (p->print_level != 0)
        SL_prnt(3, "illegal prescribed point removed (w = %g > %g)\n", held_w, p->point_removal_weight);
    }
  }
  if (no_normal == 0 && last_pair) {
    if (step == 0) {
      last_pair[0] = last_pair[1] = -1;
    }
    if (step != 0 && *nnc >= 0 && *status == 0 && held_a >= 0) {
      int na = loop[1 + held_a], nb = loop[1 + held_b];
      // Choosing the same node pair as in the previous step means no progress. This exit leaves
      // *ns at 0 but *status at 0 as well, so callers must look at *ns.
      if (na == last_pair[0] && nb == last_pair[1]) {
        if (p->print_level != 0) SL_prnt(3, "stale splitting line\n");
        *ns = 0;
        return result;
      }
      last_pair[0] = na;
      last_pair[1] = nb;
    }
  }
  if (held_a >= 0) {
    (*sl)[0] = held_a;
    (*sl)[1] = held_b;
  }
  if (*status == 0 && p->distorting_weight != 0 && held_w > p->distorting_weight && *nnc >= 1 && *pattern == 0 &&
      !(p->use_normal != 0 && n < 7)) {
    // A distorting line is refused outright on larger loops when its weight passes 100, or when
    // the allowance of such lines is used up. Otherwise it is accepted, and loops of more than 8
    // nodes count it against the allowance.
    if ((held_w > 100 && n > 8) || (distorted && *distorted >= p->max_distorting_lines)) {
      *nnc = 0;
      *status = 1;
      if (p->print_level != 0)
        SL_prnt(3, "elements distorted (w = %g > %g, nne = %d)\n", held_w, p->distorting_weight, n);
    } else {
      if (n > 8 && distorted) (*distorted)++;
      if (p->message_level > 0)
        SL_prnt(2, "elements distorted (w = %g > %g, nne = %d, %d)\n", held_w, p->distorting_weight, n,
                distorted ? *distorted : -1);
    }
  } else if (*status == 0) {
    // A case without new nodes is an ordinary split, pattern 0; a six-node loop without a special
    // case gets pattern 1.
    if (*nnc == 0 && *pattern != 0) {
      if (p->message_level > 2) std::printf("case %d -> 0\n", *pattern);
      *pattern = 0;
    } else if (*pattern == 0 && six) {
      *pattern = 1;
    }
  }
  *ns = *status == 0 ? 1 : 0;
  if (*status == 0 && *pattern == 0 && !inner && n < 9) {
    int d1 = held_b - held_a, d2 = n - d1;
    int before = *nnc;
    if (held_w <= 100) {
      // Small loops may not get more new nodes than a half has edges. For n = 8 with d1 = 2 and
      // three new nodes, *nnc drops to 1: two intervals, leaving halves of 4 and 8 nodes.
      if (d1 < *nnc) *nnc = d1 - 1;
      if (d2 < *nnc) *nnc = d2 - 1;
      if (*nnc < 0) SL_prnt(-4, "nnc >= 0\n");
    } else {
      *nnc = (p->single_triangles == 0 && d1 % 2 == 0) ? 1 : 0;
    }
    if (p->message_level > 0 && before != *nnc) SL_prnt(0, "nne = %d = %d + %d, nnc = %d%s", n, d1, d2, before, "");
    if (p->message_level > 0 && before != *nnc) SL_prnt(0, held_w <= 100 ? " -> %d\n" : " -> %d (bad SL)\n", *nnc);
  }
  return result;
}

}  // namespace gridbrick
