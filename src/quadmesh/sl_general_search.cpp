// The general splitting-line search: every pair of loop positions is tried against the whole
// boundary through the plane across the line; first positions are divided among worker threads,
// whose lines are merged in job order so that the result does not depend on the thread count.
#include <pthread.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "geoprim/sl_helpers.h"
#include "quadmesh/sl_base.h"
#include "quadmesh/sl_loop_geometry.h"
#include "quadmesh/sl_search.h"
#include "quadmesh/sl_shell.h"
#include "utils/parallel_lock.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

// Half-width of the band around zero in which the sign tests see no sign. SL_signed_cos2 also uses
// it as the smallest usable squared length.
constexpr double guard = 5e-16;

// One worker's share of the search together with its results. The loop, coordinates and settings
// are shared for reading; lines, ns, status, stopped, d, h and fatal belong to the job, so the
// caller can merge them after the join without locking. The value behind best is the one result
// the jobs share while running.
struct SL_search_job {
  // The range is half open and counts first positions, or entries of perm when a permutation is
  // given.
  int first;
  int end;
  const int* perm;
  SL_context* context;
  int debug;
  int stopped;
  const int* loop;
  int* lines;  // this job's line array (pairs)
  double** xyz;
  int ns;
  int inner_size;
  // Upper limit for the angle weight of a line; 0 turns the test off.
  double bound;
  // Squared length of the shortest line accepted so far by the jobs, -1 before the first. It is
  // updated only when perm is set.
  double* best;
  int perforated;
  int smallest;
  int largest;
  // Last loop position of the smallest inner part, or n - 1 without inner parts.
  int smallest_last;
  // ho[0] is the number of inner parts and the absolute value of ho[j] the size of part j. Their
  // nodes follow the outer boundary at the end of the loop, in this order.
  const int* ho;
  int status;
  // d and h stay 0 unless this job had to fit the loop's plane; the caller derives the loop ratio
  // from them.
  double d;
  double h;
  const double* normal;
  // Set when several threads are used; it turns on the lock around updates of best.
  bool own_thread;
  int fatal;  // the code of a stop met on a worker thread (0: none)
};

// Both first and last belong to the part, so first == last means a single point.
struct sub_loop {
  int part, first, last;
};

// Sub-loop of a position: part 0 is the outer boundary, part j the j-th inner part.
sub_loop find_sub_loop(int pos, const int* ho, int n) {
  int h = ho ? ho[0] : 0;
  int end = n;
  // Goes backwards from the end of the loop, since the inner parts lie there. With n = 14 and
  // parts of 4 and 3 nodes, part 2 covers 11 to 13, part 1 covers 7 to 10 and the outer boundary 0
  // to 6.
  for (int j = h; j >= 1; j--) {
    int first = end - std::abs(ho[j]);
    if (pos >= first) return {j, first, end - 1};
    end = first;
  }
  return {0, 0, end - 1};
}

double dot_n(const double* P, const double* N, bool flat) {
  return flat ? P[0] * N[0] + P[1] * N[1] : SL_dot(P, N);
}

// When the array cannot grow, *full ends this job's search, but the lines found up to then stay
// valid and are merged.
void append_pair(SL_search_job& job, int a, int b, bool* full) {
  if (SL_iroc(&job.lines, 2 * (job.ns + 1))) {
    SL_prnt(3, "s too small (ns != %d)\n", job.ns);
    *full = true;
    return;
  }
  job.lines[2 * job.ns] = a;
  job.lines[2 * job.ns + 1] = b;
  job.ns++;
}

