// Queries of the faceted geometry on the whole model: proximity of other surfaces, segment
// touches and hits, the nearest and farthest hit of a segment, the parity of crossings, the
// point-inside test by rays, the nearest point among listed triangles, and the nearest point
// within a radius through the hierarchy of triangle boxes.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "cartesian/geometry/adt.h"
#include "cartesian/geometry/facet_bvh.h"
#include "cartesian/geometry/faceted_geometry.h"
#include "cartesian/geometry/predicates.h"
#include "geoprim/point_ops.h"
#include "geoprim/primitives.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

void corners_of(const FacetedGeometry& g, const int v[3], float t[3][3]) {
  for (int k = 0; k < 3; ++k) g.points[v[k]].to_float(t[k]);
}

void segment_box(const float s[6], double box[6]) {
  for (int i = 0; i < 3; ++i) {
    box[i] = std::fmin(double(s[i]), double(s[3 + i]));
    box[3 + i] = std::fmax(double(s[i]), double(s[3 + i]));
  }
}

}  // namespace

int FacetedGeometry::compute_proximity() {
  message_printer()("Computing proximity for tris...\n");
  const facet_model_source& src = facet_source();
  // A source without projection (a test's) leaves every proximity unset.
  if (!src.project_to_families_excl) return 0;
  // Every family number from 0 up to the highest one: the numbers start at 1 and may have gaps,
  // so the slot count alone would leave the family numbered highest out of the search.
  int n_families = src.family_table_size ? src.family_table_size() : 0;
  if (src.family_max_number && src.family_max_number() + 1 > n_families) n_families = src.family_max_number() + 1;
  std::vector<int> families(n_families > 0 ? n_families : 0);
  for (int f = 0; f < n_families; ++f) families[f] = f;
  for (FacetTriangle& t : tris) {
    double c[3], q[3], n[3];
    t.centroid(*this, c);
    int surface = -1;
    const int excluded = t.owner;
    // No distance limit: the largest float, as every caller of the projection passes it.
    src.project_to_families_excl(n_families, families.data(), 1, &excluded, c, static_cast<double>(FLT_MAX), q, n,
                                 &surface);
    if (surface >= 0) {
      const double d[3] = {q[0] - c[0], q[1] - c[1], q[2] - c[2]};
      t.proximity = static_cast<float>(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
    }
  }
  return 0;
}

int FacetedGeometry::triangle_touches_segment(const int v[3], const float segment[6]) const {
  float t[3][3];
  corners_of(*this, v, t);
  const int code = segment_triangle_code(t, segment, segment + 3);
  return (code == segtri_degenerate || code == '0') ? 0 : 1;
}

int FacetedGeometry::triangle_touches_segment_d(const FacetTriangle& tri, const double segment[6]) const {
  float s[6];
  for (int i = 0; i < 6; ++i) s[i] = static_cast<float>(segment[i]);
  return triangle_touches_segment(tri.v, s);
}

int FacetedGeometry::any_triangle_touches_segment(const int* list, int count, const float segment[6]) const {
  for (int i = 0; i < count; ++i) {
    if (triangle_touches_segment(tris[list[i]].v, segment)) return 1;
  }
  return 0;
}

int FacetedGeometry::triangle_segment_hit(const int v[3], const float segment[6], float hit[3]) const {
  float t[3][3];
  corners_of(*this, v, t);
  const int code = segment_triangle_intersection(t, segment, segment + 3, hit);
  return (code == segtri_degenerate || code == '0' || code == 'p') ? 0 : 1;
}

namespace {

// The crossings of the segment with the listed triangles, in list order (the tree's order).
int segment_hits_in_list(const FacetedGeometry& g, const box_item_list& list, const float segment[6],
                         float points_out[2][3], float normals_out[2][3], float tolerance, int all_hits) {
  if (list.empty()) return 0;
  int count = 0;
  float dist[2] = {0.0f, 0.0f};
  auto store = [&](int slot, const float h[3], const float n[3], float d) {
    for (int i = 0; i < 3; ++i) {
      points_out[slot][i] = h[i];
      normals_out[slot][i] = n[i];
    }
    dist[slot] = d;
  };
  for (int64_t item : list) {
    const FacetTriangle& t = g.tris[static_cast<std::size_t>(item)];
    float h[3];
    if (!g.triangle_segment_hit(t.v, segment, h)) continue;
    float n[3];
    t.normal_f(g, n);
    if (!all_hits) {
      store(0, h, n, 0.0f);
      return 1;
    }
    const float dx = h[0] - segment[0], dy = h[1] - segment[1], dz = h[2] - segment[2];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (count == 0) {
      store(0, h, n, d);
      count = 1;
    } else if (count == 1) {
      if (std::fabs(d - dist[0]) > tolerance) count = 2;
      if (dist[0] > d) {
        store(1, points_out[0], normals_out[0], dist[0]);
        store(0, h, n, d);
      } else {
        store(1, h, n, d);
      }
    } else if (d < dist[0]) {
      store(0, h, n, d);
    } else if (d > dist[1]) {
      store(1, h, n, d);
    }
  }
  return count;
}

}  // namespace

int FacetedGeometry::segment_intersections(const float segment[6], float points_out[2][3], float normals_out[2][3],
                                           float tolerance, int all_hits) const {
  double box[6];
  segment_box(segment, box);
  box_item_list list;
  query_tree(box, list);
  return segment_hits_in_list(*this, list, segment, points_out, normals_out, tolerance, all_hits);
}

int FacetedGeometry::segment_intersections_among(const box_item_list& nodes, const float segment[6],
                                                 float points_out[2][3], float normals_out[2][3], float tolerance,
                                                 int all_hits) const {
  double box[6];
  segment_box(segment, box);
  box_item_list list;
  for (int64_t at : nodes)
    if (tree.node_overlaps(at, box, box + 3)) list.push_back(tree.node_item(at));
  return segment_hits_in_list(*this, list, segment, points_out, normals_out, tolerance, all_hits);
}

void FacetedGeometry::tree_nodes_around(const float* points, int n, box_item_list& nodes) const {
  if (n <= 0) return;
  double box[6];
  for (int a = 0; a < 3; ++a) box[a] = box[3 + a] = double(points[a]);
  for (int i = 1; i < n; ++i)
    for (int a = 0; a < 3; ++a) {
      box[a] = std::fmin(box[a], double(points[3 * i + a]));
      box[3 + a] = std::fmax(box[3 + a], double(points[3 * i + a]));
    }
  (void)tree.query_nodes(box, box + 3, nodes);
}

int FacetedGeometry::first_segment_hit(const float segment[6], float point[3]) const {
  float pts[2][3], normals[2][3];
  const int result = segment_intersections(segment, pts, normals, FLT_MAX, 0);
  if (result) {
    for (int i = 0; i < 3; ++i) point[i] = pts[0][i];
  }
  return result;
}

int FacetedGeometry::crossing_parity(const double segment[6], int box_flag) const {
  double box[6];
  if (box_flag) {
    for (int i = 0; i < 6; ++i) box[i] = segment[i];
  } else {
    for (int i = 0; i < 3; ++i) {
      box[i] = std::fmin(segment[i], segment[3 + i]);
      box[3 + i] = std::fmax(segment[i], segment[3 + i]);
    }
  }
  box_item_list list;
  query_tree(box, list);
  if (list.empty()) return 2;
  int crossings = 0;
  for (int64_t item : list) {
    int valid = 0;
    crossings += tris[item].crosses_segment(*this, segment, &valid);
    if (!valid) return 0;
  }
  return (crossings & 1) ? 3 : 2;
}

int FacetedGeometry::point_inside(const double p[3]) const {
  double c[3], half_diag2 = 0.0;
  for (int i = 0; i < 3; ++i) {
    c[i] = (bbox_min[i] + bbox_max[i]) / 2.0;
    const double h = (bbox_max[i] - bbox_min[i]) / 2.0;
    half_diag2 += h * h;
  }
  const double R = std::sqrt(half_diag2);
  int state = 98765;
  int r = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    float dir[3];
    random_unit_direction(dir, state);
    (void)vec3f_normalize(dir, dir);
    const double segment[6] = {p[0], p[1], p[2], c[0] + dir[0] * 1.05 * R + 3e-7, c[1] + dir[1] * 1.05 * R + 3e-7,
                               c[2] + dir[2] * 1.05 * R + 3e-7};
    r = crossing_parity(segment, 0);
    if (r != 0) break;
  }
  return r;
}

