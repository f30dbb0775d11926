// The leaves of sampled parametric surfaces through a small kind made here: a half cylinder (or a
// cone with its apex row collapsed) sampled on a grid, optionally trimmed to a square of its
// parameter plane by one closed polyline. Leaf projection with and without the trim, refinement
// onto the exact surface through the model's search, line hits, the grid walk and the nearest
// point on trim polylines.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "geometry/curve.h"
#include "geometry/line_hits.h"
#include "geometry/model.h"
#include "geometry/param_leaf.h"
#include "geometry/projection.h"
#include "geometry/size_queries.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "geometry/surface_kind.h"
#include "geometry/trim_loop.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

constexpr double k_pi = 3.14159265358979323846;

struct patch_surface : surface_record {
  patch_surface() : surface_record(PARAM_SURFACE_TYPE) {}
  bool cone = false;
  bool trimmed = false;
  double umax = k_pi, vmax = 2.0;
  double tu0 = k_pi / 4, tu1 = 3 * k_pi / 4, tv0 = 0.5, tv1 = 1.5;  // the trim square
  int nu = 33, nv = 9;
  std::vector<float> points;
  std::vector<double> us, vs;
  std::vector<float> line_points;
  std::vector<double> line_uv;
  trim_polyline line;
  std::vector<int> piece;  // vertex codes of a piece triangulation
  bool has_piece = false;
  sub_surface root;
};

const patch_surface* patch(const surface_record* s) { return static_cast<const patch_surface*>(s); }

int evaluate(const surface_record* s, double u, double v, double S[3], double Su[3], double Sv[3], double Suu[3],
             double Suv[3], double Svv[3], int) {
  const double r = patch(s)->cone ? v : 1.0, dr = patch(s)->cone ? 1.0 : 0.0;
  const double cu = std::cos(u), su = std::sin(u);
  S[0] = r * cu, S[1] = r * su, S[2] = v;
  if (Su) Su[0] = -r * su, Su[1] = r * cu, Su[2] = 0;
  if (Sv) Sv[0] = dr * cu, Sv[1] = dr * su, Sv[2] = 1;
  if (Suu) Suu[0] = -r * cu, Suu[1] = -r * su, Suu[2] = 0;
  if (Suv) Suv[0] = -dr * su, Suv[1] = dr * cu, Suv[2] = 0;
  if (Svv) Svv[0] = Svv[1] = Svv[2] = 0;
  return 0;
}

