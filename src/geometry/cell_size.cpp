// Whether the model asks for a cell smaller than a given one: the size rules of surfaces and
// curves with their growth, gaps between unrelated surfaces or curves, density polyhedra and the
// model's largest size.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "geometry/convex_points.h"
#include "geometry/curve.h"
#include "geometry/curve_kind.h"
#include "geometry/curve_ops.h"
#include "geometry/curve_projection.h"
#include "geometry/curve_proximity.h"
#include "geometry/density_poly.h"
#include "geometry/model.h"
#include "geometry/param_leaf.h"
#include "geometry/projection.h"
#include "geometry/size_queries.h"
#include "geometry/surface_kind.h"
#include "geometry/thin_cut.h"
#include "geometry/trim_loop.h"
#include "geoprim/park_miller.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Decides whether a cell of up to eight corner points is too large for the model at its place.
// pj_classify_cell asks surfaces, then curves, then density polyhedra, and the first hit gives the
// answer. Surfaces and curves are searched down their box trees, with cheap box tests before hull
// distance tests at the leaves. Each tree is searched for size rules first; if none applies, an
// enlarged cell may be searched for two unrelated entities with a gap between them. The sizes in
// the model must be current before the searches start.
constexpr int kListRoom = 10;

// Squares x for each binary digit of n and multiplies in the powers whose digit is set: n = 5 is
// binary 101, so r collects x and x^4. The work grows with the number of digits, not with n, and
// an n of zero or less gives 1.
float powi_f(float x, int n) {
  float r = 1.0f;
  while (n > 0) {
    if (n & 1) r *= x;
    x *= x;
    n >>= 1;
  }
  return r;
}

float cell_box_gap2(const float* mn, const float* mx, const size_query_box& c) { return box_distance2(mn, mx, c.min, c.max); }

// The bits of the first coordinate serve as the seed for shuffling points, so the same cell gives
// the same order on every run and no generator state is shared.
int cell_seed(const size_query_box& c) {
  int32_t bits = 0;
  std::memcpy(&bits, &c.points[0][0], sizeof bits);
  return bits;
}

// The surface of the model a node belongs to: pieces of a split surface carry its id.
surface_record* model_surface(surface_record* owner) {
  if (!owner) return nullptr;
  surface_record* s = pj_surface(owner->id);
  return s ? s : owner;
}

const sub_surface* own_root(surface_record* s) {
  const surface_kind_ops* k = surface_kind_of(s);
  return k && k->search_root ? k->search_root(s) : nullptr;
}

curve_record* model_curve(curve_record* owner) {
  if (!owner) return nullptr;
  curve_record* c = pj_curve(owner->id);
  return c ? c : owner;
}

// The thin-box condition: the node box is small or thin against the cell, so its box alone says
// too little.
bool box_is_thin(float e, const float* mn, const float* mx, float factor) {
  const float d1 = mx[0] - mn[0], d2 = mx[1] - mn[1], d3 = mx[2] - mn[2];
  // With e = 1 and factor 0.5, a box shrunk to a point gives 0.5 < 1 and counts as thin, while a
  // cube of side 1 gives 4 < 4 and does not. A larger factor makes fewer boxes thin.
  return factor * (e + d1) * (e + d2) * (e + d3) < e * e * (d1 + d2 + d3) + e * e * e;
}

// ---- hexahedron inside test of one point ---------------------------------------------------------

