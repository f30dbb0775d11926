// Curve trees of the model, projection of points onto one curve, a list of curves or all curves,
// evaluation of polyline curves at an arc-length fraction, the stored polyline of a curve, curve
// lengths and end tangents.
#pragma once

#include <cfloat>
#include <cstring>

namespace gridbrick {

struct curve_record;
struct sub_curve;

// What a projection found besides the point: u is the parameter on the segment hit (the curve
// parameter on parametric kinds), t the arc-length fraction along the whole polyline (filled by
// pj_project_to_curve for mesh curves), a and b the point numbers of the segment hit.
struct curve_proj_record {
  double u = 0.0;
  double t = 0.0;
  int a = -1;
  int b = -1;
  int extra = 0;
  int unused = 0;
};
static_assert(sizeof(curve_proj_record) == 4 * sizeof(double), "the record is four doubles wide");

// The record as the four doubles of a projection-result record (u, t, then the two point numbers).
inline void curve_proj_record_store(const curve_proj_record& r, double* params) {
  std::memcpy(params, &r, sizeof r);
}

// ---- trees -----------------------------------------------------------------------------------

// The root of a curve's own search tree (null for a kind without one).
sub_curve* curve_subcurve(curve_record* c);
// Builds the curve's own search tree when it is not built.
void curve_initialize_search(curve_record* c);
void curve_free_search(curve_record* c);
// Whether the curve has nothing a search could find (a mesh curve without segments).
[[nodiscard]] int curve_is_empty(const curve_record* c);
// Recomputes minsize bottom-up; a leaf asks its curve's kind.
float sub_curve_reset_minsize(sub_curve* node);
// One binary box tree over the given nodes (the nodes become its leaves); null for n = 0.
sub_curve* combine_curve_nodes(int n, sub_curve** nodes);
// The tree over every non-dormant curve, built on demand; null when there is none.
sub_curve* pj_model_curve_tree();
// The tree over the non-dormant curves of one family; null when it has none.
sub_curve* pj_family_curve_tree(int family);
// Drops the model's curve trees (the curves' own trees stay).
void pj_invalidate_curve_tree();

// ---- closest points on segments ------------------------------------------------------------

// Closest point of segment a b to q; returns the segment parameter in [0, 1].
double closest_point_on_segment(const double a[3], const double b[3], const double q[3], double out[3]);
float closest_point_on_segment_f(const float a[3], const float b[3], const float q[3], float out[3]);
double closest_point_on_segment_fd(const float a[3], const float b[3], const double q[3], double out[3]);
double closest_point_on_segment_2d(const double a[2], const double b[2], const double q[2], double out[2]);

// ---- projection ----------------------------------------------------------------------------

// Nearest point within the limit on the given nodes' subtrees: 1 and the outputs when found, 0
// with the outputs unchanged. The tangent comes out normalised.
[[nodiscard]] int project_to_subcurves(int n, sub_curve* const* nodes, double limit, const double p[3], double out[3],
                         double tangent[3], int* out_id, curve_proj_record* record, int raise_limit);

[[nodiscard]] int pj_project_to_curve(int id, const double p[3], double limit, double out[3], double* tangent,
                        curve_proj_record* record);
[[nodiscard]] int pj_project_to_curve_unlimited(int id, const double p[3], double out[3], double* tangent,
                                  curve_proj_record* record);
[[nodiscard]] int pj_project_to_curve_f(int id, const float p[3], float limit, float out[3], float* tangent,
                          curve_proj_record* record);
[[nodiscard]] int pj_project_to_curve_unlimited_f(int id, const float p[3], float out[3], float* tangent,
                                    curve_proj_record* record);
[[nodiscard]] int pj_project_to_curves(const double p[3], double limit, double out[3], double* tangent, int* out_id,
                         double* parameter);
[[nodiscard]] int pj_project_to_curves_f(const float p[3], float limit, float out[3], float* tangent, int* out_id,
                           float* parameter);
[[nodiscard]] int pj_project_to_curves_unlimited_f(const float p[3], float out[3], float* tangent, int* out_id,
                                     float* parameter);
[[nodiscard]] int pj_project_to_curves_excl(const double p[3], double limit, int n, const int* ids, double out[3],
                              double* tangent, int* out_id, double* parameter);
[[nodiscard]] int pj_project_to_curves_excl_f(const float p[3], float limit, int n, const int* ids, float out[3],
                                float* tangent, int* out_id, float* parameter);
// Nearest point on the listed curves; with extend also on the straight extensions of their ends.
[[nodiscard]] int pj_project_to_curve_list(const double p[3], double limit, int n, const int* ids, double out[3],
                             double* tangent, int* out_id, double* parameter, int extend);

// Arc-length fraction of a segment hit on a mesh curve's root (record t); 1 when the segment
// was found.
[[nodiscard]] int mesh_subcurve_projection_parameter(const sub_curve* root, curve_proj_record* record);

// ---- evaluation, polyline, length, end tangent ---------------------------------------------

// Point and derivatives at t in [0, 1]; 0 on success, 1 when the curve cannot be evaluated.
[[nodiscard]] int pj_eval_curve(int id, double t, double point[3], double d1[3], double d2[3]);
[[nodiscard]] int pj_eval_curve_f(int id, float t, float point[3], float d1[3], float d2[3]);
[[nodiscard]] int eval_polyline_curve(int id, double t, double point[3], double d1[3], double d2[3]);
// The curve's stored polyline: float points for mesh curves, else double points; the other
// pointer is null. Count 0 when there is none.
void pj_curve_apprx(int id, int* count, const float** fpoints, const double** dpoints);
[[nodiscard]] int pj_get_curve_length(int id, double* out);
double pj_curve_length(int id);
// Unit tangent into the curve at the end lying at prescribed point `point`; 0 on success.
[[nodiscard]] int pj_curve_end_tangent(int curve, int point, double tangent[3]);

}  // namespace gridbrick
