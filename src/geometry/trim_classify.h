// Classification of (u,v) points against the trim chains of a piece of a trimmed surface (a
// nearest-feature test: inside is the left of the nearest chain), with the images of a point across
// closed or shifted sides and the step test of chain points.
#pragma once

#include "geometry/param_subsurface.h"

namespace gridbrick {

struct BSpline;
struct param_surface;
struct coedge;

// Appends to points (room for 8 (u,v) pairs, the point first, *count 1 on entry) its images across
// the closed sides of s and its copies for the shift options. lo and hi receive the parameter box
// when s is closed or shifted somewhere; *lo_ptr and *hi_ptr (when given) point at them when a
// closed direction has no shift, else they are left alone.
void periodic_images(const param_surface* s, int no_images, double* points, int* count, double lo[2], double hi[2],
                     const double** lo_ptr, const double** hi_ptr);

// The kind of the step from b to a after the step from c to b: 0 the same point (within tol), -1
// turning back along the previous step, 1 otherwise. b or c may be null.
[[nodiscard]] int uv_step_kind(const double* a, const double* b, const double* c, const double* scale, double tol);

// The nearest feature of the chains (or, without chains, the coedges' pcurves) to uv, distances
// scaled by |du| and |dv| when tol > 0 and both are given. feature >= 0: that point; < 0: the
// segment from point -1-feature on, t its foot parameter. 1 as soon as a feature lies within tol.
// lo and hi (both or neither) make segments spanning the box width along a seam not count.
[[nodiscard]] int nearest_chain_feature(int count, const uv_chain* chains, const coedge* const* coedges,
                                        const double uv[2], float tol, const double* du, const double* dv,
                                        int* chain, int* feature, double* dist2, const double* lo, const double* hi,
                                        double* t);

// 1 when uv lies inside the chains: a point within tol of one is not. count 0: inside; count -1 (a
// corrupt piece): "subsurface corrupt!", outside, and *error (when given) becomes 1.
[[nodiscard]] int classify_point_in_chains(const param_surface* s, const double uv[2], float tol, const double* du,
                                           const double* dv, int count, const uv_chain* chains,
                                           const coedge* const* coedges, int* error);

// Whether step k (points k to k + 1) of a (u,v) polyline of n points passes the seam of the
// parameter box lo-hi (both or neither; null: no seam): a jump across the box's whole width whose
// neighbouring steps leave the seam line (beside a step along it, the full-width step is a rim).
[[nodiscard]] bool uv_step_passes_seam(const double* pnts, int n, int k, const double* lo, const double* hi);
// The classification of a point given with its images (n pairs, the point first): inside when
// one of them lies left of its nearest feature. lo and hi (both or neither): the parameter box of
// a closed direction, whose seam-spanning segments do not count. s (may be null) refines on its
// B-spline pcurves.
[[nodiscard]] int classify_images_in_chains(const param_surface* s, const double* candidates, int n, const double* lo,
                                            const double* hi, float tol, const double* du, const double* dv,
                                            int count, const uv_chain* chains, const coedge* const* coedges);

// Whether uv (clamped into the piece's box when clamp is set, a shifted direction widened by its
// width) lies on the trimmed part of piece.
[[nodiscard]] int trimmed_piece_classify_point(const param_surface* s, const param_subsurface* piece, const double uv[2],
                                               float tol, const double* du, const double* dv, int clamp, int* error);
[[nodiscard]] int trimmed_piece_classify_point_f(const param_surface* s, const param_subsurface* piece, const float uv[2],
                                                 float tol, const float* du, const float* dv, int clamp, int* error);

// The parameter of the point of a 2-D spline curve nearest p by a safeguarded Newton iteration from
// *t within a window of that fraction of the range (the range cut to start/end by the flags: bit 0
// start, bit 1 end); 1 with *t, the point and the tangent, 0 when it does not settle.
[[nodiscard]] int bspline_closest_param(const BSpline& spline, const double p[2], double point[2], double tangent[2],
                                        double* t, int iterations, double window, unsigned flags, double start,
                                        double end);

}  // namespace gridbrick
