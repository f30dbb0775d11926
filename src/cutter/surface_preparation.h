// Surface preparation before a cut: faces derived from the geometry, the surface moved onto curve
// edges inside single tetrahedra, then the completion passes and the triangle-box repair.
#pragma once

namespace gridbrick {

class base_vertex;
class element;
class smoother_mesh;

void prepare_surface(smoother_mesh& mesh, int no_projection, int edge_flag);
// In one tetrahedron whose surface runs through the two faces at edge cd, moves it to the two
// faces at edge ab; 0 when cd is used by more than two faces.
[[nodiscard]] int swap_faces(smoother_mesh& mesh, base_vertex* const ab[2], base_vertex* const cd[2]);
// Makes the curve edge e1 of a tetrahedron a surface edge in place of the opposite edge e2.
[[nodiscard]] int move_surface_to_edge(smoother_mesh& mesh, element* tet, base_vertex* const e1[2],
                                       base_vertex* const e2[2]);

}  // namespace gridbrick
