// Spacing laws of new nodes on a splitting line (interval counts and node positions) and the
// placement of the nodes on the line.
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "geoprim/sl_helpers.h"
#include "quadmesh/sl_base.h"
#include "quadmesh/sl_loop_geometry.h"
#include "quadmesh/sl_search.h"
#include "quadmesh/sl_shell.h"
#include "quadmesh/sl_special.h"
#include "quadmesh/sl_steps.h"

namespace gridbrick {

// An end size here is the sum of the two loop segments meeting at that end, twice their mean:
// neighbours at distances 1 and 3 give 4. Callers therefore halve it or use a factor of 4. A
// negative input asks for measuring, a non-negative one is kept, and a null pointer means the size
// is measured just for the check.
int SL_end_sizes(const double* A, const double* Ap, const double* An, const double* B, const double* Bp,
                 const double* Bn, double* sL, double* sR, double print) {
  double left = sL ? *sL : -1, right = sR ? *sR : -1;
  if (sL && left < 0) left = SL_dist(A, Ap) + SL_dist(A, An);
  if (sR && right < 0) right = SL_dist(B, Bp) + SL_dist(B, Bn);
  if (!sL) left = SL_dist(A, Ap) + SL_dist(A, An);
  if (!sR) right = SL_dist(B, Bp) + SL_dist(B, Bn);
  bool small_l = left < 1e-8, small_r = right < 1e-8;
  if (small_l && small_r) {
    if (print != 0) SL_prnt(3, "element size given on the boundaries is too small\n");
    return 1;
  }
  // A degenerate end borrows the size of the other end, so later divisions by a size have a usable
  // value; with both too small the function has already returned 1.
  if (small_l) left = right;
  if (small_r) right = left;
  if (sL) *sL = left;
  if (sR) *sR = right;
  return 0;
}

// One routine serves two questions so that count and positions follow the same rule. With i = -1
// it answers a fractional number of intervals, otherwise the position of node i of n between 0 and
// 1. Sizes change by the factor g from either end towards the preferred size, and the middle is
// filled with size e.
double SL_preferred_spacing(double L, double ll, double lr, const SL_params* p, int n, int i) {
  if (!(i >= -1 && i < n && L > 0 && ll > 0 && lr > 0))
    SL_prnt(-4, "somewhat mysterious (i = %d, n = %d, l = %g, ll = %g, lr = %g)\n", i, n, L, ll, lr);
  double pe = p->preferred_size, g = p->growth_factor;
  int n2 = 0, n4 = 0;
  double el = 0, er = 0, e = pe;
  bool left_on = true, right_on = true;
  for (int k = 1; k < 2147483646; k++) {
    double d = 0, c = 0;
    if (left_on) {
      // The end size itself is not used again; the first interval is already one step on. With ll
      // = 1, pe = 4 and g = 2 the steps are 2 and 4, and the next, 8, passes pe and closes this
      // side.
      d = ll < pe ? ll * std::pow(g, k) : ll * std::pow(g, -k);
      if ((ll < pe && d > pe) || (ll >= pe && d < pe)) {
        d = 0;
        left_on = false;
      }
    }
    if (right_on) {
      c = lr < pe ? lr * std::pow(g, k) : lr * std::pow(g, -k);
      if ((lr < pe && c > pe) || (lr >= pe && c < pe)) {
        c = 0;
        right_on = false;
      }
    }
    // A zero marks a finished side; when both are finished, the rest of the line takes intervals
    // of size pe.
    if (d == 0 && c == 0) break;
    if (d != 0) n2++;
    if (c != 0) n4++;
    // The steps no longer fit, so they are not counted and their size becomes the middle size.
    // With L = 10, ll = lr = 1, pe = 100 and g = 2, the pair 2 and 2 fits, the pair 4 and 4 does
    // not, and e is 4 with one step left on either side.
    if (el + er + d + c > L) {
      if (d == 0) {
        e = c;
        n4--;
      } else if (c == 0) {
        e = d;
        n2--;
      } else {
        e = (d + c) / 2;
        n2--;
        n4--;
      }
      break;
    }
    el += d;
    er += c;
  }
  if (i == -1) {
    if (n2 < 1 && n4 < 1) return L / ((ll + lr) / 2);
    // In that example 6 of the length remains, so the answer is 1 + 1 + 6/4 = 3.5; the caller does
    // the rounding.
    return n2 + n4 + SL_ratio_or_zero(L - el - er, e);
  }
  // n nodes bound n + 1 intervals, and the middle absorbs the difference made by rounding. For n =
  // 3 the example gets sizes 2, 4, 4, 2.
  int n3 = n + 1 - n2 - n4;
  if (n3 < 0) return double(i + 1) / (n + 1);  // too few intervals for the transitions: equal spacing
  std::vector<double> sizes;
  for (int k = 1; k <= n2; k++) sizes.push_back(ll < pe ? ll * std::pow(g, k) : ll * std::pow(g, -k));
  for (int k = 0; k < n3; k++) sizes.push_back(e);
  // Runs downwards so that the step nearest to the right end comes last, mirroring the left side.
  for (int k = n4; k >= 1; k--) sizes.push_back(lr < pe ? lr * std::pow(g, k) : lr * std::pow(g, -k));
  double total = 0;
  for (double s : sizes) total += s;
  double sum = 0;
  for (int k = 0; k <= i; k++) sum += sizes[std::size_t(k)];
  if (i == n - 1 && std::fabs(sum + sizes.back() - total) > 1e-8)
    SL_prnt(-4,
            "somewhat mysterious (full[%d] = %g != %g,n2 = %d, n3 = %g, n4 = %d, el = %g, er = %g, pe = %g, pe3 = %g)\n",
            i, sum + sizes.back(), total, n2, double(n3), n4, el, er, pe, e);
  // Dividing by the total fits the rounded intervals to the line whatever their sum: 2, 4, 4, 2
  // gives the positions 2/12, 6/12 and 10/12.
  return total > 0 ? sum / total : double(i + 1) / (n + 1);
}

// Answers how many intervals the spacing law wants on a length L, as a fraction still to be
// rounded; -1 means failure and 0 that no intervals are wanted. Each law must agree with its
// branch in SL_spacing, which places the nodes.
double SL_nuel(const double* A, const double* Ap, const double* An, const double* B, const double* Bp, const double* Bn,
               const SL_params* p, double L, double sL, double sR) {
  if (L < 1e-8) {
    if (p->print_level != 0) SL_prnt(3, "diagonal is too short\n");
    return -1;
  }
  if (p->no_intervals != 0) return 0;
  if (SL_end_sizes(A, Ap, An, B, Bp, Bn, &sL, &sR, p->print_level)) return -1;
  int law = int(p->spacing_law);
  // The mean element size is (sL + sR) / 4, as either value covers two segments. L = 12 with sL =
  // 2 and sR = 4 gives a mean of 1.5 and 8 intervals.
  if (p->spacing_law == 0 || p->spacing_law == 1) return 4 * L / (sL + sR);
  if (law == 2 && p->spacing_law == 2) {
    if (sL > sR) std::swap(sL, sR);
    // The refinement factor moves between two limits: 0 gives 4L / (sL + sR), as for the linear
    // law, and 1 gives 2L / sL, the smaller size throughout. If less than half an interval would
    // be graded, the next line uses that second limit.
    double m = SL_safe_divide(4 * L, 2 * sL + (sR - sL) * (1 - p->refinement_factor));
    return (1 - p->refinement_factor) * m < 0.5 ? SL_safe_divide(2 * L, sL) : m;
  }
  if (p->spacing_law == 3) return SL_preferred_spacing(L, sL / 2, sR / 2, p, 0, -1);
  if (p->spacing_law == 4) {
    double q = sR / sL;
    // For nearly equal ends both logarithms below approach zero, so the plain mean is used
    // instead.
    if (q < SL_safe_divide(1, 1 + p->constant_spacing_tolerance) || q > 1 + p->constant_spacing_tolerance) {
      // The end sizes count as the terms just before and after the line's own intervals. With sL =
      // 2, sR = 16 and L = 6, r is 2 and q is 8, giving 3 - 1 = 2 intervals, of sizes 2 and 4.
      double r = SL_safe_divide(sR - sL, 2 * L + sL) + 1;
      return SL_safe_divide(std::log(q), std::log(r)) - 1;
    }
    return 4 * L / (sL + sR);
  }
  SL_prnt(-4, "somewhat mysterious in SL_nuel\n");
  return -1;
}

double SL_spacing(int i, int n, const double* A, const double* Ap, const double* An, const double* B,
                  const double* Bp, const double* Bn, const SL_context* ctx, int six) {
  const SL_params* p = &ctx->p;
  // Sizes prescribed in the context are single element sizes and are doubled to match the
  // two-segment sums; -1 makes SL_end_sizes measure them.
  double sL = ctx->size_left > 0 ? 2 * ctx->size_left : -1;
  double sR = ctx->size_right > 0 ? 2 * ctx->size_right : -1;
  // The -1 is no position; SL_place_nodes rejects it and stops the run.
  if (SL_end_sizes(A, Ap, An, B, Bp, Bn, &sL, &sR, p->print_level)) return -1;
  // Lines of a pattern divide by the end sizes alone, whatever the law: 2 and 4 give 1/3, nearer
  // to the finer end.
  if (six) return SL_safe_divide(sL, sL + sR);
  if (p->spacing_law == 0) return double(i + 1) / (n + 1);
  // Interval sizes grow by equal amounts from one end to the other. With n = 2, sL = 1 and sR = 3
  // the positions are 1/6 and 1/2, so the intervals relate as 1 : 2 : 3.
  if (p->spacing_law == 1)
    return (2 * sL * (i + 1) + (sR - sL) * SL_safe_divide(double(i) + double(i) * i, n)) / ((n + 1) * (sL + sR));
  if (p->spacing_law == 2) {
    bool mirrored = false;
    // The formula below expects the smaller size on the left, so the line is reversed: the node
    // index is counted from the other end and the result is taken from 1.
    if (sL > sR) {
      std::swap(sL, sR);
      i = n - i - 1;
      mirrored = true;
    }
    double u = 2 * sL * (i + 1), w = 2 * sL * (n + 1);
    // o is the number of intervals that grow; the others keep the smaller size. With n = 4, factor
    // 0.8, sL = 1 and sR = 3, o is 2 and the intervals relate as 1 : 1 : 1 : 2 : 3.
    int o = SL_imin(n, int(std::ceil((1 - p->refinement_factor) * (n + 1) + 0.5)));
    if (o > 0) {
      if (n - o < i) {
        int k = i + o - n;
        u += (sR - sL) * SL_safe_divide(double(k) * k + k, o);
      }
      w += (sR - sL) * (o + 1);
    }
    return mirrored ? 1 - u / w : u / w;
  }
  if (p->spacing_law == 3) return SL_preferred_spacing(SL_dist(A, B), sL / 2, sR / 2, p, n, i);
  if (p->spacing_law == 4) {
    double q = SL_safe_divide(sR, sL);
    if (q < 1e-8 || q > 1e14 || n <= 0) SL_prnt(-4, "geometrical spacing error\n");
    if (q < 1 / (1 + p->constant_spacing_tolerance) || q > 1 + p->constant_spacing_tolerance) {
      // The n + 1 intervals lie between the two end sizes, which makes n + 2 steps of ratio r. For
      // q = 8 and n = 1, r is 2 and the node sits at (4 - 2) / (8 - 2) = 1/3, between intervals
      // that relate as 2 : 4.
      double r = SL_power(q, 1.0 / (n + 2));
      return (SL_power(r, i + 2) - r) / (q - r);
    }
    return double(i + 1) / (n + 1);
  }
  SL_prnt(-4, "bad spacing method\n");
  return -1;
}

// A limit of 0 switches that side of the test off. The answer is 1 for a length outside the
// limits, and the caller decides what follows.
int SL_check_edge(const double* a, const double* b, double largest, double smallest, const char* name, double print) {
  double d = SL_dist(a, b);
  if (largest != 0 && largest < d) {
    if (print > 0) SL_prnt(3, "%s distorted (element size = %g > %g)\n", name, d, largest);
    return 1;
  }
  if (smallest != 0 && smallest > d) {
    if (print > 0) SL_prnt(3, "%s distorted (element size = %g < %g)\n", name, d, smallest);
    return 1;
  }
  return 0;
}

namespace {

// Pattern lines move their ends for each new node.
void six_node_shift(int i, const double*& A, const double*& Ap, const double*& An, const double*& B,
                    const double*& Bp, const double*& Bn, double f, int pattern, double* s0, double* s1) {
  // f is the share of the second point: with f = 0.25, mix(B, A, s0) lies a quarter of the way
  // from B to A. The results go into the caller's s0 and s1, since the end pointers still refer to
  // them after the return.
  auto mix = [&](const double* x, const double* y, double* out) {
    for (int k = 0; k < 3; k++) out[k] = (1 - f) * x[k] + f * y[k];
  };
  auto mid = [&](const double* x, const double* y, double* out) {
    for (int k = 0; k < 3; k++) out[k] = 0.5 * (x[k] + y[k]);
  };
  // Patterns 4 and -4 treat nodes 0, 1 and 2 differently and leave the ends alone from node 3 on;
  // 3 and -3 just ask whether the node is the first.
  int node = pattern == 4 || pattern == -4 ? i : (i > 2 ? 2 : i);
  switch (pattern) {
    case 1: case 2:
      mix(B, A, s0);
      B = s0;
      break;
    case -1: case -2:
      mix(A, B, s0);
      A = s0;
      break;
    case 3:
      mid(Bn, B, s0);
      if (node == 0) {
        Bp = B;
        B = s0;
      } else {
        // The old pointers are saved because the ends trade places: the line now runs from An to
        // the midpoint of B and Bn, and its neighbours must be those of the new ends.
        const double* oldA = A;
        const double* oldAn = An;
        const double* oldBp = Bp;
        Ap = oldA;
        A = oldAn;
        An = oldBp;
        Bp = B;
        B = s0;
      }
      break;
    case -3:
      // Mirror of pattern 3 with A and B exchanged and the node order reversed, so here the first
      // node is the one for which both ends change.
      mid(An, A, s0);
      if (node == 0) {
        const double* oldB = B;
        const double* oldBn = Bn;
        const double* oldAp = Ap;
        Bp = oldB;
        B = oldBn;
        Bn = oldAp;
        Ap = A;
        A = s0;
      } else {
        Ap = A;
        A = s0;
      }
      break;
    case 4:
      if (node == 0) {
        mix(Ap, A, s0);
        const double* oldA = A;
        An = oldA;
        Ap = Bn;
        A = s0;
      } else if (node == 1) {
        mix(B, A, s1);
        B = s1;
      } else if (node == 2) {
        mix(An, A, s0);
        const double* oldA = A;
        const double* oldBp = Bp;
        Ap = oldA;
        A = s0;
        An = oldBp;
      }
      break;
    case -4:
      if (node == 0) {
        mix(Bn, B, s0);
        const double* oldB = B;
        const double* oldBn = Bn;
        Bp = oldB;
        B = oldBn;
        Bn = s0;
      } else if (node == 1) {
        mix(A, B, s1);
        A = s1;
      } else if (node == 2) {
        mix(Bp, B, s0);
        const double* oldB = B;
        const double* oldBp = Bp;
        Bn = oldB;
        B = oldBp;
        Bp = s0;
      }
      break;
    default:
      break;
  }
}

}  // namespace

namespace {

// The local parameter within the segment of the polyline where the arc length t * L falls, with
// the segment's ends.
double polyline_param(const std::vector<std::array<double, 3>>& poly, double t, double L, const double** S,
                      const double** E) {
  double target = t * L, sum = 0;
  for (std::size_t j = 1; j < poly.size(); j++) {
    double seg = SL_dist(poly[j - 1].data(), poly[j].data());
    // The last segment is accepted without the length test, because rounding can leave the target
    // slightly beyond the summed length.
    if (sum + seg >= target || j + 1 == poly.size()) {
      *S = poly[j - 1].data();
      *E = poly[j].data();
      // The share of the segment already passed. With segments 2 and 3, L = 5 and t = 0.6, the
      // target is 3 and the answer 1 - 2/3 = 1/3 of the second segment.
      return 1 - SL_safe_divide(sum + seg - target, seg);
    }
    sum += seg;
  }
  *S = *E = poly.front().data();
  return 0;
}

double polyline_length(const double* A, const double* B, double** nodes, int count) {
  if (count <= 0) return SL_dist(A, B);
  double L = SL_dist(A, nodes[0]) + SL_dist(nodes[count - 1], B);
  for (int i = 1; i < count; i++) L += SL_dist(nodes[i - 1], nodes[i]);
  return L;
}

// Resizes the block of new nodes at nn to count fresh nodes.
void new_block(double*** xyz, int nn, int* have, int count) {
  if (count > *have) {
    if (SL_dproc(xyz, nn + count)) SL_exit(3);
    // New slots are nulled before the first allocation, so that a stop halfway leaves null
    // pointers and not garbage in the table.
    for (int i = *have; i < count; i++) (*xyz)[nn + i] = nullptr;
    for (int i = *have; i < count; i++) {
      double* node = SL_dloc(3);
      if (!node) SL_exit(3);
      (*xyz)[nn + i] = node;
    }
  } else {
    for (int i = count; i < *have; i++) {
      std::free((*xyz)[nn + i]);
      (*xyz)[nn + i] = nullptr;
    }
  }
  *have = count;
}

// Where the surface bulges away from a line, the projected midpoints of its intervals become new
// nodes, step by step, until every interval follows the surface within max_deviation.
void refine_line(int* nnc, const int* loop, int nn, double*** xyz, const int* sl, SL_context* ctx, const int* ho) {
  const SL_params* p = &ctx->p;
  // The loop tests intervals between two new nodes, so a line with fewer than two of them has
  // nothing to refine.
  if (*nnc < 2 || p->max_deviation == 0 || p->refinement_steps < 1) return;
  bool talk = p->print_level == 4;
  const double *A, *Ap, *An, *B, *Bp, *Bn;
  SL_line_ends(sl[0], sl[1], loop, *xyz, ho, &A, &Ap, &An, &B, &Bp, &Bn);
  double N[3] = {0, 0, 0};
  SL_line_plane(A, B, Ap, An, Bp, Bn, N, std::fabs(p->geometry_use) == 1 ? 1 : 0);
  int added = 0, best = -1, step = 0;
  double best_dev = 0;
  bool failed = false;
  for (step = 0; step <= p->refinement_steps; step++) {
    failed = false;
    for (int i = 0; i + 1 < *nnc; i++) {
      // Fetched again for each interval because SL_dproc may move the table; the node arrays it
      // points to stay where they are.
      double** t = *xyz;
      const double* P = t[nn + i];
      const double* Q = t[nn + i + 1];
      double mid[3];
      SL_lerp(0.5, P, Q, mid);
      double len = SL_dist(P, Q);
      SL_project(mid, N, 0, 1, len, 0, p, ctx->projections, ctx->ngeo, ctx->geo, -1);
      double dev = SL_point_line_dist(P, Q, mid);
      // Type 1 makes the limit relative to the interval: a deviation of 0.2 on a length of 4
      // counts as 0.05.
      if (p->refinement_type == 1) dev = SL_safe_divide(dev, len);
      if (dev < p->max_deviation) continue;
      failed = true;
      if (talk) SL_prnt(2, "invalid surface deviation (dev = %g, l = %g, step = %d)\n", dev, len, step);
      // The last round tests without inserting, so that failed tells whether the final nodes meet
      // the limit.
      if (step >= p->refinement_steps) continue;
      // The midpoint becomes a node after P; the later nodes move up.
      if (SL_dproc(xyz, nn + *nnc + 1)) SL_exit(3);
      double* node = SL_dloc(3);
      if (!node) SL_exit(3);
      SL_copy3(mid, node);
      double** table = *xyz;
      for (int j = *nnc; j > i + 1; j--) table[nn + j] = table[nn + j - 1];
      table[nn + i + 1] = node;
      // An insertion at or before the remembered node moves it up one place, and the index must
      // follow.
      if (best >= i + 1) best++;
      if (best < 0 || dev < best_dev) {
        best = i + 1;
        best_dev = dev;
      }
      (*nnc)++;
      added++;
      // Steps over the inserted node, so its two halves are first tested in the next round.
      i++;
    }
    if (!failed) break;
  }
  // An odd number of additions would upset the parity chosen for the line's count. Unless parity
  // is free, the added node with the smallest deviation is given up, as it matters least to the
  // shape.
  if (added % 2 && best >= 0 && !SL_parity_free(ho ? ho[0] : 0, loop[0], p->single_triangles)) {
    if (talk) SL_prnt(2, "remove best refinement node (position %d)\n", best);
    double** table = *xyz;
    std::free(table[nn + best]);
    for (int j = best; j + 1 < *nnc; j++) table[nn + j] = table[nn + j + 1];
    // The shift leaves the last pointer in two slots; clearing the spare one prevents a double
    // free.
    table[nn + *nnc - 1] = nullptr;
    (*nnc)--;
    added--;
  }
  if (talk) {
    if (!failed && added > 0) SL_prnt(2, "refinement (%d steps, %d nodes)\n", step, added);
    else if (failed) SL_prnt(3, "refinement failed (%d. step)\n", step);
  }
}

}  // namespace

// Places nodes on the straight line first, then, with a surface, repeats along the projected
// polyline, whose greater length may call for another count. On entry nnc is the wanted count, on
// return the count placed, and nn moves past the new nodes.
void SL_place_nodes(int* nnc, const int* loop, int* nn, double*** xyz, const int* sl, SL_context* ctx, int pattern,
                    const int* ho, int prod, int* status) {
  const SL_params* p = &ctx->p;
  if (*nnc <= 0) return;
  int a = sl[0], b = sl[1];
  int count = *nnc, have = 0;
  bool project = p->geometry_use != 0 && p->no_projection == 0;
  new_block(xyz, *nn, &have, count);
  double L = SL_dist((*xyz)[loop[1 + a]], (*xyz)[loop[1 + b]]);
  std::vector<std::array<double, 3>> poly;  // the previous pass's polyline from A to B
  for (int pass = 1;; pass++) {
    double** table = *xyz;
    for (int i = 0; i < count; i++) {
      const double *A, *Ap, *An, *B, *Bp, *Bn;
      // The ends are looked up afresh for each node, because six_node_shift redirects them and the
      // shifts must not add up.
      SL_line_ends(a, b, loop, table, ho, &A, &Ap, &An, &B, &Bp, &Bn);
      double s0[3], s1[3];
      six_node_shift(i, A, Ap, An, B, Bp, Bn, p->six_node_placement, pattern, s0, s1);
      double t = SL_spacing(i, count, A, Ap, An, B, Bp, Bn, ctx, pattern != 0);
      const double *S = A, *E = B;
      // From the second pass on, t is measured along the previous polyline. That holds copies of
      // the points, so nodes can be overwritten here without disturbing it.
      if (pass > 1) t = polyline_param(poly, t, L, &S, &E);
      if (t < 0 || t > 1) SL_prnt(-4, "bad location parameter (l = %g)\n", t);
      double* node = table[*nn + i];
      for (int k = 0; k < 3; k++) node[k] = S[k] + t * (E[k] - S[k]);
      if (project) {
        double N[3] = {0, 0, 0};
        SL_line_plane(A, B, Ap, An, Bp, Bn, N, std::fabs(p->geometry_use) == 1 ? 1 : 0);
        SL_project(node, N, 0, 0, SL_safe_divide(L, count + 1), 0, p, ctx->projections, ctx->ngeo, ctx->geo, -1);
      }
    }
    // Without projection the nodes already lie at their final places, and pattern lines keep their
    // fixed count, so one pass is enough.
    if (!project || pattern != 0) break;
    // Re-place the nodes along the projected polyline until its length settles.
    if (pass > p->placement_passes || count > *nn * p->placement_passes) {
      if (p->print_level != 0) SL_prnt(3, "maximum number of iterations for node placement exceeded\n");
      break;
    }
    if (p->run_clock != 0 && (*status = SL_time_limit(p->time_limit)) != 0) break;
    const double *A, *Ap, *An, *B, *Bp, *Bn;
    SL_line_ends(a, b, loop, table, ho, &A, &Ap, &An, &B, &Bp, &Bn);
    double Lp = polyline_length(A, B, table + *nn, count);
    // Ends the passes once the length grows too little to matter, or shrinks. With tolerance 0.1,
    // 4 nodes and L = 10 the limit is 10.2.
    if (Lp < (1 + SL_safe_divide(p->placement_tolerance, count + 1)) * L) break;
    double nc = SL_nuel(A, Ap, An, B, Bp, Bn, p, Lp, -1, -1);
    if (nc < 0) break;
    poly.clear();
    poly.push_back({A[0], A[1], A[2]});
    for (int i = 0; i < count; i++) poly.push_back({table[*nn + i][0], table[*nn + i][1], table[*nn + i][2]});
    poly.push_back({B[0], B[1], B[2]});
    L = Lp;
    // The rounding works on intervals, and one less is the number of nodes: 5 intervals need 4.
    int next = SL_round_count(a, b, nc, SL_parity_free(ho ? ho[0] : 0, loop[0], p->single_triangles)) - 1;
    // A recount that leaves no node is ignored, and the nodes of this pass stand.
    if (next < 1) break;
    count = next;
    new_block(xyz, *nn, &have, count);
  }
  *nnc = count;
  double** table = *xyz;
  double Lc = polyline_length(table[loop[1 + a]], table[loop[1 + b]], table + *nn, count);
  if (p->max_size_factor != 0 || p->min_size_factor != 0) {
    const double* prev = table[loop[1 + a]];
    for (int i = 0; i <= count; i++) {
      const double* next = i < count ? table[*nn + i] : table[loop[1 + b]];
      // The limits are multiples of the mean interval: with length 10, 4 nodes and factors 3 and
      // 0.2, an interval must lie between 0.4 and 6.
      if (SL_check_edge(prev, next, p->max_size_factor * Lc / (count + 1), p->min_size_factor * Lc / (count + 1),
                        prod == 4 ? "element" : "splitting line", p->print_level)) {
        *status = 1;
        break;
      }
      prev = next;
    }
  }
  // Refinement is left for lines that passed the checks. It can change nnc, so nn is advanced
  // after it.
  if (project && pattern == 0 && *status == 0) refine_line(nnc, loop, *nn, xyz, sl, ctx, ho);
  *nn += *nnc;
}

}  // namespace gridbrick
