// Line and segment hits on the model's surfaces.
#include "geometry/line_hits.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "geometry/bspline.h"
#include "geometry/model.h"
#include "geometry/param_leaf.h"
#include "geometry/surface_kind.h"
#include "geoprim/primitives.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Finds where lines and segments meet surfaces, from one triangle up to the whole model, and
// evaluates B-spline surface points and derivatives. A model query builds a line_segment, widens
// its box by x and walks a tree of boxes. Each leaf reached goes to the test of its surface kind;
// for meshes that runs the triangle test and collects merged hits. The walk hands hits back by
// absolute parameter, and the first-hit query relies on that order. Widening must follow
// initialisation, which sets the box anew. The planar test and the spline wrappers stand apart
// from this path.
inline void sub3(const double* a, const double* b, double* o) {
  o[0] = a[0] - b[0];
  o[1] = a[1] - b[1];
  o[2] = a[2] - b[2];
}
// Solves s a + t b + w c = r by Cramer's rule; false for a zero determinant.
bool solve3(const double* a, const double* b, const double* c, const double* r, double* s, double* t, double* w) {
  double bc[3], rc[3], br[3];
  cross(b, c, bc);
  const double det = dot(a, bc);
  // Refuses an exact zero only, so a nearly singular system still yields very large values;
  // intersect_line_triangle screens those with its own angle test.
  if (det == 0.0) return false;
  cross(r, c, rc);
  cross(b, r, br);
  *s = dot(r, bc) / det;
  *t = dot(a, rc) / det;
  *w = dot(a, br) / det;
  return true;
}

}  // namespace

// ---- one triangle ----------------------------------------------------------------------------

float line_triangle_edge_distance(const double* p0, const double* p1, const double* p2, const line_segment* L,
                                  const double* line_end, double st[2], double* parameter, int infinite) {
  // Takes the edges p0p1, p1p2 and p2p0 in turn. If no distance falls below FLT_MAX, that value is
  // returned and st and parameter keep what the caller put there.
  const double* corners[3] = {p0, p1, p2};
  float best = FLT_MAX;
  for (int e = 0; e < 3; ++e) {
    const double* a = corners[e];
    const double* b = corners[(e + 1) % 3];
    double A[3], B[3], v = 0.0, lam = 0.0;
    vec3_closest_points_ex(a, b, L->start.pt, line_end, A, B, 1, infinite ? 0 : 1, &v, &lam);
    const float d = static_cast<float>(dist2(A, B));
    // Written as a negation so that a NaN distance is skipped too. On a tie the earlier edge
    // stays.
    if (!(d < best)) continue;
    best = d;
    if (parameter) *parameter = lam;
    if (st) {
      // v runs along the edge from its first corner and becomes the weights s of p1 and t of p2.
      // For v = 0.25, edge p1p2 gives (0.75, 0.25) and edge p2p0 gives (0, 0.75).
      if (e == 0) st[0] = v, st[1] = 0.0;
      else if (e == 1) st[0] = 1.0 - v, st[1] = v;
      else st[0] = 0.0, st[1] = 1.0 - v;
    }
  }
  return best;
}

