// Shape measures of single elements from their node coordinates (areas, volumes, stretch,
// extreme corner and dihedral angles) and the kernel's element topology table. The table
// numbers nodes around faces (hexahedra: 0-3 around the bottom, 4-7 above them), which is not
// the bit-coded corner numbering of the mesh library's element classes.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

struct element_topology {
  const char* type_name;
  int type;
  int dim;
  int n_nodes;
  int n_faces;
  int n_edges;
  int quadratic;
  const int (*faces)[11];  // node numbers around each face, ended by -1; null without faces
  const int (*edges)[3];   // first end, middle node (or 0), second end; null without edges
};

constexpr int element_topology_count = 25;
// The 25 records in type-code order.
extern const element_topology element_topology_table[element_topology_count];

const element_topology* element_topology_by_code(int code);
// The first record for "" or "all"; "LINE_2" and "LINE_3" read as the bars; null when unknown.
const element_topology* element_topology_by_name(const char* name);
[[nodiscard]] int element_type_code_by_name(const char* name);
// The record of the linear base type of a code.
const element_topology* element_topology_linear(int code);

double triangle_area(const vec3& a, const vec3& b, const vec3& c);
double quad_area(const vec3& a, const vec3& b, const vec3& c, const vec3& d);
double element_area(int corners, const vec3* P);
double tetra_volume(const vec3& a, const vec3& b, const vec3& c, const vec3& d);
double pyramid_volume(const vec3* P);
double prism_volume(const vec3* P);
double hexa_volume_by_pyramids(const vec3* P);
// code 4 tetrahedron, 5 pyramid, 6 prism, 7 hexahedron (the node count, 8 given as 7).
double element_volume(int code, const vec3* P);
// 1 for the regular shape; -1 (with a line on stderr) for degenerate input.
double triangle_stretch(const vec3& a, const vec3& b, const vec3& c);
double quad_hexa_stretch(const vec3* P, int quad);
// Angle between u and v in radians; with ortho, its deviation from a right angle.
double edge_angle(const vec3& u, const vec3& v, int ortho);
// Extreme corner angle in degrees; result 0.
[[nodiscard]] int element_extreme_angle(const vec3* P, int type, double* out, int minimum, int ortho);
// Extreme dihedral angle in degrees of TETRA_4, PYRA_5, HEXA_8, PENTA_6; 180 for other types.
[[nodiscard]] int element_extreme_dihedral_angle(const vec3* P, int type, double* out, int minimum);

}  // namespace gridbrick
