// The surface smoothing driver: smooths the TRI_3 and QUAD_4 elements of a mesh that the selector
// lets move, by Laplace passes (mode 6) with a normalised residual, or by worst-element passes
// (every other mode) that take the worst shells from the quality queues. Everything it attaches
// to the mesh (node records, hooks, queues it made) is gone again when it returns or throws.
#pragma once

#include "smoothing/smooth/shell_nodes.h"

namespace gridbrick {

class unstruct_mesh;

void smooth_shells(unstruct_mesh* mesh, shell_smooth_opts& opts);

// Before surface smoothing: the vertices of selected triangles that are volume vertices
// (dimension 3) become surface vertices, with their periodic twins.
void classify_shell_dims(unstruct_mesh* mesh, const element_selector* selector);

}  // namespace gridbrick
