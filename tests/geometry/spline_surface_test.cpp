// What the model asks of a parametric surface's B-spline, through a small kind made here that
// lends its spline and scan parameters: isocurves (directions, ranges, reversal, their points at
// the scan parameters) and the periodic copy test of surfaces of revolution and rings of curves.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "geometry/bspline.h"
#include "geometry/bspline_curve.h"
#include "geometry/line_hits.h"
#include "geometry/model.h"
#include "geometry/periodic.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geometry/surface_kind.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

constexpr double k_pi = 3.14159265358979323846;

// An empty us means that the surface has no scan grid. When it is filled, points must hold three
// floats for each pair of a u and a v value, since scan_grid hands out bare pointers without sizes
// of their own.
struct spline_surface : surface_record {
  spline_surface() : surface_record(PARAM_SURFACE_TYPE) {}
  BSpline spline;
  std::vector<double> us, vs;
  std::vector<float> points;
  sub_surface root;
};

// The cast is unchecked. It holds because the surfaces these tests add under PARAM_SURFACE_TYPE
// are all spline_surface objects.
const spline_surface* as_spline(const surface_record* s) { return static_cast<const spline_surface*>(s); }

surface_kind_ops spline_kind() {
  surface_kind_ops k;
  k.name = "spline";
  // Deletes through the derived type, so that the spline and the vectors go with the record.
  k.destroy = [](surface_record* s) { delete static_cast<spline_surface*>(s); };
  // A fixed box is enough here: the patches and the rings of radius 1 made below all lie within -1
  // .. 1 on each axis.
  k.bounding_box = [](const surface_record*, float mn[3], float mx[3]) {
    for (int q = 0; q < 3; ++q) mn[q] = -1, mx[q] = 1;
  };
  k.search_root = [](surface_record* s) -> sub_surface* { return &static_cast<spline_surface*>(s)->root; };
  k.tree = k.search_root;
  k.parametric.spline = [](const surface_record* s) -> const BSpline* { return &as_spline(s)->spline; };
  // Returns 0 when there are no scan values. Otherwise the grid borrows the vectors' storage, so
  // its pointers hold as long as the surface lives and its vectors are not resized.
  k.parametric.scan_grid = [](const surface_record* s, param_scan_grid* g) {
    const spline_surface* p = as_spline(s);
    if (p->us.empty()) return 0;
    g->nu = static_cast<int>(p->us.size()), g->nv = static_cast<int>(p->vs.size());
    g->u = p->us.data(), g->v = p->vs.data(), g->points = p->points.data();
    return 1;
  };
  return k;
}

class SplineSurface : public testing::Test {
 protected:
  void SetUp() override {
    // Copied by value before the test kind is registered, so that TearDown can put the real one
    // back for tests that run later in the same process.
    saved_ = *surface_kind(PARAM_SURFACE_TYPE);
    const surface_kind_ops k = spline_kind();
    register_surface_kind(PARAM_SURFACE_TYPE, &k);
    pj_delete_model(0);
    clear_family_table();
    (void)pj_model_ensure();
  }
  void TearDown() override {
    // The model goes while the test kind is still registered: its surfaces are spline_surface
    // objects, and the destroy function of that kind is the one that deletes them as such.
    pj_delete_model(0);
    clear_family_table();
    register_surface_kind(PARAM_SURFACE_TYPE, &saved_);
  }
  int add(spline_surface* s, const char* name) {
    // The root has to point back at its surface before the model gets the surface. The tests do
    // not delete a surface once it is added; it goes with the model.
    s->root.owner = s;
    return pj_add_surface(s, name, -1, 0);
  }
  surface_kind_ops saved_;
};

// A biquadratic patch over [0, 1]^2 whose control points are (i / 2, j / 2, z_ij).
spline_surface* bump(bool scanned) {
  auto* s = new spline_surface;
  // Six knots for three control points of order 3, with both ends tripled, so the patch starts and
  // ends on its outer control points.
  const double k[6] = {0, 0, 0, 1, 1, 1};
  s->spline = BSpline(3, 3, 3, 3, 3, k, k);
  s->spline.error = 1e-12;
  const double z[3][3] = {{0, 0.5, 0}, {0.25, 1, -0.5}, {0, 0.3, 0.1}};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      // The u index runs fastest in the coefficients. The heights are not symmetric (z[0][1] is
      // 0.5, z[1][0] is 0.25), so mixing up u and v changes the surface.
      double* c = s->spline.coefs.data() + 3 * (i + 3 * j);
      c[0] = i / 2.0, c[1] = j / 2.0, c[2] = z[i][j];
    }
  if (scanned) {
    s->us = {0, 0.5, 1};
    s->vs = {0, 0.25, 0.5, 0.75, 1};
    // One point for each of the 3 x 5 scan parameters, all left at zero. Curve points that match
    // the surface must therefore come from evaluating the spline and not from this grid.
    s->points.assign(3 * 15, 0.0f);
  }
  return s;
}

