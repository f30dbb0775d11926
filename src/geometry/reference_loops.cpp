// Junction repair, orientation, period normalisation and the trim test of reference-surface loops.
#include "geometry/reference_loops.h"

#include <cmath>
#include <memory>
#include <vector>

#include "geometry/model.h"
#include "geometry/pcurve_compute.h"
#include "geometry/reference_surface.h"
#include "geometry/trim_classify.h"
#include "geometry/trim_junctions.h"
#include "geometry/trim_loop.h"
#include "geometry/trim_setup.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

bool quiet() {
  const pj_model* m = pj_current_model();
  return m && m->quiet();
}

const char* shown_name(const surface_record* s) { return s->name ? s->name : "(no name)"; }

}  // namespace

void iproj_surface_repair_loops(reference_surface* s, loop_list& loops) {
  if (!s || loops.empty() || !reference_surface_has_parameters(s)) return;
  const pcurve_surface_view view(s);
  // Loops meet at seams and poles by design there.
  if (view.closed[0] || view.closed[1]) return;
  for (int d = 0; d < 2; ++d)
    for (int side = 0; side < 2; ++side)
      if (view.degenerate[d][side]) return;
  std::vector<loop*> raw;
  raw.reserve(loops.size());
  for (std::unique_ptr<loop>& lp : loops) raw.push_back(lp.release());
  int n = static_cast<int>(raw.size());
  // Each change deletes a loop, so the passes end.
  while (repair_multiple_junctions(&n, raw.data(), shown_name(s))) {
  }
  loops.clear();
  for (int k = 0; k < n; ++k) loops.emplace_back(raw[static_cast<size_t>(k)]);
}

void iproj_surface_orient_loops(reference_surface* s) {
  if (!s || s->n_loops < 1 || !reference_surface_has_parameters(s)) return;
  const pcurve_surface_view view(s);
  const bool cu = view.closed[0] != 0, cv = view.closed[1] != 0;
  if (s->n_loops == 1) {
    // The rim of a surface closed round a pole keeps its sense: the surface lies on either side.
    const bool pole_u = view.degenerate[0][0] && view.degenerate[0][1];
    const bool pole_v = view.degenerate[1][0] && view.degenerate[1][1];
    if (loop_area(*s->loops[0]) == -1 && !((pole_u && cv) || (pole_v && cu))) {
      if (!quiet()) myprintf("correcting(1) loop orientation in surface %s, %d\n", shown_name(s), s->id);
      loop_reverse(*s->loops[0], 0);
    }
    return;
  }
  if (cu || cv) {
    orient_seam_loops(s);
    return;
  }
  (void)orient_nested_loops(s);
}

void iproj_surface_normalize_loops(reference_surface* s) {
  if (!s || s->n_loops < 1 || !reference_surface_has_parameters(s)) return;
  const pcurve_surface_view view(s);
  for (int d = 0; d < 2; ++d) {
    const double period = view.hi[d] - view.lo[d];
    if (!view.closed[d] || !(period > 0.0)) continue;
    for (int i = 0; i < s->n_loops; ++i) {
      if (!s->loops[i]) continue;
      for (std::unique_ptr<coedge>& c : s->loops[i]->coedges) {
        if (!c || !c->p_curve || c->p_curve->npnts() < 1) continue;
        std::vector<double>& p = c->p_curve->pnts;
        double mean = 0.0;
        for (size_t k = static_cast<size_t>(d); k < p.size(); k += 2) mean += p[k];
        mean /= static_cast<double>(c->p_curve->npnts());
        // A pcurve cut at the seam lies within one period; its mean tells which one.
        const double shift = -period * std::floor((mean - view.lo[d]) / period);
        if (shift == 0.0 || !std::isfinite(shift)) continue;
        for (size_t k = static_cast<size_t>(d); k < p.size(); k += 2) p[k] += shift;
        if (BSpline* sp = c->p_curve->spline.get()) {
          const int dim = sp->dim();
          if (dim != 2 && dim != 3) continue;
          for (size_t k = 0; k + static_cast<size_t>(dim) <= sp->coefs.size(); k += static_cast<size_t>(dim))
            sp->coefs[k + static_cast<size_t>(d)] += shift * (dim == 3 ? sp->coefs[k + 2] : 1.0);
        }
      }
    }
  }
}

int iproj_surface_inside_loops(const reference_surface* s, const double uv[2], float tol) {
  if (!s || s->n_loops < 1) return 1;
  // The classification reads the pcurves directly (a reference surface has no chain pieces); the
  // list is kept per thread so that queries allocate nothing once it has grown.
  thread_local std::vector<const coedge*> coedges;
  coedges.clear();
  for (int i = 0; i < s->n_loops; ++i) {
    if (!s->loops[i]) continue;
    for (const std::unique_ptr<coedge>& c : s->loops[i]->coedges)
      if (c && c->p_curve && c->p_curve->npnts() >= 2) coedges.push_back(c.get());
  }
  if (coedges.empty()) return 1;
  // A point on the seam of a closed direction is also its image on the other side; the loops
  // reach the seam from either. The caches the images read were filled when the loops were
  // read, so the cast writes nothing while queries run.
  double candidates[5][2] = {{uv[0], uv[1]}};
  int n = 1;
  double low[2] = {0, 0}, high[2] = {0, 0};
  double* low_out = nullptr;
  double* high_out = nullptr;
  surface_uv_images(const_cast<reference_surface*>(s), 0, candidates, &n, low, high, &low_out, &high_out);
  return classify_images_in_chains(nullptr, &candidates[0][0], n, low_out, high_out, tol, nullptr, nullptr,
                                   static_cast<int>(coedges.size()), nullptr, coedges.data());
}

}  // namespace gridbrick
