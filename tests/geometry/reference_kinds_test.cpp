// Reference surfaces and curves driven by a small CAD provider made here: a unit cylinder closed
// in u (u in [0, 1] around, v in [0, 1] along the axis) and a polyline curve. Fetching and
// placement, the reversed exchange, the periodic wrap and images, projection refined by the CAD
// system, flatness per angle limit, the writer read back; and the unattached system's messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "geometry/bspline_curve.h"
#include "geometry/cad_interface.h"
#include "geometry/chain_match.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/curve_projection.h"
#include "geometry/line_hits.h"
#include "geometry/model.h"
#include "geometry/param_leaf.h"
#include "geometry/projection.h"
#include "geometry/read_model.h"
#include "geometry/reference_curve.h"
#include "geometry/reference_grid.h"
#include "geometry/reference_loops.h"
#include "geometry/reference_surface.h"
#include "geometry/size_queries.h"
#include "geometry/surface.h"
#include "geometry/surface_kind.h"
#include "geometry/trim_loop.h"
#include "geometry/trim_setup.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

constexpr double k_two_pi = 6.28318530717958647692;
int g_cell = 1;     // the one CAD object's handle target
int g_bend_nu = 9;  // nodes around (the last on the seam)
double g_bend = 1.0;  // 1: the cylinder; small: a nearly flat strip of it
// When not empty, the tessellation is one triangle per entry whose x centroid sum is the entry.
std::vector<double> g_sums;
int g_retessellations = 0;
int g_no_node_params = 0;  // 1: the tessellation comes without node parameters
int g_no_tessellation = 0;  // 1: the CAD system gives no triangulation

void cyl(double u, double v, double p[3]) {
  p[0] = std::cos(k_two_pi * g_bend * u) / g_bend;
  p[1] = std::sin(k_two_pi * g_bend * u) / g_bend;
  p[2] = v;
}

void* find(unsigned id) { return id == 7 || id == 5 ? &g_cell : nullptr; }
int g_kind = 2;
int kind(void*) { return g_kind; }
int grid_lines(void*, int counts[2], double** u, double** v, cad_alloc_fn alloc) {
  const double us[5] = {0, 0.5, 0.5, 0.5, 1}, vs[2] = {0, 1};
  counts[0] = 5;
  counts[1] = 2;
  *u = static_cast<double*>(alloc(4, 5));
  *v = static_cast<double*>(alloc(4, 2));
  std::copy(us, us + 5, *u);
  std::copy(vs, vs + 2, *v);
  return 0;
}

int tessellate(void*, int* nn, float** nodes, int* nt, int** tris, double** params, cad_alloc_fn alloc,
               projection_context* ctx) {
  EXPECT_NE(ctx, nullptr);
  if (g_no_tessellation) return 1;
  if (!g_sums.empty()) {
    const int n = static_cast<int>(g_sums.size());
    *nn = 3 * n;
    *nt = n;
    *nodes = static_cast<float*>(alloc(0, 9 * n));
    *params = static_cast<double*>(alloc(4, 6 * n));
    *tris = static_cast<int*>(alloc(1, 3 * n));
    for (int t = 0; t < n; ++t) {
      const float x = static_cast<float>(g_sums[static_cast<size_t>(t)] / 3.0);
      const float p[9] = {x, 0, 0, x, 1, 0, x, 0, 1};  // only x differs between triangles
      for (int k = 0; k < 9; ++k) (*nodes)[9 * t + k] = p[k];
      for (int k = 0; k < 3; ++k) (*tris)[3 * t + k] = 3 * t + k;
    }
    return 0;
  }
  const int nu = g_bend_nu, nv = 3;
  *nn = nu * nv;
  *nodes = static_cast<float*>(alloc(0, 3 * *nn));
  *params = g_no_node_params ? nullptr : static_cast<double*>(alloc(4, 2 * *nn));
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      const int k = i + j * nu;
      const double u = double(i) / (nu - 1), v = double(j) / (nv - 1);
      double p[3];
      cyl(u, v, p);
      for (int c = 0; c < 3; ++c) (*nodes)[3 * k + c] = static_cast<float>(p[c]);
      if (*params) (*params)[2 * k] = u, (*params)[2 * k + 1] = v;
    }
  *nt = 2 * (nu - 1) * (nv - 1);
  *tris = static_cast<int*>(alloc(1, 3 * *nt));
  int t = 0;
  for (int j = 0; j + 1 < nv; ++j)
    for (int i = 0; i + 1 < nu; ++i) {
      const int a = i + j * nu, b = a + 1, c = a + nu + 1, d = a + nu;
      const int tri[6] = {a, b, c, a, c, d};
      for (int x : tri) (*tris)[t++] = x;
    }
  return 0;
}

// The node parameters asked for after the tessellation: none to be had.
int node_params(void*, int*, double**, cad_alloc_fn, projection_context*) { return 1; }

int limit(unsigned, int direction, int end, double* value) {
  *value = end ? 1.0 : 0.0;
  (void)direction;
  return 1;
}
int g_closed_u = 1;  // 0: the strip is open in both directions
int closed(unsigned, int direction) { return direction == 0 ? g_closed_u : 0; }
int inversion(void*, double, int, int, projection_context*) { return 1000; }
int retessellate(void*, double, int, int, projection_context*) { return ++g_retessellations; }
int deviation(void*, double* d, projection_context*) {
  *d = 0.01;
  return 1;
}
int degenerate(unsigned, int, int) { return 0; }

int eval(void*, double u, double v, double p[3], double du[3], double dv[3], double*, double*, double*) {
  cyl(u, v, p);
  const double a = k_two_pi * u;
  du[0] = -k_two_pi * std::sin(a), du[1] = k_two_pi * std::cos(a), du[2] = 0;
  dv[0] = dv[1] = 0, dv[2] = 1;
  return 1;
}

// The exact nearest point of the cylinder (v clamped into [0, 1]).
int exact(const double q[3], double foot[3], double normal[3], double uv[2]) {
  double a = std::atan2(q[1], q[0]);
  if (a < 0) a += k_two_pi;
  uv[0] = a / k_two_pi;
  uv[1] = std::min(1.0, std::max(0.0, q[2]));
  cyl(uv[0], uv[1], foot);
  normal[0] = std::cos(a), normal[1] = std::sin(a), normal[2] = 0;
  return 1;
}

// 1: the CAD system's projection asks the model back through the context's callback.
int g_project_calls_back = 0;
int g_cad_projections = 0;

// The exact foot, kept on the trimmed part of a surface that checks its loops.
int project(void*, const double q[3], double, double foot[3], double normal[3], double* uv, int*, double*,
            projection_context* ctx) {
  ++g_cad_projections;
  if (g_project_calls_back) {
    EXPECT_NE(ctx, nullptr);
    if (!ctx || !ctx->projection_callback) return 0;
    double w[2] = {-1, -1};
    if (!ctx->projection_callback(ctx->surface, q, foot, w, 0, nullptr)) return 0;
    normal[0] = foot[0], normal[1] = foot[1], normal[2] = 0;
    if (uv) uv[0] = w[0], uv[1] = w[1];
    return 1;
  }
  double w[2];
  exact(q, foot, normal, w);
  const reference_surface* r = ctx ? as_reference_surface(ctx->surface) : nullptr;
  if (r && r->check_loops && ctx->inside_test && !ctx->inside_test(ctx->surface, w, 0.0)) return 0;
  if (uv) uv[0] = w[0], uv[1] = w[1];
  return 1;
}

// The CAD system keeps its answer on the trimmed part of a surface that checks its loops, through
// the inside test it is given.
int project_from_uv(void*, const double q[3], double foot[3], double normal[3], double uv[2], int,
                    projection_context* ctx) {
  double w[2], f[3], n[3];
  if (!exact(q, f, n, w)) return 0;
  const reference_surface* r = ctx ? as_reference_surface(ctx->surface) : nullptr;
  if (r && r->check_loops && ctx->inside_test && !ctx->inside_test(ctx->surface, w, 0.0)) return 0;
  std::copy(f, f + 3, foot);
  std::copy(n, n + 3, normal);
  uv[0] = w[0], uv[1] = w[1];
  return 1;
}

void box(void*, double lo[3], double hi[3]) {
  lo[0] = lo[1] = -1, lo[2] = 0;
  hi[0] = hi[1] = 1, hi[2] = 1;
}

int curve_tessellation(void*, int* n, float** pts, cad_alloc_fn alloc, projection_context*) {
  *n = 3;
  *pts = static_cast<float*>(alloc(0, 9));
  const float p[9] = {0, 0, 0, 1, 0, 0, 1, 1, 0};
  std::copy(p, p + 9, *pts);
  return 0;
}

int curve_projection(const double q[3], double foot[3], double* param, int*, unsigned) {
  std::copy(q, q + 3, foot);
  *param = q[0] + q[1];
  return 1;
}

int curve_range(void*, double* s, double* e) {
  *s = 0.0;
  *e = 2.0;
  return 0;
}

cad_interface fake_cad() {
  cad_interface c = unattached_cad_interface();
  c.find_cell = find;
  c.find_surface = find;
  c.kind = kind;
  c.tessellate = tessellate;
  c.node_params = node_params;
  c.param_limit = limit;
  c.is_closed = closed;
  c.is_degenerate = degenerate;
  c.check_inversion = inversion;
  c.retessellate = retessellate;
  c.grid_lines = grid_lines;
  c.deviation = deviation;
  c.eval = eval;
  c.project = project;
  c.project_from_uv = project_from_uv;
  c.box = box;
  c.tessellate_curve = curve_tessellation;
  c.project_to_curve = curve_projection;
  c.curve_param_range = curve_range;
  return c;
}

class ReferenceKinds : public FreshModelTest {
 protected:
  void SetUp() override {
    FreshModelTest::SetUp();
    g_bend = 1.0;
    g_bend_nu = 9;
    g_sums.clear();
    g_retessellations = 0;
    g_no_node_params = 0;
    g_no_tessellation = 0;
    g_project_calls_back = 0;
    g_cad_projections = 0;
    g_kind = 2;
    g_closed_u = 1;
    const cad_interface c = fake_cad();
    install_cad_interface(&c);
  }
  void TearDown() override {
    install_cad_interface(nullptr);
    FreshModelTest::TearDown();
  }
  int read_text(const std::string& text) {
    return read_model_text(scratch_, "set_triangulation_tolerance 0.001\n" + text);
  }
  reference_surface* surface(const char* options) {
    EXPECT_EQ(read_text(std::string("define_surface name cyl family W\niproj_surface id 7 n_loops 0 ") + options + "\n"),
              0)
        << g_out;
    return as_reference_surface(pj_surface(pj_surface_index("cyl")));
  }
  // The cylinder without a triangulation (sampled on 80 x 80 lines), closed in u or open, read
  // afresh with the loops text that follows its id; null when it did not read.
  reference_surface* sampled_cylinder(int closed_u, const std::string& loops) {
    TearDown();
    SetUp();
    g_closed_u = closed_u;
    g_no_tessellation = 1;
    EXPECT_EQ(read_text("define_surface name cyl family W\niproj_surface id 7" + loops), 0) << g_out;
    reference_surface* s = as_reference_surface(pj_surface(pj_surface_index("cyl")));
    if (s) {
      EXPECT_EQ(s->grid_nu, 80);
    }
    return s;
  }
  std::string written() { return written_model(scratch_); }
  scratch_directory scratch_{"reference_test"};
};

