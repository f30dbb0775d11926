#include "cartesian/fitting/smoothing_cache.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <utility>

#include "geometry/pre_point.h"
#include "geometry/pre_point_surfaces.h"
#include "mesh/element.h"
#include "mesh/std_mesh.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

bool by_vertex(const base_vertex* a, const base_vertex* b) { return std::less<const base_vertex*>()(a, b); }

// The cache the element and vertex hooks report to while a smoothing_edit_scope lives (the hooks
// carry no user data).
smoothing_pass_cache* edits_reported_to = nullptr;

}  // namespace

int smoothing_pass_cache::projection_triangles(const CartMesh& mesh, const base_vertex* v,
                                               int out[max_projection_candidates]) {
  if (v != visited_ || place_ < 0) return vertex_projection_triangles(mesh, v, out);
  const auto at = static_cast<std::size_t>(place_);
  if (at >= lists_.size()) lists_.resize(at + 1);
  kept_list& kept = lists_[at];
  if (kept.vertex != v && !kept_by_vertex_.empty()) {
    const auto found =
        std::lower_bound(kept_by_vertex_.begin(), kept_by_vertex_.end(), v,
                         [](const kept_list& k, const base_vertex* w) { return by_vertex(k.vertex, w); });
    if (found != kept_by_vertex_.end() && found->vertex == v) kept = *found;
  }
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
  kept_by_vertex_.clear();
  pool_.clear();
  visited_ = nullptr;
  edited_.clear();
  destroyed_.clear();
}

void smoothing_pass_cache::forget_edited_candidates() {
  std::sort(destroyed_.begin(), destroyed_.end(), by_vertex);
  auto destroyed = [this](const base_vertex* v) {
    return std::binary_search(destroyed_.begin(), destroyed_.end(), v, by_vertex);
  };
  // The surface elements at a reported vertex name the rest: the vertices they share.
  std::vector<const base_vertex*> forgotten = edited_;
  for (const base_vertex* v : edited_) {
    if (destroyed(v)) continue;
    element* e;
    for (int i = vertex_incidence_first(const_cast<base_vertex*>(v), e); e; i = vertex_incidence_next(e, i))
      if (e->topo_dim() == 2)
        for (int k = 0; k < e->n_verts(); ++k) forgotten.push_back(e->vert(k));
  }
  forgotten.insert(forgotten.end(), destroyed_.begin(), destroyed_.end());
  std::sort(forgotten.begin(), forgotten.end(), by_vertex);
  auto is_forgotten = [&forgotten](const base_vertex* v) {
    return std::binary_search(forgotten.begin(), forgotten.end(), v, by_vertex);
  };
  std::vector<kept_list> kept;
  for (const kept_list& k : kept_by_vertex_)
    if (!is_forgotten(k.vertex)) kept.push_back(k);
  for (const kept_list& k : lists_)
    if (k.vertex && !is_forgotten(k.vertex)) kept.push_back(k);
  // A vertex gathered again after the last edits has its newest list last: that one stays.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const kept_list& a, const kept_list& b) { return by_vertex(a.vertex, b.vertex); });
  std::vector<kept_list> unique;
  for (const kept_list& k : kept) {
    if (!unique.empty() && unique.back().vertex == k.vertex)
      unique.back() = k;
    else
      unique.push_back(k);
  }
  kept_by_vertex_ = std::move(unique);
  lists_.clear();
  visited_ = nullptr;
  edited_.clear();
  destroyed_.clear();
}

void smoothing_edit_scope::report_element(element* e, int*) {
  if (!edits_reported_to) return;
  for (int k = 0; k < e->n_verts(); ++k) edits_reported_to->edited_.push_back(e->vert(k));
}

void smoothing_edit_scope::report_destroyed_vertex(std_vertex* v, std_mesh*) {
  if (edits_reported_to) edits_reported_to->destroyed_.push_back(v);
}

smoothing_edit_scope::smoothing_edit_scope(smoothing_pass_cache& cache) {
  GB_ASSERT(!edits_reported_to && "one smoothing_edit_scope at a time");
  edits_reported_to = &cache;
  add_update_on_connect(0, report_element, 0);
  add_update_on_connect(0, report_element, 1);
  add_vertex_delete_hook(report_destroyed_vertex, nullptr);
}

smoothing_edit_scope::~smoothing_edit_scope() {
  remove_vertex_delete_hook(report_destroyed_vertex, nullptr);
  remove_update_on_change(0, report_element, 1);
  remove_update_on_change(0, report_element, 0);
  edits_reported_to = nullptr;
}

