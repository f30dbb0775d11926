// The steps of the start grid: box, coordinate system, aspect ratios, mesh type and largest level,
// the start cells (regular, between grid-file stations or keypoint stations) and their faces.
#pragma once

namespace gridbrick {

class CartMesh;

// Initial grid and finest level.
[[nodiscard]] int make_initial_grid(CartMesh& mesh, int create_cells);
void setup_csys_mode(CartMesh& mesh);
void set_box_from_geometry(CartMesh& mesh);
[[nodiscard]] int apply_aspect_ratio(CartMesh& mesh);
void resolve_mesh_type(CartMesh& mesh);
[[nodiscard]] int read_grid_file(CartMesh& mesh, const char* path, int create_cells);
// The start grid between the keypoint stations of the model's curves and closed surfaces.
[[nodiscard]] int init_keypoint_splits(CartMesh& mesh, int create_cells);
// The old plain grid file: counts, the box, then one cell per line (minimum corner, extents).
[[nodiscard]] int read_plain_grid_file(CartMesh& mesh, const char* path);
void make_cells_from_stations(CartMesh& mesh);
void make_start_faces(CartMesh& mesh);
void join_periodic_faces(CartMesh& mesh);
void set_max_level(CartMesh& mesh);

}  // namespace gridbrick
