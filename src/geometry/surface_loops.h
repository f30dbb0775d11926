// Loops of parametric surfaces during topology building: the loop of the parameter box for a
// surface without an outer loop (a side that collapses to a point left out), one-coedge loops
// split at their corners, curves made for coedges that have none, the removal of a loop that only
// wraps round a seam, and the pcurves along a seam moved to the side their neighbour ends on.
#pragma once

#include "utils/messages.h"

namespace gridbrick {

struct surface_record;
struct loop;
struct coedge;
struct pcurve;
struct curve_record;

// The corner (0 u min v min, 1 u max v min, 2 u max v max, 3 u min v max) that uv lies at within
// 1e-4 of the box extent, else -1. box: u min, u max, v min, v max.
[[nodiscard]] int uv_corner_index(const double uv[2], const double box[4]);
// The side (0 v min, 1 u max, 2 v max, 3 u min) that uv lies near (beyond 0.95 of the half box),
// else -1.
[[nodiscard]] int uv_side_index(const double uv[2], const double box[4]);

// A loop of one coedge is cut into one curve-less coedge per piece between the points where its
// pcurve turns by more than 45 and less than 135 degrees.
void loop_split_at_corners(loop& lp);

// 1 when the surface image of the pcurve is longer than `length`.
[[nodiscard]] int pcurve_longer_than(surface_record* s, const pcurve& pc, double length);

// A parametric surface without an outer loop gets the loop of its grid box; on a surface closed in
// neither direction a side whose image is not longer than t (a pole) is left out.
void add_natural_boundary_loop(surface_record* s, double t, int merge_coedges);

// Of a surface closed in one direction whose only loop wraps once round it along one boundary:
// deletes that loop; 1 when it did.
[[nodiscard]] int remove_seam_wrap_loop(surface_record* s);

// A curve for a coedge without one: an iso-parameter curve for a pcurve along u or v; null when
// the side collapses to a point or the pcurve runs across the parameters (which needs curve fitting,
// not available in this version; *unfit is set then when given).
curve_record* curve_from_coedge(surface_record* s, coedge& c, int family, double t, printer_fn printer, int* unfit);

// The loops of a parametric surface: its natural boundary loop, one-coedge loops split at corners
// once, and every coedge linked to its named curve or given a new one. The ids of the curves go to
// ids (at most max_ids); the count. *unfit counts coedges left without curve for want of fitting.
[[nodiscard]] int param_surface_build_loops(surface_record* s, double t, printer_fn printer, int max_ids, int* ids,
                                            int family, int merge_coedges, int* unfit);

// The loops of a triangulated surface traced over its boundary curves (and its feature edges at a
// non-zero interior angle), each piece a new curve "<name>e<n>" in the model. The old loops are
// kept unless every curve is in place already or the tracing succeeds. The number of pieces.
[[nodiscard]] int unstruct_surface_build_loops(surface_record* s, double t, printer_fn printer, int max_ids, int* ids,
                                               int family, float interior_angle);

// On a surface closed in exactly one direction, curve-less coedges that keep to the seams (no pcurve
// point in the middle 98 % of that direction) and lie between curves whose vertices match up (the
// vertices where curves run into curve-less stretches are those where curves leave them, at most
// 10 each) are deleted, and the loops split into the closed chains of curves left. 1 when they went.
[[nodiscard]] int remove_seam_coedges(surface_record* s);
// Curve-less seam coedges go (above); then coedges that stray from their curve (far, or the wrong
// way round) leave it; the curve is selected and the ends that lie far from their vertices come
// loose. The loops then get new curves.
void surface_check_coedges(surface_record* s, double t);

// Coedges of no length go; on a surface closed in one direction a pcurve that runs along the seam
// moves to the side where the coedge before it ends.
void align_seam_pcurves(surface_record* s);

}  // namespace gridbrick
