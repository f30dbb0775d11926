// The repair of faces turned against their own element's centre (a face pyramid that is not
// positive, though every corner tetrahedron is): the element's free nodes (on no shell, no
// coupling, no boundary face) moved by a compass search that raises the worst measure of the
// elements around each one (their corner tetrahedra and face pyramids, and a share of their
// face-centre tetrahedra), a move kept only when every one of those elements ends with every
// corner tetrahedron positive by the exact predicate, its volume above the collapsed share and
// every face pyramid positive. Where those moves leave it bent, its wall nodes slide too: across
// their wall where its faces meet at no feature edge (put back onto the wall faces as they were),
// along the wall's feature edges where two of them run on through the node, never off one; a node
// at a corner of the features, on a point, on a coupling or where the wall meets itself stays. An
// element still bent is split towards an apex inside it or at one of its corners (a pyramid or
// tetrahedron on each face, the wall quads a piece's triangle lies on cut into two triangles), or
// with its neighbours cut to match. What none of these mends is left for the check before writing
// to name.
#pragma once

#include <vector>

namespace gridbrick {

class unstruct_mesh;
struct mesh_view;
struct mesh_audit;
struct audit_options;

// Mends what it can of the elements the audit a of view (the view of mesh) found with a face
// pyramid not positive: moves the nodes in the mesh and in the view alike, splits what stays bent
// (the view then made again of the mesh). Answers how many nodes moved and elements were split;
// the caller audits the view again.
[[nodiscard]] int mend_face_pyramids(unstruct_mesh& mesh, mesh_view& view, const mesh_audit& a);

// The elements of the view (positions in file order, as the audit counts them) with a face-centre
// tetrahedron (an edge of a face with the face's centre and the element's, as a solver splits its
// cells) that is not positive; none with a node of a coupling (a solver takes those on their
// joined faces). The elements are measured on that many threads.
[[nodiscard]] std::vector<long> elements_with_face_tets_not_positive(const mesh_view& view, int threads = 1);

// The same repair for such elements, valid though they are: the moves keep a node only where
// every element around it ends with its face-centre tetrahedra positive as well, the splits only
// pieces whose face-centre tetrahedra are positive, and no neighbour is cut to match. Answers how
// many nodes moved and elements were split; the caller audits the view again. bad: the elements
// elements_with_face_tets_not_positive names, where the caller has them already.
[[nodiscard]] int mend_face_tets(unstruct_mesh& mesh, mesh_view& view, std::vector<long> bad);
[[nodiscard]] int mend_face_tets(unstruct_mesh& mesh, mesh_view& view);

// The step every mode's last check takes: where the audit a found such faces, mends what it can,
// audits the view again with the same options when anything changed, and says how many of the
// elements were mended.
void mend_face_pyramids_and_audit_again(unstruct_mesh& mesh, mesh_view& view, mesh_audit& a,
                                        const audit_options& options);

}  // namespace gridbrick
