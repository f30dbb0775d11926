// The direction from a surface's boundary into the surface near a point: for trimmed surfaces
// from the nearest trim chain or the nearest side of the parameter box, for triangulated surfaces
// from the nearest edge of the nearest triangle.
#pragma once

namespace gridbrick {

struct surface_record;

// The unit direction at (u,v) of a trimmed surface, pointing away from the nearest trim chain (or
// side of the parameter box when the surface has no chains), tangent to the surface; false when
// the surface cannot be evaluated there.
bool surface_interior_direction(const surface_record* s, const double uv[2], float out[3]);
// The same at the point of surface id nearest p; out untouched after a message when there is no
// such surface or kind.
void pj_surface_interior(int id, const double p[3], float out[3]);

// Half the length of the cross product of two edges.
float triangle_area_f(const float* a, const float* b, const float* c);
// The summed triangle areas of the listed surfaces (absent ones skipped).
float surfaces_total_area(int count, const int* ids);

}  // namespace gridbrick
