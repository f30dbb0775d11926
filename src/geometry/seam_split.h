// Pcurves at the seams of closed surfaces: a pcurve that jumps by almost a period between two
// points is lifted by one period (the surface's shift flag remembers it) or cut into pieces at the
// seam; the per-direction shift flags; the refresh of a surface's pcurve chains and triangulation.
#pragma once

#include <memory>
#include <vector>

#include "geometry/trim_loop.h"

namespace gridbrick {

struct surface_record;
struct param_surface;
struct reference_surface;

// Lifts or cuts pc where it crosses the seam of surface s. The number of pieces kept: 1 when
// nothing was cut (or a cut left one piece, whose points pc takes over). With 2 or more the
// pieces are in *pieces (grown as needed, in order) and the caller replaces the coedge by one a
// piece. single: the coedge is the only one of its loop; choice 0 both directions, 1 u, 2 v.
[[nodiscard]] int split_pcurves_at_seam(pcurve& pc, surface_record* s, std::vector<std::unique_ptr<pcurve>>* pieces,
                                        int single, int choice);

// Direction 0 or 1 sets that direction's shift byte from values[direction]; any other direction
// sets each byte from values[0] and values[1] where the byte is 0 and the value is not.
void surface_set_shift(surface_record* s, int direction, const int values[2]);
// The two shift bytes into flags; the second one.
int surface_uv_flags(const surface_record* s, int flags[2]);
// The same for each kind by its own name (a surface of another kind is left alone, flags 0).
void param_surface_set_shift(param_surface* s, int direction, const int values[2]);
void iproj_surface_set_shift(reference_surface* s, int direction, const int values[2]);
int param_surface_uv_flags(const param_surface* s, int flags[2]);
int iproj_surface_uv_flags(const reference_surface* s, int flags[2]);

// Chains of a trimmed surface lifted past the end of a shifted closed direction are brought back
// into its parameter range: each is cut where it crosses the seam and the lifted part moved down
// by the period, so that the pieces of the grid hold all of them.
void fold_shifted_chains(param_surface* s);

// On a surface closed both ways (trimmed or reference), the loops winding round direction dir
// that lie at the far end of the other direction belong on its seam: the loop running forward
// (mean of the other coordinate forward_mean) whose coedges all lie in the last thousandth of the
// other range moves to its start, the one running backward that lies in the first thousandth
// moves to its end.
void move_wrap_loops_onto_seam(surface_record* s, int dir, int forward_loop, double forward_mean, int backward_loop,
                               double backward_mean);

// Throws away the root's chains and the triangulation of a trimmed surface, cuts the loops into
// chains again, fits the parameter box to them and rebuilds the pieces; the pieces' error flag (0
// when none reported a problem), or 0 for a surface that is not parametric.
[[nodiscard]] int refresh_surface_pcurves(surface_record* s, int keep_triangulation);

}  // namespace gridbrick
