// Projection of points onto the model's surfaces: the branch and bound over surface search trees,
// the leaf projections by kind, the entry points by surface, list, family and exclusion with their
// float twins, the n nearest surfaces and the merging of coincident points.
#include "geometry/projection.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "geometry/curve_projection.h"
#include "geometry/line_hits.h"
#include "geometry/model.h"
#include "geometry/param_leaf.h"
#include "geometry/proj_malloc.h"
#include "geometry/reference_surface.h"
#include "geometry/surface_command.h"
#include "geometry/surface_kind.h"
#include "geoprim/point_ops.h"
#include "geoprim/primitives.h"
#include "utils/family_table.h"
#include "utils/scoped_guards.h"

namespace gridbrick {

// ---- the parameter record --------------------------------------------------------------------

void projection_record_set_triangle(double* record, double s, double t, const int points[3]) {
  // The record is four doubles: the two parameters first, then sixteen bytes that hold integers.
  // The last two doubles may only be copied as raw bytes; arithmetic on them or a conversion to
  // float would destroy the point numbers.
  record[0] = s;
  record[1] = t;
  // The point numbers share the last two doubles of the record.
  int packed[4] = {points[0], points[1], points[2], 0};
  std::memcpy(record + 2, packed, sizeof packed);
}

// Reads the point numbers back with the same byte layout that projection_record_set_triangle
// writes, so the two must change together. A record filled by another kind of surface gives
// meaningless numbers here, and nothing in the record tells the difference.
void projection_record_triangle(const double* record, int points[3]) {
  int packed[4];
  std::memcpy(packed, record + 2, sizeof packed);
  points[0] = packed[0];
  points[1] = packed[1];
  points[2] = packed[2];
}

// ---- the model's projection iteration count -------------------------------------------------

namespace {
// A setting one operation hands down its own calls on this thread; -1: the model's.
thread_local int t_projection_mode = -1;
}  // namespace

// The thread's own setting wins over the model's, and 0 is a real setting there, which is why the
// unset value is negative. Without a current model the answer is 0.
int pj_projection_mode() {
  if (t_projection_mode >= 0) return t_projection_mode;
  pj_model* m = pj_current_model();
  return m ? m->projection_mode : 0;
}

// Saves the setting in force so that scopes nest and unwind in reverse order. A negative mode is
// raised to 0, so a scope can force 0 on its thread but cannot bring the model's value back: a
// scope of 10 with a scope of -5 inside it yields 0 until the inner one ends.
projection_mode_scope::projection_mode_scope(int mode) : saved_(t_projection_mode) {
  t_projection_mode = std::max(0, std::min(mode, 100000));
}

projection_mode_scope::~projection_mode_scope() { t_projection_mode = saved_; }

// Only the upper end is clamped here, unlike in projection_mode_scope. A running scope on the
// thread still hides the new value, and without a current model the call does nothing.
void pj_set_projection_mode(int n) {
  pj_model* m = pj_current_model();
  if (m) m->projection_mode = std::min(n, 100000);
}

namespace {

// ---- scratch storage of the searches ---------------------------------------------------------

// The node lists of one search. Searches may nest (the refinement asks the trees again), so each
// search leases its own pair from a per-thread pool; after warm-up no search touches the heap.
struct search_scratch {
  std::vector<sub_surface*> current, next;
  std::vector<float> near;  // box distances of the current list
  std::vector<sub_surface*> roots;
};

// Takes a scratch set from the calling thread's pool, or makes one when the pool is empty, and
// hands it back on destruction. The pool is thread local and has no lock, so a lease must end on
// the thread that began it. Copying is deleted because two leases would return the same pointer
// and it would be freed twice.
class scratch_lease {
 public:
  scratch_lease() {
    auto& spares = pool();
    if (spares.empty()) {
      s_ = new search_scratch;
    } else {
      s_ = spares.back().release();
      spares.pop_back();
    }
    // A reused set still carries the lists of its last search. Clearing drops the entries but
    // keeps the capacity, which is what spares later searches the allocation.
    s_->current.clear();
    s_->next.clear();
    s_->roots.clear();
    s_->near.clear();
  }
  ~scratch_lease() { pool().emplace_back(s_); }
  scratch_lease(const scratch_lease&) = delete;
  scratch_lease& operator=(const scratch_lease&) = delete;
  search_scratch* operator->() { return s_; }

 private:
  static std::vector<std::unique_ptr<search_scratch>>& pool() {
    thread_local std::vector<std::unique_ptr<search_scratch>> spares;
    return spares;
  }
  search_scratch* s_;
};

// A node with only one child, in either place, still counts as an inner node, so code that walks
// down must test each child for null.
bool has_children(const sub_surface* n) { return n->subsurfs[0] || n->subsurfs[1]; }

// Pushes the children of an inner node "at the head" of a list that is kept reversed: the list is
// read from its end, so child 1 goes in first and child 0 comes out first.
void push_children(std::vector<sub_surface*>& reversed, sub_surface* n) {
  if (n->subsurfs[1]) reversed.push_back(n->subsurfs[1]);
  if (n->subsurfs[0]) reversed.push_back(n->subsurfs[0]);
}

void copy3(double* out, const double* in) { std::memcpy(out, in, 3 * sizeof(double)); }
void zero3(double* out) { out[0] = out[1] = out[2] = 0.0; }

// A linear scan, meant for short lists; a count of zero or less gives false. Callers also pass a
// shortened count to ask whether a value occurred earlier in the same list.
bool contains(int n, const int* list, int value) {
  for (int i = 0; i < n; ++i)
    if (list[i] == value) return true;
  return false;
}

// Sorted copy of an id list for membership tests over many surfaces.
class id_set {
 public:
  // A negative count is treated as an empty set. Duplicate ids do no harm, since has() only asks
  // for presence.
  id_set(int n, const int* ids) : ids_(ids, ids + std::max(n, 0)) { std::sort(ids_.begin(), ids_.end()); }
  bool has(int id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }

