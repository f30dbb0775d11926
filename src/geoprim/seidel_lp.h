// A small randomised incremental linear-programming solver in homogeneous coordinates and
// single precision. Constraint i is h_i (d + 1 floats, one after another); a homogeneous point x
// satisfies it when h_i . x >= 0. The solver minimises (n . x) / (w . x) over unit vectors x
// satisfying all constraints. The constraint order is a doubly linked list next/prev over the
// indices 0 .. m (m is the end marker) that starts at 0; constraints found violated are moved to
// just after 0. Results: 0 infeasible, 1 optimum, 3 optimum not unique (opt one admissible
// choice). All memory is the caller's: nothing is allocated.
#pragma once

namespace gridbrick {

// Floats of work space a problem of dimension d with at most max_size constraints needs.
[[nodiscard]] int seidel_lp_work_size(int d, int max_size);
// Links next/prev as the identity order 0, 1, ..., m - 1 (arrays of m + 1 ints).
void seidel_lp_identity_order(int m, int* next, int* prev);

[[nodiscard]] int seidel_lp(const float* h, int istart, int m, const float* n, const float* w, int d, float* opt, float* work,
              int* next, int* prev, int max_size);
[[nodiscard]] int seidel_lp_2d(const float* h, int m, const float* n, const float* w, float* opt, int* next, int* prev);
[[nodiscard]] int seidel_lp_arc(const float* h, int m, int* next, int* prev, float L[2], float R[2], int* degenerate);
void seidel_lp_pick_end(int degenerate, const float L[2], const float R[2], const float n[2], const float w[2],
                        float opt[2]);
[[nodiscard]] int seidel_lp_unconstrained(int d, const float* n, const float* w, float* opt);
[[nodiscard]] int seidel_lp_unit(int d, const float* a, float* out);
[[nodiscard]] int seidel_lp_max_component(const float* a, int d);
[[nodiscard]] int seidel_lp_move_to_front(int i, int* next, int* prev);
void seidel_lp_eliminate(const float* plane, int k, int d, const float* a, float* out);
void seidel_lp_project(const float* plane, int k, int d, const float* a, float* out);
void seidel_lp_lift(const float* plane, int k, int d, const float* low, float* out);

}  // namespace gridbrick
