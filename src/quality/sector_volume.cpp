// Median-dual sector volumes of solid elements and the metrics over them.
#include "quality/sector_volume.h"

#include <cmath>

#include "geoprim/element_measures.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "quality/element_volume.h"
#include "quality/gauss_integration.h"
#include "quality/shape_functions.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// One node's sector as a hexahedron in trilinear slot order: slot 0 the node, 1, 3, 4 the
// midpoints of its edges to a, b, c, 2, 5, 7 the centres of the faces (a, b), (a, c), (b, c) and
// 6 the element centre; given as natural coordinates of the type.
struct sector_shape {
  double corner[8][3];
};

struct linear_solid {
  int type;
  int nodes;
  double natural[8][3];
  double centre[3];
  sector_shape sector[8];
};

void average(const double (*pts)[3], const int* ids, int n, double out[3]) {
  for (int c = 0; c < 3; ++c) {
    double s = 0.0;
    for (int k = 0; k < n; ++k) s += pts[ids[k]][c];
    out[c] = s / n;
  }
}

// The face of the topology table through node k, a and b (its corner loop).
int face_through(const element_topology* t, int k, int a, int b, int out[4]) {
  for (int f = 0; f < t->n_faces; ++f) {
    int n = 0;
    bool hk = false, ha = false, hb = false;
    for (int i = 0; i < 11 && t->faces[f][i] >= 0; ++i) {
      const int v = t->faces[f][i];
      if (n < 4) out[n++] = v;
      hk |= v == k, ha |= v == a, hb |= v == b;
    }
    if (hk && ha && hb) return n;
  }
  GB_ASSERT(false);
  return 0;
}

linear_solid make_solid(int type, const double (*natural)[3], int nodes, const double centre[3]) {
  linear_solid s{};
  s.type = type;
  s.nodes = nodes;
  for (int k = 0; k < nodes; ++k)
    for (int c = 0; c < 3; ++c) s.natural[k][c] = natural[k][c];
  for (int c = 0; c < 3; ++c) s.centre[c] = centre[c];
  const element_topology* t = element_topology_by_code(type);
  for (int k = 0; k < nodes; ++k) {
    int nb[4], m = 0;
    for (int e = 0; e < t->n_edges; ++e) {
      if (t->edges[e][0] == k) nb[m++] = t->edges[e][2];
      else if (t->edges[e][2] == k) nb[m++] = t->edges[e][0];
    }
    if (m != 3) continue;  // the pyramid's apex: its sector is what the others leave
    sector_shape& sh = s.sector[k];
    auto put = [&](int slot, const double p[3]) {
      for (int c = 0; c < 3; ++c) sh.corner[slot][c] = p[c];
    };
    const int edge_slot[3] = {1, 3, 4};
    for (int i = 0; i < 3; ++i) {
      const int ids[2] = {k, nb[i]};
      double p[3];
      average(s.natural, ids, 2, p);
      put(edge_slot[i], p);
    }
    const int pairs[3][3] = {{0, 1, 2}, {0, 2, 5}, {1, 2, 7}};
    for (const auto& pr : pairs) {
      int ids[4];
      const int n = face_through(t, k, nb[pr[0]], nb[pr[1]], ids);
      double p[3];
      average(s.natural, ids, n, p);
      put(pr[2], p);
    }
    put(0, s.natural[k]);
    put(6, s.centre);
  }
  return s;
}