// Tries pairs a < b, with the cheap tests on position, length and angle first, then the check at
// the two ends, and last the walk over the whole boundary. Whatever survives is appended to the
// job's own list.
void search_range(SL_search_job& job) {
  SL_context* ctx = job.context;
  const SL_params* p = &ctx->p;
  const int* loop = job.loop;
  double** xyz = job.xyz;
  const int* ho = job.ho;
  int n = loop[0];
  int h = ho ? ho[0] : 0;
  bool inner = h > 0;
  bool flat = p->two_dimensional != 0;
  bool time_check = p->time_limit < DBL_MAX;
  int perforated = job.perforated;
  bool all_points = false;
  // If the smallest part is a single point, perforated mode continues only when the largest is one
  // too, that is, when all inner parts are points.
  if (perforated && inner && std::abs(ho[job.smallest]) == 1) {
    if (std::abs(ho[job.largest]) == 1) all_points = true;
    else perforated = 0;
  }
  // In this mode one end of each tried line lies on the smallest inner part.
  bool perfmode = h >= 2 && perforated && !all_points && p->perforated_length_factor != 0;
  double Nl[3] = {0, 0, 1};
  bool nl_known = false;
  if (p->use_normal != 0 && job.normal) {
    SL_copy3(job.normal, Nl);
    nl_known = true;
  }
  bool locking = job.own_thread && parallel_lock_initialized();
  // The plane is fitted at most once per job and only when a test asks for it. In two dimensions
  // Nl stays the z axis.
  auto loop_normal = [&]() {
    if (!nl_known && !flat) {
      SL_reference_plane(n, loop + 1, xyz, Nl, nullptr, 0, &job.d, &job.h, nullptr, 0);
      nl_known = true;
    }
  };
  auto node = [&](int i) { return loop[1 + i]; };
  auto P = [&](int i) { return xyz[loop[1 + i]]; };
  sub_loop sa{0, 0, n - 1};
  const sub_loop smallest_part = inner ? find_sub_loop(job.smallest_last, ho, n) : sub_loop{0, 0, n - 1};
  bool full = false;
  for (int index = job.first; index < job.end && !full; index++) {
    int a = index;
    if (job.perm) {
      a = job.perm[index];
      // Permuted positions come in no order, so an unsuitable one is skipped; in natural order the
      // test further down can end the loop.
      if (perfmode && a > job.smallest_last) continue;
    }
    if (time_check) {
      job.status = SL_time_limit(p->time_limit);
      if (job.status) break;
    }
    if (SL_stop_flag(ctx) || SL_signal_pending()) {
      job.stopped = 1;
      break;
    }
    sa = find_sub_loop(a, ho, n);
    if (perfmode && !job.perm && sa.part > smallest_part.part) break;
    // When all inner parts are points, lines start on the outer boundary, so joining two points is
    // not tried.
    if (all_points && sa.part != 0) {
      if (!job.perm) break;
      continue;
    }
    for (int j = 1; j <= n - a - 1; j++) {
      int b = a + j;
      if (!inner) {
        // Steps 1 and n - 1 are the edges of the loop itself.
        if (j == 1 || j == n - 1) continue;
        if (n == 6 && p->six_node_patterns != 0 && j != 3) continue;
      }
      sub_loop sb = find_sub_loop(b, ho, n);
      // With the first end on another part, the second must lie on the smallest one. If that part
      // begins at 7 and a = 2, j is set to 4, the loop raises it to 5, and b is 7.
      if (perfmode && sa.part != smallest_part.part) {
        if (sb.part < smallest_part.part) {
          j = smallest_part.first - 1 - a;  // the next candidate is the smallest part's first position
          continue;
        }
        if (sb.part > smallest_part.part) break;
      }
      // With inner parts present, a line has to join two different parts.
      if (inner && sa.part == sb.part) continue;
      const double* A = P(a);
      const double* B = P(b);
      double len2 = flat ? SL_dist2_xy(A, B) : SL_dist2(A, B);
      // A relaxed read may deliver an older value. As best only falls after its first setting, an
      // older value merely lets more lines through, and the caller's final filter removes them.
      double best = std::atomic_ref<double>(*job.best).load(std::memory_order_relaxed);
      // The factor is squared because the lengths are. With best = 9 and a factor of 1.5 the limit
      // is 20.25, so lines longer than 4.5 are skipped.
      if (best > 0 && len2 > p->perforated_length_factor * p->perforated_length_factor * best) continue;
      const double *Ap, *An, *Bp, *Bn;
      int code = SL_line_ends(a, b, loop, xyz, ho, nullptr, &Ap, &An, nullptr, &Bp, &Bn);
      if (job.bound != 0 && SL_angle_weight(A, Ap, An, B, Bp, Bn, 1e14, p, code, 0) > job.bound) continue;
      double N[3];
      // With plane_from_ends set and coinciding neighbours at both ends, the plane is built from
      // the loop normal and the line's direction instead of the neighbours.
      if (ctx->plane_from_ends == 0 || Ap != An || Bp != Bn) {
        if (SL_line_plane(A, B, Ap, An, Bp, Bn, N, flat ? 2 : 0)) {
          if (p->print_level != 0) SL_prnt(3, "can't calculate normal of sl (node %d to node %d)\n", node(a), node(b));
          continue;
        }
      } else {
        loop_normal();
        double D[3];
        SL_sub(A, B, D);
        SL_cross(Nl, D, N);
      }
      // A normal this short gives no usable direction, so the pair is dropped before the division
      // by its length.
      if (SL_dot(N, N) < 1e-12) continue;
      (void)SL_normalize(N, N);
      // Very short lines get a tolerance that shrinks with them; from a squared length of 1e-7 on
      // it is 0.0001. The tighter tol2 decides whether a node lies on the line.
      double tol = len2 < 1e-7 ? len2 : 0.0001;
      double tol2 = 0.1 * tol;
      int xa = 0, xb = 0;
      if (SL_end_check(a, b, sa.first, sa.last, sb.first, sb.last, loop, xyz, A, B, N, tol, &xa, &xb)) continue;
      // Walk the boundary against the plane through the line.
      double c0 = dot_n(A, N, flat);
      double D[3];
      SL_sub(A, B, D);
      // Projections on D tell where a node lies along the line. With A = (4, 0) and B = (0, 0), sA
      // is 16 and sB is 0: x = 5 gives 20, beyond A; x = -1 gives -4, beyond B; x = 2 gives 8,
      // between the ends.
      double sA = flat ? A[0] * D[0] + A[1] * D[1] : SL_dot(A, D);
      double sB = flat ? B[0] * D[0] + B[1] * D[1] : SL_dot(B, D);
      int m = 0, l = 0;
      int nodeA = node(a), nodeB = node(b);
      bool rejected = false;
      // r grows over successive nodes outside the stretch between the ends and falls to 0 at a
      // node alongside it; f1 records whether the first node walked in the part was outside. They
      // tell a crossing of the line from one of its extension.
      int r = 0, f1 = 0, first_side = 0, prev_side = 0, prev_i = -1;
      bool first_flag = true;
      double first_dist = 0, prev_dist = 0;
      sub_loop cur{-1, 0, 0};
      for (int i = n - 1; i >= 0 && !rejected; i--) {
        // No edge joins two parts, so the state starts afresh with each one; otherwise a jump
        // between parts would look like a crossing.
        if (cur.part < 0 || i < cur.first) {
          cur = find_sub_loop(i, ho, n);
          r = 0;
          f1 = 0;
          first_flag = true;
          prev_i = -1;
        }
        bool is_first = first_flag;
        bool is_last = i == cur.first;
        double dist = dot_n(P(i), N, flat) - c0;
        if (is_first) first_dist = dist;
        // The ends lie in the plane by definition. A distance of 0 keeps the edges meeting there
        // from counting as crossings.
        if (i == a || i == b) {
          dist = 0;
          prev_dist = 0;
          r = 1;
          if (is_first) {
            f1 = 1;
            first_dist = 0;
            first_flag = false;
            first_side = 0;
          }
          prev_side = 0;
          prev_i = i;
          continue;
        }
        int side = 0;
        // The same node can stand at several loop positions. m and l count the further occurrences
        // of A and B, which are treated like the ends.
        if (node(i) == nodeA || node(i) == nodeB) {
          side = node(i) == nodeA ? 1 : 2;
          if (side == 1) m++;
          else l++;
          dist = 0;
          r++;
          if (is_first) {
            f1 = 1;
            first_dist = 0;
          }
        } else {
          double q = flat ? P(i)[0] * D[0] + P(i)[1] * D[1] : SL_dot(P(i), D);
          if (q > sA || q < sB) {
            side = q > sA ? 1 : 2;
            r++;
            if (is_first) f1 = 1;
          } else {
            // A node between the ends and this close to the plane would lie on the line itself.
            if (std::fabs(dist) < tol2) {
              rejected = true;
              break;
            }
            side = 0;
            r = 0;
          }
        }
        if (!inner) {
          // A node nearly in the plane takes over the previous distance, so a crossing through it
          // is not lost. Beyond the line's ends, distances of 0.5, 0 and -0.5 become 0.5, 0.5 and
          // -0.5 and count once.
          if (std::fabs(dist) < tol) dist = is_first ? 0 : prev_dist;
          if (std::fabs(first_dist) < tol) first_dist = i > b ? dist : 0;
        }
        auto carries = [&](int k) { return k >= 0 && (node(k) == nodeA || node(k) == nodeB); };
        if (!is_first) {
          // Crossings of the extensions do not reject the line at once; they are counted per end
          // for the parity test after the walk.
          if (!inner && SL_opposite_signs(prev_dist, dist)) {
            if (side == 1 || prev_side == 1) xa++;
            else if (side == 2 || prev_side == 2) xb++;
          }
          // A change of side with r below 2 means that one of the edge's nodes is not beyond the
          // ends, so the edge is taken to cut the line. Edges at a node shared with A or B merely
          // touch it.
          if (r < 2 && SL_opposite_signs(prev_dist, dist) && !carries(i) && !carries(prev_i)) {
            rejected = true;
            break;
          }
        }
        // The walk ends at the part's first position, so the edge back to its last position is
        // tested here against the remembered first node.
        if (is_last && !is_first) {
          if (!inner && SL_opposite_signs(dist, first_dist)) {
            if (side == 1 || first_side == 1) xa++;
            else if (side == 2 || first_side == 2) xb++;
          }
          if (r * f1 == 0 && SL_opposite_signs(dist, first_dist) && !carries(i) && !carries(cur.last)) {
            rejected = true;
            break;
          }
        }
        if (is_first) {
          first_flag = false;
          first_side = side;
        }
        prev_dist = dist;
        prev_side = side;
        prev_i = i;
      }
      if (rejected) continue;
      // Both end nodes occur again in the loop, so other position pairs describe the same segment.
      // This pair is dropped when, at both ends, the angle to the following neighbour is no larger
      // than that to the preceding one.
      if (m > 0 && l > 0) {
        loop_normal();
        if (SL_angle_about_axis(B, A, An, Nl) <= SL_angle_about_axis(B, A, Ap, Nl) &&
            SL_angle_about_axis(A, B, Bn, Nl) <= SL_angle_about_axis(A, B, Bp, Nl))
          continue;
      }
      // With a single point as one end, the line's normal must not be within 90 degrees of the
      // loop normal.
      if (sa.first == sa.last || sb.first == sb.last) {
        loop_normal();
        double L[3];
        SL_line_plane(A, B, Ap, An, Bp, Bn, L, flat ? 3 : 1);
        if (SL_vector_angle(Nl, L) < 1.570796327) continue;
      }
      if (!inner) {
        // Within a single loop each extension must have an even count, including what SL_end_check
        // added. A touch at A and one crossing beyond it make 2 and pass; the touch alone rejects
        // the line.
        if (xa % 2 || xb % 2) continue;
        if ((code == 6 && l > 0) || (code == 7 && m > 0)) continue;
      }
      append_pair(job, a, b, &full);
      if (full) break;
      if (job.perm) {
        // Comparing and storing are two steps. Without the lock another thread could store a
        // shorter length in between and have it overwritten by a longer one.
        if (locking) parallel_lock();
        std::atomic_ref<double> shared(*job.best);
        double now = shared.load(std::memory_order_relaxed);
        if (now < 0 || len2 < now) shared.store(len2, std::memory_order_relaxed);
        if (locking) parallel_unlock();
      }
    }
  }
}

