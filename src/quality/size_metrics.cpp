// Side, ratio, extent and aspect metrics and the per-type quality dispatch.
#include "quality/size_metrics.h"

#include <algorithm>
#include <cmath>

#include "geoprim/element_measures.h"
#include "mesh/element_type.h"
#include "quality/determinant_checks.h"
#include "quality/determinant_metric.h"
#include "quality/kernel_helpers.h"
#include "quality/prism_quality.h"
#include "quality/pyramid_quality.h"
#include "quality/quad_quality.h"
#include "quality/solid_quality.h"
#include "quality/tet_quality.h"

namespace gridbrick {

namespace {

// Rates elements from the distances between their nodes and the range of their coordinates. A type
// code is first turned into its topology record; two walkers then pass the sides or corners of a
// line, face or solid to a small callback that keeps the extreme value. The metric entry points
// wrap these measurements and turn a refused type into undefined_quality with return code 1.
// quality_metric and aspect_ratio_metric instead switch on the type and hand the nodes to a
// kernel. The first sends some types on to the second, whose fallback is max_ratio_metric. The
// code here keeps no state between calls.
constexpr double F = 3.4028234663852886e38;

// Writes the marker value and returns the failure code together, so a metric can end with a single
// return statement.
int undefined(double* value) {
  *value = undefined_quality;
  return 1;
}

// Checks the range before the lookup, so an out-of-range code gives a null pointer that callers
// have to test.
const element_topology* topology(int type) {
  if (type < 0 || type >= N_ELEMENT_TYPES) return nullptr;
  return element_topology_by_code(type);
}

// A face list ends at its first negative entry, so 0, 1, 2, -1 has length 3; the walk stops at 11
// entries even without one.
int loop_length(const int* face) {
  int m = 0;
  while (m < 11 && face[m] >= 0) ++m;
  return m;
}

// Calls side(a, b) for every side of the element walk: consecutive nodes of a line type, the
// closed polygon of a face type's table nodes, every closed face loop of a volume type.
template <class Side>
void for_each_side(const element_topology& t, Side&& side) {
  const int n = t.n_nodes;
  if (t.dim == 1) {
    for (int i = 0; i + 1 < n; ++i) side(i, i + 1);
  } else if (t.dim == 2) {
    for (int i = 0; i < n; ++i) side(i, (i + 1) % n);
  } else if (t.dim == 3) {
    // An edge shared by two faces is passed once for each face. That does no harm to a minimum or
    // maximum, but a callback that counts or sums would see it twice.
    for (int f = 0; f < t.n_faces; ++f) {
      const int* face = t.faces[f];
      const int m = loop_length(face);
      for (int i = 0; i < m; ++i) side(face[i], face[(i + 1) % m]);
    }
  }
}

// Calls node(at, prev, next) for every node of the walk with two neighbours.
template <class Node>
void for_each_corner(const element_topology& t, Node&& node) {
  const int n = t.n_nodes;
  if (t.dim == 1) {
    // The ends of a line have only one neighbour and are skipped, so a two-node line produces no
    // call at all.
    for (int i = 1; i + 1 < n; ++i) node(i, i - 1, i + 1);
  } else if (t.dim == 2) {
    for (int i = 0; i < n; ++i) node(i, (i + n - 1) % n, (i + 1) % n);
  } else if (t.dim == 3) {
    for (int f = 0; f < t.n_faces; ++f) {
      const int* face = t.faces[f];
      const int m = loop_length(face);
      for (int i = 0; i < m; ++i) node(face[i], face[(i + m - 1) % m], face[(i + 1) % m]);
    }
  }
}

bool has_sides(const element_topology* t) { return t && t->dim >= 1 && t->dim <= 3 && t->n_nodes > 0; }

// Returns shortest edge over longest, 1 when all are equal. Each pass takes one bottom, one
// upright and one top edge, twelve in all.
double hexa_aspect_ratio(const vec3* p, int type, int& result) {
  result = 0;
  double lo = 0.0, hi = 0.0;
  bool first = true;
  auto take = [&](double l) {
    if (first) {
      lo = hi = l;
      first = false;
    } else {
      lo = std::min(lo, l);
      hi = std::max(hi, l);
    }
  };
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    if (type == HEXA_8) {
      // Squared lengths are enough for the linear case, with one root at the end: edges of 1 and 2
      // give sqrt(1 / 4) = 0.5. Quadratic edges are sums of two halves through the mid-edge node,
      // so they need true lengths and no final root.
      take(p[i].dist2(p[j]));
      take(p[i].dist2(p[i + 4]));
      take(p[i + 4].dist2(p[j + 4]));
    } else {
      take(p[i].dist(p[8 + i]) + p[8 + i].dist(p[j]));
      take(p[i].dist(p[12 + i]) + p[12 + i].dist(p[i + 4]));
      take(p[i + 4].dist(p[16 + i]) + p[16 + i].dist(p[j + 4]));
    }
  }
  // Stops a collapsed element from dividing zero by zero. The negated test also catches a NaN in
  // hi. For HEXA_8 hi is a squared length, so the limit corresponds to a length of 1e-25.
  if (!(hi > 1e-50)) {
    result = 1;
    return undefined_quality;
  }
  return type == HEXA_8 ? std::sqrt(lo / hi) : lo / hi;
}

}  // namespace

