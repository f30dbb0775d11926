// Queries and small edits of pcurves that topology building asks: where a 3D point lies on a
// pcurve, the bridging of a gap between two pcurves of a loop along the seam of a closed surface,
// whether a point of a curve lies on a crease between two surfaces, and the unset-point test.
#pragma once

#include "geometry/trim_loop.h"

namespace gridbrick {

// Locates P on pc, a pcurve of a coedge of loop lp: the segment, the fraction q on it and the
// (u,v) there. 0 when the place lies within the surface's size measure of P, 1 otherwise (the
// outputs hold the best place found).
[[nodiscard]] int locate_point_on_pcurve(const float P[3], const pcurve& pc, const loop& lp, int* segment,
                                         double* parameter, double uv[2]);

// Inserts after coedge i of the loop a curve-less coedge with the 2-point pcurve from s to e (two
// coedges, cut at the seam, on a parameterised reference surface whose loop crosses the seam in
// one closed direction). The inserted coedges go to out (null where none).
void insert_seam_coedges(loop& lp, int i, const double s[2], const double e[2], surface_record* surface,
                         coedge* out[2]);
// Bridges the gap between the pcurves of coedges i and i + 1 (cyclically) along the seam side of
// a closed surface, when one of them ends on the seam and the other near it; box is start u,
// start v, end u, end v. 1 when coedges were inserted.
[[nodiscard]] int close_seam_gap(loop& lp, int i, surface_record* surface, const double box[4]);

// 1 when surfaces a and b meet at an angle at P (|n_a . n_b| < c), when both lie on the same side
// of the curve through P, when either is missing or a face surface, or after "error projecting
// to surface"; 0 when they continue each other smoothly from opposite sides.
[[nodiscard]] int is_feature_between_surfaces(const float P[3], int a, int b, float c);

// The surfaces whose loops use the curve, one entry per coedge on it (a surface used twice counts
// twice), with the coedge's sense; face surfaces only with with_faces. ids and senses may be null;
// with ids given, max entries end the call. "missing loop pointer in coedge" and "missing surface
// pointer in loop" report broken links, which are passed over.
[[nodiscard]] int pj_curve_surfaces(int curve_id, int max, int* ids, int* senses, int with_faces);
// The same count without face surfaces.
[[nodiscard]] int pj_curve_n_surfaces(int curve_id);

// 1 when a coordinate is not strictly between -1e10 and 1e10.
[[nodiscard]] int point_is_unset(const double p[3]);

}  // namespace gridbrick
