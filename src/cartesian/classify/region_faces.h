// Keeping the boundary faces (QUAD_4) of a hexahedral mesh consistent with its material regions:
// faces inside one region go, missing faces between regions or on the outside are added, faces
// at orphan hexahedra go, non-manifold contacts of a region are filled, hexahedra squeezed into
// thin cuts of the model are removed, and volume vertices of a single hexahedron are drawn
// towards the model surface. The callbacks take a region_faces_pass as user data.
#pragma once

#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

class hexa_side_table;

struct region_faces_pass {
  unstruct_mesh* mesh = nullptr;
  int count = 0;
  int added = 0;
  // delete_internal_face: 1 steep face-angle range, 2 wide range with the edge-pair test.
  int mode = 0;
  // move_hanging_node: share of the way to the surface.
  float factor = 0.0f;
  // fix_boundary_faces: the hexahedra's sides when known (may be null), told of each face changed.
  hexa_side_table* sides = nullptr;
};

// Element callbacks (QUAD_4 unless stated).
void delete_orphan_face(element* face, void* pass);
void delete_internal_face(element* face, void* pass);
void add_opaque_faces(element* hexa, void* pass);  // HEXA_8 of mark 5
void mark_multiple_edge_face(element* face, void* pass);
void fix_boundary_faces(element* hexa, void* pass);  // HEXA_8: count deleted, added created
// Vertex callbacks.
void fix_nonmanifold_vertex(base_vertex* v, void* pass);
void move_hanging_node(base_vertex* v, void* pass);

// The face-angle test of the internal-face passes: 0 when a face node is a volume vertex or the
// face lies within pi/8 of the model surface at its centroid; otherwise 1 in the wide range, and
// in the steep range only strictly between pi/4 and 3pi/4.
int internal_face_angle_ok(const element* face, int steep);

// Runs fix_nonmanifold_vertex over every vertex and reports the count.
int fix_nonmanifold_vertices(unstruct_mesh& mesh);
// Deletes shells with a free edge (internal walls spared), then adds and deletes faces of every
// hexahedron so that each region is closed by one layer of faces.
void fix_faces(unstruct_mesh& mesh);
// The same with a side table of the mesh built before it lost the elements it has lost since
// (and gained none): the table is brought up to date (hexa_side_table::forget_deleted) in place
// of a new one. Null builds a new one.
void fix_faces(unstruct_mesh& mesh, hexa_side_table* sides);
// Removes the hexahedra spanning thin cuts of the model, covers the gap and smooths it through
// smooth_region, called with the context (null: the smoothing is not available and the pass says
// so); 0 when done, 1 when the smoothing could not run.
int treat_thin_cuts(unstruct_mesh& mesh, int (*smooth_region)(void* context, unstruct_mesh& mesh), void* context);
// Marks the volume elements that span the thin cut of families f1, f2 at v (and their nodes).
void mark_thincut_hexa(base_vertex* v, int f1, int f2);

// 1 when one of the element's faces has a single element on it.
int element_on_boundary(element* e);
// Face callback of element_on_boundary: sets *flag when exactly one element lies on the face.
int flag_boundary_face(base_vertex** nodes, int n, void* flag);
// An element of mark 3 all of whose nodes have dimension below 3 gets mark 5.
void mark_boundary_hexas(element* e, void* unused);

// Further operations on the regions' hexahedra.
// The number of the volume element's faces on which a surface element lies (0 for others).
int count_covered_faces(element* e);
// Non-zero when one of the hexahedron's main diagonals, lengthened by 0.1% at both ends, meets
// the model's triangles.
int hexa_diagonal_hits_geometry(const element* hexa);
// The faceted geometry of the current run when it has triangles and their tree, else null (the
// element passes run from mesh callbacks that carry no run of their own).
class FacetedGeometry;
const FacetedGeometry* run_faceted_geometry();
// Element callbacks (pass: region_faces_pass). A mark-5 element with a face whose largest and
// smallest corner angles differ by more than pi less 5 degrees is deleted and counted.
void delete_flat_face_hexa(element* e, void* pass);
// A mark-5 element with an edge of exactly two surface elements, both on faces of the element and
// both with more than two crowded edges (more than two surface elements), is deleted and counted.
void delete_multiple_edge_hexa(element* e, void* pass);
// The six tetrahedra around the diagonal from corner 0 to corner 7.
void hexa_to_six_tets(const element* hexa, base_vertex* out[6][4]);
// Every HEXA_8 on the face's nodes gets mark 3.
void mark_hexas_on_face(element* face, void* unused);
// An element without external number (-1) is deleted and counted.
void delete_unnumbered_element(element* e, void* pass);
// For one vertex (pass: region_faces_pass; not for a walk over the vertices, which would meet the
// copies): every element around it gets its own copy (same position and dimension) and the
// vertex goes. Counts the copies; a vertex of one element stays as it is.
void split_vertex_per_element(base_vertex* v, void* pass);

// Shared helpers: the elements on a hexahedron face (face f = 2 * axis + side) and whether a
// surface element lies among them.
int hexa_face_by_index(const element* hexa, int f, base_vertex* out[4]);
int elements_on_face(base_vertex* const face[4], element* out[4]);
int surface_element_on_face(base_vertex* const face[4]);

}  // namespace gridbrick
