#include "cartesian/modes/shrinkwrap/cell_point_operations.h"

#include <algorithm>

#include "cartesian/cart_mesh.h"
#include "cartesian/dual/cell_points.h"
#include "cartesian/convert/convert_to_uns.h"
#include "cartesian/fitting/geometry_projection.h"
#include "cartesian/octree/hex.h"
#include "mesh/orient.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// The grid face a QUAD_4 was made from (null for other elements and foreign numbers).
const HexFace* quad_grid_face(const CartMesh& mesh, const element* e, int* axis) {
  int d = 0, f = 0;
  if (e->type() != QUAD_4 || !grid_face_of_number(mesh, e->extnum(), &d, &f)) return nullptr;
  *axis = d;
  return mesh.faces[d][f];
}

// The point of a side cell that may pull or give a dual face: INTERSECTED with a point.
base_vertex* cut_cell_point(const cell_point_table& points, const Hex* h) {
  return h && h->status() == INTERSECTED ? points.find(h) : nullptr;
}

// The first side cell of the quad's face that has such a point (null when neither has).
Hex* first_cut_side(const CartMesh& mesh, const cell_point_table& points, const element* e, base_vertex** p) {
  int d = 0;
  const HexFace* face = quad_grid_face(mesh, e, &d);
  if (!face) return nullptr;
  for (Hex* h : face->adj)
    if ((*p = cut_cell_point(points, h))) return h;
  return nullptr;
}

void pull_halfway(base_vertex* v, const base_vertex* to) { v->set_position(v->position() * 0.5 + to->position() * 0.5); }

// The vertex the conversion made at a grid node (null when its node table has none).
base_vertex* node_vertex(const CartMesh& mesh, const int ijk[3]) {
  const int number = mesh.node_table.find(ijk_key(ijk));
  return number < 0 ? nullptr : mesh.uns_mesh->lookup_vertex(number);
}

// The cells around a vertex's quads: two per quad, and a staircase vertex has at most a dozen.
constexpr int max_vertex_cells = 64;

}  // namespace

void move_vertex_to_cell_points(const CartMesh& mesh, const cell_point_table& points, base_vertex* v) {
  const Hex* seen[max_vertex_cells];
  int n = 0;
  vec3 sum(0.0, 0.0, 0.0);
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    int d = 0;
    const HexFace* face = quad_grid_face(mesh, e, &d);
    if (!face) continue;
    for (const Hex* h : face->adj) {
      const base_vertex* p = cut_cell_point(points, h);
      if (!p || std::find(seen, seen + n, h) != seen + n) continue;
      GB_ASSERT(n < max_vertex_cells && "ncells < max_vertex_cells");
      seen[n++] = h;
      sum += p->position();
    }
  }
  if (n > 0) v->set_position(sum * (1.0 / n));
}

void pull_quad_to_cell_point(const CartMesh& mesh, const cell_point_table& points, element* e) {
  base_vertex* p = nullptr;
  Hex* side = first_cut_side(mesh, points, e, &p);
  if (!side) return;
  for (int k = 0; k < 4; ++k) pull_halfway(e->vert(k), p);
  side->set_mark(1);
}

void pull_quad_edges_to_cell_points(CartMesh& mesh, const cell_point_table& points, element* e) {
  int d = 0;
  const HexFace* face = quad_grid_face(mesh, e, &d);
  if (!face) return;
  int c[4][3];
  mesh.face_corner_ijk(face, d, c);
  constexpr int edges[4][2] = {{0, 1}, {0, 2}, {3, 1}, {3, 2}};
  for (const Hex* side : face->adj) {
    if (!side) continue;
    for (const auto& edge : edges) {
      base_vertex* ends[2] = {node_vertex(mesh, c[edge[0]]), node_vertex(mesh, c[edge[1]])};
      GB_ASSERT(ends[0] && ends[1] && e->has_edge(ends[0], ends[1]) && "el->has_edge(everts[0], everts[1])");
      Hex* around[4];
      const int n = mesh.edge_hexes(side, ijk_key(c[edge[0]]), ijk_key(c[edge[1]]), around);
      for (int i = 0; i < n; ++i) {
        const base_vertex* p = around[i]->mark() == 0 ? points.find(around[i]) : nullptr;
        if (!p) continue;
        for (base_vertex* v : ends) pull_halfway(v, p);
        around[i]->set_mark(1);
        break;
      }
    }
  }
}

int dual_face_from_cell_points(const CartMesh& mesh, const cell_point_table& points, base_vertex* v) {
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
    if (e->type() == QUAD_4 && e->mark() != 0) return e->mark();
  base_vertex* corners[4];
  int n = 0, family = 0;
  for (int i = vertex_incidence_first(v, e); e && n <= 4; i = vertex_incidence_next(e, i)) {
    base_vertex* p = nullptr;
    if (!first_cut_side(mesh, points, e, &p)) continue;
    family = e->id();
    // A point met twice would make a degenerate face: each point is a corner once.
    if (std::find(corners, corners + std::min(n, 4), p) != corners + std::min(n, 4)) continue;
    if (n < 4) corners[n] = p;
    ++n;
  }
  if (n != 3 && n != 4) return 0;
  if (n == 4) order_quad_corners(corners);
  element* face = mesh.uns_mesh->new_element(n == 3 ? TRI_3 : QUAD_4);
  face->connect(corners, next_element_number(*mesh.uns_mesh), family);
  face->set_mark(1);
  return 1;
}

}  // namespace gridbrick