void make(patch_surface* p) {
  p->points.clear();
  p->us.clear();
  p->vs.clear();
  for (int i = 0; i < p->nu; ++i) p->us.push_back(p->umax * i / (p->nu - 1));
  for (int j = 0; j < p->nv; ++j) p->vs.push_back(p->vmax * j / (p->nv - 1));
  for (int j = 0; j < p->nv; ++j)
    for (int i = 0; i < p->nu; ++i) {
      double S[3];
      evaluate(p, p->us[i], p->vs[j], S, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
      for (double c : S) p->points.push_back(static_cast<float>(c));
    }
  // The trim square, 16 points a side, closed.
  p->line_points.clear();
  p->line_uv.clear();
  const double cu[5] = {p->tu0, p->tu1, p->tu1, p->tu0, p->tu0}, cv[5] = {p->tv0, p->tv0, p->tv1, p->tv1, p->tv0};
  for (int side = 0; side < 4; ++side)
    for (int k = 0; k < 16 || (side == 3 && k == 16); ++k) {
      const double f = k / 16.0;
      const double u = cu[side] + f * (cu[side + 1] - cu[side]), v = cv[side] + f * (cv[side + 1] - cv[side]);
      double S[3];
      evaluate(p, u, v, S, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
      for (double c : S) p->line_points.push_back(static_cast<float>(c));
      p->line_uv.push_back(u);
      p->line_uv.push_back(v);
    }
  p->line.points = p->line_points.data();
  p->line.count = static_cast<int>(p->line_points.size() / 3);
  p->line.loop_id = 0;
  p->line.uv = p->line_uv.data();
  for (int k = 0; k < 3; ++k) {
    p->root.box_min[k] = FLT_MAX;
    p->root.box_max[k] = -FLT_MAX;
  }
  for (size_t i = 0; i < p->points.size(); ++i) {
    const int k = static_cast<int>(i % 3);
    p->root.box_min[k] = std::min(p->root.box_min[k], p->points[i]);
    p->root.box_max[k] = std::max(p->root.box_max[k], p->points[i]);
  }
  p->root.owner = p;
  p->root.minms = 0.5f;
}

// Newton on S(u, v) = A + t D from (t, u, v).
int line_newton(const surface_record* s, const line_segment* L, double* t, double uv[2], double) {
  double T = *t, u = uv[0], v = uv[1];
  for (int it = 0; it < 40; ++it) {
    double S[3], Su[3], Sv[3], F[3];
    evaluate(s, u, v, S, Su, Sv, nullptr, nullptr, nullptr, 0);
    for (int k = 0; k < 3; ++k) F[k] = S[k] - (L->start.pt[k] + T * L->dir.pt[k]);
    if (std::sqrt(F[0] * F[0] + F[1] * F[1] + F[2] * F[2]) < 1e-14) {
      *t = T, uv[0] = u, uv[1] = v;
      return 1;
    }
    // [-D Su Sv] (dt, du, dv) = -F
    const double* D = L->dir.pt;
    double a[3] = {-D[0], -D[1], -D[2]};
    auto det3 = [](const double* x, const double* y, const double* z) {
      return x[0] * (y[1] * z[2] - y[2] * z[1]) - x[1] * (y[0] * z[2] - y[2] * z[0]) + x[2] * (y[0] * z[1] - y[1] * z[0]);
    };
    const double det = det3(a, Su, Sv);
    if (det == 0.0) return 0;
    double r[3] = {-F[0], -F[1], -F[2]};
    T += det3(r, Su, Sv) / det;
    u += det3(a, r, Sv) / det;
    v += det3(a, Su, r) / det;
  }
  return 0;
}

surface_kind_ops patch_kind() {
  surface_kind_ops k;
  k.name = "patch";
  k.destroy = [](surface_record* s) { delete static_cast<patch_surface*>(s); };
  k.bounding_box = [](const surface_record* s, float mn[3], float mx[3]) {
    for (int q = 0; q < 3; ++q) mn[q] = patch(s)->root.box_min[q], mx[q] = patch(s)->root.box_max[q];
  };
  k.search_root = [](surface_record* s) -> sub_surface* { return &static_cast<patch_surface*>(s)->root; };
  k.tree = [](surface_record* s) -> sub_surface* { return &static_cast<patch_surface*>(s)->root; };
  parametric_surface_ops& o = k.parametric;
  o.evaluate = evaluate;
  o.knot_range = [](const surface_record* s, double r[4]) {
    r[0] = 0, r[1] = patch(s)->umax, r[2] = 0, r[3] = patch(s)->vmax;
  };
  o.piece_range = o.knot_range;
  o.has_trim_loops = [](const surface_record* s) { return patch(s)->trimmed ? 1 : 0; };
  o.inside_trim = [](const surface_record* s, double u, double v, float tol) {
    const patch_surface* p = patch(s);
    return !p->trimmed || (u >= p->tu0 - tol && u <= p->tu1 + tol && v >= p->tv0 - tol && v <= p->tv1 + tol) ? 1 : 0;
  };
  o.closed = [](const surface_record*, int c[2]) { c[0] = c[1] = 0; };
  o.bounding_box = k.bounding_box;
  o.scan_grid = [](const surface_record* s, param_scan_grid* g) {
    const patch_surface* p = patch(s);
    g->nu = p->nu, g->nv = p->nv, g->points = p->points.data(), g->u = p->us.data(), g->v = p->vs.data();
    return 1;
  };
  o.node_cells = [](const sub_surface* n, int c[4]) {
    const patch_surface* p = patch(n->owner);
    c[0] = 0, c[1] = p->nu - 1, c[2] = 0, c[3] = p->nv - 1;
    return 1;
  };
  o.node_polylines = [](const sub_surface* n, int* count) -> const trim_polyline* {
    const patch_surface* p = patch(n->owner);
    *count = p->trimmed ? 1 : 0;
    return p->trimmed ? &p->line : nullptr;
  };
  o.node_piece_triangles = [](const sub_surface* n, int* count) -> const int* {
    const patch_surface* p = patch(n->owner);
    *count = static_cast<int>(p->piece.size() / 3);
    return p->has_piece ? p->piece.data() : nullptr;
  };
  o.line_newton_hit = line_newton;
  o.classify_piece_point = [](const surface_record* s, const sub_surface*, const double uv[2], double tol, const double*,
                              const double*) {
    const patch_surface* p = patch(s);
    return uv[0] >= p->tu0 - tol && uv[0] <= p->tu1 + tol && uv[1] >= p->tv0 - tol && uv[1] <= p->tv1 + tol ? 1 : 0;
  };
  return k;
}

class ParamLeaf : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = *surface_kind(PARAM_SURFACE_TYPE);
    const surface_kind_ops k = patch_kind();
    register_surface_kind(PARAM_SURFACE_TYPE, &k);
    pj_delete_model(0);
    clear_family_table();
    (void)pj_model_ensure();
  }
  void TearDown() override {
    pj_delete_model(0);
    clear_family_table();
    register_surface_kind(PARAM_SURFACE_TYPE, &saved_);
  }
  // A new patch in the model; its id.
  int add(bool trimmed, bool cone = false) {
    auto* p = new patch_surface;
    p->trimmed = trimmed;
    p->cone = cone;
    if (cone) p->vmax = 1.0;
    make(p);
    const int id = pj_add_surface(p, cone ? "cone" : "patch", -1, 0);
    p->root.owner = p;
    return id;
  }
  surface_kind_ops saved_;
};