 private:
  std::vector<int> ids_;
};

// Squared distances from a point (already rounded to float) to the nearest and the farthest point
// of a node's box, with the same operations as the geometry kernel's box distances, inline here
// because the search spends most of its time in them.
inline float box_near2(const float* x, const sub_surface* n) {
  // The gap along an axis is zero while the coordinate lies between the box faces, so a point
  // inside the box gets 0. With the box running from 0 to 2 on each axis and the point (5, 1, 1),
  // only x counts: the gap is 3 and the result 9.
  float s = 0.0f;
  for (int i = 0; i < 3; i++) {
    float g = std::max(std::max(n->box_min[i] - x[i], x[i] - n->box_max[i]), 0.0f);
    s += g * g;
  }
  return s;
}

inline float box_far2(const float* x, const sub_surface* n) {
  float s = 0.0f;
  for (int i = 0; i < 3; i++) {
    // On each axis the farther of the two faces counts, so the sum belongs to the farthest corner.
    // For the box from 0 to 2 and the point (5, 1, 1) that is 25 + 1 + 1 = 27.
    float a = (x[i] - n->box_min[i]) * (x[i] - n->box_min[i]), b = (x[i] - n->box_max[i]) * (x[i] - n->box_max[i]);
    s += std::max(a, b);
  }
  return s;
}

float largest_side(const sub_surface* n) {
  float s = 0.0f;
  for (int k = 0; k < 3; ++k) s = std::max(s, n->box_max[k] - n->box_min[k]);
  return s;
}

}  // namespace

// ---- leaf projections ------------------------------------------------------------------------

int mesh_subsurface_project_leaf(const mesh_subsurface* node, const double* q, double limit, double* out_point,
                                 double* out_normal, double* params, triangle_foot_filter accept, void* user) {
  // Tests the triangles of one leaf in turn and keeps the nearest foot. The limit and the running
  // best are squared distances, while q is in double and the corners are floats. The outputs are
  // written each time a triangle improves on the best, so after a return of 0 they are as the
  // caller left them.
  const unstruct_surface* s = static_cast<const unstruct_surface*>(node->owner);
  double best = limit;
  for (int i = 0; i < node->n_triangles; ++i) {
    const int* t = node->tris + 3 * i;
    // A negative corner number marks a triangle that has no usable corners; it must be skipped
    // before the numbers are used as offsets into the point array.
    if (t[0] < 0 || t[1] < 0 || t[2] < 0) continue;
    const float* a = s->pnts + 3 * t[0];
    const float* b = s->pnts + 3 * t[1];
    const float* c = s->pnts + 3 * t[2];
    float mn[3], mx[3];
    for (int k = 0; k < 3; ++k) {
      mn[k] = std::min({a[k], b[k], c[k]});
      mx[k] = std::max({a[k], b[k], c[k]});
    }
    // The distance to the triangle's box is cheap and never exceeds the distance to the triangle
    // itself, apart from rounding, so most triangles are dropped before the exact foot is
    // computed. The negated form also drops a triangle whose distance is not a number.
    if (!(double(vec3_box_dist2_f(q, mn, mx)) < best)) continue;
    double X[3], N[3], u = 0.0, v = 0.0;
    closest_point_on_triangle(a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2], q[0], q[1], q[2], X, N, &u, &v);
    float dx = static_cast<float>(q[0] - X[0]);
    float dy = static_cast<float>(q[1] - X[1]);
    float dz = static_cast<float>(q[2] - X[2]);
    float d = dx * dx + dy * dy + dz * dz;
    if (!(double(d) < best)) continue;
    // The filter is asked only about triangles that would become the new best. A refused one
    // leaves the best as it was, so a farther triangle can still be accepted after it.
    if (accept && !accept(node, t, u, v, user)) continue;
    best = d;
    if (out_point) copy3(out_point, X);
    if (out_normal) {
      double unit[3];
      // vec3_normalize returns 0 when it could scale the vector. Otherwise, as for a triangle
      // without area, the raw normal is passed on, so callers cannot rely on unit length in that
      // case.
      if (vec3_normalize(N, unit) == 0) copy3(out_normal, unit);
      else copy3(out_normal, N);
    }
    if (params) {
      // The corner numbers index the surface's own point array. When the surface carries a table
      // of point numbers, the record gets the translated ones, so a reader of the record must not
      // use them to index pnts.
      int numbers[3] = {t[0], t[1], t[2]};
      if (s->point_numbers)
        for (int& p : numbers) p = s->point_numbers[p];
      projection_record_set_triangle(params, u, v, numbers);
    }
  }
  return best < limit ? 1 : 0;
}

// Sends a leaf to the projection of its surface's kind. The bound is a squared distance, and a
// return of 0 means that nothing nearer was found or that the leaf cannot be projected onto. Nodes
// marked skip and nodes without an owner are passed over before the owner is used.
int project_leaf(const sub_surface* node, const double* point, double bound, double* out_point, double* out_normal,
                 double* params, int leaf_flag, double* band) {
  if (node->skip || !node->owner) return 0;
  // Set before the dispatch because the parametric branch never receives the pointer, and its
  // caller must still read a defined value.
  if (band) *band = 0.0;
  if (node->owner->type == PARAM_SURFACE_TYPE && param_node_ops(node))
    return param_subsurface_project(node, point, bound, out_point, out_normal, params, leaf_flag);
  const surface_kind_ops* k = surface_kind_of(node->owner);
  if (!k || !k->project_leaf) return 0;
  return k->project_leaf(node, point, bound, out_point, out_normal, params, band);
}

// ---- the search ------------------------------------------------------------------------------

