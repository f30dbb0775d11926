// The last step of the body-fitted mode before its mesh is written: what the fitting and repair
// passes left broken is mended where a local change can do it (more untangling while it helps,
// folded boundary hexahedra given up to the boundary, couplings whose one side is gone, shells
// and nodes on no volume element, cells pressed flat given up or merged away, then what the
// audit still finds broken filled again in cavities around it), and a mesh still invalid is
// refused with the elements named.
#pragma once

#include "cartesian/cart_mesh.h"
#include "cartesian/fitting/cavity_tetra_fill.h"
#include "mesh/unstruct_mesh.h"
#include "quality/mesh_audit.h"
#include "quality/mesh_view.h"

namespace gridbrick {

// Volume elements with a corner tetrahedron that is not positive (judged on up to `threads`
// workers).
[[nodiscard]] int count_folded_volume_elements(unstruct_mesh& uns, int threads = 1);

// Inner vertices of folded volume elements (not those of couplings) move towards the centre of
// their elements, the whole, half or a quarter of the way, where that lowers the number folded
// around them; a few sweeps. Answers the moves made.
int relax_folded_inner_vertices(unstruct_mesh& uns);

// Further untangling rounds while each lowers the number of folded volume elements; a round that
// does not is undone. The nodes of hanging-node couplings stay where they are (a coarse corner
// moved without its hanging nodes leaves the fine faces off the coarse one). Answers the number
// left. The rounds are counted on up to `threads` workers.
int untangle_while_improving(unstruct_mesh& uns, int passes, int threads = 1);

// Folded volume elements, with the elements around them where they alone leave no room, replaced
// by filled cavities (the faces and shells around each stay); with a filler, the cavities no one
// vertex fills go to it. Answers the number mended.
int fill_folded_cavities(unstruct_mesh& uns, const cavity_filler* filler = nullptr, int threads = 1);

// Folded volume elements with a face on a shell (those no untangling mended) are deleted and the
// faces they leave open become shells (the family of the closest surface). Answers the number.
int give_up_folded_boundary_elements(unstruct_mesh& uns, int threads = 1);

// Couplings whose coarse or fine side has lost its volume elements: the coupling goes, and the
// faces of the side that is left become boundary shells (the family of the shells they replace,
// else that of the closest surface). Answers the number dropped.
int drop_one_sided_couplings(unstruct_mesh& uns);

// Couplings one of whose sides has lost some of its volume elements but not all (those the
// dropping gives up the rest of). Answers the number.
int count_partly_open_couplings(unstruct_mesh& uns);

// Shells, bars and points whose nodes no volume element holds together are deleted, then nodes
// on no element. Answers the number of elements deleted.
int delete_loose_lower_elements(unstruct_mesh& uns);

// The broken elements the audit a of view (the view of uns) names, and those with an open face,
// replaced by filled cavities around them (the faces and shells around each stay; a void behind
// an open face is filled with the elements that close round it); with a filler, the cavities no
// one vertex fills go to it. Each filled cavity's pieces are sound and close on its faces before
// the mesh changes. A few rounds while each leaves fewer broken; the view and a are made again
// after each. Answers the number of elements mended, or -1 after an error when the changed mesh
// cannot be made a view again.
int mend_audited_elements(unstruct_mesh& uns, mesh_view& view, mesh_audit& a, const audit_options& options,
                          const cavity_filler* filler);

// Valid volume elements with a face-centre tetrahedron not positive (see face_pyramid_repair.h)
// mended where their nodes can move or they can be split within the solver's bars; prints how
// many of how many. The search for them runs on that many threads.
void mend_face_centre_tetrahedra(unstruct_mesh& uns, int threads = 1);

// 0 when the mesh passes the validity audit; otherwise prints an error naming the failed checks
// and the first elements (file positions and centres) and answers 1. Flat and collapsed cells are
// first given up or merged away (see degenerate_elements.h); with the run's mesh, what the audit
// finds broken is then mended by filled cavities (the run's filler named from it).
[[nodiscard]] int refuse_invalid_mesh(unstruct_mesh& uns, const CartMesh* mesh = nullptr);

// The whole closing step: the mends above, then the audit. 0, or 1 after the error.
[[nodiscard]] int close_bodyfit_mesh(CartMesh& mesh, unstruct_mesh& uns);

}  // namespace gridbrick
