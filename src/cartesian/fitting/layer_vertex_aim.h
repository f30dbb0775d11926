// The inward places of the buffer layer's vertices where the layer would fold. A layer vertex
// goes by the sum of its volume edges, which at a sharp step of the fitted staircase (a wall
// turning back on itself within a cell, an edge to a coarser cell beside a finer one) points
// through one of the wall faces: the layer element over that face folds. The directions that
// leave every wall face at the vertex on its inner side form the wall's visible cone; a folding
// layer vertex turns to that cone's axis and comes nearer the wall while the layer still folds.
#pragma once

#include <vector>

#include "geoprim/coords.h"

namespace gridbrick {

class base_vertex;
class hanging_node_index;
class unstruct_mesh;

// The unit direction that sees every unit normal given from the front by the widest margin (the
// one that maximises the least dot product with them); margin receives that least dot product.
// False, with axis and margin untouched, when no direction has every dot product above zero
// (the normals' hull holds the origin) or no normal is given.
[[nodiscard]] bool visible_cone_axis(const std::vector<vec3>& normals, vec3& axis, double& margin);

// What sets a layer vertex aiming: any element of its own folding, or only one of the layer
// elements over its shells (where the volume's own folds are left to the untangling after).
enum class layer_aim_trigger { any_element_folds, layer_element_folds };

// Before the buffer layer is built: surface holds the vertices of the marked layer shells (the
// shells marked, each such vertex's external number the index of its layer vertex in partners,
// the layer vertices at their inward places). Where a layer element over one of its shells, or a
// volume element holding it, would fold with the layer vertices where they are, the layer vertex
// goes along the axis of the visible cone of the vertex's layer shells, at its own distance from
// the wall or at half, a quarter or an eighth of it, or back towards the wall along its own
// direction: the first place that unfolds every such element, else the one that unfolds most,
// never folding one that was sound. Family names the volume elements the layer stands on (any
// when below 0); hanging nodes are left to follow their coarse nodes, placed again after each round.
// A shell whose corner at the vertex has collapsed is judged but gives the cone no side. Trigger
// says which folds set a vertex aiming. Returns the number of layer vertices moved.
int aim_folding_layer_vertices(unstruct_mesh& uns, const std::vector<base_vertex*>& surface,
                               const std::vector<base_vertex*>& partners, const hanging_node_index& hanging, int family,
                               layer_aim_trigger trigger = layer_aim_trigger::any_element_folds);

}  // namespace gridbrick
