// Regularisation of trimmed surfaces: pruning, dangling curves, and the faces that the pcurves
// bound, traced over the (u,v) graph of the coedges (a curve used twice, or a lone curve across the
// face with its reversed twin, separates regions); one surface per outer loop with its holes.
#include "geometry/regularize_surface.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "geometry/bodies.h"
#include "geometry/construction_loop.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/curve_projection.h"
#include "geometry/param_surface.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geometry/surface_kind.h"
#include "geometry/trim_loop.h"
#include "geometry/trim_setup.h"
#include "geometry/trim_surface_section.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

constexpr double k_eps = 1.1920928955078125e-07;  // 2^-23

void remove_id(int*& ids, int& n, int id) {
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (ids[i] != id) ids[k++] = ids[i];
  n = k;
  if (n == 0) {
    proj_free(ids);
    ids = nullptr;
  }
}

// Loops left empty leave the surface; false when the surface has no loop left.
bool drop_empty_loops(surface_record* s) {
  int k = 0;
  for (int i = 0; i < s->n_loops; ++i) {
    loop* lp = s->loops[i];
    if (lp && !lp->coedges.empty()) {
      s->loops[k++] = lp;
      continue;
    }
    delete lp;
  }
  s->n_loops = k;
  if (k == 0) {
    proj_free(s->loops);
    s->loops = nullptr;
  }
  return k > 0;
}

struct surface_frame {
  double start[2], end[2], L[2];
  int closed[2];
  int degenerate[2][2];
};

surface_frame frame_of(const param_surface* s) {
  surface_frame f{};
  for (int d = 0; d < 2; ++d) {
    f.start[d] = s->param_start[d];
    f.end[d] = s->param_end[d];
    f.L[d] = f.end[d] - f.start[d];
    for (int side = 0; side < 2; ++side) f.degenerate[d][side] = param_surface_degenerate_side(s, d, side);
  }
  f.closed[0] = param_surface_closed_u(s);
  f.closed[1] = param_surface_closed_v(s);
  return f;
}

double dist3(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Whether pruning deletes the coedge (its pcurve too short in the (u,v) plane or on the surface).
bool prune_coedge(param_surface* s, const surface_frame& f, const coedge& c, float tol, int prune_short) {
  if (!c.p_curve || c.p_curve->npnts() < 2) return true;
  // A null curve is a seam or a gap: measured by its pcurve like any other.
  if (c.curve && c.curve->ends[0] == c.curve->ends[1]) {
    float mn[3], mx[3];
    if (pj_curve_bbox(c.curve->id, mn, mx)) {
      const float d[3] = {mx[0] - mn[0], mx[1] - mn[1], mx[2] - mn[2]};
      return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) < 2.0f * tol;
    }
    return false;
  }
  const std::vector<double>& p = c.p_curve->pnts;
  const int n = c.p_curve->npnts();
  double plen = 0.0, len3 = 0.0;
  for (int k = 0; k + 1 < n; ++k) {
    const double du = std::fabs(p[2 * k + 2] - p[2 * k]), dv = std::fabs(p[2 * k + 3] - p[2 * k + 1]);
    plen += du / f.L[0] + dv / f.L[1];
  }
  if (plen < FLT_MIN) return true;
  for (int k = 0; k + 1 < n; ++k) {
    const double a[2] = {p[2 * k], p[2 * k + 1]}, b[2] = {p[2 * k + 2], p[2 * k + 3]};
    const double m[2] = {0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1])};
    double pa[3], pb[3], pm[3];
    if (pj_eval_surface(s->id, a, pa, 0) || pj_eval_surface(s->id, b, pb, 0) || pj_eval_surface(s->id, m, pm, 0)) return false;
    len3 += dist3(pa, pm) + dist3(pm, pb);
  }
  if (prune_short && len3 < tol / 100.0 && plen < 0.1) return true;
  return len3 < k_eps;
}

// Pruning of every loop; sets *twice when a curve is used by two coedges. False when the surface
// lost every loop (and was deleted).
bool prune_loops(param_surface* s, const surface_frame& f, float tol, int prune_short, bool* twice) {
  *twice = false;
  for (int i = 0; i < s->n_loops; ++i) {
    loop* lp = s->loops[i];
    if (!lp) continue;
    for (auto& c : lp->coedges) {
      if (!c) continue;
      if (c->curve) {
        remove_id(s->curves, s->n_curves, c->curve->id);
        for (const pre_point* v : c->curve->ends)
          if (v) remove_id(s->points, s->n_points, v->id);
      }
      if (prune_coedge(s, f, *c, tol, prune_short)) c.reset();
    }
    lp->coedges.erase(std::remove(lp->coedges.begin(), lp->coedges.end(), nullptr), lp->coedges.end());
  }
  // A curve used twice: an embedded copy (a loop marked 0) goes when a boundary loop has it too.
  for (int i = 0; i < s->n_loops; ++i) {
    loop* lp = s->loops[i];
    if (!lp) continue;
    for (auto& c : lp->coedges) {
      if (!c || !c->curve) continue;
      for (const coedge* q = c->curve->coedges; q; q = q->next) {
        if (q == c.get() || !q->lp || q->lp->surface != s) continue;
        *twice = true;
        if (lp->first_word == 0 && q->lp->first_word != 0) {
          c.reset();
          break;
        }
      }
    }
    lp->coedges.erase(std::remove(lp->coedges.begin(), lp->coedges.end(), nullptr), lp->coedges.end());
  }
  if (!drop_empty_loops(s)) {
    pj_delete_surface(s->id, 0, 0);
    return false;
  }
  return true;
}

// The number of curves of the surface's loops meeting at the busiest end vertex.
int busiest_vertex(const surface_record* s) {
  std::vector<int> ends;
  for (int i = 0; i < s->n_loops; ++i)
    for (const auto& c : s->loops[i]->coedges)
      if (c && c->curve)
        for (const pre_point* v : c->curve->ends)
          if (v) ends.push_back(v->id);
  std::sort(ends.begin(), ends.end());
  int best = 0;
  for (size_t i = 0; i < ends.size();) {
    size_t j = i;
    while (j < ends.size() && ends[j] == ends[i]) ++j;
    best = std::max(best, static_cast<int>(j - i));
    i = j;
  }
  return best;
}

// ---- faces of the (u,v) graph --------------------------------------------------------------------

