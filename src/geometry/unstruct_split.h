// Cutting triangulated surfaces along mesh curves: the pieces the curves' edges separate become
// new surfaces; the topology build's cut of a surface along the curves of its loops replaces the
// surface by its pieces.
#pragma once

#include "utils/messages.h"

namespace gridbrick {

struct surface_record;

// Pieces of surface id between the edges of the listed mesh curves (none listed: no cut), added
// as "<prefix><n>" for n = first, first + 1, ... in free slots, with the surface's family and
// dscell id. *out_id is the first piece's id; the number of pieces (0 when it does not split).
[[nodiscard]] int split_surface_by_curves(int surface_id, int crossing, const char* prefix, int first, int n_curves,
                                          const int* curve_ids, int* out_id);
// The same, numbered from the first n for which every "<prefix><n + k>" is free.
[[nodiscard]] int unstruct_surface_split_by_curves(int surface_id, int crossing, const char* prefix, int n_curves,
                                                   const int* curve_ids, int* out_id);

// Cuts a triangulated surface along the curves of its loops; with more than one piece the pieces
// replace it (in the shells too) and take its curves back. With prepare_only nothing is cut.
void split_surface_along_curves(surface_record* s, printer_fn printer, int prepare_only);

}  // namespace gridbrick