const linear_solid& solid_of(int type) {
  static const linear_solid solids[4] = {
      [] {
        const double n[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        const double g[3] = {0.25, 0.25, 0.25};
        return make_solid(TETRA_4, n, 4, g);
      }(),
      [] {
        const double n[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
        const double g[3] = {0, 0, 0};
        return make_solid(HEXA_8, n, 8, g);
      }(),
      [] {
        const double n[6][3] = {{0, 0, -1}, {1, 0, -1}, {0, 1, -1}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
        const double g[3] = {1.0 / 3, 1.0 / 3, 0};
        return make_solid(PENTA_6, n, 6, g);
      }(),
      [] {
        const double n[5][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0.5}};
        // Halfway between the base centre and the apex.
        const double g[3] = {0.5, 0.5, 0.25};
        return make_solid(PYRA_5, n, 5, g);
      }()};
  switch (type) {
    case TETRA_4: return solids[0];
    case HEXA_8: return solids[1];
    case PENTA_6: return solids[2];
    default: return solids[3];
  }
}

double sector_of(const linear_solid& s, const vec3* nodes, int node) {
  vec3 corners[8];
  for (int i = 0; i < 8; ++i) {
    if (i == 0) {
      corners[0] = nodes[node];
      continue;
    }
    natural_to_physical(s.type, s.sector[node].corner[i], nodes, corners[i]);
  }
  double v = 0.0;
  (void)integrate_element_measure(HEXA_8, corners, v, 3);
  return v;
}

int linear_sector(int type, const vec3* nodes, int node, double& volume) {
  const linear_solid& s = solid_of(type);
  GB_ASSERT(node >= 0 && node < s.nodes);
  if (type == PYRA_5 && node == 4) {
    // The apex touches four edges and four faces, so it has no hexahedral sector of its own; it
    // takes the rest of the volume, integrated the same way as the base sectors.
    const vec3 parent[8] = {nodes[0], nodes[1], nodes[2], nodes[3], nodes[4], nodes[4], nodes[4], nodes[4]};
    double whole = 0.0;
    (void)integrate_element_measure(PYRA_5, parent, whole, 3);
    for (int k = 0; k < 4; ++k) whole -= sector_of(s, nodes, k);
    volume = whole;
    return 0;
  }
  volume = sector_of(s, nodes, node);
  return 0;
}

bool is_quadratic_solid(int type) {
  return type == TETRA_10 || type == HEXA_20 || type == PENTA_15 || type == HEXA_27 || type == PENTA_18 ||
         type == PYRA_14 || type == PYRA_13;
}

bool is_linear_solid(int type) { return type == TETRA_4 || type == HEXA_8 || type == PENTA_6 || type == PYRA_5; }

// The part of [-1, 1] that belongs to a slot coordinate a: halves around the two ends for the
// linear parents, the outer quarters and the middle half for the quadratic ones.
void slot_interval(double a, bool quadratic, double& lo, double& hi) {
  if (quadratic) {
    lo = a > 0 ? 0.5 : a < 0 ? -1.0 : -0.5;
    hi = a > 0 ? 1.0 : a < 0 ? -0.5 : 0.5;
  } else {
    lo = a > 0 ? 0.0 : -1.0;
    hi = a > 0 ? 1.0 : 0.0;
  }
}

}  // namespace

int tetra_sector_volume(const vec3* nodes, int node, double& volume) { return linear_sector(TETRA_4, nodes, node, volume); }
int hexa_sector_volume(const vec3* nodes, int node, double& volume) { return linear_sector(HEXA_8, nodes, node, volume); }
int prism_sector_volume(const vec3* nodes, int node, double& volume) { return linear_sector(PENTA_6, nodes, node, volume); }
int pyramid_sector_volume(const vec3* nodes, int node, double& volume) {
  return linear_sector(PYRA_5, nodes, node, volume);
}

int sector_gauss_points(const double abscissae[3], double points[3][3], int slot, int type) {
  const bool quadratic = is_quadratic_solid(type);
  if (!quadratic && !is_linear_solid(type)) return MEASURE_BAD_ORDER;
  if (slot < 0 || slot > (quadratic ? 26 : 7)) return MEASURE_BAD_ORDER;
  for (int d = 0; d < 3; ++d) {
    double lo, hi;
    slot_interval(hexa_slot_position[slot][d], quadratic, lo, hi);
    for (int i = 0; i < 3; ++i) points[d][i] = (hi - lo) / 2 * abscissae[i] + (lo + hi) / 2;
  }
  return 1;
}

double quadratic_sector_volume(const vec3* slots, int type, int slot) {
  double g[6], w[6];
  (void)gauss_legendre_points(g, w, 3);
  double p[3][3];
  if (sector_gauss_points(g, p, slot, type) != 1) return 0.0;
  double s = 1.0;
  for (int d = 0; d < 3; ++d) {
    double lo, hi;
    slot_interval(hexa_slot_position[slot][d], is_quadratic_solid(type), lo, hi);
    s *= (hi - lo) / 2;
  }
  double sum = 0.0, derivs[3][27], jac[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) {
        shape_function_derivatives(derivs, 3, type, p[0][i], p[1][j], p[2][k]);
        sum += s * w[i] * w[j] * w[k] * std::fabs(assemble_jacobian(derivs, 3, type, slots, 0, jac));
      }
  return sum;
}

int element_sector_volumes(const vec3* nodes, int type, double* value, int mode, const diag_context* context) {
  const bool linear = is_linear_solid(type);
  if (!linear && !is_quadratic_solid(type)) return 1;
  element* e = context ? context->element : nullptr;
  const uint8_t* map = context ? context->node_map : nullptr;
  const int n = element_type_nodes(type);
  GB_ASSERT(n <= MAX_ELEMENT_NODES);
  double sector[27];
  if (linear) {
    for (int s = 0; s < n; ++s) (void)linear_sector(type, nodes, s, sector[s]);
  } else {
    vec3 slots[27];
    (void)collapsed_hexa_nodes(nodes, type, slots);
    int count = 0;
    const signed char* owner = collapsed_hexa_slot_map(type, &count);
    for (int k = 0; k < n; ++k) sector[k] = 0.0;
    // Collapsed slots repeat a node: its sector is the sum of every sub-box it fills. Computed
    // slots belong to no node.
    for (int s = 0; s < count; ++s)
      if (owner[s] >= 0) sector[owner[s]] += quadratic_sector_volume(slots, type, s);
  }
  double result = 0.0;
  for (int k = 0; k < n; ++k) {
    if (e) record_vertex_extreme(e, map, k, sector[k]);
    if (k == 0 || (mode == 0 && sector[k] > result) || (mode != 0 && mode != 2 && sector[k] < result))
      result = sector[k];
  }
  *value = mode == 2 ? 1.0 : result;
  return 0;
}

namespace {

int sector_metric(const vec3* nodes, int type, double* value, int mode, const diag_context* context) {
  *value = 0.0;
  if (!is_linear_solid(type) && !is_quadratic_solid(type)) {
    *value = undefined_quality;
    return 1;
  }
  const int r = element_sector_volumes(nodes, type, value, mode, context);
  if (mode == 2 && r != 0) {
    *value = undefined_quality;
    return 1;
  }
  return 0;
}

}  // namespace

int max_sector_volume_metric(const vec3* nodes, int type, double* value, diag_context* context) {
  return sector_metric(nodes, type, value, 0, context);
}
int min_sector_volume_metric(const vec3* nodes, int type, double* value, diag_context* context) {
  return sector_metric(nodes, type, value, 1, context);
}
int mesh_expansion_factor_metric(const vec3* nodes, int type, double* value, diag_context* context) {
  return sector_metric(nodes, type, value, 2, context);
}

}  // namespace gridbrick
