// Repair of the quadrilaterals that lie across a model curve once the classification has made
// curve vertices: a quad with two opposite curve corners collapses its other diagonal onto the
// curve; two quads with four curve corners each turn the longest edge they share.
#pragma once

#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

class CartMesh;

// Classifies the curve vertices (with the move check), then collapses and turns; answers 0.
int fix_curve_quads(CartMesh& mesh);
// QUAD_4 callbacks over the mesh. A quad with a diagonal of curve vertices: of the other
// two corners the one nearer to a curve goes onto it and takes the other's place, and the quad
// goes; left as it was when that would turn over or flatten a face at either corner, or when a
// volume element sits there.
void collapse_quad_onto_curve(unstruct_mesh& uns, element* q);
void split_curve_faces(unstruct_mesh& uns, element* q);

}  // namespace gridbrick
