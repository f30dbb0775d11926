// vec3 and vec3f, the point and vector types of the whole program, the near-zero tests, the
// fixed-size matrix types and the small vector utilities built on them.
#pragma once

#include <cmath>

namespace gridbrick {

inline bool almostZero(double x) { return x > -1e-60 && x < 1e-60; }
inline bool almostZeroSq(double x) { return x > -1e-120 && x < 1e-120; }

// Three floats where memory matters; operations are free functions vec3f_*.
using vec3f = float[3];

class vec3 {
 public:
  double pt[3];

  vec3() : pt{0.0, 0.0, 0.0} {}
  explicit vec3(int n) : pt{double(n), double(n), double(n)} {}
  vec3(double x, double y, double z) : pt{x, y, z} {}
  vec3(const vec3&) = default;
  vec3& operator=(const vec3&) = default;

  double& operator[](int i) { return pt[i]; }
  const double& operator[](int i) const { return pt[i]; }

  vec3 operator+(const vec3& b) const { return vec3(pt[0] + b.pt[0], pt[1] + b.pt[1], pt[2] + b.pt[2]); }
  vec3 operator-(const vec3& b) const { return vec3(pt[0] - b.pt[0], pt[1] - b.pt[1], pt[2] - b.pt[2]); }
  vec3 operator*(double s) const { return vec3(pt[0] * s, pt[1] * s, pt[2] * s); }
  vec3& operator+=(const vec3& b) {
    pt[0] += b.pt[0];
    pt[1] += b.pt[1];
    pt[2] += b.pt[2];
    return *this;
  }
  vec3& operator/=(const vec3& b) {
    pt[0] /= b.pt[0];
    pt[1] /= b.pt[1];
    pt[2] /= b.pt[2];
    return *this;
  }

  double dot(const vec3& b) const { return pt[0] * b.pt[0] + pt[1] * b.pt[1] + pt[2] * b.pt[2]; }
  vec3 cross(const vec3& b) const {
    return vec3(pt[1] * b.pt[2] - pt[2] * b.pt[1], pt[2] * b.pt[0] - pt[0] * b.pt[2],
                pt[0] * b.pt[1] - pt[1] * b.pt[0]);
  }
  double length2() const { return pt[0] * pt[0] + pt[1] * pt[1] + pt[2] * pt[2]; }
  double length() const { return std::sqrt(length2()); }
  double dist2(const vec3& b) const {
    double dx = pt[0] - b.pt[0], dy = pt[1] - b.pt[1], dz = pt[2] - b.pt[2];
    return dx * dx + dy * dy + dz * dz;
  }
  double dist(const vec3& b) const { return std::sqrt(dist2(b)); }
  vec3 min(const vec3& b) const {
    return vec3(pt[0] < b.pt[0] ? pt[0] : b.pt[0], pt[1] < b.pt[1] ? pt[1] : b.pt[1],
                pt[2] < b.pt[2] ? pt[2] : b.pt[2]);
  }
  vec3 max(const vec3& b) const {
    return vec3(pt[0] > b.pt[0] ? pt[0] : b.pt[0], pt[1] > b.pt[1] ? pt[1] : b.pt[1],
                pt[2] > b.pt[2] ? pt[2] : b.pt[2]);
  }
  bool is_zero() const { return almostZeroSq(length2()); }
  bool coincides(const vec3& b) const { return almostZeroSq(dist2(b)); }
  void to_float(float out[3]) const {
    out[0] = float(pt[0]);
    out[1] = float(pt[1]);
    out[2] = float(pt[2]);
  }
  void get(double out[3]) const {
    out[0] = pt[0];
    out[1] = pt[1];
    out[2] = pt[2];
  }
  void copy_to(double out[3]) const { get(out); }
};

static_assert(sizeof(vec3) == 3 * sizeof(double), "vec3 must have the layout of three doubles");

// ---- the vector vocabulary on raw triples ------------------------------------------------------
// One spelling for the whole program: double triples compute in double, float triples in float
// (the float forms keep the precision the float trees were tuned with). cross may write over a or b.

inline double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double length2(const double* a) { return dot(a, a); }
inline float length2(const float* a) { return dot(a, a); }
inline double dist2(const double* a, const double* b) {
  double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}
inline float dist2(const float* a, const float* b) {
  float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}
inline void cross(const double* a, const double* b, double* out) {
  double x = a[1] * b[2] - a[2] * b[1];
  double y = a[2] * b[0] - a[0] * b[2];
  double z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}
inline void cross(const float* a, const float* b, float* out) {
  float x = a[1] * b[2] - a[2] * b[1];
  float y = a[2] * b[0] - a[0] * b[2];
  float z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}
// a - b into out.
inline void sub(const double* a, const double* b, double* out) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}
inline void sub(const float* a, const float* b, float* out) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}
// The same on vec3.
inline double dot(const vec3& a, const vec3& b) { return a.dot(b); }
inline vec3 cross(const vec3& a, const vec3& b) { return a.cross(b); }
inline double length2(const vec3& a) { return a.length2(); }
inline double dist2(const vec3& a, const vec3& b) { return a.dist2(b); }

inline vec3 vec3_div(const vec3& v, double s) { return vec3(v.pt[0] / s, v.pt[1] / s, v.pt[2] / s); }
inline vec3 vec3_negate(const vec3& v) { return vec3(-v.pt[0], -v.pt[1], -v.pt[2]); }

// 4x4 transform, row by row, used with row vectors (translation in row 3).
using mat4 = double[16];
// 3x3 matrices as three consecutive triples.
using mat3 = double[9];
using mat3f = float[9];

// v / |v|, or the zero vector when the length is almostZero.
vec3 vec3_unit(const vec3& v);
// Address of component i (0, 1 or 2) of a raw point.
double* vec3_component(double p[3], int i);
// Index of the component of largest magnitude (ties to the lower index).
[[nodiscard]] int vec3_dominant_axis(const vec3& v);
// Index of the component of smallest magnitude of b - a (ties to the lower index).
[[nodiscard]] int vec3_minor_axis(const vec3& a, const vec3& b);
// A unit vector perpendicular to a non-zero v.
vec3 vec3_unit_perpendicular(const vec3& v);
// Two unit vectors with (v x e1) . e2 > 0; 0 when v is degenerate. Outputs may be null.
[[nodiscard]] int vec3_frame(const vec3& v, vec3* e1, vec3* e2);
// p turned about the axis a through the origin (positive angles clockwise seen from the tip).
vec3 vec3_rotate(const vec3& p, const vec3& a, double angle);
// Matrix whose upper block has a, b and c as columns, so that it maps a point to its
// components along them.
void frame_matrix(const vec3& a, const vec3& b, const vec3& c, mat4 out);
// The angle brought into [0, 2*pi).
double angle_wrap_2pi(double angle);
// A point on one of 999 interior lattice positions per axis of the box (uses rand()).
void vec3_random_in_box(const vec3& lo, const vec3& hi, vec3& out);
// A direction of non-negative components scaled to length L (uses rand()).
void vec3_random_direction(vec3& out, double L);
// "%g, %g, %g" in a per-thread buffer overwritten by the next call.
const char* vec3_format(const vec3& v);
// "%.17g %.17g %.17g" in a second per-thread buffer.
const char* vec3_format_exact(const vec3& v);
// Three numbers, one number for all three, or a #rrggbb colour; 1 on success, 0 otherwise.
[[nodiscard]] int vec3_parse(const char* text, vec3& out);

}  // namespace gridbrick
