// The operations table of the trimmed B-spline surface kind (surface type 0).
#include <cfloat>
#include <cmath>
#include <cstring>

#include "geometry/line_hits.h"
#include "geometry/line_surface_newton.h"
#include "geometry/iso_lines.h"
#include "geometry/param_surface.h"
#include "geometry/model.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface_copy_trim.h"
#include "geometry/surface_kind.h"
#include "geometry/trim_classify.h"
#include "geometry/trim_setup.h"
#include "geometry/trim_sizes.h"
#include "geometry/trim_surface_section.h"
#include "geoprim/point_ops.h"

namespace gridbrick {

namespace {

// Adapts the parametric-surface routines to the table of functions through which a surface kind is
// used. Records and tree nodes arrive as their base types and are cast down without a check, so
// the table fits only surfaces that really are param_surface records. The work then goes to a
// shared routine or is done here from the spline, the scan grid or the node. make_table fills two
// groups, the general operations and the parametric ones lent to the refinement, and
// bspline_surface_kind hands out one table built on its first call.
param_surface* ps(surface_record* s) { return static_cast<param_surface*>(s); }
const param_surface* ps(const surface_record* s) { return static_cast<const param_surface*>(s); }

void destroy(surface_record* s) { proj_destroy(ps(s)); }

void bounding_box(const surface_record* s, float* min, float* max) { param_surface_bounding_box(ps(s), min, max, 0); }

// The root is a member of the surface, so the pointer lives as long as the record and must not be
// freed. It is handed over as it stands, while tree goes through param_surface_subsurface.
sub_surface* search_root(surface_record* s) { return &ps(s)->root; }
sub_surface* tree(surface_record* s) { return param_surface_subsurface(ps(s), nullptr); }

// The order matters: the old tree is dropped first, then the root's box is cleared so that no
// extents of the former geometry remain when the box is asked for again. The model-wide surface
// tree is invalidated last. mn and mx are not used afterwards.
void rebuild_tree(surface_record* s) {
  param_surface* p = ps(s);
  param_surface_reset_tree(p);
  for (int k = 0; k < 3; ++k) p->root.box_min[k] = p->root.box_max[k] = 0.0f;
  float mn[3], mx[3];
  param_surface_bounding_box(p, mn, mx, 0);
  pj_invalidate_surface_tree();
}

void delete_node(sub_surface* n) { proj_destroy(static_cast<param_subsurface*>(n)); }

// The outcome of the walk reaches the caller through stop, which may be null; the return value is
// 0 either way.
int traverse_triangles(surface_record* s, int arg, triangle_fn_f fcb, triangle_fn_d dcb, void* data, int* stop) {
  int error = 0;
  const int stopped = param_surface_traverse_triangles(ps(s), arg, fcb, dcb, data, &error);
  if (stop) *stop = stopped;
  return 0;
}

int is_planar(surface_record* s, int coarse) { return param_surface_is_planar(ps(s), coarse); }

// Directions 0 and 1 measure control polygons, any other value takes the largest extent of the
// spline. Without a spline *value keeps what the caller put there, and the return is 0 in that
// case too, so preset it.
int cp_radius(const surface_record* s, float* value, int dir) {
  const param_surface* p = ps(s);
  if (!value || !p->spline) return 0;
  if (dir == 0)
    *value = static_cast<float>(bspline_max_polygon_length(*p->spline, 3));
  else if (dir == 1)
    *value = static_cast<float>(bspline_max_polygon_length(*p->spline, 2));
  else
    *value = static_cast<float>(p->spline->max_extent());
  return 0;
}

void closed(const surface_record* s, int c[2]) {
  c[0] = param_surface_closed_u(ps(s));
  c[1] = param_surface_closed_v(ps(s));
}

int grid(const surface_record* s, int dims[2], const float** points, const float* aux[2]) {
  const param_surface* p = ps(s);
  dims[0] = p->grid_nu;
  dims[1] = p->grid_nv;
  *points = p->grid_points.empty() ? nullptr : p->grid_points.data();
  // The u and v values are doubles; the float view of them has no users among the callers.
  aux[0] = aux[1] = nullptr;
  return 0;
}

// The angle between a and b in degrees.
double angle_deg(const float* a, const float* b) {
  // Rounding can push d slightly past la * lb, where acos would give NaN, so both ends are
  // clamped: parallel vectors give 0 and opposite ones 180 to within the constant's precision. A
  // zero vector also gives 0 and so adds nothing to a curvature sum.
  const double la = std::sqrt(double(dot(a, a))), lb = std::sqrt(double(dot(b, b)));
  const double d = double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
  double r;
  if (la * lb < 5e-16 || d > la * lb)
    r = 0.0;
  else if (d < -la * lb)
    r = 3.1415926;
  else
    r = std::acos(d / (la * lb));
  return r * 180.0 / (4.0 * std::atan(1.0));
}

// Adds up the angles between neighbouring direction vectors along five lines in each parameter
// direction and keeps the largest sum per direction. The result is the larger of the two, cut to
// whole degrees, or -1 without a spline and -2 when an evaluation fails; max_u and max_v are
// written only on success.
int check_curvature(const surface_record* s, int verbosity, printer_fn printer, float* max_u, float* max_v, int inset,
                    int fine) {
  const param_surface* p = ps(s);
  if (!p->spline) return -1;
  if (!printer) printer = myprintf;
  const double umin = param_surface_param_min(p, 0), umax = param_surface_param_max(p, 0);
  const double vmin = param_surface_param_min(p, 1), vmax = param_surface_param_max(p, 1);
  const float du = static_cast<float>(umax - umin), dv = static_cast<float>(vmax - vmin);
  // A step of 90 degrees or more makes the pass fail while n is below this limit, and n is
  // doubled. With fine the densities run 7, 14, 28, 56, 112, 224, 448, and at 448 the pass can no
  // longer fail, which ends the loop. Without fine, 7 < 7 is false, so one pass is made and such
  // steps are just left out of the sums.
  const int limit = fine ? 400 : 7;
  float mu = -FLT_MAX, mv = -FLT_MAX;
  int n = 7;
  std::vector<float> nu, nvv;
  for (;;) {
    bool failed = false;
    nu.assign(3 * static_cast<size_t>(n), 0.0f);
    nvv.assign(3 * static_cast<size_t>(n), 0.0f);
    for (int r = 0; r < 5 && !failed; ++r) {
      // The five lines lie at the fractions 0.1002, 0.3002, 0.5002, 0.7002 and 0.9002, so none
      // runs along a border of the parameter range.
      const double t = 0.2 * r + 0.1002;
      for (int j = 0; j < n; ++j) {
        const double sj = double(j) / (n - 1);
        double u = umin + sj * du, v = vmin + t * dv;
        // Only the end samples move inwards, by 1/inset of the range: with inset 100 and u from 0
        // to 2, the first sample sits at u = 0.02 and the last at 1.98.
        if (inset > 0) {
          if (j == 0) u += du / inset, v += dv / inset;
          if (j == n - 1) u -= du / inset, v -= dv / inset;
        }
        const float a[2] = {static_cast<float>(u), static_cast<float>(v)};
        float pt[3];
        if (pj_eval_param_surface_f(s->id, a, pt, &nu[3 * static_cast<size_t>(j)]) != 0) return -2;
        double u2 = umin + t * du, v2 = vmin + sj * dv;
        if (inset > 0) {
          if (j == 0) v2 += dv / inset;
          if (j == n - 1) v2 -= dv / inset;
        }
        const float b[2] = {static_cast<float>(u2), static_cast<float>(v2)};
        if (pj_eval_param_surface_f(s->id, b, pt, &nvv[3 * static_cast<size_t>(j)]) != 0) return -2;
      }
      if (verbosity > 1) printer("Checking surface \"%s\"\n", s->name ? s->name : "");
      float su = 0.0f, sv = 0.0f;
      for (int j = 0; j + 1 < n && !failed; ++j) {
        const double au = angle_deg(&nu[3 * static_cast<size_t>(j)], &nu[3 * static_cast<size_t>(j + 1)]);
        const double av = angle_deg(&nvv[3 * static_cast<size_t>(j)], &nvv[3 * static_cast<size_t>(j + 1)]);
        if (verbosity > 2) printer("au = %g, av = %g\n", au, av);
        for (int w = 0; w < 2; ++w) {
          const double ang = w == 0 ? au : av;
          if (ang < 90)
            (w == 0 ? su : sv) += static_cast<float>(ang);
          else if (n < limit)
            failed = true;
        }
        if (verbosity > 1) printer("curvature = %g / %g\n", double(su), double(sv));
      }
      if (!failed) {
        if (su > mu) mu = su;
        if (sv > mv) mv = sv;
      }
    }
    if (verbosity > 0) printer("maximum curvature[%d] = %g / %g\n", n, double(mu), double(mv));
    if (!failed) break;
    n *= 2;
  }
  if (max_u) *max_u = mu;
  if (max_v) *max_v = mv;
  return static_cast<int>(mu > mv ? mu : mv);
}

surface_record* duplicate(const surface_record* s, const char* new_name) {
  return param_surface_duplicate(ps(s), new_name, 1);
}

// The sizes are recomputed after the move, since they have to describe the new geometry; a surface
// without at least 2 x 2 scan points is left out.
void transform(surface_record* s, const float m[9], const float t[3]) {
  param_surface* p = ps(s);
  (void)param_surface_transform(p, m, t);
  // Curvature sizes scale with the surface.
  if (p->grid_nu >= 2 && p->grid_nv >= 2) (void)param_surface_define_sizearray(p);
}

// Uses the middle of the piece's range, which for a trimmed surface may lie outside the loops.
// Without a spline both outputs are zero.
void text_point(const surface_record* s, float point[3], float direction[3]) {
  const param_surface* p = ps(s);
  const double uv[2] = {0.5 * (p->param_start[0] + p->param_end[0]), 0.5 * (p->param_start[1] + p->param_end[1])};
  double x[3] = {0, 0, 0}, n[3] = {0, 0, 0};
  if (p->spline) {
    double blocks[12] = {0};
    eval_surface_derivs(*p->spline, uv, blocks, nullptr);
    for (int k = 0; k < 3; ++k) x[k] = blocks[k];
    double c[3];
    cross(blocks + 3, blocks + 6, c);
    // Where the two derivatives are parallel or one vanishes there is no normal, and the direction
    // stays zero; callers must not assume unit length.
    if (vec3_normalize(c, n) != 0) n[0] = n[1] = n[2] = 0.0;
  }
  for (int k = 0; k < 3; ++k) {
    point[k] = static_cast<float>(x[k]);
    direction[k] = static_cast<float>(n[k]);
  }
}

int write_section(const surface_record* s, FILE* f, int /*version*/) { return write_param_surface_data(s, f); }

void define_sizearray(surface_record* s) { (void)param_surface_define_sizearray(ps(s)); }

void set_natural_size(surface_record* s, float natural) { (void)param_surface_natural_sizes(ps(s), natural); }

int no_leaf_answer(const sub_surface*, const double*, double, double*, double*, double*, double*) { return 0; }

// ---- the geometry lent to the refinement ----

int evaluate(const surface_record* s, double u, double v, double S[3], double Su[3], double Sv[3], double Suu[3],
             double Suv[3], double Svv[3], int hint) {
  const param_surface* p = ps(s);
  // A nonzero return means there is no spline and none of the outputs were written.
  if (!p->spline) return 1;
  const double uv[2] = {u, v};
  // Asking for a single second derivative is enough to take this path, and hint is used only here.
  // The derivative pointers may each be null, but S is written unconditionally.
  if (Suu || Suv || Svv) {
    double d1[6], d2[9];
    eval_surface_derivs2(*p->spline, uv, S, d1, d2, hint);
    for (int k = 0; k < 3; ++k) {
      if (Su) Su[k] = d1[k];
      if (Sv) Sv[k] = d1[3 + k];
      if (Suu) Suu[k] = d2[k];
      if (Suv) Suv[k] = d2[3 + k];
      if (Svv) Svv[k] = d2[6 + k];
    }
    return 0;
  }
  // The point sits in entries 0..2, the u derivative in 3..5 and the v derivative in 6..8.
  double blocks[12] = {0};
  eval_surface_derivs(*p->spline, uv, blocks, nullptr);
  for (int k = 0; k < 3; ++k) {
    S[k] = blocks[k];
    if (Su) Su[k] = blocks[3 + k];
    if (Sv) Sv[k] = blocks[6 + k];
  }
  return 0;
}

// The order is u min, u max, v min, v max, the same as in piece_range, which gives the limits
// stored for the piece instead.
void knot_range(const surface_record* s, double r[4]) {
  const param_surface* p = ps(s);
  r[0] = param_surface_param_min(p, 0);
  r[1] = param_surface_param_max(p, 0);
  r[2] = param_surface_param_min(p, 1);
  r[3] = param_surface_param_max(p, 1);
}

void piece_range(const surface_record* s, double r[4]) {
  const param_surface* p = ps(s);
  r[0] = p->param_start[0];
  r[1] = p->param_end[0];
  r[2] = p->param_start[1];
  r[3] = p->param_end[1];
}

int has_trim_loops(const surface_record* s) { return ps(s)->root.n_loops() > 0 ? 1 : 0; }

// Classification starts at the root, so the whole surface is considered; classify_piece_point does
// the same from a given node.
int inside_trim(const surface_record* s, double u, double v, float tol) {
  const param_surface* p = ps(s);
  const double uv[2] = {u, v};
  return trimmed_piece_classify_point(p, &p->root, uv, tol, nullptr, nullptr, 1, nullptr);
}

surface_sample_grid* sample_grid(const surface_record* s) {
  // The sample grid is created on first use, even through a const surface, hence the cast.
  // call_once makes concurrent first callers wait for one object, which the surface goes on
  // owning.
  param_surface* p = const_cast<param_surface*>(ps(s));
  std::call_once(p->sample_once, [p] { p->sample = std::make_unique<surface_sample_grid>(); });
  return p->sample.get();
}

// The tolerance is relative to the length passed in: 50 gives 5e-5.
int line_newton_hit(const surface_record* s, const line_segment* line, double* t, double uv[2], double length) {
  return line_surface_newton_intersect(s, t, uv, line, 1e-6 * length, nullptr);
}

int classify_piece_point(const surface_record* s, const sub_surface* node, const double uv[2], double tol,
                         const double* tu, const double* tv) {
  return trimmed_piece_classify_point(ps(s), static_cast<const param_subsurface*>(node), uv, static_cast<float>(tol),
                                      tu, tv, 1, nullptr);
}

const BSpline* spline_of(const surface_record* s) { return ps(s)->spline.get(); }

// The pointers in g are borrowed from the surface's vectors and go stale when those are resized or
// the surface is destroyed. On a return of 0, g has not been touched; sizes may be null even on 1.
int scan_grid(const surface_record* s, param_scan_grid* g) {
  const param_surface* p = ps(s);
  if (p->grid_nu < 2 || p->grid_nv < 2) return 0;
  g->nu = p->grid_nu;
  g->nv = p->grid_nv;
  g->points = p->grid_points.data();
  g->u = p->grid_u.data();
  g->v = p->grid_v.data();
  g->sizes = p->grid_sizes.empty() ? nullptr : p->grid_sizes.data();
  return 1;
}

// The node's index range counts as cells only when it spans at least one step both ways: 3..5 by
// 2..2 gives 0. c is filled in either case.
int node_cells(const sub_surface* node, int c[4]) {
  const auto* n = static_cast<const param_subsurface*>(node);
  c[0] = n->index_lo[0], c[1] = n->index_hi[0], c[2] = n->index_lo[1], c[3] = n->index_hi[1];
  return c[1] > c[0] && c[3] > c[2] ? 1 : 0;
}

const trim_polyline* node_polylines(const sub_surface* node, int* count) {
  const auto* n = static_cast<const param_subsurface*>(node);
  return n->polylines(count);
}

// Pieces with chains have their triangles; pieces without answer from the grid.
const int* node_piece_triangles(const sub_surface* node, int* count) {
  const auto* n = static_cast<const param_subsurface*>(node);
  // Three indices make one triangle, so 12 entries give a count of 4. The array stays owned by the
  // node.
  const std::vector<int32_t>& t = n->triangles();
  *count = static_cast<int>(t.size() / 3);
  return t.empty() ? nullptr : t.data();
}

// A new operation needs its line here as well. closed and bounding_box are entered in both groups,
// so a change to either affects both uses.
surface_kind_ops make_table() {
  surface_kind_ops k;
  k.name = "bspline";
  k.destroy = destroy;
  k.bounding_box = bounding_box;
  k.search_root = search_root;
  k.tree = tree;
  k.rebuild_tree = rebuild_tree;
  k.delete_node = delete_node;
  k.traverse_triangles = traverse_triangles;
  k.is_planar = is_planar;
  k.cp_radius = cp_radius;
  k.closed = closed;
  k.grid = grid;
  k.check_curvature = check_curvature;
  k.duplicate = duplicate;
  k.transform = transform;
  k.text_point = text_point;
  k.write_section = write_section;
  k.define_sizearray = define_sizearray;
  k.set_natural_size = set_natural_size;
  k.traverse_line_segments = param_surface_line_segments;
  // Leaves are projected through the parametric table below (scan grid, cells, pieces).
  k.project_leaf = no_leaf_answer;
  parametric_surface_ops& pr = k.parametric;
  pr.evaluate = evaluate;
  pr.knot_range = knot_range;
  pr.piece_range = piece_range;
  pr.has_trim_loops = has_trim_loops;
  pr.inside_trim = inside_trim;
  pr.closed = closed;
  pr.bounding_box = bounding_box;
  pr.sample_grid = sample_grid;
  pr.line_newton_hit = line_newton_hit;
  pr.classify_piece_point = classify_piece_point;
  pr.spline = spline_of;
  pr.scan_grid = scan_grid;
  pr.node_cells = node_cells;
  pr.node_polylines = node_polylines;
  pr.node_piece_triangles = node_piece_triangles;
  return k;
}

}  // namespace

const surface_kind_ops& bspline_surface_kind() {
  // A local static is initialised once even when threads race for the first call, and the
  // reference stays valid until program exit.
  static const surface_kind_ops table = make_table();
  return table;
}

}  // namespace gridbrick
