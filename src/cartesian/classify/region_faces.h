// Keeping the boundary faces (QUAD_4) of a hexahedral mesh consistent with its material regions:
// faces inside one region go, missing faces between regions or on the outside are added, faces
// at orphan hexahedra go, non-manifold contacts of a region are filled, hexahedra squeezed into
// thin cuts of the model are removed, and volume vertices of a single hexahedron are drawn
// towards the model surface. The callbacks take a region_faces_pass as user data.
#pragma once

#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

struct region_faces_pass {
  unstruct_mesh* mesh = nullptr;
  int count = 0;
  int added = 0;
  // delete_internal_face: 1 steep face-angle range, 2 wide range with the edge-pair test.
  int mode = 0;
  // move_hanging_node: share of the way to the surface.
  float factor = 0.0f;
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
// Removes the hexahedra spanning thin cuts of the model, covers the gap and smooths it through
// smooth_region (null: the smoothing is not available and the pass says so); 0 when done, 1
// when the smoothing could not run.
int treat_thin_cuts(unstruct_mesh& mesh, int (*smooth_region)(unstruct_mesh& mesh));
// Marks the volume elements that span the thin cut of families f1, f2 at v (and their nodes).
void mark_thincut_hexa(base_vertex* v, int f1, int f2);

// 1 when one of the element's faces has a single element on it.
int element_on_boundary(element* e);
// Face callback of element_on_boundary: sets *flag when exactly one element lies on the face.
int flag_boundary_face(base_vertex** nodes, int n, void* flag);
// An element of mark 3 all of whose nodes have dimension below 3 gets mark 5.
void mark_boundary_hexas(element* e, void* unused);

// Shared helpers: the elements on a hexahedron face (face f = 2 * axis + side) and whether a
// surface element lies among them.
int hexa_face_by_index(const element* hexa, int f, base_vertex* out[4]);
int elements_on_face(base_vertex* const face[4], element* out[4]);
int surface_element_on_face(base_vertex* const face[4]);

}  // namespace gridbrick
