// Where straight lines and segments cross the model's surfaces: one triangle, the ordered hit list
// with its merging of near-duplicates, the walk of a surface search tree, the model-level queries
// (segments against all surfaces or the families, the first hit along a line, the hits of one
// surface), a planar segment test and the evaluation wrappers of B-spline surfaces.
//
// Line parameters: a hit at parameter t lies at start + t (end - start). A miss distance says how
// far the line passes from the triangle it was counted for (0 for a true crossing); callers that
// want a tolerance x pass it and widen the line's box by x.
#pragma once

#include "geometry/line_segment.h"
#include "geometry/surface.h"

namespace gridbrick {

struct BSpline;

// Hits one surface may contribute to a tree walk; more from one leaf is a broken invariant.
constexpr int MAX_PER_SURFACE = 6;
// Hits the model-level queries ask for.
constexpr int MAX_LINE_HITS = 10;

// ---- one triangle ----------------------------------------------------------------------------

// Line or segment L against the float triangle p0 p1 p2 within x: 1 with the line parameter, the
// triangle coordinates (s, t) of the nearest point and the squared miss distance.
[[nodiscard]] int intersect_line_triangle(const line_segment* L, double x, const float* p0, const float* p1,
                                          const float* p2, double* parameter, double st[2], float* miss2);
// The smallest squared distance between the line (its parameter clamped to [0, 1] unless
// infinite) and the triangle's edges; st and parameter receive the nearest pair's values when one
// was found.
float line_triangle_edge_distance(const double* p0, const double* p1, const double* p2, const line_segment* L,
                                  const double* line_end, double st[2], double* parameter, int infinite);
// A float segment against a float triangle with tolerance 0.
[[nodiscard]] int intersect_segment_triangle(const float* p0, const float* p1, const float* t0, const float* t1,
                                             const float* t2, float* parameter, float st[2],
                                             float* miss2 = nullptr);

// ---- hit lists -------------------------------------------------------------------------------

// Inserts the hit (parameter, miss) into the list of count hits ordered by parameter (capacity
// hits, parameters and misses parallel; records three ints per hit and pairs two floats per hit,
// both optional). Hits within tolerance (0.01 when it is not above 0) of a neighbour replace it
// when their miss is smaller and are dropped otherwise; in segment mode a hit inside [0, 1] drops
// the hits outside it within tolerance. The new count.
[[nodiscard]] int insert_line_intersection(int count, int capacity, double* parameters, float* misses,
                                           double parameter, float miss, int segment_mode, const int* record,
                                           int* records, double tolerance, const float* pair, float* pairs);

// ---- surface trees ---------------------------------------------------------------------------

// Hits of L with the surfaces under node, ordered by absolute parameter, at most capacity (at most
// 10 without an id array): one hit per crossing of one surface, the one with the smaller miss.
[[nodiscard]] int intersect_line_surface_tree(const sub_surface* node, const line_segment* L, double x, int capacity,
                                              double* parameters, int* ids, float* misses, double leaf_tolerance);
// The leaf test of any kind (the node's skip flag or capacity 0 give 0): the new count.
[[nodiscard]] int intersect_leaf_line(const sub_surface* node, const line_segment* L, double x, int capacity,
                                      double* parameters, float* misses, double tolerance);
// The triangle leaf of a triangulated surface.
[[nodiscard]] int mesh_subsurface_intersect_leaf_line(const sub_surface* node, const line_segment* L, double x,
                                                      int capacity, double* parameters, float* misses,
                                                      double tolerance);

// ---- the model -------------------------------------------------------------------------------

// A float segment against all surfaces: up to 10 hits (parameters, surface ids, misses).
[[nodiscard]] int pj_intersect_segment_surfaces(const float* p0, const float* p1, float x, float* parameters,
                                                int* ids, float* misses);
// The same against the surface trees of every family 1 .. family-table size not excluded.
[[nodiscard]] int pj_intersect_segment_families(const float* p0, const float* p1, float x, int n_excluded,
                                                const int* excluded, float* parameters, int* ids);
// The nearest hit along the line from start along direction over the listed surfaces (all when
// n is 0): mode 0 the first hit of each surface, 2 its first hit at or after start, any other mode
// its first hit unless that one lies behind start. The winning surface id (-1: none; out_point is
// then start) and its point; ids and distances (optional) list every surface with a candidate and
// its smallest absolute parameter.
int pj_first_line_hit(int n, const int* surfaces, const double* start, const double* direction, double x,
                      double* out_point, int mode, int max_ids, int* ids, int* count, double* distances);
int pj_first_line_hit_f(int n, const int* surfaces, const float* start, const float* direction, float x,
                        float* out_point, int mode, int max_ids, int* ids, int* count, float* distances);
// The hits of the infinite line with one surface, its box widened by x: at most 10 parameters and
// misses (misses may be null); 0 for an absent surface.
[[nodiscard]] int pj_intersect_line_surface(int surface_id, const double* point, const double* direction, double x,
                                            double* parameters, float* misses);

// ---- planar segments -------------------------------------------------------------------------

// A planar segment with its line equation a x + b y + c = 0.
struct segment2d {
  double a = 0.0, b = 0.0, c = 0.0;
  double p0[2] = {0, 0}, p1[2] = {0, 0};
};
void segment2d_init(segment2d* s, const double* p0, const double* p1);
// Whether the record's segment and the segment a b cross (touching counts); 1 with the point.
[[nodiscard]] int segment2d_intersect(const segment2d* s, const double* a, const double* b, double* out);

// ---- B-spline surfaces -----------------------------------------------------------------------

// The point of a surface spline at (u, v) (divided by the weight when rational); "error in
// eval_surface" and nothing written for more than 4 values per point. hint has no effect.
void eval_surface(const BSpline& spline, const double uv[2], double* point, double* error, int hint);
void eval_surface_f(const BSpline& spline, const float uv[2], float* point, float* error, int hint);
// Point and first derivatives: rational S, Su, Sv (three blocks of 3); polynomial S, Su, Sv, Suv.
// errors (optional) one estimate per block.
void eval_surface_derivs(const BSpline& spline, const double uv[2], double* blocks, double* errors);
void eval_surface_derivs_f(const BSpline& spline, const float uv[2], float* blocks, float* errors);
// S, (Su, Sv) and (Suu, Suv, Svv).
void eval_surface_derivs2(const BSpline& spline, const double uv[2], double* point, double* d1, double* d2,
                          int hint);

}  // namespace gridbrick
