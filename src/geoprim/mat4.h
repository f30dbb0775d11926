// Free functions on fixed-size matrices in plain arrays: 4x4 transforms (row-vector
// convention, translation in row 3), determinants, 3x3 and 4x4 inversion, orthonormalisation,
// and the edge step of the closest point on a triangle.
#pragma once

#include <cstdio>

#include "geoprim/coords.h"

namespace gridbrick {

void mat4_identity(mat4 M);
void mat4_copy(const mat4 src, mat4 dst);
void mat4_translation(mat4 M, const vec3& t);
void mat4_translation_xyz(mat4 M, double x, double y, double z);
void mat4_scale(mat4 M, const double s[3]);
void mat4_scale_xyz(mat4 M, double x, double y, double z);
void mat4_from_columns(mat4 M, const vec3& u, const vec3& v, const vec3& w);
// Rotation about coordinate axis a (0, 1, 2); exact values at multiples of pi/2.
void mat4_rotation_coord_axis(mat4 M, int a, double angle);
// Right-handed rotation for column vectors about the (normalised) axis; applied to row
// vectors it turns the other way.
void mat4_rotation_axis(mat4 M, const vec3& axis, double angle);
void mat4_rotation_about_point(mat4 M, const vec3& p, const vec3& axis, double angle);
void mat4_from_quaternion(mat4 M, const vec3& v, double w);
void mat4_perspective(mat4 M, double a, double b, double fovy);
[[nodiscard]] int mat4_look_at(mat4 M, const vec3& eye, const vec3& target, const vec3& up);
// Reflection in the plane a*x + b*y + c*z = d; the identity for a zero normal.
void mat4_reflection(mat4 M, double a, double b, double c, double d);

// T = A * B; T may be A or B.
void mat4_mul(const mat4 A, const mat4 B, mat4 T);
void mat4_transpose(const mat4 src, mat4 dst);
[[nodiscard]] int mat4_equal(const mat4 A, const mat4 B, double tol);
double mat4_det(const mat4 M);
double mat4_det3(const mat4 M);
double mat4_minor3(const mat4 M, int r0, int r1, int r2, int c0, int c1, int c2);
double mat4_minor2(const mat4 M, int r0, int r1, int c0, int c1);
// Each point p (three doubles) becomes p*M; components beyond 1e20 in magnitude become 0.
void mat4_transform_points(const mat4 M, double* pts, int n);
void mat4_transform_point(const mat4 M, double p[3]);
// Column-vector form with the first three rows.
void mat4_transform_points_columns(const mat4 M, double* pts, int n);
void mat3_transform_points(const mat3 M3, double* pts, int n);
void mat4_mul_vec4(const mat4 M, const double v[4], double out[4]);
void mat4_to_float(const mat4 M, float F[16]);
void mat4_from_float(mat4 M, const float F[16]);
void mat4_print(FILE* file, const mat4 M);
// Screen position (sx, sy counting downwards) to a world ray; dir may be null.
void mat4_unproject(const mat4 M, double sx, double sy, double point[3], double* dir, int width,
                    int height);
// dst = src * M3^-1: 1, or 0 (dst untouched) when M3 is singular.
[[nodiscard]] int mat3_inverse_transform_point(const mat3 M3, const double src[3], double dst[3]);
// p = p * M^-1: 1, or 0 (p untouched) when M is singular.
[[nodiscard]] int mat4_inverse_transform_point(const mat4 M, double p[3]);

// 3x3 inverse: 1 when the inverse is orthonormal, 0 when it is not (dst still written) or
// when src is singular (dst untouched, a line on stderr).
[[nodiscard]] int invert3d(mat3 dst, const mat3 src);
// As invert3d but tells the cases apart: -1 singular (nothing written, no message), 0 written
// and not orthonormal, 1 written and orthonormal.
[[nodiscard]] int invert3d_checked(mat3 dst, const mat3 src);
// 4x4 inverse: 1, or 0 when singular (dst untouched); dst may be src.
[[nodiscard]] int invert4d(mat4 dst, const mat4 src);
// Gram-Schmidt on the columns of the upper 3x3 block; 1, or 0 when a column is dependent.
[[nodiscard]] int mat4_orthonormalize(mat4 M);

// Clamps q to the edges of triangle p0 p1 p2 starting with p0-p1; point = p0 + s*(p1-p0) +
// t*(p2-p0).
void closest_point_on_triangle_edges(const double p0[3], const double p1[3], const double p2[3],
                                     const double q[3], double out[3], double* s, double* t);

}  // namespace gridbrick
