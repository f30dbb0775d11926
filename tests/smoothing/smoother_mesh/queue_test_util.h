// Small meshes for the queue and edit tests: a std_mesh with vertices at given points.
#pragma once

#include <initializer_list>
#include <vector>

#include "mesh/std_elements.h"
#include "mesh/std_mesh.h"

namespace gridbrick::testing_queues {

inline base_vertex* add_vertex(std_mesh& m, double x, double y, double z) {
  base_vertex* v = m.new_vertex();
  v->set_position(vec3(x, y, z));
  return v;
}

inline element* add_element(std_mesh& m, int type, std::initializer_list<base_vertex*> nodes, int id = 0) {
  element* e = m.new_element(type);
  std::vector<base_vertex*> n(nodes);
  e->connect(n.data(), e->number(), id);
  return e;
}

}  // namespace gridbrick::testing_queues
