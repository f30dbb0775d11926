// Max-min smoothing support: patch values and gradients, active set, Grammian, small solvers.
#include "smoothing/optimiser/maxmin_support.h"

#include <algorithm>
#include <cmath>

#include "smoothing/optimiser/smoothing_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Provides the steps of max-min smoothing for one free vertex: quality values and gradients over
// its patch, the set of lowest values, the dot products of their gradients, and solvers for the
// small systems that follow. The steps share positions: entry i of the values and row i of the
// gradients describe the same quantity, and the active set stores such indices. maxmin_state_reset
// has to run before the Grammian is filled, because reduce_grammian relies on its fill value.
// Missing arguments are reported with status 56, while broken limits go to smoothing_error.
constexpr double tiny = 1e-15;

// Selection ids 1-15 (2-D) and 26-29 (3-D); 16-25 install nothing of their own.
const quality_functions k_functions[] = {
    {2, 3, tri_corner_angles, tri_corner_angles_grad, nullptr, nullptr},
    {2, 3, tri_corner_neg_cosines, tri_corner_neg_cosines_grad, nullptr, nullptr},
    {2, 3, tri_corner_cosines, tri_corner_cosines_grad, nullptr, nullptr},
    {2, 3, tri_corner_sines, tri_corner_sines_grad, nullptr, nullptr},
    {2, 3, tri_corner_neg_angles, tri_corner_neg_angles_grad, nullptr, nullptr},
    {2, 1, tri_equilateral_deviation, tri_equilateral_deviation_grad, nullptr, nullptr},
    {2, 3, tri_corner_scaled_jacobians, tri_corner_scaled_jacobians_grad, nullptr, nullptr},
    {2, 1, tri_shape, tri_shape_grad, nullptr, nullptr},
    {2, 1, tri_neg_inverse_shape, tri_neg_inverse_shape_grad, nullptr, nullptr},
    {2, 1, tri_free_angle, tri_free_angle_grad, nullptr, nullptr},
    {2, 1, tri_free_sine, tri_free_sine_grad, nullptr, nullptr},
    {2, 1, tri_free_cosine, tri_free_cosine_grad, nullptr, nullptr},
    {2, 1, tri_free_scaled_jacobian, tri_free_scaled_jacobian_grad, nullptr, nullptr},
    {2, 1, tri_neg_free_edge_lengths, tri_neg_free_edge_lengths_grad, nullptr, nullptr},
    {2, 3, tri_corner_condition, tri_corner_condition_grad, nullptr, nullptr},
};
// The position is the id: the first entry answers id 26 and the last 29, so a new entry also needs
// the range check in quality_functions_of changed.
const quality_functions k_functions_3d[] = {
    {3, 4, nullptr, nullptr, tet_corner_scaled_jacobians, tet_corner_scaled_jacobians_grad},
    {3, 1, nullptr, nullptr, tet_edge_length_volume, tet_edge_length_volume_grad},
    {3, 1, nullptr, nullptr, tet_condition, tet_condition_grad},
    {3, 1, nullptr, nullptr, tet_neg_free_edge_lengths, tet_neg_free_edge_lengths_grad},
};

// Passes the status through, so a caller can print and return in one statement; 0 prints nothing.
int report(int status) {
  if (status) myprintf("error in smooth\n");
  return status;
}

}  // namespace

// An id outside both ranges, such as 0 or 20, gives null, which patch_values and patch_gradients
// answer with status 56.
const quality_functions* quality_functions_of(int id) {
  if (id >= 1 && id <= 15) return &k_functions[id - 1];
  if (id >= 26 && id <= 29) return &k_functions_3d[id - 26];
  return nullptr;
}

