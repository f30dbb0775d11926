// The dual mesh of the refined grid: one vertex per cell that touches the meshed volume (its
// centre, or on the geometry for a cut cell) and one volume element per grid node of the volume
// on the vertices of the cells around it; the voids the node rule leaves are filled afterwards.
// The hexa-core mode's conformal path, the marching-cubes mode and the body-fitted mode build on it.
#pragma once

#include <cstdint>
#include <vector>

namespace gridbrick {

class CartMesh;
class Hex;
class base_vertex;
class unstruct_mesh;
class element;
class grid_key_map;
class vec3;
struct convex_edge_node;

// Settings of a dual mesh run.
enum dual_mesh_mode : int {
  dual_plain = 0,        // hexa-core, marching cubes
  dual_bodyfit = 1,      // the body-fitted mode: the cells stay, the boundary gets shells
  dual_sign_changes = 2  // a surface of the faces across the sign changes of the cut cells
};

// Builds the dual mesh into the run's mesh (which must exist) from the refined grid with its node
// table. 0 when done, 1 when interrupted. The body-fitted setting leaves the cells and ends with
// the shells on the uncovered faces; its caller runs the steps that follow the elements.
[[nodiscard]] int create_dual_mesh(CartMesh& mesh, int mode);

// The elements of the cell's 8 corner nodes not handled yet (handled: the node set). With
// convex_edges (the sweep after the cell loop of a one-pass run), only its four-cell nodes at level
// changes are taken, as convex-edge nodes appended there (for create_convex_edge_duals).
void hex_create_node_duals(CartMesh& mesh, Hex* hex, int pass, grid_key_map& handled,
                           std::vector<convex_edge_node>* convex_edges = nullptr);
// Cut cells whose dual vertices lie on one point (a few cells round a pole of the surface's
// triangulation or along a sharp edge) take one vertex, the first cell's, so that every element on
// that point holds the same vertex and a node element that collapses there is made as what it
// really is (a prism, pyramid, tetrahedron or a fan of its faces; see create_node_dual).
void share_coincident_dual_vertices(CartMesh& mesh);
// The element of one node from the n cells around it in node order, or null. With convex_edges,
// the node's four cells are read as a convex-edge node and appended there (nothing is made). In a
// marching-cubes run, eight cells of which some hold one vertex make the element their collapsed
// hexahedron really is, or nothing below four corners (null is answered). In a marching-cubes or
// body-fitted run, five cells of which four fill one side make the pyramid on those four.
// A node whose cells are all cut cells counts as outside the volume, unless volume_cell (see
// volume_cell_of_cut_node) says it lies in it.
element* create_node_dual(CartMesh& mesh, uint64_t node_key, Hex* const* cells, int n,
                          std::vector<convex_edge_node>* convex_edges = nullptr, const Hex* volume_cell = nullptr);
// A node of five or more cells, all of them cut cells, in a marching-cubes run: the cell of the
// meshed volume that a segment from the node reaches without touching the surface (among the
// cells no triangle crosses nearest to it), or null when the nearest such cells it reaches are
// not of the volume or none is reached. Where refinement levels meet, coarse cells that reach
// the surface from far off surround nodes of the volume with cut cells only; without an element
// there the mesh has a tunnel that the wall shells would close over.
[[nodiscard]] const Hex* volume_cell_of_cut_node(CartMesh& mesh, uint64_t node_key, Hex* const* cells, int n);
// The four-vertex node: the hexahedron next to it that holds more than two of the four vertices is
// replaced by a fan of elements towards its centre (the hole at the node is left to the void
// filling); without such a hexahedron only the apex vertex is made.
// With the mesh, an open quad of the fan with one fine cell's vertex among three coarse ones is cut
// through that vertex, so that it meets the elements that close the node beside it.
void create_tetra_dual(unstruct_mesh& uns, const vec3* points, base_vertex* const* vertices, int n, int family,
                       int layer, const CartMesh* mesh = nullptr);

}  // namespace gridbrick
