/*
 * Remembers answers that would otherwise be searched for again: the projection triangles of a
 * vertex, the surfaces of a pre-point, and the pre-points sorted by x for the nearest-point
 * search. Triangle lists lie end to end in one pool and are found by the visited vertex's place.
 * forget_candidates drops these lists alone; the pre-point tables are filled on first use and
 * outlive it.
 */
#include "cartesian/convert/smoothing_cache.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "geometry/pre_point.h"
#include "geometry/pre_point_surfaces.h"

namespace gridbrick {

int smoothing_pass_cache::projection_triangles(const CartMesh& mesh, const base_vertex* v,
                                               int out[max_projection_candidates]) {
  // Only the vertex being visited has a place, so any other is searched for directly and not
  // stored.
  if (v != visited_ || place_ < 0) return vertex_projection_triangles(mesh, v, out);
  const auto at = static_cast<std::size_t>(place_);
  if (at >= lists_.size()) lists_.resize(at + 1);
  kept_list& kept = lists_[at];
  // A place may hold another vertex's list, so the vertex is compared too; on a mismatch the entry
  // is overwritten and the old numbers stay unused in the pool.
  if (kept.vertex == v) {
    std::copy(pool_.begin() + kept.offset, pool_.begin() + kept.offset + kept.count, out);
    return static_cast<int>(kept.count);
  }
  const int count = vertex_projection_triangles(mesh, v, out);
  kept.vertex = v;
  // Must be read before the insert: with 10 numbers in the pool, a list of 3 gets offset 10 and
  // fills 10 to 12.
  kept.offset = static_cast<uint32_t>(pool_.size());
  kept.count = static_cast<uint32_t>(count);
  pool_.insert(pool_.end(), out, out + count);
  return count;
}

void smoothing_pass_cache::forget_candidates() {
  lists_.clear();
  pool_.clear();
  visited_ = nullptr;
}

// The index must not be negative. The returned reference holds only until a call with a higher
// index, which may move the lists.
const std::vector<int>& smoothing_pass_cache::pre_point_surfaces(int point_index) {
  const auto at = static_cast<std::size_t>(point_index);
  if (at >= point_known_.size()) {
    point_known_.resize(at + 1, 0);
    point_surfaces_.resize(at + 1);
  }
  if (!point_known_[at]) {
    (void)pj_pre_point_surfaces(point_index, &point_surfaces_[at]);
    point_known_[at] = 1;
  }
  return point_surfaces_[at];
}

void smoothing_pass_cache::nearest_pre_point(const double p[3], double q[3], int* index) {
  if (!points_sorted_) {
    const int n = pj_n_pre_points();
    for (int i = 0; i < n; ++i) {
      const pre_point* pp = pj_pre_point(i);
      // A point without a number for x is never nearest (its distance is no number either).
      if (!pp || std::isnan(pp->location[0])) continue;
      by_x_.push_back({{pp->location[0], pp->location[1], pp->location[2]}, i, pp->id});
    }
    std::stable_sort(by_x_.begin(), by_x_.end(),
                     [](const sorted_point& a, const sorted_point& b) { return a.at[0] < b.at[0]; });
    points_sorted_ = true;
  }
  // The same distance and bound as the scan; ties go to the earlier point of the model's list.
  double best = 3.4028234663852886e38;
  int best_order = INT_MAX, best_id = -1;
  const auto consider = [&](const sorted_point& s) {
    const double dx = s.at[0] - p[0], dy = s.at[1] - p[1], dz = s.at[2] - p[2];
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The walk goes by x, not by list order, so an equal distance is settled by the order: of
    // points 5 and 2 equally far away, 2 wins whichever comes first.
    if (d < best || (d == best && best_id >= 0 && s.order < best_order)) {
      best = d;
      best_order = s.order;
      best_id = s.id;
    }
  };
  // The distance is never below the x gap (less a rounding), and the gaps grow away from p.
  const auto beyond = [&](const sorted_point& s) { return std::fabs(s.at[0] - p[0]) * (1.0 - 1e-9) > best; };
  const auto first = std::lower_bound(by_x_.begin(), by_x_.end(), p[0],
                                      [](const sorted_point& s, double x) { return s.at[0] < x; });
  // Walks right, then left, until the x gap alone exceeds the best distance. For p at x = 5 and
  // points on its axis at 0, 4 and 10, it takes 10 (distance 5), then 4 (distance 1), and stops at
  // 0.
  for (auto it = first; it != by_x_.end() && !beyond(*it); ++it) consider(*it);
  for (auto it = first; it != by_x_.begin();) {
    --it;
    if (beyond(*it)) break;
    consider(*it);
  }
  *index = best_id;
  // With no point found, index is -1 and q is the origin, so the caller must test index.
  const pre_point* found = best_id >= 0 ? pj_pre_point(best_id) : nullptr;
  for (int k = 0; k < 3; ++k) q[k] = found ? found->location[k] : 0.0;
}

}  // namespace gridbrick