int sign_of(double v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

double plane_offset(const float* a, const float* corner, const float* c, const float* through, const float* p) {
  double u[3], v[3], n[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = double(a[k]) - corner[k];
    v[k] = double(c[k]) - corner[k];
  }
  n[0] = u[1] * v[2] - u[2] * v[1];
  n[1] = u[2] * v[0] - u[0] * v[2];
  n[2] = u[0] * v[1] - u[1] * v[0];
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // A triangle without area has no normal; its zero vector is left undivided, so the offset comes
  // out as 0 and not as NaN.
  if (l > 0)
    for (double& x : n) x /= l;
  return n[0] * (double(p[0]) - through[0]) + n[1] * (double(p[1]) - through[1]) + n[2] * (double(p[2]) - through[2]);
}

// The hexahedron's corners by bits (bit 0 along x, 1 along y, 2 along z). The point is outside
// when, for some pair of opposite faces, its offsets from the four triangle planes all share one
// sign.
bool point_in_hexahedron(const float* p, const float* hex) {
  static const int faces[3][2][4] = {{{0, 1, 3, 2}, {4, 5, 7, 6}}, {{0, 2, 6, 4}, {1, 3, 7, 5}}, {{2, 3, 7, 6}, {0, 1, 5, 4}}};
  auto C = [hex](int i) { return hex + 3 * i; };
  for (const auto& pair : faces) {
    int signs[4], n = 0;
    for (const auto& f : pair) {
      const float *a = C(f[0]), *b = C(f[1]), *c = C(f[2]), *d = C(f[3]);
      signs[n++] = sign_of(plane_offset(a, b, c, b, p));  // triangle (b, a, c) through b
      signs[n++] = sign_of(plane_offset(a, d, c, d, p));  // triangle (d, a, c) through d
    }
    if (signs[0] == signs[1] && signs[1] == signs[2] && signs[2] == signs[3]) return false;
  }
  return true;
}

// ---- surfaces -----------------------------------------------------------------------------------

struct triangle_rule {
  const size_query_box* cell;
  // Reach in multiples of the size of the triangle being tested, not an absolute length.
  float width;
  float ratio;
  float size;
  int seed;
};

// Reach is the triangle's own size times the width, plus the distance over which sizes may grow up
// to the cell's. With z = 0.5, width 2, ratio 2, size 0.25 and a cell of 1.2, that is 1 + 0.75 =
// 1.75. A triangle no smaller than the cell asks for nothing and is passed over.
int triangle_rule_hit(const float* a, const float* b, const float* c, float z, void* data) {
  const auto* r = static_cast<const triangle_rule*>(data);
  if (!(z < r->cell->size)) return 0;
  const float reach = z * r->width + size_rule_growth(r->ratio, r->size, r->cell->size);
  return cell_near_triangle(*r->cell, a, b, c, reach, r->seed);
}

float natural_size_of(const surface_record* s) { return s->current_size; }

int surface_test(const sub_surface* node, const size_query_box& cell, int record, int* count, surface_record** list,
                 int flags, surface_record* parent) {
  // The result is 0 for no hit, 1 for a final answer that ends the search, and 2 for a hit below
  // that still has to be settled at the root of its surface. Record 1 looks for size rules and
  // stops at the first triangle hit; record 0 collects surfaces and compares them in pairs.
  if (!node || node->skip) return 0;
  // Inner nodes of a split surface's piece tree carry no owner: they belong to the surface above.
  surface_record* s = node->owner ? model_surface(node->owner) : parent;
  float width, ratio, size;
  if (record == 0) {
    width = 0.0f;
    ratio = 0.0f;
    size = s ? s->max_size() : 0.0f;
  } else if (!s) {
    width = 0.0f;
    ratio = node->ratio;
    size = node->size;
  } else {
    width = s->width;
    ratio = s->size_ratio;
    size = s->max_size();
  }
  // A size this large would stretch the reach over the whole model and defeat the box test.
  if (size >= 1e10f) width = 0.0f;
  const float R = width * size + size_rule_growth(ratio, size, cell.size);
  if (cell_box_gap2(node->box_min, node->box_max, cell) > R * R) return 0;
  if (box_is_thin(cell.extent, node->box_min, node->box_max, 0.5f)) {
    // Overlapping bounding boxes say little for a thin node, so the node's box, grown by R, is
    // tested against the cell's real corner points. The bits of c choose the corner: 5 is binary
    // 101 and takes the maximum in x and z and the minimum in y.
    float corners[24];
    for (int c = 0; c < 8; ++c)
      for (int k = 0; k < 3; ++k) corners[3 * c + k] = (c >> k) & 1 ? node->box_max[k] + R : node->box_min[k] - R;
    if (!hulls_within(8, corners, cell.count, &cell.points[0][0], 0.0f, cell_seed(cell), 0)) return 0;
  }
  const bool inner = node->subsurfs[0] || node->subsurfs[1];
  if (inner) {
    bool below = false;
    for (const sub_surface* child : node->subsurfs) {
      if (!child || !(child->minms < cell.size)) continue;
      const int r = surface_test(child, cell, record, count, list, flags, s);
      if (r == 1) return 1;
      // One hit is enough to know that the cell reaches this surface, so the sibling need not be
      // searched. The root of a surface answers 0 once it is listed, which lets the search above
      // it go on to other surfaces.
      if (r == 2) {
        below = true;
        break;
      }
    }
    if (!below) return 0;
  } else {
    triangle_rule rule{&cell, width, ratio, size, cell_seed(cell)};
    int stop = 0;
    if (!node_traverse_triangles(node, 0, triangle_rule_hit, &rule, &stop)) return 0;
    if (record == 1) {
      if (count && list) {
        list[0] = s;
        *count = 1;
      }
      return 1;
    }
  }
  // The pair comparison waits for the surface's own root, so a surface hit through several pieces
  // is listed once. Lower nodes, and tree nodes that belong to no surface, pass the 2 upwards.
  if (!s || !list || !count || node != own_root(s)) return 2;
  pj_model* m = pj_current_model();
  const float model_natural = m ? m->natural_size : 0.0f;
  const float min_natural = m ? m->min_natural_size : 0.0f;
  double centre[3];
  for (int k = 0; k < 3; ++k) centre[k] = 0.5 * (double(cell.min[k]) + cell.max[k]);
  for (int i = 0; i < *count; ++i) {
    surface_record* t = list[i];
    if (!t || t == s || t->id == s->id) continue;
    const float ns = natural_size_of(s), nt = natural_size_of(t);
    // The extent was enlarged by scale, so both sides carry that factor: an original extent of 1
    // enlarged by 3 is compared as 3 > 3 * 0.8 for a natural size of 0.8. A pair is dropped when
    // the cell is fine enough for both surfaces.
    if (!(cell.extent > cell.scale * ns || cell.extent > cell.scale * nt)) continue;
    float mm = std::max(ns, nt);
    if (mm > model_natural) mm = model_natural;
    if (pj_families_merged(s->family, t->family) || pj_is_thin_cut(s->family, t->family)) continue;
    if (parallel_surfaces(s, t, centre) || surfaces_touch(t, s, mm)) continue;
    // Above the model's minimum size the gap asks for a smaller cell. At or below it no refinement
    // is requested; the two families are reported instead.
    if (cell.extent > min_natural * cell.scale) return 1;
    warn_close_families(t->family, s->family);
    return 0;
  }
  if (*count < kListRoom) list[(*count)++] = s;
  return 0;
}

// ---- curves -------------------------------------------------------------------------------------

struct segment_rule {
  const size_query_box* cell;
  float reach;
  int seed;
};

int segment_rule_hit(const float* a, const float* b, float size, void* data) {
  const auto* r = static_cast<const segment_rule*>(data);
  if (!(size < r->cell->size)) return 0;
  float seg[6];
  std::copy(a, a + 3, seg);
  std::copy(b, b + 3, seg + 3);
  return hulls_within(2, seg, r->cell->count, &r->cell->points[0][0], r->reach, r->seed, 0);
}

const sub_curve* own_curve_root(curve_record* c) { return c ? curve_subcurve(c) : nullptr; }

// Work space for curves_meet, kept between calls to avoid allocating each time, and held per
// thread so that parallel queries do not share it.
thread_local std::vector<sub_curve_pair> t_pairs;

}  // namespace

