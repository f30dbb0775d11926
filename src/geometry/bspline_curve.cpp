// The operations table of the B-spline curve kind.
#include "geometry/curve_kind.h"

namespace gridbrick {

namespace {

int refuse_section(FILE*, printer_fn printer, int, char** words, const char*, int, int) {
  printer("curve type %s is not available\n", words[0]);
  return -2;
}
int exact(const curve_record*) { return 1; }
int one_chain(curve_record*) { return 1; }
int no_leaf_answer(const sub_curve*, const double*, double*, double*, curve_proj_record*) { return 0; }
int no_evaluation(curve_record*, double, double*, double*, double*) { return 1; }
int no_length(curve_record*, double*) { return -1; }
int no_end_points(curve_record*, const double**, const double**) { return 0; }
void no_label(const curve_record*, float*, float*) {}
void no_sizes(curve_record*) {}
void no_natural_size(curve_record*, float) {}
void no_segments(curve_record*, curve_segment_fn, curve_segment_ex_fn, void*) {}

curve_kind_ops make_table() {
  curve_kind_ops k;
  k.name = "bspline";
  k.section = "bspline";
  // stand-in: B-spline curves (reader, tree, projection, evaluation, polyline, sizes, copies, moves, writer) are not built
  k.read_section = refuse_section;
  k.is_parametric = exact;
  k.organize = one_chain;
  k.self_curve = self_curve_is_itself;
  k.project_leaf = no_leaf_answer;
  k.evaluate = no_evaluation;
  k.length = no_length;
  k.end_points = no_end_points;
  k.text_point = no_label;
  k.define_size_array = no_sizes;
  k.set_natural_size = no_natural_size;
  k.traverse_segments = no_segments;
  return k;
}

}  // namespace

const curve_kind_ops& bspline_curve_kind() {
  static const curve_kind_ops table = make_table();
  return table;
}

}  // namespace gridbrick
