// Proximity of curves through their search trees.
#include "geometry/curve_proximity.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <vector>

#include "geometry/curve_ops.h"
#include "geometry/curve_projection.h"
#include "geoprim/primitives.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Finds where two sets of curves come close by descending their box trees in pairs.
// pj_curve_intersect turns curve numbers into tree roots and seeds a pair list, which
// curve_pairs_closest splits level by level while dropping pairs whose boxes lie farther apart
// than a bound. The surviving pairs go to sub_curve_closest_approach, which walks the segments
// under one node and, inside that walk, the segments under the other, with an approach record
// carrying the best finding through both callbacks. Distances stay squared throughout, so a
// tolerance has to be squared before it is compared with them.
float gap2(const float* a, const float* b) {
  const float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return x * x + y * y + z * z;
}

void segment_box(const float* a, const float* b, float* lo, float* hi) {
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::min(a[k], b[k]);
    hi[k] = std::max(a[k], b[k]);
  }
}

// State passed as the data pointer through both traversals. best starts at the caller's bound and
// only shrinks; pa and pb point to the caller's arrays and are written together with best, so they
// belong to its value. a0, a1, alo and ahi describe one segment of a and hold for one inner walk
// over b.
struct approach {
  const sub_curve* b = nullptr;
  float best = 0;
  float* pa = nullptr;
  float* pb = nullptr;
  // the segment of a being compared
  const float* a0 = nullptr;
  const float* a1 = nullptr;
  float alo[3], ahi[3];
};

// Only a strictly smaller distance replaces the finding, so ties keep the earlier points and a
// candidate equal to the starting bound leaves pa and pb unwritten.
void offer(approach* s, const float* p, const float* q) {
  const float d = gap2(p, q);
  if (d < s->best) {
    s->best = d;
    for (int k = 0; k < 3; ++k) {
      s->pa[k] = p[k];
      s->pb[k] = q[k];
    }
  }
}

// Offers end to end, then end to segment in both directions, then the pair from
// vec3f_closest_points, which covers approaches between the interiors. The order does not affect
// the smallest distance found, only which points win a tie.
int compare_b_segment(const float* b0, const float* b1, float, void* data) {
  auto* s = static_cast<approach*>(data);
  float blo[3], bhi[3];
  segment_box(b0, b1, blo, bhi);
  if (box_distance2(s->alo, s->ahi, blo, bhi) > s->best) return 0;
  const float* a0 = s->a0;
  const float* a1 = s->a1;
  offer(s, a0, b0);
  offer(s, a0, b1);
  offer(s, a1, b0);
  offer(s, a1, b1);
  float c[3];
  for (const float* q : {b0, b1}) {
    (void)vec3f_closest_point_on_segment(a0[0], a0[1], a0[2], a1[0], a1[1], a1[2], q[0], q[1], q[2], c);
    offer(s, c, q);
  }
  for (const float* p : {a0, a1}) {
    (void)vec3f_closest_point_on_segment(b0[0], b0[1], b0[2], b1[0], b1[1], b1[2], p[0], p[1], p[2], c);
    offer(s, p, c);
  }
  float A[3], B[3];
  vec3f_closest_points(a0, a1, b0, b1, A, B, 1);
  offer(s, A, B);
  return 0;
}

int visit_a_segment(const float* a0, const float* a1, float, void* data) {
  auto* s = static_cast<approach*>(data);
  segment_box(a0, a1, s->alo, s->ahi);
  // One test against the root box of b can spare the whole inner walk. Since best shrinks as
  // segments of a are visited, later segments are skipped more readily.
  if (!(box_distance2(s->alo, s->ahi, s->b->box_min, s->b->box_max) < s->best)) return 0;
  s->a0 = a0;
  s->a1 = a1;
  return sub_curve_traverse_segments(s->b, compare_b_segment, s);
}

