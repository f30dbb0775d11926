// Orthogonality and warp kernels of hexahedron and prism faces.
#include "quality/ortho_warp.h"

#include <atomic>
#include <cfloat>
#include <cmath>

#include "geoprim/sl_helpers.h"
#include "mesh/element_type.h"
#include "quality/solid_dispatch.h"

namespace gridbrick {

namespace {

const double pi = 4.0 * std::atan(1.0);

std::atomic<bool> g_orientation_reversed{false};

// Per face, per corner: neighbour p, the corner b, neighbour q, the node e across the edge that
// leaves the face at b, and the diagonal corner r.
constexpr int face_corners[6][4][5] = {
    {{1, 0, 3, 4, 2}, {0, 3, 2, 7, 1}, {2, 1, 0, 5, 3}, {3, 2, 1, 6, 0}},
    {{3, 0, 4, 1, 7}, {7, 3, 0, 2, 4}, {4, 7, 3, 6, 0}, {0, 4, 7, 5, 3}},
    {{4, 0, 1, 3, 5}, {5, 4, 0, 7, 1}, {0, 1, 5, 2, 4}, {1, 5, 4, 6, 0}},
    {{7, 4, 5, 0, 6}, {6, 7, 4, 3, 5}, {4, 5, 6, 1, 7}, {5, 6, 7, 2, 4}},
    {{2, 3, 7, 0, 6}, {3, 7, 6, 4, 2}, {6, 2, 3, 1, 7}, {7, 6, 2, 5, 3}},
    {{5, 1, 2, 0, 6}, {6, 5, 1, 4, 2}, {1, 2, 6, 3, 5}, {2, 6, 5, 7, 1}}};

constexpr int hexa_warp_faces[6][4] = {{7, 3, 2, 6}, {1, 0, 4, 5}, {3, 0, 1, 2},
                                       {5, 4, 7, 6}, {2, 1, 5, 6}, {4, 0, 3, 7}};
constexpr int prism_warp_faces[3][4] = {{1, 2, 5, 4}, {0, 2, 5, 3}, {0, 1, 4, 3}};

double clamp1(double x) { return x < -1.0 ? -1.0 : x > 1.0 ? 1.0 : x; }

bool is_nan_value(double x) { return x != x; }

double asin_degrees(double x) { return std::asin(x) * 180.0 / pi; }

}  // namespace

bool orientation_reversed() { return g_orientation_reversed.load(std::memory_order_relaxed); }

bool set_orientation_reversed(int flag) {
  const bool v = (flag & 0xff) != 0;
  g_orientation_reversed.store(v, std::memory_order_relaxed);
  return v;
}

double safe_ratio(double x, double y) { return std::fabs(y) > 5e-16 ? x / y : 1e14; }
double safe_positive_ratio(double x, double y) { return y > 5e-16 ? x / y : 1e14; }

double vector_angle(const vec3& u, const vec3& v) {
  return std::acos(clamp1(safe_ratio(u.dot(v), std::sqrt(u.length2() * v.length2()))));
}

double corner_angle(const vec3& a, const vec3& b, const vec3& c) {
  const vec3 u = a - b, w = c - b;
  return std::acos(clamp1(safe_positive_ratio(u.dot(w), std::sqrt(u.length2() * w.length2()))));
}

vec3 project_onto_triangle_plane(const vec3& p, const vec3& b, const vec3& q, const vec3& x, bool& degenerate) {
  const vec3 u = b - p, w = q - p;
  const double g = u.length2(), h = w.length2(), k = u.dot(w);
  const double D = g * h - k * k;
  if (D == 0.0) {
    degenerate = true;
    return x;
  }
  degenerate = false;
  const vec3 d = x - p;
  const double al = d.dot(u), be = d.dot(w);
  const double s = (h * al - k * be) / D, t = (g * be - k * al) / D;
  return p + u * s + w * t;
}

double reflex_corner_angle(const vec3& p, const vec3& b, const vec3& q, const vec3& r) {
  bool degenerate = false;
  const vec3 x = project_onto_triangle_plane(p, b, q, r, degenerate);
  const double alpha = corner_angle(p, b, q);
  if (degenerate) return alpha;
  const double beta = corner_angle(p, b, x), gamma = corner_angle(x, b, q);
  return std::fabs(beta + gamma - alpha) > 1e-4 ? 2.0 * pi - alpha : alpha;
}

double face_corner_angle(const vec3& p, const vec3& b, const vec3& q, const vec3& e, const vec3& r,
                         int orientation) {
  vec3 n;
  SL_edge_cross(p.pt, b.pt, q.pt, n.pt);
  double d = n.dot(e - b);
  if (orientation) d = -d;
  return d >= 0.0 ? corner_angle(p, b, q) : reflex_corner_angle(p, b, q, r);
}

namespace {

// The squared sine at corner c of a face, and the classification of the chosen corner angle.
void worst_corner_value(const vec3 corners[8], const int* c, double f, double& value) {
  const vec3 u = corners[c[0]] - corners[c[1]], w = corners[c[2]] - corners[c[1]];
  const double uu = u.length2(), ww = w.length2();
  const double t = uu == 0.0 || ww == 0.0 ? 0.0 : u.cross(w).length2() / (uu * ww);
  if (f <= pi)
    value = t;
  else if (f <= 1.5 * pi)
    value = -0.5 * std::sqrt(t);
  else
    value = -(0.5 + 0.5 * (1.0 - std::sqrt(t)));
}

// Below this gap in |cosine| two corner deviations from a right angle cannot swap order in
// floating point (asin has slope at least 1; acos is good to an ulp), so only the corners within
// it of the largest |cosine| need their angle.
constexpr double cosine_gap = 1e-9;

// The common case of a face whose four corners all turn the same way as the element: every
// angle is acos of its clamped cosine, and only the candidates for the worst need one. Gives
// false (nothing written) when a corner turns the other way or a cosine is NaN.
bool convex_face_worst_corner(const vec3 corners[8], int face, int orientation, double& value, int& chosen) {
  // The cosines are first compared squared (no root, no division by a root): a corner whose
  // squared cosine is more than squared_gap below the largest has a cosine more than cosine_gap
  // below the largest one, so it cannot be a candidate and needs no exact cosine. Products that
  // are not plainly finite and above the ratio's cut-off take the exact cosine at once.
  constexpr double squared_gap = 4.0 * cosine_gap;
  constexpr double least_product = 2.6e-31;  // above (5e-16)^2, the cut-off of safe_positive_ratio
  double cosine[4], squared[4];
  bool exact[4];
  double dots[4], products[4];
  double most = -1.0;
  for (int k = 0; k < 4; ++k) {
    const int* c = face_corners[face][k];
    const vec3& p = corners[c[0]];
    const vec3& b = corners[c[1]];
    const vec3& q = corners[c[2]];
    const vec3 u = p - b, w = q - b;
    double d = u.cross(w).dot(corners[c[3]] - b);
    if (orientation) d = -d;
    if (!(d >= 0.0)) return false;
    dots[k] = u.dot(w);
    products[k] = u.length2() * w.length2();
    const double a = dots[k] * dots[k] / products[k];
    exact[k] = !(products[k] > least_product && products[k] <= DBL_MAX && a <= DBL_MAX);
    if (exact[k]) {
      cosine[k] = clamp1(safe_positive_ratio(dots[k], std::sqrt(products[k])));
      if (is_nan_value(cosine[k])) return false;
      squared[k] = cosine[k] * cosine[k];
    } else {
      squared[k] = a;
    }
    if (squared[k] > most) most = squared[k];
  }
  int candidates[4];
  int n = 0;
  double largest = 0.0;
  for (int k = 0; k < 4; ++k) {
    if (!exact[k]) {
      if (squared[k] < most - squared_gap) continue;
      cosine[k] = clamp1(safe_positive_ratio(dots[k], std::sqrt(products[k])));
    }
    candidates[n++] = k;
    const double x = std::fabs(cosine[k]);
    if (x > largest) largest = x;
  }
  chosen = -1;
  int kept = 0;
  for (int i = 0; i < n; ++i)
    if (!(std::fabs(cosine[candidates[i]]) < largest - cosine_gap)) candidates[kept++] = candidates[i];
  if (kept == 1) {
    // A single candidate is the worst corner whatever its angle.
    chosen = candidates[0];
  } else {
    double worst = -1.0;
    for (int i = 0; i < kept; ++i) {
      const int k = candidates[i];
      const double deviation = std::fabs(pi / 2 - std::acos(cosine[k]));
      if (deviation > worst) {
        worst = deviation;
        chosen = k;
      }
    }
  }
  worst_corner_value(corners, face_corners[face][chosen], 0.0, value);
  return true;
}

}  // namespace

int face_worst_corner(const vec3 corners[8], int face, int orientation, double& value) {
  int fast = -1;
  if (convex_face_worst_corner(corners, face, orientation, value, fast)) return fast;
  double phi[4];
  int reflex = 0;
  for (int k = 0; k < 4; ++k) {
    const int* c = face_corners[face][k];
    phi[k] = face_corner_angle(corners[c[0]], corners[c[1]], corners[c[2]], corners[c[3]], corners[c[4]],
                               orientation);
    if (phi[k] > pi) ++reflex;
  }
  int chosen = -1;
  if (reflex == 0) {
    double worst = -1.0;
    for (int k = 0; k < 4; ++k)
      if (std::fabs(pi / 2 - phi[k]) > worst) {
        worst = std::fabs(pi / 2 - phi[k]);
        chosen = k;
      }
  } else if (reflex == 1) {
    double big = -1.0;
    for (int k = 0; k < 4; ++k)
      if (phi[k] > big) {
        big = phi[k];
        chosen = k;
      }
  } else {
    double small = 2.0 * pi + 1.0;
    for (int k = 0; k < 4; ++k)
      if (phi[k] > pi && phi[k] < small) {
        small = phi[k];
        chosen = k;
      }
  }
  if (chosen < 0) {
    value = 1.1;
    return -1;
  }
  worst_corner_value(corners, face_corners[face][chosen], phi[chosen], value);
  return chosen;
}

double hexa_face_ortho_sine(const vec3 corners[8]) {
  const int o = orientation_reversed() ? 1 : 0;
  double result = 1.1;
  for (int f = 0; f < 6; ++f) {
    double v = 0.0;
    if (face_worst_corner(corners, f, o, v) >= 0 && v < result) result = v;
  }
  return result >= 0.0 ? std::sqrt(result) : result;
}

double quality_to_degrees(int kind, double x) {
  if (kind == ANGLE_WARP) return (1.0 - x) * 180.0;
  if (x >= 0.0) return 90.0 - asin_degrees(x);
  if (x >= -0.5) return 90.0 + asin_degrees(-2.0 * x);
  return 270.0 - asin_degrees(2.0 * x + 2.0);
}

int hexa_max_ortho_deviation(const vec3* nodes, double* value) {
  vec3 c[8];
  for (int k = 0; k < 8; ++k) c[k] = nodes[k];
  *value = quality_to_degrees(ANGLE_ORTHOGONALITY, hexa_face_ortho_sine(c));
  return 0;
}

double quad_face_warp(const vec3* corners, const int (*faces)[4], int face) {
  double v[2];
  for (int i = 0; i < 2; ++i) {
    const vec3& p0 = corners[faces[face][i]];
    const vec3& p1 = corners[faces[face][(i + 1) % 4]];
    const vec3& p2 = corners[faces[face][(i + 2) % 4]];
    const vec3& p3 = corners[faces[face][(i + 3) % 4]];
    const vec3 n1 = (p0 - p1).cross(p2 - p1), n2 = (p2 - p3).cross(p0 - p3);
    double x = 1.0 - vector_angle(n1, n2) / pi;
    v[i] = x < 0.0 ? 0.0 : x > 1.0 ? 1.0 : x;
  }
  return v[0] > v[1] ? v[1] : v[0];
}

double faces_warp_quality(const vec3* corners, int face_count, const int (*faces)[4]) {
  // The worst split is the one of smallest normal cosine: only the splits within the cosine gap
  // of it need their angle (acos has slope at least 1, so the others rate strictly better).
  // The cosines are first compared by their signed squares c |c| (no root, no division by a
  // root): a split whose signed square is more than squared_gap above the smallest has a cosine
  // more than cosine_gap above the smallest, so it needs no exact cosine. Products that are not
  // plainly finite and above the ratio's cut-off take the exact cosine at once.
  constexpr double squared_gap = 4.0 * cosine_gap;
  constexpr double least_product = 2.6e-31;  // above (5e-16)^2, the cut-off of safe_ratio
  double cosine[12], squared[12], dots[12], products[12];
  bool exact[12];
  bool fast = face_count <= 6;
  double least = 2.0;
  for (int f = 0; fast && f < face_count; ++f)
    for (int i = 0; i < 2; ++i) {
      const int s = 2 * f + i;
      const vec3& p0 = corners[faces[f][i]];
      const vec3& p1 = corners[faces[f][(i + 1) % 4]];
      const vec3& p2 = corners[faces[f][(i + 2) % 4]];
      const vec3& p3 = corners[faces[f][(i + 3) % 4]];
      const vec3 n1 = (p0 - p1).cross(p2 - p1), n2 = (p2 - p3).cross(p0 - p3);
      dots[s] = n1.dot(n2);
      products[s] = n1.length2() * n2.length2();
      const double a = dots[s] * std::fabs(dots[s]) / products[s];
      exact[s] = !(products[s] > least_product && products[s] <= DBL_MAX && std::fabs(a) <= DBL_MAX);
      if (exact[s]) {
        const double x = clamp1(safe_ratio(dots[s], std::sqrt(products[s])));
        if (is_nan_value(x)) fast = false;
        cosine[s] = x;
        squared[s] = x * std::fabs(x);
      } else {
        squared[s] = a;
      }
      if (squared[s] < least) least = squared[s];
    }
  double smallest = 2.0;
  if (fast)
    for (int s = 0; s < 2 * face_count; ++s) {
      if (!exact[s]) {
        if (squared[s] > least + squared_gap) {
          cosine[s] = 2.0;  // never within the gap
          continue;
        }
        cosine[s] = clamp1(safe_ratio(dots[s], std::sqrt(products[s])));
      }
      if (cosine[s] < smallest) smallest = cosine[s];
    }
  double result = 1.1;
  if (fast) {
    for (int s = 0; s < 2 * face_count; ++s) {
      if (cosine[s] > smallest + cosine_gap) continue;
      double x = 1.0 - std::acos(cosine[s]) / pi;
      x = x < 0.0 ? 0.0 : x > 1.0 ? 1.0 : x;
      if (x < result) result = x;
    }
    return result;
  }
  for (int f = 0; f < face_count; ++f) {
    const double w = quad_face_warp(corners, faces, f);
    if (w < result) result = w;
  }
  return result;
}

double hexa_warp_quality(const vec3 corners[8]) { return faces_warp_quality(corners, 6, hexa_warp_faces); }
double prism_warp_quality(const vec3 corners[6]) { return faces_warp_quality(corners, 3, prism_warp_faces); }
double hexa_max_fold_angle(const vec3 corners[8]) { return quality_to_degrees(ANGLE_WARP, hexa_warp_quality(corners)); }
double prism_max_fold_angle(const vec3 corners[6]) {
  return quality_to_degrees(ANGLE_WARP, prism_warp_quality(corners));
}

int solid_max_warp(const vec3* nodes, int type, double* value) {
  return rate_solid_corners(nodes, type, value, [](const vec3* c) { return hexa_max_fold_angle(c); },
                            [](const vec3* c) { return prism_max_fold_angle(c); });
}

}  // namespace gridbrick
