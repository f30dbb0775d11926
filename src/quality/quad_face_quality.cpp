// Quadrilateral face and angle quality.
#include "quality/quad_face_quality.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "quality/kernel_helpers.h"

namespace gridbrick {

namespace {

const double deg10 = 0.17453292519943295;
const double deg170 = 2.9670597283903604;
const double two_pi = 6.283185307179586;
// Larger than any value acos can return, so a straight corner graded with it by quad_corner_angle
// lies above deg170.
const double deg198 = 3.455751918948773;

// Bilinear derivatives per node (d/dxi, d/deta) on the reference square of corners
// (-1,-1), (1,-1), (1,1), (-1,1): at the centre and at the four Gauss points.
const double gh = 0.3943375672974;  // (1 + 1/sqrt 3) / 4
const double gl = 0.1056624327026;  // (1 - 1/sqrt 3) / 4
// The weights of each column sum to zero, here and at the Gauss points, so shifting the whole face
// leaves the tangents unchanged.
const double centre_deriv[4][2] = {{-0.25, -0.25}, {0.25, -0.25}, {0.25, 0.25}, {-0.25, 0.25}};
// Gauss points (-g,-g), (g,-g), (g,g), (-g,g).
const double gauss_deriv[4][4][2] = {
    {{-gh, -gh}, {gh, -gl}, {gl, gl}, {-gl, gh}},
    {{-gh, -gl}, {gh, -gh}, {gl, gh}, {-gl, gl}},
    {{-gl, -gl}, {gl, -gh}, {gh, gh}, {-gh, gl}},
    {{-gl, -gh}, {gl, -gl}, {gh, gl}, {-gh, gh}},
};

void tangents(const double xyz[12], const double (*d)[2], vec3& txi, vec3& teta) {
  txi = vec3();
  teta = vec3();
  for (int k = 0; k < 4; ++k) {
    vec3 p(xyz[3 * k], xyz[3 * k + 1], xyz[3 * k + 2]);
    txi += p * d[k][0];
    teta += p * d[k][1];
  }
}

}  // namespace

// Samples the normal of the bilinear patch on a 3 by 3 grid, takes the longest as reference and
// returns the smallest projection onto it over its squared length. With bottom edge 2, top edge 1
// and height 1 the normals run from length 2 down to 1, so the result is 2 * 1 / 4 = 0.5.
double quad_face_quality(const vec3 p[4]) {
  if (qk::any_nan(p, 4)) return -1.0;
  vec3 e0 = p[1] - p[0];
  vec3 e1 = p[2] - p[0];
  vec3 e2 = p[3] - p[2];
  vec3 e3 = p[3] - p[1];
  double l0 = e0.length2(), l1 = e1.length2(), l2 = e2.length2(), l3 = e3.length2();
  vec3 normals[9];
  int best = -1;
  double best_len2 = 0.0;
  int n = 0;
  for (int iv = 0; iv < 3; ++iv) {
    double v = iv * 0.5;
    for (int iu = 0; iu < 3; ++iu) {
      double u = iu * 0.5;
      vec3 du = e0 * (1.0 - v) + e2 * v;
      vec3 dv = e1 * (1.0 - u) + e3 * u;
      normals[n] = dv.cross(du);
      double len2 = normals[n].length2();
      if (len2 > best_len2) {
        best_len2 = len2;
        best = n;
      }
      ++n;
    }
  }
  // Largest product of the squared lengths of two edges meeting at a corner. The longest normal
  // has to exceed 1e-4 of it squared against squared, which for a parallelogram means a sine above
  // 0.01, about 0.57 degrees.
  double m = l0 * l1;
  if (l2 * l1 > m) m = l2 * l1;
  if (l0 * l3 > m) m = l0 * l3;
  if (l2 * l3 > m) m = l2 * l3;
  if (best < 0 || m * 1e-4 >= best_len2) return -1.0;
  double lowest = double(FLT_MAX);
  for (const vec3& nn : normals) {
    double d = normals[best].dot(nn);
    if (d < lowest) lowest = d;
  }
  return lowest / best_len2;
}

double quad_angle_quality(const vec3 p[4]) {
  double a = quad_face_quality(p);
  double v = -1.0;
  // The last two points are exchanged because the angle stage walks round the face, while p is in
  // tensor order.
  quad_angle_quality_cyclic(&p[0], &p[1], &p[3], &p[2], v);
  return a < 0.0 ? -1.0 : v;
}

void quad_angle_quality_cyclic(const vec3* l0, const vec3* l1, const vec3* l2, const vec3* l3, double& quality) {
  double v = -1.0;
  quad_area_ratio(l0, l1, l2, l3, v);
  if (v == -1.0) {
    quality = v;
    return;
  }
  const vec3 l[4] = {*l0, *l1, *l2, *l3};
  vec3 e[4];
  for (int i = 0; i < 4; ++i) e[i] = l[(i + 1) % 4] - l[i];
  vec3 n[4];
  for (int i = 0; i < 4; ++i) {
    if (qk::vec3_normalize(e[(i + 3) % 4].cross(e[i]), n[i]) != 0) {
      quality = -1.0;
      return;
    }
  }
  double score = 0.0;
  if (quad_angle_score(l, n, score) != 0) {
    quality = -1.0;
    return;
  }
  quality = v < score ? v : score;
}

void quad_area_ratio(const vec3* l0, const vec3* l1, const vec3* l2, const vec3* l3, double& ratio) {
  const vec3* l[4] = {l0, l1, l2, l3};
  double xyz[12];
  for (int k = 0; k < 4; ++k) l[k]->get(&xyz[3 * k]);
  int failed = 0;
  double k = quad_signed_area(xyz, failed);
  if (failed) {
    ratio = -1.0;
    return;
  }
  double s = qk::vec3_dist2(*l0, *l1) + qk::vec3_dist2(*l1, *l2) + qk::vec3_dist2(*l2, *l3) + qk::vec3_dist2(*l3, *l0);
  // A NaN sum has no ratio either.
  if (s == 0.0 || s != s) {
    ratio = -1.0;
    return;
  }
  // A unit square has k = 1 and s = 4, which gives 1; a 2 by 1 rectangle has k = 2 and s = 10,
  // which gives 0.8.
  ratio = k * 4.0 / s;
}

double quad_signed_area(const double xyz[12], int& failed) {
  vec3 txi, teta;
  tangents(xyz, centre_deriv, txi, teta);
  vec3 nc = txi.cross(teta);
  double hi = -std::numeric_limits<double>::infinity();
  double lo = std::numeric_limits<double>::infinity();
  double k = 0.0;
  for (int g = 0; g < 4; ++g) {
    tangents(xyz, gauss_deriv[g], txi, teta);
    vec3 n = txi.cross(teta);
    double len = n.length();
    // A zero normal is kept as it is to avoid dividing by zero; its zero measure then fails the
    // strict-sign test after the loop.
    vec3 nhat = len == 0.0 ? n : vec3_div(n, len);
    double m = n.dot(nhat);
    if (!(nhat.dot(nc) > 0.0)) m = -m;
    if (m > hi) hi = m;
    if (m < lo) lo = m;
    k += m * 1.0;
  }
  // Not one strict sign at all four points (a NaN measure counts as none).
  failed = !(hi * lo != 0.0 && hi / lo >= 0.0) ? 1 : 0;
  return k;
}

int quad_angle_score(const vec3 l[4], const vec3 n[4], double& score) {
  score = -std::numeric_limits<double>::infinity();
  int found = 0;
  vec3 x1, x2;
  double r = 1.0;
  quad_diagonal_skew(l, found, x1, x2, r);
  // Parallel diagonals leave the score at minus infinity, which then wins the caller's minimum.
  if (!found) return 0;
  double theta[4];
  int turned_any = 0;
  for (int i = 0; i < 4; ++i) {
    int failed = 0, turned = 0;
    // theta[i] is the angle at corner i + 1, hence the normal of that corner.
    quad_corner_angle(l[i], l[(i + 1) % 4], l[(i + 2) % 4], n[(i + 1) % 4], theta[i], failed, turned);
    if (failed) return 1;
    if (turned) turned_any = 1;
  }
  if (turned_any) {
    score = -10.0;
    return 0;
  }
  double m = double(FLT_MAX);
  for (int j = 0; j < 4; ++j) {
    double t = 0.0;
    triangle_shape_quality(l[j], l[(j + 1) % 4], l[(j + 2) % 4], t);
    if (t < m) m = t;
  }
  m /= 0.866025403785;
  // 1 when the diagonals meet, 0 when their gap is a quarter of the shorter one, negative beyond;
  // a gap ratio of 0.1 gives 0.6.
  double c = (0.25 - r) * 4.0;
  double d = m * c;
  // An angle outside 10 to 170 degrees replaces an otherwise positive score by a small negative
  // one, small angles being tested first. An angle of 0 gives -0.01 * 10 / 190 = -0.00053, a full
  // turn gives -0.01.
  if (d > 0.0) {
    for (double t : theta)
      if (t < deg10) {
        score = -0.01 * (deg10 - t) / (deg10 + qk::pi);
        return 0;
      }
    for (double t : theta)
      if (t > deg170) {
        score = -0.01 * (t - deg170) / (two_pi - deg170);
        return 0;
      }
  }
  // The constant is 0.01 * 10 / 190, so a square with d = 1 scores 0.99947368.
  score = d - 0.01 * (qk::pi - deg170) / (two_pi - deg170);
  return 0;
}

void quad_corner_angle(const vec3& a_pt, const vec3& b_pt, const vec3& c_pt, const vec3& n, double& angle, int& failed,
                       int& turned) {
  failed = 0;
  turned = 0;
  angle = 0.0;
  vec3 a = a_pt - b_pt;
  vec3 c = c_pt - b_pt;
  vec3 x = c.cross(a);
  vec3 ap = a - n * n.dot(a);
  vec3 cp = c - n * n.dot(c);
  double la = ap.length2();
  double lc = cp.length2();
  if (la == 0.0 && lc == 0.0) {
    failed = 1;
    return;
  }
  double l = std::sqrt(la);
  double f = std::sqrt(lc);
  for (int i = 0; i < 3; ++i) {
    if (la > 0.0 && std::fabs(ap.pt[i]) / la < 1e-15) ap.pt[i] = 0.0;
    if (lc > 0.0 && std::fabs(cp.pt[i]) / lc < 1e-15) cp.pt[i] = 0.0;
  }
  if (!(l > 0.0) || !(f > 0.0) || l < f * 1e-13 || f < l * 1e-13) {
    failed = 1;
    return;
  }
  double cs = ap.dot(cp) / (f * l);
  // Rounding can push the cosine just past 1, where acos would return NaN.
  if (cs > 1.0) cs = 1.0;
  if (cs < -1.0) cs = -1.0;
  double theta = std::acos(cs);
  // Edges folded onto each other count as a full turn, so they land above deg170 instead of below
  // deg10.
  if (theta < 1e-7) {
    angle = two_pi;
    return;
  }
  vec3 xu;
  if (qk::vec3_normalize(x, xu) != 0) {
    angle = cs > 0.0 ? 0.0 : deg198;
    return;
  }
  angle = theta;
  if (xu.dot(n) < 0.3) turned = 1;
}

// Solves the two linear equations for the closest points of the infinite diagonal lines; s and t
// are not limited to [0, 1], so x1 and x2 may lie outside the diagonals. When delta is zero, x1
// and x2 are left untouched.
double quad_diagonal_skew(const vec3 l[4], int& found, vec3& x1, vec3& x2, double& ratio) {
  ratio = 1.0;
  found = 0;
  vec3 d1 = l[2] - l[0];
  vec3 d2 = l[3] - l[1];
  double u = d1.length2(), v = d2.length2(), w = d1.dot(d2);
  double delta = u * v - w * w;
  if (delta == 0.0) return ratio;
  vec3 r = l[0] - l[1];
  double alpha = -r.dot(d1);
  double beta = r.dot(d2);
  double s = (beta * w + alpha * v) / delta;
  double t = (alpha * w + beta * u) / delta;
  x1 = l[0] + d1 * s;
  x2 = l[1] + d2 * t;
  ratio = std::sqrt(x1.dist2(x2) / (u < v ? u : v));
  found = 1;
  return ratio;
}

double triangle_shape_quality(const vec3& a, const vec3& b, const vec3& c, double& value) {
  vec3 bc = b - c;
  vec3 ac = a - c;
  double den = bc.length2() + ac.length2() + (a - b).length2();
  // Three coincident points (or a NaN) have no shape: graded flat.
  value = den > 0.0 ? 3.464101616 * bc.cross(ac).length() / den : 0.0;
  // Overflow can make this inf / inf, which is graded flat as well.
  if (value != value) value = 0.0;
  return value;
}

}  // namespace gridbrick
