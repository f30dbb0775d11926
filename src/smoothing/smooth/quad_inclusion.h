// Inclusion of one quadrilateral face into the tetrahedral mesh beside it: the two tetrahedron
// faces covering the quad are found, an apex is inserted into the diagonal they share, lifted
// along the quad's normal to half the room there, and a PYRA_5 is built on the quad. Also the
// vertex checksum of the debug output.
#pragma once

#include <cstdint>
#include <vector>

#include "utils/messages.h"

namespace gridbrick {

class base_vertex;
class element;
class unstruct_mesh;

struct pyramid_context {
  unstruct_mesh* mesh = nullptr;
  printer_fn printer = &myprintf;
  int display = 0;
  int family_filter = -1;
  int best_ratio = 0;
  int collect = 0;
  std::vector<element*> pyramids;
  int next_number = 0;  // element number given to new elements
};

// corners in tensor order (diagonals 0-3 and 1-2); owner: the element having the face.
void include_quad(element* owner, base_vertex* const corners[4], pyramid_context& ctx, int depth, int display);
// True when the tetrahedra around one diagonal of the quad form one open fan ending in the other
// two corners (the quad is covered by two tetrahedron faces); the mesh is not changed.
[[nodiscard]] bool quad_has_triangle_pair(base_vertex* const corners[4]);
// 1 when an element other than owner has the quadrilateral face.
[[nodiscard]] int quad_face_taken(element* owner, base_vertex* const corners[4], int family_filter);
// The hexahedron is replaced by a vertex at its centroid joined to its six faces: a PYRA_5 on a
// face that another element has, two TETRA_4 on a face's diagonal that is a mesh edge (a flat
// tetrahedron on the face goes first), all of the hexahedron's family; a face with neither gets
// "internal error in build face" and stays open.
void hexa_to_centroid_pyramids(element* hexa, unstruct_mesh* mesh, pyramid_context& ctx);
// The first QUAD_4 at v other than exclude whose other corners include a and b, or null.
[[nodiscard]] element* find_surface_quad(base_vertex* v, base_vertex* a, base_vertex* b, const element* exclude);
// Edits the tetrahedra of quality magnitude up to 0.1 around each corner (the corners stay).
void improve_quad_corners(base_vertex* const corners[4], unstruct_mesh* mesh, int display);
// Splits every tetrahedron (and surface triangle) on the edge d-e at a new vertex at point, when
// every part keeps its orientation with a quality magnitude of at least limit; the new vertex,
// or null with the mesh unchanged.
base_vertex* split_edge_at_point(unstruct_mesh* mesh, base_vertex* d, base_vertex* e, const double point[3],
                                 double limit, int* next_number);
// The vertex number, the six words of its coordinates and its elements' numbers rotated by
// their place in its list, in wrapping 32-bit arithmetic.
[[nodiscard]] uint32_t vertex_checksum(const base_vertex* v);

}  // namespace gridbrick