int pj_project_to_tree_list(int n, sub_surface* const* nodes, const double* P, double limit, double* out_point,
                            double* out_normal, int* out_id, double* params, int mode, int leaf_flag, int capacity,
                            int* ids, int* count, double distance, int closest, int hint) {
  if (count) *count = 0;
  // A request for a list of nearby surfaces needs the candidates that only a refining search
  // collects, so a negative mode, even PROJECTION_NO_REFINE, is turned into 0 when there is room
  // for ids and a positive distance.
  if (mode < 0 && ids && capacity > 0 && distance > 0) mode = 0;
  // Comparisons with a coordinate that is not a number are false, so the pruning tests could not
  // order anything. This is the one miss that zeroes the outputs here; the ordinary one at the end
  // leaves them alone.
  if (std::isnan(P[0]) || std::isnan(P[1]) || std::isnan(P[2])) {
    if (out_point) zero3(out_point);
    if (out_normal) zero3(out_normal);
    if (out_id) *out_id = -1;
    return 0;
  }
  // G is the squared bound that shrinks during the search. DBL_MAX is kept as it is because its
  // square would overflow to infinity; FLT_MAX, which several callers pass for no limit, still
  // squares to a finite double. A limit that is not a number counts as no limit.
  double G = limit == DBL_MAX ? DBL_MAX : limit * limit;
  if (std::isnan(G)) G = DBL_MAX;
  // Mode 0 asks for the current setting, which may itself be 0. From here on a positive mode means
  // that candidates are collected and refined, 0 that a reference surface may still switch this
  // on, and PROJECTION_NO_REFINE that nothing may.
  if (mode == 0) mode = pj_projection_mode();
  else if (mode < 0 && mode != PROJECTION_NO_REFINE) mode = 0;

  int relative = 0;
  const double tolerance = get_triangulation_tolerance(&relative);
  int best_id = -1;
  double best_point[3] = {0, 0, 0}, best_normal[3] = {0, 0, 0}, best_params[4] = {0, 0, 0, 0};
  bool switched_by_reference = false, reference_saved = false, reference_collected = false;
  projection_candidate reference;
  projection_candidates candidates;

  scratch_lease scratch;
  std::vector<sub_surface*>& cur = scratch->current;
  std::vector<sub_surface*>& nxt = scratch->next;
  std::vector<float>& near = scratch->near;
  // Lists are held reversed (the head is the back).
  for (int i = n - 1; i >= 0; --i)
    if (nodes[i]) cur.push_back(nodes[i]);
  // The box tests work on this rounded copy, while the leaf projections use the exact point. The
  // two can therefore disagree by a rounding error, which matters for points lying on a surface.
  const float Pf[3] = {static_cast<float>(P[0]), static_cast<float>(P[1]), static_cast<float>(P[2])};

  // Without refinement and without bands the answer is the first leaf, in search order, of the
  // smallest distance. Any bound strictly above that distance prunes only leaves that cannot be
  // it and keeps the order of the others, so a first guess from one greedy descent bounds the
  // search from the start and leaves the answer, to the bit, as the level walk alone gives it.
  if (mode <= 0 && (mode == PROJECTION_NO_REFINE || live_reference_surfaces() == 0) &&
      !cur.empty()) {
    const sub_surface* node = nullptr;
    float nearest = FLT_MAX;
    for (size_t i = cur.size(); i-- > 0;) {
      float d = box_near2(Pf, cur[i]);
      // The first root is taken whatever its distance, so node is never null after the loop, even
      // if no distance compares below FLT_MAX.
      if (!node || d < nearest) {
        node = cur[i];
        nearest = d;
      }
    }
    // Down the nearer child; inside both boxes, the one whose farthest corner is nearer.
    while (has_children(node)) {
      const sub_surface* a = node->subsurfs[0];
      const sub_surface* b = node->subsurfs[1];
      if (a && b) {
        const float da = box_near2(Pf, a), db = box_near2(Pf, b);
        if (db < da || (db == da && box_far2(Pf, b) < box_far2(Pf, a))) a = b;
      } else if (!a) {
        a = b;
      }
      node = a;
    }
    double X[3], N[3] = {0, 0, 0}, prm[4] = {0, 0, 0, 0}, band_value = 0.0;
    if (project_leaf(node, P, G, X, N, prm, leaf_flag, &band_value)) {
      // The small factor and the added term keep the bound strictly above the distance found,
      // because the walk tests with strict comparisons. A squared distance of 4 gives 4.00004; a
      // point exactly on the surface gives 1e-30 instead of 0, which would have shut out every
      // leaf.
      const double guess = dist2(P, X) * (1.0 + 1e-5) + 1e-30;
      if (guess < G) {
        G = guess;
        // The guess is also the answer until the walk finds the leaf again or a nearer one: the
        // walk's box distances come from the point rounded to float, and for a point on the
        // surface they can exceed the bound and prune the very leaf that set it.
        copy3(best_point, X);
        copy3(best_normal, N);
        std::memcpy(best_params, prm, sizeof best_params);
        best_id = node->owner->id;
      }
    }
  }

  // Walks the trees level by level. The first pass projects onto the leaves and lets inner nodes
  // tighten G; the second expands the inner nodes that can still matter. Keeping them apart lets a
  // node be pruned by a bound found later on the same level.
  while (!cur.empty()) {
    near.resize(cur.size());
    for (size_t i = cur.size(); i-- > 0;) {
      sub_surface* node = cur[i];
      if (has_children(node)) {
        near[i] = box_near2(Pf, node);
        // Something in the node's box should lie no farther than its farthest corner, so that
        // distance caps the answer before any leaf is reached. If the farthest corner is 7 away, G
        // drops to at most 49, and a sibling whose box begins 8 away, at 64, is not expanded.
        G = std::min(G, double(box_far2(Pf, node)));
        continue;
      }
      // The strict test means that a leaf which could only equal the bound is not projected. Among
      // equal distances the leaf met first therefore stays the answer, which makes the result
      // depend on the order of the roots and children.
      if (!(G > double(box_near2(Pf, node)))) continue;
      double X[3], N[3] = {0, 0, 0}, prm[4] = {0, 0, 0, 0}, band_value = 0.0;
      if (!project_leaf(node, P, G, X, N, prm, leaf_flag, &band_value)) continue;
      const surface_record* owner = node->owner;
      const double R = dist2(P, X);
      const int T = owner->type;
      bool band = false;
      // The facets only approximate a parametric surface, so its distance is known only within a
      // band. Other surfaces keep lower and upper equal to the facet distance and compete with
      // that exact value.
      if (mode != PROJECTION_NO_REFINE && pj_surface_is_parametric(owner)) {
        if (mode > 0) {
          band = true;
        } else if (T == IPROJ_SURFACE_TYPE) {
          // The switch holds for the rest of this search: later hits are collected for refinement,
          // and later parametric ones get a band too. The local mode alone changes, not the
          // thread's or the model's setting.
          mode = 10;
          switched_by_reference = true;
          band = true;
        }
      }
      double lower = R, upper = R;
      if (band) {
        // The band's half width is a length, not a square. For these surfaces it comes from the
        // leaf itself; for the others it is the triangulation tolerance, which, when relative, is
        // scaled by the longest side of the whole surface's box: 0.01 on a side of 200 gives 2.
        double w = T == IPROJ_SURFACE_TYPE ? 2.0 * band_value : tolerance;
        if (T != IPROJ_SURFACE_TYPE && relative) {
          const sub_surface* root = define_surface_search(const_cast<surface_record*>(owner));
          if (root) w *= largest_side(root);
        }
        // The width has to be applied to the plain distance and the ends squared again. With R =
        // 25 and w = 1 the band runs from 16 to 36; with R = 0.25 and w = 1 the lower end is held
        // at 0, since squaring -0.5 would wrongly raise it.
        double r = std::sqrt(R);
        lower = std::max(0.0, r - w);
        lower *= lower;
        upper = (r + w) * (r + w);
      }
      // A hit is dropped only if even its most favourable distance fails to beat the bound.
      // Between lower and upper it cannot become the best yet, but it stays a candidate that
      // refinement may move ahead.
      if (!(G > lower)) continue;
      if (G > upper) {
        copy3(best_point, X);
        copy3(best_normal, N);
        std::memcpy(best_params, prm, sizeof best_params);
        best_id = owner->id;
        // The bound falls to the pessimistic end of the band, not to the facet distance. Using R
        // here could prune a surface whose true distance is smaller than this one's.
        G = upper;
        if (T == IPROJ_SURFACE_TYPE && !(mode > 0)) {
          reference.id = owner->id;
          reference.u = prm[0];
          reference.v = prm[1];
          reference.extra[0] = prm[2];
          reference.extra[1] = prm[3];
          reference.facet = R;
          reference.upper = upper;
          reference.lower = lower;
          copy3(reference.point, X);
          copy3(reference.normal, N);
          reference_saved = true;
        }
      }
      if (mode > 0) {
        if (switched_by_reference && reference_saved && !reference_collected) {
          double rec[4] = {reference.u, reference.v, reference.extra[0], reference.extra[1]};
          projection_candidates_add(reference.point, reference.normal, rec, reference.facet, reference.upper,
                                    reference.lower, reference.id, &candidates);
          reference_collected = true;
        }
        projection_candidates_add(X, N, prm, R, upper, lower, owner->id, &candidates);
      }
    }
    nxt.clear();
    for (size_t i = cur.size(); i-- > 0;) {
      sub_surface* node = cur[i];
      // The entries of near are filled for inner nodes only, so has_children must be tested first;
      // a leaf's entry may be left over from an earlier level. Leaves were finished in the first
      // pass and are not carried on.
      if (has_children(node) && double(near[i]) <= G) push_children(nxt, node);
    }
    // nxt holds, read from its back, the children of the last parent first.
    cur.swap(nxt);
  }

  // Refinement gets the caller's limit, not the squared and shrunken G, and may replace the best
  // point, normal, parameters and id, so the test for a result has to come after it.
  if (mode > 0)
    projection_candidates_refine(P, best_point, best_normal, best_params, &best_id, &candidates, limit, mode,
                                 leaf_flag, capacity, ids, count, distance, closest, hint);
  // On a miss no output is written here, not even the id. Callers must go by the return value, or
  // set the id to -1 beforehand.
  if (best_id < 0) return 0;
  if (out_point) copy3(out_point, best_point);
  if (out_normal) copy3(out_normal, best_normal);
  if (params) std::memcpy(params, best_params, sizeof best_params);
  if (out_id) *out_id = best_id;
  return 1;
}

