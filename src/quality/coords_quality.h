// Qualities of an element from its node coordinates alone, clamped to [0, 1] where the name
// says quality (1 best): the objectives of pyramid creation and mesh merging; the per-type
// composite quality; the "Orthogonal Quality" hook metric.
#pragma once

#include "quality/metric_contract.h"

namespace gridbrick {

// (nodes, type, value) -> 0 with the value written, 1 when undefined.
using coords_quality_fn = int (*)(const vec3* nodes, int type, double* value);

// A null node array answers 1 and leaves the value; otherwise the named metric on a copy of
// the type's nodes, without a record.
int coords_determinant(const vec3* nodes, int type, double* value);
int coords_aspect_ratio(const vec3* nodes, int type, double* value);
int coords_equiangle_skewness(const vec3* nodes, int type, double* value);
int coords_pelmo_skew(const vec3* nodes, int type, double* value);
int coords_quality(const vec3* nodes, int type, double* value);
int coords_composite_quality(const vec3* nodes, int type, double* value);
// 1 - Pelmo skew; 0 (clamped marker) with result 1 when the skew is undefined.
int coords_skew_quality(const vec3* nodes, int type, double* value);
// The smaller of two defined components, the one defined component, or 0 with result 1. The
// determinant d maps to (d + 1) 0.1 below 0 and 0.1 + 0.9 d above.
int coords_det_aspect_quality(const vec3* nodes, int type, double* value);
int coords_det_skew_quality(const vec3* nodes, int type, double* value);
int coords_skew_aspect_quality(const vec3* nodes, int type, double* value);
int coords_equiangle_aspect_quality(const vec3* nodes, int type, double* value);

int diag_determinant(const vec3* nodes, int type, double* value);
int diag_aspect_ratio(const vec3* nodes, int type, double* value);
int diag_pelmo_skew(const vec3* nodes, int type, double* value);
int diag_quality(const vec3* nodes, int type, double* value);
int diag_composite_quality(const vec3* nodes, int type, double* value);
int diag_det_aspect_quality(const vec3* nodes, int type, double* value);
int diag_det_skew_quality(const vec3* nodes, int type, double* value);
int diag_skew_aspect_quality(const vec3* nodes, int type, double* value);
int diag_equiangle_aspect_quality(const vec3* nodes, int type, double* value);

// One quality per type: aspect ratio of tetrahedra and triangles, the quadratic tetrahedron
// quality, the determinant of hexahedra, determinant and side warp of prisms, the combined
// quadrilateral quality, the Gauss-point determinant of pyramids.
int composite_quality(const vec3* nodes, int type, double* value, diag_context* context);

// The element's orthogonality hook, for TETRA_4, TRI_3, PENTA_6 and PYRA_5 limited by
// 1 - Pelmo skew of the nodes when nodes are given. The record must name an element of the type.
int orthogonal_quality_metric(const vec3* nodes, int type, double* value, diag_context* context);
int diag_orthogonal_quality(const vec3* nodes, int type, double* value, element* e);

}  // namespace gridbrick