TEST_F(ParamLeaf, GridCellsGiveTheFacetedFootItsParametersAndNormal) {
  const int id = add(false);
  const sub_surface* root = subsurface(pj_surface(id));
  // Above the middle of the cells of column 10: the foot is the middle of their chord.
  const double a = 10.5 * k_pi / 32;
  const double P[3] = {1.2 * std::cos(a), 1.2 * std::sin(a), 0.7};
  double X[3], N[3], prm[4];
  for (int leaf_flag : {0, 1}) {
    ASSERT_EQ(param_subsurface_project(root, P, DBL_MAX, X, N, prm, leaf_flag), 1);
    EXPECT_NEAR(std::hypot(X[0], X[1]), std::cos(k_pi / 64), 1e-6);
    EXPECT_NEAR(X[2], 0.7, 1e-6);
    EXPECT_NEAR(prm[0], a, 1e-6);
    EXPECT_NEAR(prm[1], 0.7, 1e-6);
    EXPECT_NEAR(std::fabs(N[0] * std::cos(a) + N[1] * std::sin(a)), 1.0, 1e-9);
  }
  // Far outside, the nearest facet point is a grid point: its column's u.
  const double far[3] = {2 * std::cos(1.0), 2 * std::sin(1.0), 0.7};
  ASSERT_EQ(param_subsurface_project(root, far, DBL_MAX, X, N, prm, 0), 1);
  EXPECT_NEAR(prm[0], 10 * k_pi / 32, 1e-9);
  // The bound is squared: a bound below the distance finds nothing.
  EXPECT_EQ(param_subsurface_project(root, P, 0.04, X, N, prm, 0), 0);
  // A leaf reached through the model's search with refinement lands on the exact foot.
  double Y[3], M[3], q[4];
  int hit = -1;
  ASSERT_EQ(pj_project_to_surfaces(P, DBL_MAX, Y, M, &hit, q, 20), 1);
  EXPECT_EQ(hit, id);
  EXPECT_NEAR(Y[0], std::cos(a), 1e-10);
  EXPECT_NEAR(Y[1], std::sin(a), 1e-10);
  EXPECT_NEAR(Y[2], 0.7, 1e-10);
  EXPECT_NEAR(q[0], a, 1e-10);
  // Without refinement the faceted answer stays.
  ASSERT_EQ(pj_project_to_surfaces(P, DBL_MAX, Y, M, &hit, q, PROJECTION_NO_REFINE), 1);
  EXPECT_GT(std::fabs(std::hypot(Y[0], Y[1]) - 1.0), 1e-6);
}

