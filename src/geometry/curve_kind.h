// The table of operations of one curve kind and the registry of the kinds. Every operation that
// differs by kind goes through its table: a new kind is a new file that fills a table and one line
// in the registry. A missing entry makes the dispatcher print "<operation> not implemented for
// this type" (kind_dispatch.h).
#pragma once

#include <cstdio>

#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/curve_projection.h"
#include "geometry/kind_dispatch.h"

namespace gridbrick {

struct curve_kind_ops {
  const char* name = nullptr;

  // ---- the model file ----
  // The word that opens the kind's data section after a define_curve line, and its reader: the new
  // curve's id, -1 when nothing was defined (not an error), -2 after an error was printed, -3 after
  // an error that fails the whole read.
  const char* section = nullptr;
  int (*read_section)(FILE* input, printer_fn printer, int nwords, char** words, const char* name, int define,
                      int ident) = nullptr;
  // Whether the writer leaves the curve out (it has nothing to write).
  int (*write_skips)(const curve_record* c) = nullptr;
  void (*write_section)(const curve_record* c, FILE* f) = nullptr;
  // After the reader set the curve's parameters: sizes and search structures.
  void (*finish_definition)(curve_record* c) = nullptr;

  // ---- search ----
  // The root of the curve's own tree (null: none).
  sub_curve* (*tree)(curve_record* c) = nullptr;
  void (*initialize_search)(curve_record* c) = nullptr;
  void (*free_search)(curve_record* c) = nullptr;
  // Whether the curve has nothing to search (an empty box would bound searches wrongly).
  int (*is_empty)(const curve_record* c) = nullptr;
  // Recomputes the minimum sizes of a node of the curve's own tree.
  float (*reset_minsize)(sub_curve* node) = nullptr;
  // Nearest point of a leaf: 1 and the outputs when found.
  int (*project_leaf)(const sub_curve* leaf, const double p[3], double out[3], double tangent[3],
                      curve_proj_record* record) = nullptr;
  // Exact refinement of a leaf's answer (projection mode 1 and above).
  void (*refine)(const curve_record* c, const double p[3], double out[3], double tangent[3],
                 curve_proj_record* record) = nullptr;
  // Optional: two refinements of leaf answers at once, each giving exactly what refine gives.
  void (*refine_pair)(const curve_record* c, const double p[3], double out[2][3], double tangent[2][3],
                      curve_proj_record* record[2]) = nullptr;
  // Completes the record of a hit on the curve's own tree (the arc-length fraction).
  void (*complete_record)(sub_curve* root, curve_proj_record* record) = nullptr;

  // ---- geometry ----
  // The end points and end tangents; their count.
  int (*end_points)(curve_record* c, const double** points, const double** tangents) = nullptr;
  void (*text_point)(const curve_record* c, float point[3], float direction[3]) = nullptr;
  // Whether the curve is exact (has a parameterisation of its own).
  int (*is_parametric)(const curve_record* c) = nullptr;
  // 1 when the curve is one chain fit for meshing (pj_organize_new_curve).
  int (*organize)(curve_record* c) = nullptr;
  // Point and derivatives at t in [0, 1]; null: evaluation along the stored polyline.
  int (*evaluate)(curve_record* c, double t, double point[3], double d1[3], double d2[3]) = nullptr;
  // Prepares the polyline evaluation (a mesh curve turns its points to run from end 0).
  int (*prepare_polyline)(curve_record* c) = nullptr;
  void (*polyline)(curve_record* c, int* count, const float** fpoints, const double** dpoints) = nullptr;
  // 0 with the length in *out.
  int (*length)(curve_record* c, double* out) = nullptr;
  // The curves standing for this one when it is not one simple chain (pj_self_curve).
  int (*self_curve)(curve_record* c, int family, const char* base, printer_fn printer, int** ids_out) = nullptr;

  // ---- sizes ----
  void (*define_size_array)(curve_record* c) = nullptr;
  void (*set_natural_size)(curve_record* c, float size) = nullptr;
  // Resets the kind's own size bookkeeping (pj_clear_curve_sizes).
  void (*clear_sizes)(curve_record* c) = nullptr;

  // ---- edits ----
  // A new unregistered copy named new_name; null on failure.
  curve_record* (*duplicate)(const curve_record* c, const char* new_name) = nullptr;
  // p -> M p + t (M by rows); 0 on success.
  int (*transform)(curve_record* c, const float M[9], const float t[3]) = nullptr;
  // Calls back per segment (kind A, or kind B with the point numbers when callback is null).
  void (*traverse_segments)(curve_record* c, curve_segment_fn callback, curve_segment_ex_fn callback_ex,
                            void* data) = nullptr;
  // Calls back per polyline segment under a node of the curve's own tree, with the segment's size,
  // until a callback returns non-zero; that value is returned (0 when the walk ran to the end).
  int (*node_segments)(const sub_curve* node, sub_curve_segment_fn callback, void* data) = nullptr;
};

// The table of a kind; null for an unknown kind.
const curve_kind_ops* curve_kind(int type);
inline const curve_kind_ops* curve_kind_of(const curve_record* c) { return c ? curve_kind(c->curve_type) : nullptr; }
// The kind whose data section opens with the word; null when none does.
const curve_kind_ops* curve_kind_of_section(const char* word);
// Installs (a copy of) a kind's table; null removes the kind.
void register_curve_kind(int type, const curve_kind_ops* ops);

// The tables of the built-in kinds, each filled in its kind's own file; the registry installs them.
const curve_kind_ops& mesh_curve_kind();
const curve_kind_ops& bspline_curve_kind();
const curve_kind_ops& reference_curve_kind();

}  // namespace gridbrick
