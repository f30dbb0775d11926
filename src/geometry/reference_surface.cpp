// The operations table of the reference surface kind, whose exact geometry lives in the CAD
// system it came from.
#include "geometry/surface_kind.h"

namespace gridbrick {

namespace {

int no_leaf_answer(const sub_surface*, const double*, double, double*, double*, double*, double*) { return 0; }
void keep_answer(int, const surface_record*, const double*, double*, double*, double*, int, int, int) {}
double no_sampled_answer(int, const surface_record*, const double*, double*, double*, double*, int, int, int, int) {
  return -1.0;
}

surface_kind_ops make_table() {
  surface_kind_ops k;
  k.name = "iproj_surface";
  // stand-in: reference surfaces (nodes, deviation, trim inversion, frame transform, parameter wrap, the CAD request)
  k.project_leaf = no_leaf_answer;
  k.refine_uv = keep_answer;
  k.project_sampled = no_sampled_answer;
  return k;
}

}  // namespace

const surface_kind_ops& reference_surface_kind() {
  static const surface_kind_ops table = make_table();
  return table;
}

}  // namespace gridbrick