namespace {

void to_double3(const float* in, double* out) {
  for (int k = 0; k < 3; ++k) out[k] = in[k];
}
void to_float3(const double* in, float* out) {
  for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(in[k]);
}

// The double outputs of a float twin, starting from the caller's float values so that a search
// that writes nothing hands them back unchanged.
struct float_outputs {
  double point[3] = {0, 0, 0};
  double normal[3] = {0, 0, 0};
  // Null pointers leave zeros in place. Widening a float to double and narrowing it again is
  // exact, so values that the search does not touch come back unchanged through store().
  float_outputs(const float* p, const float* n) {
    if (p) to_double3(p, point);
    if (n) to_double3(n, normal);
  }
  void store(float* p, float* n) const {
    if (p) to_float3(point, p);
    if (n) to_float3(normal, n);
  }
  void zero() {
    zero3(point);
    zero3(normal);
  }
};

double float_limit(float limit) { return limit == FLT_MAX ? double(FLT_MAX) : double(limit); }

}  // namespace

// Runs the double search and rounds the result. It does not look at the return value before
// storing, because on an ordinary miss the outputs still hold the caller's own values.
int pj_project_to_tree_list_f(int n, sub_surface* const* nodes, const float* point, float limit, float* out_point,
                              float* out_normal, int* out_id, double* params, int mode, int leaf_flag, int capacity,
                              int* ids, int* count, float distance, int closest, int hint) {
  double p[3];
  to_double3(point, p);
  float_outputs o(out_point, out_normal);
  int r = pj_project_to_tree_list(n, nodes, p, float_limit(limit), o.point, o.normal, out_id, params, mode,
                                  leaf_flag, capacity, ids, count, distance, closest, hint);
  o.store(out_point, out_normal);
  return r;
}

// ---- entry points ----------------------------------------------------------------------------

int pj_project_to_surfaces(const double* point, double limit, double* out_point, double* out_normal, int* out_id,
                           double* params, int mode, int /*unused*/, int capacity, int* ids, int* count,
                           double distance, int closest) {
  // An empty model has no tree, and this is the case where a miss sets the id to -1. When a tree
  // exists but nothing lies within the limit, the id is left as the caller had it.
  sub_surface* tree = pj_model_surface_tree(0);
  if (!tree) {
    if (count) *count = 0;
    if (out_id) *out_id = -1;
    return 0;
  }
  return pj_project_to_tree_list(1, &tree, point, limit, out_point, out_normal, out_id, params, mode, 0, capacity,
                                 ids, count, distance, closest, 0);
}

int pj_project_to_surfaces_f(const float* point, float limit, float* out_point, float* out_normal, int* out_id,
                             double* params, int mode, int unused, int capacity, int* ids, int* count,
                             float distance, int closest) {
  double p[3];
  to_double3(point, p);
  float_outputs o(out_point, out_normal);
  int r = pj_project_to_surfaces(p, float_limit(limit), o.point, o.normal, out_id, params, mode, unused, capacity,
                                 ids, count, distance, closest);
  // This twin reports a miss as zeros, while the double form leaves its outputs alone. Callers of
  // the two forms cannot share code that reads the point after a miss.
  if (!r) o.zero();
  o.store(out_point, out_normal);
  return r;
}

