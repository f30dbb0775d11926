// The set-up of a trimmed B-spline surface after reading (loop repair, sliver test, orientation,
// the loops cut into the root's chains, the scanned (u,v) grid), the tree of pieces built from
// the grid on first use, the triangulation of one-cell pieces and the triangle traversal.
#pragma once

#include "geometry/param_surface.h"
#include "geometry/trim_loop.h"

namespace gridbrick {

struct chain_match_surface;

// The signed area of a loop's pcurve polygon (positive counter-clockwise).
double trim_loop_signed_area(const loop& lp);
// The net travel of the loop round direction dir (0 u, 1 v) in periods, -1, 0 or 1, and the
// travel-weighted mean of the other coordinate (the plain mean of its points when it does not
// travel in dir).
[[nodiscard]] int loop_seam_crossings(surface_record* s, const loop& lp, int dir, double* mean);
// -1 clockwise, 1 counter-clockwise, 0 when the area vanishes, the loop has no points or it winds
// round a closed direction of its surface.
[[nodiscard]] int loop_area(const loop& lp);
// 1 when the first point of inner lies inside outer (crossing count); a loop sharing its curves
// with outer (curve-less coedges included, compared by pcurve) is never inside it.
[[nodiscard]] int trim_loop_inside(const loop& outer, const loop& inner);

// Correction (2) of several loops on a surface closed in u or v (trimmed or reference): of the
// loops winding round a closed direction the one nearer the start of the other direction runs
// forward and the other backward (moved onto the seam of a surface closed both ways), and a
// counter-clockwise loop beside them is turned into a hole ("correcting(2)").
void orient_seam_loops(surface_record* s);
// Orientation correction (1) and the nesting of several loops on a surface closed in neither
// direction; 0.
int param_surface_orient_loops(param_surface* s, int regularise, int box_test);
// Of several loops on a surface closed in neither direction: the counter-clockwise loop of largest
// area is taken as the outer one and the other counter-clockwise loops simply nested in it (not
// inside a hole) are turned into holes. 1 when the loops do not nest simply (nothing more turned).
[[nodiscard]] int orient_nested_loops(surface_record* s);
// Gap closing between consecutive pcurves and correction (3).
void param_surface_fix_loops(param_surface* s);
// The loops cut into the root's chains (tolerance < 0: the default).
void param_surface_normalize_loops(param_surface* s, double tol);
// Sets the sliver flag when the first loop is thin against the knot ranges.
void check_sliver_loop(param_surface* s);
// Drops coedges whose pcurve has fewer than two points and loops left empty.
void repair_degenerate_pcurves(param_surface* s);

// Samples the spline into the (u,v) grid (at most 1200 lines a direction, trim_scan.cpp): the knot
// lines, refined until the surface bends less than the triangulation tolerance between lines and
// no cell holds more than 100 trim-loop points. 0, or 1 ("params identical" for a zero-width
// range, an evaluation failure, no room for the first grid).
[[nodiscard]] int scan_surface(param_surface* s);

// The rest of define_param_surface; 0, or 1 when the surface cannot be used.
[[nodiscard]] int param_surface_setup(param_surface* s, int regularized);

// The root after the tree was built (once; the surface's tree mutex guards the build).
param_subsurface* param_surface_subsurface(param_surface* s, int* error);
void build_subsurface_tree(param_surface* s, param_subsurface* node, int* error);
void split_subsurface_loops(param_surface* s, param_subsurface* node, int dir, int m);
// Whether a (u,v) point of a node's box lies on the trimmed part, as the node's chains say.
using piece_point_test = bool (*)(const void* surface, const param_subsurface* node, const double uv[2]);
// The surface point of a (u,v) point.
using piece_point_eval = void (*)(void* surface, const double uv[2], double p[3]);
// The chains of a node split between its two new children at grid line m of direction dir (0 u,
// 1 v) of any grid tree; a child that gets none is kept only when five points of it lie inside
// the node's trim (inside_parent, asked with surface and the node), else deleted.
void split_piece_chains(const std::vector<double>& grid_u, const std::vector<double>& grid_v, param_subsurface* node,
                        int dir, int m, piece_point_test inside_parent, const void* surface);
// The surface points of a piece's final chains and the polylines the searches read over them.
void set_piece_polylines(piece_arrays& pa, piece_point_eval eval, void* surface);
// What the triangulation of a piece reads of the surface whose grid tree holds it: the record
// (flags, name and number for the messages), the grid lines, the surface point of a (u,v) point,
// the tree's root (whose chains are never simplified) and the surface as the re-sampling of
// chain pairs along their model curves reads it (null: no re-sampling).
struct piece_surface {
  const surface_record* record;
  const std::vector<double>* grid_u;
  const std::vector<double>* grid_v;
  piece_point_eval eval;
  void* eval_surface;
  const param_subsurface* root;
  const chain_match_surface* matching;
};
// Triangulates a one-cell piece with chains from its cut rings (with force, a piece of any size,
// its chains simplified), then sets its surface points and polylines; 0, or 1 after the
// trim-curve message.
int triangulate_piece(const piece_surface& ps, param_subsurface* node, int force, int* error);
// triangulate_piece on a piece of the trimmed surface s.
int triangulate_trimmed_piece(param_surface* s, param_subsurface* node, int force, int* error);
// The chains of the whole trim (in a root of index box root_lo..root_hi) cut to the node's box:
// what the node held when its tree was built.
void cut_chains_to_piece(const std::vector<uv_chain>& chains, const uint16_t* root_lo, const uint16_t* root_hi,
                         const std::vector<double>& grid_u, const std::vector<double>& grid_v,
                         const param_subsurface* node, std::vector<uv_chain>& out);
// What a walk of the triangles of a grid tree (of a trimmed surface or of a reference surface on
// its sample grid) reads of its surface. surface is handed to the functions.
struct grid_tree_walk {
  const surface_record* record;
  const std::vector<double>* grid_u;
  const std::vector<double>* grid_v;
  const std::vector<float>* grid_sizes;  // per grid point, or empty
  int nu;
  std::mutex* lock;  // held while a piece is triangulated on demand
  void* surface;
  // The chains the node held when the tree was built.
  void (*piece_chains)(void* surface, const param_subsurface* node, std::vector<uv_chain>& out);
  // Triangulates a piece of any size, its chains set; 0, or 1 after the trim-curve message.
  int (*triangulate)(void* surface, param_subsurface* node, int* error);
  // The point of a stored triangle's corner (a vertex_ref code); null when it names nothing.
  const float* (*corner)(const param_subsurface* node, int32_t code);
  // The surface point of a (u,v) point of a piece cut on the fly; 0 when there is none.
  int (*eval)(void* surface, const double uv[2], float out[3]);
};
// Calls back every triangle of the tree below root; 1 when a callback stopped. Pieces spanning
// more than 2^level grid cells are descended (the root always, when it has children); a smaller
// trimmed piece larger than a cell is triangulated on demand (and keeps its triangles), and
// untrimmed pieces give two triangles a block of 2^level cells a side.
int grid_tree_traverse_triangles(const grid_tree_walk& w, param_subsurface* root, int level, triangle_fn_f fcb,
                                 triangle_fn_d dcb, void* user, int* error);
// Calls back every triangle of the surface's pieces; 1 when a callback stopped. Pieces spanning
// more than 2^level grid cells are descended; a smaller piece larger than a cell is triangulated
// on demand (and keeps its triangles), and untrimmed pieces give two triangles a block of 2^level
// cells a side. Level 0 gives every leaf's own triangles. One thread at a time walks a surface at
// a level above 0 (the on-demand pieces are made under the tree lock, but read outside it).
int param_surface_traverse_triangles(param_surface* s, int level, triangle_fn_f fcb, triangle_fn_d dcb, void* user,
                                     int* error);
// Drops the tree below the root (a transform or copy asks for a new one).
void param_surface_reset_tree(param_surface* s);

}  // namespace gridbrick
