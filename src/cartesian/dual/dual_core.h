// The hexahedral core of the hexa-core mode's conformal path (-uniform, or -conformal at ratio 2)
// from the dual mesh of the grid: the elements at the rim of the kept region go and the faces
// left open get CARTFACES shells, the wall the external filler meshes against.
#pragma once

namespace gridbrick {

class CartMesh;

// Settles the volume family (the -tet2hex family, "LIVE" when none is chosen, else the volume
// family) and CARTFACES in the current mesh, builds the dual mesh into it, then: with conformal
// deletes every volume element of the volume family with an open face; with uniform alone every
// HEXA_8 the dual construction marked (those at cut cells); and covers the open faces of what is
// left with CARTFACES shells (mark 1). Answers the dual mesh's result (1 when interrupted); the
// mode goes on with the mesh that exists either way.
[[nodiscard]] int build_hexcore_dual_core(CartMesh& mesh);

}  // namespace gridbrick
