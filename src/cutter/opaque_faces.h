// The opaque-face computation: which faces of the tetrahedral mesh lie on the model's surfaces
// (segments from the face towards the dual points of its two tetrahedra crossing a surface), with
// their families, and the orientation check of every interior face.
#pragma once

namespace gridbrick {

class base_vertex;
class element;
class smoother_mesh;

// Result of is_opaque: 0 clear, 1 opaque (family set), 2 the test could not decide ("internal
// error in is_opaque" printed); such a face is reported and never created.
enum opaque_result { FACE_CLEAR = 0, FACE_OPAQUE = 1, FACE_UNDECIDED = 2 };

[[nodiscard]] int is_opaque(base_vertex* const face[3], base_vertex* opposite0, base_vertex* opposite1, int periodic,
                            int* family, int debug);
// Tests every candidate face on worker threads and creates the opaque ones afterwards on the
// calling thread, in the order the vertices were collected, so the result does not depend on the
// thread count. Returns the number of faces created.
int compute_opaque_faces(smoother_mesh& mesh, int edge_flag);
// 1 (after the message) when both opposite nodes lie clearly on the same side of the face.
int check_face_orientation(base_vertex* const face[3], base_vertex* p, base_vertex* q, const element* t0,
                           const element* t1);
[[nodiscard]] int vertex_family(base_vertex* v);
// The number of faces the last run could not decide.
[[nodiscard]] int opaque_undecided_count();

}  // namespace gridbrick
