// Triangle measures and prism quality.
#include "quality/prism_quality.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>

#include "quality/element_centres.h"
#include "quality/face_warp.h"
#include "quality/kernel_helpers.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Process-wide settings read on each evaluation without locking; set them before evaluating on
// several threads.
int the_prism_triangle_type = 5;
float the_prism_warp_weight = 0.5f;

bool nan3(const float* a, const float* b, const float* c) { return qk::any_nan(a) || qk::any_nan(b) || qk::any_nan(c); }

// The corners as (p, q, r): the corner q with its neighbours p and r, visited at B, C, A.
struct corner_walk {
  // Pointers into the caller's arrays, not copies, so a walk must not outlive the corners it was
  // built from.
  const float* p[3];
  const float* q[3];
  const float* r[3];
  corner_walk(const float* a, const float* b, const float* c)
      : p{c, a, b}, q{b, c, a}, r{a, b, c} {}
};

}  // namespace

// Twice the triangle's area over its longest squared edge, from two edges leaving one corner. An
// equilateral triangle gives 0.866, not 1, and a right triangle with unit legs 1 / 2. NaN input or
// coincident corners give 0.
float triangle_quality_edges(const float* u, const float* v) {
  if (qk::any_nan(u) || qk::any_nan(v)) return 0.0f;
  float c[3];
  qk::vec3f_cross_wide(u, v, c);
  float c2 = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
  float vu[3];
  qk::vec3f_sub(v, u, vu);
  float m = qk::vec3f_length2(u);
  float lv = qk::vec3f_length2(v);
  float lvu = qk::vec3f_length2(vu);
  if (lv > m) m = lv;
  if (lvu > m) m = lvu;
  if (m == 0.0f) return 0.0f;
  return float(std::sqrt(double(c2)) / double(m));
}

float triangle_quality(const float* a, const float* b, const float* c) {
  if (nan3(a, b, c)) return 0.0f;
  float u[3], v[3];
  qk::vec3f_sub(b, a, u);
  qk::vec3f_sub(c, a, v);
  return triangle_quality_edges(u, v);
}

// Grades the largest angle: 60 degrees gives 1, 90 gives 0.75 and 180 gives 0.
float triangle_max_angle_quality(const float* a, const float* b, const float* c) {
  if (nan3(a, b, c)) return 0.0f;
  corner_walk w(a, b, c);
  float s = 1.0f;
  for (int i = 0; i < 3; ++i) {
    float x[3], y[3];
    qk::vec3f_sub(w.p[i], w.q[i], x);
    qk::vec3f_sub(w.r[i], w.q[i], y);
    float lx = qk::vec3f_length2(x), ly = qk::vec3f_length2(y);
    // Passing over the corners of a collapsed edge would leave the one remaining corner at
    // 0 degrees and score the collapsed triangle 1.5, above the equilateral one.
    if (lx == 0.0f || ly == 0.0f) return 0.0f;
    float d = qk::vec3f_dot(x, y);
    // Squared cosine with the sign of the cosine kept. It falls steadily as the angle grows, so
    // the smallest t marks the largest angle and a single acos after the loop is enough.
    float t = std::fabs(d) * d / (lx * ly);
    if (t < s) s = t;
  }
  float theta = float(std::acos(std::sqrt(std::fabs(double(s)))));
  if (s < 0.0f) theta = float(qk::pi - double(theta));
  return float((qk::pi - double(theta)) * 3.0 / (2.0 * qk::pi));
}

float triangle_min_angle_quality(const float* a, const float* b, const float* c) {
  if (nan3(a, b, c)) return 0.0f;
  corner_walk w(a, b, c);
  float k = 0.0f;
  for (int i = 0; i < 3; ++i) {
    float x[3], y[3];
    qk::vec3f_sub(w.p[i], w.q[i], x);
    qk::vec3f_sub(w.r[i], w.q[i], y);
    float lx = qk::vec3f_length2(x), ly = qk::vec3f_length2(y);
    // Coincident points have no angle: graded flat, like the other measures.
    if (lx == 0.0f || ly == 0.0f) return 0.0f;
    float d = qk::vec3f_dot(x, y);
    // The sign may be dropped here: an obtuse corner leaves the smallest angle at most half of its
    // supplement, so the smallest angle still has the largest squared cosine. Angles of 30, 30 and
    // 120 degrees give 0.75, 0.75 and 0.25.
    float t = d * d / (lx * ly);
    if (t > k) k = t;
  }
  return float(std::acos(std::sqrt(double(k))) * 3.0 / qk::pi);
}

// Takes the smallest angle between a side and the median that meets it, over 90 degrees. An
// equilateral triangle has three right angles there and gives 1; a right triangle with unit legs
// has 63.4 degrees at its legs and gives about 0.70.
float triangle_median_angle_quality(const float* a, const float* b, const float* c) {
  if (nan3(a, b, c)) return 0.0f;
  corner_walk w(a, b, c);
  float k = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float* p = w.p[i];
    const float* q = w.q[i];
    const float* r = w.r[i];
    float e[3], f[3];
    qk::vec3f_sub(p, q, e);
    for (int j = 0; j < 3; ++j) f[j] = (p[j] + q[j]) * 0.5f - r[j];
    float le = qk::vec3f_length2(e), lf = qk::vec3f_length2(f);
    if (le == 0.0f || lf == 0.0f) return 0.0f;
    float d = qk::vec3f_dot(e, f);
    float t = d * d / (le * lf);
    if (t > k) k = t;
  }
  return float(std::acos(std::sqrt(double(k))) * 2.0 / qk::pi);
}

