// The "Quality" kernel of hexahedra (worst of the trilinear determinant ratio, the face
// orthogonality and the face warp) and prisms, and the distance ratios of three point pairs.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// Hexahedra (first eight nodes, corners cyclic) and prisms (first six); 0 for another type.
// Answers 0.
int solid_quality(const vec3* nodes, int type, double* value);
double hexa_shape_quality(const vec3 corners[8]);

// rho_k = the larger of |a_k - c| / |b_k - c| and its inverse: at least 1, 1 for equal
// distances; 1000 when one distance of the pair is zero, 1 when both are.
void pair_distance_ratios(const double& cx, const double& cy, const double& cz, const double& a1x,
                          const double& a1y, const double& a1z, const double& b1x, const double& b1y,
                          const double& b1z, const double& a2x, const double& a2y, const double& a2z,
                          const double& b2x, const double& b2y, const double& b2z, const double& a3x,
                          const double& a3y, const double& a3z, const double& b3x, const double& b3y,
                          const double& b3z, double& rho1, double& rho2, double& rho3);

}  // namespace gridbrick
