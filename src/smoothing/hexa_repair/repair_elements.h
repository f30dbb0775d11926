// What every hexahedral repair pass stands on: the corner, face and edge tables of the bit-coded
// hexahedron, element creation with numbers that never repeat, deletion, element and vertex
// marks, the small element callbacks the meshing modes share, and the pass record a walk hands to
// its callbacks.
#pragma once

#include <vector>

#include "geoprim/coords.h"
#include "mesh/element.h"
#include "mesh/orient.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

// Corners of the hexahedron face of axis k, side s, in bit-coded face order (first and last
// diagonal).
extern const int hexa_face_corners[3][2][4];
// The twelve hexahedron edges, four along x, then y, then z.
extern const int hexa_edge_corners[12][2];

// The user data of a pass's element and vertex walks: the mesh being repaired and the counter.
struct repair_pass {
  unstruct_mesh* mesh = nullptr;
  int count = 0;
  const void* data = nullptr;
};

// The number of the next element of the mesh: a counter that only grows, so numbers stay unique
// after deletions.
int next_element_number(unstruct_mesh& mesh);
// A new element of the type connected to the nodes with the next number and the family.
element* create_mesh_element(unstruct_mesh& mesh, int type, base_vertex* const* nodes, int family);
// The same with external number -1, as new shells of splits and covers get.
element* create_shell_element(unstruct_mesh& mesh, int type, base_vertex* const* nodes, int family);
// Disconnects and frees the element unless a family filter is given and differs; answers the
// element's family when it was kept, else 0.
int delete_mesh_element(unstruct_mesh& mesh, element* e, const int* family_filter);
// Elements of at most this many nodes are unlinked on the workers by delete_mesh_elements.
constexpr int max_nodes_unlinked_on_workers = 4;
// Disconnects and frees the listed elements (distinct; doomed answers true for exactly them) as
// delete_mesh_element on each in list order would. On several threads, and when no disconnect
// hook or journal watches, the vertices' lists are filtered on the workers, each vertex by one of
// them, and the elements are then freed in list order: the lists and the pools end the same.
void delete_mesh_elements(unstruct_mesh& mesh, const std::vector<element*>& elements, element_test_fn doomed,
                          void* user, int threads);

// Element callbacks: mark 0 (only for the pointed family when one is given); mark 1 for elements
// numbered at least the pointed minimum (all when none).
void clear_element_mark(element* e, void* family);
void set_element_mark(element* e, void* minimum);
// Marks of every element of one type (0: all types).
void clear_element_marks(unstruct_mesh& mesh, int type);

// Vertex callbacks: mark 0 and mark 1; mark 1 for vertices of dimension at most 2 and at least
// the pointed lowest dimension (0 when none), else 0; answers the dimension.
void clear_vertex_mark(base_vertex* v, void* unused);
void set_vertex_mark(base_vertex* v, void* unused);
int mark_surface_vertex(base_vertex* v, const int* lowest_dim);
void clear_vertex_marks(unstruct_mesh& mesh);

// Element callbacks of the meshing modes (user data: a repair_pass). Deletes a marked element and
// counts it; deletes an unmarked one; deletes one whose mark equals the pass's int value.
void delete_marked_element(element* e, void* pass);
void delete_unmarked_element(element* e, void* pass);
void delete_element_if_mark(element* e, void* pass);
// For a vertex whose dimension is not 3, every element around it gets the mark (1 when none).
void mark_elements_at_boundary_vertex(base_vertex* v, const int* value);
// An inverted element gets its node order swapped.
void fix_element_orientation(element* e, void* unused);

// A shell element (of the given family, when one is given): the volume elements on its face (up
// to 4 looked at) are deleted; the shell stays.
void delete_volume_elements_on_face(unstruct_mesh& mesh, element* shell, const int* family);

// Half the length of the cross product of the two edges at a bit-coded quad corner.
double quad_corner_measure(int corner, const vec3 p[4]);
// The angle at quad corner c between the edges to c^1 and c^2 (radians; edges normalised with
// the float tolerance, the cosine clamped).
double quad_corner_angle(const vec3 p[4], int c);
// Corner positions of an element (up to 8).
void element_positions(const element* e, vec3* out);

// Quad corners whose vertex has exactly three shell elements around it, counted in corner order:
// 2 with both written to out; 1 with its opposite corner as the second when allow_one is set;
// 0 otherwise.
int find_three_shell_corners(const element* quad, int out[2], int allow_one);

// The hexahedron's corner-Jacobian ratio (negative when a corner is inverted).
double hexa_det_ratio(const vec3 p[8]);

// The sphere through four points: 0 with centre and radius; 1 (outputs untouched) when the
// system is singular or the squared radius is not positive.
int sphere_through_points(const double p[4][3], double centre[3], double* radius);

// Stores null in the record's first pointer-sized word and answers the record.
void* clear_pointer_alt(void* record);

}  // namespace gridbrick
