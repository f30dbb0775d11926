// The centre and area vector of a polygonal face as a finite-volume solver takes them: the one
// rule the mesh audit's measures and the passes that move vertices against them share.
#pragma once

#include <cstdint>

#include "geoprim/coords.h"

namespace gridbrick {

// Triangles about the mean of its points, the centre their area-weighted centroid.
void face_geometry(const vec3* p, const int32_t* v, int n, vec3* centre, vec3* area);

}  // namespace gridbrick
