// Grid mode of reference surfaces: the sample grid, the tree over its index box, the loops' trim
// polylines, the sizes kept per grid point and the node part of the kind's parametric table.
#include "geometry/reference_grid.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <vector>

#include "geometry/chain_match.h"
#include "geometry/line_surface_newton.h"
#include "geometry/model.h"
#include "geometry/param_leaf.h"
#include "geometry/param_subsurface.h"
#include "geometry/proj_malloc.h"
#include "geometry/reference_loops.h"
#include "geometry/reference_surface.h"
#include "geometry/trim_classify.h"
#include "geometry/trim_loop.h"
#include "geometry/trim_setup.h"
#include "geometry/trim_sizes.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// A leaf the loops do not reach holds at most this many cells; one they cross, one cell.
constexpr int k_leaf_cells = 10;
// Index boxes are 16-bit.
constexpr int k_max_lines = 65535;

const reference_surface* grid_owner(const sub_surface* node) {
  const reference_surface* r = node ? as_reference_surface(node->owner) : nullptr;
  return r && iproj_surface_grid_mode(r) ? r : nullptr;
}

void widen(sub_surface* n, const float* p) {
  for (int c = 0; c < 3; ++c) {
    n->box_min[c] = std::min(n->box_min[c], p[c]);
    n->box_max[c] = std::max(n->box_max[c], p[c]);
  }
}

// Whether a (u,v) point of a piece's box lies on the trimmed part, as its chains say.
bool grid_piece_inside(const reference_surface* s, const param_subsurface* node, const double uv[2], float tol) {
  double p[2] = {uv[0], uv[1]};
  // A point found off the piece (a Newton step past its side) is taken at the nearest point of
  // its box, where the piece's chains are all of the trim.
  for (int d = 0; d < 2; ++d) {
    const std::vector<double>& g = d == 0 ? s->grid_u : s->grid_v;
    p[d] = std::fmax(std::fmin(p[d], g[node->index_hi[d]]), g[node->index_lo[d]]);
  }
  // The piece's chains end on its sides, at the seam too: no image across it is needed.
  if (node->n_loops() == 0) return true;
  return classify_images_in_chains(nullptr, p, 1, nullptr, nullptr, tol, nullptr, nullptr, node->n_loops(),
                                   node->loops().data(), nullptr) != 0;
}

bool parent_inside(const void* surface, const param_subsurface* parent, const double uv[2]) {
  return grid_piece_inside(static_cast<const reference_surface*>(surface), parent, uv, 0.0f);
}

void surface_point(void* surface, const double uv[2], double p[3]) {
  double e[9];
  iproj_surface_eval(static_cast<reference_surface*>(surface), uv, e, 0);
  p[0] = e[0], p[1] = e[1], p[2] = e[2];
}

// What the split of a grid tree hands down: the surface, the tree's root, the surface as the
// matching of chain pairs reads it and the trim-curve error flag of the build (the message is
// said once a surface).
struct grid_build {
  reference_surface* s;
  const param_subsurface* root;
  chain_match_surface matching;
  int error = 0;
};

