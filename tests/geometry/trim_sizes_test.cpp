// Element sizes of trimmed surfaces from the curvature of their scanned grid.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/param_surface.h"
#include "geometry/trim_setup.h"
#include "geometry/trim_sizes.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

// A grid of nu x nv nodes on a quarter cylinder of radius r round z (u the angle) and height 1,
// or on the flat plate z = 0 when r is 0.
void fill_grid(param_surface& s, int nu, int nv, double r) {
  s.grid_nu = nu, s.grid_nv = nv;
  s.grid_u.resize(static_cast<size_t>(nu));
  s.grid_v.resize(static_cast<size_t>(nv));
  s.grid_points.resize(3 * static_cast<size_t>(nu) * static_cast<size_t>(nv));
  for (int i = 0; i < nu; ++i) s.grid_u[static_cast<size_t>(i)] = double(i) / (nu - 1);
  for (int j = 0; j < nv; ++j) s.grid_v[static_cast<size_t>(j)] = double(j) / (nv - 1);
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      float* p = s.grid_points.data() + 3 * (i + j * nu);
      const double a = 0.5 * M_PI * i / (nu - 1);
      if (r > 0) {
        p[0] = static_cast<float>(r * std::cos(a)), p[1] = static_cast<float>(r * std::sin(a));
      } else {
        p[0] = static_cast<float>(double(i) / (nu - 1)), p[1] = 0.0f;
      }
      p[2] = static_cast<float>(double(j) / (nv - 1));
      if (r == 0) std::swap(p[1], p[2]);
    }
  s.root.index_lo[0] = s.root.index_lo[1] = 0;
  s.root.index_hi[0] = static_cast<uint16_t>(nu - 1);
  s.root.index_hi[1] = static_cast<uint16_t>(nv - 1);
}

TEST(TrimSizes, TheTangentOfThreePointsOnALineIsTheirChordScaled) {
  const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {3, 0, 0};
  float t[3];
  grid_tangent(a, b, c, t);
  // t = 1/3: t (1 - t) (c - a).
  EXPECT_FLOAT_EQ(t[0], 3.0f * (1.0f / 3) * (2.0f / 3));
  EXPECT_EQ(t[1], 0.0f);
  grid_tangent(a, a, a, t);
  EXPECT_EQ(t[0], 0.0f);
}

TEST(TrimSizes, ACylinderAsksForTheSizeOfItsDeviation) {
  param_surface s;
  fill_grid(s, 41, 11, 2.0);
  // About half the curvature, 1 / (2 R).
  EXPECT_NEAR(grid_point_curvature(&s, 20, 5), 0.25, 0.01);
  s.tetra_size = 1.0f;
  s.dev = 0.001f;
  const float smallest = param_surface_define_sizearray(&s);
  ASSERT_EQ(s.grid_sizes.size(), size_t(41 * 11));
  const float expect = std::sqrt(2 * 0.001f * 2.0f);
  EXPECT_NEAR(s.grid_sizes[20 + 5 * 41], expect, 0.003);
  EXPECT_NEAR(smallest, expect, 0.003);
  EXPECT_EQ(s.root.minms, smallest);
  EXPECT_EQ(s.grid_sizes[0], 1.0f);   // border nodes take the maximum size
  EXPECT_EQ(s.grid_sizes[40], 1.0f);
  // Never below the surface's minimum.
  s.min = 0.1f;
  EXPECT_EQ(param_surface_define_sizearray(&s), 0.1f);
  EXPECT_EQ(s.grid_sizes[20 + 5 * 41], 0.1f);
}

TEST(TrimSizes, AFlatPlateAndNoDeviationAskForTheMaximumSize) {
  struct flat_case {
    const char* name;
    double r;
    float dev;
    bool array;
  };
  const flat_case cases[] = {
      {"flat plate", 0.0, 0.001f, true},
      {"cylinder without deviation", 2.0, 0.0f, false},
  };
  for (const flat_case& c : cases) {
    SCOPED_TRACE(c.name);
    param_surface s;
    fill_grid(s, 9, 7, c.r);
    s.tetra_size = 0.5f;
    s.dev = c.dev;
    EXPECT_EQ(param_surface_define_sizearray(&s), 0.5f);
    EXPECT_EQ(!s.grid_sizes.empty(), c.array);
    for (float g : s.grid_sizes) EXPECT_EQ(g, 0.5f);
    EXPECT_EQ(s.root.minms, 0.5f);
    if (c.r == 0.0) {
      // Natural sizes leave a flat plate alone.
      EXPECT_EQ(param_surface_natural_sizes(&s, 0.01f), 0.5f);
      EXPECT_EQ(grid_point_curvature(&s, 4, 3), 0.0f);
    }
  }
}

