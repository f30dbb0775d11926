// Degenerate and duplicate surfaces: coverage sampling, removal of folded one-loop surfaces and
// merging of coincident surfaces with equal boundaries.
#include "geometry/degenerate_surfaces.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "geometry/curve.h"
#include "geometry/param_subsurface.h"
#include "geometry/param_surface.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geometry/trim_loop.h"
#include "geoprim/park_miller.h"

namespace gridbrick {

namespace {

// Tests whether a surface lies within a distance of given curves or surfaces by projecting points
// of it, and uses the answer to drop surfaces that add nothing. A surface whose single loop folds
// back on itself is tested against that loop's own curves, then deleted or stripped of the loop.
// Two surfaces with equal curve sets are tested against each other, and one is deleted when both
// tests pass. The neighbour merge repeats that pair step, looking its surface up by id each round
// because a merge may delete it.
float distance3(const float* a, const float* b) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// 1 covered, 0 not, -1 a projection failed.
int sample_covered(const float* p, int count, int kind, const int* ids, float limit) {
  for (int k = 0; k < count; ++k) {
    float x[3] = {p[0], p[1], p[2]}, n[3] = {0, 0, 0};
    double params[4] = {0, 0, 0, 0};
    // A failed projection ends the search with -1, even if a later entity would have covered the
    // point; both -1 and 0 make the caller report the surface as not covered.
    if (!pj_project_to_ident_f(p, kind, ids[k], x, n, params, 0, 0, 0)) return -1;
    float d = distance3(p, x);
    if (d < limit) return 1;
    surface_record* other = kind == 2 ? pj_surface(ids[k]) : nullptr;
    // A near miss on a parametric surface gets a second projection with the parameters just found.
    // With limit 0.1, a distance of 0.25 is tried again and 0.35 is not.
    if (other && other->type == PARAM_SURFACE_TYPE && d < 3.0f * limit) {
      float uv[2] = {static_cast<float>(params[0]), static_cast<float>(params[1])};
      pj_project_to_surface_uv_f(30, other, p, x, n, uv, 0);
      if (distance3(p, x) < limit) return 1;
    }
  }
  return 0;
}

int param_surface_covered(param_surface* s, int count, int kind, const int* ids, float limit) {
  double lo[2], hi[2];
  for (int d = 0; d < 2; ++d) {
    const std::vector<double>& g = d == 0 ? s->grid_u : s->grid_v;
    const int n = d == 0 ? s->grid_nu : s->grid_nv;
    // The last value is read at n - 1, not at the back, because the vector may be longer than the
    // grid count. Without a usable grid the parameter range of the surface serves instead.
    if (n >= 2 && static_cast<int>(g.size()) >= n) {
      lo[d] = g.front();
      hi[d] = g[static_cast<size_t>(n - 1)];
    } else {
      lo[d] = s->param_start[d];
      hi[d] = s->param_end[d];
    }
  }
  int inside = 0;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) {
      // Samples sit at cell centres: a range from 0 to 1 gives 0.05, 0.15 up to 0.95, so none
      // falls on the border of the box.
      float uv[2] = {static_cast<float>(lo[0] + (i + 0.5) / 10.0 * (hi[0] - lo[0])),
                     static_cast<float>(lo[1] + (j + 0.5) / 10.0 * (hi[1] - lo[1]))};
      if (!pj_surface_uv_inside(s->id, uv)) continue;
      ++inside;
      float p[3];
      if (pj_eval_surface_f(s->id, uv, p, 0) != 0) return 0;
      if (sample_covered(p, count, kind, ids, limit) != 1) return 0;
    }
  // A surface none of whose samples lies on its trimmed region proves nothing.
  return inside > 0 ? 1 : 0;
}

int unstruct_surface_covered(unstruct_surface* s, int count, int kind, const int* ids, float limit) {
  const int n = s->npnts;
  if (n <= 0) return 0;
  const int samples = std::min(n, 100);
  // Seeded by the surface's slot: the same model gives the same samples on every build.
  park_miller rng(s->id + 1);
  for (int k = 0; k < samples; ++k) {
    int i = k;
    if (n > 100) {
      // Two separate declarators fix the order of the draws, which keeps the samples reproducible.
      // They are joined in 64 bits: hi 1 and lo 5 give 32773, which for n = 1000 selects point
      // 773. A point may be drawn twice.
      const int hi = rng.next(), lo = rng.next();
      i = static_cast<int>(((static_cast<int64_t>(hi) << 15) | lo) % n);
    }
    const float* p = s->pnts + 3 * static_cast<int64_t>(i);
    bool covered = false;
    for (int e = 0; e < count && !covered; ++e) {
      float x[3] = {p[0], p[1], p[2]}, nrm[3] = {0, 0, 0};
      double params[4];
      if (!pj_project_to_ident_f(p, kind, ids[e], x, nrm, params, 0, 0, 0)) return 0;
      covered = distance3(p, x) < limit;
    }
    if (!covered) return 0;
  }
  return 1;
}

// The curves of a loop sorted by id: loops compare by coedge count, then by these lists.
std::vector<int> loop_curve_ids(const loop& lp) {
  std::vector<int> v;
  v.reserve(lp.coedges.size());
  // A coedge without a curve enters as -1, so the list length stays the coedge count. A curve used
  // twice is listed twice.
  for (const auto& c : lp.coedges) v.push_back(c && c->curve ? c->curve->id : -1);
  std::sort(v.begin(), v.end());
  return v;
}

bool loop_sets_less(const std::vector<int>& a, const std::vector<int>& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}


}  // namespace

