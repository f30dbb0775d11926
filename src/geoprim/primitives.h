// Fast point, segment, triangle, tetrahedron and box primitives in single and double
// precision, chord deviation estimates, the quadrilateral warp, and two point-set operations
// (merging coincident points, removing points near another set). Points passed one coordinate
// at a time come in the order first point x, y, z, second point x, y, z, and so on.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// Closest point of segment a b to q; returns its clamped parameter (0 for a zero segment).
float vec3f_closest_point_on_segment(float ax, float ay, float az, float bx, float by, float bz, float qx, float qy,
                                     float qz, float out[3]);
double vec3_segment_param(double ax, double ay, double az, double bx, double by, double bz, double qx, double qy,
                          double qz);
void vec3f_closest_points(const float p0[3], const float p1[3], const float q0[3], const float q1[3], float A[3],
                          float B[3], int clamp, float* s = nullptr, float* t = nullptr);
void vec3f_closest_points_ex(const float p0[3], const float p1[3], const float q0[3], const float q1[3], float A[3],
                             float B[3], int clamp_s, int clamp_t, float* s = nullptr, float* t = nullptr);
void vec3_closest_points_ex(const double p0[3], const double p1[3], const double q0[3], const double q1[3],
                            double A[3], double B[3], int clamp_s, int clamp_t, double* s = nullptr,
                            double* t = nullptr);
// Planar segments; touching counts as crossing.
[[nodiscard]] int segment_intersect_xy(const double P0[2], const double P1[2], const double Q0[2], const double Q1[2],
                         double out[2]);
// Distance of c from the line a b; r (optional) the radius estimate |b - a|^2 / (4 d).
float vec3f_point_line_dist(const float a[3], const float b[3], const float c[3], float* r = nullptr);
double vec3_point_line_dist_xy(const double a[3], const double b[3], const double c[3], double* r = nullptr);
double vec3_point_line_dist(const double a[3], const double b[3], const double c[3], double* r = nullptr);
// Deviation of the middle point from the chord, scaled to the middle of the parameter range.
float chord_deviation_f(const float a[3], const float b[3], const float c[3], float t0, float tm, float t1);
double chord_deviation_xy(const double a[3], const double b[3], const double c[3], double t0, double tm, double t1);
double chord_deviation(const double a[3], const double b[3], const double c[3], double t0, double tm, double t1);

// Closest point of the triangle to q, the (not unit) normal e1 x e2 and (s, t) with
// point = p0 + s e1 + t e2. Outputs other than the point may be null.
void closest_point_on_triangle(double p0x, double p0y, double p0z, double p1x, double p1y, double p1z, double p2x,
                               double p2y, double p2z, double qx, double qy, double qz, double point[3],
                               double normal[3], double* s, double* t);
void closest_point_on_triangle_f(double p0x, double p0y, double p0z, double p1x, double p1y, double p1z, double p2x,
                                 double p2y, double p2z, double qx, double qy, double qz, float point[3],
                                 float normal[3], float* s, float* t);
// 0 and the projected point clamped into the triangle, or 1, 2, 3 when q lies more than a fifth
// outside across s = 0, t = 0 or s + t = 1 (no point written).
[[nodiscard]] int triangle_project_tol(double p0x, double p0y, double p0z, double p1x, double p1y, double p1z, double p2x,
                         double p2y, double p2z, double qx, double qy, double qz, double point[3], double* s,
                         double* t);
float vec3f_tetra_signed_volume(const float P0[3], const float P1[3], const float P2[3], const float P3[3]);
// 1 when q lies in the tetrahedron within the tolerance (tol 0: one hundredth of the extent).
[[nodiscard]] int vec3f_point_in_tetra(const float P0[3], const float P1[3], const float P2[3], const float P3[3], const float q[3],
                         float* worst, float tol);
[[nodiscard]] int vec3_point_in_tetra(const double P0[3], const double P1[3], const double P2[3], const double P3[3],
                        const double q[3], float* worst, float tol);
float vec3f_quad_warp(const float a[3], const float b[3], const float c[3], const float d[3]);
float box_box_dist2_f(const float Amin[3], const float Amax[3], const float Bmin[3], const float Bmax[3]);
double vec3_box_dist2(const double p[3], const double mn[3], const double mx[3]);
float vec3_box_dist2_f(const double p[3], const float mn[3], const float mx[3]);
float vec3_box_max_dist2_f(const double p[3], const float mn[3], const float mx[3]);

// map[i] = index of the representative of point i (3 floats each); returns their number.
[[nodiscard]] int merge_coincident_points_f(int n, const float* pts, int* map, float x);
// Removes from A (na points, 3 floats each, compacted in place) every point whose distance
// from the origin differs by at most f * (diagonal of A's box) from that of some point of B;
// returns the number kept.
[[nodiscard]] int remove_points_near(float* A, int na, const float* B, int nb, float f);

}  // namespace gridbrick
