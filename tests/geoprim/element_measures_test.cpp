/*
 * Checks volume, area, stretch and angle measures of finite-element shapes, together with lookups
 * into the element topology table. A unit cube and a unit square shared by the tests give results
 * that can be worked out by hand, and local point sets add inverted, flat and coincident input.
 * Trouble shows up as a zero or -1 result, a nonzero status, an untouched output or a line on
 * stderr, and the tests pin down which one applies. The last two tests read the table itself for
 * index order, node bounds and face winding.
 */
#include "geoprim/element_measures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace gridbrick;

namespace {
// Bottom ring first, then the top ring in the same order, so node i + 4 sits above node i. The
// volume call selects this shape with 7, while the angle and dihedral calls use 6.
const vec3 cube[8] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0),
                      vec3(0, 0, 1), vec3(1, 0, 1), vec3(1, 1, 1), vec3(0, 1, 1)};
const vec3 square[4] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0)};
}  // namespace

TEST(ElementMeasures, VolumesOfUnitAndInvertedElements) {
  EXPECT_NEAR(element_volume(7, cube), 1.0, 1e-15);
  // Nodes 1 and 2 are swapped, so the signed triple product is -1; the expected +1/6 shows that
  // the volume is returned as a magnitude.
  const vec3 inv[4] = {vec3(0, 0, 0), vec3(0, 1, 0), vec3(1, 0, 0), vec3(0, 0, 1)};
  EXPECT_DOUBLE_EQ(element_volume(4, inv), 1.0 / 6.0);
  const vec3 pyr[5] = {cube[0], cube[1], cube[2], cube[3], vec3(0.5, 0.5, 1)};
  EXPECT_NEAR(element_volume(5, pyr), 1.0 / 3.0, 1e-15);
  // Half of the cube: a triangle of area 0.5 extruded by height 1.
  const vec3 prism[6] = {cube[0], cube[1], cube[3], cube[4], cube[5], cube[7]};
  EXPECT_NEAR(element_volume(6, prism), 0.5, 1e-15);
  EXPECT_EQ(element_volume(8, cube), 0.0);
  EXPECT_DOUBLE_EQ(element_area(4, square), 1.0);
  // With 3 nodes the fourth corner is ignored, leaving the right triangle of area 1/2.
  EXPECT_DOUBLE_EQ(element_area(3, square), 0.5);
  EXPECT_EQ(element_area(5, square), 0.0);
}

TEST(ElementMeasures, StretchOfRegularAndDegenerate) {
  EXPECT_NEAR(triangle_stretch(vec3(0, 0, 0), vec3(1, 0, 0), vec3(0.5, std::sqrt(3.0) / 2, 0)), 1.0, 1e-15);
  testing::internal::CaptureStderr();
  EXPECT_EQ(triangle_stretch(vec3(1, 1, 1), vec3(1, 1, 1), vec3(1, 1, 1)), -1.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: can't compute triangle stretch\n");
  EXPECT_NEAR(quad_hexa_stretch(square, 1), 1.0, 1e-15);
  EXPECT_NEAR(quad_hexa_stretch(cube, 0), 1.0, 1e-15);
  // Relies on default-constructed points being identical, which makes the hexahedron collapse to
  // one point.
  const vec3 same[8];
  testing::internal::CaptureStderr();
  EXPECT_EQ(quad_hexa_stretch(same, 0), -1.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: can't compute quad stretch\n");
}

TEST(ElementMeasures, QuadExtremeAngles) {
  // Each row holds a quad, the two flags and the accepted range. Equal lo and hi pin a value; the
  // dart rows, reflex at (2, 1, 0), fix only that the minimum is negative and the maximum exceeds
  // 180. With ortho set, the right angles of the square read as 0.
  struct Case {
    vec3 p[4];
    int minimum, ortho;
    double lo, hi;
  } cases[] = {
      {{square[0], square[1], square[2], square[3]}, 1, 0, 90, 90},
      {{square[0], square[1], square[2], square[3]}, 0, 0, 90, 90},
      {{square[0], square[1], square[2], square[3]}, 1, 1, 0, 0},
      {{square[0], square[1], square[2], square[3]}, 0, 1, 0, 0},
      {{vec3(0, 0, 0), vec3(1, 1, 0), vec3(2, 0, 0), vec3(3, 1, 0)}, 1, 0, 0, 0},  // parallel diagonals
      {{vec3(0, 0, 0), vec3(1, 1, 0), vec3(2, 0, 0), vec3(3, 1, 0)}, 0, 0, 360, 360},
      {{vec3(0, 0, 0), vec3(2, 1, 0), vec3(4, 0, 0), vec3(2, 3, 0)}, 1, 0, -1e9, -1e-9},  // dart
      {{vec3(0, 0, 0), vec3(2, 1, 0), vec3(4, 0, 0), vec3(2, 3, 0)}, 0, 0, 180 + 1e-9, 360},
  };
  for (const Case& c : cases) {
    // Outside the range of every row whose lo is not negative, so an unwritten output fails there.
    double out = -999;
    EXPECT_EQ(element_extreme_angle(c.p, 14, &out, c.minimum, c.ortho), 0);
    EXPECT_GE(out, c.lo - 1e-12);
    EXPECT_LE(out, c.hi + 1e-12);
  }
}

TEST(ElementMeasures, VolumeAndBarAngles) {
  double out = -1;
  (void)element_extreme_angle(cube, 6, &out, 1, 0);
  EXPECT_NEAR(out, 90.0, 1e-12);
  const vec3 tri[3] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)};
  (void)element_extreme_angle(tri, 8, &out, 0, 0);
  EXPECT_NEAR(out, 90.0, 1e-12);
  (void)element_extreme_angle(tri, 2, &out, 0, 0);
  EXPECT_EQ(out, 0.0);
  // Code 1 must leave the output alone, whereas code 2 above overwrote the earlier 90 with 0.
  out = 7;
  (void)element_extreme_angle(tri, 1, &out, 0, 0);
  EXPECT_EQ(out, 7.0);
}