TEST_F(ReferenceKinds, TheTriangulationIsFetchedAndPlacedIntoTheModelFrame) {
  reference_surface* s = surface("is_one 0 trans 1 0 0 0 1 0 0 0 1 10 0 0 shift_u 1");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->type, IPROJ_SURFACE_TYPE);
  EXPECT_EQ(s->orig_type, 2);
  ASSERT_EQ(s->npnts, 27);
  EXPECT_EQ(s->root.n_triangles, 32);
  EXPECT_FLOAT_EQ(s->pnts[0], 11.0f);  // (1, 0, 0) moved by 10 in x
  ASSERT_EQ(s->node_params.size(), 54u);
  EXPECT_EQ(s->node_params[2], 0.125);
  EXPECT_EQ(s->node_params[3], 0.0);
  float mn[3], mx[3];
  iproj_surface_bounding_box(s, mn, mx, 1);
  EXPECT_NEAR(mn[0], 9.0f - 1e-4f, 1e-5);
  EXPECT_NEAR(mx[2], 1.0f + 1e-4f, 1e-5);
  double back[3];
  const double model_point[3] = {11, 0, 0.5};
  surface_transform_point(s, 1, model_point, back);
  EXPECT_EQ(back[0], 1.0);
  // A reversed surface has its u and v exchanged in every pair.
  pj_delete_model(0);
  pj_set_current_model(pj_new_model());
  s = surface("reversed 1");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->node_params[2], 0.0);
  EXPECT_EQ(s->node_params[3], 0.125);
  // Closedness follows the exchange: the CAD u is the model's v.
  EXPECT_EQ(iproj_surface_closed_u(s), 0);
  EXPECT_EQ(iproj_surface_closed_v(s), 1);
  EXPECT_EQ(iproj_surface_closed(s, 1), 0);
  EXPECT_EQ(iproj_surface_degenerate_side(s, 0, 2), 0);
}

TEST_F(ReferenceKinds, ShiftedParametersWrapByOnePeriodAndBack) {
  reference_surface* s = surface("shift_u 1");
  ASSERT_NE(s, nullptr);
  double u = 1.5, v = 0.5;
  int periods[2] = {9, 9};
  surface_wrap_params(s, 0, &u, &v, periods, 0);
  EXPECT_EQ(u, 0.5);
  EXPECT_EQ(periods[0], 1);
  EXPECT_EQ(periods[1], 0);
  surface_wrap_params(s, 1, &u, &v, periods, 0);
  EXPECT_EQ(u, 1.5);
  u = -0.25;
  surface_wrap_params(s, 0, &u, &v, periods, 0);
  EXPECT_EQ(u, 0.75);
  EXPECT_EQ(periods[0], -1);
  u = -9999.0;
  surface_wrap_params(s, 0, &u, &v, periods, 0);
  EXPECT_EQ(u, -9999.0);
  // One period at most.
  u = 2.5;
  surface_wrap_params(s, 0, &u, &v, periods, 0);
  EXPECT_EQ(u, 1.5);
  double range[4];
  surface_param_range(s, range);
  EXPECT_EQ(range[1], 1.0);
  EXPECT_EQ(range[3], 1.0);
}

TEST_F(ReferenceKinds, PointsOnTheSeamOrShiftedGetTheirPeriodicImages) {
  reference_surface* s = surface("");
  ASSERT_NE(s, nullptr);
  double pts[5][2] = {{0.0, 0.5}};
  int n = 1;
  double low[2] = {-1, -1}, high[2] = {-1, -1};
  double *lo = nullptr, *hi = nullptr;
  surface_uv_images(s, 0, pts, &n, low, high, &lo, &hi);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(pts[1][0], 1.0);  // the seam image
  EXPECT_EQ(pts[1][1], 0.5);
  EXPECT_EQ(lo, low);  // closed without shift: the range goes back
  EXPECT_EQ(high[0], 1.0);
  pj_delete_model(0);
  pj_set_current_model(pj_new_model());
  s = surface("shift_u 1");
  ASSERT_NE(s, nullptr);
  double q[5][2] = {{1.25, 0.5}};
  n = 1;
  lo = hi = nullptr;
  surface_uv_images(s, 0, q, &n, low, high, &lo, &hi);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(q[1][0], 0.25);  // shifted back by one period
  EXPECT_EQ(lo, nullptr);
}

TEST_F(ReferenceKinds, ProjectionIsRefinedOntoTheExactSurface) {
  reference_surface* s = surface("is_one 0 trans 1 0 0 0 1 0 0 0 1 10 0 0");
  ASSERT_NE(s, nullptr);
  // Between two nodes the facets lie inside the cylinder; the CAD answer is on it.
  const double a = k_two_pi / 16;
  const double p[3] = {10 + 2 * std::cos(a), 2 * std::sin(a), 0.3};
  double foot[3], normal[3], params[4];
  int id = -1;
  ASSERT_EQ(pj_project_to_surfaces(p, DBL_MAX, foot, normal, &id, params, 0, 0), 1);
  EXPECT_EQ(id, s->id);
  EXPECT_NEAR(std::hypot(foot[0] - 10, foot[1]), 1.0, 1e-9);
  EXPECT_NEAR(foot[2], 0.3, 1e-12);
  EXPECT_NEAR(normal[0], std::cos(a), 1e-9);
  // The sampled projection asks the CAD system directly.
  double uv[2] = {0, 0};
  const double d = pj_project_to_surface_sampled(1, s, p, foot, normal, uv, 0, 0, 0, 0);
  EXPECT_NEAR(d, 1.0, 1e-9);
  EXPECT_NEAR(uv[0], 1.0 / 16, 1e-12);
}

TEST_F(ReferenceKinds, FlatnessIsKeptPerAngleLimit) {
  // A strip bent by about 1.4 degrees over its width: flat within 3 degrees, not within 0.1.
  g_bend = 0.002;
  g_bend_nu = 3;
  reference_surface* s = surface("");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(iproj_surface_is_flat(s, 1), 1);
  EXPECT_EQ(iproj_surface_is_flat(s, 0), 0);
  EXPECT_EQ(is_planar(s, 1), 1);
}

TEST_F(ReferenceKinds, WrittenSurfacesReadBackTheSame) {
  reference_surface* s = surface("is_one 0 trans 0 -1 0 1 0 0 0 0 1 0.5 0.25 0.125 shift_u 1 check_loops 1");
  ASSERT_NE(s, nullptr);
  const std::string first = written();
  EXPECT_NE(first.find("iproj_surface id 7 n_loops 0 reversed 0 check_loops 1 is_one 0 trans 0 -1 0 1 0 0 0 0 1 0.5 "
                       "0.25 0.125 shift_u 1 shift_v 0\n"),
            std::string::npos)
      << first;
  pj_delete_model(0);
  pj_set_current_model(pj_new_model());
  ASSERT_EQ(read_text(first), 0) << g_out;
  EXPECT_EQ(written(), first);
  reference_surface* back = as_reference_surface(pj_surface(pj_surface_index("cyl")));
  ASSERT_NE(back, nullptr);
  // The inverse placement is made again from the matrix.
  EXPECT_EQ(back->inverse[1], 1.0);
  const int copy = pj_duplicate_surface(back->id, 0);
  ASSERT_GE(copy, 0);
  EXPECT_EQ(as_reference_surface(pj_surface(copy))->npnts, back->npnts);
  EXPECT_EQ(pj_surface(copy)->is_copy, 1);
}

TEST_F(ReferenceKinds, ReferenceCurvesHoldTheCadPolyline) {
  ASSERT_EQ(read_text("define_curve name rc family E\niproj_curve id 5\n"), 0) << g_out;
  const int id = pj_curve_index("rc");
  ASSERT_GE(id, 0);
  auto* c = static_cast<reference_curve*>(pj_curve(id));
  EXPECT_EQ(c->curve_type, IPROJ_CURVE);
  EXPECT_EQ(c->n_pnts, 3);
  EXPECT_EQ(curve_is_parametric(c), 1);
  const double* params = reference_curve_point_params(c);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params[2], 2.0);
  double s = 0, e = 0;
  EXPECT_EQ(reference_curve_param_range(c, &s, &e), 0);
  EXPECT_EQ(e, 2.0);
  e = 0;
  EXPECT_EQ(pj_curve_param_range(id, &s, &e), 0);
  EXPECT_EQ(e, 2.0);
  const double p[3] = {0.5, 0.25, 1};
  double out[3], tangent[3], t = 0;
  int hit = -1;
  ASSERT_TRUE(pj_project_to_curve_list(p, DBL_MAX, 1, &id, out, tangent, &hit, &t, 0));
  EXPECT_EQ(hit, id);
  EXPECT_NEAR(out[0], 0.5, 1e-6);
  EXPECT_NEAR(out[1], 0.0, 1e-6);
  EXPECT_NE(written().find("define_curve"), std::string::npos);
  EXPECT_NE(written().find("iproj_curve id 5\n"), std::string::npos);
}

