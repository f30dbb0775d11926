// Domain-file input and output of the mesher: reading a domain file into a new current mesh, the
// -uns input that makes its surface elements the faceted geometry, the final write of the current
// mesh and the vertex-numbering callbacks. Output files go through the staged writer, so they
// appear under their name only once they are complete.
#pragma once

#include <string>
#include <vector>

#include "mesh/domain_file.h"
#include "mesh/staged_domain_file.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

class CartMesh;

// Reads the domain file into a new mesh, made the target; 1 (after a message) when the target
// holds a mesh already or the file cannot be read.
[[nodiscard]] int read_domain_into_new_mesh(unstruct_mesh*& target, const char* path);
[[nodiscard]] int number_all_vertices(unstruct_mesh& uns);
// Writes the whole mesh; 0 on success, 1 (after a message) when there is no mesh or any write
// failed.
[[nodiscard]] int write_uns_domain_file(unstruct_mesh* uns, const char* path);

void unnumber_vertex(base_vertex* v, void*);
void number_unnumbered_vertex(base_vertex* v, void* counter);
void set_vertex_extnum_counter(base_vertex* v, void* counter);

// Surface elements (TRI_3, QUAD_4) of the current mesh that bound no volume element become
// triangles of the faceted geometry (with -tet2hex: those next to the family's tetrahedra and
// pyramids); surface flag 0 marks the element. The triangles go to the run's -uns input in
// progress (none: the element is only marked). add_surface_point gives an unnumbered vertex the
// next point index of that input.
void surface_element_to_triangles(CartMesh& mesh, element* e, int surface_flag);
void add_surface_point(CartMesh& mesh, base_vertex* v);
struct uns_surface_input;
// The triangles of one face with point indices num (n = 3, or 4 with bit-coded corners).
void add_surface_face(uns_surface_input& in, const int num[4], int n, int owner);

// The -tet2hex cavity. mark_family_volume_elements (family) marks the family's volume elements 1
// and counts them in the run's hexcore_volume_count; mark_boundary_hexas paints the family's hexahedra
// reached from a QUAD_4 through hexahedron faces (mark 2); delete_marked_volume_element removes
// a mark-1 volume element unless it is a prism or a pyramid against a prism; cover_open_faces
// closes each face of a marked volume element that has no other element with a shell of the
// family (a "CARTFACES" TRI_3 or QUAD_4) whose triangles join the geometry.
void mark_family_volume_elements(CartMesh& mesh, element* e, int family);
void mark_boundary_hexas(CartMesh& mesh, element* quad, int* counter);
void delete_marked_volume_element(unstruct_mesh& uns, element* e);
void cover_open_faces(CartMesh& mesh, element* e, int family);
// Face callback: flag := 1 when a PENTA_6 has the face.
[[nodiscard]] int face_touches_prism(base_vertex** nodes, int n, void* flag);
// A marked surface element against a prism loses its mark.
void unmark_shell_at_prism(element* e);

// The exchange with the external filler. write_marked_elements writes the elements with a
// non-zero mark (their nodes numbered from 0 in element order, the couplings among them and every
// named family) and keeps that numbering in the run's exchange state: exchange_nodes[k] is the
// vertex of file node k for k below exchange_node_count. read_filler_volume joins the PYRA_5 and
// TETRA_4 elements of every section of the filler's result to the mesh (file nodes from
// exchange_node_count on are new vertices), skipping the marked elements the filler handed back
// unchanged; the new elements get the volume family and mark 1, and the filler's couplings of
// faces (a wall face met by finer pieces) join the mesh's couplings. Both answer 0, or 1 after a message naming the file; a bad
// result file adds nothing, a failed write leaves no file (and any
// earlier one as it was).
[[nodiscard]] int write_marked_elements(CartMesh& mesh, const char* path);
[[nodiscard]] int read_filler_volume(CartMesh& mesh, const char* path);

}  // namespace gridbrick
