// Grid mode of reference surfaces: a surface the CAD system gives no triangulation for is sampled
// on the lines of its sampling (the CAD grid lines, or evenly over the range), and its search tree
// splits the grid's index box, the loops' pcurves clipped to each node's box as the node's chains.
// Its leaves are the sampled nodes of the parametric leaf code (grid cells, line hits, the grid
// walk); a leaf the loops cross is one cell, triangulated as a trimmed piece (its triangles are
// searched, hit and walked in place of its cells), and its trim test and trim polylines are those
// of its own chains.
#pragma once

#include "geometry/chain_match.h"
#include "geometry/projection.h"

namespace gridbrick {

struct reference_surface;

// Whether s is in grid mode (no nodes, a sample grid).
[[nodiscard]] bool iproj_surface_grid_mode(const reference_surface* s);
// Whether the node is a node of a grid-mode tree.
[[nodiscard]] bool iproj_grid_node(const sub_surface* node);

// Samples s (registered, with parameters, without nodes) into its grid, builds the tree over it
// and the trim polylines of its loops; 0, or 1 when there is no grid to be had.
[[nodiscard]] int iproj_surface_scan(reference_surface* s);
// The tree over the sample grid s holds (built again, without the leaves off the trimmed part)
// and the loops' trim polylines; 0, or 1 for a grid too small or too large.
[[nodiscard]] int iproj_surface_build_grid(reference_surface* s);
// The loops' trim polylines made again (the loops changed).
void iproj_surface_grid_loops(reference_surface* s);
// Drops the grid, its tree and the trim polylines (the surface got nodes, or is deleted).
void iproj_surface_drop_grid(reference_surface* s);
// Deletes one node of a grid-mode tree with its subtree.
void iproj_grid_delete_node(sub_surface* node);

// The minimum sizes of the grid-mode tree from the surface's size and its grid sizes again (the
// size or the grid sizes changed).
void iproj_grid_reset_minsize(reference_surface* s);
// Lowers the grid sizes to the curvature radius at each interior grid point scaled by the
// natural-size refinement, not below minimum (the sizes start at the surface's size when there
// are none), and the tree's minimum sizes with them.
void iproj_surface_grid_natural_size(reference_surface* s, float minimum);

// s as the re-sampling of a piece's chain pairs along their model curves reads it.
chain_match_surface iproj_grid_match_surface(reference_surface* s);
// The triangles of one node of a grid-mode tree: a trimmed piece's own, else its cells walked in
// blocks of 2^step a side; 1 when the callback stopped.
[[nodiscard]] int iproj_grid_node_triangles(const sub_surface* node, int step, triangle_fn_f callback, void* data);
// Every triangle of the grid-mode tree to the callback, or without it in double precision to the
// double callback; 1 when it stopped. Level 0 walks the leaves (two triangles a cell, a trimmed
// piece its own); a higher level walks nodes of at most 2^level cells a side as one piece each (a
// trimmed one triangulated from its chains on first use, an untrimmed one in blocks of 2^level
// cells).
[[nodiscard]] int iproj_grid_traverse_triangles(reference_surface* s, int level, triangle_fn_f callback,
                                                triangle_fn_d double_callback, void* data);

// The node part of the kind's parametric table (sampled nodes, trim polylines, trim test,
// Newton line hits).
void reference_grid_node_ops(parametric_surface_ops& ops);

}  // namespace gridbrick
