/*
 * Vertex-level helpers that mark, project, average or merge mesh vertices, mostly by looking at a
 * vertex's neighbours and incident elements. Marks are the state that several of them share: one
 * sweep sets them and a later one reads them, as when flat boundary vertices are marked first and
 * then moved. The last function works on octree cells instead, collapsing the points of cells that
 * meet across a face while keeping the cell-to-point table in step with the mesh.
 */
#include "cartesian/fitting/vertex_operations.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>

#include "cartesian/cart_mesh.h"
#include "cartesian/dual/cell_points.h"
#include "cartesian/dual/edge_crossings.h"
#include "cartesian/octree/cell_faces.h"
#include "geometry/curve_projection.h"
#include "geometry/pre_point.h"
#include "geometry/projection.h"
#include "mesh/find_edge_neighbors.h"
#include "smoothing/smoother_mesh/edits/collapse_passes.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// Owns the array that neighbor_vertices allocates and frees it on each way out of the scope.
// Copying is disabled because two owners would free the same array.
struct neighbours {
  base_vertex** items = nullptr;
  int n = 0;
  explicit neighbours(base_vertex* v) { n = v->neighbor_vertices(&items); }
  ~neighbours() { std::free(items); }
  neighbours(const neighbours&) = delete;
  neighbours& operator=(const neighbours&) = delete;
};

}  // namespace

void corner_mean(const vec3* points, int a, int count, vec3& out) {
  vec3 sum = points[a];
  // Corners are bit-coded, so flipping bit i gives the neighbour along axis i. For a = 5 and count
  // 4 the mean takes corners 5, 4, 7 and 1. count must be at least 1, and 1 gives the corner
  // itself.
  for (int i = 0; i + 1 < count; ++i) sum += points[a ^ (1 << i)];
  out = sum * (1.0 / count);
}

// The answer goes into the int behind flag, which must start at 0; once set, later faces are
// passed over. The return value is 0 on each path.
int face_on_quad(base_vertex** face, int n, void* flag) {
  int& f = *static_cast<int*>(flag);
  if (n != 4 || f != 0) return 0;
  element* on[4];
  const int m = std::min(find_incident_elements(4, face, 4, on, nullptr), 4);
  for (int i = 0; i < m; ++i)
    if (on[i]->type() == QUAD_4) f = 1;
  return 0;
}

void project_vertex_to_feature(base_vertex* v, const int* limit) {
  // Without a limit volume vertices are left alone; a limit of 1 leaves surface vertices alone as
  // well.
  if (v->dim() > (limit ? *limit : 2)) return;
  const vec3 p = v->position();
  double q[3], n[3];
  int found = 0, id = -1;
  switch (v->dim()) {
    case 0:
      pj_nearest_pre_point(0, nullptr, p.pt, q, &id, 1);
      found = id >= 0;
      break;
    case 1:
      found = pj_project_to_curves(p.pt, DBL_MAX, q, nullptr, &id, nullptr) && id >= 0;
      break;
    case 2:
      found = pj_project_to_surfaces(p.pt, DBL_MAX, q, n, &id) && id >= 0;
      break;
    default:
      break;
  }
  // When no feature is found q is not used and the vertex stays where it is.
  if (found) v->set_position(vec3(q[0], q[1], q[2]));
}

int has_extnum(const CartMesh& mesh, const base_vertex* v) {
  GB_ASSERT((mesh.blayer_status & BLVERTEX_FIRST) == 0 && "(mesh->blayer_status & BLVERTEX_FIRST) == 0");
  return v->extnum() >= 0 ? 1 : 0;
}

void mark_unnumbered_neighbours(const CartMesh& mesh, base_vertex* v) {
  if (!has_extnum(mesh, v)) return;
  neighbours nb(v);
  for (int i = 0; i < nb.n; ++i)
    if (!has_extnum(mesh, nb.items[i])) nb.items[i]->set_mark(1);
}

// Looks for two boundary neighbours of v that have exactly one surface element in common. The
// first such pair settles the answer, even when its angle then fails the check. With check 0 the
// search does not depend on positions and sets no mark.
int flat_boundary_pair(base_vertex* v, base_vertex* pair[2], int check) {
  if (v->dim() == 3) return 0;
  int n_surface = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
    if (e->topo_dim() == 2) ++n_surface;
  neighbours nb(v);
  int n_boundary = 0;
  for (int i = 0; i < nb.n; ++i)
    if (nb.items[i]->dim() != 3) ++n_boundary;
  // Four surface elements and four boundary neighbours make a regular surface vertex, which is
  // left out.
  if (n_surface == 4 && n_boundary == 4) return 0;
  for (int a = 0; a < nb.n; ++a) {
    if (nb.items[a]->dim() == 3) continue;
    for (int b = a + 1; b < nb.n; ++b) {
      if (nb.items[b]->dim() == 3) continue;
      element* on[4];
      const int m = std::min(find_edge_elements(nb.items[a], nb.items[b], on, 4), 4);
      int surface = 0;
      for (int k = 0; k < m; ++k)
        if (on[k]->topo_dim() == 2) ++surface;
      if (surface != 1) continue;
      pair[0] = nb.items[a];
      pair[1] = nb.items[b];
      if (!check) return 1;
      const vec3 p = v->position();
      // A negative product means the two directions open by more than 90 degrees at v: (1, 0, 0)
      // and (-1, 0.2, 0) give -1, so v is marked.
      if (dot(pair[0]->position() - p, pair[1]->position() - p) < 0.0) {
        v->set_mark(1);
        return 1;
      }
      return 0;
    }
  }
  return 0;
}

