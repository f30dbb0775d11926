// Shape quality of a tetrahedron (signed volume against the cube of the circumradius) in both
// precisions and its calling forms, and the orientation test about a periodic axis.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// det / (R^3 * 3.0792019367218018): 0.99999984 for a regular tetrahedron, negative when
// inverted, 0 when flat, collapsed or when a coordinate is NaN.
double tet_shape_quality(const vec3* const p[4]);
double tet_shape_quality4(const vec3* p0, const vec3* p1, const vec3* p2, const vec3* p3);
// The form of the four-point tetrahedron quality callback of the local edits.
double tet_shape_quality_cb(const vec3* const p[4]);
double tet_shape_quality_abs_d(const vec3* const p[4]);
float tet_shape_quality_f(const float* const p[4]);
float tet_shape_quality_float4(const float* p0, const float* p1, const float* p2, const float* p3);
float tet_shape_quality_abs(const float* const p[4]);
float tet_shape_quality_abs4(const float* p0, const float* p1, const float* p2, const float* p3);

// m holds the edge vectors e1, e2, e3 as rows. Writes the circumcentre relative to p0, the
// circumradius and det m; answers 1 (radius 0) when |det| is not above the smallest normal.
[[nodiscard]] int tet_circumsphere(const double m[9], vec3& centre, double& radius, double& det);
[[nodiscard]] int tet_circumsphere_f(const float m[9], vec3f centre, float& radius, float& det);

// The periodic axis of the current model: kind (0: none) with base point, direction and angle.
using periodic_axis_query = int (*)(vec3f base, vec3f direction, float* angle);
// The layer that owns the geometry model registers its query here; without one there is no
// periodic model and the periodic test answers 0.
void set_periodic_axis_query(periodic_axis_query query);

// +1 when the orientation in cylindrical coordinates about the model's periodic axis agrees
// with the Cartesian one, -1 when it flips (or the angles cannot be unwrapped), 0 undecided.
[[nodiscard]] int tet_periodic_orientation(const vec3* const p[4]);
[[nodiscard]] int tet_periodic_orientation_f(const float* const p[4]);
[[nodiscard]] int tet_axis_orientation(const vec3* const p[4], const vec3& base, const vec3& axis);
// (x, y, z) in a local frame to (r, theta, z); 1 when r is 0.
[[nodiscard]] int cylindrical_coords(const double local[3], double cyl[3]);
[[nodiscard]] int cylindrical_tet_orientation(const double q0[3], const double q1[3], const double q2[3], const double q3[3],
                                double cartesian_sign);

}  // namespace gridbrick