int side_pair_add(const int pair[2], int* pair_count, int (*pairs)[2], int capacity) {
  // Looking for a duplicate before testing the capacity lets a full list still answer 0 for a pair
  // it already holds.
  for (int i = 0; i < *pair_count; ++i)
    if ((pairs[i][0] == pair[0] && pairs[i][1] == pair[1]) || (pairs[i][0] == pair[1] && pairs[i][1] == pair[0]))
      return 0;
  if (*pair_count >= capacity) return 1;
  pairs[*pair_count][0] = pair[0];
  pairs[*pair_count][1] = pair[1];
  ++*pair_count;
  return 0;
}

int element_extreme_side(const vec3* p, int type, double* value, int want_max, int quad_optimized,
                         int (*pairs)[2], int* pair_count, int capacity) {
  const element_topology* t = topology(type);
  if (!has_sides(t)) return 1;
  double ext = want_max ? -F : F;
  // A face starts from the sentinel instead, so k stays -1 if no side beats it, for example when
  // every length is NaN.
  bool first = t->dim != 2;  // line and volume walks start from their first side
  int k = -1, index = 0;
  for_each_side(*t, [&](int a, int b) {
    const double l = p[a].dist(p[b]);
    if (first) {
      ext = l;
      k = index;
      // The strict comparison keeps the first of several equal sides, which decides the side whose
      // opposite is examined below.
      first = false;
    } else if (want_max ? l > ext : l < ext) {
      ext = l;
      k = index;
    }
    ++index;
  });
  const bool even_out = quad_optimized && t->dim == 2 && t->n_nodes == 4 && k >= 0;
  double result = ext;
  double opposite = 0.0;
  if (even_out) {
    // Side k runs from node k to k + 1, so its opposite joins k + 2 and k + 3. With a shortest
    // side of 1 and an opposite of 3 the result is max(1, min(3, 1.1)) = 1.1; with a longest side
    // of 10 and an opposite of 4 it is min(10, max(4, 9)) = 9.
    const double h = p[(k + 2) % 4].dist(p[(k + 3) % 4]);
    opposite = want_max ? std::max(h, 0.9 * ext) : std::min(h, 1.1 * ext);
    result = want_max ? std::min(ext, opposite) : std::max(ext, opposite);
  }
  *value = result;
  if (pairs && pair_count) {
    // The second walk repeats the same distance computation, so exact equality finds the sides
    // that gave the result. Pairs are appended, so the caller must set the count beforehand; those
    // beyond the capacity are dropped while the value and return code stand.
    for_each_side(*t, [&](int a, int b) {
      if (p[a].dist(p[b]) == result) {
        const int pr[2] = {a, b};
        (void)side_pair_add(pr, pair_count, pairs, capacity);
      }
    });
    // An evened-out length such as 1.1 may match no real side, so the opposite side is recorded
    // explicitly. If the walk already added it, side_pair_add ignores the repeat.
    if (even_out && opposite == result) {
      const int pr[2] = {(k + 2) % 4, (k + 3) % 4};
      (void)side_pair_add(pr, pair_count, pairs, capacity);
    }
  }
  return 0;
}

int element_extent(const vec3* p, int type, double* value, int axis) {
  const element_topology* t = topology(type);
  if (t == nullptr || t->n_nodes == 0 || axis < 0 || axis > 2) return 1;
  // Both limits start from node 0, which is why a type without nodes is refused first.
  double lo = p[0].pt[axis], hi = lo;
  for (int i = 1; i < t->n_nodes; ++i) {
    lo = std::min(lo, p[i].pt[axis]);
    hi = std::max(hi, p[i].pt[axis]);
  }
  *value = hi - lo;
  return 0;
}

int max_side_metric(const vec3* nodes, int type, double* value, diag_context*) {
  // Null pair arguments skip the collecting walk. A refused type returns before the value is
  // written, so the marker is set here.
  if (element_extreme_side(nodes, type, value, 1, 0, nullptr, nullptr, 0) != 0) return undefined(value);
  return 0;
}
int min_side_metric(const vec3* nodes, int type, double* value, diag_context*) {
  if (element_extreme_side(nodes, type, value, 0, 0, nullptr, nullptr, 0) != 0) return undefined(value);
  return 0;
}
int min_side_quad_optimized_metric(const vec3* nodes, int type, double* value, diag_context*) {
  if (element_extreme_side(nodes, type, value, 0, 1, nullptr, nullptr, 0) != 0) return undefined(value);
  return 0;
}