int pj_project_point_to_surface(int surface_id, const double* point, double limit, double* out_point,
                                double* out_normal, double* params, int mode) {
  surface_record* s = pj_surface(surface_id);
  if (!s) {
    myprintf("pj_project_point_to_surface: no such surface\n");
    return 0;
  }
  // The result is dropped; the call is made for its effect on the model and comes before the
  // surface's own root is fetched.
  pj_model_surface_tree(0);
  sub_surface* root = subsurface(s);
  // For these surfaces the caller's mode is discarded, PROJECTION_NO_REFINE included. The search
  // then reads the 0 as a request for the current setting.
  if (s->type != IPROJ_SURFACE_TYPE && s->orig_type == 0) mode = 0;
  int id = -1;
  return pj_project_to_tree_list(1, &root, point, limit, out_point, out_normal, &id, params, mode, 0);
}

int pj_project_point_to_surface_f(int surface_id, const float* point, float limit, float* out_point,
                                  float* out_normal, double* params, int mode) {
  double p[3];
  to_double3(point, p);
  float_outputs o(out_point, out_normal);
  int r = pj_project_point_to_surface(surface_id, p, float_limit(limit), o.point, o.normal, params, mode);
  if (!r) o.zero();
  o.store(out_point, out_normal);
  return r;
}

int pj_project_to_surfaces_excl(const double* point, double limit, int count, const int* excluded,
                                double* out_point, double* out_normal, int* out_id, double* params) {
  // With nothing to exclude, the single tree over the whole model prunes better than a list of
  // separate surface roots.
  if (count <= 0) return pj_project_to_surfaces(point, limit, out_point, out_normal, out_id, params, 0);
  pj_model_surface_tree(0);
  id_set skip(count, excluded);
  // The roots live in this function's own lease. The search called below leases a second set, so
  // filling its node lists cannot disturb the array it is reading from.
  scratch_lease scratch;
  std::vector<sub_surface*>& roots = scratch->roots;
  for (int i = 0; i < pj_n_surfaces(); ++i) {
    surface_record* s = pj_surface(i);
    if (!s || skip.has(i)) continue;
    if (sub_surface* r = subsurface(s)) roots.push_back(r);
  }
  return pj_project_to_tree_list(static_cast<int>(roots.size()), roots.data(), point, limit, out_point, out_normal,
                                 out_id, params, 0, 0);
}

int pj_project_to_surfaces_excl_f(const float* point, float limit, int count, const int* excluded,
                                  float* out_point, float* out_normal, int* out_id, double* params) {
  double p[3];
  to_double3(point, p);
  float_outputs o(out_point, out_normal);
  int r = pj_project_to_surfaces_excl(p, float_limit(limit), count, excluded, o.point, o.normal, out_id, params);
  o.store(out_point, out_normal);
  return r;
}

int pj_project_to_other_families(const double* point, double limit, int count, const int* excluded_families,
                                 double* out_point, double* out_normal, int* out_id, double* params) {
  pj_model_surface_tree(0);
  scratch_lease scratch;
  std::vector<sub_surface*>& roots = scratch->roots;
  const int n_families = family_table_size();
  // Family numbers run from 1 to the table size, both included. An excluded list that is empty
  // leaves each family in, and a family without a tree adds nothing.
  for (int f = 1; f <= n_families; ++f) {
    if (contains(count, excluded_families, f)) continue;
    if (sub_surface* t = pj_family_surface_tree(f)) roots.push_back(t);
  }
  return pj_project_to_tree_list(static_cast<int>(roots.size()), roots.data(), point, limit, out_point, out_normal,
                                 out_id, params, 0, 0);
}

int pj_project_to_other_families_f(const float* point, float limit, int count, const int* excluded_families,
                                   float* out_point, float* out_normal, int* out_id, double* params) {
  double p[3];
  to_double3(point, p);
  float_outputs o(out_point, out_normal);
  int r = pj_project_to_other_families(p, float_limit(limit), count, excluded_families, o.point, o.normal, out_id,
                                       params);
  if (!r) o.zero();
  o.store(out_point, out_normal);
  return r;
}

int pj_project_to_families(int count, const int* families, const double* point, double limit, double* out_point,
                           double* out_normal, int* out_id, double* params, int mode) {
  if (count <= 0) return pj_project_to_surfaces(point, limit, out_point, out_normal, out_id, params, mode);
  // With several families, the whole model is tried first through its one tree. If the nearest
  // surface of all belongs to a listed family, no other listed surface can be nearer and the work
  // is done. Otherwise the result is thrown away and the listed families are searched by
  // themselves. A single family goes straight to its own tree.
  if (count >= 2) {
    double X[3], N[3], prm[4];
    int id = -1;
    if (pj_project_to_surfaces(point, limit, X, N, &id, prm, mode) && contains(count, families, pj_surface_family(id))) {
      if (out_point) copy3(out_point, X);
      if (out_normal) copy3(out_normal, N);
      if (params) std::memcpy(params, prm, sizeof prm);
      if (out_id) *out_id = id;
      return 1;
    }
  }
  pj_model_surface_tree(0);
  scratch_lease scratch;
  std::vector<sub_surface*>& roots = scratch->roots;
  for (int i = 0; i < count; ++i) {
    // Looks only at the entries before i, so a family named twice contributes its tree once: in
    // the list 3, 5, 3 the last entry is skipped.
    if (contains(i, families, families[i])) continue;
    if (sub_surface* t = pj_family_surface_tree(families[i])) roots.push_back(t);
  }
  // When none of the families has a tree, the caller gets its own point and a zero normal along
  // with the 0. A search that merely finds nothing within the limit leaves the outputs untouched
  // instead.
  if (roots.empty()) {
    if (out_id) *out_id = -1;
    if (out_point) copy3(out_point, point);
    if (out_normal) zero3(out_normal);
    return 0;
  }
  return pj_project_to_tree_list(static_cast<int>(roots.size()), roots.data(), point, limit, out_point, out_normal,
                                 out_id, params, mode, 0);
}

