// Loop geometry of the surface mesher: the reference plane and normal of a loop, the orientation
// of inner loops, the total turning, the ends of a splitting line with their neighbours and their
// classification, the place of a position among the inner parts, and the plane through a line.
// A loop is an index list: loop[0] is the count m, loop[1..m] the node numbers; position i is
// element i + 1.
#pragma once

namespace gridbrick {

// Reference plane of the n nodes e[0..n-1]. Modes 0 and 1: unit normal in out1; modes 2 and 3:
// planar frame X in out1, Y in out2. Modes 0 and 3 answer a status (0 fine, 1 point, 2 curve,
// 3 no height, 4 no diameter); modes 1 and 2 stop the run instead.
int SL_reference_plane(int n, const int* e, double** xyz, double* out1, double* out2, int mode, double* d, double* h,
                       int* kind, int flat);
int SL_loop_normal(int n, const int* e, double** xyz, double* normal, int flat);
void SL_orient_holes(int* loop, double** xyz, const int* ho, int* fail, int flat);
double SL_loop_turning(const int* loop, double** xyz);
int SL_longest_chord(int n, const int* e, double** xyz);

// End codes of a splitting line.
int SL_line_ends(int a, int b, const int* loop, double** xyz, const int* ho, const double** A, const double** Ap,
                 const double** An, const double** B, const double** Bp, const double** Bn);
// Sub-loops (part index, first and last position) of the positions a and b. Answers 0, 1 (a
// position in none, not strict) or 2 (both in one sub-loop, not strict).
int SL_locate_part(int a, int b, const int* ho, int n, int* partA, int* firstA, int* lastA, int* partB, int* firstB,
                   int* lastB, int strict);
int SL_line_plane(const double* A, const double* B, const double* Ap, const double* An, const double* Bp,
                  const double* Bn, double* out, int mode);
void SL_plane_coords(const double* P, const double* X, const double* Y, double* u, double* v, const double* Z,
                     double* w);
void SL_matrix_times(double* v, const double* M);
void SL_transpose_times(double* v, const double* M);

// Total size of the inner parts.
int SL_inner_size(const int* ho);

}  // namespace gridbrick
