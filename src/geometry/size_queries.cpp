// Proximity of surfaces: the touch table of surface pairs, the simultaneous descent of two
// triangle trees, and the triangle-triangle intersection segment.
#include "geometry/size_queries.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "geometry/model.h"
#include "geometry/model_entities.h"
#include "geometry/surface_kind.h"
#include "geoprim/primitives.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// ---- the touch table -------------------------------------------------------------------------

struct touch_entry {
  float touched = FLT_MAX;  // smallest distance at which the pair was found touching
  float apart = -1.0f;      // largest distance at which it was found apart
};

// The pair key packs the smaller id in the high and the larger in the low word.
struct touch_key_hash {
  // The smaller id is rotated by half a word before the two are combined, so ids below 65536 land
  // in separate halves and their pairs do not collide: ids 1 and 2 give 0x10000 ^ 2 = 0x10002.
  size_t operator()(uint64_t key) const {
    uint32_t lo = static_cast<uint32_t>(key >> 32), hi = static_cast<uint32_t>(key);
    return static_cast<size_t>(hi ^ ((lo << 16) | (lo >> 16)));
  }
};

struct touch_table {
  std::unordered_map<uint64_t, touch_entry, touch_key_hash> entries;
};

// The tables by model. A table is released with the model's entities, so a model made later at
// the same address never sees another model's answers.
std::mutex& tables_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<const pj_model*, touch_table*>& tables() {
  static std::unordered_map<const pj_model*, touch_table*> t;
  return t;
}

// With create false, a model without a table stays without one and null comes back. The pointer
// outlives the lock taken here, so it is usable only until pj_release_touch_table deletes the
// table.
touch_table* model_touch_table(pj_model* m, bool create) {
  std::lock_guard<std::mutex> guard(tables_mutex());
  auto& t = tables();
  auto it = t.find(m);
  if (it != t.end()) return it->second;
  if (!create) return nullptr;
  // The entities record is what the model's teardown releases; the table goes with it.
  GB_ASSERT(pj_entities(1) != nullptr);
  touch_table* table = new touch_table;
  t.emplace(m, table);
  return table;
}

uint64_t pair_key(int a, int b) {
  uint32_t lo = static_cast<uint32_t>(std::min(a, b)), hi = static_cast<uint32_t>(std::max(a, b));
  return (uint64_t(lo) << 32) | hi;
}

// ---- boxes and triangles ---------------------------------------------------------------------

bool boxes_within(const float* amin, const float* amax, const float* bmin, const float* bmax, float g) {
  // Each axis is tested by itself, so this is a cheap rejection and not a distance: boxes with
  // gaps of 1 in both x and y pass for g = 1 although they are about 1.41 apart.
  for (int k = 0; k < 3; ++k)
    if (amin[k] - g > bmax[k] || bmin[k] - g > amax[k]) return false;
  return true;
}

double box_distance_sq(const float* amin, const float* amax, const float* bmin, const float* bmax) {
  double d = 0;
  for (int k = 0; k < 3; ++k) {
    double gap = std::max(double(amin[k]) - bmax[k], double(bmin[k]) - amax[k]);
    if (gap > 0) d += gap * gap;
  }
  return d;
}

void triangle_box(const float* const* c, float* mn, float* mx) {
  for (int k = 0; k < 3; ++k) {
    mn[k] = std::min({c[0][k], c[1][k], c[2][k]});
    mx[k] = std::max({c[0][k], c[1][k], c[2][k]});
  }
}

// The triangles of a leaf of a triangulated surface's tree; false for any other node.
bool leaf_triangles(const sub_surface* n, const float** points, const int** tris, int* count) {
  if (n->subsurfs[0] || n->subsurfs[1] || !n->owner) return false;
  const surface_kind_ops* k = surface_kind_of(n->owner);
  if (!k || !k->leaf_triangles) return false;
  return k->leaf_triangles(n, points, tris, count);
  return true;
}