struct half_edge {
  coedge* c = nullptr;
  int from = -1, to = -1;
  double out_angle = 0.0;  // leaving `from`
  double back_angle = 0.0; // leaving `to` back along the edge
  int twin = -1;
  bool used = false;
};

// Live chain records of one call: every cycle made is counted until it is destroyed.
int g_live_chains = 0;

struct face_cycle {
  std::vector<int> edges;
  double area = 0.0;
  std::vector<double> polygon;  // scaled (u,v) pairs
  face_cycle() { ++g_live_chains; }
  face_cycle(const face_cycle& o) : edges(o.edges), area(o.area), polygon(o.polygon) { ++g_live_chains; }
  face_cycle& operator=(const face_cycle&) = default;
  ~face_cycle() { --g_live_chains; }
};

bool point_in_polygon(const std::vector<double>& poly, double x, double y) {
  bool in = false;
  const size_t n = poly.size() / 2;
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const double xi = poly[2 * i], yi = poly[2 * i + 1], xj = poly[2 * j], yj = poly[2 * j + 1];
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

struct face_graph {
  std::vector<half_edge> edges;
  std::vector<std::vector<int>> out;  // per vertex
  const surface_frame& f;

  explicit face_graph(const surface_frame& frame) : f(frame) {}

  void scaled(const coedge* c, int k, double* x, double* y) const {
    *x = (c->p_curve->pnts[2 * static_cast<size_t>(k)] - f.start[0]) / f.L[0];
    *y = (c->p_curve->pnts[2 * static_cast<size_t>(k) + 1] - f.start[1]) / f.L[1];
  }

  // Vertices: coedge ends within 1e-6 of the box (scaled) are one vertex.
  bool build(const std::vector<coedge*>& coedges, const std::vector<int>& twins) {
    const size_t m = coedges.size();
    std::vector<double> px(2 * m), py(2 * m);
    for (size_t i = 0; i < m; ++i) {
      scaled(coedges[i], 0, &px[2 * i], &py[2 * i]);
      scaled(coedges[i], coedges[i]->p_curve->npnts() - 1, &px[2 * i + 1], &py[2 * i + 1]);
    }
    std::vector<int> order(2 * m), vertex(2 * m, -1);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return px[a] != px[b] ? px[a] < px[b] : a < b; });
    constexpr double e = 1e-6;
    int nv = 0;
    for (size_t a = 0; a < order.size(); ++a) {
      const int i = order[a];
      if (vertex[i] < 0) vertex[i] = nv++;
      for (size_t b = a + 1; b < order.size() && px[order[b]] - px[i] <= e; ++b) {
        const int j = order[b];
        if (vertex[j] < 0 && std::fabs(py[j] - py[i]) <= e) vertex[j] = vertex[i];
      }
    }
    out.assign(static_cast<size_t>(nv), {});
    edges.resize(m);
    for (size_t i = 0; i < m; ++i) {
      half_edge& h = edges[i];
      h.c = coedges[i];
      h.from = vertex[2 * i];
      h.to = vertex[2 * i + 1];
      h.twin = twins[i];
      const int n = h.c->p_curve->npnts();
      double x0, y0, x1, y1;
      scaled(h.c, 0, &x0, &y0);
      scaled(h.c, 1, &x1, &y1);
      h.out_angle = std::atan2(y1 - y0, x1 - x0);
      scaled(h.c, n - 1, &x0, &y0);
      scaled(h.c, n - 2, &x1, &y1);
      h.back_angle = std::atan2(y1 - y0, x1 - x0);
      out[static_cast<size_t>(h.from)].push_back(static_cast<int>(i));
    }
    return true;
  }

  // The edge that follows h with the face on the left: the first one clockwise from the way back.
  int next(int h) const {
    const half_edge& e = edges[static_cast<size_t>(h)];
    int best = -1;
    double best_turn = 0.0;
    for (int o : out[static_cast<size_t>(e.to)]) {
      double turn = std::fmod(e.back_angle - edges[static_cast<size_t>(o)].out_angle, 2.0 * M_PI);
      if (turn <= 1e-12) turn += 2.0 * M_PI;
      if (o == e.twin) turn = 2.0 * M_PI + 1.0;  // going back only at a dead end
      if (best < 0 || turn < best_turn) best = o, best_turn = turn;
    }
    return best;
  }

  // Every half edge in exactly one cycle; false when a walk gets stuck.
  bool trace(std::vector<face_cycle>& cycles) {
    for (size_t s0 = 0; s0 < edges.size(); ++s0) {
      if (edges[s0].used) continue;
      face_cycle cyc;
      int h = static_cast<int>(s0);
      for (size_t guard = 0; guard <= edges.size(); ++guard) {
        if (edges[static_cast<size_t>(h)].used) break;
        edges[static_cast<size_t>(h)].used = true;
        cyc.edges.push_back(h);
        h = next(h);
        if (h < 0) return false;
      }
      if (h != static_cast<int>(s0)) return false;
      for (int k : cyc.edges) {
        const coedge* c = edges[static_cast<size_t>(k)].c;
        for (int q = 0; q + 1 < c->p_curve->npnts(); ++q) {
          double x, y;
          scaled(c, q, &x, &y);
          cyc.polygon.push_back(x);
          cyc.polygon.push_back(y);
        }
      }
      const size_t n = cyc.polygon.size() / 2;
      for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        cyc.area += cyc.polygon[2 * i] * cyc.polygon[2 * j + 1] - cyc.polygon[2 * j] * cyc.polygon[2 * i + 1];
      }
      cyc.area *= 0.5;
      cycles.push_back(std::move(cyc));
    }
    return true;
  }
};

// The nearest of the surfaces to p by projection; -1 when none projects.
int nearest_surface(const std::vector<int>& ids, const float* p, float* distance) {
  int best = -1;
  float bd = FLT_MAX;
  for (int id : ids) {
    float x[3] = {p[0], p[1], p[2]}, n[3];
    double params[4];
    if (!pj_project_to_ident_f(p, 2, id, x, n, params, 0, 0, 0)) continue;
    const float d = std::sqrt((x[0] - p[0]) * (x[0] - p[0]) + (x[1] - p[1]) * (x[1] - p[1]) + (x[2] - p[2]) * (x[2] - p[2]));
    if (d < bd) bd = d, best = id;
  }
  if (distance) *distance = bd;
  return best;
}

