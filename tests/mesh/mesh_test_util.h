// Small helpers of the mesh tests: a store with vertices at given points, element creation.
#pragma once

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

// Length of a vertex's incidence list.
inline int incidence_count(const base_vertex* v) {
  int n = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) ++n;
  return n;
}

}  // namespace gridbrick::testing_mesh
