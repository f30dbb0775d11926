// Cutting one model curve at one topology vertex (the two pieces replace it, take over its vertex
// links and coedges, and every pcurve is cut at the same place), the names of the two pieces, the
// cut of every curve at the vertices lying on it, and the re-derivation of coedge senses from
// their pcurves that a cut relies on.
#pragma once

#include <memory>
#include <string>

#include "geometry/curve.h"
#include "utils/messages.h"

namespace gridbrick {

struct pre_point;
struct pcurve;

// The names of the two pieces of a curve of that name: wall -> wall.2 wall.3, wall.3 -> wall.6
// wall.7, "a." -> a.2 a.3; names that would reach 1000 characters fall back to "long_name.%d" with
// a process-wide counter.
void split_piece_names(const char* name, std::string* first, std::string* second);

// Cuts curve k at vertex v. 1: cut into two pieces (or a ring opened at v); 0: nothing cut (v was
// merged into an end vertex, or lies at an end without vertex); -1: error, or v is not on the
// curve. The curve is deleted only when its id is at least first; with keep, a vertex that
// coincides with an embedded end vertex is left alone. Everything that can fail is checked before
// anything changes: on -1 the curve, the vertices, the loops and the pcurves are as they were.
int split_curve(curve_record* k, pre_point* v, float tol, int first, printer_fn printer, curve_record* pieces[2],
                int keep);

// Cuts a pcurve at parameter z of its segment y (z < 1, y + 2 <= points): the pcurve keeps the
// part before that place, the returned one (of the same kind) holds the part after it. Near a
// node (z < 0.1 or z > 0.9) the place replaces that node instead of adding a point. A B-spline
// pcurve's spline is split too; when that fails both become polylines.
std::unique_ptr<pcurve> split_pcurve_at(pcurve& x, int y, double z);

// Cuts every curve from index first on at the topology vertices within the tolerance of it (a
// negative choice makes each curve use its own ctol).
void split_curves_at_vertices(float tol, printer_fn printer, int first, int choice);

// The extent that decides whether a vertex near a curve end is that end: the curve's extent, or
// the smallest extent of the curves at the vertex of that end when smaller.
float curve_split_extent(int curve_id, int end);

// Re-derives the senses of a B-spline curve's coedges from their pcurves (other curves: nothing).
void reset_coedge_senses(int curve_id, int unused, printer_fn printer);

}  // namespace gridbrick