// A new surface for a further piece of s: a copy without loops under the next free cut name, in
// the model; null when it cannot be made.
surface_record* new_piece(surface_record* s, printer_fn printer) {
  char name[1000];
  cut_surface_name(s->name ? s->name : "surface", name);
  const surface_kind_ops* k = surface_kind_of(s);
  surface_record* copy = k && k->duplicate ? k->duplicate(s, name) : nullptr;
  if (!copy) return nullptr;
  surface_delete_loops(copy);
  const int id = pj_add_surface(copy, name, -1, 0);
  if (id < 0) {
    delete_surface_record(copy);
    return nullptr;
  }
  surface_record* target = pj_surface(id);
  if (printer) printer("splitting %s into %s and %s\n", s->name, s->name, target->name);
  target->topology_mark = 1;
  return target;
}

// The resulting surfaces marked and checked, their trees rebuilt; with several pieces the embedded
// curves and points go to the piece nearest to them and the pieces take the surface's place in
// its shells.
void finish_pieces(surface_record* s, const surface_frame& f, const std::vector<int>& results,
                   const std::vector<int>& reembed, const std::vector<int>& old_points, float tol,
                   regularize_piece_fn cb) {
  const bool several = results.size() > 1;
  const bool closed = f.closed[0] || f.closed[1];
  for (int id : results) {
    surface_record* r = pj_surface(id);
    r->topology_mark = 0;
    r->split_piece = several ? 1 : 0;
    r->regularized = 1;
    for (int i = 0; i < r->n_loops; ++i) {
      GB_ASSERT(r->loops[i]->surface == r);
      for (auto& c : r->loops[i]->coedges) {
        GB_ASSERT(c->lp == r->loops[i]);
        GB_ASSERT(c->p_curve->npnts() > 1);
      }
    }
    pj_rebuild_surface_tree(id);
    if (cb && !closed) cb(r);
  }
  if (several) {
    proj_free(s->curves);
    s->curves = nullptr;
    s->n_curves = 0;
    proj_free(s->points);
    s->points = nullptr;
    s->n_points = 0;
    for (int cid : reembed) {
      if (!pj_curve(cid)) continue;
      float p[3], dir[3], d = 0.0f;
      pj_curve_point(cid, p, dir);
      const int near = nearest_surface(results, p, &d);
      if (near >= 0 && d < tol) surface_add_embedded_curve(pj_surface(near), cid);
    }
    for (int pid : old_points) {
      float p[3];
      if (!pj_pre_point(pid) || pj_pre_point_location_f(pid, p, 1) != 0) continue;
      const int near = nearest_surface(results, p, nullptr);
      if (near >= 0) surface_add_embedded_point(pj_surface(near), pid);
    }
    (void)pj_replace_surface_in_shells(s->id, static_cast<int>(results.size()), results.data(), nullptr);
  } else {
    for (int cid : reembed)
      if (pj_curve(cid)) surface_add_embedded_curve(s, cid);
  }
}

// Rebuilds the loops of s as the faces of its coedge graph; false (s unchanged) when the faces are
// not a set of outer loops with holes inside them.
bool rebuild_faces(param_surface* s, const surface_frame& f, printer_fn printer, float tol, regularize_piece_fn cb) {
  // Coedges in loop order, with a reversed twin for every lone coedge (one coedge in its loop whose
  // curve does not close on itself).
  std::vector<coedge*> coedges;
  std::vector<int> twins;
  std::vector<std::unique_ptr<coedge>> twin_pool;
  for (int i = 0; i < s->n_loops; ++i) {
    loop* lp = s->loops[i];
    const bool lone = lp->ncoedges() == 1;
    for (auto& c : lp->coedges) {
      coedges.push_back(c.get());
      twins.push_back(-1);
      const bool closes = c->curve && c->curve->ends[0] && c->curve->ends[0] == c->curve->ends[1];
      if (!lone || (closes && lp->first_word != 0)) continue;
      auto t = std::make_unique<coedge>();
      if (c->curve) coedge_link_curve(*t, c->curve);
      t->sense = c->sense == 0 ? 1 : 0;
      t->p_curve = std::make_unique<pcurve>();
      const int n = c->p_curve->npnts();
      for (int k = n - 1; k >= 0; --k) {
        t->p_curve->pnts.push_back(c->p_curve->pnts[2 * static_cast<size_t>(k)]);
        t->p_curve->pnts.push_back(c->p_curve->pnts[2 * static_cast<size_t>(k) + 1]);
      }
      twins.back() = static_cast<int>(coedges.size());
      coedges.push_back(t.get());
      twins.push_back(static_cast<int>(coedges.size()) - 2);
      twin_pool.push_back(std::move(t));
    }
  }
  face_graph g(f);
  g.build(coedges, twins);
  std::vector<face_cycle> cycles;
  if (!g.trace(cycles)) return false;
  // Outer loops run counter-clockwise; a cycle of no area (a curve there and back) is no face.
  std::vector<int> outers, holes;
  for (size_t i = 0; i < cycles.size(); ++i) {
    if (cycles[i].area > k_eps)
      outers.push_back(static_cast<int>(i));
    else if (cycles[i].area < -k_eps)
      holes.push_back(static_cast<int>(i));
  }
  if (outers.empty()) return false;
  // Each hole goes to the smallest outer loop around it.
  std::vector<std::vector<int>> groups(outers.size());
  for (size_t g0 = 0; g0 < outers.size(); ++g0) groups[g0].push_back(outers[g0]);
  for (int h : holes) {
    const std::vector<double>& poly = cycles[static_cast<size_t>(h)].polygon;
    int best = -1;
    for (size_t g0 = 0; g0 < outers.size(); ++g0) {
      const face_cycle& o = cycles[static_cast<size_t>(outers[g0])];
      bool inside = true;
      for (size_t k = 0; k + 1 < poly.size() && inside; k += 2) inside = point_in_polygon(o.polygon, poly[k], poly[k + 1]);
      if (inside && (best < 0 || o.area < cycles[static_cast<size_t>(outers[static_cast<size_t>(best)])].area))
        best = static_cast<int>(g0);
    }
    if (best < 0) return false;
    groups[static_cast<size_t>(best)].push_back(h);
  }
  // Nothing to change: one face whose loops are the surface's own.
  if (groups.size() == 1 && twin_pool.empty() && static_cast<int>(groups[0].size()) == s->n_loops) return false;

  // Ownership of every coedge, by address, while the loops are rebuilt.
  std::vector<std::unique_ptr<coedge>> owned;
  for (int i = 0; i < s->n_loops; ++i)
    for (auto& c : s->loops[i]->coedges) owned.push_back(std::move(c));
  for (auto& t : twin_pool) owned.push_back(std::move(t));
  auto take = [&](coedge* c) {
    for (auto& o : owned)
      if (o.get() == c) return std::move(o);
    return std::unique_ptr<coedge>();
  };
  std::vector<int> reembed;
  for (int i = 0; i < s->n_curves; ++i) reembed.push_back(s->curves[i]);
  const std::vector<int> old_points(s->points, s->points + s->n_points);
  surface_delete_loops(s);
  std::vector<int> results;
  for (size_t g0 = 0; g0 < groups.size(); ++g0) {
    surface_record* target = g0 == 0 ? s : new_piece(s, printer);
    if (!target) break;
    GB_ASSERT(target->n_loops == 0);
    GB_ASSERT(target->loops == nullptr);
    loop_list loops;
    for (int cyc : groups[g0]) {
      auto lp = std::make_unique<loop>();
      for (int e : cycles[static_cast<size_t>(cyc)].edges) {
        std::unique_ptr<coedge> c = take(g.edges[static_cast<size_t>(e)].c);
        if (!c) continue;
        c->lp = lp.get();
        lp->coedges.push_back(std::move(c));
      }
      loops.push_back(std::move(lp));
    }
    surface_set_loops(target, std::move(loops));
    results.push_back(target->id);
  }
  // Coedges of no face (curves there and back) give their curves back as embedded curves.
  for (auto& o : owned)
    if (o && o->curve) reembed.push_back(o->curve->id);
  owned.clear();
  finish_pieces(s, f, results, reembed, old_points, tol, cb);
  return true;
}