TEST_F(ReferenceKinds, WithoutACadSystemSurfacesAreDroppedAndCurvesFailTheRead) {
  install_cad_interface(nullptr);
  testing::internal::CaptureStdout();
  const int surface_read = read_text("define_surface name cyl family W\niproj_surface id 7 n_loops 0\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(surface_read, 0);
  EXPECT_NE(out.find("should not be called\ncannot find DSCell to iproj_surface: cyl\n"), std::string::npos) << out;
  EXPECT_NE(out.find("error defining surface cyl\ncontinuing anyway...\n"), std::string::npos) << out;
  EXPECT_NE(g_out.find("1 surfaces, 0 triangles and 0 material points were dropped"), std::string::npos) << g_out;
  EXPECT_EQ(pj_n_surfaces(), 0);
  testing::internal::CaptureStdout();
  const int curve_read = read_text("define_curve name rc family E\niproj_curve id 5\n");
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(curve_read, 1) << g_out;
  EXPECT_NE(out.find("should not be called\ncannot find DSCell to iproj_curve: rc\n"), std::string::npos) << out;
}

TEST_F(ReferenceKinds, TheTreeSplitsTheTrianglesAtTheGapNearestTheMedian) {
  g_sums = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  reference_surface* s = surface("");
  ASSERT_NE(s, nullptr);
  const sub_surface* root = subsurface(s);
  ASSERT_EQ(root, &s->root);
  EXPECT_EQ(root->subsurfs[0], nullptr);  // 9 triangles: one node
  pj_delete_model(0);
  pj_set_current_model(pj_new_model());
  g_sums = {1, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6};
  s = surface("");
  ASSERT_NE(s, nullptr);
  root = subsurface(s);
  ASSERT_NE(root->subsurfs[0], nullptr);
  const auto* low = static_cast<const mesh_subsurface*>(root->subsurfs[0]);
  const auto* high = static_cast<const mesh_subsurface*>(root->subsurfs[1]);
  EXPECT_EQ(low->n_triangles, 6);  // cut between the sixth 1 and the 2
  EXPECT_EQ(high->n_triangles, 5);
  EXPECT_EQ(s->root.n_triangles, 11);  // the root keeps the whole list
  // Ten equal sums leave no gap: one leaf.
  pj_delete_model(0);
  pj_set_current_model(pj_new_model());
  g_sums.assign(10, 2.0);
  s = surface("");
  ASSERT_NE(s, nullptr);
  root = subsurface(s);
  EXPECT_EQ(root->subsurfs[0], nullptr);
}

TEST_F(ReferenceKinds, RefiningAgainWithTheSameKeyOnlyFetchesTheTriangulation) {
  reference_surface* s = surface("");
  ASSERT_NE(s, nullptr);
  iproj_surface_retessellate(-1, 1e-3, 1, 2);
  EXPECT_EQ(g_retessellations, 1);
  EXPECT_EQ(s->key, 2 * 3);
  EXPECT_EQ(s->deviation, 0.01);
  EXPECT_EQ(s->inversion_known, 1);
  iproj_surface_retessellate(s->id, 1e-3, 1, 2);
  EXPECT_EQ(g_retessellations, 1);
  // A copy of the same CAD object that checks its loops takes the twin's refinement.
  const int copy = pj_duplicate_surface(s->id, 0);
  ASSERT_GE(copy, 0);
  reference_surface* c = as_reference_surface(pj_surface(copy));
  c->check_loops = 1;
  EXPECT_EQ(iproj_surface_find_twin(c, 6), s);
  iproj_surface_retessellate(copy, 1e-3, 1, 2);
  EXPECT_EQ(g_retessellations, 1);
  EXPECT_EQ(iproj_surface_find_twin(c, 5), nullptr);
}

TEST_F(ReferenceKinds, TrianglePointsAcrossTheSeamTakeTheirParametersOnOneSide) {
  const int closed_dirs[2] = {1, 0};
  const double range[4] = {0, 1, 0, 1};
  const double periods[2] = {1, 1};
  const int tri[3] = {0, 1, 2};
  // Nodes at u 0.95, 0.05 and 0.05: the triangle straddles the seam.
  const double params[6] = {0.95, 0.0, 0.05, 0.0, 0.05, 1.0};
  double uv[2];
  int incomplete = 1;
  const double across[2] = {0.25, 0.5};  // weights 0.25, 0.25, 0.5
  triangle_point_params(closed_dirs, range, periods, params, tri, across, uv, &incomplete);
  EXPECT_EQ(incomplete, 0);
  EXPECT_NEAR(uv[0], 0.025, 1e-12);  // 0.25 * 0.95 + 0.75 * 1.05 = 1.025, lowered by a period
  EXPECT_NEAR(uv[1], 0.5, 1e-12);
  const double mid[2] = {0.25, 0.25};  // weights 0.5, 0.25, 0.25
  const double near_first[2] = {0.0, 0.0};
  triangle_point_params(closed_dirs, range, periods, params, tri, near_first, uv, &incomplete);
  EXPECT_NEAR(uv[0], 0.95, 1e-12);
  // An unset u in the closed direction: the set ones are averaged.
  const double partly[6] = {0.2, 0.0, -9999.0, 0.5, 0.4, 1.0};
  triangle_point_params(closed_dirs, range, periods, partly, tri, mid, uv, &incomplete);
  EXPECT_EQ(incomplete, 1);
  EXPECT_NEAR(uv[0], 0.3, 1e-12);
  EXPECT_NEAR(uv[1], 0.375, 1e-12);
}

TEST_F(ReferenceKinds, ASegmentThroughTheCylinderHitsItTwiceOnTheExactSurface) {
  reference_surface* s = surface("");
  ASSERT_NE(s, nullptr);
  const float a[3] = {-2, 0.1f, 0.5f}, b[3] = {2, 0.1f, 0.5f};
  float params[10], misses[10];
  int ids[10];
  ASSERT_EQ(pj_intersect_segment_surfaces(a, b, 1e-4f, params, ids, misses), 2);
  EXPECT_EQ(ids[0], s->id);
  EXPECT_EQ(ids[1], s->id);
  // On the exact cylinder, not on its facets (which lie inside the circle).
  const double x = std::sqrt(1.0 - 0.1f * 0.1f);
  EXPECT_NEAR(-2 + 4 * double(params[0]), -x, 1e-6);
  EXPECT_NEAR(-2 + 4 * double(params[1]), x, 1e-6);
  const double p[3] = {0, 0.1, 0.5}, d[3] = {0, 0, 1};
  double t[10];
  EXPECT_EQ(pj_intersect_line_surface(s->id, p, d, 1e-4, t, nullptr), 0);  // along the axis: none
  // The same with the normal turned inward: the crossing does not depend on the normal's side.
  s->flags |= 1u;
  ASSERT_EQ(pj_intersect_segment_surfaces(a, b, 1e-4f, params, ids, misses), 2);
  EXPECT_NEAR(-2 + 4 * double(params[1]), x, 1e-6);
}

TEST_F(ReferenceKinds, TheLoopsOfAReferenceSurfaceAreRepairedWhenTheModelIsFinished) {
  std::string t;
  const char* corner[4] = {"1 0 0", "1 0 1", "-1 0 1", "-1 0 0"};
  for (int k = 0; k < 4; ++k) t += "prescribed_point " + std::string(corner[k]) + " name P" + std::to_string(k) + "\n";
  for (int k = 0; k < 4; ++k) {
    const int a = k, b = (k + 1) % 4;
    t += "define_curve family E name e" + std::to_string(k) + " vertex1 P" + std::to_string(a) + " vertex2 P" +
         std::to_string(b) + "\nunstruct_curve n_points 2 n_edges 1\n" + corner[a] + "\n" + corner[b] + "\n0 1\n";
  }
  // The second coedge runs the wrong way between neighbours that meet it properly.
  t += "define_surface name cyl family W\niproj_surface id 7 n_loops 1\nloop n_curves 4\n"
       "coedge 3dcurve e0\nnull_pcurve\ncoedge 3dcurve - e1\nnull_pcurve\n"
       "coedge 3dcurve e2\nnull_pcurve\ncoedge 3dcurve e3\nnull_pcurve\n"
       "define_model 1\n";
  ASSERT_EQ(read_text(t), 0) << g_out;
  reference_surface* s = as_reference_surface(pj_surface(pj_surface_index("cyl")));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->n_loops, 1);
  for (const auto& c : s->loops[0]->coedges) {
    ASSERT_NE(c->curve, nullptr);
    EXPECT_EQ(c->sense, 0) << c->curve->name;
  }
}

