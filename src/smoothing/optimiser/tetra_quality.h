// Quality functions of the tetrahedra of a 3-D patch (the free vertex p0 and a triangle of its
// star) and their gradients with respect to p0: corner scaled Jacobians, edge length over
// volume, condition number, the edges at p0, the signed volume and the dihedral angles.
#pragma once

namespace gridbrick {

using tet_value_fn = int (*)(const double* p0, const double* p1, const double* p2, const double* p3, double* values,
                             int* count);
using tet_gradient_fn = int (*)(const double* p0, const double* p1, const double* p2, const double* p3,
                                double (*rows)[3], int* count);

#define GB_TET_VALUE(name) int name(const double* p0, const double* p1, const double* p2, const double* p3, double* v, int* n)
#define GB_TET_GRAD(name) \
  int name(const double* p0, const double* p1, const double* p2, const double* p3, double (*g)[3], int* n)
GB_TET_VALUE(tet_corner_scaled_jacobians);
GB_TET_VALUE(tet_edge_length_volume);
GB_TET_VALUE(tet_condition);
GB_TET_VALUE(tet_neg_free_edge_lengths);
GB_TET_VALUE(tet_signed_volume);
GB_TET_VALUE(tet_dihedral_angles);
GB_TET_VALUE(tet_neg_dihedral_angles);
GB_TET_VALUE(tet_dihedral_cosines);
GB_TET_VALUE(tet_neg_dihedral_cosines);
GB_TET_VALUE(tet_dihedral_sines);
GB_TET_GRAD(tet_corner_scaled_jacobians_grad);
GB_TET_GRAD(tet_edge_length_volume_grad);
// Reports a flat or degenerate tetrahedron by status 62 (after "error in smooth"), not by error.
GB_TET_GRAD(tet_condition_grad);
GB_TET_GRAD(tet_neg_free_edge_lengths_grad);
#undef GB_TET_VALUE
#undef GB_TET_GRAD

// det[p1 - x; p2 - x; p3 - x], six times the signed volume of (x, p1, p2, p3).
double tet_six_volume(const double* x, const double* p1, const double* p2, const double* p3);
// The rows of the Jacobian that maps the regular tetrahedron of unit edge onto (p0, p1, p2, p3).
int tet_ideal_jacobian(const double* p1, const double* p2, const double* p3, const double* p0, double* J0, double* J1,
                       double* J2);
// The unit normal of (b - a) x (c - a); a zero normal raises "Division by zero".
int tri3_unit_normal(const double* a, const double* b, const double* c, double* out);

}  // namespace gridbrick
