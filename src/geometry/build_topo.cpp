// The topology build driver: its phases in order over the selected entities, as one undo step.
// Phases whose operations this version lacks say so and make the build fail; they never pass
// silently.
#include "geometry/build_topo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/build_topo_undo.h"
#include "geometry/close_curve_pairs.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/curve_projection.h"
#include "geometry/degenerate_surfaces.h"
#include "geometry/embed.h"
#include "geometry/model.h"
#include "geometry/model_undo.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/projection.h"
#include "geometry/regularize_surface.h"
#include "geometry/surface.h"
#include "geometry/surface_loops.h"
#include "geometry/surface_orientation.h"
#include "geometry/trim_loop.h"
#include "geometry/trim_surface_section.h"
#include "geometry/unstruct_split.h"
#include "geoprim/search_tree.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// What one build knows while it runs.
struct build_run {
  const build_topo_options& o;
  printer_fn printer;
  int missing = 0;  // phases that could not run

  explicit build_run(const build_topo_options& options) : o(options), printer(options.printer) {}

  template <class... A>
  void say(const char* format, A... args) const {
    if (printer) printer(format, args...);
  }
  // A phase that has work but whose operation this version does not have.
  void not_available(const char* what) {
    ++missing;
    say("build_topo: %s is not available in this version\n", what);
  }
};

bool selected_curve(int i) {
  const curve_record* c = pj_curve(i);
  return c && c->topology_mark;
}

int count_selected_curves() {
  int n = 0;
  for (int i = 0; i < pj_n_curves(); ++i) n += selected_curve(i) ? 1 : 0;
  return n;
}

