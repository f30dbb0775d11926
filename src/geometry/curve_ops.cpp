// Curve operations by id: meshing parameters, accessors, duplication, transformation, segment
// traversal, boxes and the segment edits of mesh curves.
#include "geometry/curve_ops.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "geometry/curve.h"
#include "geometry/curve_bunching.h"
#include "geometry/curve_kind.h"
#include "geometry/curve_projection.h"
#include "geometry/model.h"
#include "geometry/model_undo.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geoprim/point_ops.h"

namespace gridbrick {

namespace {

// Finds curves by id, sends what depends on the kind through the kind's table, and edits the
// points and segments of mesh curves in place. Most parameter setters only store into the curve
// record, but those for max size, min size and dev also drop the shared curve tree and recompute
// the kind's sizes. Edits of a mesh curve's segments end in one routine that drops its search,
// cached end points and old box, and the search stays unbuilt until something initializes it
// again, as the cleanup does. Undo entries are logged before the data they describe changes.
curve_record* curve_or_message(int id, const char* fn) {
  curve_record* c = pj_curve(id);
  if (!c) myprintf("curve ident out of range in %s\n", fn);
  return c;
}

// Drops everything derived from a mesh curve's points and segments after an edit.
void mesh_curve_edited(mesh_curve* c) {
  // The search is freed here but not rebuilt, so a run of edits does not pay for a new tree each
  // time. A caller that needs it at once initializes it afterwards.
  mesh_curve_free_search(c);
  mesh_curve_clear_end_points(c);
  mesh_curve_set_box(c);
  pj_invalidate_curve_tree();
}

// Resizes a block to n elements, asking for at least one so that the size passed on is not zero.
// The block may move, so pointers into the old one must not be used afterwards, and T must be a
// type that can be moved as raw bytes.
template <class T>
T* grow(T* block, int64_t n) {
  return static_cast<T*>(proj_realloc(block, sizeof(T) * static_cast<uint64_t>(n > 0 ? n : 1)));
}

}  // namespace

// ---- meshing parameters ----------------------------------------------------------------------

namespace {

// The plain getters: the field's value, or the fallback (after the message) for a missing curve.
template <class Result, class Field>
Result get_parameter(int id, const char* fn, Field curve_record::*field, Result fallback) {
  const curve_record* c = curve_or_message(id, fn);
  return c ? static_cast<Result>(c->*field) : fallback;
}

}  // namespace

float pj_curve_height(int id) { return get_parameter<float>(id, "pj_curve_height", &curve_record::height, 0.0f); }
float pj_curve_ratio(int id) { return get_parameter<float>(id, "pj_curve_ratio", &curve_record::size_ratio, 0.0f); }
float pj_curve_height_ratio(int id) {
  return get_parameter<float>(id, "pj_curve_ratio", &curve_record::height_ratio, 0.0f);
}
float pj_curve_width(int id) { return get_parameter<float>(id, "pj_curve_width", &curve_record::width, 0.0f); }
float pj_curve_min_size(int id) { return get_parameter<float>(id, "pj_curve_min_size", &curve_record::min_size, 0.0f); }
float pj_curve_dev(int id) { return get_parameter<float>(id, "pj_curve_dev", &curve_record::dev, 0.0f); }
int pj_curve_nlayers(int id) { return get_parameter<int>(id, "pj_curve_nlayers", &curve_record::nlayers, 0); }
float pj_curve_height_limit(int id) {
  return get_parameter<float>(id, "pj_curve_height_limit", &curve_record::prism_height_limit, 0.0f);
}
int pj_curve_growth_law(int id) { return get_parameter<int>(id, "pj_curve_growth_law", &curve_record::law, -1); }
// The larger of the size ratio and the height ratio, so 1.2 and 1.5 give 1.5.
float pj_curve_max_ratio(int id) { return std::max(pj_curve_ratio(id), pj_curve_height_ratio(id)); }

namespace {

// The three size setters: nothing more when the value is unchanged; else the curve trees go, the
// value is stored and the kind's sizes are recomputed.
template <class Store>
void set_size_parameter(int id, const char* fn, uint32_t bit, float current_of(const curve_record*), float v,
                        Store store) {
  curve_record* c = curve_or_message(id, fn);
  if (!c) return;
  // The inherit bit goes even when the value stays the same: setting 0.5 on a curve that already
  // has 0.5 from its family makes that 0.5 the curve's own, without touching the tree or the
  // sizes.
  c->inherited &= ~bit;
  if (current_of(c) == v) return;
  pj_invalidate_curve_tree();
  store(c, v);
  // Must follow the store, because the kind derives its sizes from the value now in the record.
  curve_define_size_array(c);
}

}  // namespace

void pj_set_curve_max_size(int id, float size) {
  set_size_parameter(
      id, "pj_set_curve_max_size", CURVE_INHERIT_MAX_SIZE, [](const curve_record* c) { return c->max_size; }, size,
      [](curve_record* c, float v) { c->set_max_size(v); });
}
void pj_set_curve_min_size(int id, float v) {
  set_size_parameter(
      id, "pj_set_curve_min_size", CURVE_INHERIT_MIN, [](const curve_record* c) { return c->min_size; }, v,
      [](curve_record* c, float x) { c->min_size = x; });
}
void pj_set_curve_dev(int id, float v) {
  set_size_parameter(
      id, "pj_set_curve_dev", CURVE_INHERIT_DEV, [](const curve_record* c) { return c->dev; }, v,
      [](curve_record* c, float x) { c->dev = x; });
}

namespace {

// The plain setters: the value no longer comes from the family, and is stored as given.
template <class Field, class Value>
void set_plain_parameter(int id, const char* fn, uint32_t bit, Field curve_record::*field, Value v) {
  // Unlike the size setters, this neither drops the curve tree nor recomputes sizes, so it does
  // not suit a field that those depend on. The cast converts to the field's own type, which may be
  // narrower than the argument.
  if (curve_record* c = curve_or_message(id, fn)) {
    c->inherited &= ~bit;
    c->*field = static_cast<Field>(v);
  }
}

}  // namespace

void pj_set_curve_height(int id, float v) {
  set_plain_parameter(id, "pj_set_curve_height", CURVE_INHERIT_HEIGHT, &curve_record::height, v);
}
void pj_set_curve_ratio(int id, float v) {
  set_plain_parameter(id, "pj_set_curve_ratio", CURVE_INHERIT_SIZE_RATIO, &curve_record::size_ratio, v);
}
void pj_set_curve_height_ratio(int id, float v) {
  set_plain_parameter(id, "pj_set_curve_ratio", CURVE_INHERIT_HEIGHT_RATIO, &curve_record::height_ratio, v);
}
// Sets both ratios to one value and clears both inherit bits, which makes pj_curve_max_ratio
// return r.
void pj_set_curve_ratios(int id, float r) {
  pj_set_curve_ratio(id, r);
  pj_set_curve_height_ratio(id, r);
}
void pj_set_curve_width(int id, float v) {
  set_plain_parameter(id, "pj_set_curve_width", CURVE_INHERIT_WIDTH, &curve_record::width, v);
}
void pj_set_curve_nlayers(int id, int v) {
  set_plain_parameter(id, "pj_set_curve_nlayers", CURVE_INHERIT_NLAYERS, &curve_record::nlayers, v);
}
void pj_set_curve_height_limit(int id, float v) {
  set_plain_parameter(id, "pj_set_curve_height_limit", CURVE_INHERIT_HEIGHT_LIMIT, &curve_record::prism_height_limit,
                      v);
}
void pj_set_curve_growth_law(int id, int v) {
  set_plain_parameter(id, "pj_set_curve_growth_law", CURVE_INHERIT_LAW, &curve_record::law, v);
}

// All the output pointers must be valid, since each is written without a test. A missing curve
// gives the getters' fallbacks, such as -1 for the law. The ratio is the larger of two, so it does
// not show when they differ.
void pj_get_curve_parameters(int id, float* max_size, float* height, float* ratio, float* width, int* nlayers,
                             float* min_size, float* dev, float* height_limit, int* law) {
  *max_size = pj_curve_max_size(id);
  *height = pj_curve_height(id);
  *ratio = pj_curve_max_ratio(id);
  *width = pj_curve_width(id);
  *nlayers = pj_curve_nlayers(id);
  *min_size = pj_curve_min_size(id);
  *dev = pj_curve_dev(id);
  *height_limit = pj_curve_height_limit(id);
  *law = pj_curve_growth_law(id);
}

// Every parameter set here stops being inherited, even one whose value does not change. The single
// ratio goes to both fields, so feeding back what pj_get_curve_parameters returned turns ratios of
// 1.2 and 1.5 into 1.5 and 1.5.
void pj_set_curve_parameters(int id, float max_size, float height, float ratio, float width, int nlayers,
                             float min_size, float dev, float height_limit, int law) {
  pj_set_curve_max_size(id, max_size);
  pj_set_curve_height(id, height);
  pj_set_curve_ratios(id, ratio);
  pj_set_curve_width(id, width);
  pj_set_curve_min_size(id, min_size);
  pj_set_curve_dev(id, dev);
  pj_set_curve_nlayers(id, nlayers);
  pj_set_curve_height_limit(id, height_limit);
  pj_set_curve_growth_law(id, law);
  // Comes last, when all the new values are already in the record.
  curve_bunching_update(id, -1, 0);
}

// ---- other accessors and setters -------------------------------------------------------------

int pj_curve_is_copy(int id) {
  curve_record* c = pj_curve(id);
  return c ? c->is_copy : 0;
}

// The count must be a valid pointer, while points and tangents may be null. The outputs are
// cleared first, so a missing curve or a kind without the operation leaves a count of 0 and null
// arrays.
void pj_curve_end_points(int id, int* count, const double** points, const double** tangents) {
  *count = 0;
  if (points) *points = nullptr;
  if (tangents) *tangents = nullptr;
  curve_record* c = pj_curve(id);
  if (!c) return;
  const curve_kind_ops* k = curve_kind_of(c);
  if (!k || !k->end_points) {
    kind_not_implemented("curve_record::end_points");
    return;
  }
  *count = k->end_points(c, points, tangents);
}

void pj_curve_point(int id, float point[3], float direction[3]) {
  // Zeroed before the lookup, so both outputs are defined on the paths that only print a message.
  for (int k = 0; k < 3; ++k) point[k] = direction[k] = 0.0f;
  curve_record* c = pj_curve(id);
  if (!c) {
    myprintf("curve ident out of range in pj_curve_point\n");
    return;
  }
  const curve_kind_ops* k = curve_kind_of(c);
  if (!k || !k->text_point) {
    kind_not_implemented("text point");
    return;
  }
  k->text_point(c, point, direction);
}

// A missing curve, an unknown kind or an empty table entry counts as not parametric, and no
// message is printed.
int curve_is_parametric(const curve_record* c) {
  const curve_kind_ops* k = curve_kind_of(c);
  return k && k->is_parametric ? k->is_parametric(c) : 0;
}

void pj_set_curve_family(int id, int family) {
  curve_record* c = pj_curve(id);
  if (!c) {
    myprintf("curve not found\n");
    return;
  }
  // The log takes the old family, so this has to run before set_family replaces it.
  curve_log_family(id, c->family);
  c->set_family(family);
  pj_invalidate_curve_tree();
}

void pj_set_curve_name(int id, const char* name) {
  if (curve_record* c = pj_curve(id)) set_curve_name(c, name);
}

void pj_set_crv_dscell_id(int id, unsigned value) {
  curve_record* c = pj_curve(id);
  if (!c) {
    myprintf("no such curve in pj_set_crv_dscell_id\n");
    return;
  }
  c->dscell_id = value;
}

void curve_set_dormant(curve_record* c, int flag) {
  // Reduced to 0 or 1 first so that the comparison with the stored flag works: a flag of 4 on a
  // dormant curve is no change and leaves the curve tree standing.
  uint8_t f = flag ? 1 : 0;
  if (!c || c->dormant == f) return;
  pj_invalidate_curve_tree();
  c->dormant = f;
}

void curve_set_length(curve_record* c, double length) {
  if (c) c->length = length;
}

void curve_define_size_array(curve_record* c) {
  const curve_kind_ops* k = curve_kind_of(c);
  if (k && k->define_size_array) k->define_size_array(c);
  else kind_not_implemented("curve_record::define_size_array");
}

void curve_set_natural_size(curve_record* c, float size) {
  const curve_kind_ops* k = curve_kind_of(c);
  if (k && k->set_natural_size) k->set_natural_size(c, size);
  else kind_not_implemented("set_natural_size");
}

int pj_duplicate_curve(int id) {
  curve_record* c = pj_curve(id);
  if (!c) return -1;
  const curve_kind_ops* k = curve_kind_of(c);
  if (!k || !k->duplicate) {
    kind_not_implemented("duplicate");
    return -1;
  }
  char name[1000];
  // The new name is built from the curve's own, or from the word curve when it has none.
  pj_unique_curve_piece_name(c->name ? c->name : "curve", name);
  curve_record* copy = k->duplicate(c, name);
  if (!copy) return -1;
  int family = copy->family;
  // The family number the copy carries is taken out and given back through set_family, so the copy
  // enters the family as a change from 0 rather than just holding the number.
  copy->family = 0;
  copy->set_family(family);
  int nid = pj_add_curve(copy, name, -1);
  if (nid < 0) {
    // Registration did not take the copy, so it is still owned here and has to be deleted.
    delete copy;
    return -1;
  }
  curve_initialize_search(copy);
  return nid;
}

// ---- transformation --------------------------------------------------------------------------

void mesh_curve_transform(mesh_curve* c, const float M[9], const float t[3]) {
  // Pieces that are not in the model have nothing to undo.
  if (c->id >= 0 && pj_curve(c->id) == c) curve_log_transform(c->id, M, t);
  // Points are overwritten one by one, so the undo entry above had to be logged first.
  for (int i = 0; i < c->n_pnts; ++i) vec3f_transform(c->pnts + 3 * i, M, t, c->pnts + 3 * i);
  if (c->end_point_count > 0) {
    for (int i = 0; i < c->end_point_count; ++i) {
      double* e = c->end_pnts + 3 * i;
      double* v = c->end_tans + 3 * i;
      // Worked out in locals and copied back, so neither call reads a vector it is partly through
      // writing. The end point gets M and t, but the tangent is a direction and gets M alone.
      double moved[3], turned[3];
      vec3_transform_mixed(e, M, t, moved);
      mat3f_mul_vec3(M, v, turned);
      std::memcpy(e, moved, sizeof moved);
      std::memcpy(v, turned, sizeof turned);
    }
  }
  // The pieces of the search tree hold their own copies of the points: build it again.
  bool had_search = c->search_ready;
  // The flag above is read before this call because the search is gone afterwards. A curve that
  // had no search does not get one here.
  mesh_curve_free_search(c);
  mesh_curve_set_box(c);
  if (had_search) mesh_curve_initialize_search(c);
  // M may scale the curve, so a length stored earlier no longer holds.
  c->length = -1.0;
}

// Moves a curve of whichever kind and returns 0 on success, 1 otherwise. With detach set, both
// ends are unlinked before the move, so the curve no longer refers to end records that stay where
// they are.
int curve_record_transform(curve_record* c, const float M[9], const float t[3], int detach) {
  if (!c) return 1;
  if (detach) {
    curve_unlink_end(c, 0);
    curve_unlink_end(c, 1);
  }
  c->length = -1.0;
  const curve_kind_ops* k = curve_kind_of(c);
  if (!k || !k->transform) {
    kind_not_implemented("trans");
    return 1;
  }
  if (k->transform(c, M, t) != 0) return 1;
  // The shared tree bounds the curve at its old place, so it is dropped once the move has
  // succeeded.
  pj_invalidate_curve_tree();
  return 0;
}

int pj_transform_curve(int id, const double M[12], int detach) {
  curve_record* c = pj_curve(id);
  if (!c) {
    myprintf("no such curve\n");
    return 1;
  }
  // The twelve numbers are the matrix by rows in M[0] to M[8], then the translation in M[9] to
  // M[11]. They are narrowed to float, the type the kinds' transform takes.
  float m[9], t[3];
  for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(M[i]);
  for (int k = 0; k < 3; ++k) t[k] = static_cast<float>(M[9 + k]);
  return curve_record_transform(c, m, t, detach);
}

// ---- segments, boxes -------------------------------------------------------------------------

void pj_traverse_curve_segments(int id, curve_segment_fn callback, void* data, int update) {
  pj_traverse_curve_segments_ex(id, callback, nullptr, data, update);
}

void pj_traverse_curve_segments_ex(int id, curve_segment_fn callback, curve_segment_ex_fn callback_ex, void* data,
                                   int update) {
  curve_record* r = pj_curve(id);
  if (!r) return;
  // Has to come before the walk, because the callbacks may be handed sizes.
  if (update) pj_update_natural_sizes(0);
  const curve_kind_ops* k = curve_kind_of(r);
  if (k && k->traverse_segments) k->traverse_segments(r, callback, callback_ex, data);
  else kind_not_implemented("sub_curve::traverse_segments");
}

// The kind is found through the node's owner. A null or ownerless node returns 0, the same as a
// walk that ran to its end, while a non-zero result is the value a callback stopped with.
int sub_curve_traverse_segments(const sub_curve* node, sub_curve_segment_fn callback, void* data) {
  if (!node || !node->owner) return 0;
  const curve_kind_ops* k = curve_kind_of(node->owner);
  if (k && k->node_segments) return k->node_segments(node, callback, data);
  kind_not_implemented("sub_curve::traverse_segments");
  return 0;
}

// Copies the box of the root of the curve's search tree and returns 1. Without a root it returns 0
// and leaves min and max as they were, so callers must test the result.
int pj_curve_bbox(int id, float min[3], float max[3]) {
  curve_record* c = pj_curve(id);
  sub_curve* root = curve_subcurve(c);
  if (!root) return 0;
  for (int k = 0; k < 3; ++k) {
    min[k] = root->box_min[k];
    max[k] = root->box_max[k];
  }
  return 1;
}

// The diagonal of the box, or the distance between the two end locations if that is larger. A box
// of 3 by 4 by 0 gives 5, and ends 6 apart would raise that to 6. Returns 0 when there is no box.
float pj_curve_extent(int id) {
  float lo[3], hi[3];
  if (!pj_curve_bbox(id, lo, hi)) return 0.0f;
  double d = 0;
  for (int k = 0; k < 3; ++k) d += (double(hi[k]) - lo[k]) * (double(hi[k]) - lo[k]);
  d = std::sqrt(d);
  curve_record* c = pj_curve(id);
  if (c->ends[0] && c->ends[1]) {
    double e = 0;
    for (int k = 0; k < 3; ++k)
      e += (c->ends[1]->location[k] - c->ends[0]->location[k]) * (c->ends[1]->location[k] - c->ends[0]->location[k]);
    d = std::max(d, std::sqrt(e));
  }
  return static_cast<float>(d);
}

// ---- mesh-curve segment edits ------------------------------------------------------------------

int pj_mesh_curve_n_points(int id) {
  curve_record* c = pj_curve(id);
  return c && c->curve_type == MESH_CURVE ? static_cast<mesh_curve*>(c)->n_pnts : -1;
}

// Appends a segment between two points the curve already has. Both indices are checked before
// anything changes, so a refused call leaves the curve as it was.
int pj_mesh_curve_add_edge(int id, int i0, int i1) {
  mesh_curve* c = pj_mesh_curve(id, 0);
  if (!c) return 1;
  if (i0 < 0 || i1 < 0 || i0 >= c->n_pnts || i1 >= c->n_pnts) {
    myprintf("point index out of range\n");
    return 1;
  }
  mesh_curve_free_search(c);
  int m = c->root.n_edges;
  // The log gets m, the index the new segment is about to take at the end of the array.
  curve_log_segment_added(id, m, i0, i1);
  c->root.edges = grow(c->root.edges, 2 * static_cast<int64_t>(m + 1));
  c->root.edges[2 * m] = i0;
  c->root.edges[2 * m + 1] = i1;
  c->root.n_edges = m + 1;
  mesh_curve_edited(c);
  return 0;
}

int pj_mesh_curve_add_segment(int id, const float p0[3], const float p1[3]) {
  mesh_curve* c = pj_mesh_curve(id, 0);
  if (!c) return 1;
  // Freed before the point array is resized, since the block may move.
  mesh_curve_free_search(c);
  int n = c->n_pnts;
  c->pnts = grow(c->pnts, 3 * static_cast<int64_t>(n + 2));
  for (int k = 0; k < 3; ++k) {
    c->pnts[3 * n + k] = p0[k];
    c->pnts[3 * (n + 1) + k] = p1[k];
  }
  if (c->sizearray) {
    // New points take the curve's size until the sizes are set up again.
    c->sizearray = grow(c->sizearray, n + 2);
    c->sizearray[n] = c->sizearray[n + 1] = c->max_size;
  }
  c->n_pnts = n + 2;
  // The new points sit at n and n + 1, and n_pnts is already raised, which the range check in
  // pj_mesh_curve_add_edge relies on. With 5 points the new segment joins 5 and 6. Points are not
  // shared with neighbours here; pj_mesh_curve_merge_nodes does that.
  return pj_mesh_curve_add_edge(id, n, n + 1);
}

// Removes the listed segments, or with a negative count the degenerate ones: both ends on the same
// point, or on two points with exactly equal coordinates. The points themselves stay in the array.
// Only the listed form can be logged for undo.
int pj_mesh_curve_delete_edges(int id, int count, const int* indices, int log) {
  mesh_curve* c = pj_mesh_curve(id, 0);
  if (!c) return 1;
  int m = c->root.n_edges;
  int* E = c->root.edges;
  std::vector<char> drop(static_cast<size_t>(m > 0 ? m : 1), 0);
  if (count < 0) {
    for (int i = 0; i < m; ++i) {
      int a = E[2 * i], b = E[2 * i + 1];
      bool inside = a >= 0 && b >= 0 && a < c->n_pnts && b < c->n_pnts;
      drop[static_cast<size_t>(i)] =
          a == b || (inside && c->pnts[3 * a] == c->pnts[3 * b] && c->pnts[3 * a + 1] == c->pnts[3 * b + 1] &&
                     c->pnts[3 * a + 2] == c->pnts[3 * b + 2]);
    }
  } else {
    // All indices are checked before the first segment is removed, so one bad index leaves the
    // curve unchanged.
    for (int i = 0; i < count; ++i) {
      if (indices[i] < 0 || indices[i] >= m) {
        myprintf("edge number out of range\n");
        return 1;
      }
      drop[static_cast<size_t>(indices[i])] = 1;
    }
    if (log && count > 0 && undo_data()) {
      // The segments go by value: their point numbers mean nothing once the curve is cleaned up.
      std::vector<float> first(3 * static_cast<size_t>(count)), second(3 * static_cast<size_t>(count));
      bool inside = true;
      for (int i = 0; i < count && inside; ++i) {
        int a = E[2 * indices[i]], b = E[2 * indices[i] + 1];
        inside = a >= 0 && b >= 0 && a < c->n_pnts && b < c->n_pnts;
        if (!inside) break;
        std::memcpy(&first[3 * static_cast<size_t>(i)], c->pnts + 3 * a, 3 * sizeof(float));
        std::memcpy(&second[3 * static_cast<size_t>(i)], c->pnts + 3 * b, 3 * sizeof(float));
      }
      // A segment with a point number outside the array has no coordinates to save, and then
      // nothing of this deletion is logged.
      if (inside) curve_log_segments_deleted(id, count, first.data(), second.data());
    }
  }
  mesh_curve_free_search(c);
  // Packs the kept segments to the front in their old order. Since kept never passes i, no segment
  // is overwritten before it is read. Dropping segment 1 of four moves 2 to slot 1 and 3 to slot
  // 2, so indices held from before the call no longer match.
  int kept = 0;
  for (int i = 0; i < m; ++i) {
    if (drop[static_cast<size_t>(i)]) continue;
    E[2 * kept] = E[2 * i];
    E[2 * kept + 1] = E[2 * i + 1];
    ++kept;
  }
  c->root.n_edges = kept;
  mesh_curve_edited(c);
  return 0;
}

int pj_mesh_curve_move_edges(int from, int to, int count, const int* indices) {
  mesh_curve* a = pj_mesh_curve(from, 0);
  mesh_curve* b = pj_mesh_curve(to, 0);
  if (!a || !b) return 1;
  int m = a->root.n_edges;
  // Fixed before the loop, so segments appended during it are not visited when both ids name the
  // same curve.
  int n = count < 0 && !indices ? m : count;
  for (int i = 0; i < n; ++i) {
    int e = indices ? indices[i] : i;
    if (e < 0 || e >= a->root.n_edges) {
      myprintf("edge number out of range\n");
      return 1;
    }
    const float* p0 = a->pnts + 3 * a->root.edges[2 * e];
    const float* p1 = a->pnts + 3 * a->root.edges[2 * e + 1];
    // Copied out of the array because pj_mesh_curve_add_segment may move the point block, which p0
    // and p1 would still point into if both ids name one curve.
    float q0[3] = {p0[0], p0[1], p0[2]}, q1[3] = {p1[0], p1[1], p1[2]};
    if (pj_mesh_curve_add_segment(to, q0, q1) != 0) return 1;
  }
  // Deleted only after all have been added: deleting earlier would renumber the segments the
  // remaining indices refer to.
  if (indices && n > 0) return pj_mesh_curve_delete_edges(from, n, indices, 1);
  return 0;
}

// Segments of zero length are passed over. Returns -1 for a curve that is missing or not a mesh
// curve, and FLT_MAX when no segment has a positive length.
float pj_mesh_curve_min_edge_length(int id) {
  curve_record* r = pj_curve(id);
  if (!r || r->curve_type != MESH_CURVE) return -1.0f;
  auto* c = static_cast<mesh_curve*>(r);
  float best = FLT_MAX;
  for (int i = 0; i < c->root.n_edges; ++i) {
    float l = vec3f_dist(c->pnts + 3 * c->root.edges[2 * i], c->pnts + 3 * c->root.edges[2 * i + 1]);
    if (l > 0.0f && l < best) best = l;
  }
  return best;
}

namespace {

// For every point the first point within tol of it (itself when none is earlier), through a
// grid of cells of side tol so that only neighbouring cells are searched.
void merge_targets(int n, const float* p, float tol, std::vector<int>* target) {
  target->assign(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) (*target)[static_cast<size_t>(i)] = i;
  if (!(tol > 0.0f) || n < 2) return;
  // Floor rather than truncation keeps cells equally wide across zero: with tol 0.5, -0.2 falls in
  // cell -1 and 0.2 in cell 0, where truncation would put both in 0.
  auto cell = [&](int i, int k) { return static_cast<int64_t>(std::floor(double(p[3 * i + k]) / tol)); };
  // Different cells may hash to the same key. That costs some extra distance tests but cannot
  // merge distant points, since each candidate's distance is checked.
  auto key = [](int64_t x, int64_t y, int64_t z) {
    uint64_t h = static_cast<uint64_t>(x) * 0x9e3779b97f4a7c15ULL;
    h ^= static_cast<uint64_t>(y) * 0xc2b2ae3d27d4eb4fULL + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(z) * 0x165667b19e3779f9ULL + (h << 6) + (h >> 2);
    return h;
  };
  std::unordered_multimap<uint64_t, int> grid;
  grid.reserve(static_cast<size_t>(n));
  double t2 = double(tol) * tol;
  for (int i = 0; i < n; ++i) {
    int64_t cx = cell(i, 0), cy = cell(i, 1), cz = cell(i, 2);
    int best = -1;
    // Two points closer than tol differ by at most one cell along each axis, so these 27 cells
    // hold all candidates.
    for (int64_t dx = -1; dx <= 1; ++dx)
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dz = -1; dz <= 1; ++dz) {
          auto range = grid.equal_range(key(cx + dx, cy + dy, cz + dz));
          for (auto it = range.first; it != range.second; ++it) {
            int j = it->second;
            double d = 0;
            for (int k = 0; k < 3; ++k) d += (double(p[3 * i + k]) - p[3 * j + k]) * (double(p[3 * i + k]) - p[3 * j + k]);
            // The test is strict, so points exactly tol apart stay separate. The lowest index
            // wins, whatever order the cells and hash entries come in.
            if (d < t2 && (best < 0 || j < best)) best = j;
          }
        }
    if (best >= 0) {
      (*target)[static_cast<size_t>(i)] = best;
    } else {
      // Only points that keep themselves enter the grid, so a target is never itself merged and
      // needs no following up. With tol 1 and points at x = 0, 0.8 and 1.6, the second goes to the
      // first, but the third stays: it is 1.6 from the first, and the second is not in the grid.
      grid.emplace(key(cx, cy, cz), i);
    }
  }
}

}  // namespace

