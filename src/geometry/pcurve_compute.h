// Parameter-space curves (pcurves) computed from 3D curves: the curve's points projected onto a
// trimmed or reference surface, with the handling of closed directions, poles and unparameterised
// points that makes the result usable as a trim curve; and the view of a surface's parameter box,
// closed directions and poles that the pcurve and seam code share.
#pragma once

#include <memory>
#include <vector>

#include "geometry/trim_loop.h"

namespace gridbrick {

struct surface_record;
struct param_surface;
struct reference_surface;
struct curve_record;

// A parameter value a reference surface gives for a point it cannot parameterise.
constexpr double k_unset_param = -9999.0;

// The parameter box, closed directions and poles of a parametric surface, read once.
struct pcurve_surface_view {
  surface_record* surface = nullptr;
  param_surface* trimmed = nullptr;       // the B-spline kind, or null
  reference_surface* reference = nullptr; // the reference kind, or null
  bool parametric = false;                // a B-spline surface or a parameterised reference surface
  double lo[2] = {0, 0}, hi[2] = {1, 1};
  int closed[2] = {0, 0};
  int degenerate[2][2] = {{0, 0}, {0, 0}};  // [direction][side]

  explicit pcurve_surface_view(surface_record* s);
  // The surface point at (u,v); false when the surface cannot be evaluated there.
  bool eval(const double uv[2], double xyz[3]) const;
};

// The size projection tolerances are relative to: the control points' extent of a B-spline
// surface, the box of any other kind; 0 when it cannot be measured.
double pcurve_surface_size(surface_record* s);

// Runs of unset values (k_unset_param) of coordinate d of (u,v) pairs filled: between two set
// values by linear interpolation, at the start by the first set value, at the end (or with no set
// value at all) by the last set value or else box_start.
void fill_unset_params(std::vector<double>& uv, int d, double box_start);

// The pcurve of the curve on surface s: a new polyline, or null after "mesh_curve isn't
// organized" or "error projecting to surface". reversed gives the direction of a reversed
// coedge; marching 1 predicts each point from the previous steps (the readers), 0 projects every
// point on its own; start_uv (or null) is the guess of the first point; count > 0 points (three
// doubles each) replace the curve's own; double_points keeps B-spline points in double precision.
// MORVIK_QUICK_IMPORT set (any value) makes the marching projection skip the sample-grid search
// after the first point.
std::unique_ptr<pcurve> compute_pcurve(curve_record* curve, surface_record* s, int reversed, int marching,
                                       const double* start_uv, const double* points, int count, int double_points);

// Recomputes from their curves the pcurves of the coedges of every trimmed surface's loops (a
// pcurve the seam would cut stays as it was) and rebuilds the chains of each surface changed;
// the number of pcurves replaced.
int refresh_coedge_pcurves();

// A coedge whose pcurve is two equal points gets the projections of its curve's end vertices
// (taken in the coedge's direction) when they differ, with "degenerate pcurve of curve %s in
// surface %s (id=%d) repaired"; false, after "pcurve of surface %s (id=%d) degenerates to a
// point", when it cannot be repaired (the caller drops it).
[[nodiscard]] bool repair_two_point_pcurve(surface_record* s, coedge& c);

// The coedges that stand for coedge c, which has a 3D curve and no pcurve: c itself with the
// projected pcurve, or one curve-less coedge per piece where the seams cut it (c is deleted).
// Nothing when no pcurve could be made (c is deleted). single: c is the only coedge of its loop.
void coedges_from_curve(surface_record* s, std::unique_ptr<coedge> c, std::vector<std::unique_ptr<coedge>>* out,
                        int single);

// The coedges of the loops that have a curve and no pcurve of two or more points get one
// (coedges_from_curve); B-spline pcurves without points get their polyline at the surface's
// tolerance first. A loop left without coedges is deleted.
void loops_compute_missing_pcurves(surface_record* s, loop_list& loops);

}  // namespace gridbrick