// ---- the cell -----------------------------------------------------------------------------------

float size_query_box::from_points(int n, const float* pts) {
  count = std::clamp(n, 0, 8);
  for (int k = 0; k < 3; ++k) {
    min[k] = FLT_MAX;
    max[k] = -FLT_MAX;
  }
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k) {
      points[i][k] = pts[3 * i + k];
      min[k] = std::min(min[k], points[i][k]);
      max[k] = std::max(max[k], points[i][k]);
    }
  float s = 0.0f;
  // Four points are measured by the longest of their six edges, other counts by the longest side
  // of the bounding box. The corner tetrahedron with unit legs thus has size 1.414, although its
  // box has side 1. With no points the size is 0 and the box stays inverted.
  if (count == 4) {
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) {
        float d = 0.0f;
        for (int k = 0; k < 3; ++k) d += (points[i][k] - points[j][k]) * (points[i][k] - points[j][k]);
        s = std::max(s, std::sqrt(d));
      }
  } else if (count > 0) {
    for (int k = 0; k < 3; ++k) s = std::max(s, max[k] - min[k]);
  }
  size = extent = s;
  scale = 1.0f;
  return s;
}

void size_query_box::scaled(float factor, size_query_box* out) const {
  float c[3] = {0, 0, 0};
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k) c[k] += points[i][k];
  for (float& x : c) x /= float(count > 0 ? count : 1);
  float pts[24];
  // Each point moves away from the mean of the corners: with factor 3 and a mean of 0.5, a
  // coordinate of 1 becomes 3 - 2 * 0.5 = 2.
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k) pts[3 * i + k] = factor * points[i][k] + (1.0f - factor) * c[k];
  out->from_points(count, pts);
  // Has to follow from_points, which resets scale to 1.
  out->scale = factor;
}

