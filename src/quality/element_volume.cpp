// Collapsed parent hexahedra of the solid types and the volume metrics built on them.
#include "quality/element_volume.h"

#include <cmath>

#include "geoprim/element_measures.h"
#include "mesh/element_type.h"
#include "quality/gauss_integration.h"
#include "quality/hexa_volume.h"
#include "quality/shape_functions.h"

namespace gridbrick {

namespace {

// Computes volumes of solids by viewing each as a hexahedron in which several slots may share a
// node. The slot tables drive this: collapsed_hexa_slot_map picks a table and a length,
// collapsed_hexa_nodes copies nodes through it and averages the computed centres, and gauss_volume
// integrates over the result. volume_metric sends the linear types to direct measures and the
// quadratic ones through that path.
constexpr signed char tetra_map[20] = {0, 1, 1, 2, 3, 3, 3, 3, 4, 1, 5, 6, 3, 3, 3, 3, 7, 8, 8, 9};
// Slots 12-15 take nodes 16-19 and slots 16-19 take nodes 12-15, because the two numberings order
// the mid-edge nodes differently.
constexpr signed char hexa_map[27] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 16, 17,
                                      18, 19, 12, 13, 14, 15, 21, 22, 23, 24, 20, 25, 26};
// Slots 2 and 3 both hold node 2, so slot 10 midway between them holds node 2 as well; slots 6, 7
// and 14 do the same with node 5.
constexpr signed char penta_map[27] = {0, 1,  2,  2,  3,  4,  5,  5,  6, 7, 2, 8, 12, 13,
                                       5, 14, 9, 10, 11, 11, 15, 16, 11, 17, -1, -1, -1};
constexpr signed char pyra_map[27] = {0, 1, 2, 3, 4,  4,  4,  4,  5,  6,  7,  8,  4,  4,
                                      4, 4, 9, 10, 11, 12, -1, -1, -1, -1, 13, 4, -1};

void mean_of_slots(vec3* parent, int target, const int (&from)[8]) {
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (int s : from) sum += parent[s].pt[c];
    parent[target].pt[c] = sum / 8.0;
  }
}

}  // namespace

const signed char* collapsed_hexa_slot_map(int type, int* count) {
  int n = 0;
  const signed char* map = nullptr;
  switch (type) {
    // Types of one shape share a table and may read only a prefix: with n = 8, TETRA_4 stops
    // before the mid-edge nodes 4 to 9.
    case TETRA_4: n = 8, map = tetra_map; break;
    case TETRA_10: n = 20, map = tetra_map; break;
    case HEXA_8: n = 8, map = hexa_map; break;
    case HEXA_20: n = 20, map = hexa_map; break;
    case HEXA_27: n = 27, map = hexa_map; break;
    case PENTA_6: n = 8, map = penta_map; break;
    case PENTA_15: n = 20, map = penta_map; break;
    case PENTA_18: n = 27, map = penta_map; break;
    case PYRA_5: n = 8, map = pyra_map; break;
    case PYRA_13: n = 20, map = pyra_map; break;
    case PYRA_14: n = 27, map = pyra_map; break;
    default: break;
  }
  if (count) *count = n;
  return map;
}

int collapsed_hexa_nodes(const vec3* nodes, int type, vec3 parent[27]) {
  int n = 0;
  const signed char* map = collapsed_hexa_slot_map(type, &n);
  if (!map) return 1;
  for (int s = 0; s < n; ++s)
    if (map[s] >= 0) parent[s] = nodes[map[s]];
  if (type == PENTA_18) {
    mean_of_slots(parent, 24, {0, 1, 2, 3, 8, 9, 10, 11});
    mean_of_slots(parent, 25, {4, 5, 6, 7, 12, 13, 14, 15});
    mean_of_slots(parent, 26, {16, 17, 18, 19, 20, 21, 22, 23});
  } else if (type == PYRA_14) {
    // The apex fills slots 4, 5 and 12, so it carries 3/8 of this centre.
    mean_of_slots(parent, 20, {0, 1, 4, 5, 8, 12, 16, 17});
    mean_of_slots(parent, 21, {1, 2, 5, 6, 9, 13, 17, 18});
    mean_of_slots(parent, 22, {2, 3, 6, 7, 10, 14, 18, 19});
    mean_of_slots(parent, 23, {3, 0, 7, 4, 11, 15, 19, 16});
    // Must follow the four side centres, since it reads slots 20-23.
    mean_of_slots(parent, 26, {16, 17, 18, 19, 20, 21, 22, 23});
  }
  return 0;
}

int gauss_volume(const vec3* nodes, int type, double& volume) {
  volume = 0.0;
  double g[6], w[6];
  (void)gauss_legendre_points(g, w, 4);
  vec3 parent[27];
  if (collapsed_hexa_nodes(nodes, type, parent) != 0) return 1;
  double derivs[3][27], jac[3][3];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) {
        shape_function_derivatives(derivs, 3, type, g[i], g[j], g[k]);
        const double det = assemble_jacobian(derivs, 3, type, parent, 0, jac);
        // The absolute value is taken at each point, so regions of opposite sign add up instead of
        // cancelling.
        volume += w[i] * w[j] * w[k] * std::fabs(det);
      }
  return 0;
}

int volume_metric(const vec3* nodes, int type, double* value, diag_context*) {
  *value = undefined_quality;
  switch (type) {
    case TETRA_4:
      *value = tetra_volume(nodes[0], nodes[1], nodes[2], nodes[3]);
      return 0;
    case HEXA_8:
      *value = hexa_volume(nodes);
      return 0;
    case PENTA_6:
      *value = prism_volume(nodes);
      return 0;
    case PYRA_5:
      *value = pyramid_volume(nodes);
      return 0;
    case TETRA_10:
    case HEXA_20:
    case PENTA_15:
    case HEXA_27:
    case PENTA_18:
    case PYRA_14:
    case PYRA_13: {
      // The return code can be dropped: each type listed here has a slot map, so gauss_volume
      // cannot answer 1.
      double v = 0.0;
      (void)gauss_volume(nodes, type, v);
      *value = v;
      return 0;
    }
    default:
      return 1;
  }
}

int volume_change_metric(const vec3* nodes, int type, double* value, diag_context* context) {
  return volume_metric(nodes, type, value, context);
}

}  // namespace gridbrick
