// Small elements with known measures, shared by the Jacobian, volume and metric tests. Node
// order is the metrics' order (quadrilateral and hexahedron corners cyclic: 0-3 the bottom face,
// 4 + k above k) unless a name says tensor or slot.
#pragma once

#include <cmath>
#include <initializer_list>

#include "geoprim/coords.h"
#include "geoprim/element_measures.h"
#include "mesh/element_type.h"

namespace gridbrick::fixtures {

struct nodes27 {
  vec3 p[27];
  int n = 0;
  vec3& operator[](int i) { return p[i]; }
  const vec3& operator[](int i) const { return p[i]; }
};

inline nodes27 make(std::initializer_list<vec3> pts) {
  nodes27 e;
  for (const vec3& q : pts) e.p[e.n++] = q;
  return e;
}

// Box [0,sx] x [0,sy] x [0,sz], corners cyclic.
inline nodes27 box(double sx, double sy, double sz) {
  return make({{0, 0, 0}, {sx, 0, 0}, {sx, sy, 0}, {0, sy, 0}, {0, 0, sz}, {sx, 0, sz}, {sx, sy, sz}, {0, sy, sz}});
}
inline nodes27 unit_cube() { return box(1, 1, 1); }

// Corner k at the bits of k, as the element library stores HEXA_8.
inline nodes27 unit_cube_tensor() {
  nodes27 e;
  for (int k = 0; k < 8; ++k) e.p[k] = vec3(k & 1, (k >> 1) & 1, (k >> 2) & 1);
  e.n = 8;
  return e;
}

// Slot s of the parent hexahedron at ((1 + a) / 2, (1 + b) / 2, (1 + c) / 2), (a, b, c) its
// natural position: det J = +1/8 everywhere.
inline nodes27 unit_cube_slots() {
  const int pos[8][3] = {{1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}};
  nodes27 e;
  for (int s = 0; s < 8; ++s) e.p[s] = vec3((1 + pos[s][0]) / 2.0, (1 + pos[s][1]) / 2.0, (1 + pos[s][2]) / 2.0);
  e.n = 8;
  return e;
}

inline nodes27 moved(nodes27 e, int node, vec3 to) {
  e.p[node] = to;
  return e;
}

// The unit cube with node 6 raised to 1.2, or pulled to (0.3, 0.3, 0.3) (inverted there).
inline nodes27 raised_cube() { return moved(unit_cube(), 6, {1, 1, 1.2}); }
inline nodes27 pulled_cube() { return moved(unit_cube(), 6, {0.3, 0.3, 0.3}); }

inline nodes27 corner_tetra() { return make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}); }
inline nodes27 right_prism() { return make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}}); }
// Base on the unit square, apex above its centre at height 1 (volume 1/3).
inline nodes27 unit_pyramid() { return make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}}); }
// Base 2 x 2, apex (1, 1, 1.5) (volume 2).
inline nodes27 tall_pyramid() { return make({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 1.5}}); }

inline vec3 mean(const nodes27& e, std::initializer_list<int> ids) {
  vec3 s;
  for (int i : ids) s += e.p[i];
  return s * (1.0 / double(ids.size()));
}

// The straight quadratic element of a linear one: mid-edge nodes at the edge midpoints, face
// and body centres at the means of their corners.
inline nodes27 straight_quadratic(const nodes27& lin, int type) {
  nodes27 e = lin;
  const element_topology* t = element_topology_by_code(type);
  for (int k = 0; k < t->n_edges; ++k) {
    const int* ed = t->edges[k];
    e.p[ed[1]] = (lin.p[ed[0]] + lin.p[ed[2]]) * 0.5;
  }
  e.n = t->n_nodes;
  if (type == HEXA_27) {
    e.p[20] = mean(lin, {0, 1, 2, 3});
    e.p[21] = mean(lin, {0, 1, 5, 4});
    e.p[22] = mean(lin, {1, 2, 6, 5});
    e.p[23] = mean(lin, {2, 3, 7, 6});
    e.p[24] = mean(lin, {3, 0, 4, 7});
    e.p[25] = mean(lin, {4, 5, 6, 7});
    e.p[26] = mean(lin, {0, 1, 2, 3, 4, 5, 6, 7});
  } else if (type == PENTA_18) {
    e.p[15] = mean(lin, {0, 1, 4, 3});
    e.p[16] = mean(lin, {1, 2, 5, 4});
    e.p[17] = mean(lin, {2, 0, 3, 5});
  } else if (type == PYRA_14) {
    e.p[13] = mean(lin, {0, 1, 2, 3});
  } else if (type == QUAD_9) {
    e.p[8] = mean(lin, {0, 1, 2, 3});
  }
  return e;
}

}  // namespace gridbrick::fixtures
