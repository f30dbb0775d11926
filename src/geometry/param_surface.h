// The trimmed B-spline surface (surface type 0): its record and the queries the model asks of it
// (evaluation, parameter ranges, closedness and poles, the (u,v) tolerance, boxes, planarity, the
// trimmed parameter box and the inside test).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "geometry/bspline.h"
#include "geometry/param_subsurface.h"
#include "geometry/projection.h"
#include "geometry/surface.h"

namespace gridbrick {

// Bit 1 of the flag word: the sliver test found the surface thin.
constexpr uint32_t k_surface_sliver = 2u;
// Bit 2: the chains keep their coedge references.
constexpr uint32_t k_surface_ultra_thin = 4u;

struct param_surface : surface_record {
  std::unique_ptr<BSpline> spline;
  std::unique_ptr<BSpline> thickness;  // kept and written with the surface
  double param_start[2] = {0, 0};
  double param_end[2] = {0, 0};
  // The scanned (u,v) grid: node (i, j) at i + j * grid_nu.
  int grid_nu = 0, grid_nv = 0;
  std::vector<double> grid_u, grid_v;
  std::vector<float> grid_points;
  std::vector<float> grid_sizes;
  float smallest_size = 1e10f;  // the smallest of grid_sizes, or the maximum size
  int planar_cache = -1;
  std::once_flag planar_once;  // the planarity test runs once, whichever thread asks first
  // The tree below the root is built by the first thread that asks, under this lock.
  std::mutex tree_mutex;
  bool tree_built = false;
  // The root of the tree; its box doubles as the cached bounding box (all zero: not computed).
  param_subsurface root;
  uint8_t shift_u = 0, shift_v = 0;
  int closed_u_cache = -1, closed_v_cache = -1;
  int degenerate_side_cache[4] = {-1, -1, -1, -1};  // u start, u end, v start, v end
  // The 11 x 11 sample grid of the projection, made when a projection first asks (most surfaces
  // of a large model are never projected onto, and the grid is 3 KB).
  std::unique_ptr<surface_sample_grid> sample;
  std::once_flag sample_once;

  param_surface();
  ~param_surface();
};

// The record when s is a trimmed surface, else null.
param_surface* as_param_surface(surface_record* s);
const param_surface* as_param_surface(const surface_record* s);

// Fills the caches the workers read (closedness, poles, box, planarity) once, at set-up, so that
// no query ever writes them while threads run.
void param_surface_fill_caches(param_surface* s);

// ---- the spline's own measures ---------------------------------------------------------------

// Closed in u (code 2) or v (code 3): every row (column) but a collapsed boundary one ends where
// it starts within 0.001 of its length.
[[nodiscard]] int bspline_surface_is_closed(const BSpline& b, int code);
// Whether the boundary row (dir 0: u index 0 or n_u - 1; dir 1: v index) collapses to a point
// within tol (negative: 0.001 of the spread of the rows parallel to it).
[[nodiscard]] int bspline_is_degenerate_edge(const BSpline& b, int dir, int side, double tol);
// The largest control-polygon length along u (code 2) or v (code 3).
double bspline_max_polygon_length(const BSpline& b, int code);

// ---- queries ---------------------------------------------------------------------------------

// The (u,v) tolerance: min(t, 0.01) R for a relative tolerance t, 0.001 R for an absolute one,
// R the smaller parameter range; 0 for a surface that is not parametric.
float surface_param_tolerance(const surface_record* s);
[[nodiscard]] int param_surface_closed_u(const param_surface* s);
[[nodiscard]] int param_surface_closed_v(const param_surface* s);
// Whether the side (dir 0 u / 1 v, side 0 start / 1 end) collapses; 0 outside 0..1.
[[nodiscard]] int param_surface_degenerate_side(const param_surface* s, int dir, int side);
double param_surface_param_min(const param_surface* s, int dir);
double param_surface_param_max(const param_surface* s, int dir);
// The box of the control points (weights divided out); with recompute the cache stays untouched.
void param_surface_bounding_box(const param_surface* s, float min[3], float max[3], int recompute);
inline void param_surface_bbox(const param_surface* s, float min[3], float max[3], int recompute) {
  param_surface_bounding_box(s, min, max, recompute);
}
[[nodiscard]] int param_surface_is_planar(const param_surface* s, int loose);

// The point of surface id at (u,v); 0, or 1 (no surface, not parametric, reference surfaces).
[[nodiscard]] int pj_eval_surface(int id, const double uv[2], double point[3], int flag);
[[nodiscard]] int pj_eval_surface_f(int id, const float uv[2], float point[3], int flag);
// Point and normal du x dv (unit unless it vanishes; reverse_normal is not applied); 0 or 1.
[[nodiscard]] int pj_eval_param_surface(int id, const double uv[2], double point[3], double normal[3]);
[[nodiscard]] int pj_eval_param_surface_f(int id, const float uv[2], float point[3], float normal[3]);
// umin, umax, vmin, vmax: flag 0 the scanned box, 1 the knot ranges; 0, or 1 after a message.
[[nodiscard]] int pj_surface_params(int id, double range[4], int flag);

// The part of the parameter range the trim loops cover, {umin, vmin, umax, vmax}.
void trimmed_param_box(const surface_record* s, double box[4]);
// 0 with the box; 1 no such surface; 2 not parametric.
[[nodiscard]] int pj_surface_trimmed_box(int id, double box[4]);
// The interval of sorted values[0..hi] holding x: hi when x >= values[hi], -1 below values[0].
[[nodiscard]] int interval_index(int hi, const double* values, double x);

// The nearest point of the surface to p: 1 with point, unit normal and (u,v); 0 when it cannot
// be found. A surface without trim chains answers from the boundary lines of its grid, a trimmed
// one from its tree's pieces; guides (count - 1 points) are not needed.
[[nodiscard]] int param_surface_project_point(const param_surface* s, const double p[3], double point[3],
                                              double normal[3], double uv[2], int count, const double* guides);

// Whether (u,v) lies on the trimmed region (clamped in place into a direction that is not
// closed); 0 outside, for a missing surface and for other kinds.
[[nodiscard]] int pj_surface_uv_inside(int id, float uv[2]);

}  // namespace gridbrick
