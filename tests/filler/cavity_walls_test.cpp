// Which faces of the filler's input bound the cavity: models built in memory, walls read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filler/cavity.h"
#include "geoprim/triangle_intersect.h"
#include "mesh/element_type.h"

namespace gridbrick {
namespace {

// A coarse hexahedron [0,2]^2 x [-2,0] whose top a hanging-node coupling joins to the finer nodes
// of a 3 x 3 grid at z = 0; a fine hexahedron [0,1]^3 stands on one quarter of that top. Family
// numbers: 1 FLUID, 2 BODY, 3 CARTFACES.
struct coupled_block {
  cavity c;
  int node(double x, double y, double z) {
    c.nodes.emplace_back(x, y, z);
    return static_cast<int>(c.nodes.size()) - 1;
  }
  void volume(std::vector<int> nodes) {
    cavity_element e;
    e.type = HEXA_8;
    e.pid = 1;
    e.n = 8;
    for (int i = 0; i < 8; ++i) e.nodes[i] = nodes[static_cast<size_t>(i)];
    c.volume_file_index.push_back(static_cast<int>(c.volumes.size()));
    c.volumes.push_back(e);
  }
  // The shell's number among the shells.
  int shell(int pid, std::vector<int> nodes) {
    cavity_element e;
    e.type = nodes.size() == 3 ? TRI_3 : QUAD_4;
    e.pid = pid;
    e.n = static_cast<int>(nodes.size());
    for (int i = 0; i < e.n; ++i) e.nodes[i] = nodes[static_cast<size_t>(i)];
    c.shell_file_index.push_back(100 + static_cast<int>(c.shells.size()));
    c.shells.push_back(e);
    return static_cast<int>(c.shells.size()) - 1;
  }
  int g[3][3];  // the top's grid, g[i][j] at (i, j, 0)

  // Without the coarse hexahedron: the coupling still names its face, as where the element went.
  explicit coupled_block(bool with_coarse = true) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) g[i][j] = node(i, j, 0);
    const int b0 = node(0, 0, -2), b1 = node(2, 0, -2), b2 = node(2, 2, -2), b3 = node(0, 2, -2);
    if (with_coarse) volume({b0, b1, b2, b3, g[0][0], g[2][0], g[2][2], g[0][2]});
    const int t0 = node(0, 0, 1), t1 = node(1, 0, 1), t2 = node(1, 1, 1), t3 = node(0, 1, 1);
    volume({g[0][0], g[1][0], g[1][1], g[0][1], t0, t1, t2, t3});
    c.coupling_coarse.push_back(4);
    c.coupling_nodes = {g[0][0], g[2][0], g[0][2], g[2][2]};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) c.coupling_nodes.push_back(g[i][j]);
    c.coupling_start.push_back(static_cast<int>(c.coupling_nodes.size()));
    c.family_names = {"", "FLUID", "BODY", "CARTFACES"};
  }
  // The quarter of the top at cell (i, j), cyclic, facing up.
  std::vector<int> quarter(int i, int j) const { return {g[i][j], g[i + 1][j], g[i + 1][j + 1], g[i][j + 1]}; }
  void finish() { c.surface_nodes = static_cast<int>(c.nodes.size()); }
};

bool shell_is_wall(const cavity& c, int s) {
  for (const cavity_wall& w : c.walls)
    if ((w.kind == wall_kind::shell || w.kind == wall_kind::internal_shell) && w.source == s) return true;
  return false;
}

// Where some of the finer cells on a coarse face went, the body-fitted boundary runs over the
// pieces they left: shells on the coarse element's face, which bound no cavity. A shell away from
// the face, and an interface shell (the cavity lies beyond it), stay walls.
TEST(CavityWalls, ShellsOnPiecesOfACoupledFaceAreNoWalls) {
  struct row {
    const char* what;
    int pid;
    bool triangles;
    bool wall;
  };
  for (const row& r : {row{"body quads", 2, false, false}, row{"body triangles", 2, true, false},
                       row{"interface quads", 3, false, true}}) {
    SCOPED_TRACE(r.what);
    coupled_block m;
    std::vector<int> pieces;
    for (const auto& [i, j] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
      const std::vector<int> q = m.quarter(i, j);
      if (r.triangles) {
        pieces.push_back(m.shell(r.pid, {q[0], q[1], q[2]}));
        pieces.push_back(m.shell(r.pid, {q[0], q[2], q[3]}));
      } else {
        pieces.push_back(m.shell(r.pid, q));
      }
    }
    const int far = m.shell(2, {m.node(0, 0, 5), m.node(1, 0, 5), m.node(0, 1, 5)});
    m.finish();
    ASSERT_EQ(find_cavity_walls(m.c), 0);
    for (int s : pieces) EXPECT_EQ(shell_is_wall(m.c, s), r.wall) << "shell " << s;
    EXPECT_TRUE(shell_is_wall(m.c, far));
    // The coupled faces themselves (the coarse top, the fine bottom) are no walls; the other five
    // faces of each hexahedron are.
    int element_walls = 0;
    for (const cavity_wall& w : m.c.walls) element_walls += w.kind == wall_kind::element;
    EXPECT_EQ(element_walls, 10);
  }
}

