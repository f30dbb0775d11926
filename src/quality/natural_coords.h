// Natural coordinates of a model point in a linear element and the weights with which the
// element's nodes interpolate it. Natural coordinates run from 0 to 1; quadrilateral,
// hexahedron and pyramid-base corners come in tensor order (corner k at the bits of k).
#pragma once

namespace gridbrick {

// BAR_2, TRI_3, TETRA_4, QUAD_4, HEXA_8, PYRA_5, PENTA_6. 1 when the point lies in the element
// (within 0.1 of it on each coordinate or weight, or anywhere with allow_outside), 0 otherwise
// and for other types; natural is zeroed first. project lets triangles and quadrilaterals
// retry with the point dropped into their plane.
[[nodiscard]] int physical_to_natural(int type, const double* nodes, const double point[3], double natural[3],
                                      double* weights, int allow_outside, int project);
// Newton iteration on the trilinear map; 0 converged, 1 failed (singular or 100 steps).
[[nodiscard]] int hexa_trilinear_inverse(const double point[3], const double corners[8][3], double natural[3]);
void hexa_trilinear_point(const double corners[8][3], const double natural[3], double out[3]);
// Coordinates within the snap tolerance of 0 or 1 become 0 or 1.
void snap_natural_coordinates(double natural[3]);
double set_natural_snap_tolerance(double tolerance);
// 1 with x solved; 0 when a diagonal entry or the determinant is below 1e-8.
[[nodiscard]] int solve_2x2_gram(const double m[4], const double r[2], double x[2]);
// Foot of the point in the triangle's plane; without clamp 0 when it falls outside the
// triangle, with clamp pulled onto it.
[[nodiscard]] int project_point_to_triangle(const double point[3], const double corners[3][3], double out[3], int clamp);
// Foot on the line through the ends; parameter 0 at the first end, 1 at the second.
[[nodiscard]] int project_point_to_line(const double point[3], const double ends[2][3], double out[3], double* parameter);
// 1 when the point's foot in the plane of corners 0-2 lies in the box of the four corners.
[[nodiscard]] int point_projects_onto_face(const double corners[4][3], const double point[3]);

}  // namespace gridbrick
