// The material flood fill of the classification: seeding from the material points, the fill over
// the face links with its leak check, the ray test when the model has no material points, and the
// families of the cut cells by their sides.
#pragma once

#include <vector>

namespace gridbrick {

class CartMesh;
class Hex;
struct HexFace;

[[nodiscard]] int fill_level(CartMesh& mesh);
[[nodiscard]] int paint_materials(CartMesh& mesh);
[[nodiscard]] int seed_material_cell(CartMesh& mesh, int i);
Hex* find_seed_cell(CartMesh& mesh, int i);
// The seed cells of several material points in one pass over the cells (null: none).
std::vector<Hex*> find_seed_cells(CartMesh& mesh, const std::vector<int>& points);
// For a point (in the mesh box's coordinates) inside cut cells: the nearest cell no triangle
// crosses, beside those cells, whose centre the point sees without touching the surface (found
// stays null when there is none).
void find_seed_cell_beside(CartMesh& mesh, const double p[3], Hex*& found);
// Whether a cut cell that holds the point has a witness of its side the point reaches without
// touching the surface (the point then decides that cell's material).
[[nodiscard]] bool point_decides_cut_cell(CartMesh& mesh, const double p[3]);
[[nodiscard]] int seed_with_cell(CartMesh& mesh, int i, Hex* hex);
[[nodiscard]] int paintUnsetCells(CartMesh& mesh, int n);
// Deletes the cells of family 0 ("ORFN"); floods every UNSET cell.
void delete_orfn_cells(CartMesh& mesh);
[[nodiscard]] int paint_all_unset(CartMesh& mesh);
// The n linked cut cells (at the front of the list) that a decided cell reaches without
// crossing the surface take its family; answers their number.
int assign_cut_cells_by_side(CartMesh& mesh, int n);
// Of the n linked cut cells, those left without a family whose witnesses lie off the surface
// (in a region no seed reached) are deleted; answers their number.
int drop_unreached_cut_cells(CartMesh& mesh, int n);
[[nodiscard]] int triangle_material(CartMesh& mesh, const Hex* hex);
[[nodiscard]] int neighbor_material(CartMesh& mesh, const Hex* hex, int pass);
void reserve_cell_faces(CartMesh& mesh, int n);
void reserve_cell_stack(CartMesh& mesh, int n);
void link_cell_faces(CartMesh& mesh, int n, int status, const int* families, int n_families, int first, int last);
HexFace** cell_faces(CartMesh& mesh);

}  // namespace gridbrick
