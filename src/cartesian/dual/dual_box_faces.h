// The outer box of a body-fitted dual mesh. The dual vertices of the volume cells on the grid's
// box stand at those cells' centres, half a cell inside it: left there, the mesh would end short
// of the box, and its outer faces, taken for walls of the nearest body, would be pulled onto that
// body. They go onto the box planes instead, the grid nodes on the box make no element (there is
// no volume beyond them), and the shells on the box planes are the box's faces, of the family
// "BOUNDARY", as the other roads name them.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace gridbrick {

class CartMesh;
class base_vertex;
class unstruct_mesh;

// Whether the run's dual mesh meets the box so: the body-fitted mode on a Cartesian grid (not the
// hexa-core or marching-cubes duals, nor a grid in a local system, whose box is no model box).
[[nodiscard]] bool dual_mesh_meets_box(const CartMesh& mesh);

// Whether the grid node of the key lies on the grid's box.
[[nodiscard]] bool grid_node_on_box(const CartMesh& mesh, uint64_t key);

// The dual vertices moved onto the box, each with the box sides it lies on (bit 2 a for the low
// side of axis a, bit 2 a + 1 for the high one), sorted by vertex.
using box_vertex_sides = std::vector<std::pair<const base_vertex*, uint8_t>>;

// Moves the dual vertex of every volume cell (not a cut cell, whose vertex lies on the geometry)
// that touches the grid's box onto the box planes it touches; answers those vertices.
[[nodiscard]] box_vertex_sides place_box_dual_vertices(CartMesh& mesh);

// The shells whose vertices all lie on one side of the box take the family "BOUNDARY" (made
// when missing); answers their number.
int set_box_shell_families(unstruct_mesh& uns, const box_vertex_sides& sides);

}  // namespace gridbrick
