// The table of operations of one surface kind and the registry of the kinds. Every operation that
// differs by kind goes through its table: a new kind is a new file that fills a table and one line
// in the registry, never edits at the dispatchers. A missing entry makes the dispatcher print
// "<operation> not implemented for this type".
#pragma once

#include <cstdio>

#include "geometry/kind_dispatch.h"
#include "geometry/line_segment.h"
#include "geometry/projection.h"
#include "geometry/surface.h"

namespace gridbrick {

struct surface_kind_ops {
  const char* name = nullptr;  // the kind's word in messages
  // The kind's geometry is that of other surfaces (a face surface): it stays out of the family
  // trees, and a projection onto it that finds nothing is no error.
  bool borrows_geometry = false;

  // ---- the record and its trees ----
  // Destroys the record (it is already detached from the model's trees).
  void (*destroy)(surface_record* s) = nullptr;
  void (*bounding_box)(const surface_record* s, float min[3], float max[3]) = nullptr;
  // The root node of the surface's own tree (the record's part of the model-wide tree).
  sub_surface* (*search_root)(surface_record* s) = nullptr;
  // The root with its subtree built.
  sub_surface* (*tree)(surface_record* s) = nullptr;
  // Drops the kind's derived trees (sizes or geometry changed).
  void (*drop_trees)(surface_record* s) = nullptr;
  // Rebuilds box and tree after the geometry moved.
  void (*rebuild_tree)(surface_record* s) = nullptr;
  // Deletes an inner node or leaf of the kind's own tree; null: the common node deletion.
  void (*delete_node)(sub_surface* node) = nullptr;

  // ---- geometry ----
  // The faceted triangles; a non-zero callback answer sets *stop and ends the walk. 0 on success.
  int (*traverse_triangles)(surface_record* s, int arg, triangle_fn_f fcb, triangle_fn_d dcb, void* data,
                            int* stop) = nullptr;
  // The triangles of a leaf of the kind's tree: points, triangles (3 point numbers each) and count;
  // false when the node carries no triangles.
  bool (*leaf_triangles)(const sub_surface* node, const float** points, const int** tris, int* count) = nullptr;
  // The triangles of one node of the kind's tree with their sizes (step: the grid step exponent of
  // sampled kinds); a non-zero callback answer sets *stop and gives 1, else 0.
  int (*node_triangles)(const sub_surface* node, int step, triangle_fn_f callback, void* data, int* stop) = nullptr;
  int (*is_planar)(surface_record* s, int coarse) = nullptr;
  // 0 with the radius (dir is for parametric kinds).
  int (*cp_radius)(const surface_record* s, float* value, int dir) = nullptr;
  void (*closed)(const surface_record* s, int closed[2]) = nullptr;
  int (*grid)(const surface_record* s, int dims[2], const float** points, const float* aux[2]) = nullptr;
  // The maximal curvatures in u and v; -1 when the kind has no (u, v) parameterisation.
  int (*check_curvature)(const surface_record* s, int verbosity, printer_fn printer, float* max_u, float* max_v,
                         int inset, int fine) = nullptr;
  // A new unregistered copy named new_name; null on failure.
  surface_record* (*duplicate)(const surface_record* s, const char* new_name) = nullptr;
  // p -> m p + t (m by rows).
  void (*transform)(surface_record* s, const float m[9], const float t[3]) = nullptr;
  void (*text_point)(const surface_record* s, float point[3], float direction[3]) = nullptr;
  int (*traverse_line_segments)(surface_record* s, int level, line_point_fn callback, void* data,
                                int level2) = nullptr;

  // ---- the model file ----
  // Whether the writer leaves the surface out (it has nothing to write).
  int (*write_skips)(const surface_record* s) = nullptr;
  // The data section after the define_surface line; 0 on success.
  int (*write_section)(const surface_record* s, FILE* f, int version) = nullptr;

  // ---- sizes ----
  void (*define_sizearray)(surface_record* s) = nullptr;
  void (*set_natural_size)(surface_record* s, float size) = nullptr;

  // ---- projection ----
  // Nearest point of a leaf within bound: 1 and the outputs (params: the kind's four-double
  // parameter record; band: the deviation band of the answer) when found.
  int (*project_leaf)(const sub_surface* node, const double* point, double bound, double* out_point,
                      double* out_normal, double* params, double* band) = nullptr;
  // A kind that answers refinements itself (the reference kind asks its CAD system); null: the
  // common Newton refinement through `parametric`.
  void (*refine_uv)(int maxit, const surface_record* s, const double* p, double* point, double* normal, double* uv,
                    int local, int closest, int hint) = nullptr;
  // The line hits of a leaf (capacity at most 6): parameters and miss distances ordered by
  // parameter, the new count.
  int (*intersect_leaf_line)(const sub_surface* node, const line_segment* line, double x, int capacity,
                             double* parameters, float* misses, double tolerance) = nullptr;
  double (*project_sampled)(int maxit, const surface_record* s, const double* p, double* point, double* normal,
                            double* uv, int keep_grid, int no_retry, int many, int no_grid) = nullptr;
  // The exact geometry lent to the refinement; a kind without an evaluator keeps faceted answers.
  parametric_surface_ops parametric;
};

// The table of a kind (built-in kinds are registered on first use); null for an unknown type.
const surface_kind_ops* surface_kind(int type);
inline const surface_kind_ops* surface_kind_of(const surface_record* s) { return s ? surface_kind(s->type) : nullptr; }
// Installs (a copy of) the table of a kind; null removes the kind.
void register_surface_kind(int type, const surface_kind_ops* ops);

// The tables of the built-in kinds, each filled in its kind's own file; the registry installs them.
const surface_kind_ops& unstruct_surface_kind();
const surface_kind_ops& bspline_surface_kind();
const surface_kind_ops& face_surface_kind();
const surface_kind_ops& reference_surface_kind();

}  // namespace gridbrick