// Solves for the crossing with the triangle's plane, then measures a miss if that point lies off
// the triangle or past an end. st and miss2 are written before the tolerance decides, so they can
// change although the result is 0; parameter changes on a hit only.
int intersect_line_triangle(const line_segment* L, double x, const float* p0, const float* p1, const float* p2,
                            double* parameter, double st[2], float* miss2) {
  // Cheap rejection before the solve: the triangle is dropped if all three corners lie beyond the
  // same face of the box. An unbounded line's box is too large to reject anything useful.
  if (!L->unbounded) {
    const float xf = static_cast<float>(x);
    for (int k = 0; k < 3; ++k) {
      const float lo = static_cast<float>(L->box_min[k]) - xf, hi = static_cast<float>(L->box_max[k]) + xf;
      if (p0[k] < lo && p1[k] < lo && p2[k] < lo) return 0;
      if (p0[k] > hi && p1[k] > hi && p2[k] > hi) return 0;
    }
  }
  const double a[3] = {p0[0], p0[1], p0[2]}, b[3] = {p1[0], p1[1], p1[2]}, c[3] = {p2[0], p2[1], p2[2]};
  double e1[3], e2[3], r[3];
  sub3(b, a, e1);
  sub3(c, a, e2);
  sub3(L->start.pt, a, r);
  const double* d = L->dir.pt;
  double s = 0.0, t = 0.0, w = 0.0;
  if (!solve3(e1, e2, d, r, &s, &t, &w)) return 0;
  double n[3];
  cross(e1, e2, n);
  const double nd = dot(n, d);
  // The squared sine of the angle between line and plane is compared with 1e-10, so below about
  // 1e-5 radians the line counts as parallel and gives no hit, even if it lies in the plane.
  if (dot(n, n) * 1e-10 * dot(d, d) > nd * nd) return 0;
  // The system reads s e1 + t e2 + w d = start - p0, so the line parameter is the negative of w.
  double lambda = -w;
  double lo = -1e10, hi = 1e10;
  if (!L->unbounded) {
    // A crossing less than a hundredth of the segment's length past an end survives and is clamped
    // below: lambda = 1.005 becomes 1, and the gap from the end point to the triangle is its miss.
    if (lambda <= -0.01 || lambda >= 1.01) return 0;
    lo = 0.0;
    hi = 1.0;
  }
  // A coarse band around the triangle: crossings outside it are dropped whatever x is. With s =
  // 1.2 and t = 0.3 the sum is 1.5, so the edges are still measured.
  if (s <= -1.0 || t <= -1.0 || s + t >= 2.0) return 0;
  float m2 = 0.0f;
  if (lambda < lo || lambda > hi) {
    lambda = lambda < lo ? lo : hi;
    double q[3], X[3];
    for (int k = 0; k < 3; ++k) q[k] = L->start.pt[k] + lambda * d[k];
    closest_point_on_triangle(a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2], q[0], q[1], q[2], X, nullptr, &s,
                              &t);
    m2 = static_cast<float>(dist2(q, X));
  } else if (s < 0.0 || t < 0.0 || s + t > 1.0) {
    double end[3];
    for (int k = 0; k < 3; ++k) end[k] = L->start.pt[k] + d[k];
    // The nearest point moves to an edge, so lambda, s and t must be replaced together. Starting
    // from the plane crossing keeps them defined if no edge is chosen.
    double e_st[2] = {s, t};
    m2 = line_triangle_edge_distance(a, b, c, L, end, e_st, &lambda, L->unbounded);
    s = e_st[0];
    t = e_st[1];
  }
  if (st) st[0] = s, st[1] = t;
  if (miss2) *miss2 = m2;
  // Squares are compared, and a NaN miss fails. With x = 0 a hit needs a miss of zero, which a
  // crossing exactly on an edge still has.
  if (!(x * x >= double(m2))) return 0;
  if (parameter) *parameter = lambda;
  return 1;
}

int intersect_segment_triangle(const float* p0, const float* p1, const float* t0, const float* t1, const float* t2,
                               float* parameter, float st[2], float* miss2) {
  line_segment L;
  line_segment_init(&L, vec3(p0[0], p0[1], p0[2]), vec3(p1[0], p1[1], p1[2]));
  double lambda = 0.0, w[2] = {0, 0};
  float m = 0.0f;
  const int hit = intersect_line_triangle(&L, 0.0, t0, t1, t2, &lambda, w, &m);
  // On a miss the locals may be partly filled, so the caller's values are left alone.
  if (hit) {
    if (parameter) *parameter = static_cast<float>(lambda);
    if (st) st[0] = static_cast<float>(w[0]), st[1] = static_cast<float>(w[1]);
    if (miss2) *miss2 = m;
  }
  return hit;
}

// ---- hit lists -------------------------------------------------------------------------------

