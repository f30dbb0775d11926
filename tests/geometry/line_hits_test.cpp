// Lines and segments against triangles, hit lists and the model's surfaces: boxes made of 12
// triangles, shared edges, segments that stop short, the first hit along a line by mode, the
// family query, planar segments and the B-spline surface evaluators on a rational cylinder patch.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/bspline.h"
#include "geometry/line_hits.h"
#include "geometry/model.h"
#include "geometry/proj_malloc.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geometry/tri_tree.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

int add_triangulation(const char* name, const std::vector<float>& pts, const std::vector<int>& tris) {
  float* p = static_cast<float*>(proj_malloc(sizeof(float) * pts.size()));
  std::memcpy(p, pts.data(), sizeof(float) * pts.size());
  int* t = static_cast<int*>(proj_malloc(sizeof(int) * tris.size()));
  std::memcpy(t, tris.data(), sizeof(int) * tris.size());
  unstruct_surface* made[1];
  EXPECT_EQ(make_unstruct_surfaces(static_cast<int>(tris.size() / 3), t, static_cast<int>(pts.size() / 3), p,
                                   nullptr, -1, made, 1),
            1);
  return pj_add_surface(made[0], name, -1, 0);
}

// The box [o, o + a]^3 with outward triangles; face x = ox is split along its diagonal from o to
// o + (0, a, a).
int add_cube(const char* name, float ox, float oy, float oz, float a = 1.0f) {
  std::vector<float> pts;
  for (int i = 0; i < 8; ++i) {
    pts.push_back(ox + a * float(i & 1));
    pts.push_back(oy + a * float((i >> 1) & 1));
    pts.push_back(oz + a * float((i >> 2) & 1));
  }
  const std::vector<int> tris = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  return add_triangulation(name, pts, tris);
}

class LineHits : public testing::Test {
 protected:
  void SetUp() override {
    pj_delete_model(0);
    clear_family_table();
    (void)pj_model_ensure();
  }
  void TearDown() override {
    pj_delete_model(0);
    clear_family_table();
  }
};

TEST(LineTriangle, CrossingsMissesParallelLinesAndShortSegments) {
  const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
  line_segment L;
  double lambda = 0, st[2];
  float m2 = -1;
  // Straight through (0.25, 0.25, 0): a true crossing at the middle of the segment.
  line_segment_init(&L, vec3(0.25, 0.25, -1), vec3(0.25, 0.25, 1));
  ASSERT_EQ(intersect_line_triangle(&L, 0.0, a, b, c, &lambda, st, &m2), 1);
  EXPECT_DOUBLE_EQ(lambda, 0.5);
  EXPECT_DOUBLE_EQ(st[0], 0.25);
  EXPECT_DOUBLE_EQ(st[1], 0.25);
  EXPECT_EQ(m2, 0.0f);
  // Passing 0.1 beside the edge b c: a hit only with a tolerance of at least 0.1.
  const double off = 0.5 + 0.1 / std::sqrt(2.0);
  line_segment_init(&L, vec3(off, off, -1), vec3(off, off, 1));
  EXPECT_EQ(intersect_line_triangle(&L, 0.05, a, b, c, &lambda, st, &m2), 0);
  ASSERT_EQ(intersect_line_triangle(&L, 0.11, a, b, c, &lambda, st, &m2), 1);
  EXPECT_NEAR(std::sqrt(m2), 0.1, 1e-6);
  EXPECT_NEAR(lambda, 0.5, 1e-9);
  // A segment that stops 0.005 in parameter before the plane is tested at its end point.
  line_segment_init(&L, vec3(0.25, 0.25, -0.995), vec3(0.25, 0.25, -0.005 * 0.995));
  EXPECT_EQ(intersect_line_triangle(&L, 0.001, a, b, c, &lambda, st, &m2), 0);
  ASSERT_EQ(intersect_line_triangle(&L, 0.01, a, b, c, &lambda, st, &m2), 1);
  EXPECT_EQ(lambda, 1.0);
  EXPECT_NEAR(std::sqrt(m2), 0.005 * 0.995, 1e-7);
  // Stopping 0.02 before it is out of reach whatever the tolerance.
  line_segment_init(&L, vec3(0.25, 0.25, -0.98), vec3(0.25, 0.25, -0.02 * 0.98));
  EXPECT_EQ(intersect_line_triangle(&L, 1.0, a, b, c, &lambda, st, &m2), 0);
  // Parallel to the plane (within the 1e-10 test) gives nothing, even touching it.
  line_segment_init(&L, vec3(-1, 0.2, 1e-7), vec3(2, 0.2, 0));
  EXPECT_EQ(intersect_line_triangle(&L, 1.0, a, b, c, &lambda, st, &m2), 0);
  // An infinite line has no range: the crossing lies far behind its start.
  line_from_point_direction(&L, vec3(0.2, 0.2, 50), vec3(0, 0, 1));
  ASSERT_EQ(intersect_line_triangle(&L, 0.0, a, b, c, &lambda, st, &m2), 1);
  EXPECT_DOUBLE_EQ(lambda, -50.0);
  // The float form with tolerance 0.
  const float p0[3] = {0.25f, 0.25f, -1}, p1[3] = {0.25f, 0.25f, 3};
  float t = 0, w[2];
  ASSERT_EQ(intersect_segment_triangle(p0, p1, a, b, c, &t, w), 1);
  EXPECT_FLOAT_EQ(t, 0.25f);
}

