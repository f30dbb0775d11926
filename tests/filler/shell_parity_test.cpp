// Crossing parity over the one-sided shells: the column grid must answer every point as a walk of
// every shell triangle does, touches and far points included.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "filler/cavity.h"
#include "filler/cavity_geometry.h"

namespace gridbrick {
namespace {

// The parity from a walk of every shell triangle in wall order, each ray as long as twice the box
// of the point and every node, plus one; a touch sends the walk to the next direction, and when
// all five touch, the count up to the last touch decides.
int parity_by_walk(const cavity& c, const vec3& p) {
  vec3 lo = p, hi = p;
  for (const vec3& v : c.nodes) lo = lo.min(v), hi = hi.max(v);
  const double reach = 2.0 * (hi - lo).length() + 1.0;
  const double directions[][3] = {{0.5377, 0.3187, 0.7809}, {-0.6121, 0.7135, 0.3411}, {0.2246, -0.8512, 0.4745},
                                  {0.7071, 0.0123, -0.7070}, {-0.3333, -0.5555, -0.7615}};
  int count = 0;
  for (const auto& d : directions) {
    const vec3 q = p + vec3(d[0], d[1], d[2]) * reach;
    count = 0;
    bool touched = false;
    for (const cavity_wall& w : c.walls) {
      if (w.kind != wall_kind::shell) continue;
      const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
      for (int t = 0; t < (w.n == 4 ? 2 : 1) && !touched; ++t) {
        const int r = segment_crosses_triangle(p, q, c.nodes[static_cast<size_t>(w.nodes[tris[t][0]])],
                                               c.nodes[static_cast<size_t>(w.nodes[tris[t][1]])],
                                               c.nodes[static_cast<size_t>(w.nodes[tris[t][2]])]);
        touched = r < 0;
        count += r > 0;
      }
      if (touched) break;
    }
    if (!touched) return count & 1;
  }
  return count & 1;
}

int add_node(cavity& c, double x, double y, double z) {
  c.nodes.emplace_back(x, y, z);
  return static_cast<int>(c.nodes.size()) - 1;
}

void add_wall(cavity& c, wall_kind kind, std::vector<int> nodes) {
  cavity_wall w;
  w.kind = kind;
  w.n = static_cast<int>(nodes.size());
  for (int k = 0; k < w.n; ++k) w.nodes[k] = nodes[static_cast<size_t>(k)];
  c.walls.push_back(w);
}

// The surface of the box [0, size]^3 as shells, each face cut into n x n squares: quads on some
// faces, two triangles each on the others, cycles turned either way (parity ignores the side).
void shell_box(cavity& c, double size, int n) {
  const double step = size / n;
  for (int axis = 0; axis < 3; ++axis)
    for (int at = 0; at < 2; ++at)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          int q[4];
          const int di[4] = {0, 1, 1, 0}, dj[4] = {0, 0, 1, 1};
          for (int k = 0; k < 4; ++k) {
            double x[3];
            x[axis] = at * size;
            x[(axis + 1) % 3] = (i + di[k]) * step;
            x[(axis + 2) % 3] = (j + dj[k]) * step;
            q[k] = add_node(c, x[0], x[1], x[2]);
          }
          if (at == 1) std::swap(q[1], q[3]);
          if ((axis + at) % 2 == 0) {
            add_wall(c, wall_kind::shell, {q[0], q[1], q[2], q[3]});
          } else {
            add_wall(c, wall_kind::shell, {q[0], q[1], q[2]});
            add_wall(c, wall_kind::shell, {q[0], q[2], q[3]});
          }
        }
}

TEST(ShellParity, CountsOnlyTheLoneShellsAcrossTheRay) {
  // The unit box of shells, an internal-wall shell across its middle and an element wall beside it:
  // neither of the last two counts.
  cavity c;
  shell_box(c, 1.0, 1);
  add_wall(c, wall_kind::internal_shell,
           {add_node(c, 0.5, -1, -1), add_node(c, 0.5, 2, -1), add_node(c, 0.5, 2, 2), add_node(c, 0.5, -1, 2)});
  add_wall(c, wall_kind::element, {add_node(c, 1.5, -1, -1), add_node(c, 1.5, 2, -1), add_node(c, 1.5, 0.5, 2)});
  struct point_case {
    const char* what;
    vec3 p;
    int inside;
  };
  const point_case cases[] = {
      {"inside", vec3(0.3, 0.4, 0.6), 1},
      {"inside, just by the internal wall", vec3(0.5 + 1e-9, 0.5, 0.5), 1},
      {"inside, just by a shell", vec3(0.999999, 0.2, 0.7), 1},
      {"outside, between the shell and the element wall", vec3(1.2, 0.5, 0.5), 0},
      {"outside, beyond the element wall", vec3(1.7, 0.5, 0.5), 0},
      {"outside, below", vec3(0.5, 0.5, -0.25), 0},
      {"far outside", vec3(100, -50, 30), 0},
      {"so far that every triangle is walked", vec3(1e7, 3e6, -2e6), 0},
  };
  shell_parity parity(c);
  for (const point_case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(parity.inside(k.p), k.inside);
    EXPECT_EQ(parity_by_walk(c, k.p), k.inside);
  }
  // No shells: nothing is inside.
  cavity bare;
  add_wall(bare, wall_kind::element, {add_node(bare, 0, 0, 0), add_node(bare, 1, 0, 0), add_node(bare, 0, 1, 0)});
  shell_parity none(bare);
  EXPECT_EQ(none.inside(vec3(0.1, 0.1, 0.1)), 0);
}

TEST(ShellParity, AnswersAsAWalkOfEveryShellTriangle) {
  // A box of 8 x 8 squares a face and points on a lattice of a quarter step: many lie on the
  // shells, on their edges and corners, where rays touch and the answer hangs on the order of the
  // walk; the others must also be inside exactly when they are in the open box.
  cavity c;
  shell_box(c, 2.0, 8);
  shell_parity parity(c);
  int mismatches = 0, wrong_side = 0;
  auto check = [&](const vec3& p) {
    const int got = parity.inside(p), walked = parity_by_walk(c, p);
    if (got != walked) {
      ++mismatches;
      ADD_FAILURE() << "at " << p[0] << " " << p[1] << " " << p[2] << ": " << got << " against " << walked;
    }
    bool on_wall = false, in_box = true;
    for (int a = 0; a < 3; ++a) {
      on_wall = on_wall || p[a] == 0 || p[a] == 2;
      in_box = in_box && p[a] > 0 && p[a] < 2;
    }
    if (!on_wall && got != (in_box ? 1 : 0)) ++wrong_side;
  };
  for (int i = -1; i <= 9; ++i)
    for (int j = -1; j <= 9; ++j)
      for (int k = -1; k <= 9; ++k) check(vec3(0.25 * i, 0.25 * j, 0.25 * k));
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(wrong_side, 0);

  // A node appended far out (a cap apex) makes every ray longer: the answers follow it.
  add_node(c, 40, -30, 25);
  for (int i = -1; i <= 9; i += 2)
    for (int j = 0; j <= 8; j += 4)
      for (int k = -1; k <= 9; k += 5) check(vec3(0.25 * i, 0.25 * j, 0.25 * k));
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(wrong_side, 0);
}

TEST(TriangleGrid, QueriesFarOutsideAFlatBoxTakeTheEdgeCells) {
  // A grid over a box flat in y (cells of unit width there) and thin in z: a query far outside
  // must land in the edge cells, not convert a position beyond int to a cell number.
  triangle_grid grid(vec3(0, 0, 0), vec3(4, 0, 1e-300), 64);
  const vec3 tri[3] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 0, 1e-300)};
  grid.add(0, tri);
  struct query_case {
    const char* what;
    vec3 p;
    size_t found;
  };
  const query_case cases[] = {
      {"inside", vec3(0.5, 0, 0), 1},
      {"beyond int below a flat side", vec3(0.5, -3.1e37, 0), 1},
      {"beyond int above a flat side", vec3(0.5, 3.1e37, 0), 1},
      {"beyond int across a thin side", vec3(0.5, 0, 1e-200), 1},
      {"beyond int along the long side", vec3(-1e300, 0, 0), 1},
      {"at the far end", vec3(1e300, 0, 0), 0},
      {"not a number", vec3(std::nan(""), 0, 0), 1},
  };
  std::vector<int> out;
  for (const query_case& k : cases) {
    SCOPED_TRACE(k.what);
    const vec3 q[3] = {k.p, k.p, k.p};
    grid.near(q, out);
    EXPECT_EQ(out.size(), k.found);
  }
}

}  // namespace
}  // namespace gridbrick
