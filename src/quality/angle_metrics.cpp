// Angle, orthogonality and skew metrics.
#include "quality/angle_metrics.h"

#include <algorithm>
#include <cmath>

#include "geoprim/element_measures.h"
#include "mesh/element_facts.h"
#include "mesh/element_type.h"
#include "quality/kernel_helpers.h"
#include "quality/ortho_warp.h"
#include "quality/quad_quality.h"

namespace gridbrick {

namespace {

// Judges single elements by their angles and answers 0 with a value, or 1 with undefined_quality
// where a type has no such measure. The plain corner angle metrics differ only in the two flags
// they hand to extreme_angle, which reduces the type to its linear base and leaves the measuring
// to element_extreme_angle. Skew, orientation and the orthogonality of hexahedra take their own
// paths by type. No state is kept between calls.
int undefined(double* value) {
  *value = undefined_quality;
  return 1;
}

// The linear base type whose corners are measured, or -1 when the type has no corner angles
// (dimension 0, a polygon without table nodes, an unknown code).
int corner_angle_type(int type) {
  if (type < 0 || type >= N_ELEMENT_TYPES) return -1;
  const element_topology* t = element_topology_linear(type);
  if (t == nullptr || t->dim == 0 || t->n_nodes == 0) return -1;
  return t->type;
}

// The node array goes on unchanged under the linear type, so a quadratic element must list its
// corners first. minimum picks the smallest value instead of the largest, ortho the deviation from
// 90 degrees.
int extreme_angle(const vec3* nodes, int type, double* value, int minimum, int ortho) {
  const int base = corner_angle_type(type);
  if (base < 0) return undefined(value);
  if (element_extreme_angle(nodes, base, value, minimum, ortho) != 0) return undefined(value);
  return 0;
}

bool is_hexa(int type) { return type == HEXA_8 || type == HEXA_20 || type == HEXA_27; }
bool is_quad(int type) { return type == QUAD_4 || type == QUAD_8 || type == QUAD_9; }
bool is_tri(int type) { return type == TRI_3 || type == TRI_6; }

}  // namespace

int max_angle_metric(const vec3* nodes, int type, double* value, diag_context*) {
  return extreme_angle(nodes, type, value, 0, 0);
}
int min_angle_metric(const vec3* nodes, int type, double* value, diag_context*) {
  return extreme_angle(nodes, type, value, 1, 0);
}
int max_ortho_metric(const vec3* nodes, int type, double* value, diag_context*) {
  return extreme_angle(nodes, type, value, 0, 1);
}
int min_ortho_metric(const vec3* nodes, int type, double* value, diag_context*) {
  return extreme_angle(nodes, type, value, 1, 1);
}

int max_orthogls_metric(const vec3* nodes, int type, double* value, diag_context* context) {
  if (is_hexa(type)) return hexa_max_ortho_deviation(nodes, value);
  return max_ortho_metric(nodes, type, value, context);
}

int max_dihedral_angle_metric(const vec3* nodes, int type, double* value, diag_context*) {
  // No reduction to a base type here: TETRA_10 or HEXA_20 is undefined.
  if (type != TETRA_4 && type != PYRA_5 && type != HEXA_8 && type != PENTA_6) return undefined(value);
  if (element_extreme_dihedral_angle(nodes, type, value, 0) != 0) return undefined(value);
  return 0;
}

int equiangle_skewness_metric(const vec3* nodes, int type, double* value, diag_context*) {
  *value = undefined_quality;
  double ideal;
  if (type == TETRA_4 || type == TETRA_10 || is_tri(type))
    ideal = 60.0;
  else if (is_hexa(type) || is_quad(type))
    ideal = 90.0;
  else
    return 1;
  const int base = corner_angle_type(type);
  // A quadrilateral with corners from 60 to 135 degrees gives 45 / 90 = 0.5 and 30 / 90 = 0.33, so
  // the result is 1 - 0.5 = 0.5; a perfect element gives 1.
  double smallest = 0.0, largest = 0.0;
  if (element_extreme_angle(nodes, base, &smallest, 1, 0) != 0 ||
      element_extreme_angle(nodes, base, &largest, 0, 0) != 0)
    return undefined(value);
  *value = 1.0 - std::max((largest - ideal) / (180.0 - ideal), (ideal - smallest) / ideal);
  return 0;
}

int skew_metric(const vec3* nodes, int type, double* value, diag_context*) {
  if (is_hexa(type)) {
    // Only the eight corners count, also for HEXA_20 and HEXA_27.
    vec3 centre(0, 0, 0);
    for (int i = 0; i < 8; ++i) centre += nodes[i];
    centre = centre * (1.0 / 8.0);
    double worst = 1.0;
    const element_face_list& faces = element_outward_faces(HEXA_8);
    for (int k = 0; k < faces.n; ++k) {
      const int* f = faces.f[k].v;
      const vec3& a = nodes[f[0]];
      const vec3& b = nodes[f[1]];
      const vec3& c = nodes[f[2]];
      const vec3& d = nodes[f[3]];
      const vec3 normal = (a - c).cross(b - d);
      const vec3 face_centre = (a + b + c + d) * 0.25;
      // The absolute value makes the winding of the face irrelevant; a cube scores 1 on its faces,
      // and the least aligned face decides.
      const double term = std::fabs(vec3_unit(normal).dot(vec3_unit(centre - face_centre)));
      worst = std::min(worst, term);
    }
    *value = worst;
    return 0;
  }
  if (is_tri(type)) {
    vec3f pts[3];
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) pts[i][k] = float(nodes[i].pt[k]);
    *value = double(triangle_skewness_f(pts));
    return 0;
  }
  if (is_quad(type)) {
    vec3 m[4];
    // These sums are twice the edge mid points; the factor cancels in the quotient below.
    for (int i = 0; i < 4; ++i) m[i] = nodes[i] + nodes[(i + 1) % 4];
    const vec3 d1 = m[1] - m[3];
    const vec3 d2 = m[2] - m[0];
    const double b = d1.dot(d1) * d2.dot(d2);
    // Opposite mid points that coincide leave no direction to measure, and the element gets 0, the
    // worst score.
    if (b == 0.0) {
      *value = 0.0;
      return 0;
    }
    // Rounding can push the cosine just past 1, where acos gives NaN.
    const double x = std::clamp(d1.dot(d2) / std::sqrt(b), -1.0, 1.0);
    double a = std::acos(x);
    // Only the acute angle between the lines matters, so 120 degrees counts as 60 and scores 60 /
    // 90 = 0.67; a rectangle scores 1.
    if (a > qk::pi / 2) a = qk::pi - a;
    *value = a / (qk::pi / 2);
    return 0;
  }
  return undefined(value);
}

int orientation_metric(const vec3* nodes, int type, double* value, diag_context*) {
  if (!is_hexa(type)) return undefined(value);
  // Edges from corner 0 to 1, 3 and 4, in this order: along x, y and z they give +1, and swapping
  // two flips the sign.
  const double t = (nodes[1] - nodes[0]).cross(nodes[3] - nodes[0]).dot(nodes[4] - nodes[0]);
  *value = almostZero(t) ? 0.0 : (t > 0 ? 1.0 : -1.0);
  return 0;
}

}  // namespace gridbrick
