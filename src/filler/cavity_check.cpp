// The check of the triangles TetGen gets, before it runs: no two of them may meet anywhere but at
// the corners and edges they share, and none may have no area. TetGen stops (or merges points and
// renumbers them) on such input; found here, the message names the two walls and their families.
// Pairs are found through a sparse grid of sorted cell keys sized by the triangles themselves, so
// a large cavity costs about a pair test per neighbouring triangle.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "filler/cavity.h"
#include "filler/cavity_geometry.h"
#include "geoprim/triangle_intersect.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

const vec3& node_at(const cavity& c, int n) { return c.nodes[static_cast<size_t>(n)]; }

std::string family_text(const cavity& c, int pid) {
  if (pid >= 0 && pid < static_cast<int>(c.family_names.size()) && !c.family_names[static_cast<size_t>(pid)].empty())
    return c.family_names[static_cast<size_t>(pid)];
  return "number " + std::to_string(pid);
}

}  // namespace

std::string describe_wall(const cavity& c, const cavity_wall& w) {
  char text[160];
  switch (w.kind) {
    case wall_kind::cap:
      std::snprintf(text, sizeof text, "the pyramid cap on quadrilateral %d", c.caps[static_cast<size_t>(w.source)].quad);
      return text;
    case wall_kind::element: {
      const cavity_element& e = c.volumes[static_cast<size_t>(w.source)];
      std::snprintf(text, sizeof text, "a face of volume element %d (family %s)",
                    c.volume_file_index[static_cast<size_t>(w.source)], family_text(c, e.pid).c_str());
      return text;
    }
    default: {
      const cavity_element& e = c.shells[static_cast<size_t>(w.source)];
      std::snprintf(text, sizeof text, "surface element %d (family %s)", c.shell_file_index[static_cast<size_t>(w.source)],
                    family_text(c, e.pid).c_str());
      return text;
    }
  }
}

namespace {

// Cells of a sparse grid are keyed by their packed coordinates (21 bits an axis).
constexpr int k_axis_bits = 21;
constexpr int k_axis_cells = (1 << k_axis_bits) - 1;
// A triangle whose box spans more cells than this along an axis goes to the coarse grid of the
// large ones (a box face in two triangles, a sliver a thousand times longer than wide): in the
// sparse grid it would stand in too many cells.
constexpr int k_small_span = 4;

struct cell_entry {
  uint64_t key;
  int tri;
  bool operator<(const cell_entry& o) const { return key != o.key ? key < o.key : tri < o.tri; }
};

uint64_t cell_key(int i, int j, int k) {
  return (static_cast<uint64_t>(i) << (2 * k_axis_bits)) | (static_cast<uint64_t>(j) << k_axis_bits) | static_cast<uint64_t>(k);
}

}  // namespace

