// Operations on the model's curves by id: the meshing-parameter getters and setters, small
// accessors and setters, duplication, transformation, segment traversal and boxes, the edits
// of mesh-curve segments, and the splitting of a curve that is not one simple chain.
#pragma once

#include "utils/messages.h"

namespace gridbrick {

struct curve_record;
struct mesh_curve;
struct sub_curve;

// ---- meshing parameters ----------------------------------------------------------------------

float pj_curve_height(int id);
float pj_curve_ratio(int id);
float pj_curve_height_ratio(int id);
float pj_curve_width(int id);
float pj_curve_min_size(int id);
float pj_curve_dev(int id);
[[nodiscard]] int pj_curve_nlayers(int id);
float pj_curve_height_limit(int id);
[[nodiscard]] int pj_curve_growth_law(int id);
float pj_curve_max_ratio(int id);

void pj_set_curve_max_size(int id, float size);
void pj_set_curve_height(int id, float v);
void pj_set_curve_ratio(int id, float v);
void pj_set_curve_height_ratio(int id, float v);
void pj_set_curve_ratios(int id, float r);
void pj_set_curve_width(int id, float v);
void pj_set_curve_min_size(int id, float v);
void pj_set_curve_dev(int id, float v);
void pj_set_curve_nlayers(int id, int v);
void pj_set_curve_height_limit(int id, float v);
void pj_set_curve_growth_law(int id, int v);
void pj_get_curve_parameters(int id, float* max_size, float* height, float* ratio, float* width, int* nlayers,
                             float* min_size, float* dev, float* height_limit, int* law);
void pj_set_curve_parameters(int id, float max_size, float height, float ratio, float width, int nlayers,
                             float min_size, float dev, float height_limit, int law);

// ---- other accessors and setters -------------------------------------------------------------

[[nodiscard]] int pj_curve_is_copy(int id);
// The kind's end points and end tangents (cached by the curve); count 0 and nulls when none.
void pj_curve_end_points(int id, int* count, const double** points, const double** tangents);
// Label position and direction of the curve.
void pj_curve_point(int id, float point[3], float direction[3]);
[[nodiscard]] int curve_is_parametric(const curve_record* c);
void pj_set_curve_family(int id, int family);
void pj_set_curve_name(int id, const char* name);
void pj_set_crv_dscell_id(int id, unsigned value);
void curve_set_dormant(curve_record* c, int flag);
void curve_set_length(curve_record* c, double length);
void curve_define_size_array(curve_record* c);
void curve_set_natural_size(curve_record* c, float size);
// Copy of the curve under a new piece name at the next slot; its id, -1 on failure.
[[nodiscard]] int pj_duplicate_curve(int id);

// ---- transformation --------------------------------------------------------------------------

// p -> M p + t (M 3x3 by rows). With detach, the curve's end links are dropped first. 0 on success.
[[nodiscard]] int curve_record_transform(curve_record* c, const float M[9], const float t[3], int detach);
// M as four rows of three doubles, the fourth the translation.
[[nodiscard]] int pj_transform_curve(int id, const double M[12], int detach);
void mesh_curve_transform(mesh_curve* c, const float M[9], const float t[3]);

// ---- segments, boxes -------------------------------------------------------------------------

// A segment under a node of a curve's tree and its size; non-zero stops the walk.
using sub_curve_segment_fn = int (*)(const float a[3], const float b[3], float size, void* data);
// Kind A: segment ends, parameters of its ends, size, data. Kind B also gets the point numbers.
using curve_segment_fn = void (*)(const float a[3], const float b[3], double t0, double t1, float size, void* data);
using curve_segment_ex_fn = void (*)(const float a[3], const float b[3], double t0, double t1, float size, int ia,
                                     int ib, void* data);
void pj_traverse_curve_segments(int id, curve_segment_fn callback, void* data, int update);
void pj_traverse_curve_segments_ex(int id, curve_segment_fn callback, curve_segment_ex_fn callback_ex, void* data,
                                   int update);
// The segments under a node of a curve's own tree, through its curve's kind; the first non-zero
// callback result (0 when the walk ran to the end or the kind has no segments).
int sub_curve_traverse_segments(const sub_curve* node, sub_curve_segment_fn callback, void* data);
// 1 and the box of the curve's root; 0 for a missing curve.
[[nodiscard]] int pj_curve_bbox(int id, float min[3], float max[3]);
float pj_curve_extent(int id);

// ---- mesh-curve segment edits ------------------------------------------------------------------

[[nodiscard]] int pj_mesh_curve_n_points(int id);
[[nodiscard]] int pj_mesh_curve_add_edge(int id, int i0, int i1);
[[nodiscard]] int pj_mesh_curve_add_segment(int id, const float p0[3], const float p1[3]);
// count -1 removes degenerate segments; otherwise the listed ones. Kept segments keep their order.
[[nodiscard]] int pj_mesh_curve_delete_edges(int id, int count, const int* indices, int log);
[[nodiscard]] int pj_mesh_curve_move_edges(int from, int to, int count, const int* indices);
float pj_mesh_curve_min_edge_length(int id);
[[nodiscard]] int pj_mesh_curve_merge_nodes(int id, float tol);
[[nodiscard]] int pj_mesh_curve_cleanup(int id);

// ---- curves that are not one simple chain ------------------------------------------------------

// Number of curves that stand for curve id; ids_out (when given) receives a new array of their ids
// (release with delete[]).
[[nodiscard]] int pj_self_curve(int id, int family, const char* base, printer_fn printer, int** ids_out);
[[nodiscard]] int self_curve_split(int n, const float* points, int m, const int* edges, int family, const char* base,
                     printer_fn printer, int fit, int** ids_out);
// A curve that is one exact chain stands for itself: its id is printed and listed.
[[nodiscard]] int self_curve_is_itself(curve_record* c, int family, const char* base, printer_fn printer, int** ids_out);
[[nodiscard]] int self_curve_new_mesh_curve(int n, const float* points, int m, const int* edges, int family, const char* name,
                              int* id_out);

}  // namespace gridbrick
