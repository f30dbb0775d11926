// Length, area or volume of any element by Gauss integration of |det J| over its parent, from a
// mesh element or from node coordinates, and the "Volume/Area/Length" metric.
#pragma once

#include "quality/metric_contract.h"
#include "utils/messages.h"

namespace gridbrick {

// e: a mesh element (its nodes read from its vertices) or null to use coords (three doubles per
// node, in the element library's order: quadrilateral and hexahedron corners tensor) and type.
// dimension 1, 2 or 3 restricts the types (any other value accepts all); points per direction
// 1..6. Answers the measure, 0 when the element cannot be measured or det J changes sign. Only
// element calls that are not quiet print; calls without an element never do.
double jacobian_measure(element* e, int dimension, int points, int quiet, printer_fn printer, const double* coords,
                        int type);
// The printer of all later messages of jacobian_measure (null: unset, the next caller's printer
// or myprintf is taken on first use).
void set_jacobian_measure_printer(printer_fn printer);

// Parent node array of an element (from its vertices) or of coordinates in library order;
// 1 when the type has a parent, 0 with the array untouched.
[[nodiscard]] int element_parent_nodes(const element* e, vec3 parent[27]);
[[nodiscard]] int coords_parent_nodes(int type, const double* coords, vec3 parent[27]);

int volume_area_length_metric(const vec3* nodes, int type, double* value, diag_context* context);

}  // namespace gridbrick
