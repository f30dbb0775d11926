// The background mesh of a run (-bg_mesh): a tetrahedral domain file loaded into a smoother mesh,
// with a box tree over its volume elements, answering which material (family) holds a point.
#pragma once

#include <vector>

#include "cartesian/geometry/adt.h"

namespace gridbrick {

class CartMesh;
class base_vertex;
class element;
class smoother_mesh;
class unstruct_mesh;

struct background_mesh {
  smoother_mesh* mesh = nullptr;
  // The volume elements; the tree's items are their positions here.
  std::vector<element*> elements;
  ADT tree;
  ~background_mesh();
};

// The box of the mesh's vertices whose dimension is at most dim_limit (all for a negative limit),
// widened by 1e-5 on each side: minimum in out[0..2], maximum in out[3..5]. An empty set leaves the
// empty box (minimum FLT_MAX, maximum -FLT_MAX) widened.
void vertex_bbox(unstruct_mesh& mesh, int dim_limit, double out[6]);

// Non-zero when the point lies in the convex hull of the element's nodes (at most 8).
[[nodiscard]] int point_in_bg_element(const double point[3], element* e);

// The family of the background elements holding the point (searched within tolerance of it): 0
// when none holds it, -1 when elements of different families do.
[[nodiscard]] int bg_material_at(const background_mesh& bg, const double point[3], double tolerance);

// Element callback (user: the background_mesh): the family of the background elements holding the
// element's centre becomes its family; elements of two families there leave it as it is, after
// "error: couldn't find get_material_from_loc for el: #%d\n".
void set_family_from_bg_mesh(element* e, void* user);

// Stores m as the run's background mesh with the tree of its volume elements; 1 after a message
// naming `what` when an element has more than 8 nodes or there are no volume elements. m is
// owned from the call on: on failure it is freed.
[[nodiscard]] int attach_background_mesh(CartMesh& mesh, smoother_mesh* m, const char* what);

}  // namespace gridbrick
