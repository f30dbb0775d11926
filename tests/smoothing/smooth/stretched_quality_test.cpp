// The stretched-metric tetrahedron callbacks: isotropic without density regions, the metric's
// image inside a stretched region, and the prepared face agreeing with the whole tetrahedron.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "geometry/density_poly.h"
#include "geometry/model.h"
#include "geometry/proj_malloc.h"
#include "quality/tet_quality.h"
#include "smoothing/smooth/stretched_quality.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

struct fresh_model {
  fresh_model() {
    pj_delete_model(0);
    clear_family_table();
    pj_set_current_model(pj_new_model());
  }
  ~fresh_model() {
    pj_delete_model(0);
    clear_family_table();
  }
  fresh_model(const fresh_model&) = delete;
  fresh_model& operator=(const fresh_model&) = delete;
};

// A regular tetrahedron flattened along z by half: poor as it stands, regular once mapped by a
// metric that doubles z.
struct squashed_tet {
  vec3 p[4];
  squashed_tet() {
    const double s = 0.3;
    const vec3 regular[4] = {vec3(1, 1, 1), vec3(1, -1, -1), vec3(-1, 1, -1), vec3(-1, -1, 1)};
    for (int k = 0; k < 4; ++k)
      p[k] = vec3(0.5 + s * regular[k].pt[0], 0.5 + s * regular[k].pt[1], 0.5 + 0.5 * s * regular[k].pt[2]);
  }
};

double face_path_quality(const tet_quality_ops& ops, const squashed_tet& t) {
  prepared_face face{};
  const vec3* corners[4] = {&t.p[0], &t.p[1], &t.p[2], &t.p[3]};
  EXPECT_EQ(ops.face_setup(corners, &face), 0);
  return ops.face_point_quality(t.p[3], &face);
}

TEST(StretchedQuality, WithoutDensityRegionsItIsTheIsotropicQuality) {
  fresh_model model;
  const squashed_tet t;
  const vec3* pp[4] = {&t.p[0], &t.p[1], &t.p[2], &t.p[3]};
  const tet_quality_ops plain, stretched = stretched_tet_quality_ops();
  EXPECT_DOUBLE_EQ(stretched.points_quality(pp), tet_shape_quality(pp));
  EXPECT_DOUBLE_EQ(face_path_quality(stretched, t), face_path_quality(plain, t));
}

TEST(StretchedQuality, InsideAStretchedRegionTheMappedTetrahedronIsRated) {
  fresh_model model;
  pj_set_model_max_size(1.0f);
  auto* pts = static_cast<float*>(proj_malloc(12 * sizeof(float)));
  const float corners[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy(corners, corners + 12, pts);
  const float dir[3] = {0, 0, 1};
  ASSERT_EQ(pj_new_density_poly(4, pts, 0.5f, "d", -1, 0, 0, 0.5f, dir), 0);
  ASSERT_EQ(pj_density_has_stretch(), 1);
  const squashed_tet t;
  double M[9];
  pj_density_metric(t.p[0].pt, M);
  vec3 q[4];
  for (int k = 0; k < 4; ++k)
    q[k] = vec3(M[0] * t.p[k].pt[0] + M[1] * t.p[k].pt[1] + M[2] * t.p[k].pt[2],
                M[3] * t.p[k].pt[0] + M[4] * t.p[k].pt[1] + M[5] * t.p[k].pt[2],
                M[6] * t.p[k].pt[0] + M[7] * t.p[k].pt[1] + M[8] * t.p[k].pt[2]);
  const vec3* pp[4] = {&t.p[0], &t.p[1], &t.p[2], &t.p[3]};
  const vec3* qp[4] = {&q[0], &q[1], &q[2], &q[3]};
  const tet_quality_ops stretched = stretched_tet_quality_ops();
  const double mapped = tet_shape_quality(qp);
  EXPECT_DOUBLE_EQ(stretched.points_quality(pp), mapped);
  EXPECT_GT(std::fabs(mapped), 0.99) << "mapped, the squashed tetrahedron is regular";
  EXPECT_LT(std::fabs(tet_shape_quality(pp)), 0.9);
  // The metric is uniform inside the region: the prepared face, turned towards its fourth point,
  // rates the same tetrahedron.
  EXPECT_NEAR(face_path_quality(stretched, t), std::fabs(mapped), 1e-6);
}

}  // namespace
}  // namespace gridbrick