TEST_F(ReferenceKinds, SamplingLinesCoverTheRangeOrFollowTheCadGrid) {
  reference_surface* s = surface("");
  ASSERT_NE(s, nullptr);
  double range[4], limits[4];
  int counts[2], steps[2], flags[2] = {9, 9};
  std::vector<double> values[2], lengths[2];
  std::vector<int> mult[2];
  ASSERT_EQ(iproj_surface_sample_lines(s->id, range, counts, values, lengths, limits, steps, mult, flags), 0);
  EXPECT_EQ(counts[0], 80);
  EXPECT_EQ(counts[1], 80);
  EXPECT_EQ(values[0].back(), 1.0);
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(limits[1], 1.0);
  // Around the cylinder at mid height: nearly its circumference.
  EXPECT_NEAR(lengths[0].back(), k_two_pi, 0.01);
  EXPECT_NEAR(lengths[1].back(), 1.0, 1e-12);
  EXPECT_EQ(iproj_surface_sample_lines(-1, range, counts, values, nullptr, limits, nullptr, nullptr, nullptr), 1);
  pj_delete_model(0);
  pj_set_current_model(pj_new_model());
  g_kind = 7;
  s = surface("");
  ASSERT_EQ(iproj_surface_sample_lines(s->id, range, counts, values, nullptr, limits, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(counts[0], 3);
  EXPECT_EQ(counts[1], 3);
  // The CAD grid of kind 1 with a line given three times.
  pj_delete_model(0);
  pj_set_current_model(pj_new_model());
  g_kind = 1;
  s = surface("");
  ASSERT_EQ(iproj_surface_sample_lines(s->id, range, counts, values, nullptr, limits, steps, mult, nullptr), 0);
  EXPECT_EQ(values[0], (std::vector<double>{0, 0.5, 1}));
  EXPECT_EQ(mult[0], (std::vector<int>{1, 3, 1}));
  EXPECT_EQ(steps[0], 2);
  EXPECT_EQ(counts[1], 2);
}

TEST_F(ReferenceKinds, AMovedSurfaceTakesItsPlacementAlong) {
  reference_surface* s = surface("is_one 0 trans 1 0 0 0 1 0 0 0 1 10 0 0");
  ASSERT_NE(s, nullptr);
  const double m[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1}, t[3] = {0, 0, 5};  // a quarter turn about z, then up
  pj_transform_surface(s->id, m, t, 0);
  EXPECT_FLOAT_EQ(s->pnts[0], 0.0f);  // (11, 0, 0) -> (0, 11, 5)
  EXPECT_FLOAT_EQ(s->pnts[1], 11.0f);
  EXPECT_FLOAT_EQ(s->pnts[2], 5.0f);
  // The CAD answers land on the moved surface: its axis now runs through (0, 10).
  const double p[3] = {0, 12, 5.5};
  double foot[3], normal[3], uv[2] = {0, 0};
  EXPECT_NEAR(pj_project_to_surface_sampled(1, s, p, foot, normal, uv, 0, 0, 0, 0), 1.0, 1e-9);
  EXPECT_NEAR(foot[1], 11.0, 1e-9);
  EXPECT_NEAR(foot[2], 5.5, 1e-9);
}

// A loop of one curve-less coedge through the given (u, v) corners, closed back to the first.
std::string uv_loop(std::vector<double> uv) {
  uv.push_back(uv[0]);
  uv.push_back(uv[1]);
  std::string t = "loop n_curves 1\npolyline n_points " + std::to_string(uv.size() / 2) + "\n";
  for (size_t k = 0; k < uv.size(); k += 2) t += std::to_string(uv[k]) + " " + std::to_string(uv[k + 1]) + "\n";
  return t;
}

TEST_F(ReferenceKinds, LoopsAreOrientedOuterCounterClockwiseAndHolesClockwise) {
  const std::vector<double> ccw_big = {0.1, 0.1, 0.9, 0.1, 0.9, 0.9, 0.1, 0.9};
  const std::vector<double> cw_big = {0.1, 0.1, 0.1, 0.9, 0.9, 0.9, 0.9, 0.1};
  const std::vector<double> ccw_small = {0.4, 0.4, 0.6, 0.4, 0.6, 0.6, 0.4, 0.6};
  const std::vector<double> ccw_apart = {0.95, 0.2, 0.99, 0.2, 0.99, 0.3, 0.95, 0.3};
  struct orientation_case {
    const char* what;
    int closed_u;
    std::vector<std::vector<double>> loops;
    std::vector<int> senses;  // the sign of each loop's area after reading
    bool corrected;           // the single-loop correction is reported
  };
  const orientation_case cases[] = {
      {"a clockwise single loop turns", 0, {cw_big}, {1}, true},
      {"a counter-clockwise single loop stays", 0, {ccw_big}, {1}, false},
      {"a clockwise single loop on the cylinder turns", 1, {cw_big}, {1}, true},
      {"a nested counter-clockwise loop becomes a hole", 0, {ccw_small, ccw_big}, {-1, 1}, false},
      {"a hole already clockwise stays", 0, {ccw_big, {0.4, 0.4, 0.4, 0.6, 0.6, 0.6, 0.6, 0.4}}, {1, -1}, false},
      // Two outer loops side by side do not nest: both are kept as they are.
      {"loops that do not nest are kept", 0, {ccw_big, ccw_apart}, {1, 1}, false},
  };
  for (const orientation_case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    g_closed_u = c.closed_u;
    std::string t = "define_surface name cyl family W\niproj_surface id 7 n_loops " + std::to_string(c.loops.size()) + "\n";
    for (const std::vector<double>& l : c.loops) t += uv_loop(l);
    testing::internal::CaptureStdout();
    const int read = read_text(t);
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_EQ(read, 0) << g_out;
    reference_surface* s = as_reference_surface(pj_surface(pj_surface_index("cyl")));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->n_loops, static_cast<int>(c.senses.size())) << g_out;
    for (int i = 0; i < s->n_loops; ++i) {
      const double a = trim_loop_signed_area(*s->loops[i]);
      EXPECT_EQ(a > 0 ? 1 : -1, c.senses[static_cast<size_t>(i)]) << "loop " << i << " area " << a;
    }
    EXPECT_EQ(said.find("correcting(1) loop orientation in surface cyl") != std::string::npos, c.corrected) << said;
  }
}

// A loop of one curve-less coedge along the given (u, v) points, not closed back (a rim round the
// cylinder ends where it starts, a period on).
std::string uv_path(const std::vector<double>& uv) {
  std::string t = "loop n_curves 1\npolyline n_points " + std::to_string(uv.size() / 2) + "\n";
  for (size_t k = 0; k < uv.size(); k += 2) t += std::to_string(uv[k]) + " " + std::to_string(uv[k + 1]) + "\n";
  return t;
}

TEST_F(ReferenceKinds, RimsRoundTheCylinderArePairedAndALoopBetweenThemMadeAHole) {
  const std::vector<double> low_forward = {0, 0.2, 0.5, 0.2, 1, 0.2}, low_backward = {1, 0.2, 0.5, 0.2, 0, 0.2};
  const std::vector<double> high_forward = {0, 0.8, 0.5, 0.8, 1, 0.8}, high_backward = {1, 0.8, 0.5, 0.8, 0, 0.8};
  const std::vector<double> ccw = {0.4, 0.4, 0.6, 0.4, 0.6, 0.6, 0.4, 0.6}, cw = {0.4, 0.4, 0.4, 0.6, 0.6, 0.6, 0.6, 0.4};
  struct seam_case {
    const char* what;
    std::vector<double> low, high, middle;
    bool corrected;  // the middle loop is turned with "correcting(2)"
  };
  const seam_case cases[] = {
      {"both rims forward: the upper one turns, the middle loop becomes a hole", low_forward, high_forward, ccw, true},
      {"rims the wrong way round both turn; a hole stays", low_backward, high_forward, cw, false},
      {"rims already paired stay", low_forward, high_backward, cw, false},
  };
  for (const seam_case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    testing::internal::CaptureStdout();
    const int read = read_text("define_surface name cyl family W\niproj_surface id 7 n_loops 3\n" + uv_path(c.low) +
                               uv_path(c.high) + uv_loop(c.middle));
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_EQ(read, 0) << g_out;
    reference_surface* s = as_reference_surface(pj_surface(pj_surface_index("cyl")));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->n_loops, 3) << said;
    // The surface lies above the lower rim (forward in u) and below the upper one (backward).
    double m = 0;
    EXPECT_EQ(loop_seam_crossings(s, *s->loops[0], 0, &m), 1);
    EXPECT_NEAR(m, 0.2, 1e-9);
    EXPECT_EQ(loop_seam_crossings(s, *s->loops[1], 0, &m), -1);
    EXPECT_NEAR(m, 0.8, 1e-9);
    EXPECT_EQ(loop_area(*s->loops[0]), 0);  // a rim encloses nothing by itself
    EXPECT_EQ(loop_area(*s->loops[2]), -1);
    EXPECT_EQ(said.find("correcting(2) loop orientation in surface cyl") != std::string::npos, c.corrected) << said;
  }
}

TEST_F(ReferenceKinds, TheTrimTestTakesNoSeamJumpForABoundary) {
  // Between the rims v = 0.05 and v = 0.95 a diamond hole round the seam point (0, 0.5): its
  // pcurve jumps across the parameter range from (1, 0.7) to (0, 0.7) and from (0, 0.3) to (1, 0.3)
  // where it crosses the seam. The jumps are no boundary: a point just above one is on the surface,
  // and so is one whose nearest pcurve point is a jump's end (below the lower jump, above the upper
  // one, on either side of the seam): the pcurve goes on beyond the jump, not along it.
  // (The count on its own line: the loops are taken as given, not oriented.)
  const std::string t = "define_surface name cyl family W\niproj_surface id 7\n3\n" +
                        uv_path({0, 0.05, 0.5, 0.05, 1, 0.05}) + uv_path({1, 0.95, 0.5, 0.95, 0, 0.95}) +
                        uv_path({1, 0.3, 0.8, 0.5, 1, 0.7, 0, 0.7, 0.2, 0.5, 0, 0.3, 1, 0.3});
  ASSERT_EQ(read_text(t), 0) << g_out;
  const reference_surface* s = as_reference_surface(pj_surface(pj_surface_index("cyl")));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->n_loops, 3);
  struct trim_point {
    double uv[2];
    int inside;
  };
  const trim_point cases[] = {{{0.5, 0.71}, 1}, {{0.5, 0.29}, 1}, {{0.5, 0.5}, 1},  {{0.9, 0.5}, 0},
                              {{0.1, 0.5}, 0},  {{0.0, 0.5}, 0},  {{1.0, 0.5}, 0},  {{0.5, 0.03}, 0},
                              {{0.5, 0.97}, 0}, {{0.0, 0.2}, 1}, {{1.0, 0.2}, 1}, {{0.0, 0.8}, 1}, {{1.0, 0.8}, 1},
                              {{0.01, 0.2}, 1}, {{0.99, 0.2}, 1}, {{0.01, 0.8}, 1}, {{0.99, 0.8}, 1}, {{0.0, 0.29}, 1}, {{0.0, 0.31}, 0}};
  for (const trim_point& c : cases)
    EXPECT_EQ(iproj_surface_inside_loops(s, c.uv, 0.0f), c.inside) << c.uv[0] << " " << c.uv[1];
}

TEST_F(ReferenceKinds, ASingleLoopAcrossTheSeamKeepsItsSenseAndItsInside) {
  // Patches round the seam u = 0 = 1, each given as one polyline cut at the seam (a jump across
  // the range there). Taken as a plain polygon such a loop's area holds the jumps' rectangle,
  // which reverses its sign; measured across the seam it is the patch's own.
  // The rectangle u in [0.8, 1.2], v in [0.2, 0.8] jumps along its sides v = 0.2 and v = 0.8, in
  // a line with the points on either side of the jump.
  const std::vector<double> rectangle = {0.8, 0.2, 1, 0.2, 0, 0.2, 0.2, 0.2, 0.2, 0.8, 0, 0.8, 1, 0.8, 0.8, 0.8};
  // The diamond round (0, 0.5) of half widths 0.15 in u and 0.25 in v jumps at its lowest and
  // highest corners.
  const std::vector<double> diamond = {0.85, 0.5, 1, 0.25, 0, 0.25, 0.15, 0.5, 0, 0.75, 1, 0.75};
  auto reversed = [](const std::vector<double>& uv) {
    std::vector<double> r;
    for (size_t k = uv.size(); k >= 2; k -= 2) r.insert(r.end(), {uv[k - 2], uv[k - 1]});
    return r;
  };
  struct seam_loop_case {
    const char* what;
    std::vector<double> loop;
    bool corrected;  // the single-loop correction is reported
  };
  const seam_loop_case cases[] = {
      {"a counter-clockwise rectangle: kept", rectangle, false},
      {"a clockwise rectangle: turned", reversed(rectangle), true},
      {"a counter-clockwise diamond: kept", diamond, false},
      {"a clockwise diamond: turned", reversed(diamond), true},
  };
  struct trim_point {
    double uv[2];
    int inside;
  };
  const trim_point points[] = {{{0.0, 0.5}, 1},  {{1.0, 0.5}, 1},  {{0.9, 0.5}, 1},  {{0.1, 0.5}, 1},
                               {{0.02, 0.45}, 1}, {{0.98, 0.6}, 1}, {{0.5, 0.5}, 0},  {{0.3, 0.5}, 0},
                               {{0.7, 0.5}, 0},  {{0.0, 0.1}, 0},  {{0.9, 0.9}, 0},  {{0.0, 0.85}, 0}};
  for (const seam_loop_case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    testing::internal::CaptureStdout();
    const int read = read_text("define_surface name cyl family W\niproj_surface id 7 n_loops 1\n" + uv_loop(c.loop));
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_EQ(read, 0) << g_out;
    const reference_surface* s = as_reference_surface(pj_surface(pj_surface_index("cyl")));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->n_loops, 1);
    EXPECT_EQ(loop_area(*s->loops[0]), 1);
    EXPECT_EQ(said.find("correcting(1) loop orientation in surface cyl") != std::string::npos, c.corrected) << said;
    for (const trim_point& q : points)
      EXPECT_EQ(iproj_surface_inside_loops(s, q.uv, 0.0f), q.inside) << q.uv[0] << " " << q.uv[1];
  }
}

