// Elements at the interface between a hexahedral core and a tetrahedral fill, shared by the
// hexa-core and body-fitted modes: the pyramid on a quadrilateral, the removal of "CARTFACES"
// shells, and the element operations of the pyramid layer.
#pragma once

#include "cartesian/cart_mesh.h"
#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

// What build_pyramid_on_quad puts on a face: the apex vertex, the mark and the family of the new
// pyramid. The family travels in the record, so no module-wide setting carries it between calls.
struct pyramid_apex {
  unstruct_mesh* mesh = nullptr;
  base_vertex* apex = nullptr;
  int mark = 0;
  int family = 0;
};
void pyramid_apex_init(pyramid_apex& record, unstruct_mesh& uns, base_vertex* apex, int mark);

// Face callback (user: a pyramid_apex): a PYRA_5 of the record's mesh on the four face nodes given in the mesh's corner
// order, its base turned so that the apex lies on the positive side. A face of other than four
// nodes is a broken invariant ("nv == 4").
element* build_pyramid_on_quad(base_vertex** nodes, int nv, pyramid_apex& record);
[[nodiscard]] int build_pyramid_on_quad_cb(base_vertex** nodes, int nv, void* record);

// Element callback: an element of the family is removed; with mesh type EXTERNAL (1) a QUAD_4
// whose only volume element is a HEXA_8 stays with mark 0.
void delete_cartfaces_shell(unstruct_mesh& uns, element* e, int family, int mesh_type);

// The "CARTFACES" family of the mesh, created with the number one above its number of families
// when missing.
[[nodiscard]] int cartfaces_family(unstruct_mesh& uns);
// Looks a family up by name in the mesh, creating it as above when missing.
[[nodiscard]] int mesh_family_id(unstruct_mesh& uns, const char* name);
// Adds a "CARTFACES" family with the number one above the mesh's number of families, whether or
// not one exists; answers the number.
int add_cartfaces_family(unstruct_mesh& uns);

// Element operations of the pyramid layer and of the cleanup passes.
// mark_hexa_behind_cartfaces_quad: a QUAD_4 of the family whose faces has exactly one volume
// element gets mark 1, and that element too unless its mark is 2 (EXTERNAL skips marked quads).
void mark_hexa_behind_cartfaces_quad(element* quad, int family, int mesh_type);
// Every PYRA_5 on the quad's face is removed.
void delete_pyramids_on_quad(unstruct_mesh& uns, element* quad, int family);
// A pyramid none of whose faces has a HEXA_8 and none of whose 4-node faces has a QUAD_4 goes.
void delete_free_pyramid(unstruct_mesh& uns, element* pyramid);
// A marked element becomes simplices by the largest-node-number rule (tetrahedra, or triangles for
// a surface element) of its family and is removed; a split into nothing leaves it.
void split_marked_element_into_simplices(unstruct_mesh& uns, element* e);
// Open pyramid faces get a "CARTFACES" TRI_3 (mark 1) facing away from the pyramid's centre.
void cover_open_pyramid_faces(unstruct_mesh& uns, element* e, int cartfaces);
// A face between exactly one HEXA_8 and one PYRA_5 and no shell gets a QUAD_4 of the family.
void add_quads_between_hexas_and_pyramids(unstruct_mesh& uns, element* e, int family);
// A 4-node face with exactly one element gets a QUAD_4 of the family.
void cover_open_quad_faces(unstruct_mesh& uns, element* e, int family);
// Sets *flag when the element has a face with exactly one element; never clears it.
void flag_element_with_boundary_face(element* e, int* flag);

// The pyramid layer of the body-fitted mode: every hexahedron behind a "CARTFACES" quad becomes
// pyramids with the quad's face left open for the filler, poor and free pyramids go, and every
// element is marked for the filler. Answers 0.
int build_bodyfit_pyramid_layer(CartMesh& mesh);

// The Cartesian side of the multiple-edge cleanup: the faces behind every marked QUAD_4 (its
// external number is the face's index in the x, y, z face lists) flag their cells, which become
// HEXA_8 elements again. Answers 0; 1 after a message when the grid is gone.
int add_hexas_at_marked_quads(CartMesh& mesh);
void mark_cells_at_marked_quads(CartMesh& mesh);
// The face of the quad's external number gets the 0x40 flag; a number outside the face lists
// selects nothing.
void flag_face_of_quad(CartMesh& mesh, const element* quad);
// Registers add_hexas_at_marked_quads of the run as the repair passes' hook, with the run as the
// record's context (null: the hook refuses), keeping the other hooks as they are.
void register_reconversion_hook(CartMesh* run);

}  // namespace gridbrick
