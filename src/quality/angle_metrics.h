// Metrics that judge an element by its corner, dihedral and face angles. Angles in degrees.
#pragma once

#include "quality/metric_contract.h"

namespace gridbrick {

// Corner angles through the element's face loops; a quadratic element is measured by its
// corners as its linear base type. 1 with undefined_quality for types without corner angles.
int max_angle_metric(const vec3* nodes, int type, double* value, diag_context* context);
int min_angle_metric(const vec3* nodes, int type, double* value, diag_context* context);
// The same with each corner's deviation from a right angle.
int max_ortho_metric(const vec3* nodes, int type, double* value, diag_context* context);
int min_ortho_metric(const vec3* nodes, int type, double* value, diag_context* context);
// Hexahedra through the face-corner orthogonality kernel, every other type as "Max ortho".
int max_orthogls_metric(const vec3* nodes, int type, double* value, diag_context* context);
// TETRA_4, PYRA_5, HEXA_8, PENTA_6.
int max_dihedral_angle_metric(const vec3* nodes, int type, double* value, diag_context* context);
// 1 - the worse of the relative deviations of the extreme corner angles from the ideal one
// (60 degrees for triangles and tetrahedra, 90 for quadrilaterals and hexahedra).
int equiangle_skewness_metric(const vec3* nodes, int type, double* value, diag_context* context);
// Hexahedra: the worst alignment of a face normal with the line from the face centre to the
// element centre; triangles: area against the equilateral triangle of the same circumcircle;
// quadrilaterals: the angle between the lines joining opposite edge mid points over 90 degrees.
int skew_metric(const vec3* nodes, int type, double* value, diag_context* context);
// Hexahedra: the sign of the corner-0 triple product, 0 when it is near zero.
int orientation_metric(const vec3* nodes, int type, double* value, diag_context* context);

}  // namespace gridbrick
