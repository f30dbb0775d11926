// Void filling of a dual mesh: the holes left at vertices surrounded by three or four open
// triangles (a tetrahedron, a pyramid) or by three open quadrilaterals at a cube corner with its
// eighth corner missing (a prism and a pyramid).
#pragma once

namespace gridbrick {

class unstruct_mesh;
class base_vertex;

// The polyN7 passes, the valence-3 passes, the valence-4 passes and the polyN7 passes again; each
// pass that fills something prints its count. Each pass's search for open faces runs on up to
// `threads` workers; the fills do not depend on their number.
void fill_voids(unstruct_mesh& mesh, int threads);
// Passes of the seven-vertex filler until one fills nothing.
void fill_polyN7_voids(unstruct_mesh& mesh, int threads);

// The single fillers (the vertex's mark holds its number of open faces of the filler's size); 1
// when a void was filled.
int fill_valence3_void(unstruct_mesh& mesh, base_vertex* v);
int fill_valence4_void(unstruct_mesh& mesh, base_vertex* v);
int fill_polyN7_void(unstruct_mesh& mesh, base_vertex* v);

// A free quad facing two free triangles of neighbours that cover it on one of its diagonals (the
// neighbours were split on a quad they should have shared, the quad's element was not) leaves a
// sliver between them open. The quad's element is split with the quad cut on that diagonal, so
// that the triangles pair up. Answers how many elements were split.
int close_split_quad_gaps(unstruct_mesh& mesh);

}  // namespace gridbrick
