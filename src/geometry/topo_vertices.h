// Topology vertices at curve ends: giving curves their end vertices, checking end vertices
// against the curve geometry, the count of curve ends at a vertex, the clean-up of mesh curves
// with null edges and the small per-curve queries topology building uses.
#pragma once

#include <vector>

#include "utils/messages.h"

namespace gridbrick {

struct curve_record;
struct mesh_curve;
struct pre_point;

// Gives the curve a vertex at each free end (a closed mesh polyline is opened first, so that its
// two ends share one vertex). t is the merge tolerance; a negative family means the curve's own.
// 1 when the curve was split at a corner (the caller then re-reads the curve count), else 0.
[[nodiscard]] int make_curve_end_vertices(curve_record* c, double t, printer_fn printer, int family, int split,
                                          int first_curve, int create);
// The first inner point of a B-spline curve's polyline where it turns by 60 degrees or more and
// that lies at least t from both ends; -1 for none, for t = 0 and for other kinds.
[[nodiscard]] int curve_corner_point(curve_record* c, double t);
// Splits a B-spline curve at curve_corner_point; 1 when split.
[[nodiscard]] int curve_split_at_corner(curve_record* c, int family, double t, int first_curve, printer_fn printer);

// 1 when an end vertex of the curve is no longer a point of the model (it is not read), or a
// vertex lies farther than 2 t from its curve end; 0 otherwise (also for t <= 0 and a missing
// curve). With verbose, the distance and both positions are printed.
[[nodiscard]] int check_curve_end_vertices(int id, double t, printer_fn printer, int verbose);
// Whether the record is a point of the current model; the record itself is never read.
[[nodiscard]] bool pre_point_is_live(const pre_point* p);

// The number of curve ends at the vertex (counting stops at 257); the lists, when given, get the
// curve ids and end indices of the first 256.
[[nodiscard]] int pre_point_curve_chain(int vertex_id, std::vector<int>* curve_ids, std::vector<int>* ends);

// Removes the edges shorter than 1e-7 times their first point's distance from the origin (their
// second point merges into the first) and the points no edge uses; the per-point sizes move with
// their points. A curve left with no edge, or with two equal points, is deleted. A curve used by a
// vertex coedge is left as it is. With rebuild, the search structure is built again.
void mesh_curve_remove_short_edges(mesh_curve* c, int rebuild);
inline void mesh_curve_compact(mesh_curve* c, int rebuild) { mesh_curve_remove_short_edges(c, rebuild); }
// The number of connected pieces of the edge graph (points no edge uses count as pieces).
[[nodiscard]] int mesh_curve_n_components(const mesh_curve* c);
// 1 when the name ends in "e" and one or more digits (the names of curves made from surface edges).
[[nodiscard]] int curve_is_edge_name(const curve_record* c);

// Box callbacks of the search tree: a curve's root box, a point as a box; a missing one prints
// and gives a zero box.
void curve_box_callback(int id, float min[3], float max[3]);
void point_box_callback(int id, float min[3], float max[3]);

}  // namespace gridbrick

namespace gridbrick {

// Whether b runs the other way from a, judged by projecting two points of a (at 0.5 and 0.6 of its
// parameter range) onto b; on a closed b a pair whose short way round crosses b's seam counts the
// other way. failed is set when a range or a projection fails.
void curve_same_direction(curve_record* a, curve_record* b, int* reversed, int* failed);
// The same for two closed curves (one vertex, or none, at both ends of each) with the points of a
// at its start and at 0.1 of its range, and always with the seam rule.
void closed_curves_same_direction(curve_record* a, curve_record* b, int* reversed, int* failed);

// The checks of one curve (t < 0: a B-spline curve's own tolerance, 0.01 for a mesh curve): the
// spline, the pieces and unused points of a mesh curve and its distance to its end vertices, then
// the end-vertex check; printed through the printer.
[[nodiscard]] int check_curve(int id, double t, printer_fn printer, int verbose);
// check_curve (verbose) on every curve of the topology from first_curve on.
void check_all_curves(double t, int first_curve, printer_fn printer);

}  // namespace gridbrick
