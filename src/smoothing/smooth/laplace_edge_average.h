// The edge-length form of the Laplace average: each ring node contributes the point at the mean
// edge length from it towards the vertex.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

class base_vertex;

// Weighted (null: unit weights) mean over the ring of r + (v - r) L / |v - r|, L the mean
// distance from v to its ring; in double precision. A ring node on top of v contributes itself.
void laplace_edge_average(const base_vertex* v, int count, base_vertex* const* ring, const double* weights, vec3& out);

}  // namespace gridbrick
