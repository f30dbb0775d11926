// Feature bars and points of a body-fitted mesh: a BAR_2 on every boundary edge where two faces
// meet at roughly a right angle (or more than two faces meet), a NODE where two such bars meet at
// roughly a right angle. Later passes take them as the mesh's feature curves and corners.
#pragma once

namespace gridbrick {

class CartMesh;
class base_vertex;
class element;
class unstruct_mesh;

// The angle window of a feature, both ends included (radians).
inline constexpr double k_feature_angle_low = 1.0471975511965976;   // pi/3
inline constexpr double k_feature_angle_high = 2.0943951023931957;  // 2 pi/3

// Bars on the QUAD_4 edges, then points at the bar ends, in mesh (prints both counts); 0.
int create_feature_elements(CartMesh& mesh, unstruct_mesh& uns);

// Whether the shell edge a-b is a feature by the bars' test (a bar on it, two faces at a feature
// angle, or more than two faces), whatever the kind of its faces: the bars are made on the edges
// of quadrilaterals only, and an edge between two triangles gets none.
[[nodiscard]] bool shell_edge_is_feature(base_vertex* a, base_vertex* b);

// The passes one element at a time (counter: bars or points made so far).
void feature_quad_edges(unstruct_mesh& uns, element* quad, int& made);
void feature_point_at_bar_end(unstruct_mesh& uns, element* bar, int& made);

}  // namespace gridbrick
