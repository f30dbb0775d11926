// Elements of grid nodes at level changes of a graded grid.
#include "cartesian/convert/graded_node_duals.h"

#include <utility>

#include "mesh/element_type.h"
#include "mesh/orient.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/current_mesh.h"

namespace gridbrick {

namespace {

// Where a cell lies along one axis against the node's coordinate: 0 below, 1 above, 2 across.
int side_of(const Hex* h, int axis, int at) {
  const bool starts_below = h->ijk[axis] < at;
  const bool ends_above = h->ijk[axis] + h->size[axis] > at;
  if (starts_below && ends_above) return 2;
  return starts_below ? 0 : 1;
}

}  // namespace

bool create_graded_seven_node_dual(uint64_t node_key, Hex* const* cells, base_vertex* const* vertices, int family,
                                   int mark) {
  int p[3];
  for (int a = 0; a < 3; ++a) p[a] = ijk_key_component(node_key, a);
  int coarse = -1, axis = -1;
  int sides[7][3];
  for (int i = 0; i < 7; ++i) {
    int across = 0;
    for (int a = 0; a < 3; ++a) {
      sides[i][a] = side_of(cells[i], a, p[a]);
      if (sides[i][a] == 2) {
        ++across;
        axis = a;
      }
    }
    if (across > 1 || (across == 1 && coarse >= 0)) return false;
    if (across == 1) coarse = i;
  }
  if (coarse < 0) return false;
  const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
  const int s1 = sides[coarse][a1], s2 = sides[coarse][a2];
  // fine[q1][q2][layer]: the fine cell's vertex in that quarter and layer.
  base_vertex* fine[2][2][2] = {};
  for (int i = 0; i < 7; ++i) {
    if (i == coarse) continue;
    const int q1 = sides[i][a1], q2 = sides[i][a2], l = sides[i][axis];
    if ((q1 == s1 && q2 == s2) || fine[q1][q2][l]) return false;
    fine[q1][q2][l] = vertices[i];
  }
  // The quarter opposite the coarse cell and the two beside it. The node's dual cell is a
  // hexahedron whose edge through the coarse cell's vertex has collapsed: two quads towards the
  // layers and two towards the fine quarters, as the neighbouring nodes' elements have them, and
  // two triangles on the coarse cell's sides. A fan of them to the cell's centre fills it and
  // keeps every one of those faces whole.
  base_vertex* const c = vertices[coarse];
  base_vertex* d[2];
  base_vertex* b1[2];
  base_vertex* b2[2];
  for (int l = 0; l < 2; ++l) {
    d[l] = fine[1 - s1][1 - s2][l];
    b1[l] = fine[1 - s1][s2][l];
    b2[l] = fine[s1][1 - s2][l];
    if (!d[l] || !b1[l] || !b2[l]) return false;
  }
  base_vertex* const hexa[8] = {d[0], b1[0], c, b2[0], d[1], b1[1], c, b2[1]};
  vec3 centre(0.0, 0.0, 0.0);
  for (base_vertex* v : hexa) centre = centre + v->position();
  centre = centre * (1.0 / 8.0);
  base_vertex* apex = current_uns_mesh->new_vertex();
  apex->set_position(centre);
  base_vertex* const quads[4][4] = {{d[0], b1[0], c, b2[0]},
                                    {d[1], b1[1], c, b2[1]},
                                    {d[0], b1[0], b1[1], d[1]},
                                    {d[0], b2[0], b2[1], d[1]}};
  base_vertex* const tris[2][3] = {{b1[0], b1[1], c}, {b2[0], b2[1], c}};
  auto keep = [&](element* e) {
    if (e && mark >= 0) e->set_mark(mark);
  };
  for (const auto& q : quads) {
    base_vertex* v[5] = {q[0], q[1], q[2], q[3], apex};
    // Cyclic base turned so that the apex lies on its positive side.
    if (tetra_volume6(v[0]->position(), v[1]->position(), v[2]->position(), apex->position()) < 0.0)
      std::swap(v[0], v[2]);
    keep(create_mesh_element(*current_uns_mesh, PYRA_5, v, family));
  }
  for (const auto& t : tris) {
    base_vertex* v[4] = {t[0], t[1], t[2], apex};
    vec3 p[4];
    for (int i = 0; i < 4; ++i) p[i] = v[i]->position();
    orient_tetra_nodes(p, v);
    keep(create_mesh_element(*current_uns_mesh, TETRA_4, v, family));
  }
  return true;
}

}  // namespace gridbrick
