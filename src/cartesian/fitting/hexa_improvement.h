// Two repair passes of hexahedral meshes at the boundary: the connectivity improvement (hexahedra
// behind quads with a vertex that no volume vertex neighbours go, and the boundary vertices left
// become volume vertices) and the relaxation of the nodes of inverted hexahedra towards the grid
// points of the pure Cartesian cells the vertices were made from.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

class base_vertex;
class unstruct_mesh;

// The pure Cartesian grid whose cell indices number the vertices of a dual mesh: its cell count and
// the position of the grid point of a cell index.
struct cell_grid_points {
  int n_cells = 0;
  vec3 (*point_of)(const void* grid, int cell) = nullptr;
  const void* grid = nullptr;
};

// Answers 0.
int improve_connectivity(unstruct_mesh& uns);

// Up to five rounds with a growing blend: the inverted hexahedra are counted (and tagged), and
// while the count falls each vertex of a tagged element moves the blend towards the grid point of
// its number, sweeps times. Without a grid (null, or a number outside its cells) no vertex moves:
// a vertex number means a cell only while that grid exists. Answers 0.
int relax_inverted_hexa_nodes(unstruct_mesh& uns, int sweeps, const cell_grid_points* grid);
void relax_to_cell_node(base_vertex* v, double relax, const cell_grid_points* grid);

}  // namespace gridbrick