int insert_line_intersection(int count, int capacity, double* p, float* misses, double lambda, float miss,
                             int segment_mode, const int* record, int* records, double tolerance, const float* pair,
                             float* pairs) {
  if (capacity <= 0) return count;
  const double f = tolerance > 0.0 ? tolerance : 0.01;
  auto put = [&](int at) {
    p[at] = lambda;
    misses[at] = miss;
    if (records && record)
      for (int k = 0; k < 3; ++k) records[3 * at + k] = record[k];
    if (pairs && pair) pairs[2 * at] = pair[0], pairs[2 * at + 1] = pair[1];
  };
  auto move = [&](int to, int from) {
    p[to] = p[from];
    misses[to] = misses[from];
    if (records)
      for (int k = 0; k < 3; ++k) records[3 * to + k] = records[3 * from + k];
    if (pairs) pairs[2 * to] = pairs[2 * from], pairs[2 * to + 1] = pairs[2 * from + 1];
  };
  if (count <= 0) {
    put(0);
    return 1;
  }
  // In segment mode a hit on the segment outranks near-duplicates past its ends, whatever their
  // misses. With f = 0.01, a new 0.003 removes -0.005 from the list but leaves -0.02.
  if (segment_mode && lambda >= 0.0 && lambda <= 1.0) {
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      const bool outside = p[i] < 0.0 || p[i] > 1.0;
      if (outside && std::fabs(p[i] - lambda) <= f) continue;
      if (kept != i) move(kept, i);
      ++kept;
    }
    count = kept;
    if (count == 0) {
      put(0);
      return 1;
    }
  }
  // Index of the last hit below lambda, or -1. This needs the list in ascending order, which each
  // branch below preserves.
  int o = -1;
  for (int i = 0; i < count; ++i)
    if (p[i] < lambda) ++o;
  const int last = count - 1;
  bool distinct;
  if (o == -1) distinct = lambda < p[0] - f;
  else if (o == last) distinct = lambda > p[o] + f;
  else distinct = p[o] + f < lambda && lambda < p[o + 1] - f;
  // Too close to a neighbour, so the count stays and at most one slot changes. With hits 0.40 and
  // 0.42 and f = 0.01, a new 0.405 can replace 0.40 but is too far from 0.42. The new value lies
  // between its neighbours, so replacing either keeps the order.
  if (!distinct) {
    if (o == -1) {
      if (misses[0] > miss) put(0);
    } else if (misses[o] > miss && lambda < p[o] + f) {
      put(o);
    } else if (o + 1 <= last && misses[o + 1] > miss && lambda > p[o + 1] - f) {
      put(o + 1);
    }
    return count;
  }
  const int at = o + 1;
  // The list is full and the new hit would come after its last entry.
  if (at >= capacity) return count;
  // In a full list the last hit falls off. With 6 of 6 slots used and at = 2, slots 2 to 4 move to
  // 3 to 5 and the old slot 5 is lost.
  const int top = count < capacity ? count : capacity - 1;
  for (int i = top; i > at; --i) move(i, i - 1);
  put(at);
  return count < capacity ? count + 1 : count;
}

// ---- surface trees ---------------------------------------------------------------------------

int intersect_leaf_line(const sub_surface* node, const line_segment* L, double x, int capacity, double* parameters,
                        float* misses, double tolerance) {
  if (!node || node->skip || capacity <= 0 || !node->owner) return 0;
  if (node->owner->type == PARAM_SURFACE_TYPE && param_node_ops(node))
    return param_subsurface_intersect_leaf_line(node, L, x, capacity, parameters, misses, tolerance);
  // A kind without a leaf test contributes no hits and prints no message.
  const surface_kind_ops* k = surface_kind_of(node->owner);
  if (!k || !k->intersect_leaf_line) return 0;
  return k->intersect_leaf_line(node, L, x, capacity, parameters, misses, tolerance);
}

int mesh_subsurface_intersect_leaf_line(const sub_surface* node, const line_segment* L, double x, int capacity,
                                        double* parameters, float* misses, double tolerance) {
  if (!node || node->skip || capacity <= 0) return 0;
  // The casts are unchecked: the caller must pass a triangle leaf owned by a triangulated surface.
  const mesh_subsurface* m = static_cast<const mesh_subsurface*>(node);
  const unstruct_surface* s = static_cast<const unstruct_surface*>(node->owner);
  if (!s || !s->pnts) return 0;
  int n = 0;
  // Stops as soon as the list is full, so later triangles of the leaf are then not tested.
  for (int i = 0; i < m->n_triangles && n < capacity; ++i) {
    const int* t = m->tris + 3 * i;
    if (t[0] < 0 || t[1] < 0 || t[2] < 0) continue;
    double lambda = 0.0, st[2];
    float m2 = 0.0f;
    if (!intersect_line_triangle(L, x, s->pnts + 3 * t[0], s->pnts + 3 * t[1], s->pnts + 3 * t[2], &lambda, st, &m2))
      continue;
    // The triangle test gives a squared miss, while hit lists hold plain distances, hence the
    // root. Merging within the tolerance turns the two hits on an edge shared by neighbouring
    // triangles into one.
    n = insert_line_intersection(n, capacity, parameters, misses, lambda, std::sqrt(m2), 0, nullptr, nullptr,
                                 tolerance, nullptr, nullptr);
  }
  return n;
}

