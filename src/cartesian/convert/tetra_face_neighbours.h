// The element across each face of many tetrahedra at once, from one sorted table of the mesh's
// tetrahedron faces in place of two incidence walks per tetrahedron.
#pragma once

#include <cstddef>
#include <vector>

#include "mesh/unstruct_mesh.h"

namespace gridbrick {

// For each tetrahedron of tetras (all TETRA_4 of m), across[4 * i + f] receives the other volume
// element on face f (faces (0 1 2), (0 1 3), (0 2 3), (1 2 3)) when the face holds exactly two
// elements, otherwise nullptr: what tetra_side_elements' searches give. Tetrahedra whose faces
// other kinds of element may share are searched the walking way. The faces are sorted in passes
// of about records_a_pass records (memory against passes over the elements).
void tetra_face_neighbours(unstruct_mesh& m, const std::vector<element*>& tetras, std::vector<element*>& across,
                           std::size_t records_a_pass = std::size_t(1) << 19);

}  // namespace gridbrick
