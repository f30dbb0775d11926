// Small vector and 3x3 helpers of the quality measures: normalisation with the guards the
// measures rely on, Cramer solves in both precisions, the float distances and the tiny sort.
// Kept private to this module (namespace qk) so that the geometry kernel's own versions can
// take their place without a clash.
#pragma once

#include <cfloat>
#include <cmath>

#include "geoprim/coords.h"

namespace gridbrick::qk {

constexpr double pi = 3.14159265358979323846;

inline bool is_nan(double x) { return x != x; }

inline bool any_nan(const vec3& p) { return is_nan(p.pt[0]) || is_nan(p.pt[1]) || is_nan(p.pt[2]); }
inline bool any_nan(const vec3* p, int n) {
  for (int i = 0; i < n; ++i)
    if (any_nan(p[i])) return true;
  return false;
}
inline bool any_nan(const float* p) { return p[0] != p[0] || p[1] != p[1] || p[2] != p[2]; }
inline bool any_nan(const vec3f* p, int n) {
  for (int i = 0; i < n; ++i)
    if (any_nan(p[i])) return true;
  return false;
}

// v / |v|; the zero vector and 1 when |v| is not above the smallest normal double.
inline int vec3_normalize(const vec3& v, vec3& out) {
  double len = v.length();
  if (!(len > DBL_MIN)) {
    out = vec3();
    return 1;
  }
  out = vec3(v.pt[0] / len, v.pt[1] / len, v.pt[2] / len);
  return 0;
}

// a x v with a = (0, 1, 0) when |v.x| > |v| / 2, else a = (1, 0, 0); not normalised.
inline vec3 vec3_perpendicular(const vec3& v) {
  vec3 a = std::fabs(v.pt[0]) > v.length() / 2 ? vec3(0, 1, 0) : vec3(1, 0, 0);
  return a.cross(v);
}

inline double vec3_dist2(const vec3& a, const vec3& b) { return a.dist2(b); }

inline void vec3f_sub(const float* a, const float* b, float* out) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}
inline float vec3f_dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float vec3f_length2(const float* a) { return vec3f_dot(a, a); }
// Cross product in single precision throughout.
inline void vec3f_cross(const float* a, const float* b, float* out) {
  float x = a[1] * b[2] - a[2] * b[1];
  float y = a[2] * b[0] - a[0] * b[2];
  float z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}
// Cross product whose components are formed in double from the float inputs and rounded back.
inline void vec3f_cross_wide(const float* a, const float* b, float* out) {
  float x = float(double(a[1]) * double(b[2]) - double(a[2]) * double(b[1]));
  float y = float(double(a[2]) * double(b[0]) - double(a[0]) * double(b[2]));
  float z = float(double(a[0]) * double(b[1]) - double(a[1]) * double(b[0]));
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// Distance with the square root in single precision.
inline float vec3f_dist(const float* a, const float* b) {
  float d[3];
  vec3f_sub(a, b, d);
  return std::sqrt(vec3f_length2(d));
}
// Distance with the square root in double precision.
inline float vec3f_dist_precise(const float* a, const float* b) {
  float d[3];
  vec3f_sub(a, b, d);
  return float(std::sqrt(double(vec3f_length2(d))));
}

// Zero vector and 1 below the smallest normal float; 1 and out untouched when 1/|v| is 0.
inline int vec3f_normalize(const float* v, float* out) {
  float len = std::sqrt(vec3f_length2(v));
  if (len < FLT_MIN) {
    out[0] = out[1] = out[2] = 0.0f;
    return 1;
  }
  float inv = 1.0f / len;
  if (inv == 0.0f) return 1;
  out[0] = v[0] * inv;
  out[1] = v[1] * inv;
  out[2] = v[2] * inv;
  return 0;
}

// Solves M x = b (M by rows) by Cramer's rule and answers det M; 0 with x unwritten when
// |det M| is not above the smallest normal double.
inline double mat3_solve_det(const double m[9], const double b[3], double x[3]) {
  double c0 = m[4] * m[8] - m[5] * m[7];
  double c1 = m[5] * m[6] - m[3] * m[8];
  double c2 = m[3] * m[7] - m[4] * m[6];
  double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
  if (!(std::fabs(det) > DBL_MIN)) return 0.0;
  double d0 = b[0] * c0 + m[1] * (m[5] * b[2] - b[1] * m[8]) + m[2] * (b[1] * m[7] - m[4] * b[2]);
  double d1 = m[0] * (b[1] * m[8] - m[5] * b[2]) + b[0] * c1 + m[2] * (m[3] * b[2] - b[1] * m[6]);
  double d2 = m[0] * (m[4] * b[2] - b[1] * m[7]) + m[1] * (b[1] * m[6] - m[3] * b[2]) + b[0] * c2;
  x[0] = d0 / det;
  x[1] = d1 / det;
  x[2] = d2 / det;
  return det;
}

inline int mat3_solve(const double m[9], const double b[3], double x[3]) {
  return mat3_solve_det(m, b, x) == 0.0 ? 1 : 0;
}

// The single-precision twin; 0 with x unwritten when |det M| is below the smallest normal float.
inline float mat3f_solve_det(const float m[9], const float b[3], float x[3]) {
  float c0 = m[4] * m[8] - m[5] * m[7];
  float c1 = m[5] * m[6] - m[3] * m[8];
  float c2 = m[3] * m[7] - m[4] * m[6];
  float det = m[0] * c0 + m[1] * c1 + m[2] * c2;
  if (!(std::fabs(det) >= FLT_MIN)) return 0.0f;
  float d0 = b[0] * c0 + m[1] * (m[5] * b[2] - b[1] * m[8]) + m[2] * (b[1] * m[7] - m[4] * b[2]);
  float d1 = m[0] * (b[1] * m[8] - m[5] * b[2]) + b[0] * c1 + m[2] * (m[3] * b[2] - b[1] * m[6]);
  float d2 = m[0] * (m[4] * b[2] - b[1] * m[7]) + m[1] * (b[1] * m[6] - m[3] * b[2]) + b[0] * c2;
  x[0] = d0 / det;
  x[1] = d1 / det;
  x[2] = d2 / det;
  return det;
}

// Ascending in place, each position taking the first smallest of the rest.
inline void sort_doubles(int n, double* v) {
  for (int i = 0; i + 1 < n; ++i) {
    int k = i;
    for (int j = i + 1; j < n; ++j)
      if (v[j] < v[k]) k = j;
    if (k != i) {
      double t = v[i];
      v[i] = v[k];
      v[k] = t;
    }
  }
}

}  // namespace gridbrick::qk