namespace {

// A copy of one hit, so the walk can rewrite the output arrays while it reads the merged list.
struct tree_hit {
  double parameter;
  int id;
  float miss;
};

bool boxes_overlap(const line_segment* L, const sub_surface* n) {
  for (int k = 0; k < 3; ++k)
    if (double(n->box_max[k]) < L->box_min[k] || double(n->box_min[k]) > L->box_max[k]) return false;
  return true;
}

}  // namespace

int intersect_line_surface_tree(const sub_surface* root, const line_segment* L, double x, int capacity,
                                double* parameters, int* ids, float* misses, double leaf_tolerance) {
  if (!root || root->skip) return 0;
  int own_ids[MAX_LINE_HITS];
  // Ids are needed for finding duplicates even if the caller does not want them, and the local
  // array limits the capacity.
  if (!ids) {
    ids = own_ids;
    if (capacity > MAX_LINE_HITS) capacity = MAX_LINE_HITS;
  }
  if (capacity <= 0) return 0;
  // Turns parameter differences into distances, so they can be compared with misses and x.
  const float dlen = static_cast<float>(std::sqrt(dot(L->dir.pt, L->dir.pt)));
  const float xf = static_cast<float>(x);
  // The walk's stack and merge buffer are reused by the thread, so a walk allocates nothing once
  // they have grown to the tree's depth and the capacity.
  thread_local std::vector<const sub_surface*> stack;
  thread_local std::vector<tree_hit> merged;
  // The stack belongs to the thread, so a leaf test must not start another walk: that would clear
  // the nodes still waiting here.
  stack.clear();
  stack.push_back(root);
  int count = 0;
  while (!stack.empty()) {
    const sub_surface* node = stack.back();
    stack.pop_back();
    if (!node || node->skip) continue;
    const bool leaf = !node->subsurfs[0] && !node->subsurfs[1];
    // An unbounded line's box spans about 1e10 each way and prunes nothing, so the line itself is
    // tested against the node's box.
    if (L->unbounded) {
      if (!line_segment_hits_box(L, node->box_min, node->box_max)) continue;
    } else if (!boxes_overlap(L, node)) {
      continue;
    }
    if (!leaf) {
      // Popped last-in first-out: the first child is pushed last so it is visited first.
      if (node->subsurfs[1]) stack.push_back(node->subsurfs[1]);
      if (node->subsurfs[0]) stack.push_back(node->subsurfs[0]);
      continue;
    }
    if (!node->owner) continue;
    double np[MAX_PER_SURFACE];
    float nm[MAX_PER_SURFACE];
    const int n_new = intersect_leaf_line(node, L, x, MAX_PER_SURFACE, np, nm, leaf_tolerance);
    GB_ASSERT(n_new <= MAX_PER_SURFACE);
    if (n_new <= 0) continue;
    const int sid = node->owner->id;
    // Ascending absolute parameter: the first smallest of the rest at each position.
    for (int i = 0; i < n_new; ++i) {
      // Triangle leaves deliver signed order, but the merge below needs absolute order: -0.2, 0.1,
      // 0.5 becomes 0.1, -0.2, 0.5.
      int best = i;
      for (int j = i + 1; j < n_new; ++j)
        if (std::fabs(np[j]) < std::fabs(np[best])) best = j;
      if (best != i) {
        std::swap(np[i], np[best]);
        std::swap(nm[i], nm[best]);
      }
    }
    merged.clear();
    int a = 0, b = 0;
    while (a < count || b < n_new) {
      // On equal absolute parameters the hit already held goes first.
      if (b >= n_new || (a < count && std::fabs(parameters[a]) <= std::fabs(np[b]))) {
        merged.push_back({parameters[a], ids[a], misses[a]});
        ++a;
      } else {
        merged.push_back({np[b], sid, nm[b]});
        ++b;
      }
    }
    const int total = static_cast<int>(merged.size());
    int kept = 0;
    for (int h = 0; h < total && kept <= capacity; ++h) {
      const tree_hit& hit = merged[static_cast<size_t>(h)];
      // True while the hits still to place would overflow the list. With capacity 10, 9 held and 3
      // new hits, 12 exceeds 10, so hits of one family also merge until enough have been dropped.
      const bool crowded = kept + (total - h) > capacity;
      int dup = -1;
      for (int k = kept - 1; k >= 0; --k) {
        const bool same = ids[k] == hit.id || (crowded && pj_surface_family(ids[k]) == pj_surface_family(hit.id));
        if (!same) continue;
        const float along = static_cast<float>(std::fabs(parameters[k] - hit.parameter)) * dlen;
        // Poorly aimed hits merge over a wider stretch: misses 0.02 and 0.01 with x = 0.05 give a
        // reach of 0.25 along the line.
        const float reach = 10.0f * std::max(hit.miss, misses[k]) + xf;
        if (along <= reach) {
          dup = k;
          break;
        }
      }
      if (dup >= 0) {
        if (!(hit.miss < misses[dup])) continue;
        // The better hit is appended rather than put in the old slot: its absolute parameter is at
        // least that of each kept hit, so closing the gap first keeps the order.
        for (int k = dup; k + 1 < kept; ++k) {
          parameters[k] = parameters[k + 1];
          ids[k] = ids[k + 1];
          misses[k] = misses[k + 1];
        }
        --kept;
      } else if (hit.id == sid) {
        // Only the current leaf's surface can have gained hits, so the limit per surface is
        // checked for it alone.
        int own = 0;
        for (int k = 0; k < kept; ++k) own += ids[k] == sid;
        if (own >= MAX_PER_SURFACE) continue;
      }
      // What remains has no smaller absolute parameter, so cutting here keeps the nearest hits.
      if (kept >= capacity) break;
      parameters[kept] = hit.parameter;
      ids[kept] = hit.id;
      misses[kept] = hit.miss;
      ++kept;
    }
    count = kept;
  }
  return count;
}

