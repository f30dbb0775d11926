// Moving a point of the model everywhere at once: in a surface triangulation, in a mesh curve and
// at a topology vertex with everything attached to it; the stitching of two mesh curves point by
// point (carried into the triangulations they bound); the removal of a curve from the loops that
// use it; and the undo replays of the moves. Points are single-precision triples compared exactly.
#pragma once

#include "utils/messages.h"

namespace gridbrick {

struct unstruct_surface;
struct mesh_curve;
struct pre_point;
struct loop;
struct UndoData;

struct mesh_surface_options {
  int move_curves = 0;  // also move the point in the curves and curve-end vertices of the loops
  int vertex_mode = 0;  // 0 ignore topology vertices; 1 move a vertex at the old point instead; 2 refuse (answer 2)
  int point_index = -1;  // the old point's number; -1 find it by its position
  float tolerance = 0.0f;  // handed to nested moves and kept for the undo replay
  printer_fn printer = &myprintf;  // null: silent
  int undo = 1;  // record the move while the undo log is open
};
// The defaults above.
void mesh_surface_options_init(mesh_surface_options* options);

// Moves the triangulation's point at old to new; when new is a point already, old merges into it
// (triangles with both go, the others take new's number; the old point stays unused). 0 normally
// (also when nothing was done, after "unable to find point in mesh_surface" when old is not a
// point), 1 when no triangle is left, 2 under vertex_mode 2 when old is a curve end vertex of the
// surface's loops.
int mesh_surface(unstruct_surface* s, const float old_point[3], const float new_point[3],
                 const mesh_surface_options& options);

// Moves the curve's point at old to new, or merges it into the point at new (segments between the
// two go; the last point takes the freed slot with its size). 1 when moved, 0 when old equals new
// or is not on the curve ("couldn't  find curve point to move" with report and a printer). A curve
// left without segments is deleted.
int mesh_curve_move_point(mesh_curve* c, const float old_point[3], const float new_point[3], int report,
                          printer_fn printer);

// Moves a topology vertex standing at old (rounded to single precision) to new, and the point in
// every mesh curve at the vertex and in every triangulated surface those curves bound; two-point
// curves that collapse and surfaces left without triangles are deleted.
void pre_point_move(pre_point* v, const float old_point[3], const float new_point[3], printer_fn printer,
                    float tolerance);
void pre_point_move_between(pre_point* v, const pre_point* from, const pre_point* to, printer_fn printer,
                            float tolerance);

// Stitches two mesh curves: each point of one pulls the nearer end of the other's segment onto
// itself (fraction below 0.2 or above 0.8) or is inserted into that segment, and the same happens
// in the triangulated surfaces the other curve bounds; then the other way round.
void match_mesh_curve_points(int curve_a, int curve_b, float tolerance, printer_fn printer);

// Takes the curve out of every loop that uses it (an emptied loop leaves its surface).
void mesh_curve_detach_coedges(mesh_curve* c, printer_fn printer);
// Takes the loop out of its surface and deletes it.
void loop_remove_from_surface(loop* l, printer_fn printer);
// Deletes a two-point mesh curve whose points are no longer an edge of a triangulated surface it
// bounds.
void drop_stale_two_point_curve(int curve_id, printer_fn printer);

// Undo replays: the moves back, through the current message printer.
[[nodiscard]] int undo_curve_vertex_move(UndoData* data);
[[nodiscard]] int undo_surface_vertex_move(UndoData* data);

}  // namespace gridbrick
