// Degenerate and duplicate surfaces of topology building: the coverage test by sampling, the
// removal of a surface whose one loop runs out and back along the same curves, and the merging of
// a surface into a neighbour with the same boundary that covers it.
#pragma once

#include "utils/messages.h"

namespace gridbrick {

struct surface_record;

// 1 when every sample point of s lies closer than `distance` to one of the listed entities (kind
// 1 curves, kind 2 surfaces). A parametric surface is sampled on a 10 x 10 grid of its grid box
// (samples outside the trimmed region skipped; none inside at all: not covered); a triangulated
// one at its points (100 of them, drawn reproducibly, when it has more). Other kinds: 0.
// 1 when both surfaces exist and their loops hold the same curves, loop for loop once the loops of
// each are put in order of their curve sets.
[[nodiscard]] int surfaces_same_loops(int a, int b);
[[nodiscard]] int surface_covered_by(surface_record* s, int count, int kind, const int* ids, double distance);

// A surface with one loop that folds back on itself (its coedges pair up outwards from a fold as
// the same curve both ways) and that lies within t of those curves: deleted when delete_it is
// set, else stripped of its loop (a parametric surface gets one curve-less loop along its first
// chain). 1 when the surface was degenerate.
[[nodiscard]] int surface_remove_if_degenerate(surface_record* s, double t, printer_fn printer, int delete_it);

// Deletes one of two surfaces with the same boundary that cover each other within t (a piece of
// a split surface before an intact one, else an unnamed one, else b). 1 when one was deleted.
[[nodiscard]] int merge_surface_pair(int a, int b, double t, printer_fn printer, int* flag);

// Merges s with the surfaces that share the curve of its first coedge, again and again while one
// merge succeeds; adds the merges to *count. Stops when s itself was deleted.
void surface_merge_with_neighbours(surface_record* s, double t, printer_fn printer, int* count, int* flag);

}  // namespace gridbrick