// ---- the model -------------------------------------------------------------------------------

namespace {

void widen(line_segment* L, double x) {
  for (int k = 0; k < 3; ++k) {
    L->box_min[k] -= x;
    L->box_max[k] += x;
  }
}

constexpr double k_default_leaf_tolerance = 0.01;

}  // namespace

int pj_intersect_segment_surfaces(const float* p0, const float* p1, float x, float* parameters, int* ids,
                                  float* misses) {
  const sub_surface* tree = pj_model_surface_tree(0);
  if (!tree) return 0;
  line_segment L;
  line_segment_init(&L, vec3(p0[0], p0[1], p0[2]), vec3(p1[0], p1[1], p1[2]));
  widen(&L, x);
  double par[MAX_LINE_HITS];
  float mis[MAX_LINE_HITS];
  // The walk writes ids straight into the caller's array when there is one, so that needs room for
  // MAX_LINE_HITS.
  int own[MAX_LINE_HITS];
  const int n = intersect_line_surface_tree(tree, &L, x, MAX_LINE_HITS, par, ids ? ids : own, mis,
                                            k_default_leaf_tolerance);
  for (int i = 0; i < n; ++i) {
    if (parameters) parameters[i] = static_cast<float>(par[i]);
    if (misses) misses[i] = mis[i];
  }
  return n;
}

