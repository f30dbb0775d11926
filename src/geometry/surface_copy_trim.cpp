// Duplicate, placement transform (with undo) and triangulation reset of trimmed surfaces.
#include "geometry/surface_copy_trim.h"

#include <cfloat>
#include <cstring>
#include <mutex>

#include "geometry/model.h"
#include "geometry/model_undo.h"
#include "geometry/proj_malloc.h"
#include "geometry/trim_loop.h"
#include "geoprim/point_ops.h"
#include "utils/gridbrick_error.h"
#include "utils/undo_data.h"

namespace gridbrick {

namespace {

// Copies x, y and z out before the loop, since every output row needs all three old coordinates
// and p is overwritten in place. M is stored by rows, row r starting at M[3 * r].
void transform_point(const float M[9], const float t[3], float* p) {
  const float x = p[0], y = p[1], z = p[2];
  for (int r = 0; r < 3; ++r) p[r] = M[3 * r] * x + M[3 * r + 1] * y + M[3 * r + 2] * z + t[r];
}

void widen(param_subsurface* n, const float* p) {
  // The two tests are independent, not if/else: the first point put into an inverted box (min
  // FLT_MAX, max -FLT_MAX) has to set both ends.
  for (int k = 0; k < 3; ++k) {
    if (p[k] < n->box_min[k]) n->box_min[k] = p[k];
    if (p[k] > n->box_max[k]) n->box_max[k] = p[k];
  }
}

}  // namespace

param_surface* param_surface_duplicate(const param_surface* s, const char* new_name, int copy_loops) {
  param_surface* c = proj_make<param_surface>();
  c->name = proj_strdup(new_name);
  // The settings define_surface gave the original.
  c->set_family(s->family);
  c->set_max_size(s->tetra_size);
  c->inherited = s->inherited;
  c->width = s->width;
  c->size_ratio = s->size_ratio;
  c->height_ratio = s->height_ratio, c->height_ratio1 = s->height_ratio1, c->height_ratio2 = s->height_ratio2;
  c->min = s->min;
  c->dev = s->dev;
  c->hard_size = s->hard_size;
  c->prism_height_limit = s->prism_height_limit;
  c->law = s->law;
  c->height = s->height, c->height1 = s->height1, c->height2 = s->height2;
  c->nlayers = s->nlayers, c->nlayers1 = s->nlayers1, c->nlayers2 = s->nlayers2;
  // Of the flag bits only bit 0 and k_surface_ultra_thin carry over; the mask drops whatever else
  // is set on the original.
  c->flags = s->flags & (1u | k_surface_ultra_thin);
  c->loops_built = s->loops_built;
  // The copy gets its own BSpline objects because param_surface_apply_transform rewrites control
  // points in place; a shared one would move both surfaces.
  if (s->spline) c->spline = std::make_unique<BSpline>(*s->spline);
  if (s->thickness) c->thickness = std::make_unique<BSpline>(*s->thickness);
  std::memcpy(c->param_start, s->param_start, sizeof c->param_start);
  std::memcpy(c->param_end, s->param_end, sizeof c->param_end);
  c->grid_nu = s->grid_nu;
  c->grid_nv = s->grid_nv;
  c->grid_u = s->grid_u;
  c->grid_v = s->grid_v;
  c->grid_points = s->grid_points;
  c->grid_sizes = s->grid_sizes;
  for (int d = 0; d < 2; ++d) c->root.index_lo[d] = s->root.index_lo[d], c->root.index_hi[d] = s->root.index_hi[d];
  c->root.minms = s->root.minms;
  for (int k = 0; k < 3; ++k) c->root.box_min[k] = s->root.box_min[k], c->root.box_max[k] = s->root.box_max[k];
  // Chain references name the original's coedges: a copy keeps them only where the surface
  // relies on them (ultra-thin boundaries), as the original's loops are copied along.
  if (!s->root.loops().empty()) {
    piece_arrays& a = c->root.edit();
    a.loops = s->root.loops();
    const bool refs = (s->flags & k_surface_ultra_thin) != 0;
    if (!refs)
      for (uv_chain& ch : a.loops) ch.refs.clear();
    a.loops3D = s->root.loops3D();
  }
  if (copy_loops) surface_set_loops(c, surface_copy_loops(s, c));
  c->is_copy = 1;
  // Comes last, when the geometry, grid, chains and loops of the copy are in place.
  param_surface_fill_caches(c);
  return c;
}

void xyz_chain_transform(xyz_chain& chain, const float M[9], const float t[3]) {
  for (int k = 0; k < chain.npnts(); ++k) transform_point(M, t, chain.pnts.data() + 3 * static_cast<size_t>(k));
}

// Works from the bottom up: the node's own chains move first, then the children, and the box is
// rebuilt from the moved content. Mapping the old box instead would not do, as a rotated box is no
// longer aligned with the axes. The caller holds tree_mutex, which is not recursive, so nothing
// here may lock it.
int param_subsurface_transform(param_subsurface* node, const float M[9], const float t[3]) {
  if (node->no_triangles()) return 0;
  if (piece_arrays* a = node->own_arrays())
    for (xyz_chain& c : a->loops3D) xyz_chain_transform(c, M, t);
  param_subsurface* kids[2] = {static_cast<param_subsurface*>(node->subsurfs[0]),
                               static_cast<param_subsurface*>(node->subsurfs[1])};
  // The inverted box lets the first widen call set all six values.
  for (int k = 0; k < 3; ++k) node->box_min[k] = FLT_MAX, node->box_max[k] = -FLT_MAX;
  if (kids[0] || kids[1]) {
    for (param_subsurface* k : kids) {
      if (!k) continue;
      (void)param_subsurface_transform(k, M, t);
      widen(node, k->box_min);
      widen(node, k->box_max);
    }
    return 1;
  }
  // The grid points belong to the surface, not to the node, so a leaf needs its owner. They are
  // read as already moved: param_surface_apply_transform moves them before it walks the tree.
  const param_surface* s = as_param_surface(node->owner);
  GB_ASSERT(s != 0);
  // The index ranges include both ends and are clipped to the grid. Points are stored row by row:
  // with grid_nu 5, i = 2 and j = 1 give point 7, which starts at float 21.
  for (int j = node->index_lo[1]; j <= node->index_hi[1] && j < s->grid_nv; ++j)
    for (int i = node->index_lo[0]; i <= node->index_hi[0] && i < s->grid_nu; ++i)
      widen(node, s->grid_points.data() + 3 * (static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(s->grid_nu)));
  for (const xyz_chain& c : node->loops3D())
    for (int k = 0; k < c.npnts(); ++k) widen(node, c.pnts.data() + 3 * static_cast<size_t>(k));
  return 1;
}

// Control points and grid points move before the tree, because the leaf boxes are rebuilt from the
// moved grid.
int param_surface_apply_transform(param_surface* s, const float M[9], const float t[3]) {
  for (BSpline* b : {s->spline.get(), s->thickness.get()}) {
    if (!b) continue;
    const int d = b->dim();
    // Three components are plain points and four are weighted points; a spline of another
    // dimension is left as it is.
    if (d != 3 && d != 4) continue;
    const size_t n = b->coefs.size() / static_cast<size_t>(d);
    for (size_t i = 0; i < n; ++i) {
      double* c = b->coefs.data() + i * static_cast<size_t>(d);
      const double w = d == 4 ? c[3] : 1.0;
      // q collects the new values because each row reads all the old ones. The weight c[3] stays
      // unchanged: with M the identity, w = 2, c[0] = 6 (x = 3) and t[0] = 1, the result is 8, so
      // x = 4.
      double q[3];
      // Weighted coordinates move with the weight: w (M x + t) = M (w x) + w t.
      for (int r = 0; r < 3; ++r) q[r] = M[3 * r] * c[0] + M[3 * r + 1] * c[1] + M[3 * r + 2] * c[2] + w * t[r];
      for (int r = 0; r < 3; ++r) c[r] = q[r];
    }
  }
  // Writing the bound as k + 2 < size keeps the loop from running on an empty grid, where size() -
  // 2 would wrap around.
  for (size_t k = 0; k + 2 < s->grid_points.size(); k += 3) transform_point(M, t, s->grid_points.data() + k);
  if (s->sample) s->sample->made = 0;
  int result = 1;
  {
    // The lock covers only the owner, tree and root box updates; it is released before the
    // bounding box call and the invalidation below.
    std::lock_guard<std::mutex> lock(s->tree_mutex);
    // Leaves find the grid through the owner, and the root itself may be the leaf, so it must be
    // set before the walk.
    if (s->root.owner == nullptr) s->root.owner = s;
    if (s->tree_built) {
      result = param_subsurface_transform(&s->root, M, t);
    } else {
      // Without a tree only the root's chains hold surface points. The old box no longer fits the
      // moved surface and is zeroed, and the result stays 1.
      if (piece_arrays* a = s->root.own_arrays())
        for (xyz_chain& c : a->loops3D) xyz_chain_transform(c, M, t);
      for (int k = 0; k < 3; ++k) s->root.box_min[k] = s->root.box_max[k] = 0.0f;
    }
  }
  float mn[3], mx[3];
  param_surface_bounding_box(s, mn, mx, 0);
  pj_invalidate_surface_tree();
  return result;
}

bool surface_transform_undo_record(const int* id, const float M[9], const float t[3], float inverse[9], float back[3],
                                   UndoData* record) {
  if (mat3f_invert(M, inverse) != 0) return false;
  // Solving q = M p + t for p gives M^-1 q - M^-1 t. With M twice the identity and t = (4, 0, 0),
  // back is (-2, 0, 0): x = 1 moves to 6, and 0.5 * 6 - 2 returns 1.
  for (int k = 0; k < 3; ++k) back[k] = -(inverse[3 * k] * t[0] + inverse[3 * k + 1] * t[1] + inverse[3 * k + 2] * t[2]);
  // The item numbers and types must match what surface_transform_undo reads: 0 the id, 1 nine
  // floats, 2 three floats.
  record->set_item(0, id, sizeof *id);
  record->set_item(1, inverse, 9 * sizeof(float));
  record->set_item(2, back, 3 * sizeof(float));
  return true;
}

// Trimmed surfaces go through param_surface_apply_transform, not param_surface_transform, so that
// the replay pushes no new record. Every path returns 0, also when an item or the surface is
// missing.
int surface_transform_undo(UndoData* record) {
  int id;
  float inverse[9], back[3];
  if (!undo_item(record, 0, &id) || !undo_item(record, 1, &inverse) || !undo_item(record, 2, &back)) return 0;
  surface_record* r = pj_surface(id);
  if (!r || r->type == FACE_SURFACE_TYPE) return 0;
  if (param_surface* p = as_param_surface(r)) {
    (void)param_surface_apply_transform(p, inverse, back);
  } else {
    const double m[9] = {inverse[0], inverse[1], inverse[2], inverse[3], inverse[4], inverse[5], inverse[6], inverse[7], inverse[8]};
    const double tt[3] = {back[0], back[1], back[2]};
    pj_transform_surface(id, m, tt, 0);
  }
  model_undo_mark("surface", id, 2, "transformed", "NOT_SET");
  return 0;
}

int param_surface_transform(param_surface* s, const float M[9], const float t[3]) {
  if (UndoManager* m = undo_data()) {
    float inverse[9], back[3];
    UndoData d(3, 2);
    // A singular map cannot be undone: nothing is recorded for it.
    if (surface_transform_undo_record(&s->id, M, t, inverse, back, &d)) model_undo_push(m, &d, &surface_transform_undo, 2);
  }
  // The move is made whether or not a record was pushed, so a singular M still changes the
  // surface.
  return param_surface_apply_transform(s, M, t);
}

void param_surface_reset_triangulation(param_surface* s) {
  {
    std::lock_guard<std::mutex> lock(s->tree_mutex);
    // The loop variable is a reference, so the null is written into the root's own slot and no
    // deleted child stays reachable.
    for (sub_surface*& c : s->root.subsurfs) {
      if (c) delete_sub_surface(c);
      c = nullptr;
    }
    if (piece_arrays* a = s->root.own_arrays()) {
      // Swapping with an empty vector releases the memory, which clear() would keep.
      std::vector<int32_t>().swap(a->triangles);
      // With the mark left set, param_subsurface_transform would return at once and leave the root
      // unmoved.
      a->no_triangles = 0;
    }
    // Cleared under the same lock that guards the deletion, so a holder of the lock never sees a
    // built tree without its children. The root's chains remain.
    s->tree_built = false;
  }
  pj_invalidate_surface_tree();
}

}  // namespace gridbrick
