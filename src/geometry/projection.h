// Projection of points onto the surfaces of the current model: the level-by-level branch and bound
// over lists of surface search trees, the entry points by surface, list, family and exclusion with
// their float twins, the n nearest surfaces, the merging of coincident points, and the exact
// refinement of faceted hits on parametric surfaces with its candidate bookkeeping.
//
// Conventions shared by every entry point:
// - A projection result is the nearest point, the surface normal there (unit length when the kind
//   gives one), the surface id (-1 for none) and a parameter record of four doubles filled by the
//   kind: a parametric surface puts u and v first; a triangulated surface puts the triangle
//   coordinates (s, t) of the foot point first and the triangle's three point numbers after them
//   (read them with projection_record_triangle).
// - Results are 1 (found) and 0 (nothing found within the limit) unless stated; a search that finds
//   nothing leaves the caller's outputs unchanged unless the entry point says otherwise.
// - Output pointers for the normal and the parameter record may be null.
// - Mode: > 0 refine parametric hits with that many iterations; 0 use the model's projection mode;
//   -138 never widen candidates and never refine; other negative values: no refinement.
#pragma once

#include "geometry/surface.h"

namespace gridbrick {

// The mode that never refines, not even on reference surfaces.
constexpr int PROJECTION_NO_REFINE = -138;

// ---- the parameter record --------------------------------------------------------------------

// Stores a triangle hit: (s, t) along p0->p1 and p0->p2, then the three point numbers.
void projection_record_set_triangle(double* record, double s, double t, const int points[3]);
// The three point numbers of a triangle hit.
void projection_record_triangle(const double* record, int points[3]);

// ---- the model's projection iteration count -------------------------------------------------

[[nodiscard]] int pj_projection_mode();
// Stores min(n, 100000); nothing without a model.
void pj_set_projection_mode(int n);
// While it lives, the projections made on this thread use the given setting in place of the
// model's (which stays untouched for the other threads).
class projection_mode_scope {
 public:
  explicit projection_mode_scope(int mode);
  ~projection_mode_scope();
  projection_mode_scope(const projection_mode_scope&) = delete;
  projection_mode_scope& operator=(const projection_mode_scope&) = delete;

