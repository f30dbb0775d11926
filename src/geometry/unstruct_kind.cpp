// The operations table of the triangulated surface kind.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "geometry/curve.h"
#include "geometry/line_hits.h"
#include "geometry/model.h"
#include "geometry/proj_malloc.h"
#include "geometry/projection.h"
#include "geometry/surface_kind.h"
#include "geometry/tri_point_index.h"
#include "geometry/tri_tree.h"

namespace gridbrick {

namespace {

// Serves triangulated surfaces through the generic table of surface operations:
// unstruct_surface_kind hands out one table whose entries take a base record or tree node and cast
// it down to the mesh type. The casts are unchecked, so a record passed in must really be an
// unstruct_surface. The entries share the point array, the triangle index list and the box held in
// root, while tree work goes to the mesh functions. Code that moves points must drop what was
// derived from them and then refresh the box, as transform does through rebuild_tree.
unstruct_surface* as_unstruct(surface_record* s) { return static_cast<unstruct_surface*>(s); }
const unstruct_surface* as_unstruct(const surface_record* s) { return static_cast<const unstruct_surface*>(s); }

void destroy(surface_record* s) { proj_destroy(as_unstruct(s)); }

void bounding_box(const surface_record* s, float* min, float* max) {
  const unstruct_surface* u = as_unstruct(s);
  for (int k = 0; k < 3; ++k) {
    min[k] = u->root.box_min[k];
    max[k] = u->root.box_max[k];
  }
}

// The root node is a member of the surface itself, so the pointer is valid for as long as the
// surface lives, and bounding_box reads its box without asking for a tree.
sub_surface* search_root(surface_record* s) { return &as_unstruct(s)->root; }
sub_surface* tree(surface_record* s) { return unstruct_surface_tree(as_unstruct(s)); }
void drop_trees(surface_record* s) { unstruct_surface_free_trees(as_unstruct(s)); }

// Frees the old trees and recomputes the root box from the points; no new tree is built here.
// Without points the box stays inverted, with FLT_MAX as its minimum and -FLT_MAX as its maximum.
void rebuild_tree(surface_record* s) {
  unstruct_surface* u = as_unstruct(s);
  unstruct_surface_free_trees(u);
  float mn[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, mx[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (int i = 0; i < u->npnts; ++i)
    for (int k = 0; k < 3; ++k) {
      float v = u->pnts[3 * i + k];
      if (v < mn[k]) mn[k] = v;
      if (v > mx[k]) mx[k] = v;
    }
  unstruct_surface_set_box(u, mn, mx);
  // The tree over the surfaces has to be invalidated too, since this surface's box may have
  // changed.
  pj_invalidate_surface_tree();
}

// Inner nodes and leaves of a triangle tree carry their own triangle lists.
void delete_node(sub_surface* node) { delete_mesh_subsurface(static_cast<mesh_subsurface*>(node)); }

int traverse_triangles(surface_record* s, int /*arg*/, triangle_fn_f fcb, triangle_fn_d dcb, void* data, int* stop) {
  const unstruct_surface* u = as_unstruct(s);
  const int* t = u->root.tris;
  // The index pointer advances in the loop header, so a skipped triangle still keeps t in step
  // with i, which also picks the size.
  for (int i = 0; i < u->root.n_triangles; ++i, t += 3) {
    if (t[0] < 0) continue;
    // Sizes per triangle are optional; without them each triangle reports the surface-wide
    // tetra_size.
    float size = u->root.triangle_sizes ? u->root.triangle_sizes[i] : u->tetra_size;
    const float* a = u->pnts + 3 * t[0];
    const float* b = u->pnts + 3 * t[1];
    const float* c = u->pnts + 3 * t[2];
    int r = 0;
    if (fcb) {
      r = fcb(a, b, c, size, data);
    } else if (dcb) {
      double da[3] = {a[0], a[1], a[2]}, db[3] = {b[0], b[1], b[2]}, dc[3] = {c[0], c[1], c[2]};
      r = dcb(da, db, dc, size, data);
    }
    // The return value is 0 on both ways out, so a caller learns of an early end only from *stop,
    // which is set here but not cleared at the start.
    if (r) {
      *stop = 1;
      return 0;
    }
  }
  return 0;
}

// Returns false for a node with any child and leaves the outputs untouched. For a leaf the indices
// refer to the owner's whole point array, and a leaf without a list reports a count of 0.
bool leaf_triangles(const sub_surface* n, const float** points, const int** tris, int* count) {
  if (n->subsurfs[0] || n->subsurfs[1]) return false;
  const auto* leaf = static_cast<const mesh_subsurface*>(n);
  *points = as_unstruct(n->owner)->pnts;
  *tris = leaf->tris;
  *count = leaf->tris ? leaf->n_triangles : 0;
  return true;
}

int node_triangles(const sub_surface* n, int, triangle_fn_f callback, void* data, int* stop) {
  return mesh_subsurface_traverse_triangles(static_cast<const mesh_subsurface*>(n), callback, data, stop);
}

int is_planar(surface_record* s, int coarse) { return unstruct_surface_is_planar(as_unstruct(s), coarse); }

// The radius is half the diagonal of the box around the points: extents of 3, 4 and 0 give a
// diagonal of 5 and a value of 2.5. The box is taken from the points here, not from root. The
// result is 0 even when there are no points, and *value is then left alone.
int cp_radius(const surface_record* s, float* value, int /*dir*/) {
  const unstruct_surface* u = as_unstruct(s);
  if (!value || u->npnts == 0) return 0;
  float mn[3], mx[3];
  for (int k = 0; k < 3; ++k) mn[k] = mx[k] = u->pnts[k];
  for (int i = 1; i < u->npnts; ++i)
    for (int k = 0; k < 3; ++k) {
      float v = u->pnts[3 * i + k];
      if (v < mn[k]) mn[k] = v;
      if (v > mx[k]) mx[k] = v;
    }
  float dx = mx[0] - mn[0], dy = mx[1] - mn[1], dz = mx[2] - mn[2];
  *value = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
  return 0;
}

// A triangulation is never closed in a parameter direction: it has none.
void closed(const surface_record*, int c[2]) { c[0] = c[1] = 0; }

// Presents the points as a grid of npnts by 1, so dims[0] * dims[1] is still the number of points.
// Both points and aux may be null.
int grid(const surface_record* s, int dims[2], const float** points, const float* aux[2]) {
  const unstruct_surface* u = as_unstruct(s);
  dims[0] = u->npnts;
  dims[1] = 1;
  if (points) *points = u->pnts;
  if (aux) aux[0] = aux[1] = nullptr;
  return 0;
}

// Only surfaces with a (u, v) parameterisation are measured; triangulated ones have none.
int check_curvature(const surface_record*, int, printer_fn, float*, float*, int, int) { return -1; }

surface_record* duplicate(const surface_record* s, const char* new_name) {
  unstruct_surface* copy = unstruct_surface_duplicate(as_unstruct(s), new_name);
  if (copy) copy->is_copy = 0;
  return copy;
}

// Applies q = m * p + t with m stored row by row. With rows (0,-1,0), (1,0,0), (0,0,1) and t =
// (5,0,0), the point (1,2,3) becomes (3,1,3).
void transform(surface_record* s, const float m[9], const float t[3]) {
  unstruct_surface* u = as_unstruct(s);
  for (int i = 0; i < u->npnts; ++i) {
    float* p = u->pnts + 3 * i;
    // All three rows need the old coordinates, so the result is collected in q before p is
    // overwritten.
    float q[3];
    for (int r = 0; r < 3; ++r) q[r] = m[3 * r] * p[0] + m[3 * r + 1] * p[1] + m[3 * r + 2] * p[2] + t[r];
    p[0] = q[0];
    p[1] = q[1];
    p[2] = q[2];
  }
  // These values were derived from the old positions. Dropping the feature curve makes
  // traverse_line_segments extract it afresh, as it does so only when none is stored.
  u->planar = -1;
  drop_feature_curve(u);
  unstruct_surface_drop_point_index(u);
  rebuild_tree(u);
}

// Anchors a label at the centroid of the first triangle, facing along its normal. Corners (0,0,0),
// (2,0,0), (0,2,0) give an edge cross product of (0,0,4) and so the direction (0,0,1). Without
// triangles neither output is written.
void text_point(const surface_record* s, float* point, float* direction) {
  const unstruct_surface* u = as_unstruct(s);
  if (u->root.n_triangles == 0) return;
  const float* p0 = u->pnts + 3 * u->root.tris[0];
  const float* p1 = u->pnts + 3 * u->root.tris[1];
  const float* p2 = u->pnts + 3 * u->root.tris[2];
  float a[3], b[3];
  for (int k = 0; k < 3; ++k) {
    point[k] = (p0[k] + p1[k] + p2[k]) / 3.0f;
    a[k] = p1[k] - p0[k];
    b[k] = p2[k] - p0[k];
  }
  float n[3];
  cross(a, b, n);
  float len = std::sqrt(length2(n));
  // A triangle with no usable area would divide by almost zero; direction then keeps the caller's
  // value, although point is already set.
  if (len >= FLT_MIN)
    for (int k = 0; k < 3; ++k) direction[k] = n[k] / len;
}

int traverse_line_segments(surface_record* s, int level, line_point_fn callback, void* data, int level2) {
  unstruct_surface* u = as_unstruct(s);
  if (level != 0 || level2 != 0) {
    // The outline of the feature edges: the first angle, from 20 degrees a level (at most 89) down
    // in steps of 10, that finds any.
    if (!u->feature_curve) {
      // Level 2 tries 40, 30, 20, 10 and 0 degrees; level 5 is capped at 89 and goes down to 9.
      // The curve found stays on the surface for later calls.
      for (int degrees = std::min(20 * level, 89); degrees >= 0 && !u->feature_curve; degrees -= 10)
        u->feature_curve = extract_curves(u, static_cast<float>(degrees * 3.14159265358979323846 / 180.0), 0, 0, 1,
                                          -1.0f);
    }
    const mesh_curve* c = u->feature_curve;
    if (!c) return 0;
    for (int i = 0; i < c->n_edges(); ++i) {
      const int a = c->edges()[2 * i], b = c->edges()[2 * i + 1];
      callback(0, c->pnts + 3 * a, a, data);
      callback(1, c->pnts + 3 * b, b, data);
    }
    return 0;
  }
  // Level 0 draws each triangle as a closed path: a 0 starts it at the first corner, and the
  // following 1s continue it through the others and back. An edge shared by two triangles is
  // therefore sent twice.
  for (int i = 0; i < u->root.n_triangles; ++i) {
    const int* t = u->root.tris + 3 * i;
    if (t[0] < 0) continue;
    callback(0, u->pnts + 3 * t[0], t[0], data);
    callback(1, u->pnts + 3 * t[1], t[1], data);
    callback(1, u->pnts + 3 * t[2], t[2], data);
    callback(1, u->pnts + 3 * t[0], t[0], data);
  }
  return 0;
}

int write_skips(const surface_record* s) { return as_unstruct(s)->root.n_triangles == 0; }
int write_section(const surface_record* s, FILE* f, int version) {
  return unstruct_surface_write(as_unstruct(s), f, version);
}

void define_sizearray(surface_record* s) { unstruct_surface_define_sizearray(as_unstruct(s)); }
void set_natural_size(surface_record* s, float size) { unstruct_surface_set_natural_size(as_unstruct(s), size); }

int project_leaf(const sub_surface* node, const double* point, double bound, double* out_point, double* out_normal,
                 double* params, double* /*band*/) {
  return mesh_subsurface_project_leaf(static_cast<const mesh_subsurface*>(node), point, bound, out_point, out_normal,
                                      params);
}

surface_kind_ops make_table() {
  surface_kind_ops k;
  k.name = "unstruct";
  k.destroy = destroy;
  k.bounding_box = bounding_box;
  k.search_root = search_root;
  k.tree = tree;
  k.drop_trees = drop_trees;
  k.rebuild_tree = rebuild_tree;
  k.delete_node = delete_node;
  k.traverse_triangles = traverse_triangles;
  k.leaf_triangles = leaf_triangles;
  k.node_triangles = node_triangles;
  k.is_planar = is_planar;
  k.cp_radius = cp_radius;
  k.closed = closed;
  k.grid = grid;
  k.check_curvature = check_curvature;
  k.duplicate = duplicate;
  k.transform = transform;
  k.text_point = text_point;
  k.traverse_line_segments = traverse_line_segments;
  k.write_skips = write_skips;
  k.write_section = write_section;
  k.define_sizearray = define_sizearray;
  k.set_natural_size = set_natural_size;
  k.project_leaf = project_leaf;
  k.intersect_leaf_line = mesh_subsurface_intersect_leaf_line;
  return k;
}

}  // namespace

// The table is built on the first call and shared by later ones, so the reference stays valid
// until the program ends.
const surface_kind_ops& unstruct_surface_kind() {
  static const surface_kind_ops table = make_table();
  return table;
}

}  // namespace gridbrick