TEST_F(ReferenceKinds, PcurvesAPeriodOffAreMovedIntoTheRangeOfTheClosedDirection) {
  // u runs round the cylinder in [0, 1]; the loop was given one period on (and one back in v,
  // which is open and stays).
  std::string t = "define_surface name cyl family W\niproj_surface id 7 n_loops 1\n" +
                  uv_loop({1.2, 1.2, 1.4, 1.2, 1.4, 1.4, 1.2, 1.4});
  ASSERT_EQ(read_text(t), 0) << g_out;
  reference_surface* s = as_reference_surface(pj_surface(pj_surface_index("cyl")));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->n_loops, 1);
  const std::vector<double>& p = s->loops[0]->coedges[0]->p_curve->pnts;
  ASSERT_FALSE(p.empty());
  for (size_t k = 0; k < p.size(); k += 2) {
    EXPECT_GE(p[k], 0.2 - 1e-9);
    EXPECT_LE(p[k], 0.4 + 1e-9);
    EXPECT_GE(p[k + 1], 1.2 - 1e-9);
    EXPECT_LE(p[k + 1], 1.4 + 1e-9);
  }
}

TEST_F(ReferenceKinds, OfTwoLoopsCrossingWhereTheyStartTheSmallerGoesUnlessTheSurfaceIsClosed) {
  // Both triangles leave (0.5, 0.5); the small one's ends sit beside the other's end: a crossing.
  const std::string loops = uv_loop({0.1, 0.1, 0.9, 0.1, 0.9, 0.9, 0.1, 0.9}) + uv_loop({0.5, 0.5, 0.7, 0.3, 0.7, 0.7}) +
                            uv_loop({0.5, 0.5, 0.4, 0.4, 0.4, 0.6});
  for (int closed_u : {0, 1}) {
    SCOPED_TRACE(closed_u ? "closed in u" : "open");
    TearDown();
    SetUp();
    g_closed_u = closed_u;
    testing::internal::CaptureStdout();
    const int read = read_text("define_surface name cyl family W\niproj_surface id 7 n_loops 3\n" + loops);
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_EQ(read, 0) << g_out;
    const reference_surface* s = as_reference_surface(pj_surface(pj_surface_index("cyl")));
    ASSERT_NE(s, nullptr);
    if (closed_u) {
      // Loops meet at the seam of a closed surface by design: none goes.
      EXPECT_EQ(s->n_loops, 3);
      EXPECT_EQ(said.find("impossible loop connections"), std::string::npos) << said;
      continue;
    }
    ASSERT_EQ(s->n_loops, 2) << said;
    EXPECT_NE(said.find("impossible loop connections at 0.5 0.5 for surface cyl\n"), std::string::npos) << said;
    EXPECT_NE(said.find("I am deleting loop 2\n"), std::string::npos) << said;
    // The small triangle (u down to 0.4) is gone; the two kept loops stay right of it.
    for (int i = 0; i < s->n_loops; ++i)
      for (const auto& c : s->loops[i]->coedges)
        for (size_t k = 0; k < c->p_curve->pnts.size(); k += 2)
          EXPECT_FALSE(c->p_curve->pnts[k] > 0.35 && c->p_curve->pnts[k] < 0.45) << "loop " << i;
  }
}

TEST_F(ReferenceKinds, ASegmentEndingOnTheExactSurfaceFindsTheFacetsInsideIt) {
  // 64 facets round: mid-facet the triangulation lies 0.0012 inside the circle, within the
  // CAD system's deviation of 0.01. A segment coming in from outside along the middle of the first
  // facet stops on the circle (short of the facet) or 0.02 before it (beyond the deviation).
  g_bend_nu = 65;
  reference_surface* s = surface("");
  ASSERT_NE(s, nullptr);
  const double angle = k_two_pi / 128.0;
  struct end_case {
    const char* what;
    double end_radius;
    int hits;
  };
  const end_case cases[] = {{"ending on the circle", 1.0, 1}, {"ending before it", 1.02, 0}};
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.what);
    const float a[3] = {float(2 * std::cos(angle)), float(2 * std::sin(angle)), 0.5f};
    const float b[3] = {float(c.end_radius * std::cos(angle)), float(c.end_radius * std::sin(angle)), 0.5f};
    float params[10], misses[10];
    int ids[10];
    ASSERT_EQ(pj_intersect_segment_surfaces(a, b, 1e-4f, params, ids, misses), c.hits);
    // The hit is on the exact surface, the segment's end.
    if (c.hits == 1) {
      EXPECT_NEAR(params[0], 1.0, 1e-5);
    }
  }
}

TEST_F(ReferenceKinds, WithCheckLoopsTheFootStaysOnTheTrimmedPart) {
  // The loop keeps the half u < 0.5 of the strip; the point lies off the other half, at u = 0.7.
  const double a = k_two_pi * 0.7;
  const double p[3] = {2 * std::cos(a), 2 * std::sin(a), 0.5};
  for (int check : {0, 1}) {
    SCOPED_TRACE(check ? "check_loops 1" : "check_loops 0");
    TearDown();
    SetUp();
    g_closed_u = 0;
    ASSERT_EQ(read_text("define_surface name cyl family W\niproj_surface id 7 n_loops 1 check_loops " +
                        std::to_string(check) + "\n" + uv_loop({0.02, 0.02, 0.48, 0.02, 0.48, 0.98, 0.02, 0.98})),
              0)
        << g_out;
    const reference_surface* s = as_reference_surface(pj_surface(pj_surface_index("cyl")));
    ASSERT_NE(s, nullptr);
    double foot[3], normal[3], params[4];
    int id = -1;
    ASSERT_EQ(pj_project_to_surfaces(p, DBL_MAX, foot, normal, &id, params, 0, 0), 1);
    double u = std::atan2(foot[1], foot[0]) / k_two_pi;
    if (u < 0) u += 1.0;
    if (check) {
      EXPECT_GT(u, 0.02 - 1e-9);
      EXPECT_LT(u, 0.48 + 1e-9);
    } else {
      EXPECT_NEAR(u, 0.7, 1e-9);
    }
  }
}

TEST_F(ReferenceKinds, WithCheckLoopsAndNoNodeParametersTheCadSystemProjects) {
  // The facets cannot be trimmed without node parameters: the CAD system finds the foot and keeps
  // it on the part u < 0.5 that the loop keeps.
  struct cad_case {
    const char* what;
    double u;
    int found;
  };
  const cad_case cases[] = {{"on the trimmed part", 0.25, 1}, {"off it", 0.7, 0}};
  for (const cad_case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    g_closed_u = 0;
    g_no_node_params = 1;
    ASSERT_EQ(read_text("define_surface name cyl family W\niproj_surface id 7 n_loops 1 check_loops 1\n" +
                        uv_loop({0.02, 0.02, 0.48, 0.02, 0.48, 0.98, 0.02, 0.98})),
              0)
        << g_out;
    const double a = k_two_pi * c.u;
    const double p[3] = {2 * std::cos(a), 2 * std::sin(a), 0.5};
    double foot[3], normal[3], params[4];
    int id = -1;
    g_cad_projections = 0;
    ASSERT_EQ(pj_project_to_surfaces(p, DBL_MAX, foot, normal, &id, params, PROJECTION_NO_REFINE, 0), c.found);
    EXPECT_GT(g_cad_projections, 0);
    if (!c.found) continue;
    // The exact foot and its (u, v), not a facet point.
    EXPECT_NEAR(foot[0], std::cos(a), 1e-12);
    EXPECT_NEAR(foot[1], std::sin(a), 1e-12);
    EXPECT_NEAR(params[0], c.u, 1e-12);
    EXPECT_NEAR(params[1], 0.5, 1e-12);
  }
}

TEST_F(ReferenceKinds, TheCadSystemsCallbackProjectsOntoTheModelInTheCadFrame) {
  // Moved by 10 in x and reversed: the callback takes the CAD point into the model, projects it
  // onto the facets and gives the foot and (u, v) back in the CAD frame and order.
  g_bend_nu = 65;
  reference_surface* s = surface("reversed 1 is_one 0 trans 1 0 0 0 1 0 0 0 1 10 0 0");
  ASSERT_NE(s, nullptr);
  const double a = k_two_pi * 0.3;
  // Just off the surface, so that the facet foot lies on the point's radius.
  const double q[3] = {1.01 * std::cos(a), 1.01 * std::sin(a), 0.25};
  double foot[3], uv[2] = {-1, -1};
  ASSERT_EQ(iproj_projection_callback(s, q, foot, uv, 0, nullptr), 1);
  // 64 facets round lie within 0.0013 of the circle.
  EXPECT_NEAR(std::hypot(foot[0], foot[1]), 1.0, 2e-3);
  EXPECT_NEAR(std::atan2(foot[1], foot[0]), a, 1e-3);
  EXPECT_NEAR(foot[2], 0.25, 1e-6);
  EXPECT_NEAR(uv[0], 0.3, 1e-3);
  EXPECT_NEAR(uv[1], 0.25, 1e-6);
  EXPECT_EQ(iproj_projection_callback(nullptr, q, foot, uv, 0, nullptr), 0);
}