// ---- chains joined into loops (surfaces closed in a direction or with a pole) ---------------------

using chain_list = std::vector<ConstructionLoop*>;

struct chain_run {
  param_surface* s;
  const trim_frame& tf;
  int* live;
  std::vector<std::unique_ptr<ConstructionLoop>> pool;  // every chain of the call
  std::vector<std::unique_ptr<coedge>> made;            // twins and closing coedges
  chain_list loop_curves, trim_curves;

  ConstructionLoop* chain_of(coedge* c, int outer) {
    pool.push_back(std::make_unique<ConstructionLoop>(live));
    ConstructionLoop* ch = pool.back().get();
    ch->coedges.push_back(c);
    ch->outer = outer;
    return ch;
  }
  // A chain joined into another (or dropped) leaves both lists.
  void destroy(ConstructionLoop* c) {
    for (chain_list* l : {&loop_curves, &trim_curves})
      for (ConstructionLoop*& x : *l)
        if (x == c) x = nullptr;
    c->coedges.clear();
  }
  bool single_without_curve(const ConstructionLoop* c) const { return c->ncoedges() == 1 && !c->coedges[0]->curve; }
  bool thin(const ConstructionLoop* c) const {
    double box[4];
    c->bounding_box(box);
    const bool t = (!tf.closed[1] && box[2] - box[0] < k_eps * tf.L[0]) || (!tf.closed[0] && box[3] - box[1] < k_eps * tf.L[1]);
    return t && !c->is_slit_pair();
  }
  int winds(const ConstructionLoop* c, int dir, double* mean = nullptr) const { return c->seam_crossings(tf, dir, mean, -1); }
  bool winds_positively(const ConstructionLoop* c) const { return winds(c, 0) >= 1 || winds(c, 1) >= 1; }
  bool winds_negatively(const ConstructionLoop* c) const { return winds(c, 0) <= -1 || winds(c, 1) <= -1; }
};

// The reversed twin of a lone coedge: q's curve the other way, its pcurve's points reversed.
std::unique_ptr<coedge> reversed_twin(const coedge& q) {
  auto t = std::make_unique<coedge>();
  if (q.curve) coedge_link_curve(*t, q.curve);
  t->sense = q.sense == 0 ? 1 : 0;
  t->p_curve = std::make_unique<pcurve>();
  const int n = q.p_curve->npnts();
  t->p_curve->pnts.reserve(2 * static_cast<size_t>(n));
  for (int k = n - 1; k >= 0; --k) {
    t->p_curve->pnts.push_back(q.p_curve->pnts[2 * static_cast<size_t>(k)]);
    t->p_curve->pnts.push_back(q.p_curve->pnts[2 * static_cast<size_t>(k) + 1]);
  }
  return t;
}

void set_coordinate(pcurve& pc, int d, double value) {
  for (size_t k = static_cast<size_t>(d); k < pc.pnts.size(); k += 2) pc.pnts[k] = value;
}

// Joins to p the neighbour found before it when it connects at level X, then the one after it;
// true when either joined.
bool join_neighbours(chain_run& r, ConstructionLoop* p, ConstructionLoop* before, ConstructionLoop* after, int X) {
  bool joined = false;
  if (before) {
    int code = 0;
    const int k = p->connection(before, &code, r.tf, 0, nullptr);
    if (k <= -X || code <= -X) {
      (void)p->join(before, r.tf, 0);
      if (after == before) after = nullptr;
      r.destroy(before);
      joined = true;
    }
  }
  if (after && !after->coedges.empty() && p->connection(after, nullptr, r.tf, 0, nullptr) >= X) {
    (void)p->join(after, r.tf, 0);
    r.destroy(after);
    joined = true;
  }
  return joined;
}