int smoothing_pass_cache::boundary_family() {
  if (boundary_family_ == -2) boundary_family_ = family_number("BOUNDARY", nullptr, 0);
  return boundary_family_;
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

namespace {

// The distance from p to the box [lo, hi] as the point distance is computed: each gap is never
// more than the point's own coordinate difference (rounding is monotonic), so the box distance is
// never more than the distance computed for any point inside it.
double box_distance(const double p[3], const double lo[3], const double hi[3]) {
  double g[3];
  for (int k = 0; k < 3; ++k) g[k] = p[k] < lo[k] ? lo[k] - p[k] : (p[k] > hi[k] ? p[k] - hi[k] : 0.0);
  return std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
}

}  // namespace

int smoothing_pass_cache::build_point_node(int begin, int end) {
  const int at = static_cast<int>(point_nodes_.size());
  point_node node;
  node.begin = begin;
  node.end = end;
  for (int k = 0; k < 3; ++k) {
    node.lo[k] = points_[static_cast<std::size_t>(begin)].at[k];
    node.hi[k] = node.lo[k];
  }
  for (int i = begin + 1; i < end; ++i)
    for (int k = 0; k < 3; ++k) {
      node.lo[k] = std::min(node.lo[k], points_[static_cast<std::size_t>(i)].at[k]);
      node.hi[k] = std::max(node.hi[k], points_[static_cast<std::size_t>(i)].at[k]);
    }
  point_nodes_.push_back(node);
  constexpr int leaf_size = 8;
  if (end - begin <= leaf_size) return at;
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (node.hi[k] - node.lo[k] > node.hi[axis] - node.lo[axis]) axis = k;
  const int mid = begin + (end - begin) / 2;
  std::nth_element(points_.begin() + begin, points_.begin() + mid, points_.begin() + end,
                   [axis](const kept_point& a, const kept_point& b) { return a.at[axis] < b.at[axis]; });
  const int left = build_point_node(begin, mid);
  const int right = build_point_node(mid, end);
  point_nodes_[static_cast<std::size_t>(at)].left = left;
  point_nodes_[static_cast<std::size_t>(at)].right = right;
  return at;
}

void smoothing_pass_cache::nearest_pre_point(const double p[3], double q[3], int* index) {
  if (!points_built_) {
    const int n = pj_n_pre_points();
    for (int i = 0; i < n; ++i) {
      const pre_point* pp = pj_pre_point(i);
      // A point with a coordinate that is no finite number is never nearest: its distance is no
      // number or infinite, above the scan's starting bound.
      if (!pp || !std::isfinite(pp->location[0]) || !std::isfinite(pp->location[1]) ||
          !std::isfinite(pp->location[2]))
        continue;
      points_.push_back({{pp->location[0], pp->location[1], pp->location[2]}, i, pp->id});
    }
    if (!points_.empty()) (void)build_point_node(0, static_cast<int>(points_.size()));
    points_built_ = true;
  }
  // The same distance and bound as the scan; ties go to the earlier point of the model's list.
  // That rule picks the least (distance, place in the list) whatever the order the points are
  // seen in, so a walk that skips only boxes farther than the best gives the scan's answer.
  double best = 3.4028234663852886e38;
  int best_order = INT_MAX, best_id = -1;
  const auto consider = [&](const kept_point& s) {
    const double dx = s.at[0] - p[0], dy = s.at[1] - p[1], dz = s.at[2] - p[2];
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (d < best || (d == best && best_id >= 0 && s.order < best_order)) {
      best = d;
      best_order = s.order;
      best_id = s.id;
    }
  };
  if (!point_nodes_.empty()) {
    // Pending nodes with their box distances; the nearer child is taken first.
    struct pending {
      int node;
      double distance;
    };
    pending stack[128];
    int depth = 0;
    stack[depth++] = {0, box_distance(p, point_nodes_[0].lo, point_nodes_[0].hi)};
    while (depth > 0) {
      const pending top = stack[--depth];
      if (top.distance > best) continue;
      const point_node& node = point_nodes_[static_cast<std::size_t>(top.node)];
      if (node.left < 0) {
        for (int i = node.begin; i < node.end; ++i) consider(points_[static_cast<std::size_t>(i)]);
        continue;
      }
      const point_node& a = point_nodes_[static_cast<std::size_t>(node.left)];
      const point_node& b = point_nodes_[static_cast<std::size_t>(node.right)];
      pending near{node.left, box_distance(p, a.lo, a.hi)};
      pending far{node.right, box_distance(p, b.lo, b.hi)};
      if (far.distance < near.distance) std::swap(near, far);
      stack[depth++] = far;
      stack[depth++] = near;
    }
  }
  *index = best_id;
  const pre_point* found = best_id >= 0 ? pj_pre_point(best_id) : nullptr;
  for (int k = 0; k < 3; ++k) q[k] = found ? found->location[k] : 0.0;
}

}  // namespace gridbrick