bool find_crossing_walls(const cavity& c, int& first, int& second) {
  const int n_tris = static_cast<int>(c.tri_wall.size());
  first = second = -1;
  if (n_tris < 2) return false;
  auto corners = [&](int t, vec3 p[3]) {
    for (int k = 0; k < 3; ++k) p[k] = node_at(c, c.tris[3 * static_cast<size_t>(t) + static_cast<size_t>(k)]);
  };
  // The cell size is the triangles' mean box extent: about one triangle a cell on a surface,
  // whatever the box of the whole. Only occupied cells exist (sorted keys), so a fine grid over a
  // long box costs nothing.
  vec3 lo = node_at(c, c.tris[0]), hi = lo;
  double extent_sum = 0;
  std::vector<std::array<vec3, 2>> box(static_cast<size_t>(n_tris));
  for (int t = 0; t < n_tris; ++t) {
    vec3 p[3];
    corners(t, p);
    vec3 a = p[0].min(p[1]).min(p[2]), b = p[0].max(p[1]).max(p[2]);
    box[static_cast<size_t>(t)] = {a, b};
    lo = lo.min(a), hi = hi.max(b);
    extent_sum += std::max({b[0] - a[0], b[1] - a[1], b[2] - a[2]});
  }
  const vec3 whole = hi - lo;
  double h = extent_sum / n_tris;
  for (int a = 0; a < 3; ++a) h = std::max(h, whole[a] / k_axis_cells);
  if (!(h > 0)) h = 1.0;
  int n[3];
  for (int a = 0; a < 3; ++a) n[a] = std::clamp(static_cast<int>(whole[a] / h) + 1, 1, k_axis_cells);
  std::vector<std::array<int, 3>> cell_lo(static_cast<size_t>(n_tris));
  std::vector<cell_entry> entries;
  entries.reserve(2 * static_cast<size_t>(n_tris));
  std::vector<int> large;
  for (int t = 0; t < n_tris; ++t) {
    vec3 p[3];
    corners(t, p);
    int l[3], u[3];
    bool small = true;
    for (int a = 0; a < 3; ++a) {
      const double mn = std::min({p[0][a], p[1][a], p[2][a]}), mx = std::max({p[0][a], p[1][a], p[2][a]});
      l[a] = clamped_cell((mn - lo[a]) / h, n[a]);
      u[a] = clamped_cell((mx - lo[a]) / h, n[a]);
      small = small && u[a] - l[a] < k_small_span;
    }
    cell_lo[static_cast<size_t>(t)] = {l[0], l[1], l[2]};
    if (!small) {
      large.push_back(t);
      continue;
    }
    for (int i = l[0]; i <= u[0]; ++i)
      for (int j = l[1]; j <= u[1]; ++j)
        for (int k = l[2]; k <= u[2]; ++k) entries.push_back({cell_key(i, j, k), t});
  }
  std::sort(entries.begin(), entries.end());
  auto consider = [&](int t, int u) {
    if (t > u) std::swap(t, u);
    if (first >= 0 && (t > first || (t == first && u >= second))) return;
    // Triangles whose boxes are apart cannot meet. A cell (of either grid) holds many coplanar
    // neighbours of a sliver, and a coplanar pair costs the exact predicates every time: the box
    // test (exact, on the coordinates themselves) keeps those to the pairs that touch.
    const std::array<vec3, 2>& bt = box[static_cast<size_t>(t)];
    const std::array<vec3, 2>& bu = box[static_cast<size_t>(u)];
    for (int a = 0; a < 3; ++a)
      if (bt[1][a] < bu[0][a] || bu[1][a] < bt[0][a]) return;
    vec3 p[3], q[3];
    corners(t, p);
    corners(u, q);
    if (!surface_triangles_cross(c.tris.data() + 3 * static_cast<size_t>(t), p, c.tris.data() + 3 * static_cast<size_t>(u), q))
      return;
    first = t, second = u;
  };
  // Two small triangles are tried in one cell only: the lowest one both stand in.
  for (size_t i = 0; i < entries.size();) {
    size_t j = i;
    while (j < entries.size() && entries[j].key == entries[i].key) ++j;
    const uint64_t key = entries[i].key;
    for (size_t x = i; x < j; ++x)
      for (size_t y = x + 1; y < j; ++y) {
        const auto& a = cell_lo[static_cast<size_t>(entries[x].tri)];
        const auto& b = cell_lo[static_cast<size_t>(entries[y].tri)];
        if (cell_key(std::max(a[0], b[0]), std::max(a[1], b[1]), std::max(a[2], b[2])) != key) continue;
        consider(entries[x].tri, entries[y].tri);
      }
    i = j;
  }
  // The large triangles against every triangle, through a grid of the large ones.
  if (!large.empty()) {
    triangle_grid grid(lo, hi, static_cast<int>(large.size()));
    std::vector<char> is_large(static_cast<size_t>(n_tris), 0);
    for (int t : large) {
      vec3 p[3];
      corners(t, p);
      grid.add(t, p);
      is_large[static_cast<size_t>(t)] = 1;
    }
    std::vector<int> near;
    for (int t = 0; t < n_tris; ++t) {
      vec3 p[3];
      corners(t, p);
      grid.near(p, near);
      for (int u : near)
        if (u != t && (!is_large[static_cast<size_t>(t)] || t < u)) consider(t, u);
    }
  }
  return first >= 0;
}

int check_cavity_walls(const cavity& c) {
  const int n_tris = static_cast<int>(c.tri_wall.size());
  if (n_tris == 0) return 0;
  for (int t = 0; t < n_tris; ++t) {
    const int* ti = c.tris.data() + 3 * static_cast<size_t>(t);
    if (triangle_degenerate(node_at(c, ti[0]), node_at(c, ti[1]), node_at(c, ti[2]))) {
      const cavity_wall& w = c.walls[static_cast<size_t>(c.tri_wall[static_cast<size_t>(t)])];
      message_printer()("cavfill: a wall triangle of %s has no area\n", describe_wall(c, w).c_str());
      return 1;
    }
  }
  int t = -1, u = -1;
  if (!find_crossing_walls(c, t, u)) return 0;
  const int* ti = c.tris.data() + 3 * static_cast<size_t>(t);
  const int* ui = c.tris.data() + 3 * static_cast<size_t>(u);
  vec3 p[3], q[3];
  for (int k = 0; k < 3; ++k) p[k] = node_at(c, ti[k]), q[k] = node_at(c, ui[k]);
  const cavity_wall& a = c.walls[static_cast<size_t>(c.tri_wall[static_cast<size_t>(t)])];
  const cavity_wall& b = c.walls[static_cast<size_t>(c.tri_wall[static_cast<size_t>(u)])];
  const bool surface = (a.kind == wall_kind::shell || a.kind == wall_kind::internal_shell) &&
                       (b.kind == wall_kind::shell || b.kind == wall_kind::internal_shell);
  // Corners at one place under two node numbers: the triangles meet there, unjoined.
  bool unjoined = false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) unjoined = unjoined || (ti[i] != ui[j] && p[i][0] == q[j][0] && p[i][1] == q[j][1] && p[i][2] == q[j][2]);
  // Where they meet, for a user to find them: the element numbers are those of the filler's
  // input, not of the user's surface file.
  vec3 at;
  for (int k = 0; k < 3; ++k) at += p[k] + q[k];
  at = at * (1.0 / 6.0);
  message_printer()("cavfill: %s: %s and %s %s, near (%.9g, %.9g, %.9g)\n",
                    surface ? "the surface crosses itself" : "the walls of the cavity cross",
                    describe_wall(c, a).c_str(), describe_wall(c, b).c_str(),
                    unjoined ? "meet at a corner of each that is not one node (the surface is not joined there)" : "cross",
                    at[0], at[1], at[2]);
  return 1;
}

}  // namespace gridbrick
