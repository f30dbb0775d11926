// Per-corner measures of bit-coded hexahedra shared by the smoothers and the repair passes: the
// signed corner determinant, the corner Jacobian ratio, the aspect (orthogonality) value and the
// node lists of one face.
#pragma once

#include "geoprim/coords.h"
#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
// The aspect measures live with the quality queues, which cache them.
#include "smoothing/smoother_mesh/hexa_shape_ratio.h"
#include "utils/messages.h"

namespace gridbrick {

// +1 for corners with an even number of set bits, -1 for the others.
extern const int hexa_corner_parity[8];

// Triple product of the three edges at the corner, ordered so that every corner of a valid
// hexahedron is positive.
double hexa_corner_det(const vec3 p[8], int corner);
// The corner Jacobian ratio over the corner and its three edge neighbours (single precision).
float hexa_corner_ratio(const element* hexa, int corner);
// The corner Jacobian ratio over all corners.
float hexa_points_ratio_f(const vec3f p[8]);
// The four nodes of the face normal to axis dim on side hi: axis (dim + 1) mod 3 fastest.
void hexa_face_nodes(base_vertex* const nodes[8], int dim, int hi, base_vertex* out[4]);
void hexa_element_face_nodes(const element* hexa, int dim, int hi, base_vertex* out[4]);

// Sets the mesh's quality queues up (threshold 1) and prints, bin by bin, how many HEXA_8 have
// their ratio (or, with angle_mode, their aspect as an angle of 0 to 90 degrees) in each of nbins
// equal ranges: "%d\telements between %.2f and %.2f\t(%.3g%%)". Ratios of 1 go to the last bin,
// negative ones to the first. Answers 0, or 1 (nothing printed) when nbins is not positive or
// the queues could not be set up.
int print_hexa_histogram(unstruct_mesh& mesh, int nbins, int angle_mode, printer_fn printer);

}  // namespace gridbrick
