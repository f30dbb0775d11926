// The axis of the directions that see a vertex's wall faces from the front: the direction with the
// widest least angle to their normals, which the buffer layer's folding vertices turn to.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cartesian/fitting/layer_vertex_aim.h"

namespace gridbrick {
namespace {

vec3 unit(double x, double y, double z) {
  const vec3 v(x, y, z);
  return v * (1.0 / v.length());
}

TEST(VisibleConeAxis, IsTheDirectionWithTheWidestLeastMargin) {
  const double r2 = 1.0 / std::sqrt(2.0);
  const double r3 = 1.0 / std::sqrt(3.0);
  const vec3 wedge = unit(0.807424, 0.589972, 0);
  const vec3 bisector = unit(wedge[0] - 1, wedge[1], 0);
  const struct {
    std::string what;
    std::vector<vec3> normals;
    vec3 axis;
    double margin;
  } cases[] = {
      {"one face", {unit(0, 0, 1)}, unit(0, 0, 1), 1.0},
      {"a convex box corner", {unit(1, 0, 0), unit(0, 1, 0), unit(0, 0, 1)}, unit(1, 1, 1), r3},
      // Three sides of a pyramid: the foot of the origin lies inside the triangle of their normals.
      {"a three-sided cone",
       {unit(1, 0, 1), unit(-0.5, 0.5 * std::sqrt(3.0), 1), unit(-0.5, -0.5 * std::sqrt(3.0), 1)},
       unit(0, 0, 1),
       r2},
      // Four sides: the foot lies on the segment of two opposite normals.
      {"a square cone", {unit(1, 0, 1), unit(-1, 0, 1), unit(0, 1, 1), unit(0, -1, 1)}, unit(0, 0, 1), r2},
      // A normal between two others does not pull the axis: the sum of the normals would lean to
      // it and leave the first face at a narrower margin.
      {"a normal between two", {unit(1, 0, 0), unit(0, 1, 0), unit(1, 3, 0), unit(1, 4, 0)}, unit(1, 1, 0), r2},
      // A wall turning back within a cell: its two faces' normals 144 degrees apart.
      {"a sharp wedge", {unit(-1, 0, 0), wedge}, bisector, bisector.dot(unit(-1, 0, 0))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vec3 axis;
    double margin = 0;
    ASSERT_TRUE(visible_cone_axis(c.normals, axis, margin));
    EXPECT_NEAR((axis - c.axis).length(), 0.0, 1e-12);
    EXPECT_NEAR(margin, c.margin, 1e-12);
    for (const vec3& n : c.normals) EXPECT_GE(axis.dot(n), margin - 1e-12);
  }
}

TEST(VisibleConeAxis, NoneWhereNoDirectionSeesEveryFace) {
  const struct {
    std::string what;
    std::vector<vec3> normals;
  } cases[] = {
      {"no face", {}},
      {"two opposite faces", {unit(1, 0, 0), unit(-1, 0, 0)}},
      {"a wall folded flat onto itself and a third face", {unit(0, 1, 0), unit(0, -1, 0), unit(1, 0, 0)}},
      {"faces all round", {unit(1, 0, 0), unit(-1, 1, 0), unit(-1, -1, 1), unit(0, 0, -1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vec3 axis(7, 7, 7);
    double margin = 7;
    EXPECT_FALSE(visible_cone_axis(c.normals, axis, margin));
    EXPECT_EQ(axis[0], 7.0);
    EXPECT_EQ(margin, 7.0);
  }
}

}  // namespace
}  // namespace gridbrick