void surface_point(const BSpline& b, double u, double v, double* S) {
  const double uv[2] = {u, v};
  eval_surface(b, uv, S, nullptr, 0);
}

TEST_F(SplineSurface, IsocurvesFollowTheSurfaceInBothDirections) {
  spline_surface* s = bump(false);
  const int id = add(s, "bump");
  for (int dir : {0, 1}) {
    SCOPED_TRACE(dir);
    // Direction 0 holds u at x and runs along v; direction 1 holds v and runs along u. The two
    // values differ, so a mix-up of the directions would show in the points.
    const double x = dir == 0 ? 0.3 : 0.6;
    bspline_curve* c = create_isocurve(id, dir, x, "iso", 4, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "iso");
    EXPECT_EQ(c->family, 4);
    // The patch has no scan grid here, and the curve must still get points of its own.
    EXPECT_GT(c->n_points(), 1);
    for (double t : {0.0, 0.2, 0.55, 1.0}) {
      double P[3], S[3];
      ASSERT_EQ(eval_curve_d(c->spline, t, P, nullptr, 3, nullptr), 0);
      surface_point(s->spline, dir == 0 ? x : t, dir == 0 ? t : x, S);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(P[k], S[k], 1e-14);
    }
    // The curve is not entered in the model, so the caller frees it.
    delete c;
  }
  // Errors, each with its message; a range too narrow for the knots gives nothing silently.
  EXPECT_EQ(create_isocurve(id + 5, 0, 0.5, "x", 0, nullptr), nullptr);
  // Directions other than 0 and 1 are refused with a null result, like the unknown surface index
  // above.
  EXPECT_EQ(create_isocurve(id, 2, 0.5, "x", 0, nullptr), nullptr);
  const double narrow[2] = {0.5, 0.5 + 1e-7};
  EXPECT_EQ(create_isocurve(id, 0, 0.5, "x", 0, narrow), nullptr);
}

TEST_F(SplineSurface, RangesCutAndReverseAndTheScanParametersPlaceThePoints) {
  spline_surface* s = bump(true);
  const int id = add(s, "bump");
  const double range[2] = {0.1, 0.6};
  bspline_curve* c = create_isocurve(id, 0, 0.3, "iso", 0, range);
  ASSERT_NE(c, nullptr);
  // lo, the scan values inside the range, hi.
  ASSERT_EQ(c->n_points(), 4);
  // Of the scan values 0, 0.25, 0.5, 0.75 and 1, those strictly between 0.1 and 0.6 are 0.25 and
  // 0.5; with the two ends that makes four points.
  const float expect[4] = {0.1f, 0.25f, 0.5f, 0.6f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c->params[static_cast<size_t>(i)], expect[i]);
  double S[3];
  surface_point(s->spline, 0.3, 0.25, S);
  // The second point, at offset 3, belongs to v = 0.25.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(c->pnts[3 + static_cast<size_t>(k)], S[k], 1e-14);
  // The spline itself is cut to the range, not just the list of points.
  EXPECT_NEAR(c->spline.dirs[1].first_knot(), 0.1, 1e-14);
  EXPECT_NEAR(c->spline.dirs[1].last_knot(), 0.6, 1e-14);
  delete c;
  // The reversed range runs over negated parameters from the far end.
  const double back[2] = {0.6, 0.1};
  c = create_isocurve(id, 0, 0.3, "iso", 0, back);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->n_points(), 4);
  // Parameters still increase along the curve: -0.6 stands for v = 0.6 and -0.1 for v = 0.1.
  // Evaluating at -0.6 must therefore give the surface point at v = 0.6.
  EXPECT_FLOAT_EQ(c->params[0], -0.6f);
  EXPECT_FLOAT_EQ(c->params[3], -0.1f);
  double P[3];
  ASSERT_EQ(eval_curve_d(c->spline, -0.6, P, nullptr, 3, nullptr), 0);
  surface_point(s->spline, 0.3, 0.6, S);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(P[k], S[k], 1e-14);
  delete c;
}

