// Matching of the two chains of a trimmed piece that run along the same model curves from both
// sides (a slit, a seam gone along and back): the side with fewer points is re-sampled at the
// other side's arc-length fractions, so that ring building and triangulation see equal sides.
#pragma once

#include <vector>

#include "geometry/param_subsurface.h"

namespace gridbrick {

struct param_surface;

// What a re-sampling replaced (slot 0 for a single chain): the caller releases it after its
// attempt (or puts it back).
struct chain_match_replaced {
  std::vector<double> pnts[2];
  std::vector<coedge_param_ref> refs[2];
  int old_count[2] = {0, 0};
};

// The strip between two matched chains of equal count n: per-chain (u,v) boxes (umin, vmin, umax,
// vmax) and 2 (n - 1) triangles, three corners each, naming the chains by their index in the piece.
struct chain_strip {
  double boxes[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
  std::vector<vertex_ref> triangles;
};

// The surface a piece's chains lie on, as the matching reads it: the record (its loops, the
// sampled projection onto it), the surface point of a (u,v) point and the period of each closed
// direction (0 for an open one).
struct chain_match_surface {
  surface_record* record = nullptr;
  void (*eval)(void* surface, const double uv[2], double p[3]) = nullptr;
  void* eval_surface = nullptr;
  double period[2] = {0.0, 0.0};
};
// The form of the trimmed surface s (no record when it has no spline).
chain_match_surface trimmed_match_surface(param_surface* s);

// Re-samples chains first and first + 1 of the piece (pair_size 2) when the second starts back
// along the way the first ended and both run alongside the same curves; or (pair_size 1) the one
// chain first that runs out along a curve A, back along a curve B and on along A, its A and B
// sides matched and joined back (A first). 1 when re-sampled, else 0 with the chains unchanged
// but for points that lie on no curve or make a spike on one. With strip given and equal counts
// afterwards, a pair's strip triangles are added to it. The curve projections of the call use
// the refinement setting 20 on this thread only.
[[nodiscard]] int match_chain_pair(const chain_match_surface& ms, param_subsurface* piece, int first, int pair_size,
                                   chain_match_replaced* replaced, chain_strip* strip, int with_refs);
// The same on the trimmed surface s.
[[nodiscard]] int match_chain_pair(param_surface* s, param_subsurface* piece, int first, int pair_size,
                                   chain_match_replaced* replaced, chain_strip* strip, int with_refs);

// Places m points on the 3D polyline of n points at the given arc-length fractions (first and last
// at the polyline's ends); every output point is the first input point when n < 2 or the
// polyline has no length.
void resample_polyline_by_fractions(const double* fractions, const double* points, double* out, int n, int m);

}  // namespace gridbrick
