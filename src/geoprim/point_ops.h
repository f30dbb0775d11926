// Free functions on raw points of three doubles or floats: distances, normalisation with
// explicit zero tests, perpendiculars, integer powers, 3x3 solves and inversions, affine
// transforms, the closest point of a segment to a line and the rotation about an axis.
// Zero-tested functions answer 0 for success and 1 for degenerate input.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

double vec3_dist2(const double a[3], const double b[3]);
double vec3_dist(const double a[3], const double b[3]);
double vec2_dist(const double a[2], const double b[2]);
float vec3f_dist2(const float a[3], const float b[3]);
float vec3f_dist(const float a[3], const float b[3]);
float vec3f_dist_precise(const float a[3], const float b[3]);
void vec3_swap(double a[3], double b[3]);
void vec3f_swap(float a[3], float b[3]);
// a x v with a = (0, 1, 0) when |v.x| > |v|/2, else (1, 0, 0); not normalised.
void vec3_perpendicular(const double v[3], double out[3]);
void vec3f_perpendicular(const float v[3], float out[3]);
double double_powi(double x, int n);
float float_powi(float x, int n);

[[nodiscard]] int vec3_normalize(const double v[3], double out[3]);          // L <= DBL_MIN degenerate
[[nodiscard]] int vec3_normalize_flt_tol(const double v[3], double out[3]);  // L < FLT_MIN degenerate
[[nodiscard]] int vec3f_normalize(const float v[3], float out[3]);           // out untouched for infinite L
[[nodiscard]] int vec3f_normalize_dsqrt(const float v[3], float out[3]);
[[nodiscard]] int vec2_normalize_tol(const double v[2], double out[2], double tol);
[[nodiscard]] int vec2f_normalize_tol(const float v[2], float out[2], float tol);

// Rows: M x = b.  Columns ("_rel", "_transposed"): x0 t0 + x1 t1 + x2 t2 = b.
[[nodiscard]] int mat3_solve(const double M[9], const double b[3], double x[3]);
[[nodiscard]] int mat3_solve_rel(const double T[9], const double b[3], double x[3]);
[[nodiscard]] int mat3f_solve(const float M[9], const float b[3], float x[3]);
[[nodiscard]] int mat3f_solve_rel(const float T[9], const float b[3], float x[3]);
double mat3_solve_det(const double M[9], const double b[3], double x[3]);
double mat3_solve_transposed_det(const double T[9], const double b[3], double x[3]);
float mat3f_solve_det(const float M[9], const float b[3], float x[3]);
// Gauss-Jordan with partial pivoting; out receives M^-1 row by row. 1 on a zero pivot.
[[nodiscard]] int mat3_invert(const double M[9], double out[9]);
[[nodiscard]] int mat3f_invert(const float M[9], float out[9]);

// out[i] = M_i . p + t[i]; out may alias p.
void vec3f_transform(const float p[3], const float M[9], const float t[3], float out[3]);
void vec3_transform_mixed(const double p[3], const float M[9], const float t[3], double out[3]);
void vec3_transform(const double p[3], const double M[9], const double t[3], double out[3]);
void mat3f_mul_vec(const float M[9], const float v[3], float out[3]);
void mat3f_mul_vec3(const float M[9], const double v[3], double out[3]);
void mat3_mul_vec3f(const double M[9], const float v[3], float out[3]);

// Closest point q of segment a b to the line through p with direction d; dist2 is the squared
// distance of q from the line times |d|^2.
void vec3f_segment_line_closest(const float p[3], const float d[3], const float a[3], const float b[3],
                                float* dist2, float* u, float q[3]);

// x -> R x + t turns by angle (right-handed) about the axis through c, then shifts by s;
// Ri, ti turn back about c.
void vec3_axis_rotation(const double axis[3], const double c[3], double angle, const double s[3], double R[9],
                        double t[3], double Ri[9], double ti[3]);
void vec3_axis_rotation_no_shift(const double axis[3], const double c[3], double angle, double R[9], double t[3],
                                 double Ri[9], double ti[3]);

}  // namespace gridbrick