int surfaces_same_loops(int a, int b) {
  surface_record* sa = pj_surface(a);
  surface_record* sb = pj_surface(b);
  // Direction, starting coedge and loop order do not matter, only the curve ids. Two surfaces
  // without loops compare as equal.
  if (!sa || !sb || sa->n_loops != sb->n_loops) return 0;
  auto sets = [](surface_record* s) {
    std::vector<std::vector<int>> v;
    for (int i = 0; i < s->n_loops; ++i)
      if (s->loops[i]) v.push_back(loop_curve_ids(*s->loops[i]));
    std::sort(v.begin(), v.end(), loop_sets_less);
    return v;
  };
  return sets(sa) == sets(sb) ? 1 : 0;
}

int surface_covered_by(surface_record* s, int count, int kind, const int* ids, double distance) {
  if (!s || count <= 0 || !ids) return 0;
  const float limit = static_cast<float>(distance);
  if (param_surface* p = as_param_surface(s)) return param_surface_covered(p, count, kind, ids, limit);
  if (s->type == UNSTRUCT_SURFACE_TYPE)
    return unstruct_surface_covered(static_cast<unstruct_surface*>(s), count, kind, ids, limit);
  return 0;
}

int surface_remove_if_degenerate(surface_record* s, double t, printer_fn, int delete_it) {
  if (!s || s->n_loops != 1 || !s->loops[0]) return 0;
  struct entry {
    const curve_record* curve;
    int sense;
  };
  std::vector<entry> e;
  for (const auto& c : s->loops[0]->coedges)
    if (c && c->curve) e.push_back({c->curve, c->sense});
  const int n = static_cast<int>(e.size());
  if (n == 0 || n % 2 != 0) return 0;
  auto folds = [&](int i, int j) {
    // The double modulo wraps negative positions too: with n = 4, position -1 becomes 3.
    const entry& a = e[static_cast<size_t>(((i % n) + n) % n)];
    const entry& b = e[static_cast<size_t>(((j % n) + n) % n)];
    return a.curve == b.curve && a.sense != b.sense;
  };
  int j = -1;
  for (int i = 0; i < n && j < 0; ++i)
    if (folds(i, i + 1)) j = i;
  if (j < 0) return 0;
  std::vector<int> curves;
  // Walks outwards from the fold in both directions. For A+, B+, B-, A- the fold is at j = 1; the
  // pairs (1, 2) and (0, 3) match, and curves becomes B, A.
  for (int k = 0; k < n / 2; ++k) {
    if (!folds(j - k, j + 1 + k)) return 0;
    curves.push_back(e[static_cast<size_t>(((j - k) % n + n) % n)].curve->id);
  }
  if (!surface_covered_by(s, static_cast<int>(curves.size()), 1, curves.data(), t)) return 0;
  if (delete_it) {
    pj_delete_surface(s->id, 0, 0);
    return 1;
  }
  param_surface* p = as_param_surface(s);
  surface_delete_loops(s);
  if (p && !p->root.loops().empty()) {
    // The surface keeps its trimmed region as one loop without curves along its first chain.
    auto lp = std::make_unique<loop>();
    auto c = std::make_unique<coedge>();
    c->p_curve = std::make_unique<pcurve>();
    c->p_curve->pnts = p->root.loops()[0].pnts;
    // The raw back pointer stays valid after the moves below, since moving a unique_ptr does not
    // move the loop it owns.
    c->lp = lp.get();
    lp->coedges.push_back(std::move(c));
    loop_list loops;
    loops.push_back(std::move(lp));
    surface_set_loops(s, std::move(loops));
  }
  s->regularized = 0;
  return 1;
}

int merge_surface_pair(int a, int b, double t, printer_fn, int* flag) {
  if (flag) *flag = 0;
  surface_record* sa = pj_surface(a);
  surface_record* sb = pj_surface(b);
  if (a == b || !sa || !sb || sa->n_loops != sb->n_loops) return 0;
  if (sa->type == FACE_SURFACE_TYPE || sb->type == FACE_SURFACE_TYPE) return 0;
  int doomed;
  // With a and b both pieces or both intact, b goes if a has a name, even when b is named as well;
  // otherwise a goes.
  if (sa->split_piece && !sb->split_piece)
    doomed = a;
  else if (sb->split_piece && !sa->split_piece)
    doomed = b;
  else
    doomed = sa->name ? b : a;
  if (!surfaces_same_loops(a, b)) return 0;
  // Coverage is needed in both directions, as one surface may lie close to the other while the
  // other bulges away from it.
  if (!surface_covered_by(sa, 1, 2, &b, t) || !surface_covered_by(sb, 1, 2, &a, t)) return 0;
  pj_delete_surface(doomed, 0, 0);
  return 1;
}

void surface_merge_with_neighbours(surface_record* s, double t, printer_fn printer, int* count, int* flag) {
  if (!s) return;
  const int id = s->id;
  for (;;) {
    s = pj_surface(id);
    if (!s || s->n_loops < 1 || !s->loops[0] || s->loops[0]->coedges.empty()) return;
    const coedge* first = s->loops[0]->coedges.front().get();
    if (!first || !first->curve) return;
    // The neighbours are read before any merge changes the curve's list of coedges.
    std::vector<int> others;
    for (const coedge* c = first->curve->coedges; c; c = c->next)
      if (c->lp && c->lp->surface) others.push_back(c->lp->surface->id);
    bool merged = false;
    // The list can hold s itself, which the pair merge rejects because the ids are equal. After
    // one merge the list is out of date, so the loop stops and the outer round collects it again.
    for (int other : others)
      if (merge_surface_pair(id, other, t, printer, flag)) {
        merged = true;
        break;
      }
    if (!merged) return;
    if (count) ++*count;
  }
}

}  // namespace gridbrick