bool corner_within(const float* p, const float* const* t, double g2) {
  double c[3];
  closest_point_on_triangle(t[0][0], t[0][1], t[0][2], t[1][0], t[1][1], t[1][2], t[2][0], t[2][1], t[2][2], p[0],
                            p[1], p[2], c, nullptr, nullptr, nullptr);
  double d = 0;
  for (int k = 0; k < 3; ++k) d += (c[k] - p[k]) * (c[k] - p[k]);
  return d < g2;
}

bool triangles_within(const float* const* ta, const float* const* tb, const float* amin, const float* amax,
                      const float* bmin, const float* bmax, float g) {
  // Triangles whose boxes are apart cannot cross, so the intersection test runs only at box
  // distance zero. Without a crossing, the answer comes from the six corner-to-triangle distances,
  // which must be strictly below g.
  if (box_distance_sq(amin, amax, bmin, bmax) == 0.0 &&
      triangles_intersect(ta[0], ta[1], ta[2], tb[0], tb[1], tb[2], 1e-14, nullptr, nullptr))
    return true;
  double g2 = double(g) * g;
  for (int i = 0; i < 3; ++i)
    if (corner_within(ta[i], tb, g2) || corner_within(tb[i], ta, g2)) return true;
  return false;
}

bool leaves_within(const float* pa, const int* ta, int na, const sub_surface* b, const float* pb, const int* tb,
                   int nb, float g) {
  for (int i = 0; i < na; ++i) {
    const float* ca[3] = {pa + 3 * ta[3 * i], pa + 3 * ta[3 * i + 1], pa + 3 * ta[3 * i + 2]};
    float amin[3], amax[3];
    triangle_box(ca, amin, amax);
    if (!boxes_within(amin, amax, b->box_min, b->box_max, g)) continue;
    for (int j = 0; j < nb; ++j) {
      const float* cb[3] = {pb + 3 * tb[3 * j], pb + 3 * tb[3 * j + 1], pb + 3 * tb[3 * j + 2]};
      float bmin[3], bmax[3];
      triangle_box(cb, bmin, bmax);
      if (!boxes_within(amin, amax, bmin, bmax, g)) continue;
      if (triangles_within(ca, cb, amin, amax, bmin, bmax, g)) return true;
    }
  }
  return false;
}


bool unit_normal(const double* t, double* n) {
  double e1[3], e2[3];
  for (int k = 0; k < 3; ++k) {
    e1[k] = t[3 + k] - t[k];
    e2[k] = t[6 + k] - t[k];
  }
  cross(e1, e2, n);
  double l = std::sqrt(dot(n, n));
  // Written as !(l > 0) so that a not-a-number length is refused together with a zero one. A
  // triangle without area has no plane, and triangle_triangle_segment then reports no segment.
  if (!(l > 0)) return false;
  for (int k = 0; k < 3; ++k) n[k] /= l;
  return true;
}

// Where a triangle meets the plane (n, offset), as an interval of D . x: false when it stays on
// one side.
bool plane_interval(const double* t, const double* n, double offset, const double* D, double* lo, double* hi) {
  double d[3];
  for (int i = 0; i < 3; ++i) d[i] = dot(n, t + 3 * i) - offset;
  if ((d[0] > 0 && d[1] > 0 && d[2] > 0) || (d[0] < 0 && d[1] < 0 && d[2] < 0)) return false;
  *lo = DBL_MAX;
  *hi = -DBL_MAX;
  auto take = [&](const double* x) {
    double s = dot(D, x);
    *lo = std::min(*lo, s);
    *hi = std::max(*hi, s);
  };
  for (int i = 0; i < 3; ++i) {
    int j = (i + 1) % 3;
    // A corner on the plane is taken by itself, while the edge rule below needs strictly opposite
    // signs, so no crossing is interpolated on an edge that ends in such a corner. One touching
    // corner gives lo equal to hi.
    if (d[i] == 0) take(t + 3 * i);
    if ((d[i] < 0 && d[j] > 0) || (d[i] > 0 && d[j] < 0)) {
      // Interpolated from the end with the smaller distance, so the crossing does not depend on
      // the order of the edge's ends.
      int a = std::fabs(d[i]) <= std::fabs(d[j]) ? i : j, b = a == i ? j : i;
      // The two distances have opposite signs, so the divisor cannot be zero. Distances 1 and -3
      // give f = 1 / 4 measured from the first corner, whichever way round the edge is walked.
      double f = d[a] / (d[a] - d[b]);
      double x[3];
      for (int k = 0; k < 3; ++k) x[k] = t[3 * a + k] + f * (t[3 * b + k] - t[3 * a + k]);
      take(x);
    }
  }
  return *lo <= *hi;
}

}  // namespace

