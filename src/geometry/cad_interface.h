// The interface to an outside CAD system through which reference surfaces and curves ask for
// their geometry: its objects are named by unsigned ids and reached through opaque handles. No
// CAD system is attached to this program: the default table answers every request as
// cad_interface_unavailable does ("should not be called", 0; zero box corners; polygon length
// -1). A table can be installed in its place (the tests install a small provider of their own).
#pragma once

namespace gridbrick {

struct surface_record;

// Arrays the CAD system hands back are made through this callback (type 0, 1, 3: 4-byte items,
// 2: bytes, 4: 8-byte items; null for n <= 0 or another type) and freed with std::free.
using cad_alloc_fn = void* (*)(int type, int n);
void* cad_array_alloc(int type, int n);

// Handed to the CAD system with calls that may call back into the model.
struct projection_context {
  int (*inside_test)(const surface_record* s, const double uv[2], double tolerance) = nullptr;
  int (*projection_callback)(const surface_record* s, const double point[3], double foot[3], double* uv, int n_extra,
                             const double* extra) = nullptr;
  const surface_record* surface = nullptr;
  void* cell = nullptr;
};

struct cad_interface {
  // ---- objects ----
  void* (*find_cell)(unsigned id);
  void* (*find_surface)(unsigned id);
  int (*kind)(void* cell);
  // ---- surfaces (coordinates in the CAD object's own frame and directions) ----
  // 0 on success with nodes (xyz floats), triangles (int triples) and node (u, v) pairs.
  int (*tessellate)(void* cell, int* n_nodes, float** nodes, int* n_triangles, int** triangles, double** node_params,
                    cad_alloc_fn alloc, projection_context* ctx);
  int (*control_points)(void* cell, int* n, double** points, cad_alloc_fn alloc);
  int (*node_params)(void* cell, int* n, double** params, cad_alloc_fn alloc, projection_context* ctx);
  // Negative: failure; else a count (plus 1000 at times); a count other than 0: it changed.
  int (*retessellate)(void* cell, double tolerance, int mode, int level, projection_context* ctx);
  // Negative: no answer; 1000 or more: the trim test is right; 0..999: it is inverted.
  int (*check_inversion)(void* cell, double tolerance, int a, int b, projection_context* ctx);
  int (*deviation)(void* cell, double* deviation, projection_context* ctx);
  // Non-zero with the value of the direction's start (end 0) or end (end 1).
  int (*param_limit)(unsigned id, int direction, int end, double* value);
  int (*is_closed)(unsigned id, int direction);
  int (*is_degenerate)(unsigned id, int direction, int side);
  int (*eval)(void* cell, double u, double v, double point[3], double du[3], double dv[3], double* duu, double* duv,
              double* dvv);
  int (*point_normal)(void* cell, const double uv[2], double point[3], double* normal);
  // Non-zero on success: the foot, its normal and (u, v) of the nearest point within limit.
  int (*project)(void* cell, const double point[3], double limit, double foot[3], double normal[3], double* uv,
                 int* triple, double* deviation, projection_context* ctx);
  // The refinement request from start parameters (uv in and out); local in the place of an
  // iteration count. Non-zero on success.
  int (*project_from_uv)(void* cell, const double point[3], double foot[3], double normal[3], double uv[2], int local,
                         projection_context* ctx);
  void (*box)(void* cell, double min[3], double max[3]);
  int (*grid_lines)(void* cell, int counts[2], double** u, double** v, cad_alloc_fn alloc);
  // ---- curves ----
  int (*tessellate_curve)(void* cell, int* n, float** points, cad_alloc_fn alloc, projection_context* ctx);
  // Non-zero on success with the parameter of the nearest point of curve id.
  int (*project_to_curve)(const double point[3], double foot[3], double* param, int* segment, unsigned id);
  // 0 on success.
  int (*curve_param_range)(void* cell, double* start, double* end);
  double (*polygon_length)(unsigned object, int direction);
};

// Prints "should not be called" and answers 0.
[[nodiscard]] int cad_interface_unavailable();
// Prints "should not be called" and answers -1.
double cad_polygon_length(unsigned object, int direction);

// The table in use.
const cad_interface& current_cad_interface();
// The table of the unattached system.
const cad_interface& unattached_cad_interface();
// Installs a table (copied); null puts back the unattached one.
void install_cad_interface(const cad_interface* table);

}  // namespace gridbrick
