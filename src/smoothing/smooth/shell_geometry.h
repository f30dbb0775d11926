// Small single-precision helpers of the shell passes: three-float vector arithmetic, the cyclic
// corner order of quads (the mesh stores them in tensor order 0, 1, 3, 2), the quality of a shell
// element with one corner moved, and the local index of a vertex in an element.
#pragma once

#include <cmath>

#include "mesh/element.h"
#include "mesh/element_type.h"

namespace gridbrick {

struct f3 {
  float x[3] = {0.0f, 0.0f, 0.0f};
  f3() = default;
  f3(float a, float b, float c) : x{a, b, c} {}
  explicit f3(const float* p) : x{p[0], p[1], p[2]} {}
  float& operator[](int i) { return x[i]; }
  float operator[](int i) const { return x[i]; }
  f3 operator+(const f3& o) const { return f3(x[0] + o.x[0], x[1] + o.x[1], x[2] + o.x[2]); }
  f3 operator-(const f3& o) const { return f3(x[0] - o.x[0], x[1] - o.x[1], x[2] - o.x[2]); }
  f3 operator*(float s) const { return f3(x[0] * s, x[1] * s, x[2] * s); }
};

inline float dot3(const f3& a, const f3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline f3 cross3(const f3& a, const f3& b) {
  return f3(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}
inline float len3(const f3& a) { return std::sqrt(dot3(a, a)); }
inline float dist3(const f3& a, const f3& b) { return len3(a - b); }
// The unit vector; the zero vector when a has no length.
inline f3 unit3(const f3& a) {
  const float l = len3(a);
  return l > 0.0f ? a * (1.0f / l) : f3();
}
inline f3 pos3(const base_vertex* v) {
  f3 p;
  v->get_single(p.x);
  return p;
}
// The point of segment a-b nearest to q.
inline f3 closest_on_segment(const f3& a, const f3& b, const f3& q) {
  const f3 d = b - a;
  const float dd = dot3(d, d);
  float t = dd > 0.0f ? dot3(q - a, d) / dd : 0.0f;
  t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
  return a + d * t;
}

// Tensor-order index of cyclic corner c of a QUAD_4 and back (the map is its own inverse).
inline int quad_cyclic(int c) { return c == 2 ? 3 : c == 3 ? 2 : c; }
// The four corners of a QUAD_4 in cyclic order.
inline void quad_cyclic_corners(const element* q, base_vertex* out[4]) {
  for (int c = 0; c < 4; ++c) out[c] = q->vert(quad_cyclic(c));
}
// Tensor-order nodes for a quad given in cyclic order.
inline void quad_tensor_nodes(base_vertex* const cyc[4], base_vertex* out[4]) {
  for (int c = 0; c < 4; ++c) out[quad_cyclic(c)] = cyc[c];
}

// The local index of v in e, -1 when it is not a corner.
inline int corner_index(const element* e, const base_vertex* v) {
  for (int i = 0; i < e->n_verts(); ++i)
    if (e->vert(i) == v) return i;
  return -1;
}

}  // namespace gridbrick
