// Quality functions of the triangles of a 2-D patch and their gradients with respect to the free
// vertex p0 (the first point): corner angles, cosines, sines, scaled Jacobians and conditions,
// shape and deviation measures. Value functions write one value per measured corner (3) or one
// for the triangle; gradient functions one row per value. Faults in the data (coincident points,
// a zero area where one divides by it) raise the smoother error.
#pragma once

namespace gridbrick {

using tri_value_fn = int (*)(const double* p0, const double* p1, const double* p2, double* values, int* count);
using tri_gradient_fn = int (*)(const double* p0, const double* p1, const double* p2, double (*rows)[2], int* count);

int tri_corner_cosines(const double* p0, const double* p1, const double* p2, double* v, int* n);
int tri_corner_neg_cosines(const double* p0, const double* p1, const double* p2, double* v, int* n);
int tri_corner_angles(const double* p0, const double* p1, const double* p2, double* v, int* n);
int tri_corner_neg_angles(const double* p0, const double* p1, const double* p2, double* v, int* n);
int tri_corner_sines(const double* p0, const double* p1, const double* p2, double* v, int* n);
int tri_free_cosine(const double* p0, const double* p1, const double* p2, double* v, int* n);
int tri_free_angle(const double* p0, const double* p1, const double* p2, double* v, int* n);
int tri_free_sine(const double* p0, const double* p1, const double* p2, double* v, int* n);
int tri_equilateral_deviation(const double* p0, const double* p1, const double* p2, double* v, int* n);
int tri_corner_scaled_jacobians(const double* p0, const double* p1, const double* p2, double* v, int* n);
int tri_free_scaled_jacobian(const double* p0, const double* p1, const double* p2, double* v, int* n);
int tri_shape(const double* p0, const double* p1, const double* p2, double* v, int* n);
int tri_neg_inverse_shape(const double* p0, const double* p1, const double* p2, double* v, int* n);
int tri_neg_free_edge_lengths(const double* p0, const double* p1, const double* p2, double* v, int* n);
int tri_corner_condition(const double* p0, const double* p1, const double* p2, double* v, int* n);
int tri_signed_area(const double* p0, const double* p1, const double* p2, double* v, int* n);

int tri_corner_cosines_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n);
int tri_corner_neg_cosines_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n);
int tri_free_cosine_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n);
int tri_corner_angles_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n);
int tri_corner_neg_angles_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n);
int tri_free_angle_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n);
int tri_corner_sines_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n);
int tri_free_sine_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n);
int tri_equilateral_deviation_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n);
int tri_corner_scaled_jacobians_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n);
int tri_free_scaled_jacobian_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n);
int tri_shape_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n);
// The exact derivative of -1 / shape (the negated inverse shape has no other companion).
int tri_neg_inverse_shape_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n);
int tri_neg_free_edge_lengths_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n);
int tri_corner_condition_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n);

}  // namespace gridbrick
