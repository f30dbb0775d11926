// Safeguarded line search over a table of at most four samples (a sentinel fills the fourth place
// while the table grows), and the best common ascent direction of a set of gradients.
#include "smoothing/optimiser/max_line.h"

#include <cmath>
#include <cstdio>

#include "geoprim/point_ops.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// Finds how far to move along a line so that the smallest of several functions becomes largest,
// and which direction raises several gradients together. max_line keeps a short table of samples
// sorted by t, and each round adds one trial point and drops a sample from the end away from the
// best. Trial points come from extending the bracket, from crossing two straight lines where the
// governing function changes, or from a parabola. Values are compared in single precision
// throughout the search.
constexpr double k_big = 3.4028234663852886e38;

// active is the index of the function that gave the minimum at t, or -1 in the sentinel; a change
// of active between neighbours tells max_line that the objective has a kink there.
struct sample {
  double t;
  double val;
  int active;
};

// Among equal values the first, which has the smallest t, wins.
int find_best(const sample* s, int n) {
  int best = 0;
  float bv = float(s[0].val);
  for (int i = 1; i < n; ++i) {
    if (float(s[i].val) > bv) {
      bv = float(s[i].val);
      best = i;
    }
  }
  return best;
}

double one_function(line_function fn, void* user, int index, double t) {
  return double(float(fn(index, double(float(t)), user)));
}

}  // namespace

// Equal values keep the lowest index. Without functions the value is 0 and the index -1.
double line_min_value(int n_funcs, line_function fn, void* user, double t, int* active) {
  double tf = double(float(t));
  double best = 0.0;
  int idx = -1;
  for (int i = 0; i < n_funcs; ++i) {
    double v = double(float(fn(i, tf, user)));
    if (idx < 0 || v < best) {
      best = v;
      idx = i;
    }
  }
  if (active) *active = idx;
  return best;
}

double line_crossing(double t0d, double y0d, double t1d, double y1d, double t2d, double y2d, double t3d,
                     double y3d) {
  float t0 = float(t0d), y0 = float(y0d), t1 = float(t1d), y1 = float(y1d);
  float t2 = float(t2d), y2 = float(y2d), t3 = float(t3d), y3 = float(y3d);
  // For the lines through (0, 0) (1, 1) and (2, 1) (3, 0), den is -2 and the numerator -3, giving
  // t = 1.5. Nearly parallel lines can cross far away, so max_line bounds the result before using
  // it.
  float den = (t3 - t2) * (y0 - y1) - (t1 - t0) * (y2 - y3);
  float new_t;
  if (den == 0.0f)
    new_t = 0.5f * (t1 + t2);
  else
    new_t = ((t2 * y3 - t3 * y2) * (t1 - t0) - (t0 * y1 - t1 * y0) * (t3 - t2)) / den;
  GB_ASSERT(std::isfinite(new_t));
  return double(new_t);
}

