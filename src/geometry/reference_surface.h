// Reference surfaces: surfaces of the outside CAD system named by an id. The model keeps a placed
// copy of the CAD triangulation (nodes with their (u, v) parameters), the placement from the CAD
// frame into the model frame, and caches of the CAD answers (limits, closedness, degenerate
// sides, deviation, the trim-test inversion). Their faceted search, sizes and line hits are those
// of a triangulation; evaluation, refinement and parameters come from the CAD system.
#pragma once

#include <cstdio>
#include <vector>

#include "geometry/projection.h"
#include "geometry/surface.h"

namespace gridbrick {

class DataSupply;

struct reference_surface : unstruct_surface {
  void* cell = nullptr;         // the CAD system's object
  void* cad_surface = nullptr;  // looked up and kept, not used
  int kind = 0;
  int closed_cache[2] = {-1, -1};        // per CAD direction; -1 not asked
  int degenerate_cache[4] = {-1, -1, -1, -1};
  std::vector<double> node_params;       // (u, v) per node
  std::vector<double> control_points;    // xyz, model frame (kind 1)
  int limits_valid = 0, range_valid = 0, loop_box_valid = 0;
  double cad_limits[4] = {0, 0, 0, 0};   // start u, start v, end u, end v
  double cached_range[4] = {0, 0, 0, 0};
  double loop_box[4] = {0, 0, 0, 0};     // min u, min v, max u, max v
  int reversed = 0;
  int inversion_known = 0, inverted = 0, inversion_forced = 0;
  int8_t shift_u = 0, shift_v = 0;
  int check_loops = 0;
  int key = -1;
  // The flatness answer per angle limit: [0] within 0.1 degrees, [1] within 3 degrees; -1 unknown.
  int flat[2] = {-1, -1};
  int is_one = 1;
  double matrix[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  double inverse[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  double translation[3] = {0, 0, 0};
  double inverse_translation[3] = {0, 0, 0};
  double deviation = -1.0;
  // Grid mode (the CAD system gave no nodes): the sample grid, node (i, j) at i + j * grid_nu,
  // the tree over it (param_subsurface nodes, owned) and the loops' pcurves on the surface as the
  // trim polylines of its nodes.
  int grid_nu = 0, grid_nv = 0;
  std::vector<double> grid_u, grid_v;
  std::vector<float> grid_points;
  // The wanted element size at each grid point (same numbering); empty until sizes are set.
  std::vector<float> grid_sizes;
  sub_surface* grid_root = nullptr;
  std::vector<std::vector<float>> trim_points;
  std::vector<std::vector<double>> trim_uv;
  std::vector<trim_polyline> trim_lines;

  reference_surface();
  ~reference_surface();
  reference_surface(const reference_surface&) = delete;
  reference_surface& operator=(const reference_surface&) = delete;
};

// How many reference surface records exist in the process: the surface search takes its
// shortcut only when none can change the search into a refined one.
int live_reference_surfaces();

reference_surface* as_reference_surface(surface_record* s);
const reference_surface* as_reference_surface(const surface_record* s);
// Whether the CAD kind gives (u, v) parameters.
[[nodiscard]] bool reference_surface_has_parameters(const reference_surface* s);

// ---- placement -------------------------------------------------------------------------------

// out = matrix in + translation (inverse 0) or the inverse placement (inverse 1).
void surface_transform_point(const reference_surface* s, int inverse, const double in[3], double out[3]);
void surface_transform_vector(const reference_surface* s, int inverse, const double in[3], double out[3]);

// ---- parameters -------------------------------------------------------------------------------

double surface_range_start(reference_surface* s, int direction);
double surface_range_end(reference_surface* s, int direction);
// umin, umax, vmin, vmax.
void surface_param_range(reference_surface* s, double range[4]);
// The (u, v) box of the trim loops' parameter curves: umin, umax, vmin, vmax.
void surface_loops_param_range(reference_surface* s, double range[4]);
// The periodic wrap (unwrap 0) or its undoing by the recorded periods (unwrap 1).
void surface_wrap_params(reference_surface* s, int unwrap, double* u, double* v, int* periods, int keep_order);
[[nodiscard]] int iproj_surface_closed_u(reference_surface* s);
[[nodiscard]] int iproj_surface_closed_v(reference_surface* s);
// code 2: u, 3: v, another code: 0.
[[nodiscard]] int iproj_surface_closed(reference_surface* s, int code);
[[nodiscard]] int iproj_surface_degenerate_side(reference_surface* s, int direction, int side);
// Point, du and dv (nine doubles) at (u, v).
void iproj_surface_eval(reference_surface* s, const double uv[2], double out[9], int keep_order);
void iproj_surface_eval2(reference_surface* s, const double uv[2], double point[3], double first[6],
                         double second[9], int keep_order);
// 0 with the point (and the unit normal); 1 when the CAD system gives none.
[[nodiscard]] int iproj_surface_point_normal(reference_surface* s, const double uv[2], double point[3], double* normal,
                                             int keep_order);
// Appends the periodic images of points[0] (room for four more) and may point low_out/high_out at
// low/high (see the algorithm in the source).
void surface_uv_images(reference_surface* s, int keep, double (*points)[2], int* count, double low[2], double high[2],
                       double** low_out, double** high_out);

// The (u, v) of the point (s, t) of a triangle from its nodes' parameters (-9999: unset): across
// the seam of a closed direction the values are taken on one side; a closed direction with unset
// values averages the set ones and reports *incomplete. range: umin, umax, vmin, vmax.
void triangle_point_params(const int closed[2], const double range[4], const double periods[2],
                           const double* node_params, const int triangle[3], const double st[2], double uv[2],
                           int* incomplete);

// The sampling lines of the surface scanner for surface slot id: per direction the increasing
// parameter values (the CAD grid lines for kind 1, else 3 lines for kind 7 and 80 for others over
// the range), their count, the multiplicity of each kept value and the number of increases
// (optional), and the lengths along the middle line of the other direction (optional). limits
// gets the CAD limits per direction (start, end), range the parameter range. 0, or 1 for a slot
// without a reference surface or a failed CAD answer.
[[nodiscard]] int iproj_surface_sample_lines(int id, double range[4], int counts[2], std::vector<double> values[2],
                                             std::vector<double>* lengths, double limits[4], int* steps,
                                             std::vector<int>* multiplicities, int* knot_flags);

// ---- geometry from the CAD system ------------------------------------------------------------

[[nodiscard]] int iproj_surface_fetch_triangulation(reference_surface* s);
[[nodiscard]] int iproj_surface_fetch_control_points(reference_surface* s);
const double* iproj_surface_node_params(reference_surface* s);
double iproj_surface_deviation(reference_surface* s, int keep);
// 1 when the trim test stands, 0 when it is inverted (decided once).
[[nodiscard]] int iproj_surface_check_inversion(reference_surface* s);
void iproj_surface_bounding_box(reference_surface* s, float min[3], float max[3], int recompute);
[[nodiscard]] int iproj_surface_is_flat(reference_surface* s, int coarse);
void iproj_surface_retessellate(int target, double tolerance, int mode, int level);
reference_surface* iproj_surface_find_twin(reference_surface* s, int key);

// The model's projection handed to the CAD system: the point (CAD frame of a reference surface s)
// projected onto s in the model, the foot back in the CAD frame and (u, v) in the CAD order when
// the surface has node parameters; a trimmed surface projects with the extra points as guides,
// another kind unchanged. While it runs, the projection asks the CAD system nothing (no
// refinement, the triangulation in place of a CAD projection), so it never recurses. 1 found, 0
// none (also for a null or unregistered surface).
[[nodiscard]] int iproj_projection_callback(const surface_record* s, const double point[3], double foot[3], double* uv,
                                            int n_extra, const double* extra);

// ---- the model file --------------------------------------------------------------------------

// The iproj_surface section (words: its type line); the new surface's id, or -1 (parse only,
// or after a message).
[[nodiscard]] int read_iproj_surface(int argc, char** argv, DataSupply* supply, const char* name, int define,
                                     int slot, int ultra_thin, printer_fn printer);
[[nodiscard]] int write_iproj_surface(const reference_surface* s, FILE* f, int version);
// An unregistered copy named name (with copies of the loops when copy_loops).
reference_surface* iproj_surface_duplicate(const reference_surface* s, const char* name, int copy_loops);

}  // namespace gridbrick
