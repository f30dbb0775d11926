// Folded volume elements mended by moving the vertices of hanging-node couplings together with
// their couplings: a coarse node moves and the hanging nodes of its faces go with it by their own
// placement rule, so the coupling still holds.
#pragma once

namespace gridbrick {

class unstruct_mesh;

struct coupled_unfolding_counts {
  int unfolded = 0;  // folded volume elements that came out with every corner positive
  int left = 0;      // folded volume elements still folded
};

// Looks at every volume element with a non-positive corner tetrahedron. The inner vertices of such
// an element, and the coarse nodes whose hanging nodes it holds, are tried in turn: small moves
// along the axes, each kept only when no element around the moved vertices that is positive
// turns non-positive and the folded ones among them get less folded. A vertex of the surface or
// of a curve never moves, nor does a hanging node on its own; a coarse node moves only when every
// coupling it belongs to is a 2-to-1 one (whose hanging nodes are re-placed at their edge
// midpoints and face centres) and none of the nodes that follows it lies on the surface. A mesh
// without folded volume elements is left as it is.
coupled_unfolding_counts unfold_at_couplings(unstruct_mesh& uns);

}  // namespace gridbrick