// Halves the longer side of the node's index box until a leaf holds few cells, or one cell when
// the node's chains (the loops clipped to its box) reach it, the chains cut with it; a child no
// chain reaches is kept only when it lies on the trimmed part. A one-cell leaf with chains is
// triangulated as a trimmed piece. Boxes and minimum sizes from below; false when nothing of the
// node is left (a piece whose triangulation gave no triangle included).
bool split_grid_node(grid_build& b, param_subsurface* node) {
  reference_surface* s = b.s;
  node->owner = s;
  for (int k = 0; k < 3; ++k) node->box_min[k] = FLT_MAX, node->box_max[k] = -FLT_MAX;
  node->minms = s->tetra_size > 0 ? s->tetra_size : FLT_MAX;
  const int cu = node->index_hi[0] - node->index_lo[0], cv = node->index_hi[1] - node->index_lo[1];
  if (cu * cv > k_leaf_cells || (node->n_loops() > 0 && cu * cv > 1)) {
    const int d = cv > cu ? 1 : 0;
    const int m = (node->index_lo[d] + node->index_hi[d]) / 2;
    for (int c = 0; c < 2; ++c) {
      param_subsurface* ch = proj_make<param_subsurface>();
      ch->owner = s;
      for (int e = 0; e < 2; ++e) ch->index_lo[e] = node->index_lo[e], ch->index_hi[e] = node->index_hi[e];
      (c == 0 ? ch->index_hi[d] : ch->index_lo[d]) = static_cast<uint16_t>(m);
      node->subsurfs[c] = ch;
    }
    split_piece_chains(s->grid_u, s->grid_v, node, d, m, parent_inside, s);
    bool any = false;
    for (sub_surface*& c : node->subsurfs) {
      if (!c) continue;
      if (!split_grid_node(b, static_cast<param_subsurface*>(c))) {
        iproj_grid_delete_node(c);
        c = nullptr;
        continue;
      }
      any = true;
      widen(node, c->box_min);
      widen(node, c->box_max);
      node->minms = std::min(node->minms, c->minms);
    }
    // The children hold the chains now.
    if (node->trimmed()) node->give_chains_away();
    return any;
  }
  for (int j = node->index_lo[1]; j <= node->index_hi[1]; ++j)
    for (int i = node->index_lo[0]; i <= node->index_hi[0]; ++i)
      widen(node, s->grid_points.data() + 3 * (static_cast<size_t>(i) + static_cast<size_t>(j) * s->grid_nu));
  if (node->own_arrays()) {
    const piece_surface ps{s, &s->grid_u, &s->grid_v, surface_point, s, b.root, &b.matching};
    (void)triangulate_piece(ps, node, 0, &b.error);
    // A piece of tiny chains only is taken whole (its chains dropped) or not at all.
    if (const piece_arrays* pa = node->own_arrays()) {
      if (pa->triangles.empty() || pa->loops3D.empty()) return false;
      for (const xyz_chain& c : pa->loops3D)
        for (int k = 0; k < c.npnts(); ++k) widen(node, c.pnts.data() + 3 * static_cast<size_t>(k));
    }
  }
  return true;
}

// The root's chains: one a trim polyline, in (u, v).
void root_chains(const reference_surface* s, param_subsurface* root) {
  if (s->trim_lines.empty()) return;
  std::vector<uv_chain>& chains = root->edit().loops;
  for (size_t k = 0; k < s->trim_lines.size(); ++k) {
    uv_chain c;
    c.pnts = s->trim_uv[k];
    c.loop_index = s->trim_lines[k].loop_id;
    chains.push_back(std::move(c));
  }
}

// The number of grid lines strictly between a and b.
int cells_between(const std::vector<double>& lines, double a, double b) {
  if (a > b) std::swap(a, b);
  const auto lo = std::upper_bound(lines.begin(), lines.end(), a);
  const auto hi = std::lower_bound(lines.begin(), lines.end(), b);
  return hi > lo ? static_cast<int>(hi - lo) : 0;
}

// ---- the node part of the parametric table ----

int sampled_node(const sub_surface* node) { return iproj_grid_node(node) ? 1 : 0; }

int scan_grid(const surface_record* s, param_scan_grid* g) {
  const reference_surface* r = as_reference_surface(s);
  if (!r || !iproj_surface_grid_mode(r)) return 0;
  g->nu = r->grid_nu;
  g->nv = r->grid_nv;
  g->points = r->grid_points.data();
  g->u = r->grid_u.data();
  g->v = r->grid_v.data();
  g->sizes = r->grid_sizes.empty() ? nullptr : r->grid_sizes.data();
  return 1;
}

