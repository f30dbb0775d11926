// Visits every face of a mixed volume mesh once without a face table: at each vertex the faces
// of its elements are listed as corner records, sorted by the numbers of the two face neighbours
// and matched. A face is reported at a vertex whose face neighbours are numbered no lower than
// it (a triangle at its lowest vertex). Vertex numbers must be distinct.
#pragma once

namespace gridbrick {

class base_vertex;
class element;
class unstruct_mesh;

// p, q1, q2: the vertex the face is reported at and its two neighbours on the face (q1 the lower
// number); count (at most 4) volume elements on the face with, for each, a node off the face
// joined to p by an element edge; surface: the TRI_3 or QUAD_4 on the face, or null. A face that
// only a surface element covers comes with that element's nodes 0, 1, 2, count 0 and null arrays.
using face_visit_fn = void (*)(base_vertex* p, base_vertex* q1, base_vertex* q2, int count,
                               base_vertex* const* thirds, element* const* elements, element* surface, void* user);

// Without include_quad_faces hexahedra and quadrilaterals give no faces and prisms and pyramids
// only their triangles. With threads > 1 vertices are processed concurrently; the callback must
// allow that.
void traverse_mesh_faces(unstruct_mesh& mesh, face_visit_fn cb, int threads, void* user, int include_quad_faces);

}  // namespace gridbrick
