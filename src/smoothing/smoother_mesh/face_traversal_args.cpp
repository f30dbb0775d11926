/*
 * Fills the argument record with its defaults and unpacks it into the traversal's parameter list,
 * the mode word going in as the thread count.
 */
#include "smoothing/smoother_mesh/face_traversal_args.h"

namespace gridbrick {

void traverse_faces_args_init(traverse_faces_args* args) {
  args->mode = 1;
  args->include_quad_faces = 0;
  args->callback = nullptr;
  args->user = nullptr;
}

void traverse_mesh_faces(unstruct_mesh& mesh, const traverse_faces_args& args) {
  if (!args.callback) return;
  traverse_mesh_faces(mesh, args.callback, args.mode, args.user, args.include_quad_faces);
}

}  // namespace gridbrick