float triangle_radius_ratio(const float* a, const float* b, const float* c) {
  if (nan3(a, b, c)) return 0.0f;
  vec3f tri[3] = {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {c[0], c[1], c[2]}};
  vec3f centre = {0, 0, 0};
  if (triangle_circumcenter_f(tri, centre) != 0) centre[0] = centre[1] = centre[2] = 0.0f;
  float r = qk::vec3f_dist_precise(a, centre);
  vec3f ic;
  float rho = 0.0f;
  triangle_incircle_f(a, b, c, ic, rho);
  // No circumradius, no ratio (the triangle is a point at the origin).
  if (r == 0.0f) return 0.0f;
  // An equilateral triangle has twice the inradius as circumradius and gives 1; a right triangle
  // with unit legs has 0.293 and 0.707 and gives 0.83.
  return float(2.0 * double(rho) / double(r));
}

float triangle_inradius_quality2(const float* a, const float* b, const float* c) {
  if (nan3(a, b, c)) return 0.0f;
  vec3f ic;
  float rho = 0.0f;
  float a2 = triangle_incircle_f(a, b, c, ic, rho);
  if (a2 == 0.0f) return 0.0f;
  float r2 = rho * rho;
  // With a2 as the squared area, an equilateral triangle of side 1 has r2 = 1/12 and a2 = 3/16,
  // and 27 / 144 over 3 / 16 is 1.
  return 27.0f * r2 * r2 / a2;
}

float triangle_inradius_quality(const float* a, const float* b, const float* c) {
  return float(std::sqrt(double(triangle_inradius_quality2(a, b, c))));
}

int prism_triangle_type() { return the_prism_triangle_type; }

int set_prism_triangle_type(int type) {
  if (type < 0 || type > 6) {
    myprintf("unknown prism_triangle_quality type\n");
    return 1;
  }
  the_prism_triangle_type = type;
  return 0;
}

float prism_warp_weight() { return the_prism_warp_weight; }

int set_prism_warp_weight(float weight) {
  // Written as a negated range test so that NaN, which fails both comparisons, is refused as well.
  // A refused weight leaves the old one in force.
  if (!(weight >= 0.0f && weight <= 1.0f)) {
    myprintf("prism warp weight %g is outside [0, 1]\n", double(weight));
    return 1;
  }
  the_prism_warp_weight = weight;
  return 0;
}

namespace {

double cross_section_measure(const float* a, const float* b, const float* c) {
  switch (the_prism_triangle_type) {
    case 0: {
      // The factor is 2 / sqrt(3), which brings the equilateral 0.866 to 1. 2t - t^2 then keeps 0
      // and 1 in place and lifts the values between, 0.5 to 0.75.
      double t = 1.1547005383 * double(triangle_quality(a, b, c));
      return 2.0 * t - t * t;
    }
    case 1:
      return triangle_median_angle_quality(a, b, c);
    case 2:
      return triangle_min_angle_quality(a, b, c);
    case 3: {
      double t = triangle_max_angle_quality(a, b, c);
      return 2.0 * t - t * t;
    }
    case 4:
      return triangle_radius_ratio(a, b, c);
    default:  // 5 and 6; the setter admits nothing else
      return triangle_inradius_quality(a, b, c);
  }
}

}  // namespace

