// The fill of one closed cavity by the tetrahedral filler program: the cavity's wall (its faces,
// triangles and quadrilaterals, each cycle facing out of the cavity) goes to the filler as a
// surface file, its tetrahedra and pyramid caps on the quadrilaterals come back (where that fails,
// the caps are made here and the filler gets the triangles and the caps' sides), and the pieces
// are kept only when every one is sound by the audit's tests and they close exactly on the wall:
// each wall face is the face of one piece, each other face is shared by two pieces.
#pragma once

#include <string>
#include <vector>

#include "geoprim/coords.h"

namespace gridbrick {

// The filler: its program and the words before the file names.
struct cavity_filler {
  std::vector<std::string> words;
};

// A wall face: its corner numbers (3 or 4) in a cycle that faces out of the cavity.
struct cavity_wall_face {
  int n = 3;
  int v[4] = {0, 0, 0, 0};
};

// What the filler gave: new nodes (numbered after the wall's nodes), pyramids (4 base corners in
// a cycle facing the apex, then the apex) and tetrahedra (positive: the first three corners face
// the fourth).
struct cavity_pieces {
  std::vector<vec3> new_nodes;
  std::vector<int> pyramids;  // 5 per pyramid
  std::vector<int> tetras;    // 4 per tetrahedron
};

// Fills the cavity bounded by the faces (over the nodes) with the filler. True with the pieces
// when they fill it soundly; false with the reason in why when the filler fails or its pieces do
// not (the mesh is not touched either way).
bool fill_cavity_with_filler(const cavity_filler& filler, const std::vector<vec3>& nodes,
                             const std::vector<cavity_wall_face>& faces, cavity_pieces& out, std::string& why);

// Whether the pieces fill the cavity soundly: every piece is positive, has no face turned against
// its centre and is not collapsed, and the pieces close on the wall (every wall face is one
// piece's face, turned the same way, every other face is two pieces' faces, turned against each
// other). Nodes: the wall's, then the new ones.
bool cavity_pieces_sound(const std::vector<vec3>& nodes, const std::vector<cavity_wall_face>& faces,
                         const cavity_pieces& pieces, std::string& why);

}  // namespace gridbrick