 private:
  int saved_;
};

// ---- the search ------------------------------------------------------------------------------

// Nearest point on the trees of the n listed nodes (roots or any nodes) within limit (not squared;
// DBL_MAX for none). The near-surface request (capacity, ids, count, distance) is optional: the
// refinement fills ids with the surfaces within distance of the point, nearest first; count is set
// to 0 at the start. leaf_flag goes to the leaf projections and the refinement; closest and hint
// go to the refinement.
[[nodiscard]] int pj_project_to_tree_list(int n, sub_surface* const* nodes, const double* point, double limit, double* out_point,
                            double* out_normal, int* out_id, double* params, int mode, int leaf_flag,
                            int capacity = 0, int* ids = nullptr, int* count = nullptr, double distance = 0.0,
                            int closest = 0, int hint = 0);
[[nodiscard]] int pj_project_to_tree_list_f(int n, sub_surface* const* nodes, const float* point, float limit, float* out_point,
                              float* out_normal, int* out_id, double* params, int mode, int leaf_flag,
                              int capacity = 0, int* ids = nullptr, int* count = nullptr, float distance = 0.0f,
                              int closest = 0, int hint = 0);

// Nearest point of one leaf within bound (squared); band receives the width a reference surface
// reports. 1 when found.
[[nodiscard]] int project_leaf(const sub_surface* node, const double* point, double bound, double* out_point, double* out_normal,
                 double* params, int leaf_flag, double* band);
// Whether the point at edge parameters (s, t) of the leaf triangle of node numbers tri may be the foot.
using triangle_foot_filter = bool (*)(const mesh_subsurface* node, const int tri[3], double s, double t, void* user);
// The triangle leaf: nearest point on the node's listed triangles strictly within limit (squared),
// among the feet the filter (when given) accepts.
[[nodiscard]] int mesh_subsurface_project_leaf(const mesh_subsurface* node, const double* point, double limit, double* out_point,
                                 double* out_normal, double* params, triangle_foot_filter accept = nullptr,
                                 void* user = nullptr);

// ---- entry points ----------------------------------------------------------------------------

// All surfaces (the model-wide tree). No tree: id -1 and 0. unused is not read.
[[nodiscard]] int pj_project_to_surfaces(const double* point, double limit, double* out_point, double* out_normal, int* out_id,
                           double* params = nullptr, int mode = 0, int unused = 0, int capacity = 0,
                           int* ids = nullptr, int* count = nullptr, double distance = 0.0, int closest = 0);
// Nothing found: point and normal zero.
[[nodiscard]] int pj_project_to_surfaces_f(const float* point, float limit, float* out_point, float* out_normal, int* out_id,
                             double* params = nullptr, int mode = 0, int unused = 0, int capacity = 0,
                             int* ids = nullptr, int* count = nullptr, float distance = 0.0f, int closest = 0);

// One surface; "pj_project_point_to_surface: no such surface\n" and 0 when absent.
[[nodiscard]] int pj_project_point_to_surface(int surface_id, const double* point, double limit, double* out_point,
                                double* out_normal, double* params = nullptr, int mode = 0);
// Nothing found: point and normal zero.
[[nodiscard]] int pj_project_point_to_surface_f(int surface_id, const float* point, float limit, float* out_point,
                                  float* out_normal, double* params = nullptr, int mode = 0);

// All surfaces but the listed ones (count 0: all surfaces, mode 0).
[[nodiscard]] int pj_project_to_surfaces_excl(const double* point, double limit, int count, const int* excluded,
                                double* out_point, double* out_normal, int* out_id, double* params = nullptr);
// Nothing found: outputs unchanged.
[[nodiscard]] int pj_project_to_surfaces_excl_f(const float* point, float limit, int count, const int* excluded,
                                  float* out_point, float* out_normal, int* out_id, double* params = nullptr);

// The surfaces of every family 1 .. family-table size that is not listed.
[[nodiscard]] int pj_project_to_other_families(const double* point, double limit, int count, const int* excluded_families,
                                 double* out_point, double* out_normal, int* out_id, double* params = nullptr);
// Nothing found: point and normal zero.
[[nodiscard]] int pj_project_to_other_families_f(const float* point, float limit, int count, const int* excluded_families,
                                   float* out_point, float* out_normal, int* out_id, double* params = nullptr);

// The surfaces of the listed families. No family tree to search: id -1, the output point is the
// input point, normal zero, 0.
[[nodiscard]] int pj_project_to_families(int count, const int* families, const double* point, double limit, double* out_point,
                           double* out_normal, int* out_id, double* params = nullptr, int mode = 0);
// Nothing found: the input point and a zero normal.
[[nodiscard]] int pj_project_to_families_f(int count, const int* families, const float* point, float limit, float* out_point,
                             float* out_normal, int* out_id, double* params = nullptr, int mode = 0);

// The surfaces of the listed families except the listed surfaces; searched with mode 0. An empty
// search set: id -1, the input point, normal zero, 0.
[[nodiscard]] int pj_project_to_families_excl(int nfam, const int* families, int nex, const int* excluded, const double* point,
                                double limit, double* out_point, double* out_normal, int* out_id);
[[nodiscard]] int pj_project_to_families_excl_f(int nfam, const int* families, int nex, const int* excluded, const float* point,
                                  float limit, float* out_point, float* out_normal, int* out_id);

// The listed surfaces. With a direction the line from the point along it is intersected with them
// instead. A negative limit means none. No listed surface exists: the point unchanged, 0.
[[nodiscard]] int pj_project_to_surface_list(int count, const int* surface_ids, const double* point, const double* direction,
                               double* out_point, double* out_normal, int* out_id, int mode, double* params,
                               int unused, int closest, double limit);
[[nodiscard]] int pj_project_to_surface_list_f(int count, const int* surface_ids, const float* point, const float* direction,
                                 float* out_point, float* out_normal, int* out_id, int mode, double* params,
                                 int unused, int closest, float limit);

// One entity: kind 2 a surface, kind 1 a curve; other kinds 0. Without limit.
// Prints text for the first failed projection onto surface id and nothing for later ones: a
// surface the projections cannot reach is named once, not once per point.
void report_surface_projection_failure(int id, const char* text);
[[nodiscard]] int pj_project_to_ident(const double* point, int kind, int id, double* out_point, double* out_normal,
                        double* params, int mode, int leaf_flag, int closest);
// The projected point alone of pj_project_to_ident_f (normal and parameters dropped).
[[nodiscard]] int pj_project_to_ident_xyz(const float* point, int kind, int id, float* out_point);
// Nothing found: outputs unchanged.
[[nodiscard]] int pj_project_to_ident_f(const float* point, int kind, int id, float* out_point, float* out_normal,
                          double* params, int mode, int leaf_flag, int closest);

// The n nearest surfaces of the listed trees within limit: arrays of n distances (ascending), n
// points and n normals (3 doubles each) and n ids (-1 where fewer were found). Returns 0.
[[nodiscard]] int pj_nearest_surfaces(int n_nodes, sub_surface* const* nodes, const double* point, double limit,
                        double* distances, int n, double* points, double* normals, int* ids);
[[nodiscard]] int pj_nearest_surfaces_f(int n_nodes, sub_surface* const* nodes, const float* point, float limit,
                          float* distances, int n, float* points, float* normals, int* ids);

// Projects point (in and out) onto all surfaces, or onto the listed ones when the hit is not
// among them; family and id of the hit. 0 when the point was moved, 1 when nothing was hit.
[[nodiscard]] int pj_project_point_family(double* point, int count, const int* ids, double limit, int* family, int* id,
                            int mode);
[[nodiscard]] int pj_project_point_family_f(float* point, int count, const int* ids, float limit, int* family, int* id,
                              int mode);

// Nearest point on the trim polylines of a parametric or reference search node (layout 3: a
// reference node). ranges: nranges triples (loop id, point index, loop index); triangle: ntri
// values, the nine corner coordinates of a reference triangle. triple receives (loop id, segment,
// loop index). 1 when searched.
[[nodiscard]] int sub_surface_project(const sub_surface* node, const double* point, double* out_point, double* distance,
                        double* segment_length, int layout, int* triple, int nranges, const int* ranges, int ntri,
                        const double* triangle);

// Every listed vertex number is replaced by the number of the point it merges into (points
// within tolerance merge); the count of numbers that changed.
[[nodiscard]] int pj_merge_common_nodes(const float* points, int n, int* vertex_numbers, int count, float tolerance);

// ---- exact refinement on parametric surfaces -------------------------------------------------

// Whether the surface has a (u, v) parameterisation.
[[nodiscard]] int pj_surface_is_parametric(const surface_record* surface);
// The same by surface id; 0 for an absent surface.
[[nodiscard]] int pj_surface_id_is_parametric(int id);

// The 11 x 11 sample grid of a parametric surface, owned by the surface kind: point (i, j) at
// u = umin + i (umax - umin) / 10, v = vmin + j (vmax - vmin) / 10 is entry 11 i + j.
struct surface_sample_grid {
  int made = 0;
  double points[121][3];
};

// A trim polyline of a search node: float points, their count, the index of its loop in the
// surface's loops, and optionally the (u, v) of each point.
struct trim_polyline {
  const float* points = nullptr;
  int count = 0;
  int loop_id = -1;
  const double* uv = nullptr;
};

// The sample grid of a parametric surface: nu x nv float points, point (i, j) at index i + j nu,
// a u value per i and a v value per j; sizes (one per point) when the surface has them.
struct param_scan_grid {
  int nu = 0, nv = 0;
  const float* points = nullptr;
  const double* u = nullptr;
  const double* v = nullptr;
  const float* sizes = nullptr;
};

struct line_segment;
struct BSpline;

// The geometry a parametric surface kind lends the refinement. Registered by the kind's module;
// a kind without a table cannot be refined and keeps its faceted answers.
struct parametric_surface_ops {
  // Whether this record of the kind has a (u, v) parameterisation at all; null: every record has.
  int (*has_parameters)(const surface_record* s) = nullptr;
  // S and its first and second derivatives at (u, v); 0 on success. Outputs other than S may be null.
  int (*evaluate)(const surface_record* s, double u, double v, double S[3], double Su[3], double Sv[3],
                  double Suu[3], double Suv[3], double Svv[3], int hint) = nullptr;
  // The knot ranges of the two directions: umin, umax, vmin, vmax.
  void (*knot_range)(const surface_record* s, double range[4]) = nullptr;
  // The parameter box of the surface's trimmed piece: umin, umax, vmin, vmax.
  void (*piece_range)(const surface_record* s, double range[4]) = nullptr;
  // Whether the root search node carries trim loops.
  int (*has_trim_loops)(const surface_record* s) = nullptr;
  // Whether (u, v) lies inside the trimmed region within tol.
  int (*inside_trim)(const surface_record* s, double u, double v, float tol) = nullptr;
  // Closedness in u and v.
  void (*closed)(const surface_record* s, int closed[2]) = nullptr;
  // The bounding box of the surface.
  void (*bounding_box)(const surface_record* s, float min[3], float max[3]) = nullptr;
  // The surface's sample grid storage (made on first use by the sampled projection).
  surface_sample_grid* (*sample_grid)(const surface_record* s) = nullptr;

