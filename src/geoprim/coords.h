// vec3 and vec3f, the point and vector types of the whole program, and the near-zero tests.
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

inline vec3 vec3_div(const vec3& v, double s) { return vec3(v.pt[0] / s, v.pt[1] / s, v.pt[2] / s); }
inline vec3 vec3_negate(const vec3& v) { return vec3(-v.pt[0], -v.pt[1], -v.pt[2]); }

}  // namespace gridbrick