int node_cells(const sub_surface* node, int c[4]) {
  if (!iproj_grid_node(node)) return 0;
  const auto* n = static_cast<const param_subsurface*>(node);
  c[0] = n->index_lo[0], c[1] = n->index_hi[0], c[2] = n->index_lo[1], c[3] = n->index_hi[1];
  return c[1] > c[0] && c[3] > c[2] ? 1 : 0;
}

// The triangles of a piece the loops cross (its corners and chain points); null for a piece
// without.
const int* node_piece_triangles(const sub_surface* node, int* count) {
  *count = 0;
  if (!iproj_grid_node(node)) return nullptr;
  const std::vector<int32_t>& t = static_cast<const param_subsurface*>(node)->triangles();
  *count = static_cast<int>(t.size() / 3);
  return t.empty() ? nullptr : t.data();
}

// A piece's own trim: the loops clipped to its box.
const trim_polyline* node_polylines(const sub_surface* node, int* count) {
  *count = 0;
  if (!grid_owner(node)) return nullptr;
  return static_cast<const param_subsurface*>(node)->polylines(count);
}

int has_trim_loops(const surface_record* s) {
  const reference_surface* r = as_reference_surface(s);
  return r && iproj_surface_grid_mode(r) && !r->trim_lines.empty() ? 1 : 0;
}

// A piece of the grid tree answers from its own chains (a piece without any lies wholly on the
// trimmed part); any other node from the whole loops.
int classify_piece_point(const surface_record* s, const sub_surface* node, const double uv[2], double tol,
                         const double*, const double*) {
  const reference_surface* r = as_reference_surface(s);
  if (node && iproj_grid_node(node)) {
    const auto* p = static_cast<const param_subsurface*>(node);
    if (!p->subsurfs[0] && !p->subsurfs[1]) return grid_piece_inside(r, p, uv, static_cast<float>(tol)) ? 1 : 0;
  }
  return iproj_surface_inside_loops(r, uv, static_cast<float>(tol));
}

int line_newton_hit(const surface_record* s, const line_segment* line, double* t, double uv[2], double length) {
  return line_surface_newton_intersect(s, t, uv, line, 1e-6 * length, nullptr);
}

struct leaf_walk {
  triangle_fn_f callback;
  void* data;
};

int walk_leaves(const sub_surface* node, const leaf_walk& w) {
  if (!node) return 0;
  if (node->subsurfs[0] || node->subsurfs[1]) {
    for (const sub_surface* c : node->subsurfs)
      if (walk_leaves(c, w)) return 1;
    return 0;
  }
  return iproj_grid_node_triangles(node, 0, w.callback, w.data);
}

}  // namespace

bool iproj_surface_grid_mode(const reference_surface* s) {
  return s && s->npnts == 0 && s->grid_nu >= 2 && s->grid_nv >= 2 && s->grid_root;
}

bool iproj_grid_node(const sub_surface* node) {
  const reference_surface* r = grid_owner(node);
  return r && node != &r->root;
}

void iproj_grid_delete_node(sub_surface* node) {
  if (!node) return;
  for (sub_surface*& c : node->subsurfs) {
    iproj_grid_delete_node(c);
    c = nullptr;
  }
  proj_destroy(static_cast<param_subsurface*>(node));
}

void iproj_surface_drop_grid(reference_surface* s) {
  if (!s) return;
  iproj_grid_delete_node(s->grid_root);
  s->grid_root = nullptr;
  s->grid_nu = s->grid_nv = 0;
  std::vector<double>().swap(s->grid_u);
  std::vector<double>().swap(s->grid_v);
  std::vector<float>().swap(s->grid_points);
  std::vector<float>().swap(s->grid_sizes);
  s->trim_lines.clear();
  s->trim_points.clear();
  s->trim_uv.clear();
}

