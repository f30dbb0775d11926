// The untangler's context and patch store, and the linear program of one patch.
#include "smoothing/optimiser/untangle_lp.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "smoothing/optimiser/maxmin_support.h"
#include "smoothing/optimiser/small_lu_solve.h"
#include "smoothing/optimiser/smoothing_error.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

// Moves the free vertex of a patch to the point where the smallest signed area or volume of its
// elements is largest, which untangles the patch when a point with positive values exists. The
// context owns the parameters and one patch store, which is refilled for each patch.
// untangle_patch copies the caller's data into that store; lp_untangle turns the elements into
// linear constraints and solves the dual program by a two-phase simplex. Both phases work on the
// weights y in the shared workspace, so their order and the rescaling between them matter. Solver
// failures leave the vertex where it was and do not change the returned status.
static_assert(optsm_lp_rows <= small_lu_max_order, "the LP's square systems must fit the small solve");

namespace {

constexpr int status_null = 56;
// The same rounded value converts degrees to radians and back, so its error cancels when a stored
// angle goes through both conversions.
constexpr double pi_approx = 3.14159;

// Passes the status through, so callers can return it directly. A failure handed up through
// several functions prints the message at each level that reports it.
int report(int status) {
  if (status) message_printer()("error in smooth\n");
  return status;
}

// Solves the m x m column-major system in place (a is destroyed); non-zero for a singular one.
int solve(int m, double* a, int* pivots, double* b) { return small_lu_solve(m, a, pivots, b); }

// Close to zero when a and b are parallel or opposite. The vectors are not normalised, so the
// tolerances it is compared with are absolute and depend on the scale of the patch.
double cross_length(const double a[3], const double b[3]) {
  const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

void column(double (*columns)[optsm_max_triangles], int d, int i, double out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = k < d ? columns[k][i] : 0.0;
}

// Column j of the m x m result is the constraint column that basis[j] names, stored column after
// column as the small solve expects.
void gather_basis_matrix(double (*matrix)[optsm_max_triangles], int m, const int* basis, double* out) {
  for (int j = 0; j < m; ++j)
    for (int k = 0; k < m; ++k) out[j * m + k] = matrix[k][basis[j]];
}

void transpose_dense(const double* a, int m, double* at) {
  for (int j = 0; j < m; ++j)
    for (int k = 0; k < m; ++k) at[j * m + k] = a[j + m * k];
}

// Clears just the first n entries of the long arrays. What a larger earlier patch left beyond them
// stays, so loops over the workspace must stop at n.
void lp_workspace_clear(lp_workspace* w, int n) {
  for (int i = 0; i < n; ++i) {
    w->y[i] = w->rhs[i] = w->cost[i] = w->reduced[i] = w->direction[i] = 0.0;
    w->nonbasis[i] = 0;
    for (int r = 0; r < optsm_lp_rows; ++r) {
      w->work[r][i] = w->columns[r][i] = w->dual_matrix[r][i] = 0.0;
      w->rows[i][r] = 0.0;
    }
  }
  for (int r = 0; r < optsm_lp_rows; ++r) {
    w->basis[r] = w->pivots[r] = 0;
    w->multipliers[r] = w->ratios[r] = 0.0;
  }
  std::memset(w->basis_matrix, 0, sizeof w->basis_matrix);
  std::memset(w->basis_transpose, 0, sizeof w->basis_transpose);
}

// The ratio test: the smallest strictly positive y/direction over the basis, first on ties; -1
// when there is none.
int ratio_test(lp_workspace* w, int m, const double* y, const double* dir, double* step) {
  int p = -1;
  double best = 1e300;
  for (int i = 0; i < m; ++i) {
    // A zero direction gives infinity or NaN, and neither passes the two comparisons below. A
    // negative ratio from a positive y belongs to a variable that grows with the step and so sets
    // no limit.
    w->ratios[i] = y[w->basis[i]] / dir[i];
    if (w->ratios[i] > 0.0 && w->ratios[i] < best) {
      best = w->ratios[i];
      p = i;
    }
  }
  *step = best;
  return p;
}

}  // namespace

double dmax2(double a, double b) { return a > b ? a : b; }
double dmin2(double a, double b) { return a < b ? a : b; }

int optsm_set_technique(optsm_context* c, int technique) {
  if (!c || !c->params) return report(status_null);
  // -1 asks for the default technique, 4.
  c->params->technique = technique == -1 ? 4 : technique;
  return 0;
}

int optsm_set_quality(optsm_context* c, int quality_id) {
  if (!c || !c->params) return report(status_null);
  optsm_params* p = c->params;
  p->quality_id = quality_id;
  // The defaults first; then the tetrahedron corner scaled Jacobians, four per element, serve
  // every request (the requested id is kept for the threshold).
  p->values_per_element = c->dimension == 2 ? 3 : 6;
  p->value_2d = &tri_corner_sines;
  p->gradient_2d = &tri_corner_sines_grad;
  const quality_functions* f = quality_functions_of(26);
  p->values_per_element = f->values_per_element;
  if (f->value_3d) p->value_3d = f->value_3d;
  if (f->gradient_3d) p->gradient_3d = f->gradient_3d;
  return 0;
}

// Converts a quality value in place to an angle in degrees, by the kind of quality q stands for:
// an angle, a cosine, or otherwise a sine. The clamp keeps acos and asin inside their domain,
// where rounding could otherwise yield NaN. For q = 2 a value of 0.5 becomes acos(0.5), about 60
// degrees.
void previous_min_to_degrees(int q, double* value) {
  double v = *value;
  if (v > 1.0) v = 1.0;
  if (v < -1.0) v = -1.0;
  if (q == 1 || q == 5 || q == 21 || q == 22)
    v = v * 180.0 / pi_approx;
  else if (q == 2 || q == 3 || q == 23 || q == 24)
    v = std::acos(v) * 180.0 / pi_approx;
  else
    v = std::asin(v) * 180.0 / pi_approx;
  *value = v;
}

// Turns the requested threshold into the units of the quality itself, so it reads quality_id,
// technique and dimension and must run after those are set. For angle-type ids t is in degrees:
// with q = 4 and t = 30 the active threshold is sin(30 degrees), about 0.5. A t of -1 asks for the
// default in the branches that test for it.
int optsm_set_threshold(optsm_context* c, double t) {
  if (!c || !c->params) return report(status_null);
  optsm_params* p = c->params;
  const int q = p->quality_id, k = p->technique;
  double angle = t;
  const bool angle_type = q == 1 || q == 2 || q == 3 || q == 4 || q == 5 || q == 7 || (q >= 21 && q <= 25);
  if (angle_type) {
    if (t == -1.0) {
      if (c->dimension == 2)
        t = k == 8 ? 15.0 : 30.0;
      else
        t = k == 8 ? 10.0 : 15.0;
    }
    angle = t;
    // Technique 8 aims 5 degrees above the minimum reached before; 1e300 marks that none is known
    // yet. A previous sine of 0.5 with q = 4 gives 30 degrees, hence a threshold of sin(35
    // degrees), about 0.574. The conversion leaves previous_minimum in degrees.
    if (k == 8 && p->previous_minimum != 1e300) {
      previous_min_to_degrees(q, &p->previous_minimum);
      if (p->previous_minimum > 0.0 && p->previous_minimum < 180.0) angle = p->previous_minimum + 5.0;
    }
  }
  if ((q == 6 || q == 8) && (t == -1.0 || t > 1.0)) t = 0.25;
  const double r = angle * pi_approx / 180.0;
  if (q == 1 || q == 5 || q == 21 || q == 22)
    p->active_threshold = r;
  else if (q == 2 || q == 3 || q == 23 || q == 24)
    p->active_threshold = std::cos(r);
  else if (q == 4 || q == 7 || q == 25)
    p->active_threshold = std::sin(r);
  else if (q == 6 || q == 8)
    p->active_threshold = t;
  else if (q == 26)
    p->active_threshold = t == -1.0 ? 0.5 : t;
  else if (q >= 27 && q <= 29)
    p->active_threshold = t == -1.0 ? 1.0 : t;
  else
    p->active_threshold = std::sin(r);
  return 0;
}

// The order matters: previous_minimum is reset first so that the threshold does not build on an
// older run, and the threshold comes last because it reads the technique and quality just stored.
int optsm_set_defaults(int technique, int quality_id, double threshold, optsm_context* c) {
  if (!c || !c->params) return report(status_null);
  optsm_params* p = c->params;
  // A newly constructed parameter block supplies the default tuning values, so they are defined in
  // one place, the type itself.
  const optsm_params fresh;
  for (int i = 0; i < 3; ++i) p->tuning_ints[i] = fresh.tuning_ints[i];
  for (int i = 0; i < 4; ++i) p->tuning_reals[i] = fresh.tuning_reals[i];
  p->quality_id = quality_id;
  p->previous_minimum = 1e300;
  int status = optsm_set_technique(c, technique);
  if (!status) status = optsm_set_quality(c, quality_id);
  if (!status) status = optsm_set_threshold(c, threshold);
  return report(status);
}

namespace {

template <class T>
T* allocate(const char* what) {
  // The object is constructed in malloc'd memory, so it must go back through release, which runs
  // the destructor and then free; delete would not match.
  return new (checked_malloc(what, sizeof(T))) T;
}

template <class T>
void release(T*& p) {
  if (!p) return;
  p->~T();
  std::free(p);
  p = nullptr;
}

struct measure_row {
  const char* name;
  int dimension;
  double reference;
};
// Some names occur once per dimension, such as "Scaled Jacobian", so a row is identified by name
// and dimension together.
constexpr measure_row k_measures[optsm_n_quality_measures] = {
    {"Triangle Area", 2, 0.0},        {"Angle", 2, 60.0},          {"Deviation from Equil", 2, 0.0},
    {"Scaled Jacobian", 2, 0.86},     {"Condition Number", 2, 1.0}, {"Tet Area", 3, 0.0},
    {"Dihedral Angle", 3, 72.0},      {"Scaled Jacobian", 3, 0.86}, {"Edge Length/Volume", 3, 0.1},
    {"Condition Number", 3, 1.0},
};

}  // namespace

// Hands the patch to the caller before its parts are allocated, so the owner can already reach it.
// The max-min state is reset for the full value capacity, whatever size later patches have.
int patch_alloc(free_vertex_patch** out) {
  if (!out) return report(status_null);
  free_vertex_patch* patch = allocate<free_vertex_patch>("optsm patch");
  *out = patch;
  patch->n_values = optsm_max_values;
  patch->spare_values = allocate<optsm_value_block>("optsm spare values");
  patch->maxmin = allocate<maxmin_state>("optsm max-min state");
  maxmin_state_reset(optsm_max_values, patch->maxmin);
  return 0;
}

int quality_catalogue_create(quality_catalogue** out) {
  if (!out) return report(status_null);
  quality_catalogue* cat = allocate<quality_catalogue>("optsm quality catalogue");
  *out = cat;
  cat->rows = static_cast<quality_measure_entry*>(
      checked_malloc("optsm quality catalogue rows", sizeof(quality_measure_entry) * optsm_n_quality_measures));
  for (int i = 0; i < optsm_n_quality_measures; ++i) {
    // The rows are one raw block, so each entry is constructed in place before its fields are set.
    quality_measure_entry* row = new (&cat->rows[i]) quality_measure_entry;
    row->dimension = k_measures[i].dimension;
    std::snprintf(row->name, sizeof row->name, "%s", k_measures[i].name);
    row->reference = k_measures[i].reference;
  }
  cat->count = optsm_n_quality_measures;
  return 0;
}

// The context is stored in *out before it is complete. When a later step returns a status, the
// caller still holds the partly built context and has to release it.
int optsm_create(int dimension, int technique, int quality_id, double threshold, optsm_context** out) {
  if (!out) return report(status_null);
  optsm_context* c = allocate<optsm_context>("optsm context");
  *out = c;
  // Must precede optsm_set_defaults, because the quality and threshold defaults depend on the
  // dimension.
  c->dimension = dimension;
  c->params = allocate<optsm_params>("optsm parameters");
  c->params->values_per_element = optsm_max_values_per_element;
  int status = optsm_set_defaults(technique, quality_id, threshold, c);
  if (!status) status = patch_alloc(&c->patch);
  if (status) return report(status);
  c->patch->dimension = dimension;
  c->patch->maxmin->dimension = dimension;
  c->statistics = allocate<optsm_statistics>("optsm statistics");
  c->statistics->first = 0;
  status = quality_catalogue_create(&c->catalogue);
  if (status) return report(status);
  c->spare = static_cast<int*>(checked_malloc("optsm spare", sizeof(int)));
  *c->spare = 0;
  return 0;
}

// Frees the parts before their owner, since the pointers to them live inside it. The final release
// clears just the local copy of c, so the caller must drop its own pointer.
int optsm_release(optsm_context* c) {
  if (!c) return report(status_null);
  if (free_vertex_patch* patch = c->patch) {
    release(patch->spare_values);
    release(patch->maxmin);
    release(c->patch);
  }
  release(c->params);
  if (c->catalogue) {
    // Freed without running destructors, which is right as long as quality_measure_entry needs
    // none.
    std::free(c->catalogue->rows);
    c->catalogue->rows = nullptr;
    release(c->catalogue);
  }
  release(c->statistics);
  std::free(c->spare);
  c->spare = nullptr;
  release(c);
  return 0;
}

// Loads one patch into the reusable store and clears the counters, start values and active set
// left by the previous one. free_position is the copy that lp_untangle overwrites, while
// start_position keeps the original point.
int patch_setup(int nv, int nt, const double* free_vertex, const double (*neighbours)[3], const int (*triangles)[3],
                free_vertex_patch* patch, const optsm_params* params) {
  if (!patch || !params) return report(status_null);
  char message[128];
  if (nv == 0) smoothing_error(57, 0, "No incident vertices\n");
  if (nt == 0) smoothing_error(57, 0, "No incident elements\n");
  // The store's own capacities: nothing is written past them.
  if (nv > optsm_max_neighbours) {
    std::snprintf(message, sizeof message, "Number of incident vertices exceeds %d\n", optsm_max_neighbours);
    smoothing_error(57, 0, message);
  }
  if (nt > optsm_max_triangles) {
    std::snprintf(message, sizeof message, "Number of incident triangles exceeds %d\n", optsm_max_triangles);
    smoothing_error(57, 0, message);
  }
  const int d = patch->dimension;
  // A closed ring in 2-D has as many edges as vertices. A closed triangulated surface around the
  // vertex in 3-D has 2 * nv - 4 faces: an octahedron with 6 vertices has 8, and 2 * 6 = 8 + 4.
  if ((d == 2 && nv != nt) || (d == 3 && 2 * nv != nt + 4))
    smoothing_error(57, 0, "Number of incident vertices and elements are mismatched \n");
  patch->n_vertices = nv;
  patch->n_triangles = nt;
  patch->n_values = nt * params->values_per_element;
  for (int k = 0; k < d; ++k) patch->free_position[k] = patch->start_position[k] = free_vertex[k];
  for (int i = 0; i < nv; ++i)
    for (int k = 0; k < d; ++k) patch->neighbours[i][k] = neighbours[i][k];
  for (int i = 0; i < nt; ++i)
    for (int k = 0; k < d; ++k) patch->triangles[i][k] = triangles[i][k];
  patch->value_counters[0] = patch->value_counters[1] = 0.0;
  const int nvals = patch->n_values < optsm_max_values ? patch->n_values : optsm_max_values;
  for (int i = 0; i < nvals; ++i) patch->start_values[i] = 0.0;
  patch->step_counters[0] = patch->step_counters[1] = 0;
  if (patch->maxmin) patch->maxmin->active.num_active = 0;
  return 0;
}

// Writes the signed area or volume of element i as the linear function rows[i] . x - rhs[i] of the
// free vertex x. In 2-D with a = (0, 1) and b = (2, 1) the row is (0, 1) and rhs is 1, so x = (1,
// 3) gives 3 - 1 = 2, the area of a triangle with base 2 and height 2. A negative value means an
// inverted element.
int patch_volume_rows(free_vertex_patch* patch, int n, double (*rows)[optsm_lp_rows], double* rhs) {
  for (int i = 0; i < n; ++i) {
    const int* t = patch->triangles[i];
    if (patch->dimension == 2) {
      const double* a = patch->neighbours[t[0]];
      const double* b = patch->neighbours[t[1]];
      rows[i][0] = 0.5 * (a[1] - b[1]);
      rows[i][1] = 0.5 * (b[0] - a[0]);
      rhs[i] = 0.5 * (b[0] * a[1] - a[0] * b[1]);
    } else {
      const double* a = patch->neighbours[t[0]];
      const double* b = patch->neighbours[t[1]];
      const double* c = patch->neighbours[t[2]];
      // det[a - x; b - x; c - x] = det[a; b; c] - x . (a x b + b x c + c x a)
      double nrm[3];
      for (int k = 0; k < 3; ++k) {
        const int u = (k + 1) % 3, v = (k + 2) % 3;
        nrm[k] = (a[u] * b[v] - a[v] * b[u]) + (b[u] * c[v] - b[v] * c[u]) + (c[u] * a[v] - c[v] * a[u]);
      }
      const double det = a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                         a[2] * (b[0] * c[1] - b[1] * c[0]);
      for (int k = 0; k < 3; ++k) rows[i][k] = -nrm[k] / 6.0;
      rhs[i] = -det / 6.0;
    }
  }
  return 0;
}

namespace {

double determinant3(const double a[3][3]) {
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// The estimate's guard: some diagonal entry and the determinant over it are both clear of zero.
bool diagonal_regular3(const double a[3][3], double det) {
  for (int j = 0; j < 3; ++j)
    if (std::fabs(a[j][j]) > 1e-15 && std::fabs(det / a[j][j]) > 1e-15) return true;
  return false;
}

}  // namespace

// Multiplies the Frobenius norms of the matrix and its inverse, so the identity gives sqrt(3) *
// sqrt(3) = 3, not 1. A matrix that fails the guard gets 1e300, which keeps the division by det
// away from zero and reads as singular in the callers' tests against 1e14.
int condition_estimate3(const double a[3][3], double* cond) {
  const double det = determinant3(a);
  if (!diagonal_regular3(a, det)) {
    *cond = 1e300;
    return 0;
  }
  double norm_a = 0.0, norm_inv = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      norm_a += a[i][j] * a[i][j];
      // Cofactor (j, i) over the determinant: entry (i, j) of the inverse.
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      const double inv = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
      norm_inv += inv * inv;
    }
  *cond = std::sqrt(norm_a) * std::sqrt(norm_inv);
  return 0;
}

int singular_test(int n, const double a[3][3], int* singular) {
  if (n < 1 || n > 3) smoothing_error(57, 0, "Singular test works only for n=1 to n=3");
  *singular = 1;
  if (n == 1) {
    if (a[0][0] > 0.0) *singular = 0;
  } else if (n == 2) {
    if (std::fabs(a[0][0] * a[1][1] - a[0][1] * a[1][0]) > 1e-15) *singular = 0;
  } else {
    double cond = 0.0;
    condition_estimate3(a, &cond);
    if (cond < 1e14) *singular = 0;
  }
  return 0;
}

namespace {

// Whether [a b c] or [b a c] tests singular. Swapping the first two columns negates the computed
// determinant and every computed cofactor exactly, so the two condition estimates sum the same
// nine squares in another order and differ by a few units in the last place: the second estimate
// is only computed when the first lies within a hair of the limit. The diagonal guard does differ
// between the two orders and is asked of both.
bool ordered_pair_singular(const double a[3], const double b[3], const double c[3]) {
  const double ab[3][3] = {{a[0], b[0], c[0]}, {a[1], b[1], c[1]}, {a[2], b[2], c[2]}};
  double cond = 0.0;
  condition_estimate3(ab, &cond);
  if (!(cond < 1e14)) return true;
  const double ba[3][3] = {{b[0], a[0], c[0]}, {b[1], a[1], c[1]}, {b[2], a[2], c[2]}};
  if (!diagonal_regular3(ba, determinant3(ba))) return true;
  if (cond < 1e14 * (1.0 - 1e-12)) return false;
  condition_estimate3(ba, &cond);
  return !(cond < 1e14);
}

// Tells whether constraint l is unfit to be the one phase 1 singles out. In 2-D it is unfit as
// soon as one other constraint is parallel to it; opposite directions count as parallel, since
// their determinant is zero too.
bool constraint_set_degenerate(int d, int n, int l, double (*columns)[optsm_max_triangles]) {
  double al[3];
  column(columns, d, l, al);
  if (d == 2) {
    for (int i = 0; i < n; ++i) {
      if (i == l) continue;
      const double a[3][3] = {{columns[0][i], columns[0][l], 0}, {columns[1][i], columns[1][l], 0}, {0, 0, 0}};
      int singular = 0;
      singular_test(2, a, &singular);
      if (singular) return true;
    }
    return false;
  }
  // The set is degenerate when some other constraint is parallel to l, or when for some ordered
  // pair (j, k) of two more, not parallel to each other, the matrix [a_j a_k a_l] tests singular.
  if (n < 3) return false;
  double a[optsm_max_triangles][3];
  for (int i = 0; i < n; ++i) {
    column(columns, d, i, a[i]);
    if (i != l && cross_length(a[i], al) < 1e-13) return true;
  }
  for (int j = 0; j < n; ++j) {
    if (j == l) continue;
    for (int k = j + 1; k < n; ++k) {
      if (k == l || !(cross_length(a[j], a[k]) > 1e-13)) continue;
      if (ordered_pair_singular(a[j], a[k], al)) return true;
    }
  }
  return false;
}

}  // namespace

// Searches from the last constraint downwards for one that is not degenerate and moves it to
// position n - 1, where phase 1 expects it. If none qualifies, nothing is swapped and *degenerate
// stays 1.
int lp_pick_last_constraint(int d, int n, double (*columns)[optsm_max_triangles], double* rhs, int* degenerate) {
  int l = n - 1;
  *degenerate = constraint_set_degenerate(d, n, l, columns) ? 1 : 0;
  while (*degenerate && l >= 1) {
    --l;
    *degenerate = constraint_set_degenerate(d, n, l, columns) ? 1 : 0;
  }
  if (!*degenerate && l != n - 1) {
    // The right-hand side moves with its column so the two stay paired. The workspace's rows keep
    // the original triangle order, so they no longer match the columns after a swap.
    std::swap(rhs[l], rhs[n - 1]);
    for (int k = 0; k < optsm_lp_rows; ++k) std::swap(columns[k][l], columns[k][n - 1]);
  }
  return 0;
}

// Looks for weights y >= 0 whose combination of the first n - 1 columns equals minus the last
// column. Slot n - 1 is lent to an artificial variable that makes the start feasible, and the
// simplex steps drive it to zero. *ok = 1 can also mean that no further descent exists while the
// artificial variable is still positive; the residual test in phase 2 then rejects the result.
int lp_phase1(int n, int d, double (*columns)[optsm_max_triangles], double* y, lp_workspace* w, int* ok) {
  *ok = 1;
  for (int r = 0; r < optsm_lp_rows; ++r) {
    w->basis[r] = w->pivots[r] = 0;
    w->ratios[r] = w->multipliers[r] = 0.0;
    // A working copy, because its last column is about to be replaced by the artificial one, while
    // the original last column is still needed as the target.
    for (int i = 0; i < n; ++i) w->work[r][i] = columns[r][i];
  }
  std::memset(w->basis_matrix, 0, sizeof w->basis_matrix);
  std::memset(w->basis_transpose, 0, sizeof w->basis_transpose);
  for (int i = 0; i < n; ++i) {
    w->nonbasis[i] = 0;
    w->cost[i] = w->reduced[i] = w->direction[i] = 0.0;
  }
  for (int i = 0; i < d - 1; ++i) w->basis[i] = i;
  w->basis[d - 1] = n - 1;
  // The two real starting columns must not be parallel, or the first basis matrix would be
  // singular. The second index moves on until they differ in direction or it reaches n - 1.
  if (d == 3) {
    for (;;) {
      double a[3], b[3];
      column(w->work, d, w->basis[0], a);
      column(w->work, d, w->basis[1], b);
      if (!(cross_length(a, b) < 1e-13 && w->basis[1] < n - 1)) break;
      ++w->basis[1];
    }
  }
  int nn = 0;
  for (int i = 0; i < n; ++i) {
    bool basic = false;
    for (int k = 0; k < d; ++k)
      if (w->basis[k] == i) basic = true;
    if (!basic) w->nonbasis[nn++] = i;
  }
  double s[optsm_lp_rows] = {};
  for (int i = 0; i < n; ++i) y[i] = 0.0;
  for (int i = 0; i < d; ++i) {
    // The target is minus the last constraint, and the starting basic variables are all 1.
    s[i] = -columns[i][n - 1];
    y[w->basis[i]] = 1.0;
  }
  // The artificial variable alone has a cost, so minimising the cost means removing it.
  w->cost[n - 1] = 1.0;
  for (int i = 0; i < d; ++i) {
    double sum = 0.0;
    for (int j = 0; j < n - 1; ++j) sum += w->work[i][j] * y[j];
    // Chosen so that the start meets the target exactly. With a first column of (1, 0) and a last
    // constraint of (0, -1) the target is (0, 1) and the artificial column (-1, 1); the sum of the
    // two basic columns is (0, 1).
    w->work[i][n - 1] = s[i] - sum;
  }
  // Checks that the working columns weighted by y still meet the target; adding the original last
  // column must give zero in each row.
  auto rows_hold = [&](double tolerance, bool all_within) {
    int holding = 0;
    for (int i = 0; i < d; ++i) {
      double sum = 0.0;
      for (int j = 0; j < n; ++j) sum += w->work[i][j] * y[j];
      if (std::fabs(sum + columns[i][n - 1]) < tolerance) ++holding;
    }
    return all_within ? holding == d : holding;
  };
  if (!rows_hold(1e-14, true)) {
    *ok = 0;
    return 0;
  }
  for (int iteration = 0;; ++iteration) {
    if (iteration == 99) {
      *ok = 0;
      return 0;
    }
    gather_basis_matrix(w->work, d, w->basis, w->basis_matrix);
    for (int j = 0; j < d; ++j) w->multipliers[j] = w->cost[w->basis[j]];
    // The multipliers solve the transposed system. The transpose goes into its own storage because
    // the solve destroys its matrix.
    transpose_dense(w->basis_matrix, d, w->basis_transpose);
    if (solve(d, w->basis_transpose, w->pivots, w->multipliers) != 0) {
      myprintf("Problem in linear solve, phase 1\n");
      *ok = 0;
      return 0;
    }
    int entering = -1;
    double smallest = 1e300;
    for (int j = 0; j < nn; ++j) {
      const int q = w->nonbasis[j];
      double r = w->cost[q];
      for (int k = 0; k < d; ++k) r -= w->work[k][q] * w->multipliers[k];
      w->reduced[j] = r;
      // The most negative reduced cost enters the basis; on ties the first one found is kept.
      if (r < smallest) {
        smallest = r;
        entering = j;
      }
    }
    if (entering < 0 || smallest > -1e-14) {
      *ok = 1;
      return 0;
    }
    const int q = w->nonbasis[entering];
    // Solving the basis system for the entering column tells how much each basic variable falls
    // per unit of step.
    for (int k = 0; k < d; ++k) w->direction[k] = columns[k][q];
    double factor[optsm_lp_rows * optsm_lp_rows];
    gather_basis_matrix(w->work, d, w->basis, factor);
    if (solve(d, factor, w->pivots, w->direction) != 0) {
      *ok = 0;
      return 0;
    }
    double step = 0.0;
    const int p = ratio_test(w, d, y, w->direction, &step);
    if (p < 0) {
      // No leaving variable: the phase cannot go on.
      *ok = 0;
      return 0;
    }
    bool done = false;
    // The artificial variable starts in basis slot d - 1, and slots are replaced in place, so
    // direction[d - 1] belongs to it. Once the step would use it up, the step is set to bring it
    // exactly to zero and the phase ends after this update.
    if (step * w->direction[d - 1] >= y[n - 1] - 1e-14 && rows_hold(1e-14, true)) {
      step = y[n - 1] / w->direction[d - 1];
      done = true;
    }
    for (int i = 0; i < d; ++i) y[w->basis[i]] -= step * w->direction[i];
    y[q] = step;
    // The leaving and entering variables trade places, so nonbasis keeps its length nn and the
    // other basis slots do not move.
    w->nonbasis[entering] = w->basis[p];
    w->basis[p] = q;
    if (done) {
      *ok = 1;
      return 0;
    }
  }
}

// Minimises cost . y under matrix . y = const and y >= 0, starting from the y it is given. On
// success solution holds the multipliers of the m rows, which for lp_untangle are the new vertex
// position followed by the smallest area or volume.
int lp_phase2(int n, int m, double (*matrix)[optsm_max_triangles], double* y, double* cost, double* solution,
              lp_workspace* w, int* ok) {
  *ok = 1;
  for (int r = 0; r < optsm_lp_rows; ++r) {
    w->basis[r] = w->pivots[r] = 0;
    w->ratios[r] = 0.0;
  }
  for (int i = 0; i < n; ++i) {
    w->nonbasis[i] = 0;
    w->reduced[i] = w->direction[i] = 0.0;
  }
  std::memset(w->basis_matrix, 0, sizeof w->basis_matrix);
  std::memset(w->basis_transpose, 0, sizeof w->basis_transpose);
  int nb = 0, nn = 0;
  for (int j = 0; j < n; ++j) {
    // The starting basis is read off y itself: its non-zero entries are the basic variables, and
    // there must be exactly m of them for the basis to be square.
    if (std::fabs(y[j]) < 1e-15) {
      w->nonbasis[nn++] = j;
    } else {
      if (nb == m) {
        // More basic values than the square systems hold.
        *ok = 0;
        return 0;
      }
      w->basis[nb++] = j;
    }
  }
  if (nb != m) {
    *ok = 0;
    return 0;
  }
  // The first m - 1 rows must combine to zero, which catches a phase 1 that stopped short of
  // feasibility. The last row, the sum of the weights, is not tested here; lp_untangle normalises
  // it beforehand.
  for (int i = 0; i < m - 1; ++i) {
    double sum = 0.0;
    for (int j = 0; j < n; ++j) sum += matrix[i][j] * y[j];
    if (std::fabs(sum) > 1e-14) {
      *ok = 0;
      return 0;
    }
  }
  for (int j = 0; j < n; ++j)
    if (y[j] < 0.0 && std::fabs(y[j]) > 1e-14) {
      *ok = 0;
      return 0;
    }
  for (int iteration = 0;; ++iteration) {
    if (iteration == 100) {
      *ok = 0;
      return 0;
    }
    gather_basis_matrix(matrix, m, w->basis, w->basis_matrix);
    for (int j = 0; j < m; ++j) solution[j] = cost[w->basis[j]];
    transpose_dense(w->basis_matrix, m, w->basis_transpose);
    if (solve(m, w->basis_transpose, w->pivots, solution) != 0) {
      *ok = 0;
      return 0;
    }
    int entering = -1;
    double smallest = 1e300;
    for (int j = 0; j < nn; ++j) {
      const int q = w->nonbasis[j];
      // With the data from lp_untangle this reduced cost equals the area or volume of element q at
      // the current point minus the current t. A negative value marks an element below t, and the
      // loop ends when none is left beyond the tolerance.
      double r = cost[q];
      for (int k = 0; k < m; ++k) r -= matrix[k][q] * solution[k];
      w->reduced[j] = r;
      if (r < smallest) {
        smallest = r;
        entering = j;
      }
    }
    if (entering < 0 || smallest > -1e-14) {
      *ok = 1;
      return 0;
    }
    const int q = w->nonbasis[entering];
    for (int k = 0; k < m; ++k) w->direction[k] = matrix[k][q];
    double factor[optsm_lp_rows * optsm_lp_rows];
    // basis_matrix is still intact here because the multiplier solve destroyed just its transpose.
    // The copy keeps it so during this second solve.
    std::memcpy(factor, w->basis_matrix, sizeof(double) * std::size_t(m * m));
    if (solve(m, factor, w->pivots, w->direction) != 0) {
      *ok = 0;
      return 0;
    }
    double step = 0.0;
    const int p = ratio_test(w, m, y, w->direction, &step);
    if (p < 0) {
      *ok = 0;
      return 0;
    }
    // Lowering the basic variables by step times the direction while the entering one rises to
    // step leaves matrix . y unchanged, so feasibility carries over to the next iteration.
    for (int i = 0; i < m; ++i) y[w->basis[i]] -= step * w->direction[i];
    y[q] = step;
    w->nonbasis[entering] = w->basis[p];
    w->basis[p] = q;
  }
}

// Maximises t subject to rows[i] . x - rhs[i] >= t by solving the dual. For neighbours (0, 0), (1,
// 0), (0, 1) the rows are (0, 0.5), (-0.5, -0.5), (0.5, 0) with rhs 0, -0.5, 0; they sum to zero,
// so the weights are 1/3 each and t = 0.5 / 3 = 1/6, reached at the centroid. A degenerate set or
// a failed phase returns 0, with free_position and *t_out untouched.
int lp_untangle(free_vertex_patch* patch, int* degenerate, double* t_out) {
  if (!patch || !degenerate) return report(status_null);
  const int n = patch->n_triangles, d = patch->dimension;
  lp_workspace* w = &patch->lp;
  *degenerate = 0;
  lp_workspace_clear(w, n);
  patch_volume_rows(patch, n, w->rows, w->rhs);
  for (int k = 0; k < d; ++k)
    for (int i = 0; i < n; ++i) w->columns[k][i] = w->rows[i][k];
  lp_pick_last_constraint(d, n, w->columns, w->rhs, degenerate);
  if (*degenerate) return 0;
  int ok1 = 0;
  lp_phase1(n, d, w->columns, w->y, w, &ok1);
  if (!ok1) return 0;
  // The slot held the artificial variable during phase 1. It now gives the real last constraint
  // the weight 1, which makes the weighted columns sum to zero; dividing by the sum keeps that and
  // adds the condition that the weights total 1.
  w->y[n - 1] = 1.0;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += w->y[i];
  for (int i = 0; i < n; ++i) {
    w->y[i] /= sum;
    // The constraints are rewritten as -row . x + t <= -rhs, so the negated right-hand side
    // becomes the cost of the dual and the negated columns its matrix. This must happen after
    // phase 1, which works on the columns with their original sign.
    w->rhs[i] = -w->rhs[i];
  }
  for (int k = 0; k < d; ++k)
    for (int i = 0; i < n; ++i) w->dual_matrix[k][i] = -w->columns[k][i];
  // The row of ones is the coefficient of t in each constraint, which makes t the last multiplier.
  for (int i = 0; i < n; ++i) w->dual_matrix[d][i] = 1.0;
  int ok2 = 0;
  lp_phase2(n, d + 1, w->dual_matrix, w->y, w->rhs, w->multipliers, w, &ok2);
  if (ok2) {
    for (int k = 0; k < d; ++k) patch->free_position[k] = w->multipliers[k];
    if (t_out) *t_out = w->multipliers[d];
  } else {
    message_printer()("Didn't solve the LP problem successfully\n");
  }
  return 0;
}

// Merges one pair of neighbours closer than 1e-8 in each coordinate, the last pair the search
// meets, and edits the lists and counts in place. a is the larger index and is removed; b stays.
int patch_merge_coincident(int d, int* nv, int* nt, double (*neighbours)[3], int (*triangles)[3], int* merged) {
  *merged = 0;
  int a = -1, b = -1;
  for (int i = 0; i < *nv; ++i)
    for (int j = 0; j < i; ++j) {
      bool same = true;
      for (int k = 0; k < d; ++k)
        if (!(std::fabs(neighbours[i][k] - neighbours[j][k]) < 1e-8)) same = false;
      if (same) {
        a = i;
        b = j;
      }
    }
  if (a >= 0) {
    for (int i = a; i + 1 < *nv; ++i)
      for (int k = 0; k < 3; ++k) neighbours[i][k] = neighbours[i + 1][k];
    --*nv;
    *merged = 1;
    int kept = 0;
    for (int t = 0; t < *nt; ++t) {
      bool has_a = false, has_b = false;
      for (int k = 0; k < d; ++k) {
        if (triangles[t][k] == a) has_a = true;
        if (triangles[t][k] == b) has_b = true;
      }
      // An element with both vertices collapses to zero size once they are one, so it is dropped.
      if (has_a && has_b) continue;
      int row[3];
      for (int k = 0; k < 3; ++k) {
        int v = triangles[t][k];
        // With a = 4 and b = 1 the triangle (4, 5, 2) becomes (1, 4, 2): the merged vertex takes
        // index 1, and indices above 4 move down to fill the gap. Since b is less than a, the
        // replaced index is not shifted again.
        if (k < d && v == a) v = b;
        if (k < d && v > a) --v;
        row[k] = v;
      }
      // Compacting in place is possible because kept does not run ahead of t and the row was read
      // in full beforehand.
      for (int k = 0; k < 3; ++k) triangles[kept][k] = row[k];
      ++kept;
    }
    *nt = kept;
  }
  // Merging along an edge of a closed patch removes one vertex and two faces in 3-D, or one edge
  // in 2-D, so the counts should still fit. A mismatch is just printed here; the next patch_setup
  // checks it again.
  if ((d == 3 && *nt != 2 * *nv - 4) || (d == 2 && *nt != *nv))
    myprintf("Problems eliminating identical vertex; num_incident_vtx %d and num_tri %d\n", *nv, *nt);
  return 0;
}

// Runs one patch from the caller's arrays to the moved vertex. free_vertex serves as both input
// and output.
int untangle_patch(int nv, int nt, double* free_vertex, double (*neighbours)[3], int (*triangles)[3],
                   optsm_context* c) {
  if (!c || !c->patch || !c->params) return report(status_null);
  int status = patch_setup(nv, nt, free_vertex, neighbours, triangles, c->patch, c->params);
  if (status) return report(status);
  int degenerate = 0;
  status = lp_untangle(c->patch, &degenerate);
  if (status) return report(status);
  if (degenerate) {
    int merged = 0;
    // The merge rewrites the caller's neighbour and triangle arrays, whereas the reduced counts
    // live just in this call's nv and nt. The store still holds the old patch and must be set up
    // again before the retry.
    patch_merge_coincident(c->dimension, &nv, &nt, neighbours, triangles, &merged);
    if (merged) {
      status = patch_setup(nv, nt, free_vertex, neighbours, triangles, c->patch, c->params);
      if (status) return report(status);
      status = lp_untangle(c->patch, &degenerate);
      if (status) return report(status);
    }
  }
  // Runs whatever the outcome: without a solution free_position is still the copy made by
  // patch_setup, so the vertex keeps its place.
  for (int k = 0; k < c->dimension; ++k) free_vertex[k] = c->patch->free_position[k];
  return 0;
}

}  // namespace gridbrick
