// Quality of a five-node pyramid from two synthetic tetrahedra on opposite base edges.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// p: base corners p0..p3 in cyclic order, apex p4. 0.8432 for all edges equal, negative when
// the base is folded or twisted against a side face, 0 when flat or when a coordinate is NaN.
// mode selects how the two sub-qualities combine by sign (callers pass 0 or 1).
double pyramid_quality(const vec3 p[5], int mode);

}  // namespace gridbrick