float model_radius() {
  float mn[3], mx[3];
  if (pj_model_bbox(mn, mx) != 0) return 0.0f;
  const float d[3] = {mx[0] - mn[0], mx[1] - mn[1], mx[2] - mn[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Entities of the model below the slot counts at the start, to check that the build puts every
// new entity above them (the undo of the build deletes from the counts on).
struct slot_census {
  std::vector<uint8_t> points, curves, surfaces;
  void take() {
    points.assign(static_cast<size_t>(pj_n_pre_points()), 0);
    curves.assign(static_cast<size_t>(pj_n_curves()), 0);
    surfaces.assign(static_cast<size_t>(pj_n_surfaces()), 0);
    for (size_t i = 0; i < points.size(); ++i) points[i] = pj_pre_point(static_cast<int>(i)) ? 1 : 0;
    for (size_t i = 0; i < curves.size(); ++i) curves[i] = pj_curve(static_cast<int>(i)) ? 1 : 0;
    for (size_t i = 0; i < surfaces.size(); ++i) surfaces[i] = pj_surface(static_cast<int>(i)) ? 1 : 0;
  }
  void check() const {
    for (size_t i = 0; i < points.size(); ++i) GB_ASSERT(points[i] || !pj_pre_point(static_cast<int>(i)));
    for (size_t i = 0; i < curves.size(); ++i) GB_ASSERT(curves[i] || !pj_curve(static_cast<int>(i)));
    for (size_t i = 0; i < surfaces.size(); ++i) GB_ASSERT(surfaces[i] || !pj_surface(static_cast<int>(i)));
  }
};

// ---- phases -----------------------------------------------------------------------------------

void save_old_surfaces(int* first_copy) {
  const int n = pj_n_surfaces();
  *first_copy = n;
  for (int i = 0; i < n; ++i) {
    const surface_record* s = pj_surface(i);
    if (!s || s->type != PARAM_SURFACE_TYPE) continue;
    const int copy = pj_duplicate_surface(i, 1);
    if (surface_record* c = pj_surface(copy)) c->topology_mark = 1;
  }
}

void build_loops(build_run& run) {
  int unfit = 0;
  bool triangulated = false;
  for (int i = 0; i < pj_n_surfaces(); ++i) {
    surface_record* s = pj_surface(i);
    if (!s || !s->topology_mark) continue;
    if (pj_surface_is_parametric(s))
      (void)param_surface_build_loops(s, run.o.tolerance, run.printer, 0, nullptr, run.o.new_family, 1, &unfit);
    else if (s->type != FACE_SURFACE_TYPE)
      triangulated = true;
  }
  if (unfit > 0) run.not_available("fitting curves through pcurves that run across the parameters");
  if (triangulated)
    // stand-in: loops traced on triangulations from their boundary curves
    run.not_available("tracing loops on triangulated surfaces");
}

void orient_triangulations() {
  for (int i = 0; i < pj_n_surfaces(); ++i) {
    const surface_record* s = pj_surface(i);
    if (!s || !s->topology_mark || s->type != UNSTRUCT_SURFACE_TYPE) continue;
    if (static_cast<const unstruct_surface*>(s)->tri_flags & 1) (void)repair_surface_orientation(i);
  }
}

// The curve-end pass: lengths, end vertices, and the warning about many short curves.
void curve_ends(build_run& run, int first_curve) {
  int visited = 0;
  std::vector<double> short_lengths;
  for (int i = first_curve; i < pj_n_curves(); ++i) {
    if (!selected_curve(i)) continue;
    ++visited;
    const double len = pj_curve_length(i);
    if (len < 2.0 * run.o.tolerance) short_lengths.push_back(len);
  }
  if (visited > 0)
    // stand-in: end vertices of the curves (made, and B-spline curves split at corners)
    run.not_available("making curve end vertices");
  print_short_curve_warning(run.printer, run.o.tolerance, visited, short_lengths.data(),
                            static_cast<int>(short_lengths.size()));
}

void free_end_curve_pairs(build_run& run, int first_curve) {
  const float t = run.o.tolerance;
  std::vector<int> free_ends;
  for (int i = first_curve; i < pj_n_curves(); ++i) {
    const curve_record* c = pj_curve(i);
    if (c && c->topology_mark && (!c->ends[0] || !c->ends[1])) free_ends.push_back(i);
  }
  const std::vector<curve_pair> pairs = close_curve_pairs(free_ends, t);
  if (!pairs.empty())
    // stand-in: merging two coincident curves with free ends
    run.not_available("merging coincident curves");
}

void point_box(search_item item, float mn[3], float mx[3]) {
  const pre_point* p = pj_pre_point(static_cast<int>(reinterpret_cast<intptr_t>(item)) - 1);
  if (!p) {
    myprintf("point deleted!\n");
    for (int k = 0; k < 3; ++k) mn[k] = 1.0f, mx[k] = -1.0f;
    return;
  }
  for (int k = 0; k < 3; ++k) mn[k] = mx[k] = static_cast<float>(p->location[k]);
}

struct point_hits {
  std::vector<int> ids;
};

void collect_point(search_item item, void* data) {
  static_cast<point_hits*>(data)->ids.push_back(static_cast<int>(reinterpret_cast<intptr_t>(item)) - 1);
}

// Selected points on selected surfaces but on none of their curves become one-point curves there.
void embed_selected_points(build_run& run) {
  std::vector<search_item> items;
  for (int i = 0; i < pj_n_pre_points(); ++i)
    if (const pre_point* p = pj_pre_point(i); p && p->topo_point)
      items.push_back(reinterpret_cast<search_item>(static_cast<intptr_t>(i) + 1));
  if (items.empty()) return;
  search_tree tree;
  tree.build(static_cast<int>(items.size()), items.data(), &point_box);
  const float t = run.o.tolerance;
  point_hits hits;
  for (int i = 0; i < pj_n_surfaces(); ++i) {
    surface_record* s = pj_surface(i);
    if (!s || !s->topology_mark) continue;
    float mn[3], mx[3];
    s->bounding_box(mn, mx);
    for (int k = 0; k < 3; ++k) mn[k] -= t, mx[k] += t;
    hits.ids.clear();
    tree.query(mn, mx, &collect_point, &hits);
    std::sort(hits.ids.begin(), hits.ids.end());
    for (int id : hits.ids)
      if (embed_point_as_degenerate_curve(pj_pre_point(id), s, t, run.printer) != 0) ++run.missing;
  }
  // Points that are the one-point curve of a loop of a triangulated surface become its vertices.
  for (int i = 0; i < pj_n_pre_points(); ++i) {
    const pre_point* p = pj_pre_point(i);
    if (!p) continue;
    bool needs = false;
    const curve_record* c = p->first_curve;
    int end = p->first_curve_end;
    for (int guard = 2 * pj_n_curves() + 2; c && (end == 0 || end == 1) && guard > 0 && !needs; --guard) {
      if (end == 0 && c->ends[1] == p && c->coedges && !c->coedges->next && c->coedges->lp &&
          c->coedges->lp->surface && c->coedges->lp->surface->type == UNSTRUCT_SURFACE_TYPE)
        needs = true;
      const curve_record* next = c->next[end];
      end = c->next_index[end];
      c = next;
    }
    if (needs)
      // stand-in: inserting a point into a triangulation
      run.not_available("inserting points into triangulations");
  }
}

void remove_degenerate_surfaces(build_run& run) {
  int found = 0;
  for (int i = 0; i < pj_n_surfaces(); ++i) {
    surface_record* s = pj_surface(i);
    if (s && s->topology_mark)
      found += surface_remove_if_degenerate(s, run.o.tolerance, run.printer, run.o.delete_degenerate);
  }
  if (found > 0) {
    if (run.o.delete_degenerate)
      run.say("%d degenerate surfaces deleted\n", found);
    else
      run.say("%d degenerate surfaces disconnected from topology\n", found);
  }
}

// Curves of no extent whose two ends are one vertex become points of the surfaces using them.
void remove_point_sized_curves() {
  for (int i = 0; i < pj_n_curves(); ++i) {
    curve_record* c = pj_curve(i);
    if (!c || !c->ends[0] || c->ends[0] != c->ends[1]) continue;
    float mn[3], mx[3];
    if (!pj_curve_bbox(i, mn, mx)) continue;
    if (mn[0] != mx[0] || mn[1] != mx[1] || mn[2] != mx[2]) continue;
    const int vertex = c->ends[0]->id;
    std::vector<int> surfaces;
    (void)pj_curve_surfaces(i, &surfaces);
    for (int sid : surfaces)
      if (surface_record* s = pj_surface(sid)) surface_add_embedded_point(s, vertex);
    pj_delete_curve(i, 0);
  }
}

// Without regularisation: coedges of one point go, and a loop left with one coedge gives its curve
// to the surface's embedded curves.
void drop_point_coedges(surface_record* s) {
  for (int i = 0; i < s->n_loops; ++i) {
    loop* lp = s->loops[i];
    if (!lp) continue;
    auto& v = lp->coedges;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [](const std::unique_ptr<coedge>& c) { return c && c->p_curve && c->p_curve->npnts() == 1; }),
            v.end());
    if (v.size() == 1 && v[0] && v[0]->curve) {
      const curve_record* c = v[0]->curve;
      if (c->ends[0] != c->ends[1] || lp->first_word == 0) surface_add_embedded_curve(s, c->id);
      v.clear();
    }
  }
  int k = 0;
  for (int i = 0; i < s->n_loops; ++i) {
    if (s->loops[i] && !s->loops[i]->coedges.empty())
      s->loops[k++] = s->loops[i];
    else
      delete s->loops[i];
  }
  s->n_loops = k;
  if (k == 0) {
    proj_free(s->loops);
    s->loops = nullptr;
  }
}

void final_surface_pass(build_run& run) {
  bool triangulated = false;
  const int n = pj_n_surfaces();
  for (int i = 0; i < n; ++i) {
    surface_record* s = pj_surface(i);
    if (!s || !s->topology_mark) continue;
    if (pj_surface_is_parametric(s)) {
      if (run.o.regularise)
        regularize_surface(s, run.printer, run.o.tolerance, run.o.pieces, 1);
      else
        drop_point_coedges(s);
    }
    triangulated = triangulated || s->type == UNSTRUCT_SURFACE_TYPE;
  }
  for (int i = 0; i < n && triangulated; ++i) {
    surface_record* s = pj_surface(i);
    if (s && s->topology_mark && s->type == UNSTRUCT_SURFACE_TYPE) split_surface_along_curves(s, run.printer, 0);
  }
}

void merge_surfaces(build_run& run) {
  int merged = 0, flag = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < pj_n_surfaces(); ++i) {
      surface_record* s = pj_surface(i);
      if (s && (s->topology_mark != 0) == (pass == 0))
        surface_merge_with_neighbours(s, run.o.tolerance, run.printer, &merged, &flag);
    }
  run.say("%d surfaces merged\n", merged);
}

}  // namespace