// ---- triangle intersection ---------------------------------------------------------------------

int triangle_triangle_segment(const double* t1, const double* t2, double tolerance, double* p, double* q) {
  double n1[3], n2[3], D[3];
  if (!unit_normal(t1, n1) || !unit_normal(t2, n2)) return 0;
  cross(n1, n2, D);
  // Both normals have unit length, so dd is the squared sine of the angle between the planes and
  // the tolerance is a limit on that sine.
  double dd = dot(D, D);
  if (dd < tolerance * tolerance) return 0;
  double o1 = dot(n1, t1), o2 = dot(n2, t2);
  double lo1, hi1, lo2, hi2;
  // Each triangle is cut by the plane of the other. Both cuts lie on the common line of the
  // planes, so their positions along D compare directly and the shared segment is the overlap of
  // the two intervals.
  if (!plane_interval(t2, n1, o1, D, &lo2, &hi2) || !plane_interval(t1, n2, o2, D, &lo1, &hi1)) return 0;
  double lo = std::max(lo1, lo2), hi = std::min(hi1, hi2);
  // Equal ends are kept: triangles that meet in a single point give 1 with p and q the same.
  if (lo > hi) return 0;
  // The common line: x = c + s D / |D|^2 with c the point of the line where D . c = 0.
  double u[3], v[3], c[3];
  cross(n2, D, u);
  cross(D, n1, v);
  // Example: n1 along z with o1 = 2 and n2 along x with o2 = 3 give D = (0, 1, 0), u = (0, 0, 1),
  // v = (1, 0, 0) and dd = 1, so c = (3, 0, 2), a point of both planes.
  for (int k = 0; k < 3; ++k) c[k] = (o1 * u[k] + o2 * v[k]) / dd;
  for (int k = 0; k < 3; ++k) {
    if (p) p[k] = c[k] + lo * D[k] / dd;
    if (q) q[k] = c[k] + hi * D[k] / dd;
  }
  return 1;
}

int triangles_intersect(const float* a0, const float* a1, const float* a2, const float* b0, const float* b1,
                        const float* b2, double tolerance, float* p, float* q) {
  double t1[9], t2[9], dp[3], dq[3];
  for (int k = 0; k < 3; ++k) {
    t1[k] = a0[k];
    t1[3 + k] = a1[k];
    t1[6 + k] = a2[k];
    t2[k] = b0[k];
    t2[3 + k] = b1[k];
    t2[6 + k] = b2[k];
  }
  if (!triangle_triangle_segment(t1, t2, tolerance, dp, dq)) return 0;
  for (int k = 0; k < 3; ++k) {
    if (p) p[k] = static_cast<float>(dp[k]);
    if (q) q[k] = static_cast<float>(dq[k]);
  }
  return 1;
}

// ---- trees -------------------------------------------------------------------------------------