// Renumbers segment ends that lie within tol of an earlier kept point, and returns how many ends
// changed. The points are not removed. Segments (0,1) and (2,3) with point 2 on point 1 become
// (0,1) and (1,3), and the result is 1.
int pj_mesh_curve_merge_nodes(int id, float tol) {
  mesh_curve* c = pj_mesh_curve(id, 0);
  if (!c) return 0;
  std::vector<int> target;
  merge_targets(c->n_pnts, c->pnts, tol, &target);
  int changed = 0;
  for (int i = 0; i < 2 * c->root.n_edges; ++i) {
    int v = c->root.edges[i];
    if (v < 0 || v >= c->n_pnts) {
      myprintf("vertex number out of range in pj_merge_common_nodes\n");
      continue;
    }
    if (target[static_cast<size_t>(v)] != v) {
      c->root.edges[i] = target[static_cast<size_t>(v)];
      ++changed;
    }
  }
  if (changed) mesh_curve_edited(c);
  return changed;
}

// Joins coincident points, drops degenerate segments, then rebuilds the search those edits freed.
// Returns 1 only when there is no such mesh curve.
int pj_mesh_curve_cleanup(int id) {
  mesh_curve* c = pj_mesh_curve(id, 0);
  if (!c) return 1;
  float shortest = pj_mesh_curve_min_edge_length(id);
  // The tolerance is a thousandth of the shortest positive length, 0.002 for a shortest segment of
  // 2, so merging cannot collapse a segment that has length. If none has, the result is FLT_MAX
  // and merging is skipped.
  if (shortest < FLT_MAX) (void)pj_mesh_curve_merge_nodes(id, 0.001f * shortest);
  (void)pj_mesh_curve_delete_edges(id, -1, nullptr, 0);
  mesh_curve_initialize_search(c);
  return 0;
}

}  // namespace gridbrick