TEST_F(ParamLeaf, ACollapsedRowMapsToTheRemainingTriangleWithoutDividingByZero) {
  const int id = add(false, true);
  const sub_surface* root = subsurface(pj_surface(id));
  for (double z : {-0.5, 0.0}) {
    const double P[3] = {0.0, -0.3, z};  // nearest to the apex row at v = 0
    double X[3], N[3], prm[4];
    ASSERT_EQ(param_subsurface_project(root, P, DBL_MAX, X, N, prm, 1), 1);
    EXPECT_FALSE(std::isnan(prm[0]) || std::isnan(prm[1]) || std::isnan(N[0]));
    EXPECT_GE(prm[0], 0.0);
    EXPECT_LE(prm[0], k_pi);
    if (z < 0) {
      EXPECT_NEAR(prm[1], 0.0, 1e-12);
      EXPECT_NEAR(X[2], 0.0, 1e-7);
    }
  }
}

TEST_F(ParamLeaf, TheTrimmedLeafRejectsFeetOutsideItsPolyline) {
  const int id = add(true);
  const sub_surface* root = subsurface(pj_surface(id));
  double X[3], N[3], prm[4];
  // Inside the square: the plain foot.
  const double a = 12.5 * k_pi / 32;
  const double in[3] = {1.2 * std::cos(a), 1.2 * std::sin(a), 1.0};
  ASSERT_EQ(param_subsurface_project(root, in, DBL_MAX, X, N, prm, 0), 1);
  EXPECT_NEAR(prm[0], a, 1e-6);
  EXPECT_NEAR(prm[1], 1.0, 1e-6);
  // Beside it (u = 0.4 < pi / 4): the foot is refused and the square's edge u = pi / 4 answers.
  const double out[3] = {2 * std::cos(0.4), 2 * std::sin(0.4), 0.7};
  ASSERT_EQ(param_subsurface_project(root, out, DBL_MAX, X, N, prm, 0), 1);
  EXPECT_NEAR(std::atan2(X[1], X[0]), k_pi / 4, 0.01);
  EXPECT_NEAR(X[2], 0.7, 1e-6);
  EXPECT_NEAR(prm[0], k_pi / 4, 0.01);
  // With the leaf flag set the trim is not looked at.
  ASSERT_EQ(param_subsurface_project(root, out, DBL_MAX, X, N, prm, 1), 1);
  EXPECT_NEAR(prm[0], 0.4, 0.01);
  // The polylines themselves: nearest point, segment length and the triple; ranges naming two
  // loop ids scan nothing.
  double B[3], d = 0, len = 0;
  int triple[3];
  ASSERT_EQ(sub_surface_project(root, out, B, &d, &len, 0, triple, 0, nullptr, 0, nullptr), 1);
  EXPECT_NEAR(B[2], 0.7, 1e-6);
  EXPECT_EQ(triple[0], 0);
  EXPECT_EQ(triple[2], 0);
  EXPECT_GT(len, 0.0);
  const int two_ids[6] = {0, 3, 0, 1, 5, 0};
  ASSERT_EQ(sub_surface_project(root, out, B, &d, &len, 0, triple, 2, two_ids, 0, nullptr), 1);
  EXPECT_EQ(d, std::sqrt(double(FLT_MAX)));
  EXPECT_EQ(triple[0], -1);
  // A stretch of the polyline: points 0 .. 16 (the side v = 0.5) keep the answer on that side.
  const int stretch[6] = {0, 0, 0, 0, 15, 0};
  const double below[3] = {2 * std::cos(1.5), 2 * std::sin(1.5), 0.0};
  ASSERT_EQ(sub_surface_project(root, below, B, &d, &len, 0, triple, 2, stretch, 0, nullptr), 1);
  EXPECT_NEAR(B[2], 0.5, 1e-6);
  EXPECT_LE(triple[1], 15);
  const int none[3] = {0, 0, 0};
  EXPECT_EQ(sub_surface_project(root, below, B, &d, &len, 0, triple, 0, none, 0, nullptr), 0);
}

