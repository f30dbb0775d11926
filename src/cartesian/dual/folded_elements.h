// Folded hexahedra of a dual mesh. A node just inside the geometry whose cells are nearly all cut
// cells gets a hexahedron with most of its corners on the surface: a thin cap that folds (a
// corner of non-positive determinant) on tiny differences of the surface points. Such a
// hexahedron is replaced by tetrahedra and pyramids towards one apex, each of positive volume.
// Its free quads may be cut on a diagonal; a quad it shares stays whole, or is cut on the same
// diagonal in the neighbour, which is split towards an apex of its own (a folded neighbour is
// planned together with it, and mended too).
#pragma once

#include <vector>

namespace gridbrick {

struct split_plan;

class element;
class unstruct_mesh;

struct folded_split_counts {
  int split = 0;  // hexahedra replaced by positive pieces
  int left = 0;   // folded hexahedra no apex could mend
  int prisms_left = 0;  // folded prisms no apex could mend (not in the two counts above)
  int pyramids_left = 0;  // folded pyramids no apex could mend (not in the counts above)
};

// Splits every folded HEXA_8 of the mesh (turning it first to run opposite to its neighbours on
// the faces it shares with them, where its first corner alone had turned it) and prints "Num. of folded hexas split = %d" and "Num. of
// folded hexas left = %d" when those are not 0. A PENTA_6 that runs the same way as its
// neighbours on more faces is turned too, and split as well when it folds; so is a PYRA_5 that
// folds in one of its base's diagonal splits. An element that still has no split (no point lies
// inside all of its faces) has one corner moved part of the way along one of its edges, where that
// folds nothing around it and lets it split. The searches run on up to `threads` workers; the
// mesh made is the same at any thread count.
folded_split_counts split_folded_hexas(unstruct_mesh& mesh, int threads = 1);

// Turns a volume element (HEXA_8, PENTA_6) that runs the same way as its neighbours on more of
// the faces it shares with them than the other way (its first corner alone may have turned it);
// one with no neighbour, a HEXA_8, is turned when the bulk of its corners is negative. True when
// turned.
bool turn_to_neighbours(element* e);

// Splits each of the given volume elements (HEXA_8, PENTA_6, PYRA_5) into positive pieces, with
// the quads it shares cut to match in its neighbours (split too) and each shell quad it cuts
// replaced by the two TRI_3 of the cut, as one change: true when a split is found for all of them,
// and then applied; false, with the mesh as it was, otherwise.
[[nodiscard]] bool split_elements_together(unstruct_mesh& uns, const std::vector<element*>& elements);

// Replaces e by the plan's pieces as apply_split does, each shell quad the plan cuts (a piece's
// triangle on it, or its corner the apex) replaced by the two TRI_3 of the cut.
void apply_split_cutting_shells(unstruct_mesh& uns, element* e, const split_plan& plan);

}  // namespace gridbrick