// One joining sweep over the trim chains at level X; true when something joined.
bool join_trim_sweep(chain_run& r, int X, bool very_first, double maxsize) {
  bool joined = false;
  for (size_t i = 0; i < r.trim_curves.size(); ++i) {
    ConstructionLoop* p = r.trim_curves[i];
    if (!p || p->coedges.empty() || p->is_closed(r.tf) == 2) continue;
    if (very_first && p->length() < maxsize / 1000.0) continue;
    ConstructionLoop* before = nullptr;
    ConstructionLoop* after = nullptr;
    const int closes = p->find_neighbours(static_cast<int>(r.loop_curves.size()), r.loop_curves.data(), &before, &after, r.tf);
    if (!closes) {
      if (very_first) {
        // The first sweep takes a neighbour among the trim chains only where both searches agree.
        ConstructionLoop* b2 = nullptr;
        ConstructionLoop* a2 = nullptr;
        (void)p->find_neighbours(static_cast<int>(r.trim_curves.size()), r.trim_curves.data(), &b2, &a2, r.tf);
        if (b2 && b2 != before) before = nullptr;
        if (a2 && a2 != after) after = nullptr;
      } else {
        (void)p->find_neighbours(static_cast<int>(r.trim_curves.size()), r.trim_curves.data(), &before, &after, r.tf);
      }
    }
    joined = join_neighbours(r, p, before, after, X) || joined;
  }
  return joined;
}

bool join_loop_sweep(chain_run& r, int X) {
  bool joined = false;
  for (size_t i = 0; i < r.loop_curves.size(); ++i) {
    ConstructionLoop* p = r.loop_curves[i];
    if (!p || p->coedges.empty() || !p->is_open(r.tf)) continue;
    ConstructionLoop* before = nullptr;
    ConstructionLoop* after = nullptr;
    (void)p->find_neighbours(static_cast<int>(r.loop_curves.size()), r.loop_curves.data(), &before, &after, r.tf);
    joined = join_neighbours(r, p, before, after, X) || joined;
  }
  return joined;
}

// The halves of a slit: an open one-coedge trim chain takes the coedge of its curve from a longer
// open chain, or is joined to a one-coedge chain that meets it at both ends.
void pair_slit_halves(chain_run& r) {
  for (ConstructionLoop* p : r.trim_curves) {
    if (!p || p->ncoedges() != 1 || !p->is_open(r.tf)) continue;
    const curve_record* pc = p->coedges[0]->curve;
    for (ConstructionLoop* q : r.trim_curves) {
      if (!q || q == p || q->coedges.empty()) continue;
      if (q->ncoedges() > 1 && q->is_open(r.tf)) {
        if (q->coedges.front()->curve == pc) {
          p->coedges.push_back(q->coedges.front());
          q->coedges.erase(q->coedges.begin());
          break;
        }
        if (q->coedges.back()->curve == pc) {
          p->coedges.push_back(q->coedges.back());
          q->coedges.pop_back();
          break;
        }
      }
      if (q->ncoedges() == 1) {
        int code = 0;
        if (std::abs(p->connection(q, &code, r.tf, 1, nullptr)) == 2 && std::abs(code) == 2) {
          (void)p->join(q, r.tf, 1);
          r.destroy(q);
        }
      }
    }
  }
}

// The outer loops and their holes; false (abort) when the chains do not make a set of faces.
bool group_chains(chain_run& r, std::vector<chain_list>& groups) {
  const trim_frame& f = r.tf;
  bool started_by_winding = false;
  for (ConstructionLoop*& c : r.trim_curves)
    if (c && !c->coedges.empty() && r.winds_positively(c)) {
      groups.push_back({c});
      c = nullptr;
      started_by_winding = true;
    }
  chain_list loops;
  for (ConstructionLoop* c : r.loop_curves)
    if (c && !c->coedges.empty()) loops.push_back(c);
  chain_list kept_loops;
  bool loop_holes = false;
  bool band = false;
  if (loops.size() == 2) {
    for (ConstructionLoop* c : loops)
      if (!r.thin(c) && c->is_open(f)) return false;
    for (int d = 0; d < 2 && !band; ++d) {
      const int w0 = r.winds(loops[0], d), w1 = r.winds(loops[1], d);
      if (w0 * w1 == -1 && r.winds(loops[0], 1 - d) == 0 && r.winds(loops[1], 1 - d) == 0) {
        groups.push_back(w0 > 0 ? chain_list{loops[0], loops[1]} : chain_list{loops[1], loops[0]});
        band = true;
      }
    }
  }
  if (!band)
    for (ConstructionLoop* c : loops) {
      if (r.thin(c) || r.single_without_curve(c)) continue;
      if (c->is_open(f)) return false;
      if (r.winds_positively(c)) {
        groups.push_back({c});
        started_by_winding = true;
      } else if (r.winds_negatively(c)) {
        kept_loops.push_back(c);
      } else if (c->area_sign(f) != 1) {
        kept_loops.push_back(c);
        loop_holes = true;
      } else if (c->is_slit_pair()) {
        kept_loops.push_back(c);
        loop_holes = true;
      } else {
        groups.push_back({c});
      }
    }
  // Bands round a closed direction: each positive winding loop with nothing inside takes the
  // nearest negative winding loop beyond it as its other side.
  if (started_by_winding) {
    const size_t rounds = groups.size();
    for (size_t round = 0; round < rounds; ++round) {
      int chosen = -1, by = -1;
      double best_v = -DBL_MAX, best_u = DBL_MAX;
      for (size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].size() != 1 || groups[g][0]->area_sign(f) == 1) continue;
        double m = 0.0;
        if (r.winds(groups[g][0], 0, &m) == 1 && m > best_v) best_v = m, chosen = static_cast<int>(g), by = 0;
        if (r.winds(groups[g][0], 1, &m) == 1 && m < best_u) best_u = m, chosen = static_cast<int>(g), by = 1;
      }
      if (chosen < 0) break;
      auto fits = [&](ConstructionLoop* c) {
        double m = 0.0;
        if (by == 0) return r.winds(c, 0, &m) == -1 && m > best_v + k_eps;
        return r.winds(c, 1, &m) == -1 && m < best_u - k_eps;
      };
      bool found = false;
      for (ConstructionLoop*& c : kept_loops)
        if (c && fits(c)) {
          groups[static_cast<size_t>(chosen)].push_back(c);
          c = nullptr;
          found = true;
          break;
        }
      if (!found)
        for (ConstructionLoop*& c : r.trim_curves)
          if (c && !c->coedges.empty() && fits(c)) {
            groups[static_cast<size_t>(chosen)].push_back(c);
            c = nullptr;
            found = true;
            break;
          }
      if (!found) break;
    }
  }
  for (ConstructionLoop* c : r.trim_curves)
    if (c && !c->coedges.empty() && c->is_open(f)) return false;
  bool trim_holes = false, slits = false;
  if (groups.size() == 1) {
    int pos = 0, neg = 0;
    for (ConstructionLoop* c : r.trim_curves) {
      if (!c || c->coedges.empty()) continue;
      const int a = c->area_sign(f);
      if (a == 1) ++pos;
      if (a == -1) ++neg;
      if (a == 0 && !c->is_slit_pair()) return false;
    }
    trim_holes = pos > 0 && neg > 0;
  }
  chain_list kept_trims;
  for (ConstructionLoop* c : r.trim_curves) {
    if (!c || c->coedges.empty() || r.thin(c)) continue;
    const int a = c->area_sign(f);
    if (trim_holes) {
      if (a == 1)
        groups.push_back({c});
      else if (a == -1)
        kept_trims.push_back(c);
      else
        return false;
    } else if (c->is_slit_pair()) {
      slits = true;
      kept_trims.push_back(c);
    } else if (a == -1) {
      kept_trims.push_back(c);
      trim_holes = true;
    } else if (a != 1) {
      return false;
    } else {
      groups.push_back({c});
    }
  }
  // Holes go to the innermost group whose outer loop holds them.
  auto place_hole = [&](ConstructionLoop* c) {
    if (groups.empty()) return false;
    if (groups.size() < 2) {
      groups[0].push_back(c);
      return true;
    }
    int best = -1;
    for (size_t g = 0; g < groups.size(); ++g) {
      const ConstructionLoop* o = groups[g][0];
      if (!trim_loop_inside(r.s, r.s, o->ncoedges(), o->coedges.data(), c->ncoedges(), c->coedges.data())) continue;
      const ConstructionLoop* b = best >= 0 ? groups[static_cast<size_t>(best)][0] : nullptr;
      if (!b || trim_loop_inside(r.s, r.s, b->ncoedges(), b->coedges.data(), o->ncoedges(), o->coedges.data()))
        best = static_cast<int>(g);
    }
    if (best < 0) return false;
    groups[static_cast<size_t>(best)].push_back(c);
    return true;
  };
  if (trim_holes || slits)
    for (ConstructionLoop* c : kept_trims)
      if (c->area_sign(f) != 1 && !place_hole(c)) return false;
  if (loop_holes)
    for (ConstructionLoop* c : kept_loops)
      if (c && !r.single_without_curve(c) && !place_hole(c)) return false;
  for (const chain_list& g : groups)
    if (loop_pcurves_cross(f, *g[0])) return false;
  return true;
}

