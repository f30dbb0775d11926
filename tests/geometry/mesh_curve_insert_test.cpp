// Adding a point on a segment of a mesh curve: a new point splits the segment (its size is the
// larger of the segment ends'), positions at segment ends answer the end or the curve-end codes,
// and positions that are already points, or segments the curve lacks, change nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "geometry/curve.h"
#include "geometry/mesh_curve_insert.h"
#include "geometry/proj_malloc.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {

class MeshCurveInsert : public FreshModelTest {
 protected:
  // The polyline (0,0,0) (1,0,0) (2,0,0) (3,0,0) with segments 0-1, 1-2, 2-3 and sizes 0.1 .. 0.4.
  void SetUp() override {
    FreshModelTest::SetUp();
    const std::vector<float> p = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
    const std::vector<int> e = {0, 1, 1, 2, 2, 3};
    id_ = define_mesh_curve("line", 0, 4, 3, p.data(), e.data(), 0);
    ASSERT_GE(id_, 0);
    c_ = pj_mesh_curve(id_, 0);
    ASSERT_NE(c_, nullptr);
    c_->sizearray = static_cast<float*>(proj_malloc(4 * sizeof(float)));
    for (int i = 0; i < 4; ++i) c_->sizearray[i] = 0.1f * float(i + 1);
  }
  std::vector<int> edges() const { return {c_->root.edges, c_->root.edges + 2 * c_->root.n_edges}; }
  std::vector<float> points() const { return {c_->pnts, c_->pnts + 3 * c_->n_pnts}; }
  // Runs the insertion and answers its result with what it printed (through either route).
  int insert(std::vector<float> x, float tol, int a, int b, std::string* said) {
    testing::internal::CaptureStdout();
    g_out.clear();
    int r = mesh_curve_insert_point(c_, x.data(), tol, a, b, capture);
    *said = testing::internal::GetCapturedStdout() + g_out;
    return r;
  }
  int id_ = -1;
  mesh_curve* c_ = nullptr;
};

TEST_F(MeshCurveInsert, NewPointSplitsTheSegmentAndTakesTheLargerEndSize) {
  std::string said;
  EXPECT_EQ(insert({1.25f, 0.5f, 0}, 0.01f, 2, 1, &said), 4);
  EXPECT_EQ(said, "");
  EXPECT_EQ(c_->n_pnts, 5);
  EXPECT_EQ(points()[12], 1.25f);
  EXPECT_EQ(points()[13], 0.5f);
  EXPECT_EQ(edges(), (std::vector<int>{0, 1, 2, 3, 2, 4, 4, 1}));
  EXPECT_FLOAT_EQ(c_->sizearray[4], 0.3f);
  // The box takes in a point off the old polyline.
  EXPECT_EQ(c_->root.box_max[1], 0.5f);
}

struct unchanged_case {
  const char* what;
  std::vector<float> x;
  float tol;
  int a, b;
  int answer;
  const char* message;
};

class MeshCurveInsertUnchanged : public MeshCurveInsert, public testing::WithParamInterface<unchanged_case> {};

TEST_P(MeshCurveInsertUnchanged, AnswersWithoutChangingTheCurve) {
  const unchanged_case& k = GetParam();
  const std::vector<float> p0 = points();
  const std::vector<int> e0 = edges();
  std::string said;
  EXPECT_EQ(insert(k.x, k.tol, k.a, k.b, &said), k.answer) << k.what;
  EXPECT_EQ(said, k.message) << k.what;
  EXPECT_EQ(points(), p0) << k.what;
  EXPECT_EQ(edges(), e0) << k.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeshCurveInsertUnchanged,
    testing::Values(
        unchanged_case{"near an inner point", {1.005f, 0.001f, 0}, 0.01f, 1, 2, 1, ""},
        unchanged_case{"near the far inner end", {1.998f, 0, 0}, 0.01f, 1, 2, 2, ""},
        unchanged_case{"near the first curve end", {0.004f, 0, 0}, 0.01f, 0, 1, MESH_CURVE_INSERT_AT_FIRST_END, ""},
        unchanged_case{"near the second curve end", {2.996f, 0, 0}, 0.01f, 2, 3, MESH_CURVE_INSERT_AT_SECOND_END,
                       ""},
        unchanged_case{"a segment the curve lacks", {1.5f, 0, 0}, 0.01f, 0, 2, -1,
                       "curve does not have that segment\n"},
        unchanged_case{"a point number out of range", {1.5f, 0, 0}, 0.01f, 1, 9, -1,
                       "curve does not have that segment\n"},
        unchanged_case{"exactly on the segment end, no tolerance", {1, 0, 0}, 0.0f, 1, 2, 1,
                       "point already in curve\n"},
        unchanged_case{"on another point of the curve", {3, 0, 0}, 0.0f, 0, 1, -1, "point already in curve\n"}),
    [](const testing::TestParamInfo<unchanged_case>& i) {
      std::string n;
      for (const char* s = i.param.what; *s; ++s) n += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
      return n;
    });

TEST_F(MeshCurveInsert, ACurveEndOfABranchingCurveHasNoNearerEnd) {
  // A third branch from point 1: the curve has three end points.
  const std::vector<float> p = {0, 0, 0, 1, 0, 0, 2, 0, 0, 1, 1, 0};
  const std::vector<int> e = {0, 1, 1, 2, 1, 3};
  c_ = pj_mesh_curve(define_mesh_curve("branch", 0, 4, 3, p.data(), e.data(), 0), 0);
  ASSERT_NE(c_, nullptr);
  std::string said;
  EXPECT_EQ(insert({0.001f, 0, 0}, 0.01f, 0, 1, &said), -1);
  EXPECT_EQ(said, "unexepected number of ends\n");
  EXPECT_EQ(c_->n_pnts, 4);
}

}  // namespace
}  // namespace gridbrick
