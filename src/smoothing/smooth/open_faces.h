// Open-face repair of tetrahedral meshes: the triangles that only one tetrahedron or surface
// triangle has are kept in a small table that connect and disconnect hooks hold current; the
// repair closes three-edge holes with triangles, removes overlapping tetrahedra at the open
// region's edges and fills the cavity with new tetrahedra.
#pragma once

#include "utils/messages.h"

namespace gridbrick {

class base_vertex;
class element;
class unstruct_mesh;

struct open_face {
  base_vertex* v[3];
  element* el;
};

struct open_face_table {
  printer_fn printer = nullptr;
  int n_faces = 0;
  int capacity = 0;
  open_face* faces = nullptr;
};

// The table of the repair in progress (one at a time), null otherwise.
extern open_face_table* the_fofd;

inline constexpr int MAX_OPEN_FACES = 200;

// Fills the table with the open triangular faces (while it holds fewer than 200) and registers
// the hooks; release frees it and removes them.
void open_face_table_setup(unstruct_mesh* mesh, printer_fn printer);
void open_face_table_release();

// The hooks: a connected TETRA_4 or TRI_3 toggles its faces into the table; a disconnected one
// takes them out (a face it leaves behind with one other element becomes open).
void add_faces(element* e, int* arg);
void remove_faces(element* e, int* arg);

// 0 when no open face is left, 1 otherwise. family: the id of surface triangles it adds (0:
// from the neighbouring triangles).
int fix_open_faces(unstruct_mesh* mesh, int ignored, int family, printer_fn printer);

// Installs fix_open_faces as the mesh check's open-face repair, and the table's set-up and release
// as the smoother mesh's open_face_table_begin and open_face_table_end (a caller's table then
// becomes the live one).
void install_open_face_repair();

// The family with the longest TRI_3 edges at the three edges of (a, b, c).
[[nodiscard]] int neighbour_triangle_family(base_vertex* a, base_vertex* b, base_vertex* c);

}  // namespace gridbrick