// Rebuilds the loops of a surface closed in a direction or with a pole from chains of its coedges
// joined end to end; false (s as it was) when they do not make a set of faces.
bool rebuild_from_chains(param_surface* s, const surface_frame& f, printer_fn printer, float tol,
                         regularize_piece_fn cb, int* live) {
  const trim_frame tf(s);
  if (!tf.parametric) return false;
  chain_run r{s, tf, live, {}, {}, {}, {}};
  std::vector<coedge*> twins;
  double big = 0.0;
  for (int i = 0; i < s->n_loops; ++i)
    for (const auto& c : s->loops[i]->coedges) big = std::max(big, static_cast<double>(coedge_length(c.get(), s)));
  if (s->spline)
    for (int code = 2; code <= 3; ++code) big = std::min(big, bspline_max_polygon_length(*s->spline, code));
  for (int i = 0; i < s->n_loops; ++i) {
    loop* lp = s->loops[i];
    const int n = lp->ncoedges();
    if (n >= 3) {
      for (auto& c : lp->coedges) r.loop_curves.push_back(r.chain_of(c.get(), lp->first_word));
      continue;
    }
    if (n == 2) {
      const bool same = lp->coedges[0]->curve && lp->coedges[0]->curve == lp->coedges[1]->curve;
      for (auto& c : lp->coedges) (same ? r.trim_curves : r.loop_curves).push_back(r.chain_of(c.get(), lp->first_word));
      continue;
    }
    if (n != 1) continue;
    coedge* q = lp->coedges[0].get();
    if (!q->p_curve) continue;
    const curve_record* qc = q->curve;
    if (lp->first_word != 0 && qc && qc->ends[0] && qc->ends[0] == qc->ends[1]) {
      r.loop_curves.push_back(r.chain_of(q, lp->first_word));
      continue;
    }
    std::unique_ptr<coedge> t = reversed_twin(*q);
    // A lone curve along a seam side bounds the face on the side it runs round; its twin, on the
    // other side of the seam, goes to the opposite bound.
    for (int d = 0; d < 2; ++d) {
      if (!tf.closed[d]) continue;
      int side = d;
      int w = seam_side_of_pcurve(s, t->p_curve->npnts(), t->p_curve->pnts.data(), side);
      if (w == 0) w = seam_side_of_pcurve(s, t->p_curve->npnts(), t->p_curve->pnts.data(), side = d + 2);
      const double opposite = side == d ? tf.box_end[d] : tf.box_start[d];
      if (w == 1) set_coordinate(*q->p_curve, d, opposite);
      if (w == -1) set_coordinate(*t->p_curve, d, opposite);
    }
    r.trim_curves.push_back(r.chain_of(q, lp->first_word));
    r.trim_curves.push_back(r.chain_of(t.get(), 0));
    r.made.push_back(std::move(t));
  }
  const bool seam_cut = surface_needs_seam_cut(s) != 0;
  for (int pass = 0; pass < 2; ++pass) {
    const int X = pass == 0 || !seam_cut ? 2 : 1;
    bool very_first = pass == 0;
    while (join_trim_sweep(r, X, very_first, big)) very_first = false;
    while (join_loop_sweep(r, X)) {
    }
  }
  pair_slit_halves(r);
  std::vector<int> reembed;
  for (chain_list* l : {&r.trim_curves, &r.loop_curves})
    for (ConstructionLoop* c : *l) {
      if (!c || c->coedges.empty()) continue;
      if (close_construction_loop(c, tf, &r.made) == 0) continue;
      for (const coedge* e : c->coedges)
        if (e->curve) reembed.push_back(e->curve->id);
      r.destroy(c);
    }
  int pos = 0, wu = 0, wv = 0;
  for (chain_list* l : {&r.trim_curves, &r.loop_curves})
    for (ConstructionLoop* c : *l) {
      if (!c || c->coedges.empty()) continue;
      pos += c->area_sign(tf) >= 1;
      wu += r.winds(c, 0);
      wv += r.winds(c, 1);
    }
  const bool v_pole = tf.degenerate[1][0] || tf.degenerate[1][1], u_pole = tf.degenerate[0][0] || tf.degenerate[0][1];
  if (!(pos > 0 || (wu != 0 && v_pole) || (wu == 0 && wv == 0) || (wv != 0 && u_pole))) return false;
  std::vector<chain_list> groups;
  if (!group_chains(r, groups)) return false;
  std::vector<size_t> faces;
  for (size_t g = 0; g < groups.size(); ++g) {
    const ConstructionLoop* o = groups[g][0];
    if (o->area_sign(tf) == 1 || r.winds(o, 0) == 1 || r.winds(o, 1) == 1) faces.push_back(g);
  }
  if (faces.empty()) return false;
  // Nothing to change: one face whose loops are the surface's own.
  if (faces.size() == 1 && groups[faces[0]].size() == static_cast<size_t>(s->n_loops)) {
    bool same = true;
    for (const ConstructionLoop* c : groups[faces[0]]) {
      const loop* lp = c->coedges[0]->lp;
      same = same && lp && lp->ncoedges() == c->ncoedges();
    }
    if (same) return false;
  }

  // The coedges leave the old loops; each goes into the loop its chain makes.
  std::vector<std::unique_ptr<coedge>> owned;
  for (int i = 0; i < s->n_loops; ++i)
    for (auto& c : s->loops[i]->coedges) owned.push_back(std::move(c));
  const size_t from_loops = owned.size();
  for (auto& t : r.made) owned.push_back(std::move(t));
  auto take = [&](coedge* c) {
    for (auto& o : owned)
      if (o.get() == c) return std::move(o);
    return std::unique_ptr<coedge>();
  };
  for (int i = 0; i < s->n_curves; ++i) reembed.push_back(s->curves[i]);
  const std::vector<int> old_points(s->points, s->points + s->n_points);
  surface_delete_loops(s);
  std::vector<int> results;
  for (size_t k = 0; k < faces.size(); ++k) {
    surface_record* target = k == 0 ? s : new_piece(s, printer);
    if (!target) break;
    GB_ASSERT(target->n_loops == 0);
    GB_ASSERT(target->loops == nullptr);
    loop_list loops;
    for (ConstructionLoop* c : groups[faces[k]]) {
      snap_loop_joints(s, c->ncoedges(), c->coedges.data());
      auto lp = std::make_unique<loop>();
      for (coedge* e : c->coedges) {
        std::unique_ptr<coedge> o = take(e);
        if (!o) {
          if (printer) printer("coedge wasn't in owning loop\n");
          continue;
        }
        o->lp = lp.get();
        lp->coedges.push_back(std::move(o));
      }
      if (!lp->coedges.empty()) loops.push_back(std::move(lp));
    }
    surface_set_loops(target, std::move(loops));
    results.push_back(target->id);
  }
  // The curves of coedges left in the old loops are embedded again; unused twins just go.
  for (size_t k = 0; k < from_loops; ++k)
    if (owned[k] && owned[k]->curve) reembed.push_back(owned[k]->curve->id);
  owned.clear();
  finish_pieces(s, f, results, reembed, old_points, tol, cb);
  return true;
}

}  // namespace