// Adds up layers that grow by ratio from h until the next full step would pass S. For h = 1, ratio
// 2 and S = 10 the logarithm gives 3.32, so three layers 1 + 2 + 4 = 7. Without a ratio above 1, a
// positive h, or room for one full step, the growth distance is 0.
float size_rule_growth(float ratio, float h, float S) {
  if (!(ratio > 1.0f) || !(h > 0.0f)) return 0.0f;
  const float q = std::log(S / h) / std::log(ratio);
  if (!(q >= 1.0f && q < FLT_MAX)) return 0.0f;
  // Beyond 2^30 steps the power is infinite anyway.
  const int n = q < 1073741824.0f ? static_cast<int>(std::floor(q)) : 1073741824;
  return h * (powi_f(ratio, n) - 1.0f) / (ratio - 1.0f);
}

// ---- hulls --------------------------------------------------------------------------------------

int hulls_within(int n, const float* a, int m, const float* b, float d, int seed, int flag) {
  if (n < 1 || m < 1) return 0;
  const int total = n + m;
  classified_point local[32];
  int order_local[32];
  std::vector<classified_point> big;
  std::vector<int> big_order;
  classified_point* pts = local;
  int* order = order_local;
  if (total > 32) {
    big.resize(static_cast<size_t>(total));
    big_order.resize(static_cast<size_t>(total));
    pts = big.data();
    order = big_order.data();
  }
  int state = seed;
  // Both sets are mixed in one seeded order; the label 1 or 0 set below keeps track of which set a
  // point came from.
  random_permutation(total, order, state);
  for (int i = 0; i < total; ++i) {
    const int j = order[i];
    pts[i] = j < n ? classified_point{a + 3 * j, 1} : classified_point{b + 3 * (j - n), 0};
  }
  const float dist = point_sets_separation(total, pts);
  // A positive d demands a separation strictly below it, so hulls exactly d apart do not count.
  // With d = 0 the question becomes whether the hulls touch or overlap.
  if (d > 0.0f) return dist < d ? 1 : 0;
  if (dist > 0.0f) return 0;
  if (flag && n == 1 && m == 8 && dist == 0.0f) return point_in_hexahedron(a, b) ? 1 : 0;
  return 1;
}

void hull_distance_points(int n, const float* a, int m, const float* b, double* distance) {
  *distance = convex_hull_distance(n, a, m, b);
}

int cell_near_triangle(const size_query_box& cell, const float* t0, const float* t1, const float* t2, float d, int seed) {
  float mn[3], mx[3];
  for (int k = 0; k < 3; ++k) {
    mn[k] = std::min({t0[k], t1[k], t2[k]});
    mx[k] = std::max({t0[k], t1[k], t2[k]});
  }
  if (cell_box_gap2(mn, mx, cell) > d * d) return 0;
  // Without a reach, a cell whose corners all lie strictly on one side of the triangle's plane
  // cannot touch it, which saves the hull test. A first corner exactly on the plane settles
  // nothing and leaves the decision to that test.
  if (d == 0.0f && cell.count > 0) {
    double u[3], v[3], nrm[3];
    for (int k = 0; k < 3; ++k) {
      u[k] = double(t1[k]) - t0[k];
      v[k] = double(t2[k]) - t0[k];
    }
    nrm[0] = u[1] * v[2] - u[2] * v[1];
    nrm[1] = u[2] * v[0] - u[0] * v[2];
    nrm[2] = u[0] * v[1] - u[1] * v[0];
    auto side = [&](const float* p) {
      return sign_of(nrm[0] * (double(p[0]) - t0[0]) + nrm[1] * (double(p[1]) - t0[1]) + nrm[2] * (double(p[2]) - t0[2]));
    };
    const int s0 = side(cell.points[0]);
    if (s0 != 0) {
      bool all_same = true;
      for (int i = 1; i < cell.count && all_same; ++i) all_same = side(cell.points[i]) == s0;
      if (all_same) return 0;
    }
  }
  float tri[9];
  std::copy(t0, t0 + 3, tri);
  std::copy(t1, t1 + 3, tri + 3);
  std::copy(t2, t2 + 3, tri + 6);
  return hulls_within(cell.count, &cell.points[0][0], 3, tri, d, seed, 0);
}

