// Building blocks of max-min smoothing on a patch: all quality values and gradients of the patch
// under the installed quality functions, the smallest step, the active set of values near the
// smallest, the Grammian of their gradients and its reduced (independent) form, and the small
// solvers they need. No loop in this program combines them into a smoothing method.
#pragma once

#include "smoothing/optimiser/tetra_quality.h"
#include "smoothing/optimiser/triangle_quality.h"
#include "smoothing/optimiser/untangle_lp.h"

namespace gridbrick {

inline constexpr int maxmin_max_values = 1050;
inline constexpr int maxmin_max_active = 150;

struct active_set {
  int num_active = 0;
  int num_equal = 0;
  int indices[maxmin_max_values];
  double smallest = 0.0;
};

struct maxmin_state {
  int dimension = 3;
  int n_values = 0;
  double values[maxmin_max_values];
  double gradients[maxmin_max_values][3];
  active_set active;
  double min_step = 0.0;
  double grammian[maxmin_max_active][maxmin_max_active];  // -1 marks "not computed"
  double reduced[3][3];
  int reduced_basis[3];
  int reduced_size = 0;
};

// The quality functions of a selection id (null where an id installs none).
struct quality_functions {
  int dimension;
  int values_per_element;
  tri_value_fn value_2d;
  tri_gradient_fn gradient_2d;
  tet_value_fn value_3d;
  tet_gradient_fn gradient_3d;
};
const quality_functions* quality_functions_of(int id);

// Clears the state for n values (n above the capacity raises the smoother error).
void maxmin_state_reset(int n, maxmin_state* state);
// Every value (or gradient row) of the patch, element after element, under the functions.
[[nodiscard]] int patch_values(const free_vertex_patch* patch, const quality_functions* f, double* values, int* count);
[[nodiscard]] int patch_gradients(const free_vertex_patch* patch, const quality_functions* f, double (*gradients)[3],
                                  int* count);
// min_step = a hundredth of the largest distance between two neighbours.
[[nodiscard]] int set_min_step(const free_vertex_patch* patch, maxmin_state* state);
[[nodiscard]] int find_active_set(int n, const double* values, double threshold, active_set* set);
[[nodiscard]] int fill_grammian(int n, const double (*gradients)[3], double (*grammian)[maxmin_max_active], int d);
// Picks up to d independent gradients of the active set into the reduced Grammian.
[[nodiscard]] int reduce_grammian(maxmin_state* state);
void grammian_plus_one(int n, const double (*grammian)[maxmin_max_active], double (*out)[maxmin_max_active]);
// The Grammian of the differences gradient_{i+1} - gradient_0, (n - 1) x (n - 1).
void difference_grammian(int n, const double (*grammian)[maxmin_max_active], double (*out)[maxmin_max_active]);
// a x0 + b x1 = e, c x0 + d x1 = f; false (x untouched) when the system is singular.
bool solve2(double a, double b, double c, double d, double e, double f, double x[2]);
// Cholesky solve of the symmetric 3 x 3 system; 62 (after "error in smooth") for a pivot that is
// not positive.
[[nodiscard]] int cholesky_solve3(const double a[3][3], const double r[3], double x[3]);

}  // namespace gridbrick
