// The face traversal's arguments kept in one record, for callers that set them up in one place
// and hand them on (the open-face table, the cutter's flood fill).
#pragma once

#include "smoothing/smoother_mesh/face_traversal.h"

namespace gridbrick {

struct traverse_faces_args {
  // The mode word: the thread count of the vertex walk, 1 for the calling thread.
  int mode;
  int include_quad_faces;
  face_visit_fn callback;
  void* user;
};

// Mode 1 (one thread), triangle faces only, no callback, no user data.
void traverse_faces_args_init(traverse_faces_args* args);

// Runs the traversal as the record says; a record without a callback visits nothing.
void traverse_mesh_faces(unstruct_mesh& mesh, const traverse_faces_args& args);

}  // namespace gridbrick