int node_traverse_triangles(const sub_surface* node, int step, triangle_fn_f callback, void* data, int* stop) {
  // Cleared before the early returns, so a caller that passes stop can read it after any outcome.
  if (stop) *stop = 0;
  if (!node || node->skip || !node->owner) return 0;
  const surface_kind_ops* k = surface_kind_of(node->owner);
  // A kind that walks its own nodes (its sampled nodes too) answers first.
  if (param_node_ops(node) && !(k && k->node_triangles)) {
    const int r = param_grid_traverse_triangles(node, step, callback, nullptr, data);
    if (r && stop) *stop = 1;
    return r;
  }
  if (!k || !k->node_triangles) {
    kind_not_implemented("traverse_triangles");
    return 0;
  }
  return k->node_triangles(node, step, callback, data, stop);
}

// ---- surfaces -----------------------------------------------------------------------------------

int surface_node_test(const sub_surface* node, const size_query_box& cell, int record, int* count, surface_record** list,
                      int flags) {
  return surface_test(node, cell, record, count, list, flags, nullptr);
}

int gap_between_surfaces(const sub_surface* tree, const size_query_box& cell, float factor, int* id) {
  pj_model* m = pj_current_model();
  if (!m || m->ignore_wall_thickness) return 0;
  size_query_box big;
  cell.scaled(factor, &big);
  // Lifts the size filter: the gap search must see surfaces whatever their own size, and the
  // comparison uses extent and scale instead.
  big.size = FLT_MAX;
  surface_record* list[kListRoom];
  int count = 0;
  if (surface_node_test(tree, big, 0, &count, list, 0) != 1) return 0;
  if (count > 0 && list[0]) *id = list[0]->id;
  return 1;
}

int cell_near_surfaces(const size_query_box& cell, int* id, int flags) {
  *id = 0;
  pj_model* m = pj_current_model();
  const sub_surface* tree = m ? pj_model_surface_tree(0) : nullptr;
  if (!tree) return 0;
  // If the smallest size stored for the whole tree is not below the cell's, no size rule can ask
  // for less and the descent is skipped.
  if (tree->minms < cell.size) {
    surface_record* list[kListRoom];
    int count = 0;
    if (surface_node_test(tree, cell, 1, &count, list, flags) == 1) {
      if (count > 0 && list[0]) *id = list[0]->id;
      return 1;
    }
  }
  const float mns = m->min_natural_size, gap = m->n_cells_in_gap;
  if (!(mns > 0.0f && (m->report_interfering || mns < cell.size) && gap > 0.0f)) return 0;
  // The first search enlarges the cell by at least 1.5. With a gap setting of 1 it is therefore
  // wider than asked, and a miss ends the matter; a hit still has to be confirmed below with the
  // real factor.
  if (!gap_between_surfaces(tree, cell, std::max(1.5f, gap), id)) return 0;
  if (gap >= 1.5f) return 1;
  // A gap that only the wider search saw: try the cell shifted by a quarter of its extent.
  for (int axis = 0; axis < 3; ++axis)
    for (int sign : {1, -1}) {
      // Six copies are tried, two along each axis: a cell of extent 2 moves by 0.5 either way. The
      // first one that finds a gap at the true factor decides.
      float pts[24];
      for (int i = 0; i < cell.count; ++i)
        for (int k = 0; k < 3; ++k) pts[3 * i + k] = cell.points[i][k] + (k == axis ? sign * 0.25f * cell.extent : 0.0f);
      size_query_box moved;
      moved.from_points(cell.count, pts);
      if (gap_between_surfaces(tree, moved, gap, id)) return 1;
    }
  return 0;
}

