// Mid-node, tetra-special and distortion metrics.
#include "quality/mid_node_metrics.h"

#include <algorithm>
#include <cmath>

#include "mesh/element_type.h"
#include "quality/det_distortion.h"
#include "quality/kernel_helpers.h"
#include "quality/ortho_warp.h"

namespace gridbrick {

namespace {

// Rates elements from their node positions: the place of mid nodes on their edges, a tetrahedron's
// longest edge over its smallest height, and a sampled Jacobian ratio. Each metric writes its
// result through value and returns 0, or goes through this helper, which writes undefined_quality
// and returns 1. The two mid-node metrics walk the same edge tables, picked by element type, and
// keep the worst edge. corner_sine stands apart and returns its number directly.
int undefined(double* value) {
  *value = undefined_quality;
  return 1;
}

// Points into the constant tables below and owns nothing. Each triple is end node, mid node, end
// node.
struct mid_edges {
  const int (*edges)[3];
  int count;
};

constexpr int bar3_edges[1][3] = {{0, 2, 1}};
constexpr int tri6_edges[3][3] = {{0, 3, 1}, {1, 4, 2}, {2, 5, 0}};
constexpr int quad8_edges[4][3] = {{0, 4, 1}, {1, 5, 2}, {2, 6, 3}, {3, 7, 0}};
constexpr int tet10_edges[6][3] = {{0, 4, 1}, {1, 5, 2}, {2, 6, 0}, {0, 7, 3}, {1, 8, 3}, {2, 9, 3}};
constexpr int penta15_edges[9][3] = {{0, 6, 1},  {1, 7, 2},  {2, 8, 0},  {0, 9, 3}, {1, 10, 4},
                                     {2, 11, 5}, {3, 12, 4}, {4, 13, 5}, {5, 14, 3}};
constexpr int hexa20_edges[12][3] = {{0, 8, 1},  {1, 9, 2},  {2, 10, 3}, {3, 11, 0}, {0, 12, 4}, {1, 13, 5},
                                     {2, 14, 6}, {3, 15, 7}, {4, 16, 5}, {5, 17, 6}, {6, 18, 7}, {7, 19, 4}};

// QUAD_9, PENTA_18 and HEXA_27 use the table of the smaller type, so their face and centre nodes
// are not rated. Other types get a count of 0, which keeps the null table from being read.
mid_edges edges_of(int type) {
  switch (type) {
    case BAR_3: return {bar3_edges, 1};
    case TRI_6: return {tri6_edges, 3};
    case QUAD_8:
    case QUAD_9: return {quad8_edges, 4};
    case TETRA_10: return {tet10_edges, 6};
    case PENTA_15:
    case PENTA_18: return {penta15_edges, 9};
    case HEXA_20:
    case HEXA_27: return {hexa20_edges, 12};
    default: return {nullptr, 0};
  }
}

// Entry s names the node that goes into slot s. The four top-edge nodes 16 to 19 move ahead of the
// vertical-edge nodes 12 to 15.
constexpr uint8_t hexa20_map[20] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 18, 19, 12, 13, 14, 15};
// Swaps the edge nodes in the same way, and also moves node 20 behind nodes 21 to 24.
constexpr uint8_t hexa27_map[27] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 16, 17,
                                    18, 19, 12, 13, 14, 15, 21, 22, 23, 24, 20, 25, 26};

}  // namespace

int mid_node_metric(const vec3* p, int type, double* value, diag_context*) {
  const mid_edges e = edges_of(type);
  // Stays negative until an edge is rated, which is how an element without usable edges is
  // recognised.
  double worst = -1.0;
  for (int i = 0; i < e.count; ++i) {
    const vec3 &a = p[e.edges[i][0]], &m = p[e.edges[i][1]], &b = p[e.edges[i][2]];
    const double am = m.dist(a);
    // L is the path through the mid node, not the straight edge, so a node bowed sideways but
    // equally far from both ends still rates 1. With am = 1 and L = 4 the offset is 0.25 and the
    // quality 0.5.
    const double L = am + b.dist(m);
    if (!(L > 1e-15)) continue;
    const double d = std::fabs(0.5 - am * (1.0 / L));
    if (d > worst) worst = d;
  }
  if (worst < 0.0) return undefined(value);
  *value = std::clamp(1.0 - 2.0 * worst, 0.0, 1.0);
  return 0;
}

int mid_node_angle_metric(const vec3* p, int type, double* value, diag_context*) {
  const mid_edges e = edges_of(type);
  double worst = -1.0;
  for (int i = 0; i < e.count; ++i) {
    const vec3 &a = p[e.edges[i][0]], &m = p[e.edges[i][1]], &b = p[e.edges[i][2]];
    // For ends (0,0,0) and (2,0,0) with the mid node at (1,1,0), both angles are 45 degrees. A mid
    // node on an end gives a zero vector, for which vector_angle returns 0.
    const double alpha = vector_angle(b - a, m - a);
    const double beta = vector_angle(a - b, m - b);
    const double w = std::max(alpha, beta);
    if (w > worst) worst = w;
  }
  if (worst < 0.0) return undefined(value);
  *value = std::clamp(worst * 180.0 / qk::pi, 0.0, 180.0);
  return 0;
}

// Reads the four corner nodes only, also for TETRA_10. With edge length 1 a regular tetrahedron
// has height 0.8165, which gives 1.2247.
int tetra_special_metric(const vec3* p, int type, double* value, diag_context*) {
  if (type != TETRA_4 && type != TETRA_10) return undefined(value);
  // Three nodes of a face, then the node opposite, whose distance from the face plane is the
  // height.
  constexpr int faces[4][4] = {{0, 1, 2, 3}, {1, 2, 3, 0}, {2, 3, 0, 1}, {3, 0, 1, 2}};
  double h_min = 0.0;
  for (int f = 0; f < 4; ++f) {
    const vec3 &a = p[faces[f][0]], &b = p[faces[f][1]], &c = p[faces[f][2]], &d = p[faces[f][3]];
    const vec3 n = vec3_unit((b - a).cross(c - a));
    const double h = std::fabs((d - a).dot(n));
    if (f == 0 || h < h_min) h_min = h;
  }
  // A flat tetrahedron has no height to divide by; the negated test turns away a NaN height too.
  if (!(h_min > 1e-40)) return undefined(value);
  double L = -1.0;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) L = std::max(L, p[i].dist(p[j]));
  *value = L / h_min;
  return 0;
}

int distortion_metric(const vec3* p, int type, double* value, diag_context* context) {
  int count;
  const uint8_t* map = nullptr;
  switch (type) {
    case HEXA_8: count = 8; break;
    case HEXA_20: count = 20; map = hexa20_map; break;
    case HEXA_27: count = 27; map = hexa27_map; break;
    case QUAD_4: count = 4; break;
    case QUAD_8: count = 8; break;
    case QUAD_9: count = 9; break;
    default: return undefined(value);
  }
  const int n = context ? context->sample_order : 0;
  // 27 slots hold the largest supported type, HEXA_27.
  vec3 copy[27];
  for (int s = 0; s < count; ++s) copy[s] = p[map ? map[s] : s];
  *value = sampled_jacobian_ratio(copy, type, 1, n);
  return 0;
}

double corner_sine(const vec3& a, const vec3& b, const vec3& c) {
  // A sine taken as a length cannot be negative, so -1 is distinct from a straight or folded
  // corner, which gives 0. Angles of 30 and 150 degrees both give 0.5.
  if (a.coincides(b) || c.coincides(b)) return -1.0;
  return vec3_unit(a - b).cross(vec3_unit(c - b)).length();
}

}  // namespace gridbrick
