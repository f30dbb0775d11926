#include "cartesian/convert/smoothing_cache.h"

#include <algorithm>

#include "geometry/pre_point_surfaces.h"

namespace gridbrick {

int smoothing_pass_cache::projection_triangles(const CartMesh& mesh, const base_vertex* v,
                                               int out[max_projection_candidates]) {
  if (v != visited_ || place_ < 0) return vertex_projection_triangles(mesh, v, out);
  const auto at = static_cast<std::size_t>(place_);
  if (at >= lists_.size()) lists_.resize(at + 1);
  kept_list& kept = lists_[at];
  if (kept.vertex == v) {
    std::copy(pool_.begin() + kept.offset, pool_.begin() + kept.offset + kept.count, out);
    return static_cast<int>(kept.count);
  }
  const int count = vertex_projection_triangles(mesh, v, out);
  kept.vertex = v;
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

}  // namespace gridbrick