void FacetedGeometry::candidate_boxes(int count, const int* list, candidate_box_list* boxes) const {
  const int n = std::min(count, candidate_box_list::capacity);
  // The candidates lie scattered over the model: their records are asked for together, so that
  // the loads overlap instead of each waiting for the one before.
  for (int k = 0; k < n; ++k) __builtin_prefetch(&tris[list[k]]);
  for (int k = 0; k < n; ++k) {
    const FacetTriangle& t = tris[list[k]];
    const double* p0 = points[t.v[0]].pt;
    const double* p1 = points[t.v[1]].pt;
    const double* p2 = points[t.v[2]].pt;
    // The box only culls: plain comparisons give the same box as fmin/fmax for the model's finite
    // points, without a library call per coordinate.
    for (int i = 0; i < 3; ++i) {
      const double lo = std::min(p0[i], std::min(p1[i], p2[i]));
      const double hi = std::max(p0[i], std::max(p1[i], p2[i]));
      // The closest point is a convex sum of the corners, off their box by a few roundings of the
      // largest coordinate; the margin is millions of times that. Rounding to float keeps order,
      // so the float closest point stays within the float box.
      const double margin = std::max(std::fabs(lo), std::fabs(hi)) * 0x1p-32;
      boxes->flo[i][k] = static_cast<float>(lo - margin);
      boxes->fhi[i][k] = static_cast<float>(hi + margin);
    }
  }
  boxes->count = n;
}