int max_ratio_metric(const vec3* p, int type, double* value, diag_context*) {
  const element_topology* t = topology(type);
  if (t == nullptr || t->dim == 0) return undefined(value);
  double worst = 0.0;
  for_each_corner(*t, [&](int at, int prev, int next) {
    const double a = p[at].dist(p[prev]);
    const double b = p[at].dist(p[next]);
    double r;
    // Zero lengths are settled before the division: two collapsed sides count as equal, a single
    // one as the worst ratio.
    if (almostZero(a) && almostZero(b))
      r = 1.0;
    else if (almostZero(a) || almostZero(b))
      r = 1000.0;
    else
      r = std::max(a, b) / std::min(a, b);
    // Sides of 0.001 and 2 would give 2000 and are capped at 1000. An element without corners to
    // visit keeps the starting 0.
    worst = std::max(worst, std::min(r, 1000.0));
  });
  *value = worst;
  return 0;
}

int max_length_metric(const vec3* p, int type, double* value, diag_context*) {
  const element_topology* t = topology(type);
  if (t == nullptr) return undefined(value);
  // Compares squared distances over every pair, diagonals included, and takes one root at the end;
  // a unit square gives sqrt(2).
  double d2 = 0.0;
  for (int i = 0; i < t->n_nodes; ++i)
    for (int j = i + 1; j < t->n_nodes; ++j) d2 = std::max(d2, p[i].dist2(p[j]));
  *value = std::sqrt(d2);
  return 0;
}

int x_size_metric(const vec3* nodes, int type, double* value, diag_context*) {
  return element_extent(nodes, type, value, 0) ? undefined(value) : 0;
}
int y_size_metric(const vec3* nodes, int type, double* value, diag_context*) {
  return element_extent(nodes, type, value, 1) ? undefined(value) : 0;
}
int z_size_metric(const vec3* nodes, int type, double* value, diag_context*) {
  return element_extent(nodes, type, value, 2) ? undefined(value) : 0;
}

int aspect_ratio_metric(const vec3* p, int type, double* value, diag_context* context) {
  // A null node array returns 1 with the value left untouched, unlike the refusals below, which
  // write undefined_quality.
  if (p == nullptr) return 1;
  switch (type) {
    case NODE:
    case BAR_2:
    case BAR_3:
      return undefined(value);
    case TETRA_4:
    case TETRA_10: {
      // Only the four corners are passed on, so a TETRA_10 gets the same rating as the TETRA_4
      // with its corners.
      const vec3* c[4] = {&p[0], &p[1], &p[2], &p[3]};
      *value = tet_shape_quality_abs_d(c);
      return 0;
    }
    case HEXA_8:
    case HEXA_20:
    case HEXA_27: {
      int result = 0;
      *value = hexa_aspect_ratio(p, type, result);
      return result;
    }
    case TRI_3:
    case TRI_6: {
      // staged on the stack so that several threads may rate triangles at once
      float c[3][3];
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) c[i][k] = float(p[i].pt[k]);
      *value = double(triangle_quality(c[0], c[1], c[2])) / 0.866025;
      return 0;
    }
    case QUAD_4:
    case QUAD_8:
    case QUAD_9: {
      // The corners alone are copied, narrowed to float for the kernel; mid-side and centre nodes
      // have no influence.
      vec3f c[4];
      for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) c[i][k] = float(p[i].pt[k]);
      *value = double(quad_aspect_ratio_f(c, -1));
      return 0;
    }
    case PYRA_5:
    case PYRA_14:
    case PYRA_13:
      *value = pyramid_quality(p, 0);
      return 0;
    default:
      // Prisms end up here, on a scale that runs the other way: 1 for equal sides, growing up to
      // 1000 as they differ.
      return max_ratio_metric(p, type, value, context);
  }
}

int quality_metric(const vec3* p, int type, double* value, diag_context* context) {
  switch (type) {
    case TETRA_4:
    case TRI_3:
    case TRI_6:
      return aspect_ratio_metric(p, type, value, context);
    // Unlike in aspect_ratio_metric, the ten-node tetrahedron has a kernel of its own here and is
    // not rated like TETRA_4.
    case TETRA_10:
      return tet10_metric(p, value);
    case HEXA_8:
    case HEXA_20:
    case HEXA_27:
    case PENTA_6:
    case PENTA_15:
    case PENTA_18:
      return solid_quality(p, type, value);
    case QUAD_4:
    case QUAD_8:
    case QUAD_9:
      return determinant_metric(p, type, value, context);
    case PYRA_5:
    case PYRA_14:
    case PYRA_13:
      return gauss_point_det_metric(type, p, value);
    // Points, bars and unknown codes have no quality and get the undefined marker with return code
    // 1.
    default:
      return undefined(value);
  }
}

}  // namespace gridbrick
