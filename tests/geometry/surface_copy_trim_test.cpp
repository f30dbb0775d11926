// The duplicate of a trimmed surface, its placement transform with the undo record of the inverse
// move, and the reset of its triangulation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/param_surface.h"
#include "geometry/surface_copy_trim.h"
#include "geometry/trim_setup.h"
#include "model_test_support.h"
#include "utils/undo_data.h"

namespace gridbrick {
namespace {

std::string fixture(const char* name) { return std::string(GB_TEST_DATA_DIR) + "/geodef/" + name; }

class SurfaceCopyTrim : public FreshModelTest {
 protected:
  // Returns the first parametric surface of the model read, or null when there is none, so callers
  // check the result before using it. The surface stays the model's and goes with the next load.
  param_surface* load(const char* name) {
    pj_delete_model(0);
    clear_family_table();
    set_triangulation_tolerance(0.0f, 1);
    g_out.clear();
    // The capture has to be ended by GetCapturedStdout before anything returns. The printed text
    // and the text gathered in g_out are joined so that a failed read shows both.
    testing::internal::CaptureStdout();
    const int rc = read_model(fixture(name).c_str(), 0.0, capture, 0, 0, 0, nullptr);
    out_ = testing::internal::GetCapturedStdout() + g_out;
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not compile
    // in a function that returns a pointer.
    EXPECT_EQ(rc, 0) << out_;
    for (int i = 0; i < pj_n_surfaces(); ++i)
      if (param_surface* p = as_param_surface(pj_surface(i))) return p;
    return nullptr;
  }
  std::string out_;
};

int count_triangle(const float*, const float*, const float*, float, void* user) {
  ++*static_cast<int*>(user);
  return 0;
}

TEST_F(SurfaceCopyTrim, ADuplicateIsACopyWithoutShiftAndItsResetDropsTheTree) {
  param_surface* s = load("x4_cylinder_rims.geodef");
  ASSERT_NE(s, nullptr);
  // The original must have a shift, or the zero found in the copy would prove nothing.
  ASSERT_EQ(s->shift_u, 1);
  param_surface* c = param_surface_duplicate(s, "copy", 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->id, -1);
  EXPECT_EQ(c->shift_u, 0);
  EXPECT_EQ(c->shift_v, 0);
  EXPECT_EQ(c->is_copy, 1);
  ASSERT_EQ(c->n_loops, 2);
  // The loops are copied, and each has to name its new surface; a pointer left at the original
  // would tie the copy to it.
  EXPECT_EQ(c->loops[0]->surface, c);
  EXPECT_EQ(c->loops[0]->coedges[0]->p_curve->pnts, s->loops[0]->coedges[0]->p_curve->pnts);
  // The parameter curve is compared by its points, the space curve by its pointer: the copy's
  // coedge refers to the same curve as the original's.
  EXPECT_EQ(c->loops[0]->coedges[0]->curve, s->loops[0]->coedges[0]->curve);
  EXPECT_EQ(c->grid_points, s->grid_points);
  EXPECT_EQ(c->root.n_loops(), s->root.n_loops());
  // The boundary loops of the root come along, but the triangles do not: the tree is built on the
  // first walk.
  EXPECT_FALSE(c->tree_built);
  const int id = pj_add_surface(c, "copy", -1, 0);
  ASSERT_GE(id, 0);
  int n = 0;
  ASSERT_EQ(pj_traverse_surface_triangles_f(id, 0, count_triangle, &n), 0);
  EXPECT_GT(n, 0);
  ASSERT_TRUE(c->tree_built);
  // Makes sure that there is something to drop, either child nodes or triangles in the root
  // itself, before the reset is tested.
  ASSERT_TRUE(c->root.subsurfs[0] != nullptr || c->root.subsurfs[1] != nullptr || !c->root.triangles().empty());
  param_surface_reset_triangulation(c);
  EXPECT_FALSE(c->tree_built);
  EXPECT_EQ(c->root.subsurfs[0], nullptr);
  EXPECT_EQ(c->root.subsurfs[1], nullptr);
  EXPECT_EQ(c->root.n_triangles(), 0);
  // The next walk builds it again, the same.
  int again = 0;
  ASSERT_EQ(pj_traverse_surface_triangles_f(id, 0, count_triangle, &again), 0);
  EXPECT_EQ(again, n);
}

TEST_F(SurfaceCopyTrim, AMoveAndItsUndoRecordGiveTheControlPointsBack) {
  param_surface* s = load("trimmed_plate_hole.geodef");
  ASSERT_NE(s, nullptr);
  const std::vector<double> before = s->spline->coefs;
  const std::vector<float> grid_before = s->grid_points;
  const double a = 0.7;
  // A rotation by 0.7 radians about z, stored row by row.
  const float M[9] = {static_cast<float>(std::cos(a)), static_cast<float>(-std::sin(a)), 0,
                      static_cast<float>(std::sin(a)), static_cast<float>(std::cos(a)), 0, 0, 0, 1};
  const float t[3] = {3, -2, 0.5f};
  float inverse[9], back[3];
  UndoData record(3, 2);
  // The record is taken before the move and holds the inverse, so the undo below moves the surface
  // back and does not restore saved points.
  ASSERT_TRUE(surface_transform_undo_record(&s->id, M, t, inverse, back, &record));
  EXPECT_EQ(param_surface_transform(s, M, t), 1);
  EXPECT_NEAR(s->spline->coefs[0], 3.0, 1e-6);  // the origin corner moved by t
  EXPECT_NEAR(s->grid_points[1], -2.0f, 1e-6);
  (void)surface_transform_undo(&record);
  ASSERT_EQ(s->spline->coefs.size(), before.size());
  // The rotation is held in floats, so the way there and back does not return the exact doubles;
  // hence a tolerance of 1e-6.
  for (size_t k = 0; k < before.size(); ++k) EXPECT_NEAR(s->spline->coefs[k], before[k], 1e-6) << k;
  for (size_t k = 0; k < grid_before.size(); ++k) EXPECT_NEAR(s->grid_points[k], grid_before[k], 1e-6f) << k;
  // A map that flattens space cannot be undone: no record.
  const float flat[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
  UndoData none(3, 2);
  EXPECT_FALSE(surface_transform_undo_record(&s->id, flat, t, inverse, back, &none));
  // The refused call must also leave the record empty, so that nothing half-filled can be
  // replayed.
  EXPECT_EQ(none.item(0), nullptr);
}

TEST_F(SurfaceCopyTrim, ATranslatedRationalSurfaceKeepsItsWeights) {
  param_surface* s = load("trimmed_cylinder.geodef");
  ASSERT_NE(s, nullptr);
  const std::vector<double> before = s->spline->coefs;
  const float I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, t[3] = {1, 2, 3};
  EXPECT_EQ(param_surface_apply_transform(s, I, t), 1);
  ASSERT_EQ(s->spline->dim(), 4);
  // Rational control points are stored as (wx, wy, wz, w), so a translation has to add w times t
  // and leave w alone. With w = 0.5 and t = (1, 2, 3) the stored values grow by 0.5, 1 and 1.5.
  for (size_t k = 0; k + 3 < before.size(); k += 4) {
    const double w = before[k + 3];
    EXPECT_EQ(s->spline->coefs[k + 3], w);
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(s->spline->coefs[k + d], before[k + d] + w * t[d], 1e-12);
  }
  // The moved cylinder still facets round its moved axis.
  double sum = 0;
  // The walk takes a plain function with a user pointer. This one keeps the largest distance by
  // which a triangle's first corner misses radius 1 about the axis through (1, 2), so sum ends up
  // as a maximum.
  struct radius {
    static int f(const float* a, const float*, const float*, float, void* user) {
      *static_cast<double*>(user) = std::max(*static_cast<double*>(user), std::fabs(std::hypot(a[0] - 1.0, a[1] - 2.0) - 1.0));
      return 0;
    }
  };
  ASSERT_EQ(pj_traverse_surface_triangles_f(s->id, 0, radius::f, &sum), 0);
  EXPECT_LT(sum, 1e-5);
}

}  // namespace
}  // namespace gridbrick
