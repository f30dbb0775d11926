// Per-tetrahedron side data of the cutter, indexed by the tetrahedron's number: the chain link
// that threads fronts and lists, the marker (the tetrahedron a region mark came from) and one
// opaque bit per face (a TRI_3 covers it); the winding number and the listed bit live in the
// element itself. Also the two adjacency questions of the cutter: the tetrahedra on a triangle
// and the tetrahedra across a face, periodic images included.
#pragma once

#include <cstdint>

namespace gridbrick {

class base_vertex;
class element;
class smoother_mesh;

// Face a of a tetrahedron (opposite local node a) in the order (b, T[a][b], T[b][a]),
// b = (a + 1) mod 4; the order runs so that the face's normal points out of a positive tetrahedron.
extern const int tet_face_table[4][4];
void tet_face_nodes(int a, int out[3]);

// Numbers every tetrahedron uniquely below the capacity and clears the chain links; markers and
// face bits of earlier passes survive while the capacity stays.
void tet_arrays_init(smoother_mesh& mesh);
// Frees the arrays and removes the hooks that keep the face bits valid.
void tet_arrays_free();
// Capacity above number: the largest of number + 1, twice the capacity and 128.
void tet_arrays_grow(int number);
[[nodiscard]] int tet_arrays_capacity();
// Fresh, cleared arrays of exactly n entries (tests of the growth rule).
void tet_arrays_reserve_exact(int n);
// The running maximum of tetrahedron numbers (never lowered); for tests of the numbering.
[[nodiscard]] int tet_arrays_highest();

element* get_next_tet(const element* tet);
void set_next_tet(element* tet, element* next);
element* get_marker_tet(const element* tet);
void set_marker_tet(element* tet, element* marker);

[[nodiscard]] int tet_opaque_face(const element* tet, int i);
void set_tet_opaque_face(element* tet, int i, int on);
void clear_tet_faces(element* tet);
[[nodiscard]] int opaque_bits_valid();
// Makes the face bits valid (from the TRI_3 elements on a model that is not periodic) and
// registers the hooks that keep them so.
void init_opaque_per_tet(smoother_mesh& mesh);

// Region assignment: family id, marker, winding = winding(marker) + crs (normalised).
void set_tet_material(element* tet, int id, element* marker, int crs);
[[nodiscard]] int tet_listed(const element* e);
void set_tet_listed(element* e, int on);
[[nodiscard]] int tet_winding(const element* e);
// Stores a raw winding (normalised) without a marker.
void set_tet_winding(element* e, int w);

// Elements that have the triangle (nodes n[3]) as a face, at most max; with periodic the
// images of the nodes' twins too. dirs and faces (optional) receive the periodic direction and
// the face index. tets_only clear lets PENTA_6 bottoms and tops count.
[[nodiscard]] int face_tets_nodes(base_vertex* const n[3], int max, element** out, int periodic, int* dirs, int* faces,
                                  int tets_only);
[[nodiscard]] int face_tets(const element* tri, int max, element** out, int periodic, int* dirs, int* faces,
                            int tets_only);
// Tetrahedra across face a of tet (its periodic image too unless the mesh was unwound).
[[nodiscard]] int tet_face_neighbors(element* tet, int a, int max, element** out, base_vertex** apex, int* dirs);
// +1 or -1 for the sense of the periodic map that takes a towards b; 0 without copy surfaces.
[[nodiscard]] int periodic_direction(const float a[3], const float b[3]);

// Sets the opaque bits of the tetrahedra at a face and lowers its nodes to surface nodes.
void mark_face_tets(element* face, int periodic, int warn);

}  // namespace gridbrick
