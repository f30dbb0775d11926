// Small helpers of the mesh tests: a store with vertices at given points, element creation.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "mesh/std_elements.h"
#include "mesh/std_mesh.h"
#include "utils/gridbrick_error.h"

namespace gridbrick::testing_mesh {

inline base_vertex* add_vertex(std_mesh& m, double x, double y, double z) {
  base_vertex* v = m.new_vertex();
  v->set_position(vec3(x, y, z));
  return v;
}

// The vertices of a unit-spaced (nx+1) x (ny+1) x (nz+1) lattice, x fastest.
inline std::vector<base_vertex*> lattice(std_mesh& m, int nx, int ny, int nz) {
  std::vector<base_vertex*> v;
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) v.push_back(add_vertex(m, i, j, k));
  return v;
}

inline element* add_element(std_mesh& m, int type, std::initializer_list<base_vertex*> nodes, int id = 0) {
  element* e = m.new_element(type);
  std::vector<base_vertex*> n(nodes);
  e->connect(n.data(), e->number(), id);
  return e;
}

inline element* add_element(std_mesh& m, int type, const std::vector<base_vertex*>& nodes, int id = 0) {
  element* e = m.new_element(type);
  e->connect(nodes.data(), e->number(), id);
  return e;
}

// Eight hexahedra in a 2 x 2 x 2 block, labelled in three axis orders (one of them mirrored), with
// shells on the x = 0 sides, a pyramid on a top side and a prism on a y = 0 side: every way a
// hexahedron side meets its neighbours.
struct side_block {
  std_mesh m;
  std::vector<base_vertex*> v;
  std::vector<element*> hexas;
  side_block() : v(lattice(m, 2, 2, 2)) {
    for (int b = 0; b < 8; ++b) {
      const int i0 = b & 1, j0 = (b >> 1) & 1, k0 = (b >> 2) & 1;
      std::vector<base_vertex*> n;
      for (int c = 0; c < 8; ++c) {
        int d[3] = {c & 1, (c >> 1) & 1, (c >> 2) & 1};
        if (b % 3 == 1) d[0] = 1 - d[0];
        if (b % 3 == 2) std::rotate(d, d + 1, d + 3);
        n.push_back(at(i0 + d[0], j0 + d[1], k0 + d[2]));
      }
      hexas.push_back(add_element(m, HEXA_8, n));
    }
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) add_element(m, QUAD_4, {at(0, j, k), at(0, j + 1, k), at(0, j, k + 1), at(0, j + 1, k + 1)});
    add_element(m, PYRA_5, {at(0, 0, 2), at(1, 0, 2), at(1, 1, 2), at(0, 1, 2), add_vertex(m, 0.5, 0.5, 3)});
    base_vertex *p0 = add_vertex(m, 1.5, -1, 0), *p1 = add_vertex(m, 1.5, -1, 1);
    add_element(m, PENTA_6, {at(1, 0, 0), at(2, 0, 0), p0, at(1, 0, 1), at(2, 0, 1), p1});
  }
  base_vertex* at(int i, int j, int k) const { return v[std::size_t(i + 3 * (j + 3 * k))]; }
};

// Length of a vertex's incidence list.
inline int incidence_count(const base_vertex* v) {
  int n = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) ++n;
  return n;
}

}  // namespace gridbrick::testing_mesh
