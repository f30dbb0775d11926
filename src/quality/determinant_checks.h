// Jacobian determinant checks of solid elements: linear and quadratic tetrahedra at point sets
// (also in cylindrical coordinates), and the uniformity of det J at Gauss points of the
// collapsed parent hexahedron of any solid type.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// The "Determinant" value of TETRA_4 (type 4) and TETRA_10 (any other type: 10 nodes in element
// order): the smallest sampled det J over six times the corner volume; 1 for a straight-edged
// tetrahedron, -1 when it is inverted, 0 when it is flat.
double tetra_det_quality(int type, const vec3* nodes);

// det J of a 4- or 10-node tetrahedron at a point set (set 1..5 when use_set, else the corners
// and the centroid). The minimum is written; ratio = max/min folded to >= 1, or -100 when det J
// vanishes or changes sign (then flag = 1 unless scan_all). Without scan_all the flag is cleared
// first and a zero corner determinant ends the scan early (minimum 0, flag 1, ratio untouched).
void tetra_jacobian_extremes(const vec3* nodes, double& minimum, int node_count, int scan_all, int use_set,
                             int set, double& ratio, int& flag);

// The same check in cylindrical coordinates about the z axis (point set 3), falling back to the
// Cartesian check of the caller's nodes when a node lies on the axis.
void tetra_jacobian_check(const vec3* nodes, double& minimum, int node_count, int scan_all, int& flag);

// det J at point set `set` of a tetrahedron whose nodes are given as (r, theta, z) arrays in the
// check's node order (corners, then edges 0-1, 1-2, 2-0, 1-3, 2-3, 0-3). The angles are
// unwrapped in place so that the element does not tear at theta = 0. flag = 1 when det J times
// sign is not positive somewhere (without scan_all the scan stops there); with scan_all the
// smallest det J is written to minimum.
void CYCCHK(double r[10], double theta[10], double z[10], int node_count, int set, double sign, int quadratic,
            int& flag, double& minimum, int scan_all);

// Converts positions first..last (1-based) of the coordinate arrays in place: itrans 1 from
// (x, y, z) to (r, theta, z), -1 back. error = -1 at the first point that fails (on the axis)
// or for another itrans; the points before it stay converted. count is not read.
void TRANSF(int count, int first, int last, int itrans, double x[10], double y[10], double z[10], int& error);

// One point, direction 1 Cartesian -> cylindrical, -1 back; error = -1 on the axis or for
// another direction.
void cylindrical_transform_point(double cartesian[3], double cylindrical[3], int direction, int& error);

// Uniformity of det J at n x n x n Gauss points (n 1..4) of the collapsed parent of a solid
// whose nodes are in element order (hexahedron corners cyclic): 1 uniform, lower as it varies,
// below 0 when it changes sign, -100 when it vanishes everywhere. Pyramids are scaled by the
// determinant profile of a right pyramid. Reads only the type's own nodes. 1 (value 0) for a
// bad n or a type that is not a solid.
[[nodiscard]] int gauss_point_det_ratio(const vec3* nodes, int type, int n, double& value);

// gauss_point_det_ratio at 4 points; 1 with undefined_quality on failure.
[[nodiscard]] int gauss_point_det_metric(int type, const vec3* nodes, double* value);

}  // namespace gridbrick
