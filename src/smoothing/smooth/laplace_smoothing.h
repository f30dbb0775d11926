// Laplace smoothing of structured hexahedral blocks and quadrilateral rings that keeps the grading
// of the grid lines: a vertex in the middle of a 2 x 2 x 2 block of hexahedra (or a ring of four
// quadrilaterals) moves to a blend of a graded transfinite interpolation and an elliptic point of
// its block.
#pragma once

#include "geoprim/coords.h"
#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
#include "utils/messages.h"

namespace gridbrick {

class element_selector;

// (the four single-precision corners of a quadrilateral, corner selector -1) -> quality
using quad_quality_fn = float (*)(const vec3f corners[4], int corner);

// Sets up quality queues when no mesh has them, runs `iterations` sweeps ("iteration %d complete"
// after each when a printer is given) and rates every hexahedron afresh. The selector, the
// display flag and the edge flag are not read.
void laplace_smooth_mesh(unstruct_mesh& mesh, int iterations, const element_selector* selector, int display,
                         int edge_flag, printer_fn printer);
// One vertex in the middle of its block of hexahedra (8 inside, 4 on a surface, 2 on a curve; a
// missing layer is mirrored). A vertex touching an immutable element is left alone. True when v
// was set to a new place (which may equal the old one).
bool laplace_hexa_vertex(base_vertex* v);
// One vertex with exactly four quadrilaterals around it; with a quality function a move that
// makes the worst of the four worse (or takes it below 0.25) is refused.
void laplace_quad_vertex(base_vertex* v, quad_quality_fn quality);
// The hexahedron on the other side of the face (its first and last nodes diagonal) from current:
// null when none; axis and side of the face in the found hexahedron.
element* hexa_across_face(base_vertex* const face[4], const element* current, int* axis, int* side);

}  // namespace gridbrick
