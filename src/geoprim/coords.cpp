// The vector utilities of coords.h: unit vectors, perpendiculars, frames, rotation, angle
// wrapping, random points and the text forms of vectors and colours.
#include "geoprim/coords.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "geoprim/mat4.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

vec3 vec3_unit(const vec3& v) {
  double l = v.length();
  if (almostZero(l)) return vec3();
  return vec3_div(v, l);
}

double* vec3_component(double p[3], int i) {
  GB_ASSERT(i >= 0 && i <= 2);
  return &p[i];
}

int vec3_dominant_axis(const vec3& v) {
  double ax = std::fabs(v.pt[0]), ay = std::fabs(v.pt[1]), az = std::fabs(v.pt[2]);
  if (az > ax && az > ay) return 2;
  if (ay > ax) return 1;
  return 0;
}

int vec3_minor_axis(const vec3& a, const vec3& b) {
  double dx = std::fabs(b.pt[0] - a.pt[0]), dy = std::fabs(b.pt[1] - a.pt[1]),
         dz = std::fabs(b.pt[2] - a.pt[2]);
  if (dz < dx && dz < dy) return 2;
  if (dy < dx) return 1;
  return 0;
}

// Takes the axis on which v is smallest, so that it is far from parallel to v, and removes its
// part along v. For v = (0, 0, 5) that is x, already perpendicular. A zero v would divide by zero.
vec3 vec3_unit_perpendicular(const vec3& v) {
  double ax = std::fabs(v.pt[0]), ay = std::fabs(v.pt[1]), az = std::fabs(v.pt[2]);
  int k = ax > ay ? 1 : 0;
  if (ax > az && ay > az) k = 2;
  vec3 e;
  e.pt[k] = 1.0;
  vec3 r = e - v * (v.pt[k] / v.length2());
  return vec3_unit(r);
}

int vec3_frame(const vec3& v, vec3* e1, vec3* e2) {
  vec3 a(1.0, 0.0, 0.0);
  // A v along x has no cross product with x, so y stands in; after that only a degenerate v leaves
  // p zero.
  if (v.cross(a).is_zero()) a = vec3(0.0, 1.0, 0.0);
  vec3 p = v.cross(a);
  if (p.is_zero()) return 0;
  p = vec3_unit(p);
  vec3 f = v.cross(p);
  if (f.is_zero()) return 0;
  f = vec3_unit(f);
  vec3 r1 = p, r2 = f;
  if (v.cross(f).dot(p) > 0) {
    r1 = f;
    r2 = p;
  }
  if (e1) *e1 = r1;
  if (e2) *e2 = r2;
  return 1;
}

vec3 vec3_rotate(const vec3& p, const vec3& a, double angle) {
  mat4 m;
  mat4_rotation_axis(m, a, angle);
  // The transform works in place, hence the copy.
  vec3 r = p;
  mat4_transform_points(m, r.pt, 1);
  return r;
}

// With row vectors, p times this matrix is (p.a, p.b, p.c); the translation row stays zero.
void frame_matrix(const vec3& a, const vec3& b, const vec3& c, mat4 out) {
  for (int i = 0; i < 3; i++) {
    out[4 * i + 0] = a.pt[i];
    out[4 * i + 1] = b.pt[i];
    out[4 * i + 2] = c.pt[i];
    out[4 * i + 3] = 0.0;
  }
  out[12] = out[13] = out[14] = 0.0;
  out[15] = 1.0;
}

double angle_wrap_2pi(double angle) {
  const double two_pi = 6.283185307179586;
  if (std::isnan(angle)) return angle;
  // Far from the range, stepping by 2*pi would never finish (or never change the value):
  // reduce by the remainder first. An infinite angle has no meaningful wrap and gives NaN.
  if (std::fabs(angle) > 1e6) angle = std::fmod(angle, two_pi);
  // fmod keeps the sign, so a negative remainder still needs the first loop. A tiny negative such
  // as -1e-20 rounds to exactly 2*pi there, and the second loop then brings it to 0, keeping the
  // upper bound exclusive.
  if (std::isnan(angle)) return angle;
  while (angle < 0) angle += two_pi;
  while (angle >= two_pi) angle -= two_pi;
  return angle;
}

void vec3_random_in_box(const vec3& lo, const vec3& hi, vec3& out) {
  for (int i = 0; i < 3; i++) {
    int r = std::rand();
    // The factor runs from 1 to 999 thousandths, so an axis with extent never yields its end
    // values: 0..10 gives 0.01 to 9.99.
    out.pt[i] = lo.pt[i] + (hi.pt[i] - lo.pt[i]) / 1000.0 * double(r % 999 + 1);
  }
}

void vec3_random_direction(vec3& out, double L) {
  for (int i = 0; i < 3; i++) out.pt[i] = double(std::rand() % 1000000);
  double len = out.length();
  // All three draws zero: there is no direction to scale, so take the x axis.
  if (len == 0.0) {
    out = vec3(L, 0.0, 0.0);
    return;
  }
  out = out * (L / len);
}

const char* vec3_format(const vec3& v) {
  static thread_local char buf[128];
  std::snprintf(buf, sizeof buf, "%g, %g, %g", v.pt[0], v.pt[1], v.pt[2]);
  return buf;
}

// Seventeen digits restore a double exactly, and vec3_parse reads this form back. The comma form
// of vec3_format would stop after its first number there and be taken as one value for all three.
const char* vec3_format_exact(const vec3& v) {
  static thread_local char buf[128];
  std::snprintf(buf, sizeof buf, "%.17g %.17g %.17g", v.pt[0], v.pt[1], v.pt[2]);
  return buf;
}

// The forms are tried in order and text after a match is ignored, so "1 2" falls through to the
// single number and gives (1, 1, 1). Null or empty text succeeds with the zero vector.
int vec3_parse(const char* text, vec3& out) {
  if (text == nullptr || text[0] == '\0') {
    out = vec3();
    return 1;
  }
  double x, y, z;
  if (std::sscanf(text, "%lg %lg %lg", &x, &y, &z) == 3) {
    out = vec3(x, y, z);
    return 1;
  }
  if (std::sscanf(text, "%lg", &x) == 1) {
    out = vec3(x, x, x);
    return 1;
  }
  // %2c writes no terminator; the zeroed third character ends each group for the %x scan.
  // "#ff8000" gives 1, 128/255 and 0. A bad group fails after earlier components of out may have
  // been set.
  char groups[3][3] = {{0}, {0}, {0}};
  if (std::sscanf(text, "#%2c%2c%2c", groups[0], groups[1], groups[2]) == 3) {
    for (int i = 0; i < 3; i++) {
      unsigned int c = 0;
      if (std::sscanf(groups[i], "%x", &c) != 1) return 0;
      out.pt[i] = double(c) / 255.0;
    }
    return 1;
  }
  return 0;
}

}  // namespace gridbrick