void* search_worker(void* arg) {
  SL_search_job& job = *static_cast<SL_search_job*>(arg);
  // A stop met on this thread is recorded and stops the siblings; the calling thread raises it
  // again after the join.
  try {
    search_range(job);
  } catch (const sl_stop& stop) {
    // In job.fatal 0 means no stop, so a stop carrying code 0 is recorded as 4 to remain visible
    // to the caller.
    job.fatal = stop.code ? stop.code : 4;
    SL_set_stop_flag(job.context);
  }
  return nullptr;
}

}  // namespace

// Gives the signed square of the cosine at A times the squared length of AB. Values at the same
// end thus sort like the cosines, without a square root. For A = (0, 0), B = (2, 0) and P = (1, 1)
// the result is 2, and for P = (-1, 1) it is -2. A P that coincides with A gives 0.
double SL_signed_cos2(const double* P, const double* A, const double* B) {
  double PA[3], BA[3];
  SL_sub(P, A, PA);
  SL_sub(B, A, BA);
  double len2 = SL_dot(PA, PA);
  if (len2 <= guard) return 0;
  double s = SL_dot(PA, BA);
  return s * std::fabs(s) / len2;
}

bool SL_opposite_signs(double x, double y) { return (x > guard && y < -guard) || (x < -guard && y > guard); }
bool SL_same_signs(double x, double y) { return (x > guard && y > guard) || (x < -guard && y < -guard); }
// Unlike SL_same_signs, this also holds when a value is near zero: for 0 and -1 it is true, while
// the other two tests are false.
bool SL_not_opposite(double x, double y) { return (x > -guard && y > -guard) || (x < guard && y < guard); }

