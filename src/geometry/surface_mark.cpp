// The work marks of the surface records (the pass mark and the topology-building mark), a
// surface's stored parameter box, and whether a vertex's curves bound a surface.
#include "geometry/surface.h"

#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/param_surface.h"
#include "geometry/pre_point.h"
#include "geometry/reference_surface.h"
#include "geometry/trim_loop.h"
#include "geometry/vertex_merge.h"

namespace gridbrick {

// Reads and writes the work marks of surface records found by id, stores a parameter box on a
// surface, and tests whether a vertex's curves bound a given surface. An id without a record reads
// as mark 0, and a write to it is dropped.
int pj_surface_mark(int id) {
  const surface_record* s = pj_surface(id);
  return s ? s->mark : 0;
}

void pj_set_surface_mark(int id, int value) {
  surface_record* s = pj_surface(id);
  if (s) s->mark = value;
}

surface_record* pj_set_surface_in_topology(int id, int value) {
  surface_record* s = pj_surface(id);
  if (s) s->topology_mark = value;
  return s;
}

int pj_surface_in_topology(int id) {
  const surface_record* s = pj_surface(id);
  return s ? s->topology_mark : 0;
}

// A direction of 0 or 1 sets that axis alone; any other value sets both.
void surface_set_param_range(surface_record* s, const double start[2], const double end[2], int direction) {
  if (!s) return;
  for (int d = 0; d < 2; ++d) {
    if (direction == 0 || direction == 1) {
      if (d != direction) continue;
    }
    if (param_surface* p = as_param_surface(s)) {
      p->param_start[d] = start[d];
      p->param_end[d] = end[d];
    } else if (s->type == IPROJ_SURFACE_TYPE) {
      auto* r = static_cast<reference_surface*>(s);
      // Both starts come first, then both ends, so direction 1 writes slots 1 and 3.
      r->cached_range[d] = start[d];
      r->cached_range[2 + d] = end[d];
    }
  }
}

// Closed curves, curves without a box and point-sized curves are passed over, so a surface reached
// only through those answers 0.
int pre_point_on_surface_curve(const pre_point* v, const surface_record* s) {
  if (!v || !s) return 0;
  for (const auto& e : curve_ends_at(v)) {
    const curve_record* c = e.first;
    if (c->ends[0] == c->ends[1]) continue;  // closed
    float mn[3], mx[3];
    if (!pj_curve_bbox(c->id, mn, mx)) continue;
    if (mn[0] == mx[0] && mn[1] == mx[1] && mn[2] == mx[2]) continue;  // point-sized
    for (const coedge* ce = c->coedges; ce; ce = ce->next)
      if (ce->lp && ce->lp->surface == s) return 1;
  }
  return 0;
}

}  // namespace gridbrick
