// Local edits of the volume pass for tetrahedra that moving vertices cannot mend: removal of a
// face whose opposite vertex lies inside the face's circumsphere, and removal of the only
// interior edge of a tetrahedron with five boundary edges.
#pragma once

namespace gridbrick {

class element;
class unstruct_mesh;
struct tet_quality_ops;

// 1 when a face of the tetrahedron was removed.
int remove_flat_face(element* tet, unstruct_mesh* mesh, int flags, const tet_quality_ops* ops);
// For a tetrahedron at or below min(worst_chosen, 0.05) with five boundary edges and one interior
// edge: that edge is removed when a fan of its ring beats worst_queued.
void remove_single_interior_edge(float worst_chosen, element* tet, unstruct_mesh* mesh, int flags,
                                 const tet_quality_ops* ops, float worst_queued);

}  // namespace gridbrick
