// Hexahedra inverted at a corner: counts that mark them, and their repair by moving corners along
// the main diagonals.
#pragma once

#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

// Hexahedra (family 0 left out) with a corner determinant of 0 or less; each hexahedron's mark is
// cleared and set to 1 on those counted. The hexahedra are judged on up to `threads` workers.
int count_inverted_hexas(unstruct_mesh& mesh, int threads = 1);
// Hexahedra with an edge whose two end corners are both negative; marks as above.
int count_tangled_hexas(unstruct_mesh& mesh);
// Up to five diagonal sweeps while they lower the inverted count; the hexahedra still inverted
// stay marked. The counts run on up to `threads` workers; the sweeps stay in order.
void fix_inverted_hexas(unstruct_mesh& mesh, int threads = 1);
// One sweep over the four main diagonals of one hexahedron.
void diagonal_smooth_hexa(element* hexa, void* unused);
// The same rule on a quadrilateral's two diagonals; nothing unless count is 4.
void diagonal_smooth_quad(base_vertex* const* nodes, int count);

}  // namespace gridbrick