TEST(ElementMeasures, DihedralAngles) {
  // Alternate corners of a cube form a regular tetrahedron, whose dihedral angles are all
  // acos(1/3), about 70.53 degrees.
  const vec3 reg[4] = {vec3(1, 1, 1), vec3(1, -1, -1), vec3(-1, 1, -1), vec3(-1, -1, 1)};
  double out = 0;
  EXPECT_EQ(element_extreme_dihedral_angle(reg, 4, &out, 1), 0);
  EXPECT_NEAR(out, 70.528779365509308, 1e-9);
  EXPECT_EQ(element_extreme_dihedral_angle(cube, 6, &out, 0), 0);
  EXPECT_NEAR(out, 90.0, 1e-12);
  out = 5;
  // Here 180 is the return status, not an angle; the output keeps its preset 5.
  EXPECT_EQ(element_extreme_dihedral_angle(cube, 5, &out, 0), 180);
  EXPECT_EQ(out, 5.0);
  // The coordinate planes meet at 90 degrees, and the slanted face meets each of them at
  // acos(1/sqrt(3)), about 54.74.
  const vec3 unit_tet[4] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)};
  (void)element_extreme_dihedral_angle(unit_tet, 4, &out, 0);
  EXPECT_NEAR(out, 90.0, 1e-12);
  (void)element_extreme_dihedral_angle(unit_tet, 4, &out, 1);
  EXPECT_NEAR(out, std::acos(1.0 / std::sqrt(3.0)) * 180 / M_PI, 1e-12);
}

TEST(ElementMeasures, TopologyLookups) {
  ASSERT_NE(element_topology_by_name("LINE_3"), nullptr);
  EXPECT_STREQ(element_topology_by_name("LINE_3")->type_name, "BAR_3");
  EXPECT_EQ(element_topology_by_name("all"), &element_topology_table[0]);
  EXPECT_EQ(element_topology_by_name(""), &element_topology_table[0]);
  EXPECT_EQ(element_topology_by_name("WEDGE"), nullptr);
  EXPECT_EQ(element_type_code_by_name("nonsense"), -1);
  EXPECT_EQ(element_type_code_by_name("PYRA_13"), 24);
  // Higher-order codes map to their linear counterpart, for example 24 (PYRA_13) to 18, while an
  // already linear code such as 3 maps to itself.
  EXPECT_EQ(element_topology_linear(20)->type, 6);
  EXPECT_EQ(element_topology_linear(19)->type, 14);
  EXPECT_EQ(element_topology_linear(24)->type, 18);
  EXPECT_EQ(element_topology_linear(3)->type, 3);
  for (int i = 0; i < element_topology_count; i++) {
    const element_topology& t = element_topology_table[i];
    // A row's position has to equal its type code, so inserting a row in the middle shifts the
    // later ones and fails here.
    EXPECT_EQ(t.type, i);
    // A face's node list ends at its first negative entry or after 11 entries.
    for (int f = 0; f < t.n_faces; f++)
      for (int k = 0; k < 11 && t.faces[f][k] >= 0; k++) EXPECT_LT(t.faces[f][k], t.n_nodes) << t.type_name;
    for (int e = 0; e < t.n_edges; e++) EXPECT_LT(t.edges[e][2], t.n_nodes) << t.type_name;
  }
}

TEST(ElementMeasures, HexFacesPointOutward) {
  const element_topology* t = element_topology_by_code(6);
  vec3 centre(0.5, 0.5, 0.5);
  for (int f = 0; f < t->n_faces; f++) {
    const int* fc = t->faces[f];
    // The winding of the first three nodes sets the normal. A face starting 0, 1, 5 would give (0,
    // -1, 0), whose dot product with node 0 minus the centre is +0.5, hence outward.
    vec3 n = (cube[fc[1]] - cube[fc[0]]).cross(cube[fc[2]] - cube[fc[0]]);
    EXPECT_GT(n.dot(cube[fc[0]] - centre), 0) << f;
  }
}
