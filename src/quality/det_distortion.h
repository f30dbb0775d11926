// How far the isoparametric map of a hexahedron or quadrilateral is from a uniform one: the
// determinant ratio and the distortion ratio of its Jacobian at sample points, and the same
// reductions on the trilinear or bilinear map of its corners alone.
#pragma once

#include "quality/metric_contract.h"

namespace gridbrick {

// factor times the determinant ratio of a HEXA_8/20/27 or QUAD_4/8/9 in element order (corners
// cyclic), sampled as the record's sample_order says (0 or no record: the points -1, 0, 1);
// -10000 times factor for another type. Answers 0.
int element_det_ratio(const vec3* nodes, int type, double factor, double* value, const diag_context* record);

// Nodes already in shape-function slot order. n in 1..5 samples at the n + 1 Gauss points per
// direction, any other n at -1, 0, 1. distortion 0: the determinant ratio (hexahedra: against the
// determinant of largest magnitude; quadrilaterals: the normals against a longest one);
// distortion 1: the smallest magnitude over the mean. Bars give 0.
double sampled_jacobian_ratio(const vec3* nodes, int type, int distortion, int n);

// 1 - max over i != m of |d[i] - d[m]| / largest; 0 when largest is 0.
double ratio_to_largest_det(const double* d, double largest, int m, int count);

// Determinant ratio of the trilinear map of eight cyclic corners at the 27 points of {0, .5, 1}^3.
double hexa_trilinear_det_ratio(const vec3 corners[8]);

// Corner-only determinant ratio of HEXA_8/20/27 (first eight nodes) or QUAD_4/8/9 (first four):
// 0 with the value written, 1 with value untouched for another type.
[[nodiscard]] int corner_det_ratio(const vec3* nodes, int type, double* value);

// The Jacobian rows of the corner map at {0, .5, 1}^3 (three_d) or {0, .5, 1}^2, first parameter
// slowest; count receives 27 or 9.
void corner_jacobian_rows(const vec3* corners, double rows[27][3][3], int three_d, int& count);
// max over i != m of |d_i - d_m| / |d_m|, m the first determinant of largest magnitude; 1 when
// every determinant is 0.
double det_spread(const double rows[][3][3], int count);
// The quadrilateral reduction over the normals row 0 x row 1 of nine matrices.
double normal_alignment_ratio(const double rows[][3][3]);

}  // namespace gridbrick