void iproj_surface_grid_loops(reference_surface* s) {
  s->trim_lines.clear();
  s->trim_points.clear();
  s->trim_uv.clear();
  // The seam box of a closed direction: a pcurve step across it is a jump to the other side, where
  // the polyline ends and the next begins (no trim line runs along the jump).
  double seam_pt[5][2] = {{s->grid_u.front(), s->grid_v.front()}};
  int n_images = 1;
  double low[2] = {0, 0}, high[2] = {0, 0};
  double* low_out = nullptr;
  double* high_out = nullptr;
  surface_uv_images(s, 0, seam_pt, &n_images, low, high, &low_out, &high_out);
  auto keep = [&](std::vector<double>& uv, int loop_index) {
    if (uv.size() < 4) return;
    std::vector<float> xyz(3 * (uv.size() / 2));
    for (size_t k = 0; k + 1 < uv.size(); k += 2) {
      double e[9];
      iproj_surface_eval(s, &uv[k], e, 0);
      for (int q = 0; q < 3; ++q) xyz[3 * (k / 2) + static_cast<size_t>(q)] = static_cast<float>(e[q]);
    }
    const int count = static_cast<int>(uv.size() / 2);
    s->trim_points.push_back(std::move(xyz));
    s->trim_uv.push_back(std::move(uv));
    s->trim_lines.push_back(trim_polyline{nullptr, count, loop_index, nullptr});
  };
  for (int i = 0; i < s->n_loops; ++i) {
    if (!s->loops[i]) continue;
    for (const std::unique_ptr<coedge>& c : s->loops[i]->coedges) {
      if (!c || !c->p_curve || c->p_curve->npnts() < 2) continue;
      // A segment across several cells is cut at every cell it crosses, so that the polyline
      // follows the surface as closely as the grid does.
      const std::vector<double>& given = c->p_curve->pnts;
      const int n = c->p_curve->npnts();
      std::vector<double> uv{given[0], given[1]};
      for (int k = 1; k < n; ++k) {
        const double* a = &given[2 * static_cast<size_t>(k - 1)];
        const double* b = &given[2 * static_cast<size_t>(k)];
        if (uv_step_passes_seam(given.data(), n, k - 1, low_out, high_out)) {
          keep(uv, i);
          uv.assign(b, b + 2);
          continue;
        }
        const int steps = std::max(cells_between(s->grid_u, a[0], b[0]), cells_between(s->grid_v, a[1], b[1])) + 1;
        for (int q = 1; q <= steps; ++q) {
          const double t = static_cast<double>(q) / steps;
          uv.push_back(a[0] + t * (b[0] - a[0]));
          uv.push_back(a[1] + t * (b[1] - a[1]));
        }
      }
      keep(uv, i);
    }
  }
  // The vectors are in place now: point the polylines at them.
  for (size_t k = 0; k < s->trim_lines.size(); ++k) {
    s->trim_lines[k].points = s->trim_points[k].data();
    s->trim_lines[k].uv = s->trim_uv[k].data();
  }
}

int iproj_surface_scan(reference_surface* s) {
  if (!s || s->npnts > 0 || !reference_surface_has_parameters(s)) return 1;
  iproj_surface_drop_grid(s);
  double range[4], limits[4];
  int counts[2] = {0, 0};
  std::vector<double> values[2];
  if (iproj_surface_sample_lines(s->id, range, counts, values, nullptr, limits, nullptr, nullptr, nullptr) != 0)
    return 1;
  if (counts[0] < 2 || counts[1] < 2 || counts[0] > k_max_lines || counts[1] > k_max_lines) {
    myprintf("iproj_surface %s: %d x %d sampling lines, no grid\n", s->name ? s->name : "", counts[0], counts[1]);
    return 1;
  }
  s->grid_nu = counts[0];
  s->grid_nv = counts[1];
  s->grid_u = values[0];
  s->grid_v = values[1];
  s->grid_points.assign(3 * static_cast<size_t>(s->grid_nu) * static_cast<size_t>(s->grid_nv), 0.0f);
  for (int j = 0; j < s->grid_nv; ++j)
    for (int i = 0; i < s->grid_nu; ++i) {
      const double uv[2] = {s->grid_u[static_cast<size_t>(i)], s->grid_v[static_cast<size_t>(j)]};
      double e[9];
      iproj_surface_eval(s, uv, e, 0);
      float* p = s->grid_points.data() + 3 * (static_cast<size_t>(i) + static_cast<size_t>(j) * s->grid_nu);
      for (int k = 0; k < 3; ++k) p[k] = static_cast<float>(e[k]);
    }
  return iproj_surface_build_grid(s);
}

