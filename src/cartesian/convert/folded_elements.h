// Folded hexahedra of a dual mesh. A node just inside the geometry whose cells are nearly all cut
// cells gets a hexahedron with most of its corners on the surface: a thin cap that folds (a
// corner of non-positive determinant) on tiny differences of the surface points. Such a
// hexahedron is replaced by tetrahedra and pyramids towards one apex, each of positive volume;
// the quads it shares with neighbours stay whole, its free quads may be cut on a diagonal.
#pragma once

namespace gridbrick {

class unstruct_mesh;

struct folded_split_counts {
  int split = 0;  // hexahedra replaced by positive pieces
  int left = 0;   // folded hexahedra no apex could mend
};

// Splits every folded HEXA_8 of the mesh (turning it first to run opposite to its neighbours on
// the faces it shares with them) and prints "Num. of folded hexas split = %d" and "Num. of
// folded hexas left = %d" when those are not 0.
folded_split_counts split_folded_hexas(unstruct_mesh& mesh);

}  // namespace gridbrick
