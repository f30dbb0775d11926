// A single-vertex optimiser of the corner determinants around a vertex: the worst corners'
// gradients give a common direction, a line search over the determinants of every hexahedron
// around the vertex gives the step.
#pragma once

#include "geoprim/coords.h"
#include "mesh/element.h"

namespace gridbrick {

// 1 when a position with a smallest corner determinant at least the starting one was found
// (written to position), else 0. start and end receive the smallest determinant before and after.
// A vertex with more than 24 hexahedra, or next to a hexahedron flat at its corner, gives 0.
[[nodiscard]] int optimize_vertex_corner_dets(base_vertex* v, vec3& position, double* start, double* end);
// Vertex callback: a marked vertex on a surface or inside moves to the better position, if any.
void optimize_vertex_cb(base_vertex* v, void* unused);

}  // namespace gridbrick
