// Crossing of two segments in the plane.
#pragma once

namespace gridbrick {

// 0 when the two directions are parallel (determinant exactly 0) or when both ends of one segment
// lie strictly on one side of the other's line (either way round); else 1 with the intersection
// point of the two lines. Touching counts as crossing.
[[nodiscard]] int segment_intersect_2d(const double p1[2], const double p2[2], const double q1[2], const double q2[2],
                                       double out[2]);

}  // namespace gridbrick