// Returns 0 when the line may leave both ends, 1 when the boundary does not come off the plane
// within the walk, and 2 when the sides do not fit. On 0 it may raise *xa and *xb, which the
// caller's walk then continues to count.
int SL_end_check(int a, int b, int firstA, int lastA, int firstB, int lastB, const int* loop, double** xyz,
                 const double* A, const double* B, const double* N, double tol, int* xa, int* xb) {
  bool same = firstA == firstB && lastA == lastB;
  double f = SL_dot(A, N);
  auto P = [&](int i) { return xyz[loop[1 + i]]; };
  auto prev = [](int i, int first, int last) { return i == first ? last : i - 1; };
  auto next = [](int i, int first, int last) { return i == last ? first : i + 1; };
  // Signed distance of the first node off the plane, walking away from the end; 1 when the walk
  // runs out within one sub-loop.
  auto walk = [&](int start, int first, int last, bool backward, int budget, double fref, double* out) {
    int k = backward ? prev(start, first, last) : next(start, first, last);
    double value = SL_dot(P(k), N) - fref;
    // Neighbours nearly in the plane say nothing about the side, so the walk goes on to the first
    // node clearly off it. The budget ends the walk on a boundary lying wholly in the plane.
    while (std::fabs(value) < tol) {
      budget--;
      if (budget < 2) {
        if (same) return 1;
        break;
      }
      k = backward ? prev(k, first, last) : next(k, first, last);
      value = SL_dot(P(k), N) - fref;
    }
    *out = value;
    return 0;
  };
  bool a_point = firstA == lastA, b_point = firstB == lastB;
  double hA = 0, lA = 0, oA = 0, mA = 0, rB = 0, tB = 0, uB = 0, vB = 0;
  if (!a_point) {
    int budget = same ? lastA - firstA : (lastA - firstA) + a - b;
    if (walk(a, firstA, lastA, true, budget, f, &hA)) return 1;
    if (walk(a, firstA, lastA, false, budget, f, &lA)) return 1;
    // These compare the directions of the two immediate neighbours with that of the line; the
    // larger value is the one closer to it.
    oA = SL_signed_cos2(P(prev(a, firstA, lastA)), A, B);
    mA = SL_signed_cos2(P(next(a, firstA, lastA)), A, B);
  }
  if (!b_point) {
    int budget = same ? lastB - firstB : b - a - 1;
    if (walk(b, firstB, lastB, true, budget, f, &rB)) return 1;
    if (walk(b, firstB, lastB, false, budget, f, &tB)) return 1;
    uB = SL_signed_cos2(P(prev(b, firstB, lastB)), B, A);
    vB = SL_signed_cos2(P(next(b, firstB, lastB)), B, A);
  }
  // A single point has no boundary leading away from it. Two of them cannot be joined, and with
  // one the other end alone is examined.
  if (a_point && b_point) return 2;
  if (a_point) {
    if (SL_not_opposite(rB, tB)) (*xb)++;
    return 0;
  }
  if (b_point) {
    if (SL_not_opposite(hA, lA)) (*xa)++;
    return 0;
  }
  // The line parts the loop into a half holding the nodes before A and after B, and one holding
  // those after A and before B, so hA is compared with tB and lA with rB. With hA = tB = 1 and lA
  // = rB = -1 the line passes; with rB = 1 and tB = -1 it is rejected. The cosines decide where
  // both neighbours lie on one side.
  bool opA = SL_opposite_signs(hA, lA), opB = SL_opposite_signs(rB, tB);
  bool reject = (SL_opposite_signs(hA, tB) && (((opA || oA > mA) && opB) || (opA && (opB || vB > uB)))) ||
                (SL_same_signs(hA, lA) && SL_same_signs(rB, tB) && ((oA < mA && vB < uB) || (oA > mA && vB > uB))) ||
                (SL_opposite_signs(lA, rB) && (((opA || oA < mA) && opB) || (opA && (opB || vB < uB)))) ||
                (SL_same_signs(hA, lA) && SL_same_signs(rB, tB) && SL_same_signs(hA, rB) &&
                 ((oA < mA && vB > uB) || (oA > mA && vB < uB)));
  if (reject) return 2;
  // The boundary touches the plane here without passing through it, which counts as one contact
  // for the caller's parity test.
  if (SL_not_opposite(hA, lA)) (*xa)++;
  if (SL_not_opposite(rB, tB)) (*xb)++;
  return 0;
}