// Where the coarse element went (a bad hexahedron deleted, or the pyramid on that face of one split),
// the coupling closes nothing: the fine hexahedron's face on it and the shells beside it bound the
// cavity. Taken as closed, the walls had a hole there and the fill leaked out.
TEST(CavityWalls, FinerFacesOnACoupledFaceWhoseCoarseElementWentAreWalls) {
  coupled_block m(false);
  std::vector<int> pieces;
  for (const auto& [i, j] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) pieces.push_back(m.shell(2, m.quarter(i, j)));
  m.finish();
  ASSERT_EQ(find_cavity_walls(m.c), 0);
  for (int s : pieces) EXPECT_TRUE(shell_is_wall(m.c, s)) << "shell " << s;
  bool bottom = false;
  int element_walls = 0;
  for (const cavity_wall& w : m.c.walls) {
    if (w.kind != wall_kind::element) continue;
    ++element_walls;
    bool flat = true;
    for (int k = 0; k < w.n; ++k) flat = flat && m.c.nodes[static_cast<size_t>(w.nodes[k])][2] == 0.0;
    bottom = bottom || flat;
  }
  EXPECT_TRUE(bottom);
  EXPECT_EQ(element_walls, 6);
}

// Triangles of a deterministic soup in the unit cube: small ones of about the given size and, with
// large set, every seventh one large (across the cube, or a sliver as long as it).
cavity triangle_soup(int count, double size, unsigned seed, bool with_large) {
  cavity c;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
  };
  for (int t = 0; t < count; ++t) {
    // Each tenth triangle stands on its predecessor's first edge, as walls share edges.
    if (t > 0 && t % 10 == 0) {
      const int a = c.tris[3 * static_cast<size_t>(t) - 3], b = c.tris[3 * static_cast<size_t>(t) - 2];
      const vec3 d(next() - 0.5, next() - 0.5, next() - 0.5);
      c.nodes.push_back((c.nodes[static_cast<size_t>(a)] + c.nodes[static_cast<size_t>(b)]) * 0.5 + d * size);
      c.tris.insert(c.tris.end(), {a, b, static_cast<int>(c.nodes.size()) - 1});
      c.tri_wall.push_back(0);
      continue;
    }
    const vec3 at(next(), next(), next());
    const bool large = with_large && t % 7 == 3;
    for (int k = 0; k < 3; ++k) {
      const double s = large ? (k == 0 ? 1.0 : 0.002 + 0.3 * (t % 2)) : size;
      const vec3 d(next() - 0.5, next() - 0.5, next() - 0.5);
      c.nodes.push_back(at + d * s);
      c.tris.push_back(static_cast<int>(c.nodes.size()) - 1);
    }
    c.tri_wall.push_back(0);
  }
  c.surface_nodes = static_cast<int>(c.nodes.size());
  return c;
}

bool lowest_crossing_by_walk(const cavity& c, int& first, int& second) {
  const int n = static_cast<int>(c.tri_wall.size());
  for (int t = 0; t < n; ++t)
    for (int u = t + 1; u < n; ++u) {
      vec3 p[3], q[3];
      for (int k = 0; k < 3; ++k) {
        p[k] = c.nodes[static_cast<size_t>(c.tris[3 * static_cast<size_t>(t) + static_cast<size_t>(k)])];
        q[k] = c.nodes[static_cast<size_t>(c.tris[3 * static_cast<size_t>(u) + static_cast<size_t>(k)])];
      }
      if (surface_triangles_cross(c.tris.data() + 3 * static_cast<size_t>(t), p, c.tris.data() + 3 * static_cast<size_t>(u), q)) {
        first = t, second = u;
        return true;
      }
    }
  return false;
}

// The grid pass names the pair a walk over all pairs in order names first, or none when it finds
// none: soups from sparse to dense, with large triangles and slivers among small ones.
TEST(CavityWalls, CrossingPairIsTheLowestAWalkOverAllPairsFinds) {
  struct row {
    int count;
    double size;
    unsigned seed;
    bool large;
  };
  int crossing_rows = 0, clean_rows = 0;
  for (const row& r : {row{400, 0.01, 1, true}, row{400, 0.02, 2, true}, row{300, 0.05, 3, true}, row{200, 0.1, 4, true},
                       row{60, 0.01, 5, true}, row{2, 0.5, 6, true}, row{800, 0.004, 7, true}, row{400, 0.03, 8, false},
                       row{800, 0.08, 9, false}, row{1500, 0.05, 10, false}, row{3000, 0.02, 11, false},
                       row{300, 0.01, 12, false}, row{1000, 0.06, 13, false}, row{1000, 0.06, 14, false},
                       row{1000, 0.06, 15, false}, row{600, 0.1, 16, false}, row{600, 0.1, 17, false}}) {
    SCOPED_TRACE(::testing::Message() << r.count << " triangles of " << r.size << ", seed " << r.seed << (r.large ? ", large ones" : ""));
    const cavity c = triangle_soup(r.count, r.size, r.seed, r.large);
    int a = -1, b = -1, x = -1, y = -1;
    const bool walked = lowest_crossing_by_walk(c, a, b);
    EXPECT_EQ(find_crossing_walls(c, x, y), walked);
    EXPECT_EQ(x, a);
    EXPECT_EQ(y, b);
    (walked ? crossing_rows : clean_rows) += 1;
  }
  // The table holds both outcomes, so both are compared.
  EXPECT_GT(crossing_rows, 0);
  EXPECT_GT(clean_rows, 0);
}

}  // namespace
}  // namespace gridbrick
