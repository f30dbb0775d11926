/*
 * Checks how a selector gives each element a mode from a default, its type, its family or an
 * explicit list. Freezing yields 0, floating 1, and an untouched selector answers 2. Once a list
 * is set, it overrides the type and family settings.
 */
#include "smoothing/smoother_mesh/element_selector.h"

#include <gtest/gtest.h>

#include "smoother_mesh/queue_test_util.h"
#include <cstdio>

namespace gridbrick {
namespace {

using testing_queues::add_element;
using testing_queues::add_vertex;

struct SelectorMesh : ::testing::Test {
  std_mesh m;
  element* tet = nullptr;
  element* prism = nullptr;
  element* tri = nullptr;
  void SetUp() override {
    base_vertex* v[6];
    // Points of the form (i, i^2, i^3) never have four in one plane, so the tetrahedron is not
    // flat.
    for (int i = 0; i < 6; ++i) v[i] = add_vertex(m, i, i * i, i * i * i);
    tet = add_element(m, TETRA_4, {v[0], v[1], v[2], v[3]}, 3);
    prism = add_element(m, PENTA_6, {v[0], v[1], v[2], v[3], v[4], v[5]}, 1);
    tri = add_element(m, TRI_3, {v[0], v[1], v[2]}, 2);
  }
};

TEST_F(SelectorMesh, ModesCombineDefaultTypeAndFamily) {
  EXPECT_EQ(selector_mode(nullptr, tet), 2);
  EXPECT_EQ(selector_type_mode(nullptr, TETRA_4), 2);
  EXPECT_EQ(selector_n_listed(nullptr), 0);
  element_selector s;
  EXPECT_EQ(s.mode(tet), 2);
  s.freeze_type(PENTA_6);
  EXPECT_EQ(s.mode(prism), 0);
  EXPECT_EQ(s.mode(tet), 2);
  s.float_type(TETRA_4);
  EXPECT_EQ(s.mode(tet), 1);
  // The tetrahedron belongs to family 3, and the frozen family outweighs its floating type.
  s.freeze_family(3);
  EXPECT_EQ(s.mode(tet), 0);
  EXPECT_EQ(s.mode(tri), 2);
  s.freeze_family(-4);  // ignored
  EXPECT_EQ(s.family_max(), 4);
}

TEST_F(SelectorMesh, FamilyTableGrowsToPowersOfTwo) {
  element_selector s;
  s.freeze_family(5);
  // Family 5 needs an index above 4, so the table reaches 8, and the families that were not set
  // keep mode 2.
  EXPECT_EQ(s.family_max(), 8);  // 9 entries
  for (int f = 0; f <= 8; ++f) EXPECT_EQ(s.family_mode(f), f == 5 ? 0 : 2) << f;
  element_selector t;
  t.freeze_family(0);
  EXPECT_EQ(t.family_max(), 1);
}

TEST_F(SelectorMesh, ExplicitListDecidesAloneInTheOrderSet) {
  element_selector s;
  s.freeze_type(TRI_3);
  s.freeze_family(1);
  element* list[2] = {tri, prism};
  s.set_listed(2, list);
  // Its type was frozen above, yet being listed gives 2; the unlisted tetrahedron gets 1.
  EXPECT_EQ(s.mode(tri), 2);
  EXPECT_EQ(s.mode(prism), 2);
  EXPECT_EQ(s.mode(tet), 1);
  EXPECT_EQ(s.type_mode(TRI_3), 2);
  EXPECT_EQ(s.type_mode(TETRA_4), 1);
  EXPECT_EQ(s.listed_element(0), tri);
  EXPECT_EQ(s.listed_element(1), prism);
  EXPECT_EQ(s.listed_element(-1), nullptr);
  EXPECT_EQ(s.listed_element(2), nullptr);
  element_selector copy;
  copy = s;
  EXPECT_EQ(copy.n_listed(), 2);
  EXPECT_EQ(copy.listed_element(0), tri);
  EXPECT_EQ(copy.mode(tet), 1);
  // Clearing the source must leave the copy's list intact.
  s.reset();
  EXPECT_EQ(s.n_listed(), 0);
  EXPECT_EQ(copy.mode(prism), 2);
}

TEST_F(SelectorMesh, DefaultThreeAndBadTypeCodes) {
  element_selector s;
  s.default_mode = 3;
  s.reset();
  s.freeze_type(TETRA_4);
  // With a default of 3 the frozen type alone does not bring the mode down to 0.
  EXPECT_EQ(s.mode(tet), 3);  // no family entry
  s.default_mode = 2;
  s.reset();
  ::testing::internal::CaptureStdout();
  s.freeze_type(25);
  s.smooth_type(25);
  std::fflush(stdout);
  // The two calls with a bad code print one line between them.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "type out of range\n");
  EXPECT_EQ(s.type_mode(25), 2);
}

}  // namespace
}  // namespace gridbrick
