// The repair of points where several pcurves of a surface's loops start.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "geometry/param_surface.h"
#include "geometry/trim_junctions.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

// The sector runs counter-clockwise from ray a to ray b, and the result is 1 strictly inside, 0 on
// either ray and -1 outside. With a = (0,1) and b = (1,0) it spans 270 degrees, so (-1,-1) at 225
// degrees is inside while (1,1) at 45 degrees is not.
TEST(TrimJunctions, InSectorTellsInsideOutsideAndOnARay) {
  struct sector_case {
    const char* name;
    // Directions need not have unit length: (0,-2) and (-3,0) are judged by angle alone.
    double a[2], b[2], c[2];
    int expect;
  };
  const sector_case cases[] = {
      {"quarter, inside", {1, 0}, {0, 1}, {1, 1}, 1},
      {"quarter, outside", {1, 0}, {0, 1}, {-1, -1}, -1},
      // Opposite a ray is not on it.
      {"quarter, opposite a", {1, 0}, {0, 1}, {-1, 0}, -1},
      {"quarter, opposite b", {1, 0}, {0, 1}, {0, -2}, -1},
      {"half turn, opposite a", {1, 0}, {-1, 0}, {-3, 0}, 0},
      {"on a's ray", {1, 0}, {0, 1}, {2, 0}, 0},
      {"on b's ray", {1, 0}, {0, 1}, {0, 3}, 0},
      {"three quarters, inside", {0, 1}, {1, 0}, {-1, -1}, 1},
      {"three quarters, outside", {0, 1}, {1, 0}, {1, 1}, -1},
      {"half turn, left of a", {1, 0}, {-1, 0}, {0, 1}, 1},
      {"half turn, right of a", {1, 0}, {-1, 0}, {0, -1}, -1},
      {"empty sector, on the ray", {1, 0}, {2, 0}, {5, 0}, 0},
      {"empty sector, off the ray", {1, 0}, {2, 0}, {0, 1}, -1},
  };
  for (const sector_case& c : cases) EXPECT_EQ(in_sector(c.a, c.b, c.c), c.expect) << c.name;
}

// A loop of one polyline coedge through the points (the caller closes it).
loop* polyline_loop(const std::vector<double>& uv) {
  // The loop comes back as a raw pointer that the receiver must delete; loop_set does so here. The
  // coedge's lp must point back at its loop.
  auto* l = new loop();
  auto c = std::make_unique<coedge>();
  c->p_curve = std::make_unique<pcurve>();
  c->p_curve->pnts = uv;
  c->lp = l;
  l->coedges.push_back(std::move(c));
  return l;
}

// Owns the loops in its first n slots only. The repair calls lower n through its address, so a
// loop they remove is not deleted again here, and n must be set once loops is filled.
struct loop_set {
  std::vector<loop*> loops;
  int n = 0;
  ~loop_set() {
    for (int i = 0; i < n; ++i) delete loops[static_cast<size_t>(i)];
  }
};

// A triangle to the right of (1, 1), counter-clockwise.
const std::vector<double> k_right = {1, 1, 2, 0, 2, 2, 1, 1};
// Small triangles to the left of (1, 1): one leaving the point downwards (its ends then sit
// next to the right triangle's end, a crossing), one leaving upwards (starts and ends alternate).
const std::vector<double> k_left_crossing = {1, 1, 0.5, 0.5, 0.5, 1.5, 1, 1};
// Counter-clockwise round (1,1) from -45 degrees, the right triangle starts at -45 and ends at 45.
// This one starts at 135 and ends at 225, so starts and ends alternate; k_left_crossing swaps
// those two angles, which puts two ends side by side.
const std::vector<double> k_left_touching = {1, 1, 0.5, 1.5, 0.5, 0.5, 1, 1};
const std::vector<double> k_far = {5, 5, 6, 5, 6, 6, 5, 5};