// Divides the first positions into jobs, runs them, then merges lines, status and plane data. *sl
// is created if null, and *ns and *status are reset before the search.
int SL_general_search(const int* loop, double** xyz, int* ns, int** sl, const int* ho, SL_context* ctx,
                      double bound, int perforated, double* loop_ratio, int* status, double* normal,
                      int normal_given) {
  const SL_params* p = &ctx->p;
  int n = loop[0];
  if (!*sl) {
    *sl = SL_iloc(2);
    if (!*sl) SL_exit(3);
  }
  int h = ho ? ho[0] : 0;
  int smallest = 0, largest = 0, S = SL_inner_size(ho), smallest_last = n - 1;
  if (h > 0) {
    smallest = largest = 1;
    for (int j = 2; j <= h; j++) {
      if (std::abs(ho[j]) < std::abs(ho[smallest])) smallest = j;
      if (std::abs(ho[j]) > std::abs(ho[largest])) largest = j;
    }
    // Skips the outer boundary and adds the parts up to the smallest. With n = 14 and parts of 4
    // and 3 nodes, the smallest is part 2 and the result is 6 + 4 + 3 = 13.
    smallest_last = n - S - 1;
    for (int j = 1; j <= smallest; j++) smallest_last += std::abs(ho[j]);
  }
  double d = 0, hh = 0;
  // The normal is fitted before the jobs start, as they all read it; a normal supplied by the
  // caller is left untouched.
  if (p->use_normal != 0 && normal && !normal_given)
    SL_reference_plane(n, loop + 1, xyz, normal, nullptr, 0, &d, &hh, nullptr, 0);
  std::vector<int> perm;
  if (h > 0 && perforated) {
    perm.resize(std::size_t(n));
    SL_shuffle(n, perm.data());
  }
  double best = -1;
  *ns = 0;
  *status = 0;
  int T = p->search_threads > 0 ? int(p->search_threads) : number_of_processors();
  // Keeps small loops from being spread over many threads. With n = 100 and min_thread_nodes = 40
  // at most two are used.
  int by_size = p->min_thread_nodes > 0 ? int(n / p->min_thread_nodes) : n;
  if (T > by_size) T = by_size;
  if (T < 1) T = 1;
  int chunk = n / T;
  std::vector<SL_search_job> jobs(static_cast<std::size_t>(T));
  for (int t = 0; t < T; t++) {
    SL_search_job& job = jobs[std::size_t(t)];
    job = SL_search_job{};
    job.first = t * chunk;
    // The last job also takes the remainder: 11 positions on 3 threads are split into 0-2, 3-5 and
    // 6-10.
    job.end = t == T - 1 ? n : (t + 1) * chunk;
    job.perm = perm.empty() ? nullptr : perm.data();
    job.context = ctx;
    job.loop = loop;
    job.xyz = xyz;
    job.inner_size = S;
    job.bound = bound;
    job.best = &best;
    job.perforated = perforated;
    job.smallest = smallest;
    job.largest = largest;
    job.smallest_last = smallest_last;
    job.ho = ho;
    job.normal = p->use_normal != 0 ? normal : nullptr;
    job.own_thread = T > 1;
  }
  // Releases the jobs' line arrays on each way out of the function, also when a stop is raised as
  // an exception during the merge.
  struct lines_guard {
    std::vector<SL_search_job>& jobs;
    ~lines_guard() {
      for (auto& job : jobs) std::free(job.lines);
    }
  } guard_lines{jobs};
  if (T == 1) {
    search_range(jobs[0]);
  } else {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    parallel_init();
    std::vector<thread_handle> threads(static_cast<std::size_t>(T));
    std::vector<bool> started(static_cast<std::size_t>(T), false);
    for (int t = 0; t < T; t++) {
      int rc = thread_create(&threads[std::size_t(t)], &attr, search_worker, &jobs[std::size_t(t)]);
      if (rc) std::printf("Error pthread_create returns %d\n", rc);
      else started[std::size_t(t)] = true;
    }
    pthread_attr_destroy(&attr);
    for (int t = 0; t < T; t++) {
      // A handle that was never started must not be joined.
      if (!started[std::size_t(t)]) continue;
      int rc = thread_join(threads[std::size_t(t)], nullptr);
      if (rc) std::printf("Error pthread_join returns %d\n", rc);
    }
    // The stop is raised after the joins because the workers use jobs, best and perm, which live
    // in this function and would vanish under them.
    for (auto& job : jobs)
      if (job.fatal) SL_exit(job.fatal);
  }
  int stopped = 0;
  for (auto& job : jobs) {
    if (job.ns > 0) {
      if (SL_iroc(sl, 2 * (*ns + job.ns) + 2)) SL_exit(3);
      for (int k = 0; k < 2 * job.ns; k++) (*sl)[2 * *ns + k] = job.lines[k];
      *ns += job.ns;
    }
    if (job.status > *status) *status = job.status;
    if (job.stopped > stopped) stopped = job.stopped;
    // The jobs that fitted a plane did so for the same loop, so it does not matter whose values
    // remain.
    if (job.d != 0 || job.h != 0) {
      d = job.d;
      hh = job.h;
    }
  }
  // Lines accepted early were measured against a longer best, so they are all tested again with
  // the final one. Lines skipped during the search exceeded a limit at least as large and would
  // fail here too.
  if (best != -1) {
    int kept = 0;
    for (int q = 0; q < *ns; q++) {
      int a = (*sl)[2 * q], b = (*sl)[2 * q + 1];
      const double* A = xyz[loop[1 + a]];
      const double* B = xyz[loop[1 + b]];
      double len2 = p->two_dimensional != 0 ? SL_dist2_xy(A, B) : SL_dist2(A, B);
      if (len2 <= best * p->perforated_length_factor * p->perforated_length_factor) {
        (*sl)[2 * kept] = a;
        (*sl)[2 * kept + 1] = b;
        kept++;
      }
    }
    *ns = kept;
  }
  // Without a fitted plane the caller's ratio keeps its value.
  if (d != 0 && hh != 0 && loop_ratio) *loop_ratio = SL_safe_divide(d, hh);
  return stopped;
}

}  // namespace gridbrick
