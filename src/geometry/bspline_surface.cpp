// The operations table of the trimmed B-spline surface kind.
#include "geometry/surface_kind.h"

namespace gridbrick {

namespace {

int no_leaf_answer(const sub_surface*, const double*, double, double*, double*, double*, double*) { return 0; }

surface_kind_ops make_table() {
  surface_kind_ops k;
  k.name = "bspline";
  // stand-in: trimmed B-spline surfaces (records, trees, sample grid, trim test, reader and writer) are not built
  k.project_leaf = no_leaf_answer;
  return k;
}

}  // namespace

const surface_kind_ops& bspline_surface_kind() {
  static const surface_kind_ops table = make_table();
  return table;
}

}  // namespace gridbrick
