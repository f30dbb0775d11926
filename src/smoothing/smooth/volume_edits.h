// Local edits of the volume pass for tetrahedra that moving vertices cannot mend: a new vertex
// above a tall tetrahedron on a prism face, a new vertex above a tetrahedron on the top of a prism
// layer, removal of a face whose opposite vertex lies inside the face's circumsphere, and removal
// of the only interior edge of a tetrahedron with five boundary edges.
#pragma once

namespace gridbrick {

class base_vertex;
class element;
class element_selector;
class unstruct_mesh;
struct tet_quality_ops;

// insert_above_face for every face of the tetrahedron that a PENTA_6 shares.
void insert_above_prism_faces(element* tet, unstruct_mesh* mesh, int display, const tet_quality_ops* ops,
                              float tolerance);
// At most one new vertex above a tall tetrahedron on the face: at a boundary edge of the face where
// a prism side meets a poor surface triangle (the boundary counter goes up per such edge), else in
// the volume over the face's circumcentre (the volume counter goes up).
void insert_above_face(element* tet, unstruct_mesh* mesh, base_vertex* const face[3], int display, int* n_volume,
                       int* n_boundary, const tet_quality_ops* ops, float tolerance);
// A new vertex above a poor tetrahedron whose four corners top prisms of one layer direction.
void insert_above_layer(float worst_chosen, element* tet, unstruct_mesh* mesh, int flags,
                        const element_selector* selector, const tet_quality_ops* ops);
// 1 when a face of the tetrahedron was removed.
int remove_flat_face(element* tet, unstruct_mesh* mesh, int flags, const tet_quality_ops* ops);
// For a tetrahedron at or below min(worst_chosen, 0.05) with five boundary edges and one interior
// edge: that edge is removed when a fan of its ring beats worst_queued.
void remove_single_interior_edge(float worst_chosen, element* tet, unstruct_mesh* mesh, int flags,
                                 const tet_quality_ops* ops, float worst_queued);

}  // namespace gridbrick