// Answers 0 only when the two surfaces face each other across a gap, and 1 when they do not or
// when that cannot be established, such as after a failed projection. The caller drops the pair on
// 1. The gap line is found by projecting the cell centre to a, that foot to b, and that foot back
// to a.
int parallel_surfaces(surface_record* a, surface_record* b, const double c[3]) {
  if (!a || !b) return 1;
  sub_surface* ra = subsurface(a);
  sub_surface* rb = subsurface(b);
  if (!ra || !rb) return 1;
  double pa[3], na[3], pb[3], nb[3];
  int ida = -1, idb = -1;
  if (!pj_project_to_tree_list(1, &ra, c, DBL_MAX, pa, na, &ida, nullptr, 0, 0)) return 1;
  if (!pj_project_to_tree_list(1, &rb, pa, DBL_MAX, pb, nb, &idb, nullptr, 0, 0)) return 1;
  if (!pj_project_to_tree_list(1, &ra, pb, DBL_MAX, pa, na, &ida, nullptr, 0, 0)) return 1;
  double u[3], f = 0.0;
  for (int k = 0; k < 3; ++k) {
    u[k] = pb[k] - pa[k];
    f += u[k] * u[k];
  }
  f = std::sqrt(f);
  if (f == 0.0) return 1;
  for (double& x : u) x /= f;
  auto faces = [&](const double* n) {
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // The gap line must lie within 60 degrees of the normal, whichever way the normal points,
    // since cos 60 is 0.5.
    return (l > 0 ? std::fabs(u[0] * n[0] + u[1] * n[1] + u[2] * n[2]) / l : 0.0) > 0.5;
  };
  surface_record* surfaces[2] = {a, b};
  const double* points[2] = {pa, pb};
  const double* normals[2] = {na, nb};
  for (int side = 0; side < 2; ++side) {
    if (faces(normals[side])) continue;
    // Along the surface's edge: the neighbour across its nearest edge curve may face the gap.
    surface_record* s = surfaces[side];
    std::vector<int> curves;
    for (int i = 0; i < s->n_loops; ++i) {
      if (!s->loops[i]) continue;
      for (const std::unique_ptr<coedge>& e : s->loops[i]->coedges)
        if (e && e->curve && !e->curve->dormant && e->curve->id >= 0 &&
            std::find(curves.begin(), curves.end(), e->curve->id) == curves.end())
          curves.push_back(e->curve->id);
    }
    if (curves.empty()) return 1;
    double on_curve[3], tangent[3], param = 0.0;
    int curve = -1;
    // The edge has to pass within a tenth of the gap width from the foot; otherwise the surface is
    // merely slanted there and the pair is dropped.
    if (!pj_project_to_curve_list(points[side], 0.1 * f, static_cast<int>(curves.size()), curves.data(), on_curve,
                                  tangent, &curve, &param, 0) ||
        curve < 0)
      return 1;
    std::vector<int> users;
    const int n_users = std::min(pj_curve_surfaces(curve, &users), 3);
    // An edge shared by three or more surfaces is accepted without looking at a neighbour, while
    // one with a single user has no neighbour that could face the gap.
    if (n_users > 2) continue;
    if (n_users < 2) return 1;
    const int other = users[0] == s->id ? users[1] : users[1] == s->id ? users[0] : -1;
    if (other < 0) {
      myprintf("internal error in parallel surfaces\n");
      return 1;
    }
    sub_surface* rn = subsurface(pj_surface(other));
    double pn[3], nn[3];
    int idn = -1;
    if (!rn || !pj_project_to_tree_list(1, &rn, on_curve, f, pn, nn, &idn, nullptr, 0, 0)) return 1;
    if (!faces(nn)) return 1;
  }
  return 0;
}

void warn_close_families(int a, int b) {
  static std::mutex guard;
  static std::unordered_set<uint64_t> warned;
  // The pair is ordered before it becomes a key, so families (7, 3) and (3, 7) share one entry and
  // are reported once per run of the program.
  const uint32_t lo = static_cast<uint32_t>(std::min(a, b)), hi = static_cast<uint32_t>(std::max(a, b));
  {
    std::lock_guard<std::mutex> lock(guard);
    if (!warned.insert((uint64_t(lo) << 32) | hi).second) return;
  }
  myprintf("distance between families %s and %s is smaller than natural size\n", family_name(a), family_name(b));
}

// ---- curves -------------------------------------------------------------------------------------

int curve_leaf_near_cell(const sub_curve* leaf, const size_query_box& cell, float d) {
  if (!leaf) return 0;
  const curve_record* c = leaf->owner;
  const float w = c ? float(c->width) * leaf->minsize : 0.0f;
  // The larger of the caller's tolerance and the curve's own width, in multiples of the leaf's
  // smallest size, becomes the reach for the whole leaf.
  segment_rule rule{&cell, std::max(d, w), cell_seed(cell)};
  return sub_curve_traverse_segments(leaf, segment_rule_hit, &rule) ? 1 : 0;
}

