// The vector and 3x3 helpers of the quality measures in one place: NaN tests, the small float
// vector arithmetic, and the geometry kernel's normalisation, solves and sort taken on vec3.
#pragma once

#include <cfloat>
#include <cmath>

#include "geoprim/coords.h"
#include "geoprim/point_ops.h"
#include "geoprim/sort.h"

namespace gridbrick::qk {

constexpr double pi = 3.14159265358979323846;

// Relies on NaN being unequal to itself, so a build that lets the compiler assume there are no
// NaNs may reduce it to false.
inline bool is_nan(double x) { return x != x; }

inline bool any_nan(const vec3& p) { return is_nan(p.pt[0]) || is_nan(p.pt[1]) || is_nan(p.pt[2]); }
// Stops at the first point with a NaN; an empty array has none.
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

// The returned status has to be looked at before out is used.
[[nodiscard]] inline int vec3_normalize(const vec3& v, vec3& out) { return gridbrick::vec3_normalize(v.pt, out.pt); }

inline vec3 vec3_perpendicular(const vec3& v) {
  vec3 out;
  gridbrick::vec3_perpendicular(v.pt, out.pt);
  return out;
}

inline double vec3_dist2(const vec3& a, const vec3& b) { return a.dist2(b); }

// Each component reads only its own index, so out may be a or b itself.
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
  // Stored only after all three are computed, so out may overlap a or b.
  out[0] = x;
  out[1] = y;
  out[2] = z;
}
// Cross product whose components are formed in double from the float inputs and rounded back.
inline void vec3f_cross_wide(const float* a, const float* b, float* out) {
  // A product of two floats fits a double exactly (24 + 24 bits against 53), so nearly equal
  // products keep their difference. With a[1] = b[2] = 4097, a[2] = 4096 and b[1] = 4098, x is
  // 16785409 - 16785408 = 1; products rounded to float would both be 16785408 and give 0.
  float x = float(double(a[1]) * double(b[2]) - double(a[2]) * double(b[1]));
  float y = float(double(a[2]) * double(b[0]) - double(a[0]) * double(b[2]));
  float z = float(double(a[0]) * double(b[1]) - double(a[1]) * double(b[0]));
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

inline float vec3f_dist(const float* a, const float* b) { return gridbrick::vec3f_dist(a, b); }
inline float vec3f_dist_precise(const float* a, const float* b) { return gridbrick::vec3f_dist_precise(a, b); }
[[nodiscard]] inline int vec3f_normalize(const float* v, float* out) { return gridbrick::vec3f_normalize(v, out); }

inline double mat3_solve_det(const double m[9], const double b[3], double x[3]) {
  return gridbrick::mat3_solve_det(m, b, x);
}
[[nodiscard]] inline int mat3_solve(const double m[9], const double b[3], double x[3]) { return gridbrick::mat3_solve(m, b, x); }
inline float mat3f_solve_det(const float m[9], const float b[3], float x[3]) {
  return gridbrick::mat3f_solve_det(m, b, x);
}
// Sorts v in place. Selection sort takes a number of comparisons that grows with the square of n,
// so it suits only short arrays.
inline void sort_doubles(int n, double* v) { gridbrick::selection_sort_doubles(n, v); }

}  // namespace gridbrick::qk