TEST(LineHitList, NearHitsKeepTheSmallerMissAndFullListsDropTheFarthest) {
  double p[4];
  float m[4];
  int n = 0;
  n = insert_line_intersection(n, 4, p, m, 0.5, 0.2f, 0, nullptr, nullptr, 0.0, nullptr, nullptr);
  n = insert_line_intersection(n, 4, p, m, 0.505, 0.1f, 0, nullptr, nullptr, 0.0, nullptr, nullptr);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(p[0], 0.505);
  EXPECT_EQ(m[0], 0.1f);
  // A near one with a larger miss is dropped.
  n = insert_line_intersection(n, 4, p, m, 0.5, 0.3f, 0, nullptr, nullptr, 0.0, nullptr, nullptr);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(p[0], 0.505);
  int recs[12];
  const int r[3] = {7, 8, 9};
  for (double v : {0.1, 0.9, 0.3}) n = insert_line_intersection(n, 4, p, m, v, 0.0f, 0, r, recs, 0.0, nullptr, nullptr);
  ASSERT_EQ(n, 4);
  const double order[4] = {0.1, 0.3, 0.505, 0.9};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p[i], order[i]);
  EXPECT_EQ(recs[3], 7);
  // Full: beyond all is dropped, in between pushes the last out.
  n = insert_line_intersection(n, 4, p, m, 2.0, 0.0f, 0, nullptr, nullptr, 0.0, nullptr, nullptr);
  EXPECT_EQ(p[3], 0.9);
  n = insert_line_intersection(n, 4, p, m, 0.7, 0.0f, 0, nullptr, nullptr, 0.0, nullptr, nullptr);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(p[2], 0.505);
  EXPECT_EQ(p[3], 0.7);
  // Segment mode: a hit inside [0, 1] removes the outside ones near it.
  double q[3] = {1.004, 0, 0};
  float qm[3] = {0.0f, 0, 0};
  int k = insert_line_intersection(1, 3, q, qm, 0.998, 0.5f, 1, nullptr, nullptr, 0.0, nullptr, nullptr);
  ASSERT_EQ(k, 1);
  EXPECT_EQ(q[0], 0.998);
}

TEST_F(LineHits, ABoxGivesTwoHitsAndASharedEdgeOne) {
  const int box = add_cube("box", 0, 0, 0);
  double par[MAX_LINE_HITS];
  float miss[MAX_LINE_HITS];
  const double start[3] = {-1, 0.5, 0.3}, along[3] = {1, 0, 0};
  ASSERT_EQ(pj_intersect_line_surface(box, start, along, 0.0, par, miss), 2);
  EXPECT_NEAR(par[0], 1.0, 1e-12);
  EXPECT_NEAR(par[1], 2.0, 1e-12);
  EXPECT_EQ(pj_intersect_line_surface(box + 7, start, along, 0.0, par, miss), 0);
  // Through the diagonal edge of face x = 0: both triangles see it, one hit stays.
  const float p0[3] = {-1, 0.5f, 0.5f}, p1[3] = {0.5f, 0.5f, 0.5f};
  float fp[MAX_LINE_HITS], fm[MAX_LINE_HITS];
  int ids[MAX_LINE_HITS];
  ASSERT_EQ(pj_intersect_segment_surfaces(p0, p1, 0.0f, fp, ids, fm), 1);
  EXPECT_NEAR(fp[0], 1.0f / 1.5f, 1e-6);
  EXPECT_EQ(ids[0], box);
  // The walk itself sees the two raw hits and keeps the one of the smaller miss.
  line_segment L;
  line_segment_init(&L, vec3(-1, 0.5, 0.5), vec3(0.5, 0.5, 0.5));
  double tp[MAX_LINE_HITS];
  ASSERT_EQ(intersect_line_surface_tree(subsurface(pj_surface(box)), &L, 0.0, MAX_LINE_HITS, tp, ids, fm, 0.0), 1);
  // A segment that ends 0.005 short of the face hits at its end within a tolerance of 0.01.
  const float q0[3] = {-0.995f, 0.5f, 0.3f}, q1[3] = {-0.005f * 0.995f, 0.5f, 0.3f};
  EXPECT_EQ(pj_intersect_segment_surfaces(q0, q1, 0.001f, fp, ids, fm), 0);
  ASSERT_EQ(pj_intersect_segment_surfaces(q0, q1, 0.01f, fp, ids, fm), 1);
  EXPECT_EQ(fp[0], 1.0f);
  EXPECT_NEAR(fm[0], 0.005 * 0.995, 1e-6);
}

