// Contact tests between the faceted surface and cells or segments: the triangle/box overlap test,
// the segment/triangle classification with its character codes, and the random ray directions
// of the inside test.
#pragma once

#include <cmath>

namespace gridbrick {

struct FacetTriangle;
class FacetedGeometry;

// Tolerance of the segment tests; areas are compared with its square and volumes with its cube.
constexpr float segtri_default_eps = 1e-6f;

// Result codes of the segment tests. The plane step answers '0', '1', 'p', 'q' or 'r'; the point
// in triangle step 'V', 'E', 'F' or '0'; the crossing step 'v', 'e', 'f' or '0'; and a degenerate
// configuration answers segtri_degenerate.
constexpr int segtri_degenerate = -1;

// Results of triangle_unit_cube_test.
constexpr int cube_inside = 0;
constexpr int cube_outside = 1;

// (p - c) . ((a - c) x (b - c)). Named apart from geoprim's orient3d, whose sign convention is
// the mesh's: one name for both let the linker bind either to every caller.
double facet_orient3d(const double p[3], const double a[3], const double b[3], const double c[3]);

// Outcodes of a point against the cube [-0.5, 0.5]^3: its six faces, twelve edge bevels and
// eight corner bevels.
[[nodiscard]] int cube_face_outcode(const double p[3]);
[[nodiscard]] int cube_edge_outcode(const double p[3]);
[[nodiscard]] int cube_corner_outcode(const double p[3]);
// Face outcode of a + alpha (b - a), masked.
[[nodiscard]] int cube_check_point(const double a[3], const double b[3], double alpha, int mask);
// cube_inside when the edge (a, b) pierces a face of the cube named in the face bits of outcode.
[[nodiscard]] int cube_check_line(const double a[3], const double b[3], int outcode);
// True unless A and B lie strictly on the same side of the triangle's plane.
[[nodiscard]] bool segment_straddles_plane(const double t0[3], const double t1[3], const double t2[3], const double A[3],
                             const double B[3]);
// True when the line through A and B passes strictly inside the triangle.
[[nodiscard]] bool segment_through_triangle(const double t0[3], const double t1[3], const double t2[3], const double A[3],
                              const double B[3]);

// cube_inside when the triangle meets the cube [-0.5, 0.5]^3, else cube_outside.
[[nodiscard]] int triangle_unit_cube_test(const double t0[3], const double t1[3], const double t2[3]);
// 1 when the triangle with corners p0, p1, p2 meets the box (min corner, then max corner). The box
// is widened by 1e-12 per side on a private copy, so a caller testing many triangles against one
// box gets the same answer whatever the order. Pairs whose boxes are clearly apart are rejected
// before the exact test; the answer is the exact test's on every pair.
[[nodiscard]] int triangle_box_overlap(const double* p0, const double* p1, const double* p2, const double box[6]);
// The exact test alone (unit-cube outcodes, edge piercing, diagonals).
[[nodiscard]] int triangle_box_overlap_exact(const double* p0, const double* p1, const double* p2, const double box[6]);
// True only when on some axis the triangle's range lies beyond the widened box by more than the
// rounding of the exact test, so the exact test answers 0; an axis with a NaN coordinate never
// rejects.
bool triangle_box_surely_apart(const double* p0, const double* p1, const double* p2, const double box[6]);
// One axis of the reject: the box as the exact test widens it, plus a margin far above the
// rounding of its move to the unit cube (centre, width and the quotient each round by half an
// ulp), so every vertex of a triangle rejected here lands strictly beyond the same cube face there.
inline bool axis_surely_apart(double tmin, double tmax, double box_lo, double box_hi) {
  const double lo = box_lo - 1e-12;
  const double hi = box_hi + 1e-12;
  const double margin = 1e-13 * (std::fabs(lo) + std::fabs(hi) + (hi - lo));
  return tmax < lo - margin || tmin > hi + margin;
}
// The bounds of axis_surely_apart for one box, worked out once: a loop that tests a whole list
// of triangles against the box then compares only (the same values, so the same answers). Also
// the box shrunk by the same margin: a corner inside it lands strictly inside the unit cube of
// the exact test, which then answers 1 at its first step.
struct surely_apart_bounds {
  double below[3];
  double above[3];
  double inner_lo[3];
  double inner_hi[3];
  surely_apart_bounds() = default;
  explicit surely_apart_bounds(const double box[6]) { set(box); }
  void set(const double box[6]) {
    for (int a = 0; a < 3; ++a) {
      const double lo = box[a] - 1e-12;
      const double hi = box[3 + a] + 1e-12;
      const double margin = 1e-13 * (std::fabs(lo) + std::fabs(hi) + (hi - lo));
      below[a] = lo - margin;
      above[a] = hi + margin;
      inner_lo[a] = lo + margin;
      inner_hi[a] = hi - margin;
    }
  }
  // range_box_surely_apart of the box.
  [[nodiscard]] bool apart(const double tmin[3], const double tmax[3]) const {
    return tmax[0] < below[0] || tmin[0] > above[0] || tmax[1] < below[1] || tmin[1] > above[1] || tmax[2] < below[2] ||
           tmin[2] > above[2];
  }
  // True only when p lies inside the shrunk box (never for a NaN coordinate): the exact test of
  // a triangle with corner p answers 1.
  [[nodiscard]] bool surely_holds(const double p[3]) const {
    return p[0] > inner_lo[0] && p[0] < inner_hi[0] && p[1] > inner_lo[1] && p[1] < inner_hi[1] && p[2] > inner_lo[2] &&
           p[2] < inner_hi[2];
  }
};
// The same reject from a triangle's coordinate ranges (minimum and maximum corner, no NaN).
// Inline: the level filter runs it on every listed triangle of every new cell.
inline bool range_box_surely_apart(const double tmin[3], const double tmax[3], const double box[6]) {
  return surely_apart_bounds(box).apart(tmin, tmax);
}
// The same for a triangle of the faceted geometry.
[[nodiscard]] int triangle_box_overlap(const FacetedGeometry& geometry, const FacetTriangle& tri, const double box[6]);

// Sign of twice the signed area of three 2-D points, with a dead band of eps^2.
[[nodiscard]] int area_sign(const float a[2], const float b[2], const float c[2], float eps);
// Sign of six times the signed volume (a - d) . ((b - d) x (c - d)), with a dead band of eps^3.
[[nodiscard]] int volume_sign(const float a[3], const float b[3], const float c[3], const float d[3], float eps);
// 'E', 'F', 'V', '0' or segtri_degenerate for a 2-D point against a 2-D triangle.
[[nodiscard]] int in_triangle_2d(const float t[3][2], const float p[2], float eps);
// in_triangle_2d after dropping coordinate m.
[[nodiscard]] int in_triangle_3d(const float t[3][3], int m, const float p[3], float eps);
// The unit normal (t1 - t0) x (t2 - t0); the zero vector for a degenerate triangle.
void triangle_unit_normal_f(const float t[3][3], float n[3]);
// Unit normal, offset D = N . t0, and the index of the largest absolute normal component.
[[nodiscard]] int triangle_plane_coeffs(const float t[3][3], float n[3], float* d);
// Classifies the segment (q, r) against the plane N . x = D and writes the intersection point.
[[nodiscard]] int segment_plane_code(const float n[3], float d, const float q[3], const float r[3], float p[3], float eps);
// The plane step for the triangle's plane; '0' for a degenerate triangle. m receives the index
// of the dominant normal component.
[[nodiscard]] int segment_plane_intersection(const float t[3][3], const float q[3], const float r[3], float p[3], int* m,
                               float eps);
// 'f', 'e', 'v', '0' or segtri_degenerate for a segment whose ends lie on both sides of the plane.
[[nodiscard]] int segment_triangle_cross(const float t[3][3], const float q[3], const float r[3], float eps);
// A segment in the triangle's plane is reported as such without testing whether it meets it.
[[nodiscard]] int segment_in_plane_code(const float t[3][3], const float q[3], const float r[3]);
// Full classification; writes the intersection point of the segment with the plane when there
// is one. 'f' is the only clean crossing of the interior; '0' a clean miss.
[[nodiscard]] int segment_triangle_intersection(const float t[3][3], const float q[3], const float r[3], float p[3],
                                  float eps = segtri_default_eps);
[[nodiscard]] int segment_triangle_code(const float t[3][3], const float q[3], const float r[3],
                          float eps = segtri_default_eps);

// Point-in-triangle step of the cube test: 0 inside, 1 outside (tolerance 1e-4).
[[nodiscard]] int point_in_triangle_signs(const double t0[3], const double t1[3], const double t2[3], const double p[3]);

// A random unit direction drawn from the caller's Park-Miller generator state, so draws never
// depend on other users of a shared generator.
void random_unit_direction(float dir[3], int& state);

}  // namespace gridbrick