namespace {

// The distance the search measures from p to a closest point q: a float sum of the float
// coordinate differences. A box distance in the same arithmetic never exceeds it for a q in the box.
float measured_dist2(const double p[3], const double q[3]) {
  float d2 = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float d = static_cast<float>(p[i]) - static_cast<float>(q[i]);
    d2 += d * d;
  }
  return d2;
}

}  // namespace

float FacetedGeometry::measure_triangle(int triangle, const double p[3], double q[3], double n[3]) const {
  const FacetTriangle& t = tris[triangle];
  const double* p0 = points[t.v[0]].pt;
  const double* p1 = points[t.v[1]].pt;
  const double* p2 = points[t.v[2]].pt;
  closest_point_on_triangle(p0[0], p0[1], p0[2], p1[0], p1[1], p1[2], p2[0], p2[1], p2[2], p[0], p[1], p[2], q, n,
                            nullptr, nullptr);
  return measured_dist2(p, q);
}

double FacetedGeometry::triangle_box_dist2(int triangle, const double p[3]) const {
  const FacetTriangle& t = tris[triangle];
  const double* p0 = points[t.v[0]].pt;
  const double* p1 = points[t.v[1]].pt;
  const double* p2 = points[t.v[2]].pt;
  double lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    lo[i] = std::min(p0[i], std::min(p1[i], p2[i]));
    hi[i] = std::max(p0[i], std::max(p1[i], p2[i]));
  }
  return vec3_box_dist2(p, lo, hi);
}

void FacetedGeometry::nearest_in_boxes(const candidate_box_list& boxes, const int* list, const double p[3],
                                       double* best, double out_point[3], double out_normal[3],
                                       int* out_index) const {
  for (int k = 0; k < boxes.count; ++k) {
    if (!(triangle_box_dist2(list[k], p) < *best)) continue;
    double q[3], n[3];
    const float d2 = measure_triangle(list[k], p, q, n);
    if (d2 < *best) {
      *best = d2;
      for (int i = 0; i < 3; ++i) out_point[i] = q[i];
      (void)vec3_normalize(n, out_normal);
      *out_index = list[k];
    }
  }
}