int pj_project_to_families_f(int count, const int* families, const float* point, float limit, float* out_point,
                             float* out_normal, int* out_id, double* params, int mode) {
  double p[3];
  to_double3(point, p);
  float_outputs o(out_point, out_normal);
  int r = pj_project_to_families(count, families, p, float_limit(limit), o.point, o.normal, out_id, params, mode);
  if (!r) {
    // Whether there was no tree or the trees held nothing near: the caller gets its own point back.
    copy3(o.point, p);
    zero3(o.normal);
  }
  o.store(out_point, out_normal);
  return r;
}

namespace {

// Collects the surface roots below a family tree node whose surfaces are not excluded.
void collect_roots_excl(sub_surface* node, const id_set& skip, std::vector<sub_surface*>& roots) {
  if (!node) return;
  // The first node with an owner on the way down is the root of one surface's tree, so the descent
  // stops there and takes or leaves the surface whole. Nodes above it group several surfaces and
  // have no owner.
  if (node->owner) {
    if (!skip.has(node->owner->id)) roots.push_back(node);
    return;
  }
  if (!node->subsurfs[0]) {
    myprintf("internal error in pj_project_to_families_excl\n");
    return;
  }
  // An inner node must have child 0, which was checked above; child 1 may be missing, and the null
  // test at the top of the call absorbs that.
  collect_roots_excl(node->subsurfs[0], skip, roots);
  collect_roots_excl(node->subsurfs[1], skip, roots);
}

}  // namespace

int pj_project_to_families_excl(int nfam, const int* families, int nex, const int* excluded, const double* point,
                                double limit, double* out_point, double* out_normal, int* out_id) {
  if (nfam <= 0) return pj_project_to_surfaces_excl(point, limit, nex, excluded, out_point, out_normal, out_id);
  if (nex <= 0) return pj_project_to_families(nfam, families, point, limit, out_point, out_normal, out_id, nullptr, 0);
  pj_model_surface_tree(0);
  id_set skip(nex, excluded);
  scratch_lease scratch;
  std::vector<sub_surface*>& roots = scratch->roots;
  for (int i = 0; i < nfam; ++i) {
    sub_surface* tree = pj_family_surface_tree(families[i]);
    if (!tree) continue;
    bool touched = false;
    // A family that holds none of the excluded surfaces keeps its complete tree, whose upper boxes
    // help the pruning. Only a touched family is split into surface roots: with families 2 and 3
    // and an excluded surface of family 3, family 2 goes in as one root and family 3 as its
    // remaining surfaces.
    for (int k = 0; k < nex && !touched; ++k) touched = pj_surface_family(excluded[k]) == families[i];
    if (!touched) roots.push_back(tree);
    else collect_roots_excl(tree, skip, roots);
  }
  if (roots.empty()) {
    if (out_id) *out_id = -1;
    if (out_point) copy3(out_point, point);
    if (out_normal) zero3(out_normal);
    return 0;
  }
  return pj_project_to_tree_list(static_cast<int>(roots.size()), roots.data(), point, limit, out_point, out_normal,
                                 out_id, nullptr, 0, 0);
}

int pj_project_to_families_excl_f(int nfam, const int* families, int nex, const int* excluded, const float* point,
                                  float limit, float* out_point, float* out_normal, int* out_id) {
  double p[3];
  to_double3(point, p);
  float_outputs o(out_point, out_normal);
  int r = pj_project_to_families_excl(nfam, families, nex, excluded, p, float_limit(limit), o.point, o.normal,
                                      out_id);
  o.store(out_point, out_normal);
  return r;
}

int pj_project_to_surface_list(int count, const int* surface_ids, const double* point, const double* direction,
                               double* out_point, double* out_normal, int* out_id, int mode, double* params,
                               int /*unused*/, int closest, double limit) {
  // With a direction given, limit, mode, closest and params play no part, and params is not
  // written.
  if (direction) {
    // Not a projection: the first surface the line from the point meets ahead of it.
    if (count <= 0) return 0;
    double hit[3];
    const int sid = pj_first_line_hit(count, surface_ids, point, direction, 0.0, hit, 2, 0, nullptr, nullptr, nullptr);
    if (sid < 0) return 0;
    if (out_normal) {
      // The line search supplies only the point, so the normal is read by projecting the hit back
      // onto the surface it lies on. The foot is discarded, and if that projection fails the
      // caller's normal stays as it was.
      double foot[3], n[3];
      if (pj_project_point_to_surface(sid, hit, FLT_MAX, foot, n, nullptr, PROJECTION_NO_REFINE)) copy3(out_normal, n);
    }
    if (out_point) copy3(out_point, hit);
    if (out_id) *out_id = sid;
    return 1;
  }
  pj_model_surface_tree(0);
  scratch_lease scratch;
  std::vector<sub_surface*>& roots = scratch->roots;
  for (int i = 0; i < count; ++i) {
    surface_record* s = pj_surface(surface_ids[i]);
    if (!s) continue;
    if (sub_surface* r = subsurface(s)) roots.push_back(r);
  }
  if (roots.empty()) {
    if (out_point) copy3(out_point, point);
    return 0;
  }
  if (count == 1) {
    const surface_record* s = pj_surface(surface_ids[0]);
    // Lowers an explicit mode above 5, so 20 becomes 5 and 3 stays. A 0 passes through and becomes
    // the current setting in the search. The surface pointer cannot be null here, because the only
    // entry of the list has just supplied a root.
    if (s->type != IPROJ_SURFACE_TYPE && s->orig_type == 0) mode = std::min(mode, 5);
  }
  // A negative limit stands for none and has to be replaced before the search, which squares its
  // limit and would take -1 as a distance of 1.
  if (limit < 0) limit = FLT_MAX;
  return pj_project_to_tree_list(static_cast<int>(roots.size()), roots.data(), point, limit, out_point, out_normal,
                                 out_id, params, mode, 0, 0, nullptr, nullptr, 0.0, closest, 0);
}

int pj_project_to_surface_list_f(int count, const int* surface_ids, const float* point, const float* direction,
                                 float* out_point, float* out_normal, int* out_id, int mode, double* params,
                                 int unused, int closest, float limit) {
  double p[3], d[3];
  to_double3(point, p);
  if (direction) to_double3(direction, d);
  float_outputs o(out_point, out_normal);
  int r = pj_project_to_surface_list(count, surface_ids, p, direction ? d : nullptr, o.point, o.normal, out_id, mode,
                                     params, unused, closest, limit < 0 ? -1.0 : float_limit(limit));
  o.store(out_point, out_normal);
  return r;
}

