// The tetrahedron callbacks the smooth command uses when the model has stretched densities: each
// tetrahedron (or prepared face with its point) is rated after its points are mapped through the
// anisotropic size metric of the model at its centre (at the face's reference point).
#pragma once

#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick {

double stretched_vertex_tet_quality(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d);
double stretched_tet_quality(const vec3* const p[4]);
// Points: three face corners, then the reference point. The metric at the reference point is kept
// in the face record's corner copies (p0, p1, p2 hold its rows), which the prepared-face rating
// does not read. 1 when the mapped face is degenerate.
int stretched_setup_tet_face(const vec3* const p[4], prepared_face* face);
double stretched_face_point_tet_quality(const vec3& p, const prepared_face* face);

// The four callbacks above as one record.
tet_quality_ops stretched_tet_quality_ops();

}  // namespace gridbrick
