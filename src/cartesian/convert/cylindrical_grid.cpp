// The unstructured mesh of a grid in a cylindrical system: the axis nodes and the nodes where
// coarse cells meet finer ones.
#include "cartesian/convert/cylindrical_grid.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "geoprim/coords.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

namespace {

struct hanging_walk {
  CartMesh& mesh;
  unstruct_mesh& uns;
  int ratio;
  int moved = 0;

  base_vertex* vertex_at(const int g[3]) const {
    const int n = mesh.node_table.find(grid_node_key(mesh, g));
    return n >= 0 ? uns.lookup_vertex(n) : nullptr;
  }
  base_vertex* vertex_at(const int o[3], int u, int v, int du, int dv) const {
    int g[3] = {o[0], o[1], o[2]};
    g[u] += du;
    g[v] += dv;
    return vertex_at(g);
  }

  // The patch of a grid plane at origin o, spanning su and sv grid units along axes u and v,
  // with the positions of its corners (u, v) = (0, 0), (1, 0), (0, 1), (1, 1). The grid points
  // inside it or on its sides that are nodes go to their bilinear place; where there were any,
  // the pieces are walked in turn.
  void walk(const int o[3], int u, int v, int su, int sv, const vec3 corner[4]) {
    if (su % ratio != 0 || sv % ratio != 0 || su < ratio || sv < ratio) return;
    const int step_u = su / ratio, step_v = sv / ratio;
    // On the axis the points of a side are one node: that of the patch's corner there, no
    // hanging node.
    const base_vertex* corners[4] = {vertex_at(o, u, v, 0, 0), vertex_at(o, u, v, su, 0), vertex_at(o, u, v, 0, sv),
                                     vertex_at(o, u, v, su, sv)};
    bool any = false;
    // The bilinear places of the (ratio + 1)^2 lattice points, by (a, b).
    std::array<vec3, 16> at;
    for (int b = 0; b <= ratio; ++b)
      for (int a = 0; a <= ratio; ++a) {
        const double s = static_cast<double>(a) / ratio, t = static_cast<double>(b) / ratio;
        const vec3 p = corner[0] * ((1 - s) * (1 - t)) + corner[1] * (s * (1 - t)) + corner[2] * ((1 - s) * t) +
                       corner[3] * (s * t);
        at[static_cast<std::size_t>(b * (ratio + 1) + a)] = p;
        if ((a == 0 || a == ratio) && (b == 0 || b == ratio)) continue;
        base_vertex* node = vertex_at(o, u, v, a * step_u, b * step_v);
        if (!node || std::find(corners, corners + 4, node) != corners + 4) continue;
        any = true;
        if ((node->position() - p).length2() > 0.0) {
          node->set_position(p);
          ++moved;
        }
      }
    if (!any) return;
    for (int b = 0; b < ratio; ++b)
      for (int a = 0; a < ratio; ++a) {
        int g[3] = {o[0], o[1], o[2]};
        g[u] += a * step_u;
        g[v] += b * step_v;
        const vec3 sub[4] = {at[static_cast<std::size_t>(b * (ratio + 1) + a)],
                             at[static_cast<std::size_t>(b * (ratio + 1) + a + 1)],
                             at[static_cast<std::size_t>((b + 1) * (ratio + 1) + a)],
                             at[static_cast<std::size_t>((b + 1) * (ratio + 1) + a + 1)]};
        walk(g, u, v, step_u, step_v, sub);
      }
  }
};

}  // namespace

int place_hanging_nodes_on_coarse_faces(CartMesh& mesh) {
  if (!cylindrical_grid(mesh) || !mesh.uns_mesh || mesh.n_cells == 0) return 0;
  std::vector<int> order(static_cast<std::size_t>(mesh.n_cells));
  std::iota(order.begin(), order.end(), 0);
  auto extent = [&](int i) {
    const Hex* h = mesh.cells[i];
    return h ? static_cast<long long>(h->size[0]) + h->size[1] + h->size[2] : -1LL;
  };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return extent(a) > extent(b); });
  hanging_walk w{mesh, *mesh.uns_mesh, mesh.settings.transition_ratio};
  // The lattice of a piece holds (ratio + 1)^2 points.
  if (w.ratio < 2 || w.ratio > 3) return 0;
  for (int i : order) {
    const Hex* h = mesh.cells[i];
    if (!h) continue;
    // The corners by bit (x + 2y + 4z), as they stand: a coarser neighbour may have moved them.
    int corners[8][3];
    for (int c = 0; c < 8; ++c)
      for (int a = 0; a < 3; ++a) corners[c][a] = h->ijk[a] + h->size[a] * ((c >> a) & 1);
    vec3 at[8];
    bool all = true;
    for (int c = 0; c < 8 && all; ++c) {
      const base_vertex* v = w.vertex_at(corners[c]);
      all = v != nullptr;
      if (v) at[c] = v->position();
    }
    if (!all) continue;
    for (int axis = 0; axis < 3; ++axis) {
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      for (int side = 0; side < 2; ++side) {
        const int base = side << axis;
        const int c00 = base, c10 = base | (1 << u), c01 = base | (1 << v), c11 = base | (1 << u) | (1 << v);
        const vec3 patch[4] = {at[c00], at[c10], at[c01], at[c11]};
        w.walk(corners[c00], u, v, h->size[u], h->size[v], patch);
      }
    }
  }
  return w.moved;
}

}  // namespace gridbrick
