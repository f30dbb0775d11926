// The finishing of a body-fitted mesh's boundary: the vertices of the outer box's shells snapped
// onto the box planes with the open boundary faces covered, and the holes that deleted bad
// hexahedra leave filled with pyramids and tetrahedra by the tetrahedral filler.
#pragma once

#include <vector>

namespace gridbrick {

class CartMesh;
class base_vertex;
class element;
class unstruct_mesh;

// The boundary faces of the run's mesh with shells of the family (-1: "BOUNDARY"). partners
// holds the layer vertices a layer pass made (a vertex's external number is its partner's index
// there); without them no vertex has a partner. Answers 0.
int set_boundary_faces(CartMesh& mesh, int family, const std::vector<base_vertex*>* partners = nullptr);

// One vertex of the two snap passes (boundary: the number of "BOUNDARY", -1 when there is none).
// 1 when v lies on a shell: a vertex on none is left as it is by either pass.
bool snap_boundary_vertex(const CartMesh& mesh, base_vertex* v, int pass, int boundary,
                          const std::vector<base_vertex*>* partners);
// Each face of the HEXA_8 whose four vertices have dim 2 or less and that no other element holds
// gets a QUAD_4 of the family with external number -1.
void cover_open_boundary_faces(unstruct_mesh& uns, element* hexa, int family);

// The holes of deleted hexahedra: covered with "CARTFACES" shells, given a pyramid layer, filled
// by the tetrahedral filler and uncovered again. The filler's result: 0 when it filled them.
[[nodiscard]] int fill_bad_hexa_holes(CartMesh& mesh);

// The distance within which two nodes count as one point: the geometry holds its points in single
// precision, so nodes the fitting puts on one of its corners or edges can be a unit of a float's
// last place apart at the mesh's magnitude (never less than a millionth of a millionth of the
// mesh's extent).
[[nodiscard]] double geometry_rounding(unstruct_mesh& uns);

// Corners of one element at one point (the dual mesh puts several on a sharp corner of the
// geometry; the geometry's single-precision rounding apart counts as one point) become one node,
// but for those of hanging-node couplings: a quad with a corner twice becomes the triangle of the
// other three, any other element with a corner twice is deleted (a volume element's place is left
// to the fill). Then nodes of different elements at one point, both on walls the filler is
// handed, become one where no face gets a third volume element and every volume element at either
// is of one material (the two sides of an internal wall stay apart until the join after the
// fitting's passes) and no wall edge is left on more than two shells: where the two nodes close
// one end of a slit whose far end is open, the far corners of its covers are joined too when that
// end is narrow and every element there stays positive, else the slit stays open. The covers
// that then lie inside a volume, or pair up on the same corners, go. Answers the nodes merged
// away.
int merge_coincident_vertices(unstruct_mesh& uns);

// Before the fill: two shells of one family on the same corners that no volume element holds (a
// sheet in a hole that bounds nothing, which the filler finds filled on both sides) both go, and
// so does a node then on no element. Answers the shells deleted.
int drop_unbounded_shell_pairs(unstruct_mesh& uns);

// The second half of that alone, for a mesh with no fill to follow: nodes of different elements
// at exactly one point, both on walls, become one where no element holds both and no face gets a
// third volume element (the nodes of hanging-node couplings stay). The dual mesh's fitting puts
// the vertices of two cells on one point of a sharp edge, or of the cells on both sides of an
// internal wall on one point of it, and the elements beside them then meet across a slit covered
// on both sides. A shell then on a face two elements of one material hold goes; of two shells of
// one family on the same corners, both go, but one stays of a wall that parts two materials or is
// an internal wall. A feature bar or point the two nodes each had is kept once. Answers the nodes
// joined away.
[[nodiscard]] int join_coincident_wall_nodes(unstruct_mesh& uns);

}  // namespace gridbrick
