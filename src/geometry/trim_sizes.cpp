// Element sizes of trimmed B-spline surfaces from the curvature of their scanned grid.
#include "geometry/trim_sizes.h"

#include <algorithm>
#include <cmath>

#include "geometry/model.h"
#include "geoprim/point_ops.h"

namespace gridbrick {

// Turns the bending of a scanned point grid into one element size per grid point and passes the
// smallest sizes up the surface's tree. grid_point_curvature measures bending with the tangents of
// grid_tangent, and two passes use it: one builds the size array afresh from dev, the other only
// lowers the sizes already there to a share of the curvature radius. Because the dev pass drops
// the old array, it has to run before the natural-size pass when both are wanted. Both finish by
// refreshing minms in the tree below the root.
void grid_tangent(const float* p0, const float* p1, const float* p2, float out[3]) {
  float d0[3], d1[3];
  for (int k = 0; k < 3; ++k) d0[k] = p1[k] - p0[k], d1[k] = p2[k] - p1[k];
  const float a = std::sqrt(d0[0] * d0[0] + d0[1] * d0[1] + d0[2] * d0[2]);
  const float b = a + std::sqrt(d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2]);
  // Only three coincident points give b == 0, which would divide by zero. If just p0 and p1
  // coincide, t is 0 and the formula returns p1 - p0, again zero, which makes the caller widen its
  // step.
  if (b == 0.0f) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  const float t = a / b;
  // With equal chords t is 0.5 and this reduces to (p2 - p0) / 4, so the length is not that of a
  // unit tangent; callers use the direction and test for near zero.
  for (int k = 0; k < 3; ++k) out[k] = -(1 - t) * (1 - t) * p0[k] + (1 - 2 * t) * p1[k] + t * t * p2[k];
}

float grid_point_curvature(int nu, int nv, const float* points, int i, int j) {
  auto at = [&](int a, int b) { return points + 3 * (static_cast<size_t>(a) + static_cast<size_t>(b) * static_cast<size_t>(nu)); };
  const float* P = at(i, j);
  // The squared distance of P from the origin scales the zero test for the tangents below, so that
  // float noise on a part far from the origin is not taken for a direction.
  const float s = P[0] * P[0] + P[1] * P[1] + P[2] * P[2];
  auto len2 = [](const float* v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; };
  float tu[3], tv[3];
  // The step a grows until the tangent in i is long enough, which steps over repeated grid points.
  // Running off the grid first gives 0, so border points, where i - 1 or i + 1 is outside, have no
  // curvature.
  int a = 1;
  for (;; ++a) {
    if (i - a < 0 || i + a >= nu) return 0.0f;
    grid_tangent(at(i - a, j), P, at(i + a, j), tu);
    if (len2(tu) > 4e-9f * s) break;
  }
  int b = 1;
  for (;; ++b) {
    if (j - b < 0 || j + b >= nv) return 0.0f;
    grid_tangent(at(i, j - b), P, at(i, j + b), tv);
    if (len2(tv) > 4e-9f * s) break;
  }
  const float c[3] = {tu[1] * tv[2] - tu[2] * tv[1], tu[2] * tv[0] - tu[0] * tv[2], tu[0] * tv[1] - tu[1] * tv[0]};
  float n[3] = {0.0f, 0.0f, 0.0f};
  // Parallel tangents leave no normal; a zero normal makes every offset below 0, so the point
  // counts as flat.
  if (vec3f_normalize(c, n) != 0) n[0] = n[1] = n[2] = 0.0f;
  const float A = std::max({std::fabs(P[0]), std::fabs(P[1]), std::fabs(P[2])});
  // Offsets within the rounding of the grid's floats do not count as bending.
  const float allowance = A * 1e-7f * 10.0f;
  // Stays negative unless some neighbour lies at a positive distance, so callers can tell "nothing
  // measured" from a flat 0.
  float result = -1e10f;
  // Visits the eight neighbours at the steps found above, all inside the grid because the searches
  // checked both sides. On a circle of radius R the offset is about d * d / (2R), so h / dd tends
  // to 1 / (2R): R = 10 gives 0.05.
  for (int du = -a; du <= a; du += a)
    for (int dv = -b; dv <= b; dv += b) {
      if (du == 0 && dv == 0) continue;
      const int qi = i + du, qj = j + dv;
      if ((qi == 0 || qi == nu - 1) && (qj == 0 || qj == nv - 1)) continue;
      const float* Q = at(qi, qj);
      const float d[3] = {P[0] - Q[0], P[1] - Q[1], P[2] - Q[2]};
      const float h = std::max(0.0f, std::fabs(d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) - allowance);
      const float dd = len2(d);
      if (dd > 0.0f) result = std::max(result, h / dd);
    }
  return result;
}