int curve_ends_meet(curve_record* a, curve_record* b, float x) {
  if (!a || !b) return 0;
  double best = DBL_MAX, E[3] = {0, 0, 0}, TE[3] = {0, 0, 0}, Q[3] = {0, 0, 0}, TQ[3] = {0, 0, 0};
  curve_record* pair[2][2] = {{a, b}, {b, a}};
  // Both directions are needed: an end of b may lie on the middle of a while no end of a is near
  // b.
  for (auto& pr : pair) {
    int n = 0;
    const double* pts = nullptr;
    const double* tans = nullptr;
    pj_curve_end_points(pr[0]->id, &n, &pts, &tans);
    for (int i = 0; i < n && pts; ++i) {
      double out[3], t[3] = {0, 0, 0};
      curve_proj_record rec;
      if (!pj_project_to_curve_unlimited(pr[1]->id, pts + 3 * i, out, t, &rec)) continue;
      double d2 = 0.0;
      for (int k = 0; k < 3; ++k) d2 += (out[k] - pts[3 * i + k]) * (out[k] - pts[3 * i + k]);
      if (d2 < double(x) * x) return 1;
      if (d2 < best) {
        best = d2;
        for (int k = 0; k < 3; ++k) {
          E[k] = pts[3 * i + k];
          TE[k] = tans ? tans[3 * i + k] : 0.0;
          Q[k] = out[k];
          TQ[k] = t[k];
        }
      }
    }
  }
  // No end could be projected, so nothing shows that the curves meet.
  if (best == DBL_MAX) return 0;
  // One curve runs on into the other when the line from the end to its foot lies within 30
  // degrees of either tangent.
  double v[3];
  for (int k = 0; k < 3; ++k) v[k] = Q[k] - E[k];
  const double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  for (const double* T : {TQ, TE}) {
    const double vt = v[0] * T[0] + v[1] * T[1] + v[2] * T[2];
    const double tt = T[0] * T[0] + T[1] * T[1] + T[2] * T[2];
    // Squaring avoids the roots and ignores the tangent's direction: cos 30 squared is 0.75. A
    // zero tangent fails the strict comparison and so does not count as a continuation.
    if (vt * vt > 0.75 * tt * vv) return 1;
  }
  return 0;
}

int curves_meet(const sub_curve* a, const sub_curve* b) {
  pj_model* m = pj_current_model();
  const float x = m ? m->natural_size : 0.0f;
  // Boxes further apart than x on one axis rule out a meeting before the costlier end and segment
  // tests.
  for (int k = 0; k < 3; ++k)
    if (a->box_min[k] - x > b->box_max[k] || b->box_min[k] - x > a->box_max[k]) return 0;
  if (curve_ends_meet(model_curve(a->owner), model_curve(b->owner), x)) return 1;
  if (t_pairs.size() < size_t(kCurvePairCapacity)) t_pairs.resize(kCurvePairCapacity);
  t_pairs[0] = {a, b};
  float point[3];
  return curve_pairs_closest(1, t_pairs.data(), point, x, nullptr, nullptr);
}