void report_surface_projection_failure(int id, const char* text) {
  surface_record* s = pj_surface(id);
  if (!s) return;
  {
    // The flag is tested and set under one lock, so that of several threads failing on the same
    // surface only one prints. The message itself is written after the lock is released. The flag
    // is not cleared here, so later failures on that surface stay silent.
    parallel_lock_guard lock(proj_lock_enabled() != 0);
    if (s->projection_failure_reported) return;
    s->projection_failure_reported = 1;
  }
  myprintf("%s", text);
}

int pj_project_to_ident(const double* point, int kind, int id, double* out_point, double* out_normal,
                        double* params, int mode, int leaf_flag, int closest) {
  if (kind == 2) {
    surface_record* s = pj_surface(id);
    if (!s) {
      myprintf("pj_project_to_ident: no such surface\n");
      if (out_point) zero3(out_point);
      if (out_normal) zero3(out_normal);
      return 0;
    }
    pj_model_surface_tree(0);
    sub_surface* root = subsurface(s);
    int hit = -1;
    // The result goes to local variables first, so a failed search or a mismatched id leaves the
    // caller's outputs untouched. Only an unknown surface number zeroes them.
    double X[3], N[3], prm[4];
    if (!pj_project_to_tree_list(1, &root, point, FLT_MAX, X, N, &hit, prm, mode, leaf_flag, 0, nullptr, nullptr,
                                 0.0, closest, 0)) {
      // A surface whose kind borrows its geometry may fail without a message; the caller still
      // gets 0. Other surfaces are reported once each.
      if (const surface_kind_ops* k = surface_kind_of(s); !k || !k->borrows_geometry)
        report_surface_projection_failure(id, "error projecting point to surface\n");
      return 0;
    }
    if (hit != id) {
      myprintf("internal error in pj_project_to_ident\n");
      return 0;
    }
    if (out_point) copy3(out_point, X);
    if (out_normal) copy3(out_normal, N);
    if (params) std::memcpy(params, prm, sizeof prm);
    return 1;
  }
  if (kind == 1) {
    curve_proj_record record;
    double X[3];
    if (out_point) copy3(X, out_point);
    const int r = pj_project_to_curve_unlimited(id, point, out_point ? out_point : X, out_normal, &record);
    if (r && params) curve_proj_record_store(record, params);
    return r;
  }
  return 0;
}

int pj_project_to_ident_xyz(const float* point, int kind, int id, float* out_point) {
  float normal[3];
  double params[4];
  return pj_project_to_ident_f(point, kind, id, out_point, normal, params, 0, 0, 0);
}

int pj_project_to_ident_f(const float* point, int kind, int id, float* out_point, float* out_normal,
                          double* params, int mode, int leaf_flag, int closest) {
  double p[3];
  to_double3(point, p);
  float_outputs o(out_point, out_normal);
  double X[3], N[3];
  // The call works on copies because the double form zeroes its outputs for an unknown surface.
  // The values kept in o stay those of the caller unless something was found.
  copy3(X, o.point);
  copy3(N, o.normal);
  int r = pj_project_to_ident(p, kind, id, X, N, params, mode, leaf_flag, closest);
  // Nothing found leaves the caller's values, even where the double form zeroes its outputs.
  if (r) {
    copy3(o.point, X);
    copy3(o.normal, N);
  }
  o.store(out_point, out_normal);
  return r;
}

// ---- the n nearest surfaces ------------------------------------------------------------------

namespace {

// Inserts (d, id) into the ascending arrays at the first position whose distance exceeds d, unless
// the surface already holds a position at or before it; a later entry of the same surface is
// dropped, else the last one falls off. Returns the position or -1.
int insert_nearest(double d, int id, int n, double* dist, int* ids, double* points, double* normals,
                   const double* X, const double* N) {
  int at = 0;
  // Equal distances are passed over, so a newcomer goes behind them and the earlier entry keeps
  // its place. A distance equal to the value the array was filled with runs off the end and is
  // refused, which makes that fill value an exclusive limit.
  while (at < n && !(dist[at] > d)) {
    if (ids[at] == id) return -1;
    ++at;
  }
  if (at >= n) return -1;
  // Decides which entry gives way, so that a surface never appears twice. With distances 1, 4, 9
  // of surfaces 7, 8, 9, adding surface 9 at 2 removes its old entry and gives 1, 2, 4 for 7, 9,
  // 8. Adding surface 5 at 2 pushes out the last entry instead and gives 7, 5, 8.
  int end = n - 1;
  for (int k = at; k < n; ++k)
    if (ids[k] == id) {
      end = k;
      break;
    }
  // Shifts from the back so that no entry is overwritten before it has been copied. Points and
  // normals move with their distance to keep the arrays in step.
  for (int k = end; k > at; --k) {
    dist[k] = dist[k - 1];
    ids[k] = ids[k - 1];
    if (points) copy3(points + 3 * k, points + 3 * (k - 1));
    if (normals) copy3(normals + 3 * k, normals + 3 * (k - 1));
  }
  dist[at] = d;
  ids[at] = id;
  if (points && X) copy3(points + 3 * at, X);
  if (normals && N) copy3(normals + 3 * at, N);
  return at;
}

}  // namespace

