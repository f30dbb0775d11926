// Whether an edge of a linear element meets the boundary of an axis-aligned box.
#pragma once

namespace gridbrick {

// 1 when an edge of the element (BAR_2, TRI_3, QUAD_4, TETRA_4, PYRA_5, PENTA_6, HEXA_8; nodes
// in the element's own order, three doubles each) crosses or touches a face of the box given by
// two opposite corners; 0 otherwise and for other types. An element wholly inside gives 0.
[[nodiscard]] int element_edges_cross_box(int type, const double* nodes, const double box[6]);
[[nodiscard]] int edges_cross_box(int node_count, const double* nodes, const double box[6], int edge_count,
                                  const int (*edges)[2]);
// 1 when segment a-b meets the face of the box in the plane through f normal to axis k, the
// face spanned towards the opposite corner g.
[[nodiscard]] int segment_crosses_box_face(const double a[3], const double b[3], int k, const double f[3],
                                           const double g[3]);

}  // namespace gridbrick
