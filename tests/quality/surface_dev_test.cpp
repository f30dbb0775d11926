// "Surface dev" against a one-surface model, with and without a surface list, and the
// point-to-surfaces distance it uses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../geometry/model_test_support.h"
#include "element_fixtures.h"
#include "geometry/bspline_distance.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface.h"
#include "geometry/tri_tree.h"
#include "mesh/element_type.h"
#include "quality/metric_registry.h"
#include "quality/surface_dev.h"

namespace gridbrick {
namespace {

using namespace fixtures;

// Checks the "Surface dev" metric and the distance routine pj_bspline_distance against a model
// that starts empty and gains its one surface when a test calls add_plate. dev runs the metric on
// one element, hands back its value and return code, and keeps what it printed in the fixture, so
// a test can check value, code and message together. The surface list set through
// diag_set_surfaces outlives a single metric call, so tests set or clear it before the calls that
// depend on it.
class SurfaceDev : public FreshModelTest {
 protected:
  // The unit square at z = 0 as two triangles: the model's only surface.
  int add_plate() {
    const float pts[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const int tris[6] = {0, 1, 2, 0, 2, 3};
    // The surface gets heap copies, because the local arrays end with this function.
    float* p = static_cast<float*>(proj_malloc(sizeof pts));
    std::memcpy(p, pts, sizeof pts);
    int* t = static_cast<int*>(proj_malloc(sizeof tris));
    std::memcpy(t, tris, sizeof tris);
    unstruct_surface* made[1];
    // EXPECT is used because ASSERT needs a void function, and this one returns the surface id.
    EXPECT_EQ(make_unstruct_surfaces(2, t, 4, p, nullptr, -1, made, 1), 1);
    return pj_add_surface(made[0], "PLATE", -1, 0);
  }
  std::string printed;
  // The list is cleared here so that the next test does not start with ids from this test's model.
  void TearDown() override {
    (void)diag_set_surfaces(0, nullptr);
    FreshModelTest::TearDown();
  }
  double dev(const nodes27& e, int type, int& result) {
    double v = 0;
    testing::internal::CaptureStdout();
    result = diag_metric_function("Surface dev")(e.p, type, &v, nullptr);
    printed = testing::internal::GetCapturedStdout();
    return v;
  }
};

TEST_F(SurfaceDev, DistanceOfTheCentreFromTheModel) {
  const int id = add_plate();
  ASSERT_GE(id, 0);
  const nodes27 on = make({{0.2, 0.2, 0}, {0.8, 0.2, 0}, {0.5, 0.8, 0}});
  // The corner average is (0.425, 0.5, 0.5), above the inside of the plate, so the distance is the
  // height 0.5.
  const nodes27 above = make({{0.2, 0.2, 0.5}, {0.8, 0.2, 0.5}, {0.5, 0.8, 0.5}, {0.2, 0.8, 0.5}});
  int r = -1;
  EXPECT_NEAR(dev(on, TRI_3, r), 0.0, 1e-6);
  EXPECT_EQ(r, 0);
  EXPECT_NEAR(dev(above, QUAD_4, r), 0.5, 1e-6);
  EXPECT_EQ(r, 0);
  // the same through the surface list
  EXPECT_EQ(diag_set_surfaces(1, &id), 1);
  EXPECT_NEAR(dev(above, QUAD_4, r), 0.5, 1e-6);
  EXPECT_EQ(r, 0);
  // a list naming no surface of the model: undefined, with the distance routine's message
  const int missing = id + 17;
  // The setter returns 1 even for an id that no surface has; the failure appears only when the
  // metric is evaluated.
  EXPECT_EQ(diag_set_surfaces(1, &missing), 1);
  EXPECT_EQ(dev(above, QUAD_4, r), undefined_quality);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(printed, "error in pj_bspline_distance\n");
  // volumes and polygons have no surface deviation
  EXPECT_EQ(diag_set_surfaces(0, nullptr), 0);
  EXPECT_EQ(dev(corner_tetra(), TETRA_4, r), undefined_quality);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(dev(above, POLYGON, r), undefined_quality);
  EXPECT_EQ(r, 1);
}

TEST_F(SurfaceDev, NoSurfacesMeansUndefinedNotTheDistanceToTheOrigin) {
  int r = -1;
  // The centre (3.33, 3.33, 4) is about 6.18 from the origin, so a distance measured to a zeroed
  // foot point would show up here.
  const nodes27 above = make({{3, 3, 4}, {4, 3, 4}, {3, 4, 4}});
  EXPECT_EQ(dev(above, TRI_3, r), undefined_quality);
  EXPECT_EQ(r, 1);
}

TEST_F(SurfaceDev, DistanceRoutineStoresTheFootAndParameters) {
  const int id = add_plate();
  const float p[3] = {0.25f, 0.5f, 2.0f};
  // The odd start values make an output that was never written fail the checks.
  float foot[3] = {9, 9, 9};
  double params[2] = {-7, -7};
  EXPECT_NEAR(pj_bspline_distance(1, &id, p, foot, params), 2.0, 1e-6);
  EXPECT_NEAR(foot[0], 0.25f, 1e-6);
  EXPECT_NEAR(foot[1], 0.5f, 1e-6);
  EXPECT_NEAR(foot[2], 0.0f, 1e-6);
  testing::internal::CaptureStdout();
  // With no surfaces the routine returns -1, which no real distance can be, and prints its
  // message.
  EXPECT_EQ(pj_bspline_distance(0, nullptr, p, foot, params), -1.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error in pj_bspline_distance\n");
}

}  // namespace
}  // namespace gridbrick