float grid_point_curvature(const param_surface* s, int i, int j) {
  return grid_point_curvature(s->grid_nu, s->grid_nv, s->grid_points.data(), i, j);
}

namespace {

float max_size_of(const surface_record* s) { return s->tetra_size > 0.0f ? s->tetra_size : 1e10f; }

}  // namespace

// Leaves take the minimum over their index box, both end lines included, and inner nodes the
// minimum of their children. Every node visited gets its minms rewritten, and the surface's
// maximum size caps the result.
float grid_subsurface_reset_minsize(const surface_record* s, int nu, param_subsurface* node, const float* sizes) {
  float m = max_size_of(s);
  if (node->subsurfs[0] || node->subsurfs[1]) {
    for (sub_surface* c : node->subsurfs)
      if (c) m = std::min(m, grid_subsurface_reset_minsize(s, nu, static_cast<param_subsurface*>(c), sizes));
  } else if (sizes) {
    for (int j = node->index_lo[1]; j <= node->index_hi[1]; ++j)
      for (int i = node->index_lo[0]; i <= node->index_hi[0]; ++i)
        m = std::min(m, sizes[static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(nu)]);
  }
  node->minms = m;
  return m;
}

float param_subsurface_reset_minsize(const param_surface* s, param_subsurface* node, const float* sizes) {
  return grid_subsurface_reset_minsize(s, s->grid_nu, node, sizes);
}

float param_surface_define_sizearray(param_surface* s) {
  const float maxs = max_size_of(s);
  s->smallest_size = maxs;
  // Swapping with an empty vector also gives the memory back; the array stays empty when dev is
  // not positive, which the last line passes on as null.
  std::vector<float>().swap(s->grid_sizes);
  const int nu = s->grid_nu, nv = s->grid_nv;
  if (s->dev > 0.0f && nu >= 2 && nv >= 2) {
    s->grid_sizes.assign(static_cast<size_t>(nu) * static_cast<size_t>(nv), maxs);
    // A node with no neighbour off a line asks for the surface's minimum size; with no minimum
    // set it asks for nothing finer than the maximum (a size of 0 would ask for endless cells).
    const float floor_size = s->min > 0.0f ? s->min : maxs;
    // Only interior points are measured; border points keep the maximum size. For dev = 0.01 and c
    // = 0.25 the size is sqrt(0.04) = 0.2, then held between min and the maximum, the maximum
    // winning if they cross.
    for (int j = 1; j + 1 < nv; ++j)
      for (int i = 1; i + 1 < nu; ++i) {
        const float c = grid_point_curvature(s, i, j);
        float size = maxs;
        if (c < 0.0f)
          size = floor_size;
        else if (c > 0.0f)
          size = std::max(s->min, std::sqrt(s->dev / c));
        size = std::min(size, maxs);
        s->grid_sizes[static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(nu)] = size;
        s->smallest_size = std::min(s->smallest_size, size);
      }
  }
  return param_subsurface_reset_minsize(s, &s->root, s->grid_sizes.empty() ? nullptr : s->grid_sizes.data());
}

void grid_natural_sizes(const surface_record* s, int nu, int nv, const float* points, float natural,
                        std::vector<float>& sizes) {
  if (nu < 2 || nv < 2) return;
  if (sizes.empty()) sizes.assign(static_cast<size_t>(nu) * static_cast<size_t>(nv), max_size_of(s));
  float refinement = 10.0f;
  pj_natural_size_params(nullptr, &refinement, nullptr, nullptr);
  if (!(refinement > 0.0f)) refinement = 10.0f;
  for (int j = 1; j + 1 < nv; ++j)
    for (int i = 1; i + 1 < nu; ++i) {
      const float c = grid_point_curvature(nu, nv, points, i, j);
      if (c == 0.0f) continue;
      // Undoes the half in the measured curvature: c = 0.05 gives R = 10, hence a size of 6.7 at
      // refinement 10 and 3.35 at refinement 20. A negative c gives a negative size, which the
      // lower bound replaces by natural.
      const float R = 1.0f / (2.0f * c);
      const float size = R * 0.67f * 10.0f / refinement;
      float& g = sizes[static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(nu)];
      g = std::min(g, std::max(natural, size));
    }
}

float param_surface_natural_sizes(param_surface* s, float natural) {
  if (s->grid_nu < 2 || s->grid_nv < 2) return param_subsurface_reset_minsize(s, &s->root, nullptr);
  grid_natural_sizes(s, s->grid_nu, s->grid_nv, s->grid_points.data(), natural, s->grid_sizes);
  return param_subsurface_reset_minsize(s, &s->root, s->grid_sizes.data());
}

}  // namespace gridbrick
