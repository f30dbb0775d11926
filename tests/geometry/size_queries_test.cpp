// Proximity of surfaces: the triangle-triangle segment, surfaces_touch with its touch table, and
// the thin-cut answers that rest on it.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <string>
#include <unistd.h>

#include "geometry/model.h"
#include "geometry/read_model.h"
#include "geometry/size_queries.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "geometry/thin_cut.h"
#include "utils/family_table.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {


// Both argument orders have to agree on whether there is a segment. The second call overwrites p
// and q, so the coordinates checked below are those of the swapped order.
TEST(TriangleTriangleSegment, CrossingTouchingAndSeparateTriangles) {
  // At y = 0.5 this triangle spans x from 0 to 1.5, its hypotenuse being x + y = 2. The first
  // upright triangle cuts z = 0 from x = -1/3 to 7/3, which is wider, so both ends of the expected
  // segment come from this triangle. The last one cuts z = 0 from 10/3 to 14/3: it crosses the
  // plane but misses the triangle.
  const double flat[9] = {0, 0, 0, 2, 0, 0, 0, 2, 0};
  const struct {
    const char* what;
    double other[9];
    int hit;
    double p_x, q_x;  // the common segment runs along y = 0.5, z = 0 from x p_x to q_x
  } cases[] = {
      {"upright through the middle", {-1, 0.5, -1, 3, 0.5, -1, 1, 0.5, 2}, 1, 0.0, 1.5},
      {"upright above", {-1, 0.5, 1, 3, 0.5, 1, 1, 0.5, 3}, 0, 0, 0},
      {"parallel", {0, 0, 1, 2, 0, 1, 0, 2, 1}, 0, 0, 0},
      {"coplanar and overlapping", {0.5, 0.5, 0, 1, 0.5, 0, 0.5, 1, 0}, 0, 0, 0},
      {"upright beside the hypotenuse", {3, 0.5, -1, 5, 0.5, -1, 4, 0.5, 2}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    double p[3], q[3];
    ASSERT_EQ(triangle_triangle_segment(flat, c.other, 1e-14, p, q), c.hit);
    ASSERT_EQ(triangle_triangle_segment(c.other, flat, 1e-14, p, q), c.hit);
    if (!c.hit) continue;
    // The two ends may come back in either order, so they are sorted by x before the comparison.
    double lo = std::min(p[0], q[0]), hi = std::max(p[0], q[0]);
    EXPECT_NEAR(lo, c.p_x, 1e-12);
    EXPECT_NEAR(hi, c.q_x, 1e-12);
    EXPECT_NEAR(p[1], 0.5, 1e-12);
    EXPECT_NEAR(q[1], 0.5, 1e-12);
    EXPECT_NEAR(p[2], 0.0, 1e-12);
    EXPECT_NEAR(q[2], 0.0, 1e-12);
  }
}

// An n by n grid of squares (2 n^2 triangles) spanning [0,1]^2 in the plane given by which:
// 'z' horizontal at height h, 'x' upright at x = h.
std::string grid_surface(const char* name, const char* family, char which, double h, int n) {
  std::ostringstream o;
  o << "define_surface name " << name << " family " << family << "\n";
  o << "unstruct_mesh n_points " << (n + 1) * (n + 1) << " n_triangles " << 2 * n * n << "\n";
  // Points are written row by row, so point (i, j) has index j * (n + 1) + i; the triangle corners
  // below rely on that order.
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      double u = double(i) / n, v = double(j) / n;
      // The upright grid is lowered by 0.5 so that it runs from z = -0.5 to 0.5 and passes through
      // the horizontal grid at z = 0.
      if (which == 'z')
        o << u << " " << v << " " << h << "\n";
      else
        o << h << " " << u << " " << v - 0.5 << "\n";
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // The corners of a square, counterclockwise in (u, v). With n = 8 the first square has a =
      // 0, b = 1, c = 10, d = 9, giving the triangles 0 1 10 and 0 10 9 on either side of the
      // diagonal a-c.
      int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      o << a << " " << b << " " << c << "\n" << a << " " << c << " " << d << "\n";
    }
  return o.str();
}

class SurfacesTouch : public testing::Test {
 protected:
  void SetUp() override {
    pj_delete_model(0);
    clear_family_table();
    set_triangulation_tolerance(0.0f, 1);
    g_out.clear();
    dir_ = scratch_.path();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    pj_delete_model(0);
    clear_family_table();
  }
  // Surface 0 is a horizontal grid at z = 0; surface 1 the given one.
  void load(const std::string& second, const char* extra = "") {
    // A failed ASSERT in this helper leaves just the helper, and the calling test carries on. The
    // check that exactly two surfaces were read guards the indices 0 and 1 that the tests use.
    std::string p = dir_ + "/m.geodef";
    FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::string text = std::string("set_triangulation_tolerance 0.001\n") + grid_surface("a", "A", 'z', 0.0, 8) +
                       second + extra;
    std::fputs(text.c_str(), f);
    std::fclose(f);
    ASSERT_EQ(read_model(p.c_str(), 0.0, capture, 0, 0, 0, nullptr), 0) << g_out;
    ASSERT_EQ(pj_n_surfaces(), 2);
  }
  scratch_directory scratch_{"touch_test"};
  std::string dir_;
};