int parse_cut_suffix(const char* name, char* base, int* number) {
  if (!name) return 0;
  const size_t n = std::strlen(name);
  size_t d = n;
  while (d > 0 && name[d - 1] >= '0' && name[d - 1] <= '9') --d;
  if (d == n || d < 4 || std::strncmp(name + d - 4, "cut.", 4) != 0) return 0;
  if (n - d > 9) return 0;
  if (number) *number = std::atoi(name + d);
  if (base) {
    std::memcpy(base, name, d - 1);
    base[d - 1] = '\0';
  }
  return 1;
}

void cut_surface_name(const char* name, char* out) {
  char base[1000];
  int i = 0;
  if (std::strlen(name) >= 980) {
    std::snprintf(base, sizeof base, "%.980s.cut", name);
  } else if (!parse_cut_suffix(name, base, &i)) {
    std::snprintf(base, sizeof base, "%s.cut", name);
    i = 0;
  }
  base[980] = '\0';
  for (;; ++i) {
    std::string candidate = std::string(base) + "." + std::to_string(i);
    std::snprintf(out, 1000, "%s", candidate.c_str());
    if (pj_surface_index(out) < 0) return;
  }
}

int seam_side_of_pcurve(surface_record* s, int n, const double* pts, int side) {
  const trim_frame f(s);
  if (!f.parametric || n < 1) return 0;
  const int d = side % 2, o = 1 - d;
  const double bound = side < 2 ? f.box_start[d] : f.box_end[d];
  const double rd = 0.01 * (f.box_end[d] - f.box_start[d]), ro = 0.01 * (f.box_end[o] - f.box_start[o]);
  if (!(rd > 0.0) || !(ro > 0.0)) return 0;
  double lo[2] = {DBL_MAX, DBL_MAX}, hi[2] = {-DBL_MAX, -DBL_MAX};
  for (int k = 0; k < n; ++k) {
    if (std::fabs(pts[2 * k + d] - bound) > rd) return 0;
    for (int c = 0; c < 2; ++c) lo[c] = std::min(lo[c], pts[2 * k + c]), hi[c] = std::max(hi[c], pts[2 * k + c]);
  }
  if ((hi[d] - lo[d]) / rd > (hi[o] - lo[o]) / ro) return 0;
  if (n < 2) return -1;
  const double step = pts[2 + o] - pts[o];
  // Counter-clockwise: v rises along u end, u rises along v start, and both fall on the others.
  const bool rising = side == 1 || side == 2;
  return (rising ? step > 0.0 : step < 0.0) ? 1 : -1;
}

