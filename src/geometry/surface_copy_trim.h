// Whole-record operations on trimmed B-spline surfaces: the duplicate under a new name, the
// placement transform p -> M p + t with its undo record, and the reset of the triangulation when
// the pcurves are rebuilt.
#pragma once

#include "geometry/param_surface.h"

namespace gridbrick {

struct UndoData;

// A copy not yet entered into the model (id -1): geometry, scanned grid, the root's chains and,
// with copy_loops, the trim loops; is_copy 1. The shift flags, the caches, the embedded point and
// curve lists and the tree below the root are not copied.
param_surface* param_surface_duplicate(const param_surface* s, const char* new_name, int copy_loops);

// Moves the surface: control points (weighted points move with their weight, so no weight is
// ever divided by), the grid points and the chains' surface points of the tree. An undo record of
// the inverse move is pushed when an undo log is open and M inverts. 1, or 0 when the root is
// marked as having no triangles (its tree is left as it was).
[[nodiscard]] int param_surface_transform(param_surface* s, const float M[9], const float t[3]);
// The same without an undo record (the replay of that record).
[[nodiscard]] int param_surface_apply_transform(param_surface* s, const float M[9], const float t[3]);
// Every chain's surface points of the node and below; the nodes' boxes follow. 0 for a node marked
// as having no triangles, else 1.
[[nodiscard]] int param_subsurface_transform(param_subsurface* node, const float M[9], const float t[3]);
void xyz_chain_transform(xyz_chain& chain, const float M[9], const float t[3]);

// The undo record of the move (surface id, M^-1, -(M^-1 t)); false, and nothing filled, when M
// does not invert. id, inverse and back hold the record's items until it is pushed.
[[nodiscard]] bool surface_transform_undo_record(const int* id, const float M[9], const float t[3], float inverse[9],
                                                 float back[3], UndoData* record);
// The replay: applies the recorded move to the surface with that id (face surfaces are skipped).
[[nodiscard]] int surface_transform_undo(UndoData* record);

// Drops the tree below the root and the root's triangles; the next query builds them again.
void param_surface_reset_triangulation(param_surface* s);

}  // namespace gridbrick
