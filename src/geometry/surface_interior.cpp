// Directions into a surface from its boundary, and triangle areas.
#include "geometry/surface_interior.h"

#include <cfloat>
#include <cmath>

#include "geometry/line_hits.h"
#include "geometry/param_surface.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geometry/surface_kind.h"
#include "geometry/trim_classify.h"

namespace gridbrick {

namespace {

// The output must not be one of the inputs, since o is written while a and b are still being read.
void crossf(const float* a, const float* b, float* o) {
  o[0] = a[1] * b[2] - a[2] * b[1];
  o[1] = a[2] * b[0] - a[0] * b[2];
  o[2] = a[0] * b[1] - a[1] * b[0];
}

// A vector of length FLT_MIN or less becomes zero instead of being divided; so does one whose
// length is NaN, because the comparison then fails.
void unit(float* v) {
  const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (l > FLT_MIN)
    for (int k = 0; k < 3; ++k) v[k] /= l;
  else
    v[0] = v[1] = v[2] = 0.0f;
}

// Points from the nearest edge of triangle (p0, p1, p2) towards the far corner; w1, w2 the
// triangle coordinates of the foot point.
void triangle_rule(const float* p0, const float* p1, const float* p2, double s, double t, float out[3]) {
  // The weights belong to p0, p1 and p2 in that order. The corner with the smallest weight is R,
  // and the edge AB opposite it counts as the nearest. For s = 0.5 and t = 0.4 the weights are
  // 0.1, 0.5 and 0.4, so R is p0 and the edge runs from p1 to p2. On a tie the lower index wins.
  const float w[3] = {static_cast<float>(1.0 - s - t), static_cast<float>(s), static_cast<float>(t)};
  const float* P[3] = {p0, p1, p2};
  int r = 0;
  for (int k = 1; k < 3; ++k)
    if (w[k] < w[r]) r = k;
  const float* R = P[r];
  const float* A = P[(r + 1) % 3];
  const float* B = P[(r + 2) % 3];
  float ba[3], ra[3], n[3];
  for (int k = 0; k < 3; ++k) {
    ba[k] = B[k] - A[k];
    ra[k] = R[k] - A[k];
  }
  // (ba x ra) x ba is the part of ra perpendicular to the edge, scaled by the edge's squared
  // length, so it points towards R whichever way the triangle is wound.
  crossf(ba, ra, n);
  crossf(n, ba, out);
  unit(out);
}

}  // namespace

bool surface_interior_direction(const surface_record* r, const double uv[2], float out[3]) {
  const param_surface* s = as_param_surface(r);
  if (!s || !s->spline) return false;
  double blocks[12] = {0};
  float du[3], dv[3], N[3];
  // Fills du, dv and the normal N = du x dv for the given parameters. Both branches below rely on
  // it having run first.
  auto derivs = [&](const double* at) {
    eval_surface_derivs(*s->spline, at, blocks, nullptr);
    for (int k = 0; k < 3; ++k) {
      du[k] = static_cast<float>(blocks[3 + k]);
      dv[k] = static_cast<float>(blocks[6 + k]);
    }
    crossf(du, dv, N);
  };
  const param_subsurface& root = s->root;
  if (root.n_loops() > 0) {
    // Room for eight (u,v) pairs, the first being the point asked for. The derivatives are taken
    // at the first pair after periodic_images has run, so they match the array given to the chain
    // search.
    double images[16] = {uv[0], uv[1]};
    int n = 1;
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    periodic_images(s, 0, images, &n, lo, hi, nullptr, nullptr);
    derivs(images);
    int chain = -1, f = 0;
    (void)nearest_chain_feature(root.n_loops(), root.loops().data(), nullptr, images, 0.0f, nullptr, nullptr, &chain,
                                &f, nullptr, nullptr, nullptr, nullptr);
    if (chain < 0) return false;
    const uv_chain& c = root.loops()[static_cast<size_t>(chain)];
    if (c.npnts() < 2) return false;
    // Turns the feature number into a segment index: a negative f gives -1 - f, so -3 means
    // segment 2; otherwise the segment ending at point f is used, so 3 also means segment 2. Point
    // 0 has none before it and takes segment 0.
    int seg = f < 0 ? -1 - f : f - 1;
    if (seg < 0) seg = 0;
    // e is the segment's step in u and d its step in v; chain points are stored as u, v pairs.
    const float e = static_cast<float>(c.pnts[static_cast<size_t>(2 * seg + 2)] - c.pnts[static_cast<size_t>(2 * seg)]);
    const float d = static_cast<float>(c.pnts[static_cast<size_t>(2 * seg + 3)] - c.pnts[static_cast<size_t>(2 * seg + 1)]);
    float T[3], L[3];
    for (int k = 0; k < 3; ++k) {
      // T is the chain's direction on the surface. L is the image of (-d, e), the step turned a
      // quarter to the left in the parameter plane; it only decides the sign of N x T below, so
      // the result points to the left of the chain.
      T[k] = e * du[k] + d * dv[k];
      L[k] = -d * du[k] + e * dv[k];
    }
    crossf(N, T, out);
    if (out[0] * L[0] + out[1] * L[1] + out[2] * L[2] < 0)
      for (int k = 0; k < 3; ++k) out[k] = -out[k];
    return true;
  }
  derivs(uv);
  const double umin = s->param_start[0], vmin = s->param_start[1], umax = s->param_end[0], vmax = s->param_end[1];
  // The signs tell on which side of the box's two diagonals the point lies, which cuts the box
  // into four triangles with one side each. In a unit box (0.9, 0.5) gives main_side -0.4 and
  // anti_side 0.4, hence the side u = umax. The exact centre gives 0 for both and falls to v =
  // vmin.
  const double main_side = (umax - umin) * (uv[1] - vmin) - (vmax - vmin) * (uv[0] - umin);
  const double anti_side = (umax - umin) * (uv[1] - vmax) + (vmax - vmin) * (uv[0] - umin);
  const bool above_main = main_side > 0, above_anti = anti_side > 0;
  const float* side;
  float inward[3];
  float sign;
  if (above_anti && !above_main) {
    side = dv, sign = -1.0f;
    for (int k = 0; k < 3; ++k) inward[k] = sign * du[k];
  } else if (above_anti && above_main) {
    side = du, sign = -1.0f;
    for (int k = 0; k < 3; ++k) inward[k] = sign * dv[k];
  } else if (!above_anti && !above_main) {
    side = du, sign = 1.0f;
    for (int k = 0; k < 3; ++k) inward[k] = dv[k];
  } else {
    side = dv, sign = 1.0f;
    for (int k = 0; k < 3; ++k) inward[k] = du[k];
  }
  // side x N is tangent to the surface and perpendicular to the side; inward serves only to choose
  // between its two directions.
  crossf(side, N, out);
  if (out[0] * inward[0] + out[1] * inward[1] + out[2] * inward[2] < 0)
    for (int k = 0; k < 3; ++k) out[k] = -out[k];
  return true;
}

void pj_surface_interior(int id, const double p[3], float out[3]) {
  surface_record* s = pj_surface(id);
  if (!s) {
    myprintf("illegal ident in pj_surface_interior\n");
    return;
  }
  sub_surface* root = subsurface(s);
  double point[3], normal[3], params[4] = {0, 0, 0, 0};
  int found = -1;
  // The projection has no distance limit. If it finds nothing, out keeps the caller's values.
  if (!root || !pj_project_to_tree_list(1, &root, p, DBL_MAX, point, normal, &found, params, 0, 0)) return;
  if (s->type == PARAM_SURFACE_TYPE) {
    (void)surface_interior_direction(s, params, out);
  } else if (s->type == UNSTRUCT_SURFACE_TYPE) {
    const unstruct_surface* u = static_cast<const unstruct_surface*>(s);
    // The corner indices come out of the projection record and are checked against npnts before
    // they are used to address pnts.
    int corners[3];
    projection_record_triangle(params, corners);
    for (int c : corners)
      if (c < 0 || c >= u->npnts) return;
    // For a triangulated surface params[0] and params[1] are the foot point's weights for the
    // second and third corner, not surface parameters.
    triangle_rule(u->pnts + 3 * corners[0], u->pnts + 3 * corners[1], u->pnts + 3 * corners[2], params[0], params[1],
                  out);
  } else if (s->type == IPROJ_SURFACE_TYPE) {
    // A reference surface's geometry is its CAD object's, which this program does not have.
    return;
  } else {
    myprintf("illegal surface type in pj_surface_interior\n");
  }
}

// For (0,0,0), (3,0,0) and (0,4,0) the cross product is (0,0,12) and the area 6; corners on one
// line give 0.
float triangle_area_f(const float* a, const float* b, const float* c) {
  float e[3], f[3], n[3];
  for (int k = 0; k < 3; ++k) {
    e[k] = b[k] - a[k];
    f[k] = c[k] - a[k];
  }
  crossf(e, f, n);
  return 0.5f * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

namespace {
// The triangle callback of surfaces_total_area; data points to its running float sum.
int add_area(const float* a, const float* b, const float* c, float, void* data) {
  *static_cast<float*>(data) += triangle_area_f(a, b, c);
  return 0;
}
}  // namespace

// One sum runs through all the surfaces, so an id listed twice counts twice and an empty list
// gives 0.
float surfaces_total_area(int count, const int* ids) {
  float sum = 0.0f;
  for (int i = 0; i < count; ++i) {
    surface_record* s = pj_surface(ids[i]);
    if (!s) continue;
    (void)traverse_triangles(s, 0, add_area, nullptr, &sum, nullptr);
  }
  return sum;
}

}  // namespace gridbrick