// A degree-1 ring of revolution about z between heights 0 and 1 over the angles a0 .. a1 (degrees)
// with n control points a row.
spline_surface* ring(double a0, double a1, int n) {
  auto* s = new spline_surface;
  // Order 2 needs n + 2 knots: the n even steps with the first and last repeated. For n = 5 they
  // are 0, 0, 0.25, 0.5, 0.75, 1, 1.
  std::vector<double> ku = {0};
  for (int i = 0; i < n; ++i) ku.push_back(double(i) / (n - 1));
  ku.push_back(1);
  const double kv[4] = {0, 0, 1, 1};
  s->spline = BSpline(3, n, 2, 2, 2, ku.data(), kv);
  s->spline.error = 1e-12;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < n; ++i) {
      // The control points lie on the unit circle and the surface runs straight between them. The
      // cases below choose n for steps of 5 degrees, for example 360 / 72 with n = 73, where the
      // last column falls on the first up to rounding.
      const double a = (a0 + (a1 - a0) * i / (n - 1)) * k_pi / 180.0;
      double* c = s->spline.coefs.data() + 3 * (i + n * j);
      c[0] = std::cos(a), c[1] = std::sin(a), c[2] = j;
    }
  return s;
}

TEST_F(SplineSurface, SurfacesOfRevolutionThatCloseOrCoverTheSectorNeedNoCopies) {
  pj_model* m = pj_current_model();
  const double base[3] = {0, 0, 0}, axis[3] = {0, 0, 1}, shift[3] = {0, 0, 0};
  pj_define_periodicity(m, base, axis, 60.0, shift);
  // The sector of one period lies about 10 degrees: from -20 to 40.
  m->periodic_reference[0] = static_cast<float>(std::cos(10 * k_pi / 180));
  m->periodic_reference[1] = static_cast<float>(std::sin(10 * k_pi / 180));
  m->periodic_reference[2] = 0.0f;
  struct Case {
    double a0, a1;
    int n;
    int needs;
  };
  // The full ring closes, and -25 .. 45 covers the sector -20 .. 40, so neither needs copies. 0 ..
  // 20 leaves both ends of the sector bare. 0 .. 300 is long but still misses -20 .. 0, which is
  // 340 .. 360, so length alone does not decide.
  for (Case c : {Case{0, 360, 73, 0}, Case{-25, 45, 15, 0}, Case{0, 20, 5, 1}, Case{0, 300, 61, 1}}) {
    SCOPED_TRACE(testing::Message() << c.a0 << " .. " << c.a1);
    const int id = add(ring(c.a0, c.a1, c.n), "ring");
    EXPECT_EQ(surface_needs_periodic_copies(pj_surface(id)), c.needs);
  }
  // A surface whose rows are no circles about the axis always gets copies.
  spline_surface* flat = bump(false);
  const int fid = add(flat, "flat");
  EXPECT_EQ(surface_needs_periodic_copies(pj_surface(fid)), 1);
  // So does every surface of a translational model.
  const int full = add(ring(0, 360, 73), "full");
  const double t[3] = {5, 0, 0};
  // An angle of 0 makes the periodicity a translation, here by 5 along x. The same full ring
  // needed no copies under rotation, so the answer depends on the model as well as on the shape.
  pj_define_periodicity(m, base, t, 0.0, shift);
  EXPECT_EQ(surface_needs_periodic_copies(pj_surface(full)), 1);
}

TEST_F(SplineSurface, AClosedRingCurveCirclesTheAxis) {
  pj_model* m = pj_current_model();
  const double base[3] = {0, 0, 0}, axis[3] = {0, 0, 1}, shift[3] = {0, 0, 0};
  pj_define_periodicity(m, base, axis, 45.0, shift);
  // Makes a degree-1 curve of radius 2 at height 0.5 from 37 control points and returns its index
  // in the model. For 360 degrees the steps are 10 degrees and the last point falls on the first
  // up to rounding; for 270 they are 7.5.
  auto ring_curve = [](double a1, const char* name) {
    const int n = 37;
    std::vector<double> k = {0};
    for (int i = 0; i < n; ++i) k.push_back(double(i) / (n - 1));
    k.push_back(1);
    BSpline b(3, n, 2, k.data());
    b.error = 1e-12;
    for (int i = 0; i < n; ++i) {
      const double a = a1 * i / (n - 1) * k_pi / 180.0;
      b.coefs[3 * i] = 2 * std::cos(a), b.coefs[3 * i + 1] = 2 * std::sin(a), b.coefs[3 * i + 2] = 0.5;
    }
    return pj_new_bspline_curve(std::move(b), name, 0.01f, 0, 1e10f, 0.0f, 0.0f, -1);
  };
  const int closed = ring_curve(360, "closed"), open = ring_curve(270, "open");
  ASSERT_GE(closed, 0);
  ASSERT_GE(open, 0);
  EXPECT_EQ(curve_circles_axis(pj_curve(closed)), 1);
  // This curve has the same axis, radius and height as the closed one, so the open gap of 90
  // degrees is what makes the answer 0.
  EXPECT_EQ(curve_circles_axis(pj_curve(open)), 0);
}

}  // namespace
}  // namespace gridbrick