int trees_within(const sub_surface* a, const sub_surface* b, float g) {
  if (!a || !b) return 0;
  if (!boxes_within(a->box_min, a->box_max, b->box_min, b->box_max, g)) return 0;
  const float *pa = nullptr, *pb = nullptr;
  const int *ta = nullptr, *tb = nullptr;
  int na = 0, nb = 0;
  bool leaf_a = leaf_triangles(a, &pa, &ta, &na), leaf_b = leaf_triangles(b, &pb, &tb, &nb);
  if (leaf_a && leaf_b) return leaves_within(pa, ta, na, b, pb, tb, nb, g) ? 1 : 0;
  bool inner_a = a->subsurfs[0] || a->subsurfs[1], inner_b = b->subsurfs[0] || b->subsurfs[1];
  // A node that is neither an inner node nor a triangle leaf holds nothing to compare.
  if ((!inner_a && !leaf_a) || (!inner_b && !leaf_b)) return 0;
  // An inner node offers its children and a leaf offers itself, so a leaf met early waits while
  // the other tree goes down. At most four pairs follow, and the first hit ends the search.
  const sub_surface* as[2] = {inner_a ? a->subsurfs[0] : a, inner_a ? a->subsurfs[1] : nullptr};
  const sub_surface* bs[2] = {inner_b ? b->subsurfs[0] : b, inner_b ? b->subsurfs[1] : nullptr};
  for (const sub_surface* x : as)
    for (const sub_surface* y : bs)
      if (x && y && trees_within(x, y, g)) return 1;
  return 0;
}

// ---- surfaces_touch ----------------------------------------------------------------------------

int surfaces_touch(surface_record* a, surface_record* b, float x) {
  if (!a || !b) return 0;
  pj_model* m = pj_current_model();
  if (!m) return 0;
  touch_table* table = model_touch_table(m, true);
  GB_ASSERT(table != nullptr);
  uint64_t key = pair_key(a->id, b->id);
  {
    std::lock_guard<std::mutex> guard(m->touch_table_mutex);
    // The first question makes the entry, with default values that settle no ordinary distance. A
    // touch settles larger distances and a miss settles smaller ones: with touched 2 and apart 1,
    // only distances between 1 and 2 still need the trees.
    touch_entry& e = table->entries[key];
    if (x >= e.touched) return 1;
    if (x <= e.apart) return 0;
  }
  sub_surface* ra = subsurface(a);
  sub_surface* rb = subsurface(b);
  float extent = 0;
  for (const sub_surface* r : {ra, rb})
    for (int k = 0; k < 3; ++k) extent = std::max(extent, r->box_max[k] - r->box_min[k]);
  // The trees are asked with g, not with x itself: a thousandth of the largest box side of either
  // root, or 0.9 x when that is larger. A largest side of 10 gives g = 0.01 for x = 0 and g = 0.45
  // for x = 0.5. The table records x.
  float g = 0.001f * extent;
  if (x != 0) g = std::max(g, 0.9f * x);
  int hit = trees_within(ra, rb, g);
  // The lock was released during the descent, so another thread may have stored an answer for this
  // pair meanwhile. Taking the minimum and maximum merges both results in whichever order they
  // arrive.
  std::lock_guard<std::mutex> guard(m->touch_table_mutex);
  touch_entry& e = table->entries[key];
  if (hit) {
    e.touched = std::min(e.touched, x);
  } else {
    e.apart = std::max(e.apart, x);
  }
  return hit;
}

int pj_surfaces_touch(int a, int b, float distance) {
  if (!pj_surface_exists(a) || !pj_surface_exists(b)) return 0;
  return surfaces_touch(pj_surface(a), pj_surface(b), distance);
}

int pj_touch_table_entry(int a, int b, float* touched, float* apart) {
  pj_model* m = pj_current_model();
  if (!m) return 0;
  touch_table* table = model_touch_table(m, false);
  if (!table) return 0;
  std::lock_guard<std::mutex> guard(m->touch_table_mutex);
  auto it = table->entries.find(pair_key(a, b));
  if (it == table->entries.end()) return 0;
  if (touched) *touched = it->second.touched;
  if (apart) *apart = it->second.apart;
  return 1;
}

void pj_release_touch_table() {
  pj_model* m = pj_current_model();
  if (!m) return;
  // surfaces_touch keeps its table pointer without holding this mutex, so no such query for the
  // model may be running when the table is deleted. The model must still be the current one, since
  // that is how its table is found.
  std::lock_guard<std::mutex> guard(tables_mutex());
  auto it = tables().find(m);
  if (it == tables().end()) return;
  delete it->second;
  tables().erase(it);
}

int pj_n_touch_tables() {
  std::lock_guard<std::mutex> guard(tables_mutex());
  return static_cast<int>(tables().size());
}

}  // namespace gridbrick