int pj_nearest_surfaces(int n_nodes, sub_surface* const* nodes, const double* P, double limit, double* distances,
                        int n, double* points, double* normals, int* ids) {
  if (n <= 0) return 0;
  pj_model_surface_tree(0);
  scratch_lease scratch;
  std::vector<sub_surface*>& cur = scratch->current;
  std::vector<sub_surface*>& nxt = scratch->next;
  for (int i = n_nodes - 1; i >= 0; --i)
    if (nodes[i]) cur.push_back(nodes[i]);
  // While the trees are being narrowed, the distances array holds squared upper bounds; it is
  // refilled with plain distances afterwards.
  const double limit2 = limit == DBL_MAX ? DBL_MAX : limit * limit;
  for (;;) {
    // The bounds are rebuilt on each round, because the nodes have been replaced by their
    // children, whose smaller boxes usually give tighter ones.
    for (int k = 0; k < n; ++k) {
      distances[k] = limit2;
      ids[k] = -1;
    }
    for (size_t i = cur.size(); i-- > 0;) {
      const sub_surface* node = cur[i];
      // A node that groups several surfaces has no single id to count under, so it gives no bound,
      // but it is still expanded below.
      if (!node->owner) continue;
      double ub = vec3_box_max_dist2_f(P, node->box_min, node->box_max);
      insert_nearest(ub, node->owner->id, n, distances, ids, nullptr, nullptr, nullptr, nullptr);
    }
    bool expanded = false;
    nxt.clear();
    // Once n different surfaces are known to lie within this distance, a node whose box begins
    // beyond it cannot hold one of the n nearest. Counting each surface once is essential: several
    // nodes of one surface would otherwise make the bound too small. With fewer than n surfaces
    // seen it is still the squared limit.
    const double bound = distances[n - 1];
    for (size_t i = cur.size(); i-- > 0;) {
      sub_surface* node = cur[i];
      if (!(double(vec3_box_dist2_f(P, node->box_min, node->box_max)) <= bound)) continue;
      if (has_children(node)) {
        push_children(nxt, node);
        expanded = true;
      } else {
        // Leaves are carried along, unlike in the single search, because they are projected only
        // after the last inner node is gone. The loop ends with the first round that expands
        // nothing.
        nxt.push_back(node);
      }
    }
    cur.swap(nxt);
    if (!expanded) break;
  }
  // Slots that stay unfilled keep the limit as their distance and -1 as their id, and their points
  // and normals are not written. Since the function returns 0 in any case, the ids are what tells
  // how many surfaces were found.
  for (int k = 0; k < n; ++k) {
    distances[k] = limit;
    ids[k] = -1;
  }
  for (size_t i = cur.size(); i-- > 0;) {
    const sub_surface* node = cur[i];
    double X[3], N[3] = {0, 0, 0}, prm[4], band = 0.0;
    // No bound is given to the leaf; insert_nearest applies the limit and the ranking instead.
    // Several leaves of one surface compete there, and the nearest foot is the one that remains.
    if (!project_leaf(node, P, DBL_MAX, X, N, prm, 0, &band)) continue;
    insert_nearest(std::sqrt(dist2(P, X)), node->owner->id, n, distances, ids, points, normals, X, N);
  }
  return 0;
}

int pj_nearest_surfaces_f(int n_nodes, sub_surface* const* nodes, const float* point, float limit,
                          float* distances, int n, float* points, float* normals, int* ids) {
  if (n <= 0) return 0;
  double p[3];
  to_double3(point, p);
  // The local arrays start as zeros, so the slots without a surface return a zero point and normal
  // here, whereas the double form leaves them unwritten.
  std::vector<double> d(static_cast<size_t>(n)), X(3 * static_cast<size_t>(n), 0.0), N(3 * static_cast<size_t>(n), 0.0);
  int r = pj_nearest_surfaces(n_nodes, nodes, p, float_limit(limit), d.data(), n, X.data(), N.data(), ids);
  for (int k = 0; k < n; ++k) {
    distances[k] = static_cast<float>(d[static_cast<size_t>(k)]);
    if (points) to_float3(X.data() + 3 * k, points + 3 * k);
    if (normals) to_float3(N.data() + 3 * k, normals + 3 * k);
  }
  return r;
}

// ---- a point and its family ------------------------------------------------------------------

int pj_project_point_family(double* point, int count, const int* ids, double limit, int* family, int* id,
                            int mode) {
  // Returns 0 on success and 1 on failure, the reverse of the projections it calls. The point is
  // replaced by its foot only on success, while the family and id are set to -1 from the start.
  if (family) *family = -1;
  if (id) *id = -1;
  bool any_reference = false;
  for (int i = 0; i < count; ++i) any_reference |= pj_surface_type(ids[i]) == IPROJ_SURFACE_TYPE;
  double X[3];
  int hit = -1;
  bool taken = false;
  // Without a reference surface in the list, the whole model is searched first: if the nearest
  // surface is a listed one, or no list was given, that is the answer. With one in the list this
  // shortcut is skipped and the list is projected onto directly.
  if (!any_reference) {
    if (!pj_project_to_surfaces(point, limit, X, nullptr, &hit, nullptr, mode)) return 1;
    taken = count <= 0 || contains(count, ids, hit);
  }
  if (!taken) {
    hit = -1;
    // The second search runs over the listed surfaces only. It passes a negative limit, which
    // means none, and mode 0, so the caller's limit and mode apply to the first search alone.
    if (!pj_project_to_surface_list(count, ids, point, nullptr, X, nullptr, &hit, 0, nullptr, 0, 0, -1.0)) return 1;
  }
  copy3(point, X);
  if (family && hit >= 0) *family = pj_surface_family(hit);
  if (id) *id = hit;
  return 0;
}

int pj_project_point_family_f(float* point, int count, const int* ids, float limit, int* family, int* id,
                              int mode) {
  double p[3];
  to_double3(point, p);
  int r = pj_project_point_family(p, count, ids, float_limit(limit), family, id, mode);
  if (r == 0) to_float3(p, point);
  return r;
}

// ---- merging coincident points ---------------------------------------------------------------

int pj_merge_common_nodes(const float* points, int n, int* vertex_numbers, int count, float tolerance) {
  // The map gives for each point the number that stands for it after merging. Only the vertex
  // numbers are rewritten; the points keep their places. If points 0 and 2 coincide and the map
  // reads 0, 1, 0, the vertices 0, 1, 2 become 0, 1, 0 and the result is 1.
  std::vector<int> map(static_cast<size_t>(std::max(n, 0)));
  if (n > 0) (void)merge_coincident_points_f(n, points, map.data(), tolerance);
  int changed = 0;
  for (int i = 0; i < count; ++i) {
    int v = vertex_numbers[i];
    // The number must be checked before it indexes the map. A bad entry is reported, left as it is
    // and not counted, and the rest are still processed.
    if (v < 0 || v >= n) {
      myprintf("vertex number out of range in pj_merge_common_nodes\n");
      continue;
    }
    int to = map[static_cast<size_t>(v)];
    if (to != v) {
      vertex_numbers[i] = to;
      ++changed;
    }
  }
  return changed;
}

}  // namespace gridbrick