// Leaves s->dimension alone, although reduce_grammian reads it, so that has to be set separately.
void maxmin_state_reset(int n, maxmin_state* s) {
  if (n > maxmin_max_values) smoothing_error(57, 0, "num_values exceeds max limit");
  s->n_values = n;
  s->min_step = 0.0;
  s->active.num_active = s->active.num_equal = 0;
  s->active.smallest = 0.0;
  for (int i = 0; i < n; ++i) {
    s->values[i] = 0.0;
    s->gradients[i][0] = s->gradients[i][1] = s->gradients[i][2] = 0.0;
  }
  // The -1 fill means not computed yet, and reduce_grammian refuses a Grammian that still holds
  // it. Only the part that n values can use is filled.
  const int m = std::min(n, maxmin_max_active);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) s->grammian[i][j] = -1.0;
  for (auto& row : s->reduced) row[0] = row[1] = row[2] = 0.0;
  s->reduced_basis[0] = s->reduced_basis[1] = s->reduced_basis[2] = -1;
  s->reduced_size = 0;
}

// Appends the values triangle by triangle. A failure part way leaves *count at the values of the
// triangles before it; a dimension other than 2 or 3 prints a message and returns 0 with *count at
// 0.
int patch_values(const free_vertex_patch* patch, const quality_functions* f, double* values, int* count) {
  if (!patch || !f) return report(56);
  *count = 0;
  double buffer[7];
  for (int t = 0; t < patch->n_triangles; ++t) {
    const int* tri = patch->triangles[t];
    int n = 0, status = 0;
    if (patch->dimension == 2) {
      if (!f->value_2d) return report(56);
      // An element is the free vertex joined to two neighbours in 2-D and to three in 3-D; tri
      // holds indices into neighbours.
      status = f->value_2d(patch->free_position, patch->neighbours[tri[0]], patch->neighbours[tri[1]], buffer, &n);
    } else if (patch->dimension == 3) {
      if (!f->value_3d) return report(56);
      status = f->value_3d(patch->free_position, patch->neighbours[tri[0]], patch->neighbours[tri[1]],
                           patch->neighbours[tri[2]], buffer, &n);
    } else {
      myprintf("Dimension must be 2 or 3");
      return 0;
    }
    if (status) return report(status);
    // Checked before the copy, so that the values array is not written past its limit.
    if (*count + n > maxmin_max_values) smoothing_error(57, 0, "num_values exceeds max limit");
    for (int i = 0; i < n; ++i) values[(*count)++] = buffer[i];
  }
  return 0;
}

// Walks the triangles in the same order as patch_values, so row i belongs to value i as long as
// both functions of f give the same number of results per triangle.
int patch_gradients(const free_vertex_patch* patch, const quality_functions* f, double (*gradients)[3], int* count) {
  if (!patch || !f) return report(56);
  *count = 0;
  for (int t = 0; t < patch->n_triangles; ++t) {
    const int* tri = patch->triangles[t];
    int n = 0, status = 0;
    if (patch->dimension == 2) {
      if (!f->gradient_2d) return report(56);
      double rows[3][2];
      status = f->gradient_2d(patch->free_position, patch->neighbours[tri[0]], patch->neighbours[tri[1]], rows, &n);
      if (status) return report(status);
      if (*count + n > maxmin_max_values) smoothing_error(57, 0, "num_values exceeds max limit");
      for (int i = 0; i < n; ++i, ++*count) {
        gradients[*count][0] = rows[i][0];
        gradients[*count][1] = rows[i][1];
        // With the third component at 0, a 2-D gradient has the same dot products whether two or
        // three components are summed.
        gradients[*count][2] = 0.0;
      }
    } else if (patch->dimension == 3) {
      if (!f->gradient_3d) return report(56);
      double rows[6][3];
      status = f->gradient_3d(patch->free_position, patch->neighbours[tri[0]], patch->neighbours[tri[1]],
                              patch->neighbours[tri[2]], rows, &n);
      if (status) return report(status);
      if (*count + n > maxmin_max_values) smoothing_error(57, 0, "num_values exceeds max limit");
      for (int i = 0; i < n; ++i, ++*count)
        for (int k = 0; k < 3; ++k) gradients[*count][k] = rows[i][k];
    } else {
      myprintf("Dimension must be 2 or 3");
      return 0;
    }
  }
  return 0;
}

