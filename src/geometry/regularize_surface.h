// Regularisation of the trim loops of a parametric surface: coedges of no length and repeated
// curves pruned, dangling curves taken out of the loops and embedded, and the loops rebuilt as the
// faces their pcurves bound in the (u,v) plane; a face cut apart by curves used twice (slits, cut
// lines) becomes one surface per region, the further ones named "<name>.cut.<n>".
#pragma once

#include "utils/messages.h"

namespace gridbrick {

struct surface_record;

using regularize_piece_fn = void (*)(surface_record* piece);

// The printer gets "splitting %s into %s and %s\n" per new piece and the memory warning; the
// callback is called with every resulting surface of a surface closed in neither direction.
void regularize_surface(surface_record* s, printer_fn printer, float tol, regularize_piece_fn pieces, int prune_short);

// The first free "<base>.<n>": for a name ending in "cut.<n>" the base is the name before ".<n>"
// and counting starts at n; otherwise the base is "<name>.cut" and counting starts at 0. out holds
// 1000 characters.
void cut_surface_name(const char* name, char* out);
// 1 with the number and the base (the name without its final ".<digits>") when the name ends in
// "cut." and digits; else 0.
[[nodiscard]] int parse_cut_suffix(const char* name, char* base, int* number);

// Loops that only hold a curve with an end connected to nothing: the curve is embedded in the
// surface instead and the coedges go; repeated until nothing changes.
void detach_dangling_curves(surface_record* s);

// Whether a pcurve of n (u,v) points runs along a side of the parameter box (0 u start, 1 v start,
// 2 u end, 3 v end): 1 counter-clockwise round the box, -1 the other way, 0 not along it.
[[nodiscard]] int seam_side_of_pcurve(surface_record* s, int n, const double* points, int side);
// 1 when the loops of a surface closed in a direction or with a pole need the seam joints (a loop
// winding round a seam, or with a pole a coedge without curve or a wide jump between pieces).
[[nodiscard]] int surface_needs_seam_cut(surface_record* s);

// Loops marked as embedded curves (first word 0) leave the surface; a one-coedge one's curve is
// embedded first.
void embed_curve_loops(surface_record* s, printer_fn printer);

}  // namespace gridbrick
