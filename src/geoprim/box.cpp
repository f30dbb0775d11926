// Axis-aligned box tests.
#include "geoprim/box.h"

#include <algorithm>
#include <cmath>

namespace gridbrick {

int box_corners(const vec3& lo, const vec3& hi, vec3 out[8]) {
  for (int i = 0; i < 8; i++)
    out[i] = vec3((i & 1) ? hi.pt[0] : lo.pt[0], (i & 2) ? hi.pt[1] : lo.pt[1], (i & 4) ? hi.pt[2] : lo.pt[2]);
  return 8;
}

double box_surface_dist(const vec3& p, const vec3& a, const vec3& b) {
  vec3 lo = a.min(b), hi = a.max(b);
  bool inside[3];
  int n = 0;
  for (int i = 0; i < 3; i++) {
    inside[i] = lo.pt[i] <= p.pt[i] && p.pt[i] <= hi.pt[i];
    if (inside[i]) n++;
  }
  // The number of axes on which p lies within range picks the nearest feature: a corner for none,
  // an edge for one, a face for two or three.
  if (n == 0) {
    vec3 c[8];
    (void)box_corners(lo, hi, c);
    double d = p.dist(c[0]);
    for (int i = 1; i < 8; i++) d = std::min(d, p.dist(c[i]));
    return d;
  }
  // The candidates are the four edges parallel to axis i; q copies p's coordinate there, so the
  // distance is perpendicular to the edge.
  if (n == 1) {
    int i = inside[0] ? 0 : (inside[1] ? 1 : 2);
    int j = (i + 1) % 3, k = (i + 2) % 3;
    double d = -1.0;
    for (int m = 0; m < 4; m++) {
      vec3 q;
      q.pt[i] = p.pt[i];
      q.pt[j] = (m & 1) ? hi.pt[j] : lo.pt[j];
      q.pt[k] = (m & 2) ? hi.pt[k] : lo.pt[k];
      double e = p.dist(q);
      if (d < 0 || e < d) d = e;
    }
    return d;
  }
  // With two axes in range only the third passes the test below; inside the box all three do. For
  // a box 0..10 and p = (5, 5, 12), only z counts: min(12, 2) = 2.
  double d = -1.0;
  for (int b2 = 0; b2 < 3; b2++) {
    if (!inside[(b2 + 1) % 3] || !inside[(b2 + 2) % 3]) continue;
    double e = std::min(std::fabs(p.pt[b2] - lo.pt[b2]), std::fabs(p.pt[b2] - hi.pt[b2]));
    if (d < 0 || e < d) d = e;
  }
  return d;
}

// Negative when the intervals are apart: 0..2 and 5..8 give 2 - 5 = -3, the gap.
double interval_overlap_len(double aLo, double aHi, double bLo, double bHi) {
  return std::min(aHi, bHi) - std::max(aLo, bLo);
}

// A positive t accepts gaps up to t, a negative one demands an overlap of at least -t. lo and hi
// are written only on success, and lo may exceed hi on an axis accepted through t or skip.
int box_overlap(const vec3& aLo, const vec3& aHi, const vec3& bLo, const vec3& bHi, vec3* lo, vec3* hi, double t,
                int skip) {
  vec3 l = aLo.max(bLo), h = aHi.min(bHi);
  for (int i = 0; i < 3; i++)
    if (i != skip && l.pt[i] > h.pt[i] + t) return 0;
  if (lo) *lo = l;
  if (hi) *hi = h;
  return 1;
}

int box_spans_thin_box(const vec3& aLo, const vec3& aHi, const vec3& bLo, const vec3& bHi, vec3* lo, vec3* hi,
                       double t) {
  int k = vec3_minor_axis(bLo, bHi);
  // A must cover B on the two axes other than k, B's thinnest; on k an overlap within t is enough.
  int c = (k + 1) % 3, e = (k + 2) % 3;
  if (aLo.pt[c] > bLo.pt[c] + t || aLo.pt[e] > bLo.pt[e] + t || bHi.pt[c] - t > aHi.pt[c] ||
      aHi.pt[e] < bHi.pt[e] - t)
    return 0;
  return box_overlap(aLo, aHi, bLo, bHi, lo, hi, t, -1);
}

int box_contains(const vec3& aLo, const vec3& aHi, const vec3& bLo, const vec3& bHi, double t) {
  for (int i = 0; i < 3; i++)
    if (!(aLo.pt[i] - t <= bLo.pt[i] && aHi.pt[i] + t >= bHi.pt[i])) return 0;
  return 1;
}

int box_touch_mask(const vec3& aLo, const vec3& aHi, const vec3& bLo, const vec3& bHi, double t, int k0) {
  if (box_overlap(aLo, aHi, bLo, bHi, nullptr, nullptr, -t, -1)) return 0;
  for (int i = 0; i < 3; i++)
    if (aLo.pt[i] > bHi.pt[i] + t || bLo.pt[i] > aHi.pt[i] + t) return 0;
  auto near = [t](double x, double y) { return std::fabs(x - y) < t; };
  // The first pass looks only at axes where the boxes barely meet, so side faces that happen to
  // line up are left out; the second takes those too. For A = 0..1 and B = 1..2 in x with equal y
  // and z, the first pass gives 2, the high x face.
  for (int pass = 0; pass < 2; pass++) {
    int mask = 0;
    for (int k = 0; k < 3; k++) {
      if (k0 >= 0 && k != k0) continue;
      if (pass == 0 && interval_overlap_len(aLo.pt[k], aHi.pt[k], bLo.pt[k], bHi.pt[k]) > t) continue;
      if (near(aLo.pt[k], bLo.pt[k]) || near(aLo.pt[k], bHi.pt[k])) mask |= 1 << (2 * k);
      if (near(aHi.pt[k], bLo.pt[k]) || near(aHi.pt[k], bHi.pt[k])) mask |= 1 << (2 * k + 1);
    }
    if (mask) return mask;
  }
  return 0;
}

// Result bit 1 means rlo changed, bit 2 rhi. Fitting 8..12 into 0..10 gives 6..10 and 3 with
// shift, 8..10 and 2 without. On -1 the corners may already be partly changed.
int box_fit_into(const vec3& lo, const vec3& hi, vec3& rlo, vec3& rhi, int m) {
  int result = 0;
  for (int i = 0; i < 3; i++) {
    bool shift = (m >> i) & 1;
    double& a = rlo.pt[i];
    double& b = rhi.pt[i];
    if (a < lo.pt[i] || a > hi.pt[i]) {
      double target = a < lo.pt[i] ? lo.pt[i] : hi.pt[i];
      double delta = target - a;
      a = target;
      result |= 1;
      if (shift) {
        b += delta;
        result |= 2;
      }
    }
    if (b < lo.pt[i]) {
      double delta = lo.pt[i] - b;
      b = lo.pt[i];
      result |= 2;
      if (shift) {
        a += delta;
        result |= 1;
      }
      if (a < lo.pt[i]) return -1;
    } else if (b > hi.pt[i]) {
      double delta = hi.pt[i] - b;
      b = hi.pt[i];
      result |= 2;
      if (shift) {
        a += delta;
        result |= 1;
      }
      if (a > hi.pt[i]) return -1;
    }
    if (a < lo.pt[i] || b < lo.pt[i] || a > hi.pt[i] || b > hi.pt[i]) return -1;
  }
  return result;
}

int box_corner_classify(const vec3& lo, const vec3& hi, box_corner_test test, const void* data) {
  vec3 c[8];
  (void)box_corners(lo, hi, c);
  int count = 0;
  for (const vec3& p : c)
    if (test(p, data) == 1) count++;
  return count == 8 ? 1 : (count == 0 ? 0 : 2);
}

}  // namespace gridbrick