void print_merge_tolerance_warning(printer_fn printer, float t, float r) {
  if (!printer) return;
  if (10.0f * t > r) {
    printer("WARNING:  Merge tolerance exceeds 10 percent of model radius\n");
    printer("    User supplied merge tol = %f, model radius = %f\n", t, r);
    printer("    If this build topology operation produces poor results,\n");
    printer("    it is recommended that the user undo this operation\n");
    printer("    and rerun with a smaller merge tolerance.\n");
  } else if (100.0f * t > r) {
    printer("WARNING:  Merge tolerance exceeds 1 percent of model radius\n");
    printer("    User supplied merge tol = %f, model radius = %f\n", t, r);
    printer("    build_topo function may produce poor results\n");
  }
}

void print_short_curve_warning(printer_fn printer, float t, int visited, double* short_lengths, int n_short) {
  if (!printer || visited <= 100 || 10 * n_short <= visited) return;
  std::sort(short_lengths, short_lengths + n_short);
  printer("WARNING:  More than %d of %d curves are less than 2*merge_tol in length\n", n_short, visited);
  printer("    If this build topology operation produces poor results, the user is\n");
  printer("    recommended to use UNDO and reset the merge tolerance from %.1g to %.1g\n", t,
          short_lengths[visited / 10] / 3.0);
}

