// Thin internal walls: the nodes of faces of a split-wall family with tetrahedra on both sides get
// one copy per side, so that the two sides of the wall meet only where the wall ends.
#pragma once

namespace gridbrick {

class base_vertex;
class element;
class smoother_mesh;

// Marks the nodes of every two-sided wall face and splits each marked node.
void split_all_wall_nodes(smoother_mesh& mesh);
// Splits one marked node into one node per region that reaches the others only across wall faces.
void split_wall_nodes(base_vertex* node, smoother_mesh& mesh);
// 1 when the face element belongs to a split-wall family.
[[nodiscard]] int is_wall_face(const element* face);

}  // namespace gridbrick
