// Bodies the refined grid is too coarse for in the marching-cubes mode. The mode's walls run
// through the dual vertices of the cells the surfaces cut, so a body narrower than two of those
// cells has no cell of its own between its sides: it comes out as a blob several times its size
// or not at all, and nothing in the mesh says so.
#pragma once

#include <vector>

namespace gridbrick {

class CartMesh;

struct unresolved_body {
  int family = 0;
  double width = 0;  // the second-longest side of the family's triangles' box
  double cell = 0;   // the smallest side of the cut cells holding its triangles
};

// The families of the grid's triangles whose width is below two of their smallest cut cells,
// in family order. Reads the cut cells' triangle lists: call it between the refinement and the
// dual mesh.
[[nodiscard]] std::vector<unresolved_body> unresolved_bodies(const CartMesh& mesh);

// 1, after naming each such family with its width, its cells and the cells it needs, when there
// is one; else 0.
[[nodiscard]] int refuse_unresolved_bodies(const CartMesh& mesh);

}  // namespace gridbrick
