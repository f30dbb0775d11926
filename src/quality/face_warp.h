// Warp of quadrilateral faces: the cosine between the normals of the two triangles of a
// diagonal split (the worse of the two diagonals), for one quadrilateral, the faces of a
// hexahedron and the side faces of a prism; and the lateral edge lengths of a prism.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// Squared cosine between v x u and u x w, carrying the cosine's sign; 0 for a zero normal.
double split_normal_cos2(const vec3& u, const vec3& v, const vec3& w);
// Corners in tensor order c00, c10, c01, c11. 1 planar, negative folded, 0 for a degenerate
// split or a NaN coordinate.
double quad_warp_cosine(const vec3* p0, const vec3* p1, const vec3* p2, const vec3* p3);
// acos of the warp cosine in degrees: 0 planar.
double quad_warp_angle(const vec3* p0, const vec3* p1, const vec3* p2, const vec3* p3);
// The worst of the six faces of a tensor-order hexahedron, at most 1.
double hexa_face_warp(const vec3 p[8]);
double hexa_max_warp_angle(const vec3 p[8]);
// The worst side face of a prism (caps p0 p1 p2 and p3 p4 p5); node 0..5 takes only the two
// side faces through that node, any other value all three.
double prism_side_warp(const vec3 p[6], int node);
double prism_max_warp_angle(const vec3 p[6]);
// out[j] = |p_j - p_j+3|, out[3] their mean, which is also answered.
double prism_lateral_lengths(const vec3 p[6], double out[4]);

}  // namespace gridbrick