// The plates are 0.3 apart. The order of the distances matters for the table: 0.2 is found apart
// and 0.5 touching, so the last one, 0.34, lies between the two known bounds and neither of them
// settles it.
TEST_F(SurfacesTouch, DistanceDecidesBetweenParallelPlates) {
  load(grid_surface("b", "A", 'z', 0.3, 8));
  const struct {
    float distance;
    int touch;
  } cases[] = {{0.0f, 0}, {0.2f, 0}, {0.5f, 1}, {0.34f, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    EXPECT_EQ(pj_surfaces_touch(0, 1, c.distance), c.touch);
  }
  // A surface index that does not exist and a null surface both count as not touching.
  EXPECT_EQ(pj_surfaces_touch(0, 7, 1.0f), 0);
  EXPECT_EQ(surfaces_touch(nullptr, pj_surface(0), 1.0f), 0);
}

TEST_F(SurfacesTouch, CrossingSurfacesTouchAtDistanceZero) {
  load(grid_surface("b", "A", 'x', 0.45, 8));
  EXPECT_EQ(pj_surfaces_touch(1, 0, 0.0f), 1);
  float touched = -5, apart = -5;
  // The question was put as (1, 0) and the entry is read as (0, 1): one entry serves both orders.
  // The -5 start values show that both outputs are written, and -1 stands for no distance yet
  // found apart.
  ASSERT_EQ(pj_touch_table_entry(0, 1, &touched, &apart), 1);
  EXPECT_EQ(touched, 0.0f);
  EXPECT_EQ(apart, -1.0f);
}

TEST_F(SurfacesTouch, ASecondQuestionTheTableDecidesIsAnsweredFromIt) {
  load(grid_surface("b", "A", 'z', 0.3, 8));
  ASSERT_EQ(pj_surfaces_touch(0, 1, 0.5f), 1);
  // Move the plate far away: only a fresh search could now see it apart.
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, up[3] = {0, 0, 10};
  pj_transform_surface(1, identity, up, 0);
  // 0.7 is above the distance 0.5 already known to touch, so the table answers 1 although the
  // plate is now about 10 away.
  EXPECT_EQ(pj_surfaces_touch(1, 0, 0.7f), 1);
  // 0.4 lies below the smallest touching distance known: it is searched, and the plate is gone.
  EXPECT_EQ(pj_surfaces_touch(0, 1, 0.4f), 0);
  float touched = 0, apart = 0;
  ASSERT_EQ(pj_touch_table_entry(1, 0, &touched, &apart), 1);
  // The search at 0.4 adds its own bound and leaves the touching one as it was, so the entry now
  // holds one bound from before the move and one from after it.
  EXPECT_EQ(touched, 0.5f);
  EXPECT_EQ(apart, 0.4f);
  EXPECT_EQ(pj_surfaces_touch(0, 1, 0.3f), 0);
}

TEST_F(SurfacesTouch, TheTableGoesWithItsModel) {
  // Counted relative to the start, so tables that already exist do not disturb the test.
  int before = pj_n_touch_tables();
  load(grid_surface("b", "A", 'z', 0.3, 8));
  ASSERT_EQ(pj_surfaces_touch(0, 1, 0.5f), 1);
  ASSERT_EQ(pj_touch_table_entry(0, 1, nullptr, nullptr), 1);
  EXPECT_EQ(pj_n_touch_tables(), before + 1);
  pj_delete_model(0);
  EXPECT_EQ(pj_n_touch_tables(), before);
  load(grid_surface("b", "A", 'z', 3.0, 8));
  EXPECT_EQ(pj_touch_table_entry(0, 1, nullptr, nullptr), 0);
  // The new plate has the same index but lies 3.0 away. An entry left over from the first model
  // would answer 1 here, since that one touched at 0.5.
  EXPECT_EQ(pj_surfaces_touch(0, 1, 0.5f), 0);
}

// Within one family, surfaces 0.3 apart give a thin cut when wall thickness is ignored and none
// otherwise, and crossing surfaces give none even then. Between families A and B the declaration
// decides: with it both the crossing and the separate pair are thin, without it the separate pair
// is not.
TEST_F(SurfacesTouch, ThinCutsBetweenTouchingAndSeparateSurfaces) {
  const struct {
    const char* what;
    char which;
    double at;
    const char* family;
    const char* extra;
    int ignore_wall_thickness;
    int thin;
  } cases[] = {
      {"one family apart, wall thickness ignored", 'z', 0.3, "A", "", 1, 1},
      {"one family crossing, wall thickness ignored", 'x', 0.45, "A", "", 1, 0},
      {"one family apart", 'z', 0.3, "A", "", 0, 0},
      {"declared thin cut, crossing", 'x', 0.45, "B", "define_thin_cut A B\n", 1, 1},
      {"declared thin cut, apart", 'z', 0.3, "B", "define_thin_cut A B\n", 0, 1},
      {"other families apart, no thin cut", 'z', 0.3, "B", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pj_delete_model(0);
    clear_family_table();
    load(grid_surface("b", c.family, c.which, c.at, 8), c.extra);
    // Set after load, because the reading makes a new model once the old one has been deleted.
    pj_current_model()->ignore_wall_thickness = c.ignore_wall_thickness;
    EXPECT_EQ(pj_thin_cut_between(2, 0, 2, 1), c.thin);
    EXPECT_EQ(pj_thin_cut_between(2, 1, 2, 1), 0);
    EXPECT_EQ(pj_thin_cut_between(2, 0, 3, 0), 0);
  }
}

}  // namespace
}  // namespace gridbrick
