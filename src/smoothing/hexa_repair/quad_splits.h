// Quad splitting passes: boundary quadrilaterals of poor shape, with a nearly flat corner, with a
// diagonal fixed on curves, without a volume element behind them, or all of them, become two
// triangles; the volume elements on a split quad's face are deleted with it.
#pragma once

#include "geoprim/coords.h"
#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

// Quads with face quality below 0.01; prints its line with the count and returns 0.
int split_bad_quads(unstruct_mesh& mesh);
// Quads with a corner of 150 degrees or more; returns the count.
int split_bad_angle_quads(unstruct_mesh& mesh);
int run_bad_angle_quad_split(unstruct_mesh& mesh);
// Every numbered quad; returns 0.
int split_quads_into_triangles(unstruct_mesh& mesh);
// Quads with no volume element on their face; returns the count.
int split_standalone_quads(unstruct_mesh& mesh);
// Quads with a diagonal between curve or point vertices, split along it when both triangles are
// acceptable and one of them has a sharp or flat apex; returns the count.
int split_constrained_quads(unstruct_mesh& mesh);

// The per-quad steps (pass is a repair_pass with the counter).
void split_marked_quad(element* quad, void* pass);
void mark_low_quality_quad(element* quad, void* threshold);
void mark_standalone_quad(element* quad, void* unused);
void split_bad_angle_quad(element* quad, void* pass);
void split_constrained_quad(element* e, void* pass);
// 1 and the corner record (c, c^1, c^2, c^3) of the first corner of 150 degrees or more.
int find_bad_angle_corner(base_vertex* const nodes[4], int out[4]);
// Replaces the quad by the triangles (c, c^1, c^3) and (c, c^2, c^3) and deletes the volume
// elements on its face.
void split_quad_at_corner(unstruct_mesh& mesh, element* quad, int c);

}  // namespace gridbrick
