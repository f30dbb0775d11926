// Cutting mesh (polyline) curves: the chain analysis that separates a curve at its T-junctions,
// corners and at points the caller names, the replacement of a curve by its chains, and the cut of
// one curve at one position into two pieces.
#pragma once

#include <vector>

#include "geometry/curve.h"
#include "utils/messages.h"

namespace gridbrick {

// Groups the curve's edges into chains that break at ends, junctions, fold-backs, corners whose
// squared sine exceeds the threshold, and at every point listed in junctions; the pieces come from
// segment_curve_build (count 0 and no list when the curve is one chain). The pieces are not in the
// model; the caller owns them and the list (delete[]).
void segment_curve_at_tees(mesh_curve* curve, int* out_count, mesh_curve*** out_pieces, int make_vertices, int family,
                           float threshold, float tol, const std::vector<int>* junctions = nullptr);

// Replaces the mesh curve by its chains (with keep the curve stays beside them); a negative family
// means the curve's. The number of pieces added (0: nothing changed).
int split_mesh_curve_at_tees(int curve_id, int family, int keep, float threshold, float tol, printer_fn printer);

// Cuts the curve at position x on its segment (a, b). 0: done, out holds the two pieces (not yet
// in the model, caller owns them), or the curve itself twice when there was nothing to cut (a
// ring without end vertices is then opened at x); -2 / -3: x lies at the curve's first / second
// end; -1: the cut failed or a ring cannot be opened. Every failure leaves the curve as it was.
int split_mesh_curve(mesh_curve* curve, int a, int b, const float x[3], mesh_curve* out[2], printer_fn printer,
                     float tol);

}  // namespace gridbrick
