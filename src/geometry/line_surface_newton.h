// Refinement of a line/surface crossing on the exact trimmed surface: Newton steps on the line
// parameter and the surface parameters together.
#pragma once

#include "geometry/line_segment.h"

namespace gridbrick {

struct surface_record;

// From *t on the line and uv on the surface: 1 when the line point and the surface point met
// (within tolerance; tolerance 0: until no more progress, within the evaluation's error bound),
// with t and uv updated and the squared distance in *dist2 (when given); 0 otherwise (uv may have
// moved). At most 100 steps.
[[nodiscard]] int line_surface_newton_intersect(const surface_record* s, double* t, double uv[2], const line_segment* line,
                                                double tolerance, double* dist2);

}  // namespace gridbrick
