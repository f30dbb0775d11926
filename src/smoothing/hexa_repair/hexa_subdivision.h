// Subdivision of a hexahedron into six tetrahedra round a main diagonal, into four prisms and four
// tetrahedra round an axis, or into 24 tetrahedra along its edges.
#pragma once

#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

// Six positive TETRA_4 round the diagonal from corner c to c^7; the hexahedron stays.
void split_hexa_six_tetras(unstruct_mesh& mesh, element* hexa, int c);
// Vertex callback (pass: repair_pass): every HEXA_8 at the vertex becomes the six tetrahedra
// round the diagonal from the vertex's corner; adds the number of hexahedra.
void split_vertex_hexas_into_tetras(base_vertex* v, void* pass);
// Every HEXA_8 into six tetrahedra from corner 0; returns 0.
int split_all_hexas_into_tetras(unstruct_mesh& mesh);
// Four PENTA_6 and four TETRA_4 round the axis a through face F (bit-coded face order) and its
// opposite face, meeting at two new vertices; the hexahedron stays; returns 0.
int split_hexa_prisms_tetras(unstruct_mesh& mesh, element* hexa, const int face[4], int a);
// 24 TETRA_4, two per edge; the hexahedron stays.
void hexa_edge_tetras(unstruct_mesh& mesh, element* hexa);

}  // namespace gridbrick
