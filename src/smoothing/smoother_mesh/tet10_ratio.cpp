// Ten-node tetrahedron ratings.
#include "smoothing/smoother_mesh/tet10_ratio.h"

#include "mesh/element.h"
#include "quality/determinant_metric.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick {

namespace {

// Rates ten-node tetrahedra. Positions come either from an element's own nodes or from four
// corners with looked-up mid nodes, and both paths end in rate_tet10.
constexpr int k_pairs[6][3] = {{0, 1, 4}, {1, 2, 5}, {0, 2, 6}, {0, 3, 7}, {1, 3, 8}, {2, 3, 9}};

double rate_tet10(const vec3* p) { return tet10_quality(p); }

}  // namespace

double tet10_element_quality(element* e) {
  vec3 p[10];
  for (int i = 0; i < 10; ++i) {
    // A missing node ends the rating with 1.0.
    if (!e->vert(i)) return 1.0;
    e->vert(i)->get_double(p[i]);
  }
  return rate_tet10(p);
}

double tet10_element_ratio(element* e) { return tet10_element_quality(e); }

double vertex_tet10_quality(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
  base_vertex* v[4] = {a, b, c, d};
  vec3 p[10];
  for (int i = 0; i < 4; ++i) v[i]->get_double(p[i]);
  for (const auto& pr : k_pairs) {
    // Row {0, 2, 6} fills p[6] from edge 0-2; without a mid node the edge's midpoint stands in, so
    // the corners must be read first.
    if (base_vertex* m = find_mid_node(v[pr[0]], v[pr[1]]))
      m->get_double(p[pr[2]]);
    else
      p[pr[2]] = (p[pr[0]] + p[pr[1]]) * 0.5;
  }
  return rate_tet10(p);
}

}  // namespace gridbrick