TEST_F(ReferenceKinds, ACadProjectionAskingTheModelBackDoesNotRecurse) {
  // Without node parameters a checked surface is projected by the CAD system, which here asks the
  // model back; the model's answer for it comes from the facets and never asks the CAD system.
  g_closed_u = 0;
  g_no_node_params = 1;
  g_bend_nu = 65;
  ASSERT_EQ(read_text("define_surface name cyl family W\niproj_surface id 7 n_loops 1 check_loops 1\n" +
                      uv_loop({0.02, 0.02, 0.48, 0.02, 0.48, 0.98, 0.02, 0.98})),
            0)
      << g_out;
  g_project_calls_back = 1;
  const double a = k_two_pi * 0.25;
  const double p[3] = {2 * std::cos(a), 2 * std::sin(a), 0.5};
  double foot[3], normal[3];
  int id = -1;
  g_cad_projections = 0;
  ASSERT_EQ(pj_project_to_surfaces(p, DBL_MAX, foot, normal, &id, nullptr, PROJECTION_NO_REFINE, 0), 1);
  EXPECT_NEAR(std::hypot(foot[0], foot[1]), 1.0, 2e-3);
  // One CAD request per leaf searched, none from inside the callback.
  const int leaves = g_cad_projections;
  EXPECT_GT(leaves, 0);
  g_cad_projections = 0;
  ASSERT_EQ(pj_project_to_surfaces(p, DBL_MAX, foot, normal, &id, nullptr, PROJECTION_NO_REFINE, 0), 1);
  EXPECT_EQ(g_cad_projections, leaves);
}

int count_triangle(const float*, const float*, const float*, float, void* data) {
  ++*static_cast<int*>(data);
  return 0;
}

TEST_F(ReferenceKinds, WithoutATriangulationTheSurfaceIsSearchedOnItsSampleGrid) {
  // No triangulation: the cylinder is sampled on 80 x 80 lines over its range, the loop (when
  // given) keeps the half u < 0.5.
  const double far_a = k_two_pi * 0.3, trimmed_a = k_two_pi * 0.7;
  const float across_y[2][3] = {{0.5f, -2.0f, 0.5f}, {0.5f, 2.0f, 0.5f}};  // crosses at u = 1/6 and 5/6
  for (int trimmed : {0, 1}) {
    SCOPED_TRACE(trimmed ? "the half u < 0.5" : "untrimmed");
    TearDown();
    SetUp();
    g_closed_u = 0;
    g_no_tessellation = 1;
    const std::string loops = trimmed ? "1\n" + uv_loop({0.02, 0.02, 0.48, 0.02, 0.48, 0.98, 0.02, 0.98}) : "0\n";
    ASSERT_EQ(read_text("define_surface name cyl family W\niproj_surface id 7 n_loops " + loops), 0) << g_out;
    reference_surface* s = as_reference_surface(pj_surface(pj_surface_index("cyl")));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->npnts, 0);
    ASSERT_EQ(s->grid_nu, 80);
    ASSERT_EQ(s->grid_nv, 80);
    int triangles = 0;
    int stopped = 0;
    EXPECT_EQ(surface_kind_of(s)->traverse_triangles(s, 0, count_triangle, nullptr, &triangles, &stopped), 0);
    // The leaves off the kept half are gone; the cells the loop crosses give their trimmed pieces.
    if (trimmed) {
      EXPECT_GT(triangles, 79 * 79 * 9 / 10);
      EXPECT_LT(triangles, 79 * 79 * 11 / 10);
    } else {
      EXPECT_EQ(triangles, 2 * 79 * 79);
    }
    // On the grid alone the foot is a grid-cell point (the chords of 79 cells round lie within
    // 8e-4 of the circle); refined by the CAD system it is exact.
    const double a = trimmed ? trimmed_a : far_a;
    const double p[3] = {1.01 * std::cos(a), 1.01 * std::sin(a), 0.5};
    double foot[3], normal[3], params[4];
    int id = -1;
    ASSERT_EQ(pj_project_to_surfaces(p, DBL_MAX, foot, normal, &id, params, PROJECTION_NO_REFINE, 0), 1);
    double u = std::atan2(foot[1], foot[0]) / k_two_pi;
    if (u < 0) u += 1.0;
    if (trimmed) {
      // The nearest point of the kept half: its edge u = 0.48.
      EXPECT_NEAR(u, 0.48, 2e-3);
    } else {
      EXPECT_NEAR(std::hypot(foot[0], foot[1]), 1.0, 1e-3);
      EXPECT_NEAR(u, 0.3, 1e-3);
      EXPECT_NEAR(params[0], 0.3, 1e-3);
      EXPECT_NEAR(params[1], 0.5, 1e-3);
      ASSERT_EQ(pj_project_to_surfaces(p, DBL_MAX, foot, normal, &id, params, 0, 0), 1);
      EXPECT_NEAR(foot[0], std::cos(a), 1e-9);
      EXPECT_NEAR(foot[1], std::sin(a), 1e-9);
    }
    float hits[10], misses[10];
    int ids[10];
    EXPECT_EQ(pj_intersect_segment_surfaces(across_y[0], across_y[1], 1e-4f, hits, ids, misses), trimmed ? 1 : 2);
    // A size set later reaches every node of the grid's tree.
    s->set_max_size(0.05f);
    std::vector<const sub_surface*> nodes{surface_kind_of(s)->search_root(s)};
    while (!nodes.empty()) {
      const sub_surface* n = nodes.back();
      nodes.pop_back();
      ASSERT_FLOAT_EQ(n->minms, 0.05f);
      for (const sub_surface* c : n->subsurfs)
        if (c) nodes.push_back(c);
    }
  }
}

// The leaves of a search tree, in order.
void leaves_of(const sub_surface* n, std::vector<const sub_surface*>& out) {
  if (!n) return;
  if (!n->subsurfs[0] && !n->subsurfs[1]) {
    out.push_back(n);
    return;
  }
  for (const sub_surface* c : n->subsurfs) leaves_of(c, out);
}

// Whether (u, v) lies within 1e-9 of a pcurve segment of the surface's loops.
bool near_a_pcurve(const reference_surface* s, const double uv[2]) {
  for (int i = 0; i < s->n_loops; ++i)
    for (const std::unique_ptr<coedge>& c : s->loops[i]->coedges) {
      const std::vector<double>& p = c->p_curve->pnts;
      for (size_t k = 2; k + 1 < p.size(); k += 2) {
        const double e[2] = {p[k] - p[k - 2], p[k + 1] - p[k - 1]}, d[2] = {uv[0] - p[k - 2], uv[1] - p[k - 1]};
        const double ee = e[0] * e[0] + e[1] * e[1];
        const double t = ee > 0 ? std::clamp((e[0] * d[0] + e[1] * d[1]) / ee, 0.0, 1.0) : 0.0;
        if (std::hypot(d[0] - t * e[0], d[1] - t * e[1]) < 1e-9) return true;
      }
    }
  return false;
}

// The strip u, v in [0.02, 0.98] with an elliptic hole of 400 pcurve points in its middle
// (half-axes 0.2 in u, 0.3 in v).
std::string strip_with_round_hole() {
  std::vector<double> ellipse;
  for (int k = 0; k < 400; ++k) {
    const double a = k_two_pi * k / 400;
    ellipse.insert(ellipse.end(), {0.5 + 0.2 * std::cos(a), 0.5 - 0.3 * std::sin(a)});  // clockwise
  }
  return " n_loops 2\n" + uv_loop({0.02, 0.02, 0.98, 0.02, 0.98, 0.98, 0.02, 0.98}) + uv_loop(ellipse);
}
// The band v in [0.05, 0.95] round the cylinder with a diamond hole across its seam (corners
// u = 0 and 0.2, -0.2 at v = 0.5; its pcurve jumps across the range there). The count on its own
// line: the loops are taken as given, not oriented.
std::string band_with_hole_across_the_seam() {
  return "\n3\n" + uv_path({0, 0.05, 0.5, 0.05, 1, 0.05}) + uv_path({1, 0.95, 0.5, 0.95, 0, 0.95}) +
         uv_path({1, 0.3, 0.8, 0.5, 1, 0.7, 0, 0.7, 0.2, 0.5, 0, 0.3, 1, 0.3});
}

TEST_F(ReferenceKinds, OnItsSampleGridEachPieceKeepsTheLoopsClippedToItsBoxAndAnswersAsTheLoops) {
  // The cylinder sampled on 80 x 80 lines, an elliptic hole of many pcurve points in the middle of
  // the open strip, or a diamond hole across the seam of the cylinder (its pcurve jumps across the range there).
  struct clip_case {
    const char* what;
    int closed_u;
    std::string loops;
  };
  const clip_case cases[] = {
      {"a round hole in the strip", 0, strip_with_round_hole()},
      {"a hole across the seam", 1, band_with_hole_across_the_seam()},
  };
  for (const clip_case& c : cases) {
    SCOPED_TRACE(c.what);
    reference_surface* s = sampled_cylinder(c.closed_u, c.loops);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->grid_nu, 80);
    const parametric_surface_ops& ops = surface_kind_of(s)->parametric;
    ASSERT_NE(ops.node_polylines, nullptr);
    ASSERT_NE(ops.classify_piece_point, nullptr);
    std::vector<const sub_surface*> leaves;
    leaves_of(surface_kind_of(s)->search_root(s), leaves);
    ASSERT_GT(leaves.size(), 100u);
    int trimmed = 0, disagreements = 0;
    for (const sub_surface* leaf : leaves) {
      const auto* p = static_cast<const param_subsurface*>(leaf);
      const double lo[2] = {s->grid_u[p->index_lo[0]], s->grid_v[p->index_lo[1]]};
      const double hi[2] = {s->grid_u[p->index_hi[0]], s->grid_v[p->index_hi[1]]};
      int count = 0;
      const trim_polyline* lines = ops.node_polylines(leaf, &count);
      if (count > 0) ++trimmed;
      // A piece's trim polylines are its own: inside its box, with their surface points.
      for (int l = 0; l < count; ++l)
        for (int k = 0; k < lines[l].count; ++k) {
          const double* uv = lines[l].uv + 2 * k;
          ASSERT_TRUE(uv[0] >= lo[0] - 1e-12 && uv[0] <= hi[0] + 1e-12 && uv[1] >= lo[1] - 1e-12 && uv[1] <= hi[1] + 1e-12)
              << uv[0] << " " << uv[1];
          double e[9];
          iproj_surface_eval(s, uv, e, 0);
          EXPECT_NEAR(lines[l].points[3 * k], e[0], 1e-6);
          EXPECT_NEAR(lines[l].points[3 * k + 2], e[2], 1e-6);
        }
      // Its answers are those of the whole loops at a lattice of its points.
      for (double fu : {0.13, 0.37, 0.61, 0.87})
        for (double fv : {0.22, 0.48, 0.79}) {
          const double uv[2] = {lo[0] + fu * (hi[0] - lo[0]), lo[1] + fv * (hi[1] - lo[1])};
          const int piece = ops.classify_piece_point(s, leaf, uv, 0.0, nullptr, nullptr);
          if (near_a_pcurve(s, uv)) continue;  // on the boundary either answer holds
          if (piece != iproj_surface_inside_loops(s, uv, 0.0f)) ++disagreements;
        }
    }
    EXPECT_GT(trimmed, 0);
    EXPECT_LT(trimmed, static_cast<int>(leaves.size()));
    EXPECT_EQ(disagreements, 0);
  }
}