float pair_gap(const sub_curve_pair& p) { return box_distance2(p.a->box_min, p.a->box_max, p.b->box_min, p.b->box_max); }
float pair_reach(const sub_curve_pair& p) {
  return box_max_distance2(p.a->box_min, p.a->box_max, p.b->box_min, p.b->box_max);
}

bool has_children(const sub_curve* n) { return n->sub[0] || n->sub[1]; }

// A leaf stands in for its own child, so a pair of trees of unequal depth can go on descending on
// the deeper side alone.
int children_of(const sub_curve* n, const sub_curve** out) {
  if (!has_children(n)) {
    out[0] = n;
    return 1;
  }
  int c = 0;
  for (const sub_curve* s : n->sub)
    if (s) out[c++] = s;
  return c;
}

}  // namespace

// Sums the squared gap per axis; an axis on which the boxes overlap adds nothing. For the x ranges
// 0..1 and 3..5 the first difference is 0 - 5 = -5, so the second, 3 - 1 = 2, is used and adds 4.
float box_distance2(const float amin[3], const float amax[3], const float bmin[3], const float bmax[3]) {
  float s = 0.0f;
  for (int k = 0; k < 3; ++k) {
    float g = amin[k] - bmax[k];
    if (!(g > 0.0f)) g = bmin[k] - amax[k];
    if (g > 0.0f) s += g * g;
  }
  return s;
}

// Takes the larger span between opposite faces on each axis: for the x ranges 0..1 and 3..5 that
// is max(1 - 3, 5 - 0) = 5, adding 25. No two points of the boxes are farther apart, which makes
// it an upper bound on the closest approach.
float box_max_distance2(const float amin[3], const float amax[3], const float bmin[3], const float bmax[3]) {
  float s = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float g = std::max(amax[k] - bmin[k], bmax[k] - amin[k]);
    s += g * g;
  }
  return s;
}

// A result below the bound is the only sign that pa and pb were written, so callers must compare
// the two before reading the points.
float sub_curve_closest_approach(const sub_curve* a, const sub_curve* b, float bound, float pa[3], float pb[3]) {
  approach s;
  s.b = b;
  s.best = bound;
  s.pa = pa;
  s.pb = pb;
  (void)sub_curve_traverse_segments(a, visit_a_segment, &s);
  return s.best;
}