int curve_node_test(const sub_curve* node, const size_query_box& cell, int record, int* count, const sub_curve** list) {
  if (!node) return 0;
  curve_record* c = model_curve(node->owner);
  // Width widens the box only in the size search; the gap search measures the curves themselves.
  // The limit of 1e10 keeps a huge size from reaching everything.
  const float R = record == 1 && c && c->width != 0 && c->max_size < 1e10f ? float(c->width) * c->max_size : 0.0f;
  for (int k = 0; k < 3; ++k)
    if (node->box_min[k] - R > cell.max[k] || node->box_max[k] + R < cell.min[k]) return 0;
  const float e = cell.extent;
  if (box_is_thin(e, node->box_min, node->box_max, 0.3f)) {
    // The box's distinct corners: an axis without extent does not double them.
    float corners[24];
    // Starts from one corner and doubles the set for each axis with extent: a straight segment
    // along x ends with 2 corners, a box flat in z with 4.
    int n = 1;
    for (int k = 0; k < 3; ++k) corners[k] = node->box_min[k];
    for (int k = 0; k < 3; ++k) {
      if (!(node->box_max[k] > node->box_min[k])) continue;
      for (int i = 0; i < n; ++i) {
        std::copy(corners + 3 * i, corners + 3 * i + 3, corners + 3 * (n + i));
        corners[3 * (n + i) + k] = node->box_max[k];
      }
      n *= 2;
    }
    if (!hulls_within(n, corners, cell.count, &cell.points[0][0], e / 10.0f + R, cell_seed(cell), 0)) return 0;
  }
  const bool inner = node->sub[0] || node->sub[1];
  if (inner) {
    bool below = false;
    for (const sub_curve* child : node->sub) {
      if (!child || !(child->minsize < cell.size)) continue;
      const int r = curve_node_test(child, cell, record, count, list);
      if (r == 1) return 1;
      if (r == 2) {
        below = true;
        break;
      }
    }
    if (!below) return 0;
  } else {
    if (!curve_leaf_near_cell(node, cell, e / 10.0f)) return 0;
    if (record == 1) {
      if (count && list) {
        list[0] = node;
        *count = 1;
      }
      return 1;
    }
  }
  // As with surfaces, a hit becomes a list entry only at the curve's own root, and 2 carries it up
  // to there.
  if (!c || !list || !count || node != own_curve_root(c)) return 2;
  for (int i = 0; i < *count; ++i) {
    const sub_curve* other = list[i];
    curve_record* oc = other ? model_curve(other->owner) : nullptr;
    if (!oc || oc == c) continue;
    if (!(e > cell.scale * c->natural_size || e > cell.scale * oc->natural_size)) continue;
    if (pj_families_merged(c->family, oc->family)) continue;
    // Two unmerged curves near the same enlarged cell that do not meet have a gap between them,
    // which asks for a smaller cell.
    if (!curves_meet(node, other)) return 1;
  }
  if (*count < kListRoom) list[(*count)++] = node;
  return 0;
}

int cell_near_curves(const size_query_box& cell, int* id) {
  *id = -1;
  pj_model* m = pj_current_model();
  const sub_curve* tree = m ? pj_model_curve_tree() : nullptr;
  if (!tree) return 0;
  const sub_curve* list[kListRoom];
  int count = 0;
  if (cell.size > tree->minsize && curve_node_test(tree, cell, 1, &count, list) == 1) {
    if (count > 0 && list[0] && list[0]->owner) *id = list[0]->owner->id;
    return 1;
  }
  const float mns = m->min_natural_size, gap = m->n_cells_in_gap;
  if (!(mns > 0.0f && mns < cell.size && gap != 0.0f)) return 0;
  size_query_box big;
  // A gap setting below 1 does not shrink the cell; the search then uses it at its own size.
  cell.scaled(std::max(1.0f, gap), &big);
  big.size = FLT_MAX;
  count = 0;
  if (curve_node_test(tree, big, 0, &count, list) != 1) return 0;
  if (count > 0 && list[0] && list[0]->owner) *id = list[0]->owner->id;
  return 1;
}

// The answer packs an id and a reason as 8 * id + reason: surface 5 gives 42, which splits into 42
// / 8 = 5 and 42 % 8 = 2. Reason 1 is a curve, 2 a surface and 3 a density polyhedron; a plain 4
// means the cell exceeds the model's largest size, and 0 that nothing asks for a smaller one.
int pj_classify_cell(int count, const float* points, int flags) {
  pj_model* m = pj_current_model();
  if (!m) return 0;
  if (count < 1 || count > 8 || !points) {
    myprintf("pj_classify_cell: a cell has 1 to 8 corner points, not %d\n", count);
    return 0;
  }
  // The searches below read the natural sizes, so pending changes have to be worked in first.
  if (m->sizes_changed) pj_update_natural_sizes(0);
  size_query_box cell;
  cell.from_points(count, points);
  if (m->max_size < cell.size) return 4;
  int id = 0;
  if (cell_near_surfaces(cell, &id, flags)) return 8 * id + 2;
  if (cell_near_curves(cell, &id)) return 8 * id + 1;
  density_query q{{cell.min[0], cell.min[1], cell.min[2]},
                  {cell.max[0], cell.max[1], cell.max[2]},
                  cell.size,
                  cell.count,
                  &cell.points[0][0]};
  int p = -1;
  if (pj_density_poly_at(q, &p)) return 8 * p + 3;
  return 0;
}

}  // namespace gridbrick
