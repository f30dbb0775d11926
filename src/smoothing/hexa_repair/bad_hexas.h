// Removal and conversion of poor hexahedra: deletion below a determinant ratio, conversion into
// six pyramids around the centre, poor boundary quads with the hexahedron behind them turned into
// pyramids, tetrahedra and triangles, and the covers of uncovered hexahedron faces.
#pragma once

#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/repair_hooks.h"

namespace gridbrick {

// Hexahedra whose determinant ratio is below 0.01; returns the count.
int delete_bad_hexas(unstruct_mesh& mesh);
// Marks the hexahedra below 0.01 and converts every marked hexahedron into pyramids.
int convert_bad_hexas_to_pyramids(unstruct_mesh& mesh);
// The hexahedron behind a quad with exactly two three-shell corners; returns the count.
int delete_diamond_face_hexas(unstruct_mesh& mesh);

// Element callbacks; pass is a repair_pass with the counter.
void mark_bad_hexa(element* hexa, void* pass);
void delete_hexa_behind_diamond_quad(element* quad, void* pass);
void mark_hexas_below_marked_pyramid(element* pyramid, void* pass);
// A PYRA_5 whose Jacobian ratio at 4^3 Gauss points is below 0.01 gets mark 1 and is counted; a
// ratio that cannot be computed leaves it unmarked.
void mark_bad_pyramid(element* pyramid, void* pass);
// pass->data: the repair_settings of the run.
void convert_boundary_hexa(element* quad, void* pass);

// A HEXA_8 with mark 1 becomes six PYRA_5 around a new vertex at the mean of its corners (written
// to apex when given); other elements are left alone.
void split_hexa_into_pyramids(unstruct_mesh& mesh, element* e, base_vertex** apex);
void split_marked_hexa_into_pyramids(element* e, void* pass);
// Volume elements: each face on which at most one element lies and not all of whose vertices are
// marked gets a new shell (family *pass->data, else 0, and then that of the closest surface);
// its vertices of dimension 3 drop to 2.
void cover_hexa_faces(element* e, void* pass);

}  // namespace gridbrick