// The step is one hundredth of the largest distance between two neighbours: with just (0, 0) and
// (3, 4) it is 0.05. The free vertex plays no part, and a single neighbour, or neighbours that all
// coincide, count as an error.
int set_min_step(const free_vertex_patch* patch, maxmin_state* s) {
  if (!patch || !s) return report(56);
  if (patch->n_vertices == 0) smoothing_error(57, 0, "Num incident vtx = 0\n");
  const int d = patch->dimension;
  if (d != 2 && d != 3) smoothing_error(57, 0, "Problem dimension is incorrect\n");
  double largest = 0.0;
  for (int i = 0; i < patch->n_vertices; ++i)
    for (int j = i + 1; j < patch->n_vertices; ++j) {
      double l2 = 0.0;
      for (int k = 0; k < d; ++k) l2 += (patch->neighbours[i][k] - patch->neighbours[j][k]) * (patch->neighbours[i][k] - patch->neighbours[j][k]);
      largest = std::max(largest, std::sqrt(l2));
    }
  if (largest == 0.0) smoothing_error(57, 0, "Maximum distance between incident vertices = 0\n");
  s->min_step = largest / 100.0;
  return 0;
}

// One pass collects the values close to the lowest. For 0.5, 0.1, 0.105 and a threshold of 0.01,
// the second value restarts the set and the third joins it, leaving indices 1 and 2.
int find_active_set(int n, const double* values, double threshold, active_set* set) {
  if (!set) return report(56);
  if (n > maxmin_max_values) smoothing_error(57, 0, "Number of function values exceeds maximum");
  if (n <= 0) {
    // smallest keeps its old value here, so num_active must be looked at first.
    set->num_active = set->num_equal = 0;
    return 0;
  }
  set->indices[0] = 0;
  set->num_active = 1;
  set->num_equal = 0;
  set->smallest = values[0];
  for (int i = 1; i < n; ++i) {
    const double v = values[i], reference = values[set->indices[0]];
    const double g = std::fabs(v - reference);
    if (v < reference && g > threshold) {
      // Clearly lower than the reference: what was collected so far is no longer near the minimum,
      // so the set starts again.
      set->indices[0] = i;
      set->num_active = 1;
      set->num_equal = 0;
    } else if (g < threshold) {
      set->indices[set->num_active++] = i;
      // Counts the values equal to the reference within 1e-15, the reference itself not included.
      if (g < tiny) ++set->num_equal;
    }
    // A slightly lower value joins without becoming the reference, so the true minimum is tracked
    // apart: 0.5 then 0.495 with a threshold of 0.01 keeps index 0 first but gives 0.495.
    set->smallest = std::min(set->smallest, v);
  }
  return 0;
}

// Rows of gr must stand in active-set order, since reduce_grammian pairs row p with
// active.indices[p].
int fill_grammian(int n, const double (*gr)[3], double (*G)[maxmin_max_active], int d) {
  if (n > maxmin_max_active) smoothing_error(57, 0, "Exceeded maximum allowed active values");
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < d; ++k) s += gr[i][k] * gr[j][k];
      G[i][j] = G[j][i] = s;
    }
  return 0;
}

// Picks gradients one by one, at most one per dimension, keeping a candidate only if the matrix
// stays regular. For (1, 0, 0), (2, 0, 0), (0, 1, 0) the second is a multiple of the first and is
// passed over, so the first and third remain. At least one active value is needed, as the first is
// taken untested.
int reduce_grammian(maxmin_state* s) {
  if (!s) return report(56);
  const int k = s->active.num_active;
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j)
      if (s->grammian[i][j] == -1.0) smoothing_error(57, 0, "Grammian not computed properly");
  auto& R = s->reduced;
  R[0][0] = s->grammian[0][0];
  s->reduced_basis[0] = s->active.indices[0];
  int size = 1, q = 0;
  for (int p = 1; size < s->dimension && p < k; ++p) {
    // Writes the candidate into the next free row and column; if it is refused, the next candidate
    // overwrites them.
    R[size][0] = R[0][size] = s->grammian[0][p];
    R[size][size] = s->grammian[p][p];
    // q is the Grammian row of the second gradient kept, which need not be 1 when candidates were
    // passed over.
    if (size == 2) R[2][1] = R[1][2] = s->grammian[q][p];
    // Starts as singular, so a test that sets nothing refuses the candidate.
    int singular = 1;
    (void)singular_test(size + 1, R, &singular);
    if (!singular) {
      s->reduced_basis[size] = s->active.indices[p];
      if (size == 1) q = p;
      ++size;
    }
  }
  s->reduced_size = size;
  return 0;
}

