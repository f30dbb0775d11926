// The per-vertex untangler: a context created once per run holding one free-vertex patch (the
// free vertex, its neighbours and the triangles closing its star) with fixed capacities, and the
// linear program that moves the free vertex to where the smallest signed element measure of the
// patch is largest, solved in its dual form by a two-phase revised simplex.
#pragma once

#include "smoothing/optimiser/tetra_quality.h"
#include "smoothing/optimiser/triangle_quality.h"

namespace gridbrick {

struct maxmin_state;

inline constexpr int optsm_max_neighbours = 75;
inline constexpr int optsm_max_triangles = 150;
inline constexpr int optsm_lp_rows = 5;

struct lp_workspace {
  double rows[optsm_max_triangles][optsm_lp_rows];
  double columns[optsm_lp_rows][optsm_max_triangles];
  double dual_matrix[optsm_lp_rows][optsm_max_triangles];
  double y[optsm_max_triangles];
  double cost[optsm_max_triangles];
  int pivots[optsm_lp_rows];
  int basis[optsm_lp_rows];
  int nonbasis[optsm_max_triangles];
  double rhs[optsm_max_triangles];
  double multipliers[optsm_lp_rows];
  double reduced[optsm_max_triangles];
  double ratios[optsm_lp_rows];
  double direction[optsm_max_triangles];
  double basis_matrix[optsm_lp_rows * optsm_lp_rows];
  double basis_transpose[optsm_lp_rows * optsm_lp_rows];
  double work[optsm_lp_rows][optsm_max_triangles];
};

inline constexpr int optsm_max_values_per_element = 7;
inline constexpr int optsm_max_values = optsm_max_triangles * optsm_max_values_per_element;  // 1050

// A value block beside the patch's own values, kept cleared for the max-min methods.
struct optsm_value_block {
  unsigned char header[32] = {};
  double slots[optsm_max_values] = {};
};

struct free_vertex_patch {
  int dimension = 3;
  int n_vertices = 0;
  int n_triangles = 0;
  double free_position[3] = {};
  double neighbours[optsm_max_neighbours][3];
  int triangles[optsm_max_triangles][3];
  double start_position[3] = {};
  int n_values = optsm_max_values;
  double start_values[optsm_max_values] = {};
  double value_counters[2] = {};  // cleared by patch_setup
  int step_counters[2] = {};      // cleared by patch_setup
  optsm_value_block* spare_values = nullptr;  // owned
  maxmin_state* maxmin = nullptr;             // owned
  lp_workspace lp;
};

struct optsm_params {
  // Tuning of the max-min methods: set to their defaults, read by no operation of this system.
  int tuning_ints[3] = {0, -1, 20};
  double tuning_reals[4] = {1e-10, 3e-5, 1e-6, 1e-6};
  int quality_id = -1;
  int technique = 4;
  int values_per_element = optsm_max_values_per_element;
  double active_threshold = 0.0;
  double previous_minimum = 1e300;  // 1e300: none yet
  // The quality functions the selection installed (a slot left empty stays null).
  tri_value_fn value_2d = nullptr;
  tri_gradient_fn gradient_2d = nullptr;
  tet_value_fn value_3d = nullptr;
  tet_gradient_fn gradient_3d = nullptr;
};

// The ten quality measures of the library, with their reference values and the running extremes
// a smoothing method may record (1e300 and -1e300 until then).
struct quality_measure_entry {
  int dimension = 0;
  char name[129] = {};
  double reference = 0.0;
  double smallest = 1e300;
  double largest = -1e300;
  double total = 0.0;
  int count = 0;
};
inline constexpr int optsm_n_quality_measures = 10;
struct quality_catalogue {
  int count = 0;
  quality_measure_entry* rows = nullptr;  // owned, count rows
};

// The run's statistics: the first integer is cleared at set-up, the rest is room for a method.
struct optsm_statistics {
  int first = 0;
  unsigned char rest[92] = {};
};
static_assert(sizeof(optsm_statistics) == 96, "the statistics block is 96 bytes");

struct optsm_context {
  int dimension = 3;
  free_vertex_patch* patch = nullptr;        // owned
  optsm_params* params = nullptr;            // owned
  optsm_statistics* statistics = nullptr;    // owned
  quality_catalogue* catalogue = nullptr;    // owned
  int* spare = nullptr;                      // owned, one int
};

// Creates the context (stored in *out at once, so optsm_release can always run); 0 or a status.
[[nodiscard]] int optsm_create(int dimension, int technique, int quality_id, double threshold, optsm_context** out);
[[nodiscard]] int optsm_release(optsm_context* context);
[[nodiscard]] int optsm_set_defaults(int technique, int quality_id, double threshold, optsm_context* context);
[[nodiscard]] int optsm_set_technique(optsm_context* context, int technique);
// Whatever is asked for, the tetrahedron corner scaled Jacobians (four values per element) are
// installed; the requested id is kept, and steers the threshold.
[[nodiscard]] int optsm_set_quality(optsm_context* context, int quality_id);
[[nodiscard]] int optsm_set_threshold(optsm_context* context, double threshold);
void previous_min_to_degrees(int quality_id, double* value);
// The patch with its capacities, cleared spare values, max-min state and LP workspace.
[[nodiscard]] int patch_alloc(free_vertex_patch** out);
[[nodiscard]] int quality_catalogue_create(quality_catalogue** out);

// Fills the patch; counts beyond the store or not forming a closed star raise the smoother error.
[[nodiscard]] int patch_setup(int n_vertices, int n_triangles, const double* free_vertex, const double (*neighbours)[3],
                              const int (*triangles)[3], free_vertex_patch* patch, const optsm_params* params);

// Moves free_position to the LP optimum when both phases succeed; degenerate is 1 when no usable
// last constraint exists. t_out (may be null) receives the smallest measure reached.
[[nodiscard]] int lp_untangle(free_vertex_patch* patch, int* degenerate, double* t_out = nullptr);
int patch_volume_rows(free_vertex_patch* patch, int n, double (*rows)[optsm_lp_rows], double* rhs);
int lp_pick_last_constraint(int d, int n, double (*columns)[optsm_max_triangles], double* rhs, int* degenerate);
int lp_phase1(int n, int d, double (*columns)[optsm_max_triangles], double* y, lp_workspace* w, int* ok);
int lp_phase2(int n, int m, double (*matrix)[optsm_max_triangles], double* y, double* cost, double* solution,
              lp_workspace* w, int* ok);
int singular_test(int n, const double a[3][3], int* singular);
int condition_estimate3(const double a[3][3], double* cond);

// The library's entry for a caller holding a patch: LP untangling, once more after merging one
// pair of coincident neighbours when the constraints are degenerate. free_vertex receives the
// patch's position (new, or as given).
[[nodiscard]] int untangle_patch(int n_vertices, int n_triangles, double* free_vertex, double (*neighbours)[3],
                                 int (*triangles)[3], optsm_context* context);
int patch_merge_coincident(int d, int* n_vertices, int* n_triangles, double (*neighbours)[3], int (*triangles)[3],
                           int* merged);

double dmax2(double a, double b);
double dmin2(double a, double b);

}  // namespace gridbrick
