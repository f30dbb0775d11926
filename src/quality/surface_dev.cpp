// The surface deviation metric and its surface list.
#include "quality/surface_dev.h"

#include <cfloat>
#include <memory>

#include "geometry/bspline_distance.h"
#include "geometry/projection.h"
#include "geoprim/element_measures.h"
#include "mesh/element_type.h"

namespace gridbrick {

namespace {

struct surface_list {
  int count = 0;
  std::unique_ptr<int[]> numbers;
};
surface_list g_surfaces;

}  // namespace

int diag_set_surfaces(int count, const int* numbers) {
  if (count < 0) count = 0;
  g_surfaces.numbers.reset();
  g_surfaces.count = 0;
  if (count > 0 && numbers) {
    g_surfaces.numbers = std::make_unique<int[]>(std::size_t(count));
    for (int i = 0; i < count; ++i) g_surfaces.numbers[i] = numbers[i];
    g_surfaces.count = count;
  }
  return g_surfaces.count;
}

int surface_dev_metric(const vec3* p, int type, double* value, diag_context*) {
  *value = undefined_quality;
  if (type < 0 || type >= N_ELEMENT_TYPES) return 1;
  const element_topology* t = element_topology_by_code(type);
  // a polygon has no table nodes to take a centre of
  if (t->dim != 2 || t->n_nodes == 0) return 1;
  vec3 centre(0, 0, 0);
  for (int i = 0; i < t->n_nodes; ++i) centre += p[i];
  centre = centre * (1.0 / t->n_nodes);
  if (g_surfaces.count > 0) {
    const float c[3] = {float(centre.pt[0]), float(centre.pt[1]), float(centre.pt[2])};
    const double d = pj_bspline_distance(g_surfaces.count, g_surfaces.numbers.get(), c, nullptr, nullptr);
    if (d < 0.0) return 1;
    *value = d;
    return 0;
  }
  double foot[3] = {0, 0, 0}, normal[3] = {0, 0, 0}, params[4] = {0, 0, 0, 0};
  int id = -1;
  // No surface found leaves the foot at the origin: that is no distance to report.
  if (!pj_project_to_surfaces(centre.pt, DBL_MAX, foot, normal, &id, params, 0, 0) || id < 0) return 1;
  *value = centre.dist(vec3(foot[0], foot[1], foot[2]));
  return 0;
}

}  // namespace gridbrick