void mark_flat_boundary_vertex(base_vertex* v) {
  base_vertex* pair[2];
  (void)flat_boundary_pair(v, pair, 1);
}

// Meant to follow a sweep of mark_flat_boundary_vertex. The pair is not stored between the two, so
// it is searched for again, without the angle test that the mark already stands for.
void move_to_flat_pair_midpoint(base_vertex* v) {
  if (v->mark() == 0 || v->dim() == 3) return;
  base_vertex* pair[2];
  if (flat_boundary_pair(v, pair, 0)) v->set_position((pair[0]->position() + pair[1]->position()) * 0.5);
}

int mark_boundary_vertex(base_vertex* v) {
  if (v->dim() != 3) v->set_mark(1);
  return v->dim();
}

void mark_volume_layer_vertices(const CartMesh& mesh, base_vertex* v, const int* level) {
  if (v->dim() != 3) return;
  const int l = level ? *level : 1;
  // From level 2 on, v acts if it carries the previous level's mark. A vertex given mark l in this
  // sweep fails the test, so the front advances by one ring per sweep and levels must be run in
  // order.
  if (l >= 2 && v->mark() != l - 1) return;
  if (mesh.settings.uniform && !level) {
    v->set_mark(1);
    return;
  }
  neighbours nb(v);
  if (l < 2) {
    // With box_fixed, surface elements of the BOUNDARY family do not start a layer; -1 turns this
    // exclusion off.
    const int boundary = mesh.box_fixed ? family_number("BOUNDARY", nullptr, 0) : -1;
    for (int i = 0; i < nb.n; ++i) {
      if (nb.items[i]->dim() == 3) continue;
      element* e;
      for (int k = vertex_incidence_first(nb.items[i], e); e; k = vertex_incidence_next(e, k)) {
        if (e->topo_dim() != 2) continue;
        if (boundary < 0 || e->id() != boundary) {
          v->set_mark(l);
          return;
        }
      }
    }
    return;
  }
  for (int i = 0; i < nb.n; ++i)
    if (nb.items[i]->mark() == 0) nb.items[i]->set_mark(l);
  // Once it has passed its level on, v gives up its own mark, so the marks move outwards instead
  // of piling up.
  v->set_mark(0);
}

namespace {

// The edge groups (numbers into cell_edge_corners) that decide a merge across each side, sides
// in the order (axis 0, low), (0, high), (1, low), (1, high), (2, low), (2, high).
constexpr int side_edges[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {1, 5, 9, 10}, {3, 7, 8, 11}, {0, 4, 8, 9}, {2, 6, 10, 11}};

// 1 when the node's flag is 7 or less, 0 when above, -1 when the node has no record.
int node_low_flag(CartMesh& mesh, uint64_t key) {
  cart_tables& t = mesh.tables();
  if (!t.node_table_built) return -1;
  t.nodes.refresh();
  const uint64_t* slot = t.node_cells.find(key);
  if (!slot) return -1;
  return t.nodes[static_cast<std::size_t>(*slot)].flags <= 7 ? 1 : 0;
}

}  // namespace

int merge_cell_points_across_faces(CartMesh& mesh, Hex* cell, cell_point_table& points) {
  if (!points.find(cell)) return 0;
  uint64_t keys[8];
  cell->corner_keys(mesh, keys);
  int low[8];
  for (int c = 0; c < 8; ++c) low[c] = node_low_flag(mesh, keys[c]);
  bool changes[12];
  for (int e = 0; e < 12; ++e) {
    const int a = low[cell_edge_corners[e][0]], b = low[cell_edge_corners[e][1]];
    // An end without a node record says nothing about the surface: no sign change.
    changes[e] = a >= 0 && b >= 0 && a != b;
  }
  for (int s = 0; s < 6; ++s) {
    int n = 0;
    for (int e : side_edges[s]) n += changes[e] ? 1 : 0;
    // A side needs sign changes on at least three of its four edges before the points are merged
    // across it.
    if (n <= 2) continue;
    // s encodes axis and side: s = 3 is axis 1, high.
    Hex* other = mesh.face_neighbor(cell, s / 2, s % 2);
    if (!other) continue;
    base_vertex* mine = points.find(cell);
    base_vertex* theirs = points.find(other);
    // The neighbour may have no point, or may already share this cell's point after an earlier
    // merge.
    if (!theirs || theirs == mine) continue;
    base_vertex* kept = collapse_edge(*mesh.uns_mesh, mine, theirs);
    if (!kept) continue;
    // This cell's point was the one removed, so its table entry moves over to the neighbour's and
    // the walk stops. If the survivor is neither of the two, the neighbour's entry is updated as
    // well.
    if (kept != mine) {
      points.merge_into(cell, other);
      if (kept != theirs) points.replace(other, kept);
      return 0;
    }
    points.merge_into(other, cell);
  }
  return 0;
}

}  // namespace gridbrick