int curve_pairs_closest(int n, sub_curve_pair* pairs, float* points, float tolerance, int* ids, int* count) {
  const float tol2 = tolerance * tolerance;
  const bool multi = count && *count > 1;
  const int room = multi ? *count : 1;
  // In single-point mode only the closest approach matters, so pairs that cannot beat the best
  // upper bound are dropped early; several meeting points need every pair within the tolerance.
  auto level_bound = [&]() {
    float c = tol2;
    if (!multi)
      for (int i = 0; i < n; ++i) c = std::min(c, pair_reach(pairs[i]));
    return c;
  };
  float bound = level_bound();
  bool overflow = false;
  for (;;) {
    bool deeper = false;
    // The descent goes on while some pair still has a node with children; pairs of two leaves are
    // carried along unchanged.
    for (int i = 0; i < n && !deeper; ++i) deeper = has_children(pairs[i].a) || has_children(pairs[i].b);
    if (!deeper || overflow) break;
    // The count is frozen for this pass, because pairs appended below belong to the next level.
    const int n0 = n;
    for (int i = 0; i < n0 && !overflow; ++i) {
      const sub_curve* ca[2];
      const sub_curve* cb[2];
      const int na = children_of(pairs[i].a, ca), nb = children_of(pairs[i].b, cb);
      bool first = true;
      for (int x = 0; x < na && !overflow; ++x)
        for (int y = 0; y < nb && !overflow; ++y) {
          const sub_curve_pair p{ca[x], cb[y]};
          if (first) {
            // The first child pair takes its parent's slot untested, and the filter after the loop
            // judges it. With two children on both sides, one pair becomes four: one in place and
            // up to three appended.
            pairs[i] = p;
            first = false;
          } else if (pair_gap(p) <= bound) {
            if (n >= kCurvePairCapacity) {
              myprintf("BUFFER EXCEEDED!\n");
              overflow = true;
            } else {
              pairs[n++] = p;
            }
          }
        }
    }
    // The children's boxes can give a tighter bound than their parents' did, so it is recomputed
    // before the list is compacted in place.
    bound = level_bound();
    int kept = 0;
    for (int i = 0; i < n; ++i)
      if (pair_gap(pairs[i]) <= bound) pairs[kept++] = pairs[i];
    n = kept;
    if (n == 0) break;
  }
  // In single-point mode the count becomes 1 even when nothing is found; the return value tells
  // the two cases apart.
  if (count && !multi) *count = 1;
  if (n == 0) {
    if (multi) *count = 0;
    return 0;
  }

  // The comparisons with this limit are strict: a tolerance of 0.5 gives 0.25, and curves exactly
  // 0.5 apart are not reported. In single-point mode it shrinks to the best distance so far, while
  // with several points it stays at the squared tolerance.
  float x = tol2;
  int found = 0;
  std::vector<float> dists;  // squared distance each kept point was found at
  if (multi) dists.reserve(static_cast<size_t>(room));
  float best_a[3] = {0, 0, 0}, best_b[3] = {0, 0, 0};
  const sub_curve_pair* best = nullptr;
  for (int i = 0; i < n; ++i) {
    if (!(pair_gap(pairs[i]) < x)) continue;
    float pa[3], pb[3];
    const float h = sub_curve_closest_approach(pairs[i].a, pairs[i].b, x, pa, pb);
    if (!(h < x)) continue;
    if (!multi) {
      best = &pairs[i];
      x = h;
      std::copy(pa, pa + 3, best_a);
      std::copy(pb, pb + 3, best_b);
      continue;
    }
    float M[3];
    for (int k = 0; k < 3; ++k) M[k] = (pa[k] + pb[k]) / 2.0f;
    // A point near one already kept is the same meeting: keep the closer finding of it.
    bool near = false, keep_first = false;
    // The first kept point near M absorbs the new finding. Further kept points near M are dropped
    // if they were found at a greater distance than h, and stay otherwise.
    std::vector<char> drop(static_cast<size_t>(found), 0);
    for (int j = 0; j < found; ++j) {
      float* q = points + 3 * j;
      if (!(gap2(q, M) < tol2)) continue;
      if (!near) {
        near = true;
        keep_first = true;
        if (dists[static_cast<size_t>(j)] > h) {
          std::copy(M, M + 3, q);
          dists[static_cast<size_t>(j)] = h;
        }
      } else if (dists[static_cast<size_t>(j)] > h) {
        drop[static_cast<size_t>(j)] = 1;
      }
    }
    if (keep_first) {
      int w = 0;
      for (int j = 0; j < found; ++j) {
        if (drop[static_cast<size_t>(j)]) continue;
        if (w != j) {
          std::copy(points + 3 * j, points + 3 * j + 3, points + 3 * w);
          dists[static_cast<size_t>(w)] = dists[static_cast<size_t>(j)];
        }
        ++w;
      }
      found = w;
      dists.resize(static_cast<size_t>(found));
      // An improved or removed entry may have been the farthest one, so the farthest is searched
      // again and swapped into the last place.
      int worst = 0;
      for (int j = 1; j < found; ++j)
        if (dists[static_cast<size_t>(j)] > dists[static_cast<size_t>(worst)]) worst = j;
      if (worst != found - 1) {
        for (int k = 0; k < 3; ++k) std::swap(points[3 * worst + k], points[3 * (found - 1) + k]);
        std::swap(dists[static_cast<size_t>(worst)], dists[static_cast<size_t>(found - 1)]);
      }
      continue;
    }
    if (found < room) {
      // The last place holds the farthest finding, so that a full list gives up the worst.
      if (found > 0 && h < dists[static_cast<size_t>(found - 1)]) {
        std::copy(points + 3 * (found - 1), points + 3 * found, points + 3 * found);
        dists.push_back(dists[static_cast<size_t>(found - 1)]);
        std::copy(M, M + 3, points + 3 * (found - 1));
        dists[static_cast<size_t>(found - 1)] = h;
      } else {
        std::copy(M, M + 3, points + 3 * found);
        dists.push_back(h);
      }
      ++found;
    } else if (h < dists[static_cast<size_t>(found - 1)]) {
      std::copy(M, M + 3, points + 3 * (found - 1));
      dists[static_cast<size_t>(found - 1)] = h;
    }
  }
  if (multi) {
    *count = found;
    return found > 0 ? 1 : 0;
  }
  if (!best) return 0;
  for (int k = 0; k < 3; ++k) points[k] = (best_a[k] + best_b[k]) / 2.0f;
  // The ids are written only in single-point mode; a node without an owner gives -1.
  if (ids) {
    ids[0] = best->a->owner ? best->a->owner->id : -1;
    ids[1] = best->b->owner ? best->b->owner->id : -1;
  }
  return 1;
}