TEST_F(LineHits, FirstHitByMode) {
  // Box of side 5 from x = 0 seen from x = 1 (hits at -1 and +4), a second box at x = 10 .. 11.
  const int near_box = add_cube("near", 0, 0, 0, 5.0f);
  const int far_box = add_cube("far", 10, 0, 0);
  const double start[3] = {1, 0.5, 0.3}, along[3] = {1, 0, 0};
  struct Case {
    int mode;
    int id;
    double x;
  };
  for (Case c : {Case{0, near_box, 0.0}, Case{2, near_box, 5.0}, Case{1, far_box, 10.0}}) {
    SCOPED_TRACE(c.mode);
    double at[3];
    int ids[4] = {-1, -1, -1, -1}, count = -1;
    double dist[4];
    EXPECT_EQ(pj_first_line_hit(0, nullptr, start, along, 0.0, at, c.mode, 4, ids, &count, dist), c.id);
    EXPECT_NEAR(at[0], c.x, 1e-12);
    if (c.mode == 1) {
      ASSERT_EQ(count, 1);
      EXPECT_EQ(ids[0], far_box);
      EXPECT_NEAR(dist[0], 9.0, 1e-12);
    } else {
      ASSERT_EQ(count, 2);
      EXPECT_EQ(ids[0], near_box);
      EXPECT_NEAR(dist[0], 1.0, 1e-12);
    }
  }
  // Only the far box listed; nothing listed that exists gives -1 and the start.
  const int only_far[1] = {far_box};
  double at[3];
  EXPECT_EQ(pj_first_line_hit(1, only_far, start, along, 0.0, at, 0, 0, nullptr, nullptr, nullptr), far_box);
  const int absent[1] = {99};
  EXPECT_EQ(pj_first_line_hit(1, absent, start, along, 0.0, at, 0, 0, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(at[0], 1.0);
  // A line that passes both boxes by.
  const double up[3] = {0, 0, 1}, beside[3] = {-3, -3, 0};
  EXPECT_EQ(pj_first_line_hit(0, nullptr, beside, up, 0.0, at, 0, 0, nullptr, nullptr, nullptr), -1);
  // The float twin.
  const float fs[3] = {1, 0.5f, 0.3f}, fd[3] = {1, 0, 0};
  float fat[3];
  EXPECT_EQ(pj_first_line_hit_f(0, nullptr, fs, fd, 0.0f, fat, 2, 0, nullptr, nullptr, nullptr), near_box);
  EXPECT_FLOAT_EQ(fat[0], 5.0f);
  // The direction form of the surface list answers with the first surface ahead.
  const int both[2] = {near_box, far_box};
  double x[3], n[3] = {0, 0, 0};
  int id = -1;
  ASSERT_EQ(pj_project_to_surface_list(2, both, start, along, x, n, &id, 0, nullptr, 0, 0, -1.0), 1);
  EXPECT_EQ(id, near_box);
  EXPECT_NEAR(x[0], 5.0, 1e-12);
  EXPECT_NEAR(std::fabs(n[0]), 1.0, 1e-12);
}

TEST_F(LineHits, FamiliesAreSearchedInOrderAndCanBeExcluded) {
  const int fa = family_number("A", nullptr, 1), fb = family_number("B", nullptr, 1);
  const int a = add_cube("a", 0, 0, 0), b = add_cube("b", 3, 0, 0);
  pj_set_surface_family(a, fa);
  pj_set_surface_family(b, fb);
  const float p0[3] = {-1, 0.5f, 0.3f}, p1[3] = {9, 0.5f, 0.3f};
  float par[MAX_LINE_HITS];
  int ids[MAX_LINE_HITS];
  ASSERT_EQ(pj_intersect_segment_families(p0, p1, 0.0f, 0, nullptr, par, ids), 4);
  const float expect[4] = {0.1f, 0.2f, 0.4f, 0.5f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(par[i], expect[i], 1e-6);
  EXPECT_EQ(ids[0], a);
  EXPECT_EQ(ids[3], b);
  const int skip_a[1] = {fa};
  ASSERT_EQ(pj_intersect_segment_families(p0, p1, 0.0f, 1, skip_a, par, ids), 2);
  EXPECT_EQ(ids[0], b);
  // A zero segment has no hits.
  EXPECT_EQ(pj_intersect_segment_families(p0, p0, 1.0f, 0, nullptr, par, ids), 0);
}

TEST(PlanarSegments, CrossingTouchingApartAndParallel) {
  segment2d s;
  const double a[2] = {0, 0}, b[2] = {2, 2};
  segment2d_init(&s, a, b);
  struct Case {
    double p[2], q[2];
    int hit;
    double x, y;
  };
  for (Case c : {Case{{0, 2}, {2, 0}, 1, 1, 1}, Case{{1, 1}, {3, 0}, 1, 1, 1}, Case{{0, 3}, {3, 3}, 0, 0, 0},
                 Case{{1, 0}, {3, 2}, 0, 0, 0}, Case{{3, 0}, {4, -2}, 0, 0, 0}}) {
    double out[2] = {-9, -9};
    EXPECT_EQ(segment2d_intersect(&s, c.p, c.q, out), c.hit);
    if (c.hit) {
      EXPECT_NEAR(out[0], c.x, 1e-12);
      EXPECT_NEAR(out[1], c.y, 1e-12);
    }
  }
}

// The quarter cylinder x^2 + y^2 = 1, x, y >= 0, z in [0, 2]: rational quadratic in u, linear in v.
BSpline quarter_cylinder() {
  const double ku[6] = {0, 0, 0, 1, 1, 1}, kv[4] = {0, 0, 1, 1};
  BSpline s(4, 3, 2, 3, 2, ku, kv);
  const double h = std::sqrt(0.5);
  const double P[3][3] = {{1, 0, 1}, {1, 1, h}, {0, 1, 1}};  // x, y, weight
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) {
      double* c = s.coefs.data() + 4 * (j * 3 + i);
      const double w = P[i][2];
      c[0] = P[i][0] * w;
      c[1] = P[i][1] * w;
      c[2] = 2.0 * j * w;
      c[3] = w;
    }
  return s;
}

void exact_cylinder(double u, double v, double* S) {
  const double h = std::sqrt(0.5);
  const double b0 = (1 - u) * (1 - u), b1 = 2 * u * (1 - u), b2 = u * u;
  const double d = b0 + h * b1 + b2;
  S[0] = (b0 + h * b1) / d;
  S[1] = (h * b1 + b2) / d;
  S[2] = 2 * v;
}

TEST(SurfaceEvaluation, RationalCylinderPatchMatchesTheAnalyticSurface) {
  const BSpline s = quarter_cylinder();
  const double e = 1e-5;
  for (double u : {0.0, 0.3, 0.5, 0.9}) {
    for (double v : {0.0, 0.25, 1.0}) {
      SCOPED_TRACE(testing::Message() << u << " " << v);
      const double uv[2] = {u, v};
      double S[3], err = -1;
      eval_surface(s, uv, S, &err, 0);
      double X[3];
      exact_cylinder(u, v, X);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(S[k], X[k], 1e-14);
      EXPECT_NEAR(S[0] * S[0] + S[1] * S[1], 1.0, 1e-14);
      double blocks[12], P[3], d1[6], d2[9];
      eval_surface_derivs(s, uv, blocks, nullptr);
      eval_surface_derivs2(s, uv, P, d1, d2, 0);
      double up[3], um[3], vp[3], vm[3];
      exact_cylinder(u + e, v, up);
      exact_cylinder(u - e, v, um);
      exact_cylinder(u, v + e, vp);
      exact_cylinder(u, v - e, vm);
      for (int k = 0; k < 3; ++k) {
        const double su = (up[k] - um[k]) / (2 * e), sv = (vp[k] - vm[k]) / (2 * e);
        const double suu = (up[k] - 2 * X[k] + um[k]) / (e * e);
        EXPECT_NEAR(blocks[3 + k], su, 1e-8);
        EXPECT_NEAR(blocks[6 + k], sv, 1e-8);
        EXPECT_NEAR(d1[k], su, 1e-8);
        EXPECT_NEAR(d1[3 + k], sv, 1e-8);
        EXPECT_NEAR(d2[k], suu, 1e-4);
        EXPECT_NEAR(d2[3 + k], 0.0, 1e-12);  // Suv: the height does not change the angle
        EXPECT_NEAR(d2[6 + k], 0.0, 1e-12);
        EXPECT_NEAR(P[k], X[k], 1e-14);
      }
      const float fuv[2] = {float(u), float(v)};
      float fS[3], fe = -1;
      eval_surface_f(s, fuv, fS, &fe, 0);
      EXPECT_NEAR(fS[0], X[0], 1e-6);
    }
  }
  // Five values per point is no surface the evaluators know: a message and nothing written.
  const double ku[4] = {0, 0, 1, 1};
  BSpline five(5, 2, 2, 2, 2, ku, ku);
  double S[3] = {7, 7, 7};
  const double uv[2] = {0.5, 0.5};
  eval_surface(five, uv, S, nullptr, 0);
  EXPECT_EQ(S[0], 7);
}

}  // namespace
}  // namespace gridbrick
