// Face orthogonality of hexahedra (corner angles against 90 degrees, concave corners found) and
// the fold of quadrilateral faces of hexahedra and prisms, as internal values (1 ideal) and in
// degrees; the angle helpers they share.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

enum quality_angle_kind : int { ANGLE_ORTHOGONALITY = 0, ANGLE_WARP = 1 };

// Writes the worst face-corner deviation from 90 degrees of a hexahedron (first eight nodes,
// corners cyclic). Answers 0.
int hexa_max_ortho_deviation(const vec3* nodes, double* value);
// sine of the worst face-corner angle in [0, 1]; in (-1, 0) when a face has a reflex corner.
double hexa_face_ortho_sine(const vec3 corners[8]);
// The chosen corner of a face (-1 when none, value 1.1) and its value (sin^2 for convex corners,
// negative for reflex ones).
int face_worst_corner(const vec3 corners[8], int face, int orientation, double& value);

// Largest fold in degrees of the faces of a hexahedron or prism (first 8 or 6 nodes); 0 for
// another type. Answers 0.
int solid_max_warp(const vec3* nodes, int type, double* value);
double hexa_max_fold_angle(const vec3 corners[8]);
double prism_max_fold_angle(const vec3 corners[6]);
// 1 - theta / pi of the largest fold, in [0, 1].
double hexa_warp_quality(const vec3 corners[8]);
double prism_warp_quality(const vec3 corners[6]);
double faces_warp_quality(const vec3* corners, int face_count, const int (*faces)[4]);
double quad_face_warp(const vec3* corners, const int (*faces)[4], int face);

double quality_to_degrees(int kind, double value);

// With the switch set the reflex test of face corners takes the other side (for meshes numbered
// in the opposite orientation). Process-wide; set it before evaluating on several threads.
bool orientation_reversed();
bool set_orientation_reversed(int flag);

// Angles in [0, pi]; a zero-length vector gives 0.
double vector_angle(const vec3& u, const vec3& v);
double corner_angle(const vec3& a, const vec3& b, const vec3& c);
// The face angle at b in [0, 2 pi): reflex when the face is concave at b; e is the node across
// the edge leaving the face at b, r the corner diagonal to b.
double face_corner_angle(const vec3& p, const vec3& b, const vec3& q, const vec3& e, const vec3& r, int orientation);
double reflex_corner_angle(const vec3& p, const vec3& b, const vec3& q, const vec3& r);
// x projected onto the plane through p, b, q; degenerate (x unchanged) when they are collinear.
vec3 project_onto_triangle_plane(const vec3& p, const vec3& b, const vec3& q, const vec3& x, bool& degenerate);
// x / y, or 1e14 when |y| (y for the positive form) is not above 5e-16.
double safe_ratio(double x, double y);
double safe_positive_ratio(double x, double y);

}  // namespace gridbrick
