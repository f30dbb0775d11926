// Loop geometry of the surface mesher.
#include "quadmesh/sl_loop_geometry.h"

#include <cmath>
#include <cstdlib>

#include "geoprim/sl_helpers.h"
#include "quadmesh/sl_shell.h"

namespace gridbrick {

namespace {

// Compared with squared lengths, not with lengths.
constexpr double guard = 5e-16;

void zero3(double* v) {
  if (v) v[0] = v[1] = v[2] = 0;
}

}  // namespace

// ho[0] is the number of inner loops and ho[j] the size of loop j, whose sign is ignored: {2, 4,
// -3} gives 7. A null list means no inner loops.
int SL_inner_size(const int* ho) {
  if (!ho) return 0;
  int s = 0;
  for (int j = 1; j <= ho[0]; j++) s += std::abs(ho[j]);
  return s;
}

// Picks two nodes a and b far apart and a third, c, farthest from their line, and derives the
// plane from these three. Modes 0 and 1 give a unit normal in out1, the others two axes in the
// plane in out1 and out2. The status is 0 on success, 1 for a point, 2 for a curve, 3 for nodes on
// a line and 4 for nodes that coincide.
int SL_reference_plane(int n, const int* e, double** xyz, double* out1, double* out2, int mode, double* d, double* h,
                       int* kind, int flat) {
  static const char* const messages[5] = {"", "can't define reference plane (loop = point)\n",
                                          "can't define reference plane (loop = curve)\n", "can't define reference plane\n",
                                          "pressure drop\n"};
  if (n < 1) SL_prnt(-4, "nne < 1\n");
  auto fail = [&](int status) {
    // Modes 1 and 2 report the failure at level -4; the others leave it to the caller, who gets
    // zero vectors and the status.
    if (mode == 1 || mode == 2) SL_prnt(-4, "%s", messages[status]);
    zero3(out1);
    if (mode == 3) zero3(out2);
    return status;
  };
  if (d) *d = 0;
  if (h) *h = 0;
  if (kind) *kind = 0;
  if (n == 1) return fail(1);
  if (n % 2 == 0) {
    bool curve = true;
    // A curve traced out and back reads the same from both ends: in (0, 1, 2, 1) entries 1 and 3
    // agree. With n = 2 nothing is compared, so two nodes count as a curve.
    for (int i = 1; i <= n / 2 - 1 && curve; i++) curve = e[i] == e[n - i];
    if (curve) return fail(2);
  }
  auto P = [&](int i) { return xyz[e[i]]; };
  bool is_flat = flat != 0;
  // Without the flat flag, the loop still counts as flat if all defined nodes have nearly the z of
  // the first one. Undefined nodes have a null slot and are passed over throughout.
  if (!is_flat && P(0)) {
    is_flat = true;
    double z0 = P(0)[2];
    for (int i = 1; i < n && is_flat; i++)
      if (P(i) && std::fabs(P(i)[2] - z0) > 1.1920928955078125e-07) is_flat = false;
  }
  if (kind) *kind = is_flat ? 3 : 0;
  int a = -1, b = -1;
  double D2 = -1;
  if (is_flat) {
    // In a flat loop the extremes in x serve as the two nodes. This takes one pass instead of
    // comparing all pairs, though the pair need not be the farthest apart.
    for (int i = 0; i < n; i++) {
      if (!P(i)) continue;
      if (a < 0 || P(i)[0] < P(a)[0]) a = i;
      if (b < 0 || P(i)[0] > P(b)[0]) b = i;
    }
    // The position test for c further down needs a before b; the pair search below gives that
    // order by itself.
    if (a > b) std::swap(a, b);
    D2 = (a >= 0 && b >= 0) ? SL_dist2(P(a), P(b)) : 0;
  } else {
    for (int i = 0; i < n; i++) {
      if (!P(i)) continue;
      for (int j = i + 1; j < n; j++) {
        if (!P(j)) continue;
        double q = SL_dist2(P(i), P(j));
        if (q > D2) {
          D2 = q;
          a = i;
          b = j;
        }
      }
    }
  }
  if (a < 0 || b < 0 || D2 < guard) return fail(4);
  int c = -1;
  double height = -1;
  for (int i = 0; i < n; i++) {
    if (!P(i)) continue;
    double q = SL_point_line_dist(P(a), P(b), P(i));
    if (q > height) {
      height = q;
      c = i;
    }
  }
  // With c practically on the line a-b the three nodes define no plane.
  if (a == b || b == c || c == a || height < 1e-8) return fail(3);
  double dd = std::sqrt(D2), hh = height;
  // The distances are handed out by size, d the larger. In a flat loop the height can exceed the
  // length a-b.
  if (hh > dd) std::swap(hh, dd);
  if (d) *d = dd;
  if (h) *h = hh;
  // Whether c lies between a and b along the loop decides the order of the cross product, and so
  // makes the normal follow the direction in which the loop runs. The sign of Y below depends on
  // it in the same way.
  bool between = a < c && c < b;
  if (mode == 0 || mode == 1) {
    double u[3], v[3], N[3];
    SL_sub(P(a), P(b), u);
    SL_sub(P(c), P(b), v);
    if (between) SL_cross(u, v, N);
    else SL_cross(v, u, N);
    if (out1) (void)SL_normalize(N, out1);
    return 0;
  }
  double X[3], Y[3];
  SL_sub(P(b), P(a), X);
  SL_inplane_normal(P(a), P(b), P(c), Y);
  if (between) SL_scale(-1, Y, Y);
  int r1 = SL_normalize(X, X);
  int r2 = SL_normalize(Y, Y);
  if (out1) SL_copy3(X, out1);
  if (out2) SL_copy3(Y, out2);
  return (r1 || r2) ? 3 : 0;
}

// Mode 0 keeps failures quiet, so callers must test the status; nonzero means that normal was set
// to zero.
int SL_loop_normal(int n, const int* e, double** xyz, double* normal, int flat) {
  return SL_reference_plane(n, e, xyz, normal, nullptr, 0, nullptr, nullptr, nullptr, flat);
}

// Turns inner loops so that they run against the outer one. The list holds the node count at index
// 0, then the outer loop, then the inner loops in the order of ho.
void SL_orient_holes(int* loop, double** xyz, const int* ho, int* fail, int flat) {
  if (!ho || ho[0] <= 0) return;
  int m = loop[0];
  int S = SL_inner_size(ho);
  // The sum equals the number of loops when each is a single node, as in {2, 1, 1}; such loops
  // have no direction.
  if (ho[0] == S) return;
  double N0[3];
  if (SL_loop_normal(m - S, loop + 1, xyz, N0, flat)) {
    *fail = 1;
    return;
  }
  int end = m;
  for (int j = ho[0]; j >= 1; j--) {
    int size = std::abs(ho[j]);
    int first = end - size;
    // Inner loops are found from the back, so end must move before any skip. With 11 nodes and ho
    // = {2, 4, 3}, loop 2 starts at position 8 and loop 1 at 4.
    end = first;
    if (size < 2) continue;
    double Nj[3];
    // An inner loop without a plane, such as a line traced out and back, keeps its order; only the
    // outer loop's failure sets *fail.
    if (SL_loop_normal(size, loop + 1 + first, xyz, Nj, flat)) continue;
    // Normals within a right angle of each other mean that both loops run the same way, so the
    // inner one is reversed.
    if (SL_vector_angle(Nj, N0) <= 1.570796327) SL_reverse_ints(size, loop + 1 + first);
  }
}

// Sums the turn at each node, pi less the angle there, and answers in degrees. A square turns 90
// at each of its four corners, about 360 in all.
double SL_loop_turning(const int* loop, double** xyz) {
  int n = loop[0];
  double sum = 0;
  for (int i = 0; i < n; i++) {
    // Adding n before the remainder keeps the index from going negative at i = 0.
    const double* prev = xyz[loop[1 + (i + n - 1) % n]];
    const double* node = xyz[loop[1 + i]];
    const double* next = xyz[loop[1 + (i + 1) % n]];
    sum += 3.1415926 - SL_vertex_angle(prev, node, next);
  }
  return sum * 57.29577951;
}

// Answers the position of the earlier end of the longest distance between two nodes, not the
// distance itself. On a tie the first pair found stays; -1 means that no two defined nodes exist.
int SL_longest_chord(int n, const int* e, double** xyz) {
  if (n < 2 || !e || !xyz) return -1;
  int best = -1;
  double longest = -1;
  for (int i = 0; i < n; i++) {
    if (e[i] < 0) SL_prnt(-4, "e[i] >= 0\n");
    if (!xyz[e[i]]) continue;
    for (int j = i + 1; j < n; j++) {
      if (e[j] < 0) SL_prnt(-4, "e[j] >= 0\n");
      if (!xyz[e[j]]) continue;
      double q = SL_dist2(xyz[e[i]], xyz[e[j]]);
      if (q > longest) {
        longest = q;
        best = i;
      }
    }
  }
  return best;
}

// Part 0 is the outer loop and part j inner loop j. With n = 11 and ho = {2, 4, 3} the parts span
// 0 to 3, 4 to 7 and 8 to 10, so positions 2 and 9 fall in parts 0 and 2. If strict is 0, the
// answer is 1 for a position outside and 2 for both in one part.
int SL_locate_part(int a, int b, const int* ho, int n, int* partA, int* firstA, int* lastA, int* partB, int* firstB,
                   int* lastB, int strict) {
  int h = ho ? ho[0] : 0;
  int pa = -1, pb = -1, fa = 0, la = 0, fb = 0, lb = 0;
  int end = n;
  for (int j = h; j >= 0; j--) {
    int first = j > 0 ? end - std::abs(ho[j]) : 0;
    int last = end - 1;
    if (pb < 0 && first <= b && b <= last) {
      pb = j;
      fb = first;
      lb = last;
    }
    if (pa < 0 && first <= a && a <= last) {
      pa = j;
      fa = first;
      la = last;
    }
    end = first;
  }
  if (pa < 0 || pb < 0) {
    if (strict) SL_prnt(-4, "somewhat mysterious\n");
    SL_prnt(3, "somewhat mysterious\n");
    return 1;
  }
  if (partA) *partA = pa;
  if (firstA) *firstA = fa;
  if (lastA) *lastA = la;
  if (partB) *partB = pb;
  if (firstB) *firstB = fb;
  if (lastB) *lastB = lb;
  if (pa == pb) {
    if (!strict) return 2;
    if (pa == 0) SL_prnt(-4, "sl inside boundary loop not supported\n");
    SL_prnt(-4, "sl inside inner loop not supported\n");
  }
  return 0;
}

// Hands out the end nodes of a line between positions a and b, with their neighbours, and
// classifies the ends. Positions count from 0 and a must come before b.
int SL_line_ends(int a, int b, const int* loop, double** xyz, const int* ho, const double** A, const double** Ap,
                 const double** An, const double** B, const double** Bp, const double** Bn) {
  int n = loop[0];
  if (!(a < b && a < n && b < n) || a < 0) SL_prnt(-4, "sl error (a = %d, b = %d, nne = %d)\n", a, b, n);
  int fa = 0, la = n - 1, fb = 0, lb = n - 1;
  // With inner loops present the two ends must lie in different parts; strict mode stops the run
  // otherwise.
  if (ho && ho[0] > 0) SL_locate_part(a, b, ho, n, nullptr, &fa, &la, nullptr, &fb, &lb, 1);
  // Neighbours wrap round within their own part, so the first node of an inner loop is preceded by
  // that loop's last node, not by the outer loop.
  auto prev = [](int i, int first, int last) { return i == first ? last : i - 1; };
  auto next = [](int i, int first, int last) { return i == last ? first : i + 1; };
  int ap = prev(a, fa, la), an = next(a, fa, la), bp = prev(b, fb, lb), bn = next(b, fb, lb);
  auto node = [&](int i) { return loop[1 + i]; };
  if (A) *A = xyz[node(a)];
  if (Ap) *Ap = xyz[node(ap)];
  if (An) *An = xyz[node(an)];
  if (B) *B = xyz[node(b)];
  if (Bp) *Bp = xyz[node(bp)];
  if (Bn) *Bn = xyz[node(bn)];
  // A part of one node is its own neighbour on both sides, so it is ruled out before the test for
  // a tip, where a line traced out and back turns and both neighbours are the same node.
  bool a_point = fa == la, b_point = fb == lb;
  bool a_tip = !a_point && node(ap) == node(an);
  bool b_tip = !b_point && node(bp) == node(bn);
  // The pairs are tested before the single cases, since a point or tip at one end would otherwise
  // hide what is at the other.
  if (a_point && b_point) return 3;
  if (a_tip && b_point) return 4;
  if (a_point && b_tip) return 5;
  if (b_point) return 2;
  if (a_point) return 1;
  if (a_tip && b_tip) return 8;
  if (a_tip) return 6;
  if (b_tip) return 7;
  return 0;
}

// Finds a vector at right angles to the line A-B. Modes 1 and 3 cross it with the line's direction
// before handing it out, modes 0 and 2 give it as it is. On the answer 1, out is left unwritten.
int SL_line_plane(const double* A, const double* B, const double* Ap, const double* An, const double* Bp,
                  const double* Bn, double* out, int mode) {
  if (mode == 2 || mode == 3) {
    // These modes ignore the neighbours and turn the line by 90 degrees in the xy plane: from (0,
    // 0) to (1, 0) comes (0, 1, 0).
    double o[3] = {A[1] - B[1], B[0] - A[0], 0};
    if (mode == 3) {
      double D[3];
      SL_sub(A, B, D);
      SL_cross(o, D, out);
    } else {
      SL_copy3(o, out);
    }
    return 0;
  }
  if (mode != 0 && mode != 1) SL_prnt(-4, "illegal flag\n");
  // The neighbours can cancel out in a combination: the first row gives nothing when Ap - An
  // equals Bp - Bn. The rows are therefore tried in turn until one leaves a usable vector.
  static const double signs[4][4] = {{1, -1, -1, 1}, {1, -1, 1, -1}, {1, -1, 1, 1}, {1, 1, -1, 1}};
  double BA[3];
  SL_sub(B, A, BA);
  double len2 = SL_dist2(A, B);
  for (const auto& s : signs) {
    double w[3];
    for (int k = 0; k < 3; k++) w[k] = s[0] * Ap[k] + s[1] * An[k] + s[2] * Bp[k] + s[3] * Bn[k];
    double t = SL_safe_divide(SL_dot(BA, w), len2);
    double o[3];
    // Taking away the part of w along the line leaves only what stands at right angles to it, with
    // the sign reversed.
    for (int k = 0; k < 3; k++) o[k] = t * BA[k] - w[k];
    if (SL_dot(o, o) >= guard) {
      if (mode == 1) {
        double D[3];
        SL_sub(A, B, D);
        SL_cross(o, D, out);
      } else {
        SL_copy3(o, out);
      }
      return 0;
    }
  }
  return 1;
}

// The coordinates are plain projections onto the axes, which gives true lengths only for unit
// vectors. The third is written only if both Z and w are given.
void SL_plane_coords(const double* P, const double* X, const double* Y, double* u, double* v, const double* Z,
                     double* w) {
  *u = SL_dot(P, X);
  *v = SL_dot(P, Y);
  if (Z && w) *w = SL_dot(P, Z);
}

void SL_matrix_times(double* v, const double* M) {
  // v is both input and result, so the product is collected in r first; writing to v at once would
  // spoil the later rows.
  double r[3];
  for (int i = 0; i < 3; i++) r[i] = M[3 * i] * v[0] + M[3 * i + 1] * v[1] + M[3 * i + 2] * v[2];
  SL_copy3(r, v);
}

// M is stored by rows and read here by columns. For a rotation matrix this undoes SL_matrix_times.
void SL_transpose_times(double* v, const double* M) {
  double r[3];
  for (int i = 0; i < 3; i++) r[i] = M[i] * v[0] + M[3 + i] * v[1] + M[6 + i] * v[2];
  SL_copy3(r, v);
}

}  // namespace gridbrick