// The smallest of four measures: evenness of the signed volumes, lean of the side edges, shape of
// the cross-section and parallelism of the two triangles. node is -1 for the whole prism or 0 to 5
// to judge it around one corner. NaN or collapsed input gives -1.
double prism_triangle_quality(const vec3 p[6], int node) {
  if (qk::any_nan(p, 6)) return -1.0;
  vec3 n[2] = {(p[1] - p[0]).cross(p[2] - p[0]), (p[4] - p[3]).cross(p[5] - p[3])};
  double area[2] = {n[0].length2(), n[1].length2()};
  vec3 d[3];
  double len[3];
  vec3 s;
  for (int j = 0; j < 3; ++j) {
    d[j] = p[j + 3] - p[j];
    len[j] = d[j].length2();
    s += d[j];
  }
  double h[3][2];
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 2; ++k) h[j][k] = d[j].dot(n[k]);
  double hmax = h[0][0], hmin = h[0][0];
  for (const auto& row : h)
    for (double x : row) {
      if (x > hmax) hmax = x;
      if (x < hmin) hmin = x;
    }
  double vmax = -double(FLT_MAX), vmin = double(FLT_MAX);
  // A tetrahedron takes part when the whole prism is asked for or when node is one of its four
  // corners.
  auto counts = [node](int a, int b, int c, int e) { return node == -1 || node == a || node == b || node == c || node == e; };
  for (int l = 0; l < 3; ++l) {
    int nn = (l + 1) % 3, pp = (l + 2) % 3;
    if (counts(l, l + 3, nn, pp + 3)) {
      // Six times the signed volume of a tetrahedron standing on side edge l. In a right prism
      // these values and the entries of h all equal twice the base area times the height, so their
      // ratio is 1.
      double v = d[l].dot((p[nn] - p[l]).cross(p[pp + 3] - p[l]));
      if (v > vmax) vmax = v;
      if (v < vmin) vmin = v;
    }
    if (counts(l, l + 3, nn + 3, pp)) {
      double v = d[l].dot((p[nn + 3] - p[l]).cross(p[pp] - p[l]));
      if (v > vmax) vmax = v;
      if (v < vmin) vmin = v;
    }
  }
  double s2 = s.length2();
  if (s2 == 0.0) return -1.0;
  vec3f q[3];
  for (int j = 0; j < 3; ++j) {
    const vec3& pt = p[j + 3];
    // Drops the part of each upper node along the mean side direction s, giving the section of the
    // prism square to its axis. Without this a slanted end would distort the triangle's shape.
    vec3 proj = pt - s * (pt.dot(s) / s2);
    proj.to_float(q[j]);
  }
  double o = cross_section_measure(q[0], q[1], q[2]);
  if (o > 1.0) o = 1.0;
  // Must come before the divisions by len and area below.
  if (len[0] * len[1] * len[2] * area[0] * area[1] == 0.0) return -1.0;
  // The sign at side edge 0 decides the numbering sense, and a prism numbered the other way round
  // is mirrored so that it scores alike. Negation swaps the extremes: a range of -3 to 1 becomes
  // -1 to 3.
  if (h[0][0] < 0.0) {
    for (auto& row : h) {
      row[0] = -row[0];
      row[1] = -row[1];
    }
    double t = hmax;
    hmax = -hmin;
    hmin = -t;
    t = vmax;
    vmax = -vmin;
    vmin = -t;
  }
  double hv, hx, c2;
  if (node >= 0 && node <= 5) {
    // g is the side edge through the node and c its own triangle, 0 for nodes 0 to 2 and 1 for 3
    // to 5. Node 4 gives g = 1 and c = 1.
    int g = node % 3;
    int c = node < 3 ? 0 : 1;
    hv = h[g][1 - c];
    for (double x : {h[0][c], h[1][c], h[2][c], vmin})
      if (x < hv) hv = x;
    hx = hmax;
    c2 = 1.0;
    // Squared cosine between the side edge and the triangle's normal: 1 when the edge stands
    // upright, 0.5 when it leans by 45 degrees.
    double r0 = h[g][0] * h[g][0] / (len[g] * area[0]);
    double r1 = h[g][1] * h[g][1] / (len[g] * area[1]);
    if (r0 < c2) c2 = r0;
    if (r1 < c2) c2 = r1;
  } else {
    hv = hmin < vmin ? hmin : vmin;
    hx = hmax > vmax ? hmax : vmax;
    c2 = double(FLT_MAX);
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 2; ++k) {
        double r = h[j][k] * h[j][k] / (area[k] * len[j]);
        if (r < c2) c2 = r;
      }
  }
  // Some volume is zero or inverted. The smaller magnitude over the larger keeps the answer within
  // -1 and 0: hv = -1 and hx = 4 give -0.25.
  if (hv <= 0.0 || hx <= 0.0) {
    double a = std::fabs(hv), b = std::fabs(hx);
    if (a > b) {
      double t = a;
      a = b;
      b = t;
    }
    return b == 0.0 ? 0.0 : -a / b;
  }
  double cos_n = n[0].dot(n[1]) / std::sqrt(area[0] * area[1]);
  double result = hv / hx;
  for (double x : {c2, o, cos_n})
    if (x < result) result = x;
  return result;
}

// Takes the smaller of side warp and triangle quality after scaling one of them. Above 0.5 the
// triangle term is multiplied by 1 / (1 - g), below it the warp term by 1 / g, so the scaled term
// limits the result less often. A weight of 0.75 gives a factor of 4.
double prism_quality(const vec3 p[6], int node) {
  double w = prism_side_warp(p, node);
  double t = prism_triangle_quality(p, node);
  float g = the_prism_warp_weight;
  if (g > 0.5f) {
    // The extreme weight is handled apart because 1 - g would be zero; the next line caps the
    // factor at 100 for weights close to it.
    float f = g == 1.0f ? 100.0f : float(1.0 / (1.0 - double(g)));
    if (!(f < 100.0f)) f = 100.0f;
    double ft = double(f) * t;
    return w < ft ? w : ft;
  }
  if (g < 0.5f) {
    float f = g == 0.0f ? 100.0f : float(1.0 / double(g));
    if (!(f < 100.0f)) f = 100.0f;
    double fw = double(f) * w;
    return fw < t ? fw : t;
  }
  return w < t ? w : t;
}

}  // namespace gridbrick
