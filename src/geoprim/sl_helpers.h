// Guarded numeric helpers of the surface mesher and the angle-based quality measures. They work
// on raw arrays of three doubles (two for the planar forms) passed by address, write results
// through output arguments, and guard every division and arc cosine with one absolute
// tolerance, 5e-16. Angles are in radians; pi is written 3.1415926 and 2*pi 6.283185307.
#pragma once

namespace gridbrick {

double SL_max(double a, double b);
double SL_min(double a, double b);
[[nodiscard]] int SL_imax(int a, int b);
[[nodiscard]] int SL_imin(int a, int b);
double SL_max4(double a, double b, double c, double d);
double SL_min4(double a, double b, double c, double d);
[[nodiscard]] int SL_imax4(int a, int b, int c, int d);
[[nodiscard]] int SL_imin4(int a, int b, int c, int d);
double SL_max5(double a, double b, double c, double d, double e);
[[nodiscard]] int SL_mod2(int a);
[[nodiscard]] int SL_round_odd(double x);
[[nodiscard]] int SL_round_even(double x);
void SL_reverse_ints(int n, int* a);
void SL_order_ints(int* a, int* b);
void SL_order_doubles(double* a, double* b);
[[nodiscard]] int SL_compare_ints(const void* a, const void* b);
void SL_sort_ints(int* a, int n);
double SL_safe_divide(double a, double b);
double SL_ratio_max_min(double a, double b);
double SL_ratio_or_zero(double a, double b);
double SL_divide_pos(double a, double b);
double SL_divide_pos_or_zero(double a, double b);
// Fills 0 .. n-1 and shuffles with a Park-Miller generator seeded with 20: the same order on every
// call, machine and thread; rand() is not touched.
void SL_shuffle(int n, int* a);
[[nodiscard]] int SL_num_digits(int a);

void SL_copy3(const double* v, double* out);
void SL_scale(double s, const double* v, double* out);
// Normalises v in place, then out = s * v.
void SL_set_length(double s, double* v, double* out);
void SL_lincomb(double a, const double* u, double b, const double* v, double* out);
void SL_lerp(double t, const double* p, const double* q, double* out);
void SL_lerp_f(double t, const float* p, const float* q, float* out);
void SL_lerp_fd(double t, const float* p, const float* q, double* out);
void SL_add(const double* u, const double* v, double* out);
void SL_sub(const double* u, const double* v, double* out);
double SL_dot(const double* u, const double* v);
double SL_edge_dot(const double* a, const double* b, const double* c);
double SL_dot_xy(const double* u, const double* v);
void SL_cross(const double* u, const double* v, double* out);
void SL_edge_cross(const double* a, const double* b, const double* c, double* out);
void SL_cross_diff(const double* u, const double* a, const double* b, double* out);
void SL_inplane_normal(const double* a, const double* b, const double* c, double* out);
[[nodiscard]] int SL_normalize(const double* v, double* out);
void SL_project_onto(const double* u, double* v);
double SL_length(const double* v);
double SL_length_xy(const double* v);
double SL_dist(const double* a, const double* b);
double SL_dist2(const double* a, const double* b);
double SL_dist2_xy(const double* a, const double* b);
double SL_dist2_f(const float* a, const float* b);
double SL_dist2_fd(const float* a, const double* b);
double SL_point_line_dist(const double* a, const double* b, const double* c);
double SL_plane_dist(const double* p, const double* n, const double* c);

double SL_vector_angle(const double* u, const double* v);
double SL_vertex_angle(const double* a, const double* b, const double* c);
double SL_vertex_angle_reflex(const double* a, const double* b, const double* c, const double* d);
double SL_angle_about_axis(const double* a, const double* b, const double* c, const double* w);
double SL_projected_angle(const double* a, const double* b, const double* c, const double* w);
double SL_angle_xy(const double* a, const double* b, const double* c);
double SL_vector_angle_xy(double* p, const double* q, int flag);
double SL_line_angle(const double* u, const double* v);
double SL_segment_angle(const double* a, const double* b, const double* c, const double* d);
// Monotone substitute for the polar angle of (x, y), in [0, 4).
double SL_pseudo_angle(double x, double y);

}  // namespace gridbrick