double triangle_area(const float* a, const float* b, const float* c) {
  double e[3], f[3];
  for (int k = 0; k < 3; ++k) e[k] = double(b[k]) - a[k], f[k] = double(c[k]) - a[k];
  return 0.5 * std::sqrt(std::pow(e[1] * f[2] - e[2] * f[1], 2) + std::pow(e[2] * f[0] - e[0] * f[2], 2) +
                         std::pow(e[0] * f[1] - e[1] * f[0], 2));
}

int add_triangle_area(const float* a, const float* b, const float* c, float, void* data) {
  *static_cast<double*>(data) += triangle_area(a, b, c);
  return 0;
}

TEST_F(ReferenceKinds, OnItsSampleGridAPieceTheLoopsCrossIsOneCellTriangulatedWithinThem) {
  // The cylinder sampled on 80 x 80 lines (radius 1, height 1: a (u, v) area A is 2 pi A on the
  // surface). A piece the loops cross is split down to one cell and triangulated inside the
  // loops, so the walked triangles cover the trimmed part and nothing beside it, and projections
  // and line hits on such a piece read its triangles.
  struct radial {
    double u, v;
    int hits;  // of a segment from radius 0.5 to 1.5 at (u, v)
  };
  struct piece_case {
    const char* what;
    int closed_u;
    std::string loops;
    double area;            // of the trimmed part in (u, v)
    double query[2];        // a point just off the surface above (u, v) on no trimmed part ...
    double foot[2];         // ... projects to the nearest point of the trimmed part there
    radial rays[2];
  };
  const double ellipse_area = 0.5 * 400 * 0.2 * 0.3 * std::sin(k_two_pi / 400);
  const piece_case cases[] = {
      {"the half u < 0.5", 0, " n_loops 1\n" + uv_loop({0.02, 0.02, 0.48, 0.02, 0.48, 0.98, 0.02, 0.98}), 0.46 * 0.96,
       {0.7, 0.5}, {0.48, 0.5}, {{0.47, 0.5, 1}, {0.49, 0.5, 0}}},
      {"a round hole in the strip", 0, strip_with_round_hole(), 0.96 * 0.96 - ellipse_area, {0.5, 0.45},
       {0.5, 0.2}, {{0.5, 0.185, 1}, {0.5, 0.21, 0}}},
      {"a hole across the seam", 1, band_with_hole_across_the_seam(), 0.9 - 0.08, {0.0, 0.45}, {0.0037, 0.3037},
       {{0.006, 0.285, 1}, {0.006, 0.335, 0}}},
  };
  for (const piece_case& c : cases) {
    SCOPED_TRACE(c.what);
    reference_surface* s = sampled_cylinder(c.closed_u, c.loops);
    ASSERT_NE(s, nullptr);
    const parametric_surface_ops& ops = surface_kind_of(s)->parametric;
    ASSERT_NE(ops.node_piece_triangles, nullptr);
    std::vector<const sub_surface*> leaves;
    leaves_of(surface_kind_of(s)->search_root(s), leaves);
    int pieces = 0, outside = 0;
    for (const sub_surface* leaf : leaves) {
      const auto* p = static_cast<const param_subsurface*>(leaf);
      int lines = 0;
      (void)ops.node_polylines(leaf, &lines);
      int count = 0;
      const int* t = ops.node_piece_triangles(leaf, &count);
      if (lines == 0) {
        EXPECT_EQ(t, nullptr);
        continue;
      }
      ++pieces;
      ASSERT_EQ(p->index_hi[0] - p->index_lo[0], 1);
      ASSERT_EQ(p->index_hi[1] - p->index_lo[1], 1);
      ASSERT_NE(t, nullptr);
      ASSERT_GT(count, 0);
      // Every triangle lies in the piece's cell and on the trimmed part.
      for (int k = 0; k < count; ++k) {
        double centre[2] = {0, 0};
        for (int q = 0; q < 3; ++q) {
          double uv[2];
          ASSERT_NE(param_piece_point(leaf, t[3 * k + q], uv), nullptr);
          EXPECT_GE(uv[0], s->grid_u[p->index_lo[0]] - 1e-12);
          EXPECT_LE(uv[0], s->grid_u[p->index_hi[0]] + 1e-12);
          centre[0] += uv[0] / 3, centre[1] += uv[1] / 3;
        }
        if (!iproj_surface_inside_loops(s, centre, 0.0f) && !near_a_pcurve(s, centre)) ++outside;
      }
    }
    EXPECT_GT(pieces, 0);
    EXPECT_EQ(outside, 0);
    double area = 0.0;
    int stopped = 0;
    EXPECT_EQ(surface_kind_of(s)->traverse_triangles(s, 0, add_triangle_area, nullptr, &area, &stopped), 0);
    EXPECT_NEAR(area, k_two_pi * c.area, 2e-3 * k_two_pi * c.area);
    // Off the trimmed part the foot is its nearest boundary point.
    const double a = k_two_pi * c.query[0];
    const double p[3] = {1.01 * std::cos(a), 1.01 * std::sin(a), c.query[1]};
    double foot[3], normal[3], params[4];
    int id = -1;
    ASSERT_EQ(pj_project_to_surfaces(p, DBL_MAX, foot, normal, &id, params, PROJECTION_NO_REFINE, 0), 1);
    double u = std::atan2(foot[1], foot[0]) / k_two_pi;
    if (u < -0.5 + c.foot[0]) u += 1.0;
    if (c.closed_u) u = std::min(std::fabs(u), std::fabs(1.0 - u));  // either side of the seam
    EXPECT_NEAR(u, c.foot[0], 3e-3);
    EXPECT_NEAR(foot[2], c.foot[1], 3e-3);
    for (const radial& r : c.rays) {
      SCOPED_TRACE(r.v);
      const double b = k_two_pi * r.u;
      const float from[3] = {static_cast<float>(0.5 * std::cos(b)), static_cast<float>(0.5 * std::sin(b)),
                             static_cast<float>(r.v)};
      const float to[3] = {static_cast<float>(1.5 * std::cos(b)), static_cast<float>(1.5 * std::sin(b)),
                           static_cast<float>(r.v)};
      float hits[4], misses[4];
      int ids[4];
      EXPECT_EQ(pj_intersect_segment_surfaces(from, to, 1e-4f, hits, ids, misses), r.hits);
    }
  }
}

// The triangles a walk met and their area.
struct walked {
  int triangles = 0;
  double area = 0.0;
};

int walk_triangle(const float* a, const float* b, const float* c, float, void* data) {
  auto* w = static_cast<walked*>(data);
  ++w->triangles;
  w->area += triangle_area(a, b, c);
  return 0;
}

int walk_triangle_in_doubles(const double* a, const double* b, const double* c, double size, void* data) {
  float f[3][3];
  for (int k = 0; k < 3; ++k)
    f[0][k] = static_cast<float>(a[k]), f[1][k] = static_cast<float>(b[k]), f[2][k] = static_cast<float>(c[k]);
  return walk_triangle(f[0], f[1], f[2], static_cast<float>(size), data);
}

TEST_F(ReferenceKinds, EachSearchLeafWalksTheTrianglesOfTheSurfaceThere) {
  // The size searches walk the triangles of single leaves: together the leaves give what the
  // whole surface gives, its triangulation's or, on the sample grid, the cells and trimmed pieces.
  // A walk in double precision gives the same triangles.
  struct walk_case {
    const char* what;
    bool triangulated;
    int closed_u;
    std::string loops;
  };
  const walk_case cases[] = {
      {"the CAD triangulation", true, 1, ""},
      {"the untrimmed sample grid", false, 0, " n_loops 0\n"},
      {"a round hole on the sample grid", false, 0, strip_with_round_hole()},
      {"a hole across the seam on the sample grid", false, 1, band_with_hole_across_the_seam()},
  };
  for (const walk_case& c : cases) {
    SCOPED_TRACE(c.what);
    reference_surface* s = nullptr;
    if (c.triangulated) {
      TearDown();
      SetUp();
      s = surface("");
    } else {
      s = sampled_cylinder(c.closed_u, c.loops);
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(iproj_surface_grid_mode(s), !c.triangulated);
    walked whole;
    int stopped = 0;
    EXPECT_EQ(surface_kind_of(s)->traverse_triangles(s, 0, walk_triangle, nullptr, &whole, &stopped), 0);
    ASSERT_GT(whole.triangles, 0);
    std::vector<const sub_surface*> leaves;
    leaves_of(surface_kind_of(s)->search_root(s), leaves);
    walked by_leaf;
    testing::internal::CaptureStdout();
    for (const sub_surface* leaf : leaves) {
      int stop = -1;
      EXPECT_EQ(node_traverse_triangles(leaf, 0, walk_triangle, &by_leaf, &stop), 0);
      EXPECT_EQ(stop, 0);
    }
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said.find("not implemented"), std::string::npos) << said;
    EXPECT_EQ(by_leaf.triangles, whole.triangles);
    EXPECT_NEAR(by_leaf.area, whole.area, 1e-9 * whole.area);
    walked in_doubles;
    EXPECT_EQ(surface_kind_of(s)->traverse_triangles(s, 0, nullptr, walk_triangle_in_doubles, &in_doubles, &stopped), 0);
    EXPECT_EQ(in_doubles.triangles, whole.triangles);
    EXPECT_EQ(in_doubles.area, whole.area);
  }
}

