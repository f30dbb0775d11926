// The loops of a reference surface with parameters after reading: the repair of crossing loops,
// their orientation (a single loop counter-clockwise, holes nested in the outer loop clockwise,
// loops winding round a closed direction paired as on trimmed surfaces) and their pcurves moved
// by whole periods into the parameter range of the closed directions; the trim test on them.
#pragma once

#include "geometry/trim_loop.h"

namespace gridbrick {

struct reference_surface;

// On a surface closed in neither direction without a collapsed side: the junction repair of the
// loops read (a loop crossing another where their pcurves start goes) until nothing changes.
void iproj_surface_repair_loops(reference_surface* s, loop_list& loops);

// Orients the loops of s; nothing for a surface without parameters.
void iproj_surface_orient_loops(reference_surface* s);
// Moves each pcurve of a closed direction by the whole periods that bring its mean into the
// parameter range; nothing for a surface without parameters.
void iproj_surface_normalize_loops(reference_surface* s);
// Whether (u, v) (in the surface's own order) lies on the trimmed part: left of the nearest pcurve
// of the oriented loops; a point within tol of a pcurve is not. 1 for a surface without loops.
[[nodiscard]] int iproj_surface_inside_loops(const reference_surface* s, const double uv[2], float tol);

}  // namespace gridbrick
