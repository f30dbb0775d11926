// Circumcentres and in-centres of triangles, the insphere of a tetrahedron, the sphere through
// a circle and a point, and the volume of a hexahedron held in tensor corner order.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// tri holds A, B, C. Answers 0 with the circumcentre, or 1 with (0, 0, 0) when the triangle is
// nearly collinear or a coordinate is NaN.
[[nodiscard]] int triangle_circumcenter(const vec3 tri[3], vec3& centre);
// Single precision; the collinearity test and the two weights are formed in double.
[[nodiscard]] int triangle_circumcenter_f(const vec3f tri[3], vec3f centre);

// Incircle centre and radius; answers the squared area (Heron). A flat triangle gets the
// centroid, radius 0 and 0.
float triangle_incircle(const vec3* a, const vec3* b, const vec3* c, vec3& centre, double& radius);
float triangle_incircle_f(const float* a, const float* b, const float* c, vec3f centre, float& radius);

// Centre at equal distance from the four face planes (either orientation): 0, or 1 with the
// centre at p3 and radius 0 when the system is singular (also for a NaN coordinate).
[[nodiscard]] int tet_insphere(const vec3* p0, const vec3* p1, const vec3* p2, const vec3* p3, vec3& centre, double& radius);
[[nodiscard]] int tet_insphere_f(const float* p0, const float* p1, const float* p2, const float* p3, vec3f centre,
                   float& radius);

// The sphere through a and through the circle of radius r about b in the plane with unit normal
// d: 0, or 1 with nothing written when a lies in that plane (or a value is NaN).
[[nodiscard]] int circle_point_sphere(const vec3& a, const vec3& b, const vec3& d, double r, vec3& centre, double& radius);

// Copies a tensor-order hexahedron into cyclic order in this thread's conversion table and
// answers the table, valid until the next call on the same thread.
const vec3* hexa_tensor_to_cyclic(const vec3 tensor[8]);
// hexa_volume of the corners taken in cyclic order; the input is left unchanged.
double hexa_volume_tensor(const vec3 tensor[8]);

}  // namespace gridbrick
