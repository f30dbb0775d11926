// A structured block of n x n x n HEXA_8 over the unit-spaced lattice (corners in bit order, x
// fastest, every hexahedron of family BLOCK): the mesh of the domain-file benches.
#pragma once

#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "utils/family_table.h"

namespace bench_models {

// Vertex (x, y, z) is number (z (n + 1) + y) (n + 1) + x. The caller owns the mesh.
inline gridbrick::std_mesh* unit_hexa_block(int n) {
  using namespace gridbrick;
  std_mesh* m = std_mesh_create();
  const int p = n + 1;
  m->set_initial_vertices(static_cast<std::size_t>(p) * p * p);
  for (int z = 0; z < p; ++z)
    for (int y = 0; y < p; ++y)
      for (int x = 0; x < p; ++x) m->lookup_vertex((z * p + y) * p + x)->set_position(vec3(x, y, z));
  const int wall = family_number("BLOCK", nullptr, 1);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        base_vertex* c[8];
        for (int b = 0; b < 8; ++b)
          c[b] = m->lookup_vertex(((z + ((b >> 2) & 1)) * p + y + ((b >> 1) & 1)) * p + x + (b & 1));
        element* e = m->new_element(HEXA_8);
        e->connect(c, e->number(), wall);
      }
  return m;
}

}  // namespace bench_models