void FacetedGeometry::nearest_in_boxes_culled(const candidate_box_list& boxes, const int* list, const double p[3],
                                              double* best, double out_point[3], double out_normal[3],
                                              int* out_index) const {
  // The walk in list order ends on the nearest measured triangle, the first of equally near ones,
  // whenever it reaches that one: its box is then nearer than anything taken before it. Which it
  // is does not depend on the order of measuring, so the triangles are measured nearest bound
  // first, and one whose bound exceeds the best so far (or equals it, later in the list) is never
  // measured. A bound is a measured distance once its triangle is measured.
  const int n = boxes.count;
  float low[candidate_box_list::capacity];
  int first = -1;
  const float fp[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
  // vec3_box_dist2_f's arithmetic (the same sum in the same order), written as selects so that
  // the bounds of several boxes are made at once.
  auto gap = [&](int i, int k) {
    const float below = boxes.flo[i][k] - fp[i], above = fp[i] - boxes.fhi[i][k];
    const float g = below < above ? above : below;
    return g < 0.0f ? 0.0f : g;
  };
  for (int k = 0; k < n; ++k) {
    const float g0 = gap(0, k), g1 = gap(1, k), g2 = gap(2, k);
    low[k] = ((0.0f + g0 * g0) + g1 * g1) + g2 * g2;
  }
  for (int k = 0; k < n; ++k)
    if (!std::isnan(low[k]) && (first < 0 || low[k] < low[first])) first = k;
  const double bound = *best;
  double found = bound;
  int at = -1;
  double q_at[3], n_at[3];
  // A bound that is no number proves nothing: that triangle is measured.
  auto may_win = [&](int k) {
    const double l = low[k];
    return !(l > found) && !(l == found && (at < 0 || k > at));
  };
  auto measure = [&](int k) {
    double q[3], nq[3];
    const float d2 = measure_triangle(list[k], p, q, nq);
    low[k] = d2;
    if (d2 < found || (d2 == found && at >= 0 && k < at)) {
      found = d2;
      at = k;
      for (int i = 0; i < 3; ++i) {
        q_at[i] = q[i];
        n_at[i] = nq[i];
      }
    }
  };
  if (first >= 0 && may_win(first)) measure(first);
  for (int k = 0; k < n; ++k)
    if (k != first && may_win(k)) measure(k);
  if (at < 0) return;
  // The walk reaches the answer when its box is nearer than every bound before it in the list and
  // the bound the search began with: whatever the walk holds at that point is one of those.
  double before = bound;
  for (int k = 0; k < at; ++k)
    if (low[k] < before) before = low[k];
  if (!(triangle_box_dist2(list[at], p) < before)) {
    nearest_in_boxes(boxes, list, p, best, out_point, out_normal, out_index);
    return;
  }
  *best = found;
  for (int i = 0; i < 3; ++i) out_point[i] = q_at[i];
  (void)vec3_normalize(n_at, out_normal);
  *out_index = list[at];
}

int FacetedGeometry::nearest_triangle_point(const candidate_box_list& boxes, const int* list, const double p[3],
                                            double bound2, double out_point[3], double out_normal[3],
                                            int* out_index) const {
  double best = bound2;
  nearest_in_boxes_culled(boxes, list, p, &best, out_point, out_normal, out_index);
  return best < bound2 ? 1 : 0;
}

int FacetedGeometry::nearest_triangle_point(int count, const int* list, const double p[3], double bound2,
                                            double out_point[3], double out_normal[3], int* out_index) const {
  // Longer lists go through in runs of the box list's size, the bound carried from run to run.
  double best = bound2;
  candidate_box_list boxes;
  for (int at = 0; at < count; at += candidate_box_list::capacity) {
    candidate_boxes(count - at, list + at, &boxes);
    nearest_in_boxes_culled(boxes, list + at, p, &best, out_point, out_normal, out_index);
  }
  return best < bound2 ? 1 : 0;
}

namespace {

// A lower bound of the distance the search measures from p (fp: its float coordinates) to a
// closest point of any triangle whose corners lie in the box lo..hi: candidate_boxes' widened
// float box and nearest_in_boxes_culled's sum. No number when a bound is none.
float box_lower_bound(const double lo[3], const double hi[3], const float fp[3]) {
  float s = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const double margin = std::max(std::fabs(lo[i]), std::fabs(hi[i])) * 0x1p-32;
    const float flo = static_cast<float>(lo[i] - margin), fhi = static_cast<float>(hi[i] + margin);
    const float below = flo - fp[i], above = fp[i] - fhi;
    const float g0 = below < above ? above : below;
    const float g = g0 < 0.0f ? 0.0f : g0;
    s = s + g * g;
  }
  return s;
}

// One search of a box's triangles through the hierarchy, nearer subtrees first: the answer is
// the least measured distance below bound2 and, of equal ones, the first in the order of the
// box's list (the tree's order), which is the one the walk over that list keeps.
struct box_search {
  box_search(const FacetedGeometry& geometry, const facet_bvh& index, const double* point, const double* query_box)
      : g(geometry), h(index), p(point), box(query_box) {
    for (int i = 0; i < 3; ++i) {
      fp[i] = static_cast<float>(p[i]);
      // The list's test is the tree's, on scaled numbers; a box farther off than a million times
      // the roundings of the scaling meets none of its boxes.
      const double slack =
          (std::fabs(box[i]) + std::fabs(box[3 + i]) + g.tree.scale_magnitude(i)) * 0x1p-30;
      lo[i] = box[i] - slack;
      hi[i] = box[3 + i] + slack;
    }
  }
  const FacetedGeometry& g;
  const facet_bvh& h;
  const double* p;
  const double* box;
  float fp[3];
  double lo[3], hi[3];

  [[nodiscard]] bool node_meets_box(const facet_bvh::node& nd) const {
    for (int i = 0; i < 3; ++i)
      if (!(double(nd.hi[i]) >= lo[i]) || !(double(nd.lo[i]) <= hi[i])) return false;
    return true;
  }
  [[nodiscard]] float node_bound(const facet_bvh::node& nd) const {
    const double l[3] = {nd.lo[0], nd.lo[1], nd.lo[2]}, u[3] = {nd.hi[0], nd.hi[1], nd.hi[2]};
    return box_lower_bound(l, u, fp);
  }
  // Visits the triangles of the box whose subtrees the threshold does not rule out, nearer
  // subtrees first, until take says stop (1 then).
  template <class Threshold, class Take>
  bool walk(Threshold&& threshold, Take&& take) const {
    struct entry {
      int32_t node;
      float low;
    };
    entry stack[2 * facet_bvh::max_depth + 2];
    int top = 0;
    const facet_bvh::node* nodes = h.nodes();
    if (!node_meets_box(nodes[0])) return false;
    stack[top++] = {0, node_bound(nodes[0])};
    while (top > 0) {
      const entry e = stack[--top];
      if (e.low > threshold()) continue;
      const facet_bvh::node& nd = nodes[e.node];
      if (nd.count > 0) {
        for (int k = nd.first; k < nd.first + nd.count; ++k)
          if (take(h.items()[k])) return true;
        continue;
      }
      entry child[2];
      int n_child = 0;
      for (int c = 0; c < 2; ++c) {
        const facet_bvh::node& cn = nodes[nd.first + c];
        if (node_meets_box(cn)) child[n_child++] = {nd.first + c, node_bound(cn)};
      }
      if (n_child == 2 && child[1].low > child[0].low) std::swap(child[0], child[1]);
      for (int c = 0; c < n_child; ++c) stack[top++] = child[c];
    }
    return false;
  }
};

}  // namespace