// The left triangle's box is 0.5 by 1, area 0.5, against 1 by 2, area 2, for the right one, so
// loop 0 has to go. The far loop does not start at (1,1), hence a count of 2 with three loops
// passed.
TEST(TrimJunctions, TheSmallerOfTwoLoopsCrossingAtAPointIsDeleted) {
  loop_set s;
  s.loops = {polyline_loop(k_left_crossing), polyline_loop(k_right), polyline_loop(k_far)};
  s.n = 3;
  // Keep the pointers now, because the call rearranges the slots.
  loop* right = s.loops[1];
  loop* far = s.loops[2];
  const double p[2] = {1, 1};
  testing::internal::CaptureStdout();
  EXPECT_EQ(handle_multiple(2, p, &s.n, s.loops.data(), "plate"), 1);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("impossible loop connections at 1 1 for surface plate\n"), std::string::npos) << said;
  EXPECT_NE(said.find("I am deleting loop 0\n"), std::string::npos) << said;
  ASSERT_EQ(s.n, 2);
  // The last loop takes the emptied slot.
  EXPECT_EQ(s.loops[0], far);
  EXPECT_EQ(s.loops[1], right);
  EXPECT_EQ(s.loops[2], nullptr);
}

TEST(TrimJunctions, PointsWhereTheLoopsMeetInOrderAreLeftAlone) {
  struct keep_case {
    const char* name;
    std::vector<double> left;
  };
  const keep_case cases[] = {
      {"starts and ends alternate", k_left_touching},
      // The first two points coincide: there is no direction to order by.
      {"zero direction", {1, 1, 1, 1, 0.5, 0.5, 0.5, 1.5, 1, 1}},
  };
  for (const keep_case& c : cases) {
    SCOPED_TRACE(c.name);
    loop_set s;
    s.loops = {polyline_loop(c.left), polyline_loop(k_right)};
    s.n = 2;
    const double p[2] = {1, 1};
    testing::internal::CaptureStdout();
    EXPECT_EQ(handle_multiple(2, p, &s.n, s.loops.data(), "plate"), 0);
    // The second call is given no point and has to look for junctions itself. It can reuse the
    // loops because the first call changed nothing.
    EXPECT_EQ(repair_multiple_junctions(&s.n, s.loops.data(), "plate"), 0);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "");
    EXPECT_EQ(s.n, 2);
  }
}

// The area is that of the bounding box, not of the polygon: u from 1 to 2 and v from 0 to 2 give
// 2, although the triangle covers only 1. A loop without coedges counts as 0.
TEST(TrimJunctions, TheBoxAreaOfALoop) {
  loop_set s;
  s.loops = {polyline_loop(k_right), new loop()};
  s.n = 2;
  EXPECT_FLOAT_EQ(loop_uv_box_area(*s.loops[0]), 2.0f);
  EXPECT_EQ(loop_uv_box_area(*s.loops[1]), 0.0f);
}

class TrimJunctionsModel : public FreshModelTest {
 protected:
  scratch_directory dir_{"trim_junctions_test"};
};

std::string loop_text(const std::vector<double>& uv) {
  std::string t = "loop n_curves 1\npolyline n_points " + std::to_string(uv.size() / 2) + "\n";
  for (size_t k = 0; k + 1 < uv.size(); k += 2) t += std::to_string(uv[k]) + " " + std::to_string(uv[k + 1]) + "\n";
  return t;
}

// The outer square starts at (0,0), so only the two triangles share the junction at (1,1). The
// smaller one is written last, which makes it loop 2 in the message.
TEST_F(TrimJunctionsModel, LoadingASurfaceWithCrossingLoopsDeletesTheSmallerOne) {
  const std::string text = "set_triangulation_tolerance 0.001\ndefine_surface name plate family WALL\n"
                           "trim_surface n_loops 3\n" +
                           loop_text({0, 0, 3, 0, 3, 3, 0, 3, 0, 0}) + loop_text(k_right) + loop_text(k_left_crossing) +
                           "bspline\n2,2,2,2,0\n0,0,3,3\n0,0,3,3\n0,0,0\n3,0,0\n0,3,0\n3,3,0\nreturn\n";
  // Start from an empty model, so that surface 0 below is the plate.
  pj_delete_model(0);
  clear_family_table();
  g_out.clear();
  testing::internal::CaptureStdout();
  const int rc = read_model_text(dir_, text);
  const std::string said = testing::internal::GetCapturedStdout() + g_out;
  ASSERT_EQ(rc, 0) << said;
  EXPECT_NE(said.find("impossible loop connections at 1 1 for surface plate\n"), std::string::npos) << said;
  EXPECT_NE(said.find("I am deleting loop 2\n"), std::string::npos) << said;
  const param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->n_loops, 2);
}

}  // namespace
}  // namespace gridbrick
