// Local edits of the volume pass for tetrahedra that moving vertices cannot mend: a new vertex
// above a tall tetrahedron on a prism face, a new vertex above a tetrahedron on the top of a prism
// layer, removal of a face whose opposite vertex lies inside the face's circumsphere, and removal
// of the only interior edge of a tetrahedron with five boundary edges.
#pragma once

#include <cstdint>
#include <vector>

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
// True when face j of the tetrahedron (nodes j, j + 1, j + 2 mod 4) has the opposite node inside
// its circumcircle's sphere (what remove_flat_face tries to remove); reads only.
[[nodiscard]] bool face_is_flat(const element* tet, int j);
// True when some face of the tetrahedron is flat.
[[nodiscard]] bool has_flat_face(const element* tet);

// What a read of a tetrahedron's flat faces found before the edits begin: which faces are flat,
// and which of them the face removal would refuse before its duplicate check (fewer or more than
// two elements on the face, not two mutable tetrahedra, or no gain).
struct flat_face_hint {
  uint8_t flat = 0;     // bit j: face j is flat
  uint8_t refused = 0;  // bit j: the removal of face j would be refused
};
// The flat faces of a tetrahedron (bit j for face j) and, with hint, the read of their removal.
// Reads only, so several threads may read at once.
uint8_t read_flat_faces(element* tet, const tet_quality_ops* ops, flat_face_hint* hint);
// The vertices whose elements changed since the reads, by vertex number (numbers beyond the table
// are vertices made since).
struct touched_vertices {
  const uint8_t* mark = nullptr;
  int n = 0;
  [[nodiscard]] bool has(const base_vertex* v) const;
};
// 1 when a face of the tetrahedron was removed. A hint (read while the tetrahedron had the
// corners it has now) spares the flatness tests and, for a face none of whose corners was
// touched since (so its elements are those read), a removal the read found refused; the result
// is the same as without it.
int remove_flat_face(element* tet, unstruct_mesh* mesh, int flags, const tet_quality_ops* ops,
                     const flat_face_hint* hint = nullptr, const touched_vertices* touched = nullptr);
// For a tetrahedron at or below min(worst_chosen, 0.05) with five boundary edges and one interior
// edge: that edge is removed when a fan of its ring beats worst_queued.
void remove_single_interior_edge(float worst_chosen, element* tet, unstruct_mesh* mesh, int flags,
                                 const tet_quality_ops* ops, float worst_queued);

}  // namespace gridbrick
