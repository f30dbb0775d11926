// The elements of the current mesh by kind, and how many volume elements have a corner of
// non-positive volume: what the split tests hold after a change of topology.
#pragma once

#include <vector>

#include "cartesian/fitting/boundary_projection.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {
namespace test_models {

struct element_census {
  int hexas = 0, pyramids = 0, tets = 0, quads = 0, tris = 0, non_positive = 0;
  std::vector<element*> shells;  // the face elements, in mesh order
};

inline element_census count_elements(unstruct_mesh& m) {
  element_census c;
  (void)m.enumerate_elements(
      0,
      [](element* e, void* u) {
        auto* c = static_cast<element_census*>(u);
        if (e->topo_dim() == 2) {
          ++(e->type() == QUAD_4 ? c->quads : c->tris);
          c->shells.push_back(e);
          return;
        }
        c->hexas += e->type() == HEXA_8;
        c->pyramids += e->type() == PYRA_5;
        c->tets += e->type() == TETRA_4;
        vec3 p[8];
        for (int i = 0; i < e->n_verts() && i < 8; ++i) p[i] = e->vert(i)->position();
        if (!volume_corners_positive(e->type(), p)) ++c->non_positive;
      },
      &c);
  return c;
}

}  // namespace test_models
}  // namespace gridbrick