  // ---- the search nodes of sampled surfaces (leaf projection, line hits, cell sizes) ----
  // 1 with the scan grid (made once per geometry); 0 when the surface has none.
  int (*scan_grid)(const surface_record* s, param_scan_grid* grid) = nullptr;
  // The node's cells in the scan grid: rows i0 .. i1 - 1 (along u) and columns j0 .. j1 - 1, as
  // {i0, i1, j0, j1}; 1 with them, 0 when the node covers none.
  int (*node_cells)(const sub_surface* node, int cells[4]) = nullptr;
  // The node's trim polylines, made with its tree (never during a search); null and 0 for none.
  const trim_polyline* (*node_polylines)(const sub_surface* node, int* count) = nullptr;
  // The triangulation of the node's trimmed piece: three vertex codes per triangle (a code whose
  // low 16 bits are all ones is a node corner, 0x10000 and 0x20000 selecting the far row and
  // column; else the low 16 bits name a polyline of the node and the high bits a point on it).
  // Null when the node has no such array; an array with count 0 is corrupt.
  const int* (*node_piece_triangles)(const sub_surface* node, int* count) = nullptr;
  // The node's own triangle mesh when it is selected: triangles (three point numbers each) over
  // points; null when none.
  const int* (*node_own_mesh)(const sub_surface* node, const float** points, int* count) = nullptr;
  // Refines a line/surface hit by Newton iteration from (t, uv) (length: the local segment length
  // that scales its tolerance); non-zero with t and uv updated, 0 leaving them.
  int (*line_newton_hit)(const surface_record* s, const line_segment* line, double* t, double uv[2],
                         double length) = nullptr;
  // Whether (u, v) lies in the node's trimmed region within tol (tangents optional, scaled by the
  // cell size).
  int (*classify_piece_point)(const surface_record* s, const sub_surface* node, const double uv[2], double tol,
                              const double* tangent_u, const double* tangent_v) = nullptr;
  // The surface's B-spline (isocurves, the periodic copy test); null when it has none.
  const BSpline* (*spline)(const surface_record* s) = nullptr;
  // Whether the node is one of the kind's sampled nodes (a kind whose tree holds other nodes
  // too); null: every node of a kind with node_cells is.
  int (*sampled_node)(const sub_surface* node) = nullptr;
};
// type is PARAM_SURFACE_TYPE or IPROJ_SURFACE_TYPE; null removes the table.
void register_parametric_surface_ops(int type, const parametric_surface_ops* ops);

// Refines the caller's current answer (point, normal, uv in and out) onto the exact surface.
void pj_project_to_surface_uv(int maxit, const surface_record* surface, const double* p, double* point,
                              double* normal, double* uv, int local, int closest, int hint);
void pj_project_to_surface_uv_f(int maxit, const surface_record* surface, const float* p, float* point,
                                float* normal, float* uv, int local);
// The fallback iteration of the refinement.
void project_to_surface_gauss_newton(int maxit, const surface_record* surface, const double* p, double* point,
                                     double* normal, double* uv, int hint);
// Projection of p onto a parametric surface from an 11 x 11 sample grid; the distance of the
// answer, -1 when a reference surface gets no answer, 0 for a null surface.
double pj_project_to_surface_sampled(int maxit, const surface_record* surface, const double* p, double* point,
                                     double* normal, double* uv, int keep_grid, int no_retry, int many,
                                     int no_grid);

// One candidate of the refinement: a faceted hit on a parametric surface.
struct projection_candidate {
  int id = -1;  // -1 marks a free slot
  double u = 0.0, v = 0.0;
  double lower = 0.0;  // square of the smallest possible true distance
  double upper = 0.0;  // square of the largest possible true distance
  double facet = 0.0;  // square of the distance to the facet hit
  double point[3] = {0, 0, 0};
  double normal[3] = {0, 0, 0};
  double extra[2] = {0, 0};  // the last two words of the kind's parameter record
};

// The candidates of one search, with room for two inside the list itself.
struct projection_candidates {
  int count = 0;
  int capacity = 2;
  projection_candidate* records = inline_records;
  projection_candidate inline_records[2];

  projection_candidates() = default;
  ~projection_candidates();
  projection_candidates(const projection_candidates&) = delete;
  projection_candidates& operator=(const projection_candidates&) = delete;
};

// Makes room for n records; 0 when the growth failed.
[[nodiscard]] int projection_candidates_grow(projection_candidates* list, int n);
void candidate_list_init(projection_candidates* list);
void candidate_list_clear(projection_candidates* list);
// Offers a faceted hit of surface id (facet, upper, lower are squared distances); params is the
// hit's parameter record of four doubles (u and v first).
void projection_candidates_add(const double* point, const double* normal, const double* params, double facet,
                               double upper, double lower, int id, projection_candidates* list);
// Refines every candidate and picks the nearest within limit (not squared); the near-surface
// request (max_ids, ids, n_ids, radius) receives the ids within radius, nearest first. out_params
// is a parameter record of four doubles.
void projection_candidates_refine(const double* p, double* out_point, double* out_normal, double* out_params,
                                  int* out_id, projection_candidates* list, double limit, int maxit, int local,
                                  int max_ids, int* ids, int* n_ids, double radius, int closest, int hint);

}  // namespace gridbrick
