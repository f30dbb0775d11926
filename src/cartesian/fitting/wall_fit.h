// Whether the walls of a body-fitted mesh lie on the geometry they were fitted to.
#pragma once

#include <vector>

#include "geoprim/coords.h"

namespace gridbrick {

class CartMesh;
class unstruct_mesh;

// The shell vertices (on no "BOUNDARY" shell, the box planes) whose nearest point of the faceted
// geometry lies farther than `bar` times the longest edge of their shell faces: a wall that the
// fitting left on the staircase or part of the way, which every check of the elements passes
// although the body it bounds has the wrong shape. n counts them, first holds up to keep of their
// positions in vertex order, worst is the largest distance over that edge among all shell vertices.
struct wall_fit_report {
  long n = 0;
  std::vector<vec3> first;
  double worst = 0.0;
};
[[nodiscard]] wall_fit_report wall_vertices_off_geometry(const CartMesh& mesh, unstruct_mesh& uns, double bar,
                                                          int keep);

}  // namespace gridbrick
