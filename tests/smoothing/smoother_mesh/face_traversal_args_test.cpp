#include "smoothing/smoother_mesh/face_traversal_args.h"

#include <gtest/gtest.h>

#include "mesh/element.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

namespace gridbrick {
namespace {

void count_face(base_vertex*, base_vertex*, base_vertex*, int, base_vertex* const*, element* const*, element*,
                void* user) {
  ++*static_cast<int*>(user);
}

// The record starts at one thread and triangle faces only: a lone hexahedron shows no face until
// quad faces are asked for; a record without a callback visits nothing.
TEST(FaceTraversalArgs, StartsAtOneThreadWithTriangleFacesOnly) {
  traverse_faces_args args;
  args.mode = 7;
  args.include_quad_faces = 1;
  args.callback = &count_face;
  int faces = 0;
  args.user = &faces;
  traverse_faces_args_init(&args);
  EXPECT_EQ(args.mode, 1);
  EXPECT_EQ(args.include_quad_faces, 0);
  EXPECT_EQ(args.callback, nullptr);
  EXPECT_EQ(args.user, nullptr);

  smoother_mesh m;
  base_vertex* v[8];
  for (auto*& p : v) p = m.new_vertex();
  m.new_element(HEXA_8)->connect(v, 0, 1);
  traverse_mesh_faces(m, args);
  args.callback = &count_face;
  args.user = &faces;
  traverse_mesh_faces(m, args);
  EXPECT_EQ(faces, 0);
  args.include_quad_faces = 1;
  traverse_mesh_faces(m, args);
  // Numbered 0 to 7 by the corners, each quadrilateral face is reported at its lowest corner only.
  EXPECT_EQ(faces, 6);
}

}  // namespace
}  // namespace gridbrick
