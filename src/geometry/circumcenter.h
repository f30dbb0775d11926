// The circumcentre of a float triangle, for the sizes the model derives from triangulations.
// Kept in its own namespace: the quality metrics have their own routine of the same name above us.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick::geometry_kernels {

// tri holds A, B, C. 0 and the centre; 1 with the origin when the triangle is nearly collinear.
[[nodiscard]] int triangle_circumcenter_f(const vec3f tri[3], vec3f centre);

}  // namespace gridbrick::geometry_kernels