int FacetedGeometry::nearest_in_box_list(const double box[6], const double p[3], double bound2, double out_point[3],
                                         double out_normal[3], int* out_index, box_item_list& found,
                                         std::vector<int>& list) const {
  found.clear();
  (void)query_tree(box, found);
  list.clear();
  for (const int64_t item : found) list.push_back(static_cast<int>(item));
  return !list.empty() &&
         nearest_triangle_point(static_cast<int>(list.size()), list.data(), p, bound2, out_point, out_normal,
                                out_index) != 0;
}

const facet_bvh* FacetedGeometry::nearest_index() const {
  if (!boxes_hold_triangles_ || !has_tree()) return nullptr;
  if (!nearest_index_ready_.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> hold(nearest_index_lock_);
    if (!nearest_index_ready_.load(std::memory_order_relaxed)) {
      bool nodes_are_triangles = true;
      for (int t = 0; t < n_tris() && nodes_are_triangles; ++t) nodes_are_triangles = tree.node_item(t) == t;
      if (nodes_are_triangles && tree.n_nodes() == n_tris()) nearest_index_.build(*this);
      else nearest_index_.clear();
      nearest_index_ready_.store(true, std::memory_order_release);
    }
  }
  return nearest_index_.empty() ? nullptr : &nearest_index_;
}

void FacetedGeometry::drop_nearest_index() {
  nearest_index_.clear();
  nearest_index_ready_.store(false, std::memory_order_release);
}