int iproj_surface_build_grid(reference_surface* s) {
  iproj_grid_delete_node(s->grid_root);
  s->grid_root = nullptr;
  const size_t n = static_cast<size_t>(s->grid_nu) * static_cast<size_t>(s->grid_nv);
  if (s->grid_nu < 2 || s->grid_nv < 2 || s->grid_nu > k_max_lines || s->grid_nv > k_max_lines ||
      s->grid_points.size() != 3 * n || s->grid_u.size() != static_cast<size_t>(s->grid_nu) ||
      s->grid_v.size() != static_cast<size_t>(s->grid_nv))
    return 1;
  float mn[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, mx[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      mn[k] = std::min(mn[k], s->grid_points[3 * i + static_cast<size_t>(k)]);
      mx[k] = std::max(mx[k], s->grid_points[3 * i + static_cast<size_t>(k)]);
    }
  unstruct_surface_set_box(s, mn, mx);
  if (s->current_size > s->tetra_size) {
    myprintf("maxsize %g < minsize %g for surface %s\n", s->tetra_size, s->current_size, s->name ? s->name : "");
    myprintf("resetting minsize\n");
    s->current_size = s->tetra_size;
  }
  iproj_surface_grid_loops(s);
  auto* root = proj_make<param_subsurface>();
  root->index_hi[0] = static_cast<uint16_t>(s->grid_nu - 1);
  root->index_hi[1] = static_cast<uint16_t>(s->grid_nv - 1);
  root_chains(s, root);
  // Nothing of the surface is left inside its loops: the tree answers nothing.
  grid_build b{s, root, iproj_grid_match_surface(s)};
  if (!split_grid_node(b, root)) root->skip = 1;
  s->grid_root = root;
  // Sizes of another grid mean nothing here.
  if (!s->grid_sizes.empty() && s->grid_sizes.size() != n) std::vector<float>().swap(s->grid_sizes);
  iproj_grid_reset_minsize(s);
  pj_invalidate_surface_tree();
  return 0;
}

void iproj_grid_reset_minsize(reference_surface* s) {
  if (!iproj_surface_grid_mode(s)) return;
  (void)grid_subsurface_reset_minsize(s, s->grid_nu, static_cast<param_subsurface*>(s->grid_root),
                                      s->grid_sizes.empty() ? nullptr : s->grid_sizes.data());
}

void iproj_surface_grid_natural_size(reference_surface* s, float minimum) {
  if (!iproj_surface_grid_mode(s)) return;
  grid_natural_sizes(s, s->grid_nu, s->grid_nv, s->grid_points.data(), minimum, s->grid_sizes);
  iproj_grid_reset_minsize(s);
}

chain_match_surface iproj_grid_match_surface(reference_surface* s) {
  chain_match_surface ms;
  ms.record = s;
  ms.eval = surface_point;
  ms.eval_surface = s;
  double range[4];
  surface_param_range(s, range);
  if (iproj_surface_closed_u(s)) ms.period[0] = range[1] - range[0];
  if (iproj_surface_closed_v(s)) ms.period[1] = range[3] - range[2];
  return ms;
}

int iproj_grid_node_triangles(const sub_surface* node, int step, triangle_fn_f callback, void* data) {
  if (!node || node->skip || !callback) return 0;
  // A piece the loops cross gives its own triangles, with the piece's size.
  int count = 0;
  if (const int* t = node_piece_triangles(node, &count)) {
    for (int k = 0; k < count; ++k) {
      const float* c[3];
      bool ok = true;
      for (int q = 0; q < 3 && ok; ++q) ok = (c[q] = param_piece_point(node, t[3 * k + q], nullptr)) != nullptr;
      if (ok && callback(c[0], c[1], c[2], node->minms, data) != 0) return 1;
    }
    return 0;
  }
  return param_grid_traverse_triangles(node, step, callback, nullptr, data);
}

namespace {

// A walk for a caller that takes its triangles in double precision.
struct double_relay {
  triangle_fn_d callback;
  void* data;
  static int call(const float* a, const float* b, const float* c, float size, void* r) {
    const auto* d = static_cast<const double_relay*>(r);
    const double da[3] = {a[0], a[1], a[2]}, db[3] = {b[0], b[1], b[2]}, dc[3] = {c[0], c[1], c[2]};
    return d->callback(da, db, dc, size, d->data);
  }
};

}  // namespace

namespace {

// The chains of the whole trim (the root gave its own to its children) cut to the node's box.
void grid_piece_chains(void* surface, const param_subsurface* node, std::vector<uv_chain>& out) {
  const reference_surface* s = static_cast<const reference_surface*>(surface);
  param_subsurface whole;
  whole.index_hi[0] = static_cast<uint16_t>(s->grid_nu - 1);
  whole.index_hi[1] = static_cast<uint16_t>(s->grid_nv - 1);
  root_chains(s, &whole);
  cut_chains_to_piece(whole.loops(), whole.index_lo, whole.index_hi, s->grid_u, s->grid_v, node, out);
}

int grid_triangulate_forced(void* surface, param_subsurface* node, int* error) {
  reference_surface* s = static_cast<reference_surface*>(surface);
  const chain_match_surface m = iproj_grid_match_surface(s);
  const piece_surface ps{s, &s->grid_u, &s->grid_v, surface_point, s, static_cast<const param_subsurface*>(s->grid_root),
                         &m};
  return triangulate_piece(ps, node, 1, error);
}

const float* grid_corner(const param_subsurface* node, int32_t code) { return param_piece_point(node, code, nullptr); }

int grid_surface_point(void* surface, const double uv[2], float out[3]) {
  double p[3];
  surface_point(surface, uv, p);
  for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(p[k]);
  return 1;
}

// Pieces of the grid trees triangulated on demand by coarse walks, one at a time.
std::mutex g_piece_lock;

}  // namespace

int iproj_grid_traverse_triangles(reference_surface* s, int level, triangle_fn_f callback,
                                  triangle_fn_d double_callback, void* data) {
  if (!iproj_surface_grid_mode(s)) return 0;
  if (level > 0) {
    // Coarser: nodes of at most 2^level cells a side as one piece each.
    const grid_tree_walk w{s,         &s->grid_u,      &s->grid_v,        &s->grid_sizes, s->grid_nu,
                           &g_piece_lock, s,           grid_piece_chains, grid_triangulate_forced,
                           grid_corner, grid_surface_point};
    int error = 0;
    return grid_tree_traverse_triangles(w, static_cast<param_subsurface*>(s->grid_root), level, callback,
                                        callback ? nullptr : double_callback, data, &error);
  }
  if (callback) return walk_leaves(s->grid_root, leaf_walk{callback, data});
  if (!double_callback) return 0;
  double_relay relay{double_callback, data};
  return walk_leaves(s->grid_root, leaf_walk{double_relay::call, &relay});
}

void reference_grid_node_ops(parametric_surface_ops& o) {
  o.sampled_node = sampled_node;
  o.scan_grid = scan_grid;
  o.node_cells = node_cells;
  o.node_polylines = node_polylines;
  o.node_piece_triangles = node_piece_triangles;
  o.has_trim_loops = has_trim_loops;
  o.classify_piece_point = classify_piece_point;
  o.line_newton_hit = line_newton_hit;
}

}  // namespace gridbrick