// The same as the Grammian of the gradients with a component 1 appended. Opposite gradients 1 and
// -1 give a singular matrix before and 2, 0, 0, 2 after.
void grammian_plus_one(int n, const double (*G)[maxmin_max_active], double (*out)[maxmin_max_active]) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) out[i][j] = G[i][j] + 1.0;
}

// Entry (i, j) is the dot product of g0 - g(i+1) and g0 - g(j+1), so the result has n - 1 rows.
// For (1, 0) and (0, 1) the single entry is 2. out must not be G, whose first row is read
// throughout.
void difference_grammian(int n, const double (*G)[maxmin_max_active], double (*out)[maxmin_max_active]) {
  for (int i = 0; i < n - 1; ++i)
    for (int j = i; j < n - 1; ++j)
      out[i][j] = out[j][i] = G[0][0] - G[0][j + 1] - G[i + 1][0] + G[i + 1][j + 1];
}

// Solves a x0 + b x1 = e and c x0 + d x1 = f. False leaves x untouched; the limit on the
// determinant is absolute, so it depends on the scale of the coefficients.
bool solve2(double a, double b, double c, double d, double e, double f, double x[2]) {
  const double det = a * d - c * b;
  if (std::fabs(det) <= tiny) return false;
  if (std::fabs(a) > tiny) {
    x[1] = (f - (c / a) * e) / (d - (c / a) * b);
    x[0] = (e - b * x[1]) / a;
  } else if (std::fabs(c) > tiny) {
    // The same elimination with the rows swapped: for a = 0, b = 1, c = 2, d = 0, e = 3, f = 4 it
    // gives x1 = 3 and x0 = 2.
    x[1] = (e - (a / c) * f) / (b - (a / c) * d);
    x[0] = (f - d * x[1]) / c;
  } else {
    // Neither first coefficient can pivot: Cramer's rule still answers.
    x[0] = (e * d - b * f) / det;
    x[1] = (a * f - c * e) / det;
  }
  return true;
}

// Factors a symmetric matrix as L times its transpose and reads only the diagonal and upper
// triangle. A failure returns 62 with x untouched.
int cholesky_solve3(const double a[3][3], const double r[3], double x[3]) {
  const double l00 = std::sqrt(a[0][0]);
  const double l10 = a[0][1] / l00;
  const double l11 = std::sqrt(a[1][1] - l10 * l10);
  const double l20 = a[0][2] / l00;
  const double l21 = (a[1][2] - l20 * l10) / l11;
  const double l22 = std::sqrt(a[2][2] - l20 * l20 - l21 * l21);
  // A pivot that is not positive (or not a number) is no factorisation.
  if (!(std::fabs(l00) >= tiny) || !(std::fabs(l11) >= tiny) || !(std::fabs(l22) >= tiny)) {
    myprintf("error in smooth\n");
    return 62;
  }
  const double g = r[0] / l00;
  const double h = (r[1] - l10 * g) / l11;
  // Joins the last forward step and the first backward step, hence the two divisions by l22.
  x[2] = (r[2] - l20 * g - l21 * h) / l22 / l22;
  x[1] = (h - l21 * x[2]) / l11;
  x[0] = (g - l10 * x[1] - l20 * x[2]) / l00;
  return 0;
}

}  // namespace gridbrick