int FacetedGeometry::nearest_in_box(const double p[3], double half, double bound2, double seed2, double* out_d2,
                                    double out_point[3], double out_normal[3], int* out_index, box_item_list& found,
                                    std::vector<int>& list) const {
  const double box[6] = {p[0] - half, p[1] - half, p[2] - half, p[0] + half, p[1] + half, p[2] + half};
  auto listed = [&] {
    const int hit = nearest_in_box_list(box, p, bound2, out_point, out_normal, out_index, found, list);
    // The measured distance of the answer, for the seed of a larger box.
    if (hit) *out_d2 = measured_dist2(p, out_point);
    return hit;
  };
  const facet_bvh* index = nearest_index();
  if (!index) return listed();
  const box_search search(*this, *index, p, box);
  // Nothing beyond limit can be the answer (a triangle of the box is known to be as near).
  double limit = std::min(seed2, bound2);
  double best = bound2;
  int at = -1;
  int32_t at_rank = 0;
  double q_at[3] = {0.0, 0.0, 0.0}, n_at[3] = {0.0, 0.0, 0.0};
  const auto threshold = [&] { return at < 0 ? limit : std::min(limit, best); };
  const auto take = [&](int32_t t) {
    const FacetTriangle& tri = tris[static_cast<std::size_t>(t)];
    if (box_lower_bound(tri.bbox_min, tri.bbox_max, search.fp) > threshold()) return false;
    if (!tree.node_overlaps(t, box, box + 3)) return false;
    double q[3], n[3];
    const float d2 = measure_triangle(t, p, q, n);
    const int32_t rank = index->rank(t);
    if (d2 < best || (d2 == best && at >= 0 && rank < at_rank)) {
      best = d2;
      at = t;
      at_rank = rank;
      for (int i = 0; i < 3; ++i) {
        q_at[i] = q[i];
        n_at[i] = n[i];
      }
    }
    return false;
  };
  (void)search.walk(threshold, take);
  // A seed from a smaller box is a triangle of this one: the best is at least as near. Should the
  // roundings of the boxes have left it out, the search goes again without it.
  if (seed2 < bound2 && (at < 0 || best > seed2)) {
    limit = bound2;
    best = bound2;
    at = -1;
    (void)search.walk(threshold, take);
  }
  if (at < 0) return 0;
  // The walk over the list measures a triangle only when its box is nearer than the best before
  // it; the first nearest triangle is its answer when that walk reaches it. It does when the box
  // is no farther than the answer's measured distance (every triangle before it measures
  // farther), else when no triangle before it in the list measures as near as its box.
  const double reach = triangle_box_dist2(at, p);
  if (!(reach <= best)) {
    if (!(reach < bound2)) return listed();
    const bool near_before = search.walk([&] { return reach; }, [&](int32_t t) {
      if (index->rank(t) >= at_rank) return false;
      const FacetTriangle& tri = tris[static_cast<std::size_t>(t)];
      if (box_lower_bound(tri.bbox_min, tri.bbox_max, search.fp) > reach) return false;
      if (!tree.node_overlaps(t, box, box + 3)) return false;
      double q[3], n[3];
      return double(measure_triangle(t, p, q, n)) <= reach;
    });
    if (near_before) return listed();
  }
  *out_d2 = best;
  for (int i = 0; i < 3; ++i) out_point[i] = q_at[i];
  (void)vec3_normalize(n_at, out_normal);
  *out_index = at;
  return 1;
}

int FacetedGeometry::nearest_point_within(const double p[3], double r, box_item_list& found, std::vector<int>& list,
                                          double out_point[3], double out_normal[3], int* out_index) const {
  const double bound2 = r * r;
  // An answer nearer than a box's half-side (with a margin far above the rounding of its distance)
  // has every triangle as near or nearer meeting that box. Boxes doubling from r / 256: a point on
  // or near a dense surface (triangles far smaller than r, as on scans) asks for the triangles of
  // a box about its distance wide, where the box of r holds thousands. Each box holds the ones
  // before it, so an answer of one bounds the next one's search.
  double seed2 = bound2;
  for (double half = r / 256.0; half < r; half *= 2.0) {
    double measured = 0.0;
    if (!nearest_in_box(p, half, bound2, seed2, &measured, out_point, out_normal, out_index, found, list)) continue;
    seed2 = measured;
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i) d2 += (out_point[i] - p[i]) * (out_point[i] - p[i]);
    if (d2 <= 0.98 * half * half) return 1;
  }
  double measured = 0.0;
  return nearest_in_box(p, r, bound2, seed2, &measured, out_point, out_normal, out_index, found, list);
}

}  // namespace gridbrick