// An id that is out of range or has no curve ends the call with 0 before points, ids or count are
// touched.
int pj_curve_intersect(int na, const int* ids_a, int nb, const int* ids_b, float* points, float tolerance, int* ids,
                       int* count) {
  const int lists_n[2] = {na, nb};
  const int* lists[2] = {ids_a, ids_b};
  std::vector<const sub_curve*> roots[2];
  for (int l = 0; l < 2; ++l)
    for (int i = 0; i < lists_n[l]; ++i) {
      const int id = lists[l][i];
      if (id < 0 || id >= pj_n_curves()) {
        myprintf("curve number %d out of range in pj_curve_intersect\n", id);
        return 0;
      }
      curve_record* c = pj_curve(id);
      if (!c) {
        myprintf("illegal curve number in pj_curve_intersect\n");
        return 0;
      }
      // The tree has to be built before its root is fetched, since the boxes and the descent below
      // depend on it.
      curve_initialize_search(c);
      const sub_curve* r = curve_subcurve(c);
      if (r && !curve_is_empty(c)) roots[l].push_back(r);
    }
  const bool multi = count && *count > 1;
  // With a single point wanted, the smallest reach of any root pair caps the limit. With a
  // tolerance of 10 and reaches of 9 and 25 squared, the limit falls from 100 to 9, and a pair
  // with a squared gap of 16 is left out.
  float c2 = tolerance * tolerance;
  if (!multi)
    for (const sub_curve* a : roots[0])
      for (const sub_curve* b : roots[1]) c2 = std::min(c2, box_max_distance2(a->box_min, a->box_max, b->box_min, b->box_max));
  // Allocated at full capacity rather than to the number of root pairs, because
  // curve_pairs_closest appends child pairs to the same array.
  std::vector<sub_curve_pair> pairs(kCurvePairCapacity);
  int n = 0;
  // Shared by all calls, so the message appears once per process; the atomic exchange keeps that
  // true across threads.
  static std::atomic<bool> warned{false};
  for (const sub_curve* a : roots[0])
    for (const sub_curve* b : roots[1]) {
      if (box_distance2(a->box_min, a->box_max, b->box_min, b->box_max) > c2) continue;
      if (n >= kCurvePairCapacity) {
        if (!warned.exchange(true)) myprintf("too many curves in pj_curve_intersect\n");
        continue;
      }
      pairs[static_cast<size_t>(n++)] = {a, b};
    }
  if (n == 0) {
    if (multi) *count = 0;
    else if (count) *count = 1;
    return 0;
  }
  return curve_pairs_closest(n, pairs.data(), points, tolerance, ids, count);
}

}  // namespace gridbrick
