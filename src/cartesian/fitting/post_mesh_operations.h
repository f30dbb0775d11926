// The steps every body-fitted hexahedral mesh goes through once its elements exist: feature bars
// and points, the offset layer or the inverted-hexahedron repair, orientation, angle smoothing,
// the optional Y-splits and pyramids, and the re-association of feature bar ends with the curves.
#pragma once

namespace gridbrick {

class CartMesh;
class element;
class unstruct_mesh;

// 0 when done; non-zero when a step the settings ask for could not be done (the mesh is then
// not a valid result).
[[nodiscard]] int post_mesh_operations(CartMesh& mesh);

// Each surface end vertex of a bar becomes a curve vertex when a model curve lies within a fifth
// of the bar's length; the count of vertices changed.
int reassociate_curve_nodes(unstruct_mesh& uns);
void reassociate_curve_node_bar(element* bar, int& count);

}  // namespace gridbrick
