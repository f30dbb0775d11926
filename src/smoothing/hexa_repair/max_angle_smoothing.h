// Removal of nearly flat hexahedron face corners at boundary vertices: a vertex whose face angle
// exceeds a limit moves so that the angle falls just below it.
#pragma once

#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

// Up to repeats correction sweeps over the boundary vertices of hexahedra with a face angle above
// limit (radians); prints the largest angle before and after.
void smooth_max_angles(unstruct_mesh& mesh, double limit, int repeats);
// The largest face angle of the hexahedron at the corner (the first on ties), with the nodes b, e
// and f of that face.
double corner_max_face_angle(const element* hexa, int corner, base_vertex* out[3]);

}  // namespace gridbrick
