// The leaves of sampled parametric surfaces: projection onto one search node (its grid cells, its
// piece triangles or its own mesh, with the trim test), the nearest point on a node's trim
// polylines, line hits on a node, the cell triangles of the scan grid and the grid walk. What a
// kind keeps for its nodes comes through the node part of its `parametric_surface_ops`.
#pragma once

#include "geometry/line_segment.h"
#include "geometry/projection.h"
#include "geometry/surface.h"

namespace gridbrick {

// The node part of the owner's table, or null when the owner's kind has no sampled nodes.
const parametric_surface_ops* param_node_ops(const sub_surface* node);

// Nearest point of a parametric leaf within bound (squared): 1 with point, unit normal and the
// parameter record (u, v, 0, 0). leaf_flag set: grid cells only and no trim test.
[[nodiscard]] int param_subsurface_project(const sub_surface* node, const double* point, double bound,
                                           double* out_point, double* out_normal, double* params, int leaf_flag);

// A point of a node's piece triangulation by its vertex code, with its (u, v); null when the code
// names nothing.
const float* param_piece_point(const sub_surface* node, int code, double uv[2]);

// The corners of one triangle of grid cell (i, j) of a surface's scan grid: lower (i, j), (i+1, j),
// (i+1, j+1); upper (i, j), (i+1, j+1), (i, j+1). 0 when the cell is not in the grid.
[[nodiscard]] int grid_cell_triangle(const surface_record* s, int i, int j, int upper, float* p0, float* p1,
                                     float* p2);

// The cells of a parametric node walked with step 2^k (the last step shortened at the range end),
// two triangles per cell with the cell's size; the callback, or when it is null the index
// callback with the four corner indices, ends the walk with 1 by answering 1.
using grid_corner_fn = int (*)(int c0, int c1, int c2, int c3, float size, void* data);
[[nodiscard]] int param_grid_traverse_triangles(const sub_surface* node, int k, triangle_fn_f callback,
                                                grid_corner_fn index_callback, void* data);

// Line hits of a parametric leaf: its piece triangles (refined on the exact surface when the
// model refines), its own mesh, or its grid cells. The new count.
[[nodiscard]] int param_subsurface_intersect_leaf_line(const sub_surface* node, const line_segment* L, double x,
                                                       int capacity, double* parameters, float* misses,
                                                       double tolerance);

}  // namespace gridbrick
