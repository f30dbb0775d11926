// The tables of curve and surface kinds: dispatch through a registered table, the one message of
// a missing operation, and the section words the curve reader finds kinds by.
#include <gtest/gtest.h>

#include <cstring>

#include "geometry/curve_kind.h"
#include "geometry/model.h"
#include "geometry/surface_kind.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

class KindTables : public FreshModelTest {
 protected:
  void SetUp() override {
    FreshModelTest::SetUp();
    saved_face_ = *surface_kind(FACE_SURFACE_TYPE);
  }
  void TearDown() override {
    register_surface_kind(FACE_SURFACE_TYPE, &saved_face_);
    FreshModelTest::TearDown();
  }
  surface_kind_ops saved_face_;
};

int g_label_calls = 0;

TEST_F(KindTables, DispatchGoesThroughTheRegisteredTable) {
  surface_record face(FACE_SURFACE_TYPE);
  float p[3] = {9, 9, 9}, d[3] = {9, 9, 9};
  // A kind without a label point: one message, outputs zeroed.
  surface_kind_ops bare = saved_face_;
  bare.text_point = nullptr;
  register_surface_kind(FACE_SURFACE_TYPE, &bare);
  testing::internal::CaptureStdout();
  surface_text_point(&face, p, d);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "text point not implemented for this type\n");
  EXPECT_EQ(p[0], 0.0f);
  surface_kind_ops changed = saved_face_;
  changed.text_point = [](const surface_record*, float* q, float*) {
    ++g_label_calls;
    q[0] = 5.0f;
  };
  register_surface_kind(FACE_SURFACE_TYPE, &changed);
  testing::internal::CaptureStdout();
  surface_text_point(&face, p, d);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(g_label_calls, 1);
  EXPECT_EQ(p[0], 5.0f);
  // A kind that is not registered at all answers like a missing operation.
  register_surface_kind(FACE_SURFACE_TYPE, nullptr);
  EXPECT_EQ(surface_kind(FACE_SURFACE_TYPE), nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(traverse_triangles(&face, 0, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "traverse_triangles not implemented for this type\n");
}

TEST_F(KindTables, EveryBuiltInKindIsRegistered) {
  for (int t : {PARAM_SURFACE_TYPE, UNSTRUCT_SURFACE_TYPE, FACE_SURFACE_TYPE, IPROJ_SURFACE_TYPE})
    EXPECT_NE(surface_kind(t), nullptr) << t;
  EXPECT_EQ(surface_kind(DELETED_SURFACE_TYPE), nullptr);
  for (int t : {PARAMETRIC_CURVE, MESH_CURVE, IPROJ_CURVE}) EXPECT_NE(curve_kind(t), nullptr) << t;
  EXPECT_EQ(curve_kind(-1), nullptr);
  EXPECT_EQ(curve_kind_of_section("unstruct_curve"), curve_kind(MESH_CURVE));
  EXPECT_EQ(curve_kind_of_section("bspline"), curve_kind(PARAMETRIC_CURVE));
  EXPECT_EQ(curve_kind_of_section("iproj_curve"), curve_kind(IPROJ_CURVE));
  EXPECT_EQ(curve_kind_of_section("unstruct_mesh"), nullptr);
}

}  // namespace
}  // namespace gridbrick
