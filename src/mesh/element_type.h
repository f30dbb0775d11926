// Element type codes 0..24 with their names, node counts, topological dimensions and corner counts.
#pragma once

namespace gridbrick {

enum element_type : int {
  MIXED = 0,
  NODE = 1,
  BAR_2 = 2,
  BAR_3 = 3,
  TETRA_4 = 4,
  TETRA_10 = 5,
  HEXA_8 = 6,
  HEXA_20 = 7,
  TRI_3 = 8,
  TRI_3_X = 9,
  TRI_6 = 10,
  TRI_6_X = 11,
  PENTA_6 = 12,
  PENTA_15 = 13,
  QUAD_4 = 14,
  QUAD_4_X = 15,
  QUAD_8 = 16,
  QUAD_8_X = 17,
  PYRA_5 = 18,
  QUAD_9 = 19,
  HEXA_27 = 20,
  PENTA_18 = 21,
  PYRA_14 = 22,
  POLYGON = 23,
  PYRA_13 = 24
};

// Number of type codes; type-indexed tables have this many entries.
inline constexpr int N_ELEMENT_TYPES = 25;
// Largest node count of any type (HEXA_27).
inline constexpr int MAX_ELEMENT_NODES = 27;

// Name of a type code ("NODE", "HEXA_8" ...); "UNKNOWN" outside 0..24.
const char* element_type_name(int type);
// Node count of a type code; 0 for the codes without a class and outside 0..24.
[[nodiscard]] int element_type_nodes(int type);
// Topological dimension: NODE 0, bars 1, triangles and quadrilaterals 2, every other code 3.
[[nodiscard]] int element_type_dim(int type);
// Corner count (the nodes before the mid-side nodes); 0 for the codes without a class.
[[nodiscard]] int element_type_corners(int type);
// First code whose name equals the text, -1 when none.
[[nodiscard]] int element_type_code(const char* name);

}  // namespace gridbrick
