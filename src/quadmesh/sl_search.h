// Splitting-line searches of the surface mesher: the entry that chooses and chains the methods
// (with the coarsening of long loops and the direct test of convex loops), the fast searches in
// the loop's plane, the hidden-line search, and the general search on worker threads.
#pragma once

#include <cstdint>

#include "quadmesh/sl_context.h"

namespace gridbrick {

int SL_find_lines(int* loop, double** xyz, SL_context* context, int* ns, int** sl, const int* ho, int step,
                  int* general_flag, double* loop_ratio_out, int* status, double* normal);
// Mode 0 makes a coarse copy of the loop (or uses the loop itself: factor 1); mode 1 maps the
// lines found on it back and frees the copy.
void SL_coar(int* loop, int** coarse, double** xyz, int ns, int* sl, const SL_params* p, int** map, int* factor,
             int mode, int minn, int pivot);
void SL_convex_search(const int* loop, double** xyz, int* ns, int** sl, const SL_params* p);

int SL_fast_search(const int* loop, double** xyz, int* ns, int** sl, SL_context* context, double* loop_ratio,
                   int* status);
int SL_fast_search2(const int* loop, double** xyz, int* ns, int** sl, SL_context* context, double* loop_ratio,
                    int* status);
void SL_hidden_line_search(const int* loop, double** xyz, int* ns, int** sl, const SL_params* p, int* err);
// Visible vertices (vis[0..*top]) of the polygon u[0..nv], v[0..nv] from the viewpoint (zu, zv),
// which closes the polygon between vertex nv and vertex 0.
void SL_visibility(double zu, double zv, int nv, const double* u, const double* v, int* top, int* vis, double tol,
                   int debug, int* err);
int SL_orientation(double ax, double ay, double cx, double cy, double px, double py, double extra, double tol);
void SL_ray_segment(int ray, double ax, double ay, double cx, double cy, double dx, double dy, double fx, double fy,
                    double* x, double* y, int* hit, double tol);

// Index of the candidate mark of the pair (a, b) of an n-node loop, and its inverse.
std::int64_t SL_mark_index(int n, int a, int b);
void SL_mark_decode(int n, std::int64_t t, int* a, int* b);

int SL_general_search(const int* loop, double** xyz, int* ns, int** sl, const int* ho, SL_context* context,
                      double bound, int perforated, double* loop_ratio, int* status, double* normal, int normal_given);
int SL_end_check(int a, int b, int firstA, int lastA, int firstB, int lastB, const int* loop, double** xyz,
                 const double* A, const double* B, const double* N, double tol, int* xa, int* xb);
double SL_signed_cos2(const double* P, const double* A, const double* B);
bool SL_opposite_signs(double x, double y);
bool SL_same_signs(double x, double y);
bool SL_not_opposite(double x, double y);

// Time limit of a run: a negative argument (or the first call) starts the clock; 1 once the
// elapsed seconds reach the argument.
int SL_time_limit(double seconds);
// Angle term of a splitting line (its weight).
double SL_angle_weight(const double* A, const double* Ap, const double* An, const double* B, const double* Bp,
                       const double* Bn, double bound, const SL_params* p, int code, int kind);

}  // namespace gridbrick
