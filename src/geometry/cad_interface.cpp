// The outside CAD interface of this program: nothing is attached, so every request is refused.
#include "geometry/cad_interface.h"

#include "utils/messages.h"

namespace gridbrick {

int cad_interface_unavailable() {
  myprintf("should not be called\n");
  return 0;
}

double cad_polygon_length(unsigned, int) {
  myprintf("should not be called\n");
  return -1.0;
}

namespace {

int no_triangulation(unsigned, int* n_points, float** points, int* n_triangles, int** triangles) {
  *n_points = *n_triangles = 0;
  *points = nullptr;
  *triangles = nullptr;
  return cad_interface_unavailable();
}
int no_limits(unsigned, double range[4]) {
  range[0] = range[1] = range[2] = range[3] = 0.0;
  return cad_interface_unavailable();
}
int no_closed(unsigned, int closed[2]) {
  closed[0] = closed[1] = 0;
  return cad_interface_unavailable();
}
int no_evaluate(unsigned, const double*, double point[3]) {
  point[0] = point[1] = point[2] = 0.0;
  return cad_interface_unavailable();
}
int no_project(unsigned, const double*, double nearest[3], double uv[2]) {
  nearest[0] = nearest[1] = nearest[2] = 0.0;
  uv[0] = uv[1] = 0.0;
  return cad_interface_unavailable();
}
int no_box(unsigned, double min[3], double max[3]) {
  for (int k = 0; k < 3; ++k) min[k] = max[k] = 0.0;
  return cad_interface_unavailable();
}

const cad_interface k_unattached = {no_triangulation, no_limits, no_closed, no_evaluate,
                                    no_project,       no_box,    cad_polygon_length};

}  // namespace

const cad_interface& current_cad_interface() { return k_unattached; }

}  // namespace gridbrick
