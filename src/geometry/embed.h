// Embedding curves and points into the surfaces they lie on: a curve on a surface becomes a loop
// of one coedge there (with its (u,v) polyline on parametric surfaces, its points and edges part
// of the triangulation on triangulated ones); a prescribed point on a surface but on none of its
// curves becomes a one-point curve in a loop of its own.
#pragma once

#include <vector>

#include "utils/messages.h"

namespace gridbrick {

struct curve_record;
struct mesh_curve;
struct pre_point;
struct surface_record;
struct unstruct_surface;

// Componentwise minimum and maximum of n float points.
void points_bounding_box(int n, const float* points, float min[3], float max[3]);
// The distinct surfaces (at most 32) of the loops that use a curve ending at the point.
[[nodiscard]] int pre_point_surfaces(int point_id, std::vector<int>* out);
// The surfaces reached from both end vertices through other curves that do not use the curve yet.
[[nodiscard]] int curve_common_surfaces(int curve_id, int max, int* out, printer_fn printer);

// Appends a loop (first word 0) of one coedge on the curve; on a parametric surface the coedge's
// pcurve is the (u,v) list given (count pairs). 0 done; 1 when a parametric surface needs a pcurve
// computed from the curve (not available in this version).
[[nodiscard]] int add_curve_loop(curve_record* c, surface_record* s, float tol, printer_fn printer, int count,
                                 const float* uv);

// Embeds one curve into one surface when every sample of it lies within tol. 0 done or not on the
// surface; 1 when an operation it needs is not available in this version (reported).
[[nodiscard]] int embed_curve_in_surface(int curve_id, int surface_id, float tol, printer_fn printer);
// embed_curve_in_surface into each selected common surface that is not a face surface; the
// number of embeddings that could not run.
[[nodiscard]] int embed_curve_in_common_surfaces(int curve_id, float tol, printer_fn printer);
// A one-point curve "degen_curve.<n>" at the point in a loop of the surface, unless the point is on
// the surface's curves already or off the surface. 0 done or nothing to do, 1 not available.
[[nodiscard]] int embed_point_as_degenerate_curve(pre_point* p, surface_record* s, float tol, printer_fn printer);

// Points of the polyline refined where the surface strays from the chord by more than tol (tol < 0:
// chosen from the triangulation tolerance and the points); the (u,v) list grows with them.
void refine_curve_uv(std::vector<float>& points, surface_record* s, std::vector<float>& uv, float tol,
                     const curve_record* curve);

// The curve's points become vertices of the triangulation and its segments edges (messages per
// point or edge that fails).
void embed_mesh_curve_in_triangulation(mesh_curve* c, unstruct_surface* s, float tol, printer_fn printer);

// Straight interior points of a mesh curve are dropped (never one that sits on a vertex of the
// surface); its points are renumbered and the per-point sizes move with them.
void simplify_curve_for_embedding(mesh_curve* c, float tol, surface_record* s, int show);
// The edges at a point (at most 3, in edge order): the other ends and the edge numbers.
[[nodiscard]] int mesh_curve_edges_at_point(const mesh_curve* c, int point, int* others, int* edges);
void mesh_curve_sort_edges(mesh_curve* c);

}  // namespace gridbrick
