// Judging a collapse position: the worst element quality the neighbourhood of the edge would
// have with the moving vertices at the position (or -1 when a limit breaks), and whether the
// surface fan around the merged vertex would fold over.
#pragma once

#include "geoprim/coords.h"
#include "smoothing/smoother_mesh/edits/edge_collapse.h"

namespace gridbrick {

float collapse_position_quality(const vec3& position, int flags, int n_edge, element* const* edge_list, int n_union,
                                element* const* union_list, int use_cached, base_vertex* mover1,
                                base_vertex* mover2, int n_bad, float volume_limit, float surface_limit,
                                float bad_quality, const collapse_opts* opts, int zip, int force);

// 1 when the surface would fold at the position; 0 otherwise, also when the fan cannot be walked.
int collapse_folds_surface(const vec3& position, int n_edge, element* const* edge_list, int n_union,
                           element* const* union_list, base_vertex* e1, base_vertex* e2);

// Among the listed elements other than e, the first TRI_3 or QUAD_4 holding a and b: written to
// *found; answers its third node (the corner opposite a for a quadrilateral), with normal the unit
// (a - b) x (result - b). None: null.
base_vertex* next_fan_vertex(const element* e, int n, element* const* list, base_vertex* a, base_vertex* b,
                             float normal[3], element** found);

// Quality of four bit-coded quadrilateral corners (made cyclic first).
float bitcoded_quad_quality(const float* const p[4]);

}  // namespace gridbrick