// A walk's triangles with their area signed by the normal against the cylinder's outward
// direction; stop_after > 0 stops the walk at that triangle.
struct oriented_walk {
  int triangles = 0;
  double area = 0.0, unsigned_area = 0.0;
  int stop_after = 0;
  static int add(const float* a, const float* b, const float* c, float, void* data) {
    auto* w = static_cast<oriented_walk*>(data);
    const double e[2][3] = {{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, {c[0] - a[0], c[1] - a[1], c[2] - a[2]}};
    const double n[3] = {e[0][1] * e[1][2] - e[0][2] * e[1][1], e[0][2] * e[1][0] - e[0][0] * e[1][2],
                         e[0][0] * e[1][1] - e[0][1] * e[1][0]};
    const double out = n[0] * (a[0] + b[0] + c[0]) + n[1] * (a[1] + b[1] + c[1]);
    const double area = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    w->area += out < 0 ? -area : area;
    w->unsigned_area += area;
    ++w->triangles;
    return w->stop_after > 0 && w->triangles >= w->stop_after ? 1 : 0;
  }
};

TEST_F(ReferenceKinds, CoarseWalksOfTheSampleGridTakeLargerPiecesWhole) {
  // Above level 0 a walk takes nodes of at most 2^level cells a side whole: a trimmed one is
  // triangulated from the loops cut to its box on first use, an untrimmed one in blocks of cells.
  // Fewer triangles cover the same trimmed part, none turned over, and the leaves keep theirs.
  struct coarse_case {
    const char* what;
    int closed_u;
    double bend;  // 1: the cylinder; small: nearly flat, where large flat pieces lose no area
    std::string loops;
    // Relative, against level 0, for levels 1 to 3 (coarse pieces simplify their chains a little).
    double area_tolerance;
  };
  const coarse_case cases[] = {
      {"a round hole in a nearly flat strip", 0, 0.05, strip_with_round_hole(), 0.005},
      {"a hole across the seam of the band", 1, 1.0, band_with_hole_across_the_seam(), 0.02},
  };
  auto walk = [](reference_surface* s, int level, int stop_after) {
    oriented_walk w;
    w.stop_after = stop_after;
    int stopped = -1;
    EXPECT_EQ(surface_kind_of(s)->traverse_triangles(s, level, oriented_walk::add, nullptr, &w, &stopped), 0);
    EXPECT_EQ(stopped, stop_after > 0 ? 1 : 0);
    return w;
  };
  for (const coarse_case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    g_closed_u = c.closed_u;
    g_bend = c.bend;
    g_no_tessellation = 1;
    ASSERT_EQ(read_text("define_surface name cyl family W\niproj_surface id 7" + c.loops), 0) << g_out;
    reference_surface* s = as_reference_surface(pj_surface(pj_surface_index("cyl")));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(iproj_surface_grid_mode(s));
    g_out.clear();
    const oriented_walk fine = walk(s, 0, 0);
    ASSERT_GT(fine.triangles, 0);
    EXPECT_NEAR(fine.unsigned_area, fine.area, 1e-9 * fine.area);
    int previous = fine.triangles;
    for (int level : {1, 2, 3, 30}) {
      SCOPED_TRACE(level);
      const oriented_walk w = walk(s, level, 0);
      EXPECT_LT(w.triangles, previous);
      EXPECT_NEAR(w.unsigned_area, w.area, 1e-9 * fine.area);
      if (level <= 3) {
        EXPECT_NEAR(w.area, fine.area, c.area_tolerance * fine.area);
      }
      previous = w.triangles;
    }
    // Walked again, each level gives what it gave; a stop at a coarse level ends the walk.
    const oriented_walk again = walk(s, 0, 0);
    EXPECT_EQ(again.triangles, fine.triangles);
    EXPECT_NEAR(again.area, fine.area, 1e-12 * fine.area);
    EXPECT_EQ(walk(s, 30, 0).triangles, previous);
    EXPECT_EQ(walk(s, 2, 3).triangles, 3);
    EXPECT_EQ(g_out.find("possible error"), std::string::npos) << g_out;
  }
}

TEST_F(ReferenceKinds, OnItsSampleGridChainsAlongACurveFromBothSidesAreMatched) {
  // A slit curve along the open strip at u = 0.25 (the line (0, 1, v)), v from 0.2 to 0.8; a
  // piece's chains run out along it with 5 points and back with 9. The side with fewer points is
  // re-sampled at the other's fractions, through the surface's own evaluation and projection.
  g_closed_u = 0;
  g_no_tessellation = 1;
  ASSERT_EQ(read_text("define_curve family W name slit\nunstruct_curve n_points 2 n_edges 1\n0 1 0.2\n0 1 0.8\n0 1\n"
                      "define_surface name cyl family W\niproj_surface id 7 n_loops 1\n" +
                      uv_loop({0.02, 0.02, 0.98, 0.02, 0.98, 0.98, 0.02, 0.98})),
            0)
      << g_out;
  reference_surface* s = as_reference_surface(pj_surface(pj_surface_index("cyl")));
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(iproj_surface_grid_mode(s));
  auto along_slit = [](const std::vector<double>& v) {
    uv_chain c;
    c.loop_index = 0;
    for (double x : v) c.pnts.insert(c.pnts.end(), {0.25, x});
    return c;
  };
  const std::vector<double> back = {0.8, 0.75, 0.7, 0.6, 0.5, 0.45, 0.4, 0.3, 0.2};
  param_subsurface piece;
  piece.owner = s;
  piece.edit().loops.push_back(along_slit({0.2, 0.3, 0.5, 0.6, 0.8}));
  piece.edit().loops.push_back(along_slit(back));
  const chain_match_surface ms = iproj_grid_match_surface(s);
  EXPECT_EQ(ms.period[0], 0.0);
  chain_match_replaced replaced;
  chain_strip strip;
  ASSERT_EQ(match_chain_pair(ms, &piece, 0, 2, &replaced, &strip, 0), 1);
  ASSERT_EQ(piece.loops()[0].npnts(), 9);
  ASSERT_EQ(piece.loops()[1].npnts(), 9);
  EXPECT_EQ(replaced.old_count[0], 5);
  for (int k = 0; k < 9; ++k) {
    EXPECT_NEAR(piece.loops()[0].pnts[2 * k], 0.25, 1e-6) << k;
    EXPECT_NEAR(piece.loops()[0].pnts[2 * k + 1], back[static_cast<size_t>(8 - k)], 1e-6) << k;
  }
  EXPECT_EQ(strip.triangles.size(), 3u * 2 * 8);
  // On the cylinder closed in u the period is the range's.
  EXPECT_EQ(iproj_grid_match_surface(sampled_cylinder(1, " n_loops 0\n")).period[0], 1.0);
}

struct size_range {
  float lo = FLT_MAX, hi = 0.0f;
};

int widen_size_range(const float*, const float*, const float*, float size, void* data) {
  auto* r = static_cast<size_range*>(data);
  r->lo = std::min(r->lo, size);
  r->hi = std::max(r->hi, size);
  return 0;
}

TEST_F(ReferenceKinds, OnItsSampleGridTheSurfaceKeepsSizesFromItsCurvature) {
  // The unit cylinder sampled on 80 x 80 lines: curvature radius 1 asks for 0.67 x 10 /
  // refinement, never below the floor (the natural size, or the surface's minimum when it has a
  // deviation); the border lines keep the surface's size. The cases run in order on one
  // surface, so each size update must start afresh (a coarser size after a finer one).
  g_closed_u = 0;
  g_no_tessellation = 1;
  ASSERT_EQ(read_text("define_surface name cyl family W\niproj_surface id 7 n_loops 0\n"), 0) << g_out;
  reference_surface* s = as_reference_surface(pj_surface(pj_surface_index("cyl")));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->grid_nu, 80);
  ASSERT_EQ(s->grid_nv, 80);
  s->set_max_size(5.0f);
  pj_model* m = pj_current_model();
  ASSERT_NE(m, nullptr);
  struct size_case {
    const char* name;
    float natural, refinement, dev, min, expect;
  };
  const size_case cases[] = {
      {"a deviation: the curvature radius", 0.0f, 10.0f, 0.01f, 0.2f, 0.67f},
      {"a deviation: the minimum as floor", 0.0f, 10.0f, 0.01f, 1.0f, 1.0f},
      {"a natural size at a finer refinement", 0.1f, 20.0f, 0.0f, 0.0f, 0.335f},
      {"a coarser natural size", 3.0f, 10.0f, 0.0f, 0.0f, 3.0f},
      {"neither: the surface's size", 0.0f, 10.0f, 0.0f, 0.0f, 5.0f},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.name);
    m->natural_size = c.natural;
    m->natural_size_refinement = c.refinement;
    s->dev = c.dev;
    s->min = c.min;
    m->sizes_changed = 1;
    pj_update_natural_sizes(0);
    const sub_surface* root = surface_kind_of(s)->search_root(s);
    ASSERT_NE(root, nullptr);
    EXPECT_NEAR(root->minms, c.expect, 0.01 * c.expect);
    if (c.expect < 5.0f) {
      ASSERT_EQ(s->grid_sizes.size(), size_t(80 * 80));
      EXPECT_NEAR(s->grid_sizes[40 + 40 * 80], c.expect, 0.01 * c.expect);
      EXPECT_EQ(s->grid_sizes[0], 5.0f);
      EXPECT_EQ(s->grid_sizes[79 + 40 * 80], 5.0f);
    }
    // Every cell has an interior corner: all are walked with the curvature size.
    size_range walked;
    int stopped = 0;
    EXPECT_EQ(surface_kind_of(s)->traverse_triangles(s, 0, widen_size_range, nullptr, &walked, &stopped), 0);
    EXPECT_NEAR(walked.lo, c.expect, 0.01 * c.expect);
    EXPECT_NEAR(walked.hi, c.expect, 0.01 * c.expect);
    // A smaller surface size still bounds every node.
    std::vector<const sub_surface*> nodes{root};
    while (!nodes.empty()) {
      const sub_surface* n = nodes.back();
      nodes.pop_back();
      ASSERT_LE(n->minms, 5.0f);
      for (const sub_surface* k : n->subsurfs)
        if (k) nodes.push_back(k);
    }
  }
  // A copy keeps the sizes with its grid; a later, smaller surface size lowers the nodes to it.
  m->natural_size = 0.1f;
  m->natural_size_refinement = 10.0f;
  m->sizes_changed = 1;
  pj_update_natural_sizes(0);
  surface_record* copy = surface_kind_of(s)->duplicate(s, "copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(as_reference_surface(copy)->grid_sizes, s->grid_sizes);
  EXPECT_NEAR(surface_kind_of(copy)->search_root(copy)->minms, 0.67f, 0.01f);
  surface_kind_of(copy)->destroy(copy);
  s->set_max_size(0.5f);
  EXPECT_EQ(surface_kind_of(s)->search_root(s)->minms, 0.5f);
  s->set_max_size(2.0f);
  EXPECT_NEAR(surface_kind_of(s)->search_root(s)->minms, 0.67f, 0.01f);
  // Each cell is walked with the smallest size of its own corners, not of its node: one grid
  // point asking for less reaches the two triangles of each of its four cells only.
  s->grid_sizes[40 + 40 * 80] = 0.1f;
  struct small_count {
    static int count(const float*, const float*, const float*, float size, void* data) {
      if (size < 0.5f) ++*static_cast<int*>(data);
      return 0;
    }
  };
  int small = 0;
  int stopped = 0;
  EXPECT_EQ(surface_kind_of(s)->traverse_triangles(s, 0, small_count::count, nullptr, &small, &stopped), 0);
  EXPECT_EQ(small, 8);
}

}  // namespace
}  // namespace gridbrick