double max_line(double mint, double maxt, double* value_at_zero, double* best_value, double conv_eps, int,
                int n_funcs, line_function fn, void* user) {
  GB_ASSERT(conv_eps > 0.0);
  // Four samples at most, plus room for the trial point while it is being inserted.
  sample s[5];
  int n = 3;
  bool zero_seen = false;
  for (int i = 0; i < 3; ++i) {
    s[i].t = ((2 - i) * mint + i * maxt) / 2.0;
    s[i].val = line_min_value(n_funcs, fn, user, s[i].t, &s[i].active);
    if (s[i].t == 0.0 && !zero_seen) {
      zero_seen = true;
      if (value_at_zero) *value_at_zero = s[i].val;
    }
  }
  if (!zero_seen && value_at_zero) *value_at_zero = line_min_value(n_funcs, fn, user, 0.0, nullptr);
  int besti = 0;
  for (int iter = 1;; ++iter) {
    besti = find_best(s, n);
    // Neither bound changes in the loop, so this can only end the search in the first round, with
    // the best of the three starting samples.
    if (mint > maxt) {
      std::fprintf(stderr, "mint = %g > maxt %g\n", mint, maxt);
      if (best_value) *best_value = s[besti].val;
      return s[besti].t;
    }
    // Allows at most 19 trial points.
    if (iter >= 20) break;
    if (s[0].t > s[2].t - 1e-4) break;
    if (besti > 0 && besti < n - 1 && s[besti + 1].t - s[besti - 1].t < 2e-4) break;
    // Flatness at the centre.
    int c = besti < 1 ? 1 : besti;
    if (c > n - 2) c = n - 2;
    float d1 = float(s[c].val) - float(s[c - 1].val);
    float d2 = float(s[c].val) - float(s[c + 1].val);
    bool f1 = d1 >= 0.0f && d1 < conv_eps;
    bool f2 = d2 >= 0.0f && d2 < conv_eps;
    if (f1 && f2) break;
    if (f1 && s[c + 1].active >= 0) {
      // The left side is flat, but the right sample may lie at another distance. The function
      // governing there is tried at the mirror image of the left sample: for t = 0, 1, 4 the probe
      // is at 2.
      double probe = one_function(fn, user, s[c + 1].active, 2.0 * s[c].t - s[c - 1].t);
      float d = float(s[c].val) - float(probe);
      if (d >= 0.0f && d < conv_eps) break;
    } else if (f2 && s[c - 1].active >= 0) {
      double probe = one_function(fn, user, s[c - 1].active, 2.0 * s[c].t - s[c + 1].t);
      float d = float(s[c].val) - float(probe);
      if (d >= 0.0f && d < conv_eps) break;
    }
    // New trial point.
    float new_t;
    bool interior = besti > 0 && besti < n - 1;
    if (besti == n - 1) {
      // The best is at the upper end, so the bracket grows: samples at 0, 0.5 and 1 give a trial
      // at 2.
      new_t = float(2.0 * s[n - 1].t - s[0].t);
    } else if (interior && s[besti].active == s[besti - 1].active && s[besti + 1].active != s[besti].active &&
               s[besti + 1].active != -1) {
      // The peak is expected where the rising function meets the one governing on the right. For
      // values 0, 1, 0.5 at t = 0, 1, 2, with the right function worth 2 at t = 1, the lines meet
      // at t = 1.4.
      double f = one_function(fn, user, s[besti + 1].active, s[besti].t);
      new_t = float(line_crossing(s[besti - 1].t, s[besti - 1].val, s[besti].t, s[besti].val, s[besti].t, f,
                                  s[besti + 1].t, s[besti + 1].val));
    } else if (interior && s[besti].active == s[besti + 1].active && s[besti - 1].active != s[besti].active &&
               s[besti - 1].active != -1) {
      double f = one_function(fn, user, s[besti - 1].active, s[besti].t);
      new_t = float(line_crossing(s[besti - 1].t, s[besti - 1].val, s[besti].t, f, s[besti].t, s[besti].val,
                                  s[besti + 1].t, s[besti + 1].val));
    } else if (n == 4 && s[1].active != s[2].active && s[1].val > s[0].val && s[2].val > s[3].val) {
      // Two samples rise on one function and two fall on another, so the outer pairs give the two
      // lines; a crossing outside the inner pair is replaced by its midpoint.
      new_t = float(line_crossing(s[0].t, s[0].val, s[1].t, s[1].val, s[2].t, s[2].val, s[3].t, s[3].val));
      if (new_t <= s[1].t || new_t >= s[2].t) new_t = float((s[1].t + s[2].t) / 2.0);
    } else {
      // A parabola A t^2 + B t + C through the best sample and its neighbours: values 0, 3, 2 at t
      // = 0, 1, 2 give A = -2, B = 5 and a peak at 1.25.
      int st = besti == 0 ? 0 : besti - 1;
      const sample* q = s + st;
      float A = 0.0f, B = 0.0f;
      for (int i = 0; i < 3; ++i) {
        int ip1 = (i + 1) % 3, ip2 = (i + 2) % 3;
        float ai = float(q[i].val) / ((float(q[i].t) - float(q[ip2].t)) * (float(q[i].t) - float(q[ip1].t)));
        // Two samples with the same single-precision t divide by zero here; the search then
        // reports them and settles for the best sample so far.
        if (!std::isfinite(ai)) {
          std::fprintf(stderr, "prat[i].val = %g\n", q[i].val);
          std::fprintf(stderr, "prat[i].t = %g\n", q[i].t);
          std::fprintf(stderr, "prat[ip1].t = %g\n", q[ip1].t);
          std::fprintf(stderr, "prat[ip2].t = %g\n", q[ip2].t);
          std::fprintf(stderr, " i = %d\n", i);
          std::fprintf(stderr, "mint = %g, maxt = %g\n", mint, maxt);
          std::fprintf(stderr, "besti = %d\n", besti);
          if (best_value) *best_value = s[besti].val;
          return s[besti].t;
        }
        A += ai;
        B -= ai * (float(q[ip1].t) + float(q[ip2].t));
      }
      GB_ASSERT(std::isfinite(A));
      if (A >= 0.0f) {
        // The parabola has no peak, so the half next to the higher end is bisected.
        if (q[0].val > q[2].val)
          new_t = float((q[0].t + q[1].t) / 2.0);
        else
          new_t = float((q[1].t + q[2].t) / 2.0);
      } else {
        new_t = -B / (2.0f * A);
      }
    }
    GB_ASSERT(std::isfinite(new_t));
    // Safeguard: keep the trial point apart from the samples around the best one.
    if (besti < n - 1) {
      double spacing = k_big;
      for (int k = 0; k + 1 < n; ++k)
        if (s[k + 1].t - s[k].t < spacing) spacing = s[k + 1].t - s[k].t;
      double delta = 0.01 * spacing;
      if (delta < 1e-4) delta = 1e-4;
      int m = besti < 1 ? 1 : besti;
      // A trial too close to an outer neighbour, or beyond it, goes to the middle of the wider gap
      // instead.
      if (new_t < s[m - 1].t + delta || new_t > s[m + 1].t - delta) {
        if (s[m].t - s[m - 1].t > s[m + 1].t - s[m].t)
          new_t = float((s[m - 1].t + s[m].t) / 2.0);
        else
          new_t = float((s[m].t + s[m + 1].t) / 2.0);
      } else if (std::fabs(new_t - s[besti].t) < delta) {
        // A trial on top of the best sample would teach nothing, so it is moved delta away, but no
        // further than halfway to the neighbour. With samples at 0, 1, 2 and a peak at exactly 1
        // it becomes 0.99.
        if (besti == 0 || new_t > s[besti].t) {
          double a = s[besti].t + delta, b = (s[besti].t + s[besti + 1].t) / 2.0;
          new_t = float(a < b ? a : b);
        } else {
          double a = s[besti].t - delta, b = (s[besti].t + s[besti - 1].t) / 2.0;
          new_t = float(a > b ? a : b);
        }
      }
    }
    sample ns;
    ns.t = double(new_t);
    ns.val = line_min_value(n_funcs, fn, user, ns.t, &ns.active);
    if (n == 3) {
      // The sentinel's huge t keeps it last and its value keeps it from being best, so a table of
      // three passes through the same insertion as one of four.
      s[3] = sample{k_big, -k_big, -1};
      n = 4;
    }
    int pos = 0;
    while (pos < n && s[pos].t <= ns.t) ++pos;
    for (int k = n; k > pos; --k) s[k] = s[k - 1];
    s[pos] = ns;
    int b = find_best(s, n + 1);
    // Dropping the first sample here, or else the last, keeps the best one together with its
    // neighbours.
    if (b >= n - 1) {
      for (int k = 0; k < n; ++k) s[k] = s[k + 1];
    }
    // The sentinel is still in the table only when the first sample was dropped; the table then
    // has three real samples again.
    if (s[n - 1].active == -1) n = 3;
  }
  besti = find_best(s, n);
  if (best_value) *best_value = s[besti].val;
  return s[besti].t;
}

