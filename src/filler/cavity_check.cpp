// The check of the triangles TetGen gets, before it runs: no two of them may meet anywhere but at
// the corners and edges they share, and none may have no area. TetGen stops (or merges points and
// renumbers them) on such input; found here, the message names the two walls and their families.
#include <algorithm>
#include <cstdio>
#include <string>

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

int check_cavity_walls(const cavity& c) {
  const int n_tris = static_cast<int>(c.tri_wall.size());
  if (n_tris == 0) return 0;
  vec3 lo = node_at(c, c.tris[0]), hi = lo;
  for (int n : c.tris) lo = lo.min(node_at(c, n)), hi = hi.max(node_at(c, n));
  triangle_grid grid(lo, hi, n_tris);
  auto corners = [&](int t, vec3 p[3]) {
    for (int k = 0; k < 3; ++k) p[k] = node_at(c, c.tris[3 * static_cast<size_t>(t) + static_cast<size_t>(k)]);
  };
  for (int t = 0; t < n_tris; ++t) {
    vec3 p[3];
    corners(t, p);
    if (triangle_degenerate(p[0], p[1], p[2])) {
      const cavity_wall& w = c.walls[static_cast<size_t>(c.tri_wall[static_cast<size_t>(t)])];
      message_printer()("cavfill: a wall triangle of %s has no area\n", describe_wall(c, w).c_str());
      return 1;
    }
    grid.add(t, p);
  }
  std::vector<int> near;
  for (int t = 0; t < n_tris; ++t) {
    vec3 p[3];
    corners(t, p);
    grid.near(p, near);
    std::sort(near.begin(), near.end());
    const int* ti = c.tris.data() + 3 * static_cast<size_t>(t);
    for (int u : near) {
      if (u <= t) continue;
      vec3 q[3];
      corners(u, q);
      const int* ui = c.tris.data() + 3 * static_cast<size_t>(u);
      if (!surface_triangles_cross(ti, p, ui, q)) continue;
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
  }
  return 0;
}

}  // namespace gridbrick
