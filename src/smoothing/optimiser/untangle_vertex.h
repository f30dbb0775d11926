// Untangling one vertex of a hexahedral mesh: the patch of the vertex from the corners of its
// hexahedra, its LP position, and a move of part of the way there.
#pragma once

#include "mesh/element.h"
#include "smoothing/optimiser/untangle_lp.h"

namespace gridbrick {

// The fraction of the way a vertex moves towards its untangled position (single precision, set
// by the untangling driver before each pass).
extern float untangle_relaxation;

// Vertex callback (user data: the optsm_context). Only a vertex with a marked element around it
// is handled; one whose volume elements are not all HEXA_8, or whose patch exceeds the store, is
// left alone before anything is copied. External numbers of the vertices are not touched.
void untangle_vertex_cb(base_vertex* v, void* context);

// The two halves of the callback. Whether v is handled depends only on the element marks and
// types around it, which a sweep leaves alone: a pass may list its vertices once and step only
// those in every sweep.
[[nodiscard]] bool untangle_vertex_wanted(const base_vertex* v);
void untangle_wanted_vertex(base_vertex* v, optsm_context* context);

}  // namespace gridbrick