int pj_intersect_segment_families(const float* p0, const float* p1, float x, int n_excluded, const int* excluded,
                                  float* parameters, int* ids) {
  line_segment L;
  line_segment_init(&L, vec3(p0[0], p0[1], p0[2]), vec3(p1[0], p1[1], p1[2]));
  // Without a direction there is no parameter along the segment, so a zero-length segment has no
  // hits.
  if (L.dir.pt[0] == 0.0 && L.dir.pt[1] == 0.0 && L.dir.pt[2] == 0.0) return 0;
  widen(&L, x);
  const double length = std::sqrt(dot(L.dir.pt, L.dir.pt));
  double acc[MAX_LINE_HITS];
  int acc_ids[MAX_LINE_HITS];
  float acc_miss[MAX_LINE_HITS];
  for (float& m : acc_miss) m = 1e10f;
  int count = 0;
  pj_model_surface_tree(0);
  const int nfam = family_table_size();
  // Families are taken by ascending number until the list is full, so later families are then not
  // searched.
  for (int fam = 1; fam <= nfam && count < MAX_LINE_HITS; ++fam) {
    bool skip = false;
    for (int i = 0; i < n_excluded && !skip; ++i) skip = excluded[i] == fam;
    if (skip) continue;
    const sub_surface* tree = pj_family_surface_tree(fam);
    if (!tree) continue;
    double par[MAX_LINE_HITS];
    int hid[MAX_LINE_HITS];
    float mis[MAX_LINE_HITS];
    const int n = intersect_line_surface_tree(tree, &L, x, MAX_LINE_HITS, par, hid, mis, k_default_leaf_tolerance);
    for (int h = 0; h < n && count < MAX_LINE_HITS; ++h) {
      // This list is ordered by signed parameter, unlike the absolute order each walk returns, so
      // each hit looks for its own place.
      int lower = -1;
      for (int i = 0; i < count; ++i)
        if (acc[i] < par[h]) lower = i;
      // The bounds check lets lower be -1 and lower + 1 be count. A duplicate must be the same
      // surface and nearby in length units: on a segment of length 100, parameters 0.5 and 0.50005
      // with zero misses lie 0.005 apart, under the reach of 0.01.
      auto close = [&](int i) {
        if (i < 0 || i >= count || acc_ids[i] != hid[h]) return false;
        const float reach = static_cast<float>(std::max(mis[h], acc_miss[i]) + 0.01);
        return static_cast<float>(std::fabs(par[h] - acc[i]) * length) < reach;
      };
      int dup = close(lower) ? lower : (close(lower + 1) ? lower + 1 : -1);
      if (dup >= 0) {
        if (mis[h] < acc_miss[dup]) {
          acc[dup] = par[h];
          acc_miss[dup] = mis[h];
        }
        continue;
      }
      const int at = lower + 1;
      for (int i = count; i > at; --i) {
        acc[i] = acc[i - 1];
        acc_ids[i] = acc_ids[i - 1];
        acc_miss[i] = acc_miss[i - 1];
      }
      acc[at] = par[h];
      acc_ids[at] = hid[h];
      acc_miss[at] = mis[h];
      ++count;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (parameters) parameters[i] = static_cast<float>(acc[i]);
    if (ids) ids[i] = acc_ids[i];
  }
  return count;
}

// Parameters count in lengths of direction, so they are distances only for a unit vector, and they
// may be negative. parameters must have room for MAX_LINE_HITS, since the walk writes into it
// directly.
int pj_intersect_line_surface(int surface_id, const double* point, const double* direction, double x,
                              double* parameters, float* misses) {
  surface_record* s = pj_surface(surface_id);
  if (!s) return 0;
  pj_model_surface_tree(0);
  const sub_surface* root = subsurface(s);
  if (!root) return 0;
  line_segment L;
  line_from_point_direction(&L, vec3(point[0], point[1], point[2]), vec3(direction[0], direction[1], direction[2]));
  widen(&L, x);
  int ids[MAX_LINE_HITS];
  float mis[MAX_LINE_HITS];
  const int n = intersect_line_surface_tree(root, &L, x, MAX_LINE_HITS, parameters, ids, mis, k_default_leaf_tolerance);
  if (misses)
    for (int i = 0; i < n; ++i) misses[i] = mis[i];
  return n;
}

int pj_first_line_hit(int n, const int* surfaces, const double* start, const double* direction, double x,
                      double* out_point, int mode, int max_ids, int* ids, int* count, double* distances) {
  if (count) *count = 0;
  const int total = n > 0 ? n : pj_n_surfaces();
  int best_id = -1;
  double best = 0.0;
  for (int i = 0; i < total; ++i) {
    // Without a list, each id from 0 up is tried, and ids with no surface are passed over.
    const int sid = n > 0 ? surfaces[i] : i;
    if (!pj_surface_exists(sid)) continue;
    double par[MAX_LINE_HITS];
    const int h = pj_intersect_line_surface(sid, start, direction, x, par, nullptr);
    if (h <= 0) continue;
    double candidate;
    // par[0] is the hit of smallest absolute parameter. For hits -3 and 5, mode 0 takes -3, mode 2
    // takes 5, and other modes pass the surface over.
    if (mode == 0) {
      candidate = par[0];
    } else if (mode == 2) {
      int k = 0;
      while (k < h && par[k] < 0.0) ++k;
      if (k == h) continue;
      candidate = par[k];
    } else {
      if (par[0] < 0.0) continue;
      candidate = par[0];
    }
    // On equal candidates the surface met first stays.
    if (best_id < 0 || candidate < best) {
      best_id = sid;
      best = candidate;
    }
    // Surfaces past max_ids are not listed but still compete for the best hit.
    if (ids && count && *count < max_ids) {
      ids[*count] = sid;
      if (distances) {
        double m = std::fabs(par[0]);
        for (int k = 1; k < h; ++k) m = std::min(m, std::fabs(par[k]));
        distances[*count] = m;
      }
      ++*count;
    }
  }
  if (out_point)
    for (int k = 0; k < 3; ++k) out_point[k] = start[k] + (best_id >= 0 ? best * direction[k] : 0.0);
  return best_id;
}

int pj_first_line_hit_f(int n, const int* surfaces, const float* start, const float* direction, float x,
                        float* out_point, int mode, int max_ids, int* ids, int* count, float* distances) {
  const double s[3] = {start[0], start[1], start[2]}, d[3] = {direction[0], direction[1], direction[2]};
  double p[3];
  double dist[MAX_LINE_HITS * 4];
  std::vector<double> room;
  double* dd = nullptr;
  if (distances) {
    // Up to 40 distances fit on the stack; a max_ids of 41 takes the vector.
    if (max_ids <= int(sizeof dist / sizeof dist[0])) {
      dd = dist;
    } else {
      room.resize(static_cast<size_t>(max_ids));
      dd = room.data();
    }
  }
  const int r = pj_first_line_hit(n, surfaces, s, d, x, p, mode, max_ids, ids, count, dd);
  if (out_point)
    for (int k = 0; k < 3; ++k) out_point[k] = static_cast<float>(p[k]);
  // Without count the double version stores no distances, so there is nothing to convert.
  if (distances && count)
    for (int i = 0; i < *count; ++i) distances[i] = static_cast<float>(dd[i]);
  return r;
}

// ---- planar segments -------------------------------------------------------------------------

void segment2d_init(segment2d* s, const double* p0, const double* p1) {
  s->p0[0] = p0[0], s->p0[1] = p0[1];
  s->p1[0] = p1[0], s->p1[1] = p1[1];
  // (a, b) is the direction turned by a right angle, not normalised, so the equation's sign tells
  // the side but its value is not a distance. From (0, 0) to (2, 0) it is -2y = 0.
  s->a = p1[1] - p0[1];
  s->b = p0[0] - p1[0];
  s->c = -(s->a * p0[0] + s->b * p0[1]);
}

int segment2d_intersect(const segment2d* s, const double* a, const double* b, double* out) {
  const double a2 = b[1] - a[1], b2 = a[0] - b[0];
  const double c2 = -(a2 * a[0] + b2 * a[1]);
  const double den = s->a * b2 - a2 * s->b;
  // Parallel segments give 0, even if they lie on one line and overlap.
  if (den == 0.0) return 0;
  const double fa = s->a * a[0] + s->b * a[1] + s->c, fb = s->a * b[0] + s->b * b[1] + s->c;
  // Both ends strictly on one side means no crossing; an end on the line gives 0 and passes, so
  // touching counts. The next test does the same with the roles swapped.
  if ((fa > 0 && fb > 0) || (fa < 0 && fb < 0)) return 0;
  const double g0 = a2 * s->p0[0] + b2 * s->p0[1] + c2, g1 = a2 * s->p1[0] + b2 * s->p1[1] + c2;
  if ((g0 > 0 && g1 > 0) || (g0 < 0 && g1 < 0)) return 0;
  if (out) {
    // Cramer's rule on the two line equations. For (0, 0)-(2, 0) against (1, -1)-(1, 1), den is 4
    // and the point is (1, 0).
    out[0] = (s->b * c2 - b2 * s->c) / den;
    out[1] = (a2 * s->c - s->a * c2) / den;
  }
  return 1;
}

// ---- B-spline surfaces -----------------------------------------------------------------------

void eval_surface(const BSpline& spline, const double uv[2], double* point, double* error, int /*hint*/) {
  const int d = spline.dim();
  if (d > 4 || d <= 0) {
    myprintf("error in eval_surface\n");
    return;
  }
  double v[4], e[1] = {0};
  tensor_bspline_eval(spline, uv, 1, v, e);
  // Four values are a weighted point and its weight, which must not be zero: (2, 4, 6, 2) gives
  // (1, 2, 3).
  if (d == 4) {
    for (int k = 0; k < 3; ++k) point[k] = v[k] / v[3];
  } else {
    for (int k = 0; k < d; ++k) point[k] = v[k];
  }
  // The estimate is passed on as it comes, not divided by the weight.
  if (error) *error = e[0];
}

void eval_surface_f(const BSpline& spline, const float uv[2], float* point, float* error, int hint) {
  const double w[2] = {uv[0], uv[1]};
  double p[4] = {0, 0, 0, 0}, e = 0.0;
  // Checked here as well, so that a refused spline leaves point and error untouched.
  const int d = spline.dim();
  if (d > 4 || d <= 0) {
    myprintf("error in eval_surface\n");
    return;
  }
  eval_surface(spline, w, p, &e, hint);
  const int n = d == 4 ? 3 : d;
  for (int k = 0; k < n; ++k) point[k] = static_cast<float>(p[k]);
  if (error) *error = static_cast<float>(e);
}

void eval_surface_derivs(const BSpline& spline, const double uv[2], double* blocks, double* errors) {
  const int d = spline.dim();
  if (d != 3 && d != 4) {
    myprintf("error in eval_surface\n");
    return;
  }
  // Room for four blocks of up to four values. The rational branch fills 9 numbers of blocks, the
  // polynomial one 12.
  double v[16], e[4] = {0, 0, 0, 0};
  tensor_bspline_eval(spline, uv, 2, v, e);
  if (d == 4) {
    const double* P = v;
    const double* Pu = v + 4;
    const double* Pv = v + 8;
    const double w = P[3], wu = Pu[3], wv = Pv[3];
    for (int k = 0; k < 3; ++k) {
      blocks[k] = P[k] / w;
      // Quotient rule: P = 4, Pu = 6, w = 2 and wu = 1 give (12 - 4) / 4 = 2.
      blocks[3 + k] = (Pu[k] * w - P[k] * wu) / (w * w);
      blocks[6 + k] = (Pv[k] * w - P[k] * wv) / (w * w);
    }
    if (errors)
      for (int i = 0; i < 3; ++i) errors[i] = e[i];
  } else {
    for (int i = 0; i < 12; ++i) blocks[i] = v[i];
    if (errors)
      for (int i = 0; i < 4; ++i) errors[i] = e[i];
  }
}

void eval_surface_derivs_f(const BSpline& spline, const float uv[2], float* blocks, float* errors) {
  const int d = spline.dim();
  if (d != 3 && d != 4) {
    myprintf("error in eval_surface\n");
    return;
  }
  const double w[2] = {uv[0], uv[1]};
  // All 12 floats are copied, so blocks must hold 12 even for a rational spline, whose last three
  // stay 0.
  double b[12] = {0}, e[4] = {0, 0, 0, 0};
  eval_surface_derivs(spline, w, b, e);
  for (int i = 0; i < 12; ++i) blocks[i] = static_cast<float>(b[i]);
  if (errors)
    for (int i = 0; i < 4; ++i) errors[i] = static_cast<float>(e[i]);
}

void eval_surface_derivs2(const BSpline& spline, const double uv[2], double* point, double* d1, double* d2,
                          int /*hint*/) {
  const int d = spline.dim();
  if (d != 3 && d != 4) {
    myprintf("error in eval_surface\n");
    return;
  }
  // Blocks (j * 3 + i): order i in u and j in v.
  double v[9 * 4];
  tensor_bspline_eval_total(spline, uv, 3, v);
  const double* P = v;
  const double* Pu = v + d;
  const double* Puu = v + 2 * d;
  const double* Pv = v + 3 * d;
  const double* Puv = v + 4 * d;
  // Order 0 in u and 2 in v is block 2 * 3 + 0 = 6. Blocks 5, 7 and 8 have a total order above two
  // and are not read.
  const double* Pvv = v + 6 * d;
  if (d == 3) {
    for (int k = 0; k < 3; ++k) {
      point[k] = P[k];
      d1[k] = Pu[k];
      d1[3 + k] = Pv[k];
      d2[k] = Puu[k];
      d2[3 + k] = Puv[k];
      d2[6 + k] = Pvv[k];
    }
    return;
  }
  const double w = P[3], wu = Pu[3], wv = Pv[3], wuu = Puu[3], wuv = Puv[3], wvv = Pvv[3];
  const double w2 = w * w, w3 = w2 * w;
  for (int k = 0; k < 3; ++k) {
    point[k] = P[k] / w;
    d1[k] = (Pu[k] * w - P[k] * wu) / w2;
    d1[3 + k] = (Pv[k] * w - P[k] * wv) / w2;
    // Quotient rule applied twice. For P = u * u and w = u at u = 2, the terms 8 - 16 + 8 - 0 give
    // 0, as the quotient u requires.
    d2[k] = (Puu[k] * w2 - 2 * Pu[k] * wu * w + 2 * P[k] * wu * wu - P[k] * wuu * w) / w3;
    d2[3 + k] = (Puv[k] * w2 - Pu[k] * wv * w - Pv[k] * wu * w + 2 * P[k] * wu * wv - P[k] * wuv * w) / w3;
    d2[6 + k] = (Pvv[k] * w2 - 2 * Pv[k] * wv * w + 2 * P[k] * wv * wv - P[k] * wvv * w) / w3;
  }
}

}  // namespace gridbrick
