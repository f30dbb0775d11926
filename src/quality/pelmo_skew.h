// Skewness of an element's corner geometry from 0 (equilateral ideal) to 1 (degenerate or
// inverted): triangles and tetrahedra against the equilateral shape of the same circumcircle
// or circumsphere, other faces and cells by the equiangle measure of their corner and dihedral
// angles. The records live for one evaluation and are local values: nothing is allocated.
#pragma once

#include <cstdint>

#include "quality/metric_contract.h"

namespace gridbrick {

struct skew_cell;

struct skew_node {
  int32_t tag = 0x40001000;
  void* link = nullptr;
  double x = 0, y = 0, z = 0;
};

struct skew_face {
  int32_t tag = 0;
  skew_cell* cells[2] = {nullptr, nullptr};
  int count = 0;  // node count, also held in bits 5 to 7 of the tag
  skew_node* nodes[4] = {};
  double skewness() const;
  double equiangle_skewness() const;
  double circumcircle_skewness() const;
};

// kind 2 tetrahedron, 4 hexahedron, 5 pyramid, 6 wedge.
struct skew_cell {
  int32_t tag = 0;
  double volume = 0.0;
  double skew = 0.0;
  double centre[3] = {0, 0, 0};
  double radius2 = 0.0;
  skew_node* nodes[8] = {};
  skew_face* faces[6] = {};
  int kind() const { return (tag >> 5) & 7; }
  double skewness();
  double equiangle_skewness();
  double circumsphere_skewness();
};

// The "Pelmo Skew" metric: corners of tetrahedra, hexahedra, prisms, pyramids, triangles and
// quadrilaterals (higher-order nodes unused).
int pelmo_skew(const vec3* nodes, int type, double* value, diag_context* context);
// count 3 or 4 points as one face; answers 0.
int pelmo_face_skew(double* value, const vec3* points, int count);
// 4, 5, 6 or 8 corners as one cell (any other count: a tetrahedron); answers 0.
int pelmo_cell_skew(double* value, const vec3* points, int count);
// Areas and volumes below x count as zero; a tetrahedron below 1e-12 x has no circumsphere.
void set_skew_tolerance(double x);

}  // namespace gridbrick