int build_topo(const build_topo_options& options) {
  build_run run(options);
  const float t = options.tolerance;

  // The whole build is one undo step: the selection's records and the slot counts, then nothing
  // more is recorded until the end.
  UndoManager* um = undo_data();
  const bool recording = um && !undo_is_disabled(um);
  slot_census census;
  if (recording) {
    record_build_topo_undo();
    census.take();
    undo_disable(um);
  }

  print_merge_tolerance_warning(run.printer, t, model_radius());

  for (int i = 0; i < pj_n_pre_points(); ++i)
    if (pre_point* p = pj_pre_point(i)) p->topo_state = 0;
  for (int i = 0; i < pj_n_curves(); ++i)
    if (curve_record* c = pj_curve(i)) c->topology_state = 0;
  for (int i = 0; i < pj_n_surfaces(); ++i)
    if (surface_record* s = pj_surface(i)) s->split_piece = 0;

  int first_curve = 0, first_copy = 0;
  if (options.save_old) {
    first_curve = pj_n_curves();
    save_old_surfaces(&first_copy);
  }

  const bool curves = count_selected_curves() > 0;

  if (curves)
    // stand-in: clean-up of mesh curves and the end vertices the model file names
    run.not_available("attaching named end vertices");
  if (curves && t > 0.0f)
    // stand-in: detaching curve ends from vertices that no longer lie at them
    run.not_available("checking curve end vertices");
  orient_triangulations();
  if (curves)
    // stand-in: splitting mesh curves at T-junctions
    run.not_available("splitting curves at T-junctions");
  for (int i = first_copy; i < pj_n_surfaces(); ++i) {
    surface_record* s = pj_surface(i);
    if (!s || !s->topology_mark) continue;
    if (s->type == UNSTRUCT_SURFACE_TYPE)
      // stand-in: splitting triangulated surfaces at their feature edges
      run.not_available("splitting triangulated surfaces at features");
    if (!pj_surface_is_parametric(s)) continue;
    if (s->n_loops > 0)
      // stand-in: checking coedges against their curves (distance and sense) before loops are built
      run.not_available("checking coedges against their curves");
    add_natural_boundary_loop(s, t, 1);
  }
  build_loops(run);

  curve_ends(run, first_curve);

  // stand-in: merging close vertices (the count below stays 0 until it lands)
  if (curves) run.not_available("merging close vertices");
  run.say("%d vertices merged, merge tol = %f\n", 0, t);

  const int projection = pj_projection_mode();
  pj_set_projection_mode(10);
  free_end_curve_pairs(run, first_curve);
  pj_set_projection_mode(projection);

  const int points_before = pj_n_pre_points();
  if (count_selected_curves() > 1)
    // stand-in: intersecting curves and merging duplicate curves
    run.not_available("intersecting and merging curves");
  run.say("%d points created intersecting curves\n", pj_n_pre_points() - points_before);
  run.say("%d curves merged\n", 0);

  embed_selected_points(run);
  remove_degenerate_surfaces(run);
  for (int i = 0; i < pj_n_curves(); ++i)
    if (selected_curve(i) && embed_curve_in_common_surfaces(i, t, run.printer) != 0) ++run.missing;
  remove_point_sized_curves();
  final_surface_pass(run);
  merge_surfaces(run);
  for (int i = 0; i < pj_n_surfaces(); ++i)
    if (surface_record* s = pj_surface(i); s && s->topology_mark && pj_surface_is_parametric(s)) align_seam_pcurves(s);

  if (recording) {
    census.check();
    undo_enable(um);
  }
  return run.missing > 0 ? 1 : 0;
}

