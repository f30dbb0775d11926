// Boundary faces that lie on one another: two faces of volume elements, each on no second element
// by its nodes, whose corners are at the same places though the nodes are not the same. The mesh
// is closed by its records (each face has its wall shell, its coupling or its level step), yet
// the two elements touch across a slit of zero thickness: a solver sees two walls back to back
// where the volume should run through, or, when both elements lie on one side, two cells in one
// place. Found through the faces' centres on a grid of the tolerance's cells, sorted once.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "quality/mesh_audit_internal.h"

namespace gridbrick::audit_detail {

namespace {

// How far apart, against the mesh's extent, two corners may lie and still be one place. Rounding
// of a projection or a snap leaves far less; the thinnest layer cell a mesher makes stays far
// more.
constexpr double k_coincident_share = 1e-9;

struct candidate {
  uint64_t cell;  // hash of the centre's grid cell
  int32_t use;
  vec3 centre;
};

uint64_t cell_hash(int64_t i, int64_t j, int64_t k) {
  return mix64(uint64_t(i) * 0x9e3779b97f4a7c15ULL ^ mix64(uint64_t(j) + mix64(uint64_t(k) + 0x632be59bd9b4e019ULL)));
}

}  // namespace

void find_coincident_faces(const mesh_view& view, const audit_context& ctx, const audit_options& options,
                           mesh_audit& out) {
  const cell_list& cells = ctx.cells;
  const std::vector<vec3>& p = view.nodes;
  const std::vector<int32_t>& uses = ctx.boundary_uses;
  if (uses.size() < 2) return;
  // The faces' centres, once; the extent of their corners sets the tolerance.
  std::vector<candidate> table;
  table.reserve(uses.size());
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  int v[4] = {-1, -1, -1, -1};
  for (int32_t u : uses) {
    const int n = cells.face_nodes(use_cell(u), use_face(u), v);
    vec3 c;
    for (int i = 0; i < n; ++i) {
      const vec3& x = p[size_t(v[i])];
      c += x;
      for (int d = 0; d < 3; ++d) {
        lo[d] = std::min(lo[d], x.pt[d]);
        hi[d] = std::max(hi[d], x.pt[d]);
      }
    }
    table.push_back({0, u, c * (1.0 / n)});
  }
  const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  if (!(extent > 0) || !std::isfinite(extent)) return;
  const double tol = k_coincident_share * extent;
  // Centres within tol of each other lie in one grid cell or in cells beside it; cells far wider
  // than tol leave most centres' neighbourhoods inside their own cell (one lookup).
  const double side = 64 * tol;
  auto grid_index = [&](double x, int d) { return int64_t(std::floor((x - lo[d]) / side)); };
  // A face with a corner off the finite range (which other checks report) has no place here.
  auto placed = [&](const vec3& c) {
    for (int d = 0; d < 3; ++d)
      if (!(c.pt[d] >= lo[d] - tol && c.pt[d] <= hi[d] + tol)) return false;
    return true;
  };
  std::size_t kept = 0;
  for (const candidate& f : table) {
    if (!placed(f.centre)) continue;
    const vec3& c = f.centre;
    table[kept++] = {cell_hash(grid_index(c.pt[0], 0), grid_index(c.pt[1], 1), grid_index(c.pt[2], 2)), f.use, c};
  }
  table.resize(kept);
  std::sort(table.begin(), table.end(), [](const candidate& a, const candidate& b) {
    return a.cell != b.cell ? a.cell < b.cell : a.use < b.use;
  });
  auto near = [&](const vec3& a, const vec3& b) {
    return std::fabs(a.pt[0] - b.pt[0]) <= tol && std::fabs(a.pt[1] - b.pt[1]) <= tol &&
           std::fabs(a.pt[2] - b.pt[2]) <= tol;
  };
  // Every corner of one face at a corner of the other (both of one corner count: a face has no
  // two corners within the tolerance unless it is collapsed, which another check reports).
  auto same_place = [&](const int* a, const int* b, int n) {
    for (int i = 0; i < n; ++i) {
      bool found = false;
      for (int j = 0; j < n && !found; ++j) found = near(p[size_t(a[i])], p[size_t(b[j])]);
      if (!found) return false;
    }
    return true;
  };
  int w[4] = {-1, -1, -1, -1};
  for (const candidate& f : table) {
    const vec3& c = f.centre;
    int64_t from[3], to[3];
    for (int d = 0; d < 3; ++d) {
      from[d] = grid_index(c.pt[d] - tol, d);
      to[d] = grid_index(c.pt[d] + tol, d);
    }
    bool paired = false;
    int n = 0;
    for (int64_t i = from[0]; i <= to[0] && !paired; ++i)
      for (int64_t j = from[1]; j <= to[1] && !paired; ++j)
        for (int64_t k = from[2]; k <= to[2] && !paired; ++k) {
          const uint64_t h = cell_hash(i, j, k);
          auto it = std::lower_bound(table.begin(), table.end(), h,
                                     [](const candidate& a, uint64_t key) { return a.cell < key; });
          for (; it != table.end() && it->cell == h && !paired; ++it) {
            if (it->use == f.use || !near(c, it->centre)) continue;
            if (n == 0) n = cells.face_nodes(use_cell(f.use), use_face(f.use), v);
            const int m = cells.face_nodes(use_cell(it->use), use_face(it->use), w);
            paired = m == n && same_place(v, w, n);
          }
        }
    if (paired) out.coincident_faces.add(cells.element[size_t(use_cell(f.use))], options.keep);
  }
}

}  // namespace gridbrick::audit_detail
