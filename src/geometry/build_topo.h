// Topology building of the model: the driver that runs the phases of one build over the selected
// points, curves and surfaces as one undo step, the build over families, the curve and point
// filters, and the build_topo keyword of the model file.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

struct pre_point;

struct surface_record;

// Called with every surface that regularisation makes; nothing in the program installs one.
using piece_callback = void (*)(surface_record* piece);  // the same as regularize_piece_fn

struct build_topo_options {
  float tolerance = 0.0f;        // merge tolerance in model units; 0 switches tolerance steps off
  float angle = 0.5235988f;      // feature angle, radians
  printer_fn printer = nullptr;  // null: the build prints nothing
  int save_old = 0;
  int new_family = -1;
  int delete_degenerate = 0;
  int regularise = 1;
  float interior_angle = 0.0f;
  int concatenation = 3;
  piece_callback pieces = nullptr;
  int vertex_merge_for_curves = 0;  // -do_v_merge_for_crv
  // When given, receives the seconds spent in each phase group (preparation of curves, surface
  // loops, curve ends and vertices, curve merging and intersection, embedding, final surfaces).
  double* group_seconds = nullptr;
};
constexpr int k_build_topo_groups = 6;

// Runs the build over the entities whose topology marks are set. 0 when every phase ran; 1 when a
// phase could not run (its message printed through the model's printer even when quiet).
[[nodiscard]] int build_topo(const build_topo_options& options);

// Marks the surfaces of the listed families (all with none), the curves that are in them or used by
// their surfaces, and the points that are in them or at the ends of marked curves.
void mark_families(int n_families, const int* families);
// mark_families, then build_topo.
[[nodiscard]] int build_topo_families(const build_topo_options& options, int n_families, const int* families);

// Whether a curve is a feature of the model for the cosine of the feature angle: a curve on a
// triangulated surface always; mode 0: one or three or more surfaces, two of different families,
// or two meeting at an angle (a curve used twice by one surface is none); mode 1: any pair of
// its surfaces meeting at an angle.
[[nodiscard]] int curve_is_feature(int curve_id, float cos_angle, int mode);
// Whether a vertex is a corner: one or more than two live curves end there, or two whose end
// tangents meet at an angle (|cos| below cos_angle); a vertex without live curves is none.
[[nodiscard]] int pre_point_is_corner(const pre_point* p, float cos_angle);
// The filters after a build, over the curves (points) of the listed families, all when none is
// listed: mode 0 of filter_curves wakes feature curves and puts the others to sleep, mode 1 marks
// the feature curves for the build instead; filter_points wakes corners and puts other vertices to
// sleep. Both answer 0.
[[nodiscard]] int filter_curves(float cos_angle, int n_families, const int* families, int mode);
[[nodiscard]] int filter_points(float cos_angle, int n_families, const int* families);

// The merge-tolerance warnings for tolerance t and model radius r (at most one of the two).
void print_merge_tolerance_warning(printer_fn printer, float t, float r);
// The short-curve warning: lengths of the visited curves shorter than 2 t (sorted here).
void print_short_curve_warning(printer_fn printer, float t, int visited, double* short_lengths, int n_short);

// The build_topo keyword of the model file.
int build_topo_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