void mark_families(int n_families, const int* families) {
  auto listed = [&](int family) {
    if (n_families <= 0) return true;
    for (int k = 0; k < n_families; ++k)
      if (families[k] == family) return true;
    return false;
  };
  for (int i = 0; i < pj_n_surfaces(); ++i)
    if (surface_record* s = pj_surface(i)) s->topology_mark = listed(s->family) ? 1 : 0;
  for (int i = 0; i < pj_n_curves(); ++i) {
    curve_record* c = pj_curve(i);
    if (!c) continue;
    bool in = listed(c->family);
    for (const coedge* e = c->coedges; e && !in; e = e->next)
      in = e->lp && e->lp->surface && listed(e->lp->surface->family);
    c->topology_mark = in ? 1 : 0;
  }
  for (int i = 0; i < pj_n_pre_points(); ++i)
    if (pre_point* p = pj_pre_point(i)) {
      // A point is in the families when it is, or when a selected curve ends at it.
      bool in = listed(p->family);
      const curve_record* c = p->first_curve;
      int end = p->first_curve_end;
      for (int guard = 2 * pj_n_curves(); !in && c && (end == 0 || end == 1) && guard > 0; --guard) {
        in = c->topology_mark != 0;
        const curve_record* next = c->next[end];
        end = c->next_index[end];
        c = next;
      }
      p->topo_point = in ? 1 : 0;
    }
}

int build_topo_families(const build_topo_options& options, int n_families, const int* families) {
  mark_families(n_families, families);
  return build_topo(options);
}

int filter_curves(float, int, const int*, int) {
  // stand-in: the feature test of curves (the angle between the surfaces that share a curve)
  myprintf("build_topo: filtering curves is not available in this version\n");
  return 1;
}

int filter_points(float, int, const int*) {
  // stand-in: the corner test of vertices (the angle between the curves that meet there)
  myprintf("build_topo: filtering points is not available in this version\n");
  return 1;
}

}  // namespace gridbrick
