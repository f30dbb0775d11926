// A background mesh built from the hexahedra of the converted mesh: cut into tetrahedra, given the
// model's materials by the tetrahedral cutter, then attached to the run as its background mesh.
#pragma once

namespace gridbrick {

class CartMesh;
class base_vertex;
class element;
class smoother_mesh;

// A background mesh from the HEXA_8 of the current mesh (no pass calls it): every vertex copied
// (copy_vertex_to_bg_mesh, by its number), every hexahedron cut into six tetrahedra of its family
// (split_hexa_into_bg_tetras, numbered from first_number; answers how many were made), then the
// tetrahedral cutter in batch over the mesh box, whose ORFN tetrahedra are dropped (cut_bg_mesh,
// the cutter's result), and the mesh becomes the run's background mesh. 0, or 1 after a message
// when a background mesh exists already, there is nothing to build from or nothing is left.
[[nodiscard]] int bg_mesh_from_hexas(CartMesh& mesh);
base_vertex* copy_vertex_to_bg_mesh(smoother_mesh& bg, const base_vertex* v);
int split_hexa_into_bg_tetras(smoother_mesh& bg, const element* hexa, base_vertex* const* vertex_of, int first_number);
int cut_bg_mesh(const CartMesh& mesh, smoother_mesh* bg);


}  // namespace gridbrick
