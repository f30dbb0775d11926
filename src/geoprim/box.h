// Axis-aligned boxes given by a low and a high corner: corners, distance to the surface,
// overlap, containment and touching with a caller tolerance, and fitting one box into another.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// Corner i takes x from hi when bit 0 is set, y when bit 1 is, z when bit 2 is; result 8.
[[nodiscard]] int box_corners(const vec3& lo, const vec3& hi, vec3 out[8]);
// Distance from p to the surface of the box spanned by a and b (in any order).
double box_surface_dist(const vec3& p, const vec3& a, const vec3& b);
double interval_overlap_len(double aLo, double aHi, double bLo, double bHi);
// 1 when the boxes overlap within t on every axis but skip (-1 for none); lo, hi optional.
[[nodiscard]] int box_overlap(const vec3& aLo, const vec3& aHi, const vec3& bLo, const vec3& bHi, vec3* lo, vec3* hi, double t,
                int skip);
[[nodiscard]] int box_spans_thin_box(const vec3& aLo, const vec3& aHi, const vec3& bLo, const vec3& bHi, vec3* lo, vec3* hi,
                       double t);
[[nodiscard]] int box_contains(const vec3& aLo, const vec3& aHi, const vec3& bLo, const vec3& bHi, double t);
// Bits 2k (low face) and 2k + 1 (high face) of A's faces that touch B on axis k.
[[nodiscard]] int box_touch_mask(const vec3& aLo, const vec3& aHi, const vec3& bLo, const vec3& bHi, double t, int k0);
// Moves rlo..rhi into lo..hi axis by axis (bit i of m: shift, else clamp); change mask or -1.
[[nodiscard]] int box_fit_into(const vec3& lo, const vec3& hi, vec3& rlo, vec3& rhi, int m);
// 1 when the test holds at all 8 corners, 0 at none, 2 otherwise.
using box_corner_test = int (*)(const vec3& corner, const void* data);
[[nodiscard]] int box_corner_classify(const vec3& lo, const vec3& hi, box_corner_test test, const void* data);

}  // namespace gridbrick