TEST_F(ParamLeaf, LineHitsOnCellsRefinedAndTrimmed) {
  const int plain = add(false);
  pj_set_projection_mode(10);
  double par[MAX_LINE_HITS];
  const double a[3] = {-2, 0.5, 1.0}, d[3] = {4, 0, 0};
  ASSERT_EQ(pj_intersect_line_surface(plain, a, d, 0.0, par, nullptr), 2);
  const double x = std::sqrt(0.75);
  EXPECT_NEAR(par[0], (2 - x) / 4, 1e-10);
  EXPECT_NEAR(par[1], (2 + x) / 4, 1e-10);
  pj_delete_model(0);
  (void)pj_model_ensure();
  pj_set_projection_mode(10);
  const int trimmed = add(true);
  // Both crossings at y = 0.5 lie outside the square (u = pi / 6 and 5 pi / 6); at y = 0.9 inside.
  EXPECT_EQ(pj_intersect_line_surface(trimmed, a, d, 0.0, par, nullptr), 0);
  const double b[3] = {-2, 0.9, 1.0};
  ASSERT_EQ(pj_intersect_line_surface(trimmed, b, d, 0.0, par, nullptr), 2);
  const double xb = std::sqrt(1 - 0.81);
  EXPECT_NEAR(par[0], (2 - xb) / 4, 1e-10);
  // Without refinement an untrimmed surface keeps the faceted crossing.
  pj_set_projection_mode(0);
  pj_delete_model(0);
  (void)pj_model_ensure();
  const int faceted = add(false);
  ASSERT_EQ(pj_intersect_line_surface(faceted, a, d, 0.0, par, nullptr), 2);
  EXPECT_GT(std::fabs(par[0] - (2 - x) / 4), 1e-6);
  EXPECT_NEAR(par[0], (2 - x) / 4, 1e-3);
}

TEST_F(ParamLeaf, PieceTrianglesAnswerWithTheGridsNormalAndParameters) {
  const int id = add(false);
  auto* p = static_cast<patch_surface*>(pj_surface(id));
  const sub_surface* root = subsurface(p);
  // The node's four corners (the far row and column flags) as two triangles: the plane y = 0.
  const int c00 = 0xffff, c10 = 0xffff | 0x10000, c01 = 0xffff | 0x20000, c11 = 0xffff | 0x30000;
  p->piece = {c00, c10, c11, c00, c11, c01};
  p->has_piece = true;
  double uv[2];
  const float* far_corner = param_piece_point(root, c11, uv);
  ASSERT_NE(far_corner, nullptr);
  EXPECT_FLOAT_EQ(far_corner[0], -1.0f);
  EXPECT_DOUBLE_EQ(uv[0], k_pi);
  EXPECT_DOUBLE_EQ(uv[1], 2.0);
  EXPECT_EQ(param_piece_point(root, 7, uv), nullptr);  // no polylines on this patch
  const double P[3] = {0.0, 0.5, 1.0};
  double X[3], N[3], prm[4];
  ASSERT_EQ(param_subsurface_project(root, P, DBL_MAX, X, N, prm, 0), 1);
  EXPECT_NEAR(X[1], 0.0, 1e-6);
  EXPECT_NEAR(X[2], 1.0, 1e-6);
  EXPECT_NEAR(prm[1], 1.0, 0.01);
  // With the leaf flag the grid answers alone.
  ASSERT_EQ(param_subsurface_project(root, P, DBL_MAX, X, N, prm, 1), 1);
  EXPECT_NEAR(X[1], 1.0, 0.01);
  // An empty array is reported as corrupt and the grid answers.
  p->piece.clear();
  ASSERT_EQ(param_subsurface_project(root, P, DBL_MAX, X, N, prm, 0), 1);
  EXPECT_NEAR(X[1], 1.0, 0.01);
}

struct counted {
  int triangles = 0;
  float smallest = FLT_MAX;
};