int surface_needs_seam_cut(surface_record* s) {
  const trim_frame f(s);
  if (!f.parametric) return 0;
  const bool pole = f.degenerate[0][0] || f.degenerate[0][1] || f.degenerate[1][0] || f.degenerate[1][1];
  if (!f.closed[0] && !f.closed[1] && !pole) return 0;
  for (int i = 0; i < s->n_loops; ++i) {
    if (!s->loops[i]) continue;
    const ConstructionLoop c(*s->loops[i]);
    for (int d = 0; d < 2; ++d)
      if (c.seam_crossings(f, d, nullptr, -1) != 0) return 1;
  }
  if (!pole) return 0;
  for (int i = 0; i < s->n_loops; ++i) {
    if (!s->loops[i]) continue;
    const std::vector<coedge*> list = loop_coedge_list(*s->loops[i]);
    for (const coedge* c : list)
      if (!c || !c->curve) return 1;
    std::vector<coedge_piece> pieces;
    if (f.seam_active) {
      pieces = coedge_pieces(f, static_cast<int>(list.size()), list.data(), 3, -1);
    } else {
      for (int k = 0; k < static_cast<int>(list.size()); ++k)
        if (list[static_cast<size_t>(k)]->p_curve && list[static_cast<size_t>(k)]->p_curve->npnts() > 0)
          pieces.push_back({k, 0, list[static_cast<size_t>(k)]->p_curve->npnts() - 1});
    }
    for (size_t k = 0; k < pieces.size(); ++k) {
      const coedge_piece& a = pieces[k];
      const coedge_piece& b = pieces[(k + 1) % pieces.size()];
      const double* p = list[static_cast<size_t>(a.coedge)]->p_curve->pnts.data() + 2 * a.last;
      const double* q = list[static_cast<size_t>(b.coedge)]->p_curve->pnts.data() + 2 * b.first;
      if (std::fabs(q[0] - p[0]) > f.L[0] / 10.0 || std::fabs(q[1] - p[1]) > f.L[1] / 10.0) return 1;
    }
  }
  return 0;
}

void detach_dangling_curves(surface_record* s) {
  // An end is connected when it has no vertex or another curve of the loops meets its vertex.
  auto connected = [&](const curve_record* c, int end) {
    if (!c || !c->ends[end]) return true;
    if (c->ends[0] == c->ends[1]) return true;
    for (int i = 0; i < s->n_loops; ++i)
      for (const auto& q : s->loops[i]->coedges)
        if (q && q->curve && q->curve != c && (q->curve->ends[0] == c->ends[end] || q->curve->ends[1] == c->ends[end]))
          return true;
    return false;
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (int i = 0; i < s->n_loops && !changed; ++i) {
      loop* lp = s->loops[i];
      if (lp->ncoedges() != 1 || !lp->coedges[0]) continue;
      curve_record* c = lp->coedges[0]->curve;
      if (!c || (c->ends[0] && c->ends[0] == c->ends[1])) continue;
      if (connected(c, 0) && connected(c, 1)) continue;
      const int id = c->id;
      lp->coedges.clear();
      (void)drop_empty_loops(s);
      surface_add_embedded_curve(s, id);
      changed = true;
    }
  }
}

void embed_curve_loops(surface_record* s, printer_fn) {
  for (int i = 0; i < s->n_loops; ++i) {
    loop* lp = s->loops[i];
    if (!lp || lp->first_word != 0) continue;
    if (lp->ncoedges() == 1 && lp->coedges[0] && lp->coedges[0]->curve)
      surface_add_embedded_curve(s, lp->coedges[0]->curve->id);
    lp->coedges.clear();
  }
  (void)drop_empty_loops(s);
}

void regularize_surface(surface_record* r, printer_fn printer, float tol, regularize_piece_fn cb, int prune_short) {
  param_surface* s = as_param_surface(r);
  if (!s || !pj_surface_is_parametric(r) || s->n_loops == 0) return;
  const surface_frame f = frame_of(s);
  if (f.L[0] < k_eps || f.L[1] < k_eps) return;
  g_live_chains = 0;
  double maxloop = 0.0;
  for (int i = 0; i < s->n_loops; ++i) {
    double sum = 0.0;
    for (const auto& c : s->loops[i]->coedges)
      if (c && c->curve) sum += pj_curve_length(c->curve->id);
    maxloop = std::max(maxloop, sum);
  }
  if (maxloop > 0.0) tol = std::min(tol, static_cast<float>(maxloop / 1000.0));
  detach_dangling_curves(s);
  bool twice = false;
  const int id = s->id;
  if (!prune_loops(s, f, tol, prune_short, &twice)) return;
  s = as_param_surface(pj_surface(id));
  if (!s) return;
  bool lone_curve = false;
  for (int i = 0; i < s->n_loops; ++i) lone_curve = lone_curve || (s->loops[i]->first_word == 0);
  if (!twice && !lone_curve && s->n_loops == 1 && busiest_vertex(s) < 3) {
    if (loop_area(*s->loops[0]) < 0) loop_reverse(*s->loops[0], 0);
    s->regularized = 1;
    return;
  }
  // An exterior loop turned the wrong way goes round, with the loops of positive area inside it.
  if (s->n_loops >= 2) {
    int largest = -1;
    double best = -1.0;
    bool decided = true;
    for (int i = 0; i < s->n_loops && decided; ++i) {
      if (s->loops[i]->first_word == 0 || loop_area(*s->loops[i]) == 0) {
        decided = false;
        break;
      }
      const double a = std::fabs(trim_loop_signed_area(*s->loops[i]));
      if (a > best) best = a, largest = i;
    }
    if (decided && largest >= 0 && loop_area(*s->loops[largest]) < 0) {
      myprintf("warning %s has exterior loop %d with negative area\n", s->name ? s->name : "(no name)", largest);
      loop_reverse(*s->loops[largest], 0);
      for (int i = 0; i < s->n_loops; ++i)
        if (i != largest && loop_area(*s->loops[i]) > 0 && trim_loop_inside(*s->loops[largest], *s->loops[i]))
          loop_reverse(*s->loops[i], 0);
    }
  }
  // Faces are traced on the open parameter box; a surface closed or collapsed somewhere has its
  // coedges joined into chains that follow the seams and poles.
  const bool plain = !f.closed[0] && !f.closed[1] && !f.degenerate[0][0] && !f.degenerate[0][1] &&
                     !f.degenerate[1][0] && !f.degenerate[1][1];
  int live = 0;
  if (plain)
    (void)rebuild_faces(s, f, printer, tol, cb);
  else
    (void)rebuild_from_chains(s, f, printer, tol, cb, &live);
  if (surface_record* still = pj_surface(id)) embed_curve_loops(still, printer);
  if ((g_live_chains != 0 || live != 0) && printer)
    printer("Warning: memory leaked in regularize_surface\n");
}

}  // namespace gridbrick
