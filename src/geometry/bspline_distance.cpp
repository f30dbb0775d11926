// Point-to-surfaces distance over the surfaces' search trees.
#include "geometry/bspline_distance.h"

#include <cfloat>
#include <cmath>
#include <vector>

#include "geometry/model.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "utils/messages.h"

namespace gridbrick {

// Gathers the search trees of the listed surfaces, projects the point onto all of them in one call
// and measures the distance to the foot that comes back. A null list, an empty one and one whose
// entries give no tree all leave count at 0 and end in the -1 branch. The caller's outputs are
// written only after the projection has succeeded.
double pj_bspline_distance(int n, const int* surface_ids, const float point[3], float* out_point, double* out_params) {
  // Lists up to one block of trees stay on the stack: a metric calls this once per element.
  constexpr int block = 100;
  sub_surface* local[block];
  std::vector<sub_surface*> more;
  sub_surface** trees = local;
  if (n > block) {
    more.resize(std::size_t(n));
    trees = more.data();
  }
  int count = 0;
  if (n > 0 && surface_ids) {
    pj_model_surface_tree(0);
    for (int i = 0; i < n; ++i) {
      surface_record* s = pj_surface(surface_ids[i]);
      sub_surface* root = s ? subsurface(s) : nullptr;
      if (root) trees[count++] = root;
    }
  }
  float foot[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
  double params[4] = {0, 0, 0, 0};
  int id = -1;
  if (count == 0 || !pj_project_to_tree_list_f(count, trees, point, FLT_MAX, foot, normal, &id, params, 0, 0)) {
    myprintf("error in pj_bspline_distance\n");
    return -1.0;
  }
  if (out_point)
    for (int k = 0; k < 3; ++k) out_point[k] = foot[k];
  if (out_params) {
    out_params[0] = params[0];
    out_params[1] = params[1];
  }
  // The point is widened to double before subtracting, so the differences are not rounded to
  // float.
  const double dx = double(point[0]) - foot[0], dy = double(point[1]) - foot[1], dz = double(point[2]) - foot[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace gridbrick