TEST_F(ParamLeaf, TheGridWalkGivesTwoTrianglesPerCellAtEveryStep) {
  const int id = add(false);
  const sub_surface* root = subsurface(pj_surface(id));
  auto count = [](const float*, const float*, const float*, float size, void* data) {
    auto* c = static_cast<counted*>(data);
    ++c->triangles;
    c->smallest = std::min(c->smallest, size);
    return 0;
  };
  struct Case {
    int step, triangles;
  };
  // 32 x 8 cells; step 2^3 covers them with 4 x 1 blocks, 2^4 with 2 x 1.
  for (Case c : {Case{0, 512}, Case{1, 128}, Case{3, 8}, Case{4, 4}}) {
    counted n;
    int stop = -1;
    EXPECT_EQ(node_traverse_triangles(root, c.step, count, &n, &stop), 0);
    EXPECT_EQ(n.triangles, c.triangles);
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(n.smallest, 0.5f);
  }
  auto first_only = [](const float*, const float*, const float*, float, void*) { return 1; };
  int stop = 0;
  EXPECT_EQ(node_traverse_triangles(root, 0, first_only, nullptr, &stop), 1);
  EXPECT_EQ(stop, 1);
  float p0[3], p1[3], p2[3];
  ASSERT_EQ(grid_cell_triangle(pj_surface(id), 0, 0, 1, p0, p1, p2), 1);
  EXPECT_FLOAT_EQ(p0[0], 1.0f);
  EXPECT_FLOAT_EQ(p2[2], 0.25f);
  EXPECT_EQ(grid_cell_triangle(pj_surface(id), 32, 0, 0, p0, p1, p2), 0);
}

TEST_F(ParamLeaf, UltraThinBoundariesMoveTrimPointsOntoTheirLoopCurves) {
  const int id = add(true);
  auto* p = static_cast<patch_surface*>(pj_surface(id));
  // Two children make the node search both and then move the answer.
  sub_surface halves[2];
  for (sub_surface& h : halves) {
    h = p->root;
    h.subsurfs[0] = h.subsurfs[1] = nullptr;
  }
  p->root.subsurfs[0] = &halves[0];
  p->root.subsurfs[1] = &halves[1];
  const float c = static_cast<float>(1.01 * std::cos(k_pi / 4)), s = static_cast<float>(1.01 * std::sin(k_pi / 4));
  const float pts[6] = {c, s, 0.5f, c, s, 1.5f};
  const int seg[2] = {0, 1};
  const int curve = define_mesh_curve("edge", 0, 2, 1, pts, seg, 0);
  ASSERT_GE(curve, 0);
  loop_list loops;
  loops.push_back(std::make_unique<loop>());
  auto e = std::make_unique<coedge>();
  e->lp = loops[0].get();
  coedge_link_curve(*e, pj_curve(curve));
  loops[0]->coedges.push_back(std::move(e));
  surface_set_loops(p, std::move(loops));
  const double out[3] = {2 * std::cos(0.4), 2 * std::sin(0.4), 0.7};
  double B[3], d = 0, len = 0;
  int triple[3];
  ASSERT_EQ(sub_surface_project(&p->root, out, B, &d, &len, 0, triple, 0, nullptr, 0, nullptr), 1);
  EXPECT_NEAR(std::hypot(B[0], B[1]), 1.0, 1e-3);  // an ordinary surface keeps the polyline point
  p->flags |= 4u;
  ASSERT_EQ(sub_surface_project(&p->root, out, B, &d, &len, 0, triple, 0, nullptr, 0, nullptr), 1);
  EXPECT_NEAR(std::hypot(B[0], B[1]), 1.01, 1e-5);
  EXPECT_NEAR(B[2], 0.7, 1e-3);
  // A loop with a gap takes the curve point only within the triangulation tolerance.
  auto gap = std::make_unique<coedge>();
  gap->lp = p->loops[0];
  p->loops[0]->coedges.push_back(std::move(gap));
  set_triangulation_tolerance(0.001f, 0);
  ASSERT_EQ(sub_surface_project(&p->root, out, B, &d, &len, 0, triple, 0, nullptr, 0, nullptr), 1);
  EXPECT_NEAR(std::hypot(B[0], B[1]), 1.0, 1e-3);
  set_triangulation_tolerance(0.1f, 0);
  ASSERT_EQ(sub_surface_project(&p->root, out, B, &d, &len, 0, triple, 0, nullptr, 0, nullptr), 1);
  EXPECT_NEAR(std::hypot(B[0], B[1]), 1.01, 1e-5);
  set_triangulation_tolerance(0.0f, 1);
  p->root.subsurfs[0] = p->root.subsurfs[1] = nullptr;
}

}  // namespace
}  // namespace gridbrick