TEST(TrimSizes, NaturalSizesFollowTheCurvatureRadiusButNotBelowTheNaturalSize) {
  struct natural_case {
    float natural, expect;
  };
  // R = 2: 0.67 R at the default refinement of 10.
  const natural_case cases[] = {{0.01f, 1.34f}, {1.5f, 1.5f}};
  for (const natural_case& c : cases) {
    SCOPED_TRACE(c.natural);
    param_surface s;
    fill_grid(s, 41, 11, 2.0);
    s.tetra_size = 10.0f;
    const float smallest = param_surface_natural_sizes(&s, c.natural);
    ASSERT_EQ(s.grid_sizes.size(), size_t(41 * 11));
    EXPECT_NEAR(s.grid_sizes[20 + 5 * 41], c.expect, 0.05);
    EXPECT_EQ(s.grid_sizes[0], 10.0f);
    EXPECT_NEAR(smallest, c.expect, 0.05);
  }
}

TEST(TrimSizes, TwoLinesHaveNoInteriorNode) {
  param_surface s;
  fill_grid(s, 2, 5, 2.0);
  s.tetra_size = 3.0f;
  s.dev = 0.01f;
  EXPECT_EQ(param_surface_define_sizearray(&s), 3.0f);
  for (float g : s.grid_sizes) EXPECT_EQ(g, 3.0f);
}

TEST(TrimSizes, GridCellsAskForTheSmallestSizeAtTheirCorners) {
  // A flat 10 x 2 cell grid (two leaves of ten cells) with one small size at node (8, 1): only the
  // four cells round it ask for it, not their whole leaf.
  param_surface s;
  fill_grid(s, 11, 3, 0.0);
  s.tetra_size = 1.0f;
  s.grid_sizes.assign(33, 1.0f);
  s.grid_sizes[8 + 11] = 0.1f;
  struct tally {
    int small = 0, all = 0;
    static int f(const float*, const float*, const float*, float size, void* user) {
      tally* t = static_cast<tally*>(user);
      ++t->all;
      if (size < 0.5f) ++t->small;
      return 0;
    }
  } t;
  EXPECT_EQ(param_surface_traverse_triangles(&s, 0, tally::f, nullptr, &t, nullptr), 0);
  EXPECT_EQ(t.all, 40);
  EXPECT_EQ(t.small, 8);
  EXPECT_EQ(s.root.minms, 0.1f);
}

class TrimSizesModel : public FreshModelTest {
 protected:
  scratch_directory dir_{"trim_sizes_test"};
};

TEST_F(TrimSizesModel, ALoadedSurfaceWithADeviationHasItsSizesInItsTree) {
  std::ifstream in(std::string(GB_TEST_DATA_DIR) + "/geodef/trimmed_cylinder.geodef");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  const std::string head = "define_surface name cylinder family WALL";
  ASSERT_NE(text.find(head), std::string::npos);
  text.replace(text.find(head), head.size(), head + " dev 0.001 tetra_size 1");
  pj_delete_model(0);
  clear_family_table();
  g_out.clear();
  testing::internal::CaptureStdout();
  const int rc = read_model_text(dir_, text);
  const std::string said = testing::internal::GetCapturedStdout() + g_out;
  ASSERT_EQ(rc, 0) << said;
  param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->grid_sizes.size(), size_t(s->grid_nu) * size_t(s->grid_nv));
  // The unit cylinder: about sqrt(2 dev R) at its inner nodes, in every leaf of the tree.
  const float expect = std::sqrt(2 * 0.001f);
  EXPECT_NEAR(s->smallest_size, expect, 0.005);
  const param_subsurface* root = param_surface_subsurface(s, nullptr);
  EXPECT_NEAR(root->minms, expect, 0.005);
  const sub_surface* leaf = root;
  while (leaf->subsurfs[0] || leaf->subsurfs[1]) leaf = leaf->subsurfs[0] ? leaf->subsurfs[0] : leaf->subsurfs[1];
  EXPECT_LT(leaf->minms, 0.5f);
}

}  // namespace
}  // namespace gridbrick
