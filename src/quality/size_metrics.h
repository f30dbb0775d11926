// Metrics that measure an element by its sides, the ratio of neighbouring sides, its extent
// along the axes, and the per-type quality dispatch ("Quality", "Aspect ratio").
#pragma once

#include "quality/metric_contract.h"

namespace gridbrick {

// The per-type quality: aspect ratio of tetrahedra and triangles, the shape quality of
// hexahedra and prisms, the determinant of quadrilaterals, the Gauss-point determinant of pyramids.
int quality_metric(const vec3* nodes, int type, double* value, diag_context* context);
// Per-type aspect ratio in (0, 1] (1 best); types without one take "Max ratio".
int aspect_ratio_metric(const vec3* nodes, int type, double* value, diag_context* context);
// The largest distance between two nodes of the element.
int max_length_metric(const vec3* nodes, int type, double* value, diag_context* context);
int max_side_metric(const vec3* nodes, int type, double* value, diag_context* context);
int min_side_metric(const vec3* nodes, int type, double* value, diag_context* context);
int min_side_quad_optimized_metric(const vec3* nodes, int type, double* value, diag_context* context);
// The largest ratio of the two sides meeting at a node, at most 1000.
int max_ratio_metric(const vec3* nodes, int type, double* value, diag_context* context);
int x_size_metric(const vec3* nodes, int type, double* value, diag_context* context);
int y_size_metric(const vec3* nodes, int type, double* value, diag_context* context);
int z_size_metric(const vec3* nodes, int type, double* value, diag_context* context);

// Longest (want_max) or shortest side of the element's line chain, face polygon or face loops.
// With quad_optimized a quadrilateral's extreme side is evened out against its opposite side
// (shortest: max(l, min(h, 1.1 l)); longest: min(l, max(h, 0.9 l))). When pairs is given the
// node pairs of the sides of that length are appended to it (capacity pairs in all). 0 with
// the value written; 1 for a type without sides.
int element_extreme_side(const vec3* points, int type, double* value, int want_max, int quad_optimized,
                         int (*pairs)[2], int* pair_count, int capacity);
// Extent of the element's table nodes along axis 0, 1 or 2. 1 for a type without table nodes.
int element_extent(const vec3* points, int type, double* value, int axis);
// Appends the pair unless the list holds it in either order. 0 appended or present; 1 when the
// list is full (count at capacity) and the pair is missing.
int side_pair_add(const int pair[2], int* pair_count, int (*pairs)[2], int capacity);

}  // namespace gridbrick
