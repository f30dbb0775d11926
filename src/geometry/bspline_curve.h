// B-spline curves: the curve kind whose geometry is a BSpline of one parametric direction, with
// its polyline approximation (points and their curve parameters) and the tree over it that
// projection and sizes use.
#pragma once

#include <cstdio>
#include <vector>

#include "geometry/bspline.h"
#include "geometry/curve.h"

namespace gridbrick {

class DataSupply;

// A node covers the approximation points start .. end (both included); neighbouring children share
// their middle point. Leaves cover at most 5 points.
struct bspline_subcurve : sub_curve {
  int start = 0;
  int end = -1;
};

struct bspline_curve : curve_record {
  BSpline spline;
  std::vector<double> pnts;   // 3 doubles per approximation point
  std::vector<float> params;  // the curve parameter of each point
  bspline_subcurve root;
  int end_cache = 0;
  double end_pnts[6] = {0, 0, 0, 0, 0, 0};
  double end_tans[6] = {0, 0, 0, 0, 0, 0};
  float apprx_tol = 0.0f;

  bspline_curve();
  ~bspline_curve() override;
  int n_points() const { return static_cast<int>(pnts.size() / 3); }
};

// Reads the data of a bspline section: counts, knots, control points of base_dim (+1 when
// rational) values. The spline, or false after a message (data after the first problem are still
// read to their end where the counts allow). Without create nothing is kept.
bool read_spline_curve(DataSupply* supply, int base_dim, int create, printer_fn printer, BSpline* out);
void write_spline(const BSpline& spline, FILE* f);

// Checks the spline and makes a registered curve of it at id (-1: the next free slot); its id or
// -1 when the check fails.
int pj_new_bspline_curve(BSpline&& spline, const char* name, float tol, int relative, float max_size, float dev,
                         float min_size, int id);
// The curve's spline, or null (with a message) for a missing or other curve.
const BSpline* pj_curve_spline(int id);
// Replaces the spline; 0 done, 1 no such curve, 2 not a B-spline curve.
int pj_set_curve_spline(int id, BSpline&& spline);
// The parameter range: 0..1 for curves without one of their own; 1 for a missing curve.
int pj_curve_param_range(int id, double* start, double* end);
// The curve of a parametric surface at parameter x of direction dir (0: u, 1: v), running along the
// other direction, over range (r0, r1) of that direction when given (r0 > r1 reverses it); its
// points at the surface's scan parameters when it has them. Unregistered; null after a message
// ("create_isocurve: no such surface", "surface is not parametric", "dir out of range",
// "tminmax out of range") or, silently, for a range narrower than twice the knot tolerance.
bspline_curve* create_isocurve(int surface_id, int dir, double x, const char* name, int family,
                               const double* range);
// Newton refinement of a projection onto a B-spline curve from the record's parameter; 1 when it
// settled (point and record updated).
int refine_curve_projection(const bspline_curve* c, const double p[3], double point[3], double tangent[3],
                            double* parameter);
// Two such refinements of projections of p run side by side; settled[i] is what
// refine_curve_projection would return for start i, and every output is what it would give.
void refine_curve_projection_pair(const bspline_curve* c, const double p[3], double point[2][3],
                                  double tangent[2][3], double parameter[2], int settled[2]);

}  // namespace gridbrick