int bisector_direction(const float a[3], const float b[3], float out[3]) {
  float aa = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
  float bb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
  float ab = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  float v[3];
  // The dot products of v with a and with b both equal aa * bb - ab * ab, whatever the lengths: a
  // = (1, 0, 0) and b = (0, 2, 0) give v = (4, 2, 0) and 4 for both. Parallel vectors give a zero
  // v.
  for (int i = 0; i < 3; ++i) v[i] = b[i] * (aa - ab) + a[i] * (bb - ab);
  return vec3f_normalize(v, out);
}

int equal_dot_direction(const float a[3], const float b[3], const float c[3], float out[3]) {
  float M[9] = {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
  float rhs[3] = {1.0f, 1.0f, 1.0f};
  float x[3];
  // Solving for dot products of 1 makes the common value positive once x is scaled to unit length.
  if (mat3f_solve(M, rhs, x) != 0) return 1;
  if (vec3f_normalize(x, out) != 0) return 1;
  // Written as a negated comparison so that a result that is not a number is refused too.
  if (!(out[0] * out[0] + out[1] * out[1] + out[2] * out[2] < 1.1f)) {
    out[0] = out[1] = out[2] = 0.0f;
    return 1;
  }
  return 0;
}

// The best direction is governed by one, two or three of the vectors, so trying each vector, pair
// and triple is enough. For (1, 0, 0) and (0, 1, 0) the vectors themselves score 0 and their
// bisector 0.707. When the answer is false, direction may still hold the best candidate tried.
bool best_common_direction(int count, const vec3f* vectors, float direction[3]) {
  float best = -float(k_big);
  direction[0] = direction[1] = direction[2] = 0.0f;
  auto consider = [&](const float cand[3]) {
    float score = float(k_big);
    for (int i = 0; i < count; ++i) {
      float d = cand[0] * vectors[i][0] + cand[1] * vectors[i][1] + cand[2] * vectors[i][2];
      if (d < score) score = d;
      // The score can only fall further, so a candidate already behind is given up.
      if (score < best) return;
    }
    if (score > best) {
      best = score;
      direction[0] = cand[0];
      direction[1] = cand[1];
      direction[2] = cand[2];
    }
  };
  float cand[3];
  for (int i = 0; i < count; ++i) {
    const float* v = vectors[i];
    // A zero vector offers no direction, yet it still counts in each score and holds it at 0 or
    // below, which makes the result false.
    if (v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f) continue;
    if (vec3f_normalize(v, cand) == 0) consider(cand);
  }
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j)
      if (bisector_direction(vectors[i], vectors[j], cand) == 0) consider(cand);
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j)
      for (int k = j + 1; k < count; ++k)
        if (equal_dot_direction(vectors[i], vectors[j], vectors[k], cand) == 0) consider(cand);
  return count > 0 && best > 0.0f;
}

}  // namespace gridbrick
