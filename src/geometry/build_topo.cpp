// The topology build driver: its phases in order over the selected entities, as one undo step.
// Phases whose operations this version lacks say so and make the build fail; they never pass
// silently.
#include "geometry/build_topo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/build_topo_undo.h"
#include "geometry/close_curve_pairs.h"
#include "geometry/curve_dup.h"
#include "geometry/curve_intersect.h"
#include "geometry/curve_split.h"
#include "geometry/mesh_curve_split.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/curve_projection.h"
#include "geometry/degenerate_surfaces.h"
#include "geometry/embed.h"
#include "geometry/model.h"
#include "geometry/model_undo.h"
#include "geometry/pcurve_queries.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/projection.h"
#include "geometry/regularize_surface.h"
#include "geometry/surface.h"
#include "geometry/surface_loops.h"
#include "geometry/surface_feature_split.h"
#include "geometry/surface_orientation.h"
#include "geometry/topo_vertices.h"
#include "geometry/tri_embed_point.h"
#include "geometry/tri_point_index.h"
#include "geometry/vertex_merge.h"
#include "geometry/trim_loop.h"
#include "geometry/trim_surface_section.h"
#include "geometry/unstruct_split.h"
#include "geoprim/search_tree.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// What one build knows while it runs.
struct build_run {
  // Held by reference, so the options must outlive the run; build_topo keeps both in one call.
  const build_topo_options& o;
  printer_fn printer;
  // Also raised once per point or curve whose embedding call answers nonzero; build_topo looks
  // only at whether it ends above zero.
  int missing = 0;  // phases that could not run

  explicit build_run(const build_topo_options& options) : o(options), printer(options.printer) {}

  // The arguments go unchecked to a printf-style printer, so their types must fit the format: a
  // std::string, for example, would have to be passed as a char pointer. A null printer makes this
  // a no-op.
  template <class... A>
  void say(const char* format, A... args) const {
    if (printer) printer(format, args...);
  }
  // A phase that has work but whose operation this version does not have.
  void not_available(const char* what) {
    // Counted apart from the message, so a build without a printer still answers 1.
    ++missing;
    say("build_topo: %s is not available in this version\n", what);
  }
};

bool selected_curve(int i) {
  const curve_record* c = pj_curve(i);
  return c && c->topology_mark;
}


// The value is the full diagonal of the model's bounding box, not half of it: a box of 3 by 4 by
// 12 gives 13. When no box can be had it is 0, and then a positive tolerance sets off the 10
// percent warning.
float model_radius() {
  float mn[3], mx[3];
  if (pj_model_bbox(mn, mx) != 0) return 0.0f;
  const float d[3] = {mx[0] - mn[0], mx[1] - mn[1], mx[2] - mn[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Entities of the model below the slot counts at the start, to check that the build puts every
// new entity above them (the undo of the build deletes from the counts on).
struct slot_census {
  // One byte per slot, indexed by entity id: 1 when the slot was occupied at the time of take, 0
  // when it was empty.
  std::vector<uint8_t> points, curves, surfaces;
  void take() {
    points.assign(static_cast<size_t>(pj_n_pre_points()), 0);
    curves.assign(static_cast<size_t>(pj_n_curves()), 0);
    surfaces.assign(static_cast<size_t>(pj_n_surfaces()), 0);
    for (size_t i = 0; i < points.size(); ++i) points[i] = pj_pre_point(static_cast<int>(i)) ? 1 : 0;
    for (size_t i = 0; i < curves.size(); ++i) curves[i] = pj_curve(static_cast<int>(i)) ? 1 : 0;
    for (size_t i = 0; i < surfaces.size(); ++i) surfaces[i] = pj_surface(static_cast<int>(i)) ? 1 : 0;
  }
  // A slot that was empty at the start must still be empty. An occupied slot may have been emptied
  // since, because the build deletes entities, and slots past the recorded sizes are not looked
  // at, because new entities belong there.
  void check() const {
    for (size_t i = 0; i < points.size(); ++i) GB_ASSERT(points[i] || !pj_pre_point(static_cast<int>(i)));
    for (size_t i = 0; i < curves.size(); ++i) GB_ASSERT(curves[i] || !pj_curve(static_cast<int>(i)));
    for (size_t i = 0; i < surfaces.size(); ++i) GB_ASSERT(surfaces[i] || !pj_surface(static_cast<int>(i)));
  }
};

// ---- phases -----------------------------------------------------------------------------------

void save_old_surfaces(int* first_copy) {
  // The count is fixed before the loop, so copies placed from n on are not copied in their turn.
  // The same number goes back to the caller as the slot where the surface preparation starts.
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
  // Gathered over all the surfaces and reported after the loop, so many unfit pcurves give one
  // message and add one to the missing count.
  int unfit = 0;
  for (int i = 0; i < pj_n_surfaces(); ++i) {
    surface_record* s = pj_surface(i);
    if (!s || !s->topology_mark) continue;
    if (pj_surface_is_parametric(s))
      (void)param_surface_build_loops(s, run.o.tolerance, run.printer, 0, nullptr, run.o.new_family, 1, &unfit);
    else if (s->type != FACE_SURFACE_TYPE)
      (void)unstruct_surface_build_loops(s, run.o.tolerance, run.printer, 0, nullptr, run.o.new_family,
                                         run.o.interior_angle);
  }
  if (unfit > 0) run.not_available("curves for pcurves whose surface points cannot be fitted");
}

void orient_triangulations() {
  for (int i = 0; i < pj_n_surfaces(); ++i) {
    const surface_record* s = pj_surface(i);
    if (!s || !s->topology_mark || s->type != UNSTRUCT_SURFACE_TYPE) continue;
    if (static_cast<const unstruct_surface*>(s)->tri_flags & 1) (void)repair_surface_orientation(i);
  }
}

// The curve-end pass: lengths, end vertices (a B-spline curve may be split at a corner; the piece
// is visited later by the same loop), and the warning about many short curves.
void curve_ends(build_run& run, int first_curve) {
  int visited = 0;
  std::vector<double> short_lengths;
  for (int i = first_curve; i < pj_n_curves(); ++i) {
    curve_record* c = pj_curve(i);
    if (!c || !c->topology_mark) continue;
    ++visited;
    // Measured before the end vertices are made, because that call may split the curve and change
    // its length.
    const double len = pj_curve_length(i);
    // With a tolerance of 0.01 a curve shorter than 0.02 is noted. With tolerance 0 the list stays
    // empty, since no length is below zero.
    if (len < 2.0 * run.o.tolerance) short_lengths.push_back(len);
    (void)make_curve_end_vertices(c, run.o.tolerance, run.printer, run.o.new_family, 1, first_curve, 1);
  }
  print_short_curve_warning(run.printer, run.o.tolerance, visited, short_lengths.data(),
                            static_cast<int>(short_lengths.size()));
}

void free_end_curve_pairs(build_run& run, int first_curve) {
  const float t = run.o.tolerance;
  // One missing end is enough to be listed here. The duplicate merge in build_topo takes curves
  // with both ends set, so these need a pass of their own.
  std::vector<int> free_ends;
  for (int i = first_curve; i < pj_n_curves(); ++i) {
    const curve_record* c = pj_curve(i);
    if (c && c->topology_mark && (!c->ends[0] || !c->ends[1])) free_ends.push_back(i);
  }
  const std::vector<curve_pair> pairs = close_curve_pairs(free_ends, t);
  for (size_t k = 0; k < pairs.size(); ++k) {
    const int a = pairs[k].first;
    // The pairs were computed before any merging, so an earlier merge may have deleted either
    // curve of this one.
    if (!pj_curve(a) || !pj_curve(pairs[k].second)) continue;
    if (merge_coincident_curve_pair(a, pairs[k].second, t, first_curve, run.printer) >= 0 && !pj_curve(a)) {
      // The first curve went: its remaining pairs are skipped.
      while (k + 1 < pairs.size() && pairs[k + 1].first == a) ++k;
    }
  }
}

void point_box(search_item item, float mn[3], float mx[3]) {
  // Tree items are not real pointers but point ids plus one stored in a pointer, so id 0 does not
  // become a null item. The 1 comes off again here and in collect_point.
  const pre_point* p = pj_pre_point(static_cast<int>(reinterpret_cast<intptr_t>(item)) - 1);
  if (!p) {
    myprintf("point deleted!\n");
    // The minimum above the maximum makes an inverted, empty box for a point that no longer
    // exists.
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
  // Item values are id + 1, as point_box and collect_point expect: point 0 travels as 1.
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
    // The box grows by the tolerance on each side, so a point up to t outside it is still a
    // candidate. With a box from 0 to 1 and t = 0.1, a point at 1.05 is found. The exact decision
    // is left to the embedding call.
    for (int k = 0; k < 3; ++k) mn[k] -= t, mx[k] += t;
    hits.ids.clear();
    tree.query(mn, mx, &collect_point, &hits);
    // Sorting makes the embedding order follow the point ids rather than the layout of the tree,
    // so equal models give equal results.
    std::sort(hits.ids.begin(), hits.ids.end());
    for (int id : hits.ids)
      if (embed_point_as_degenerate_curve(pj_pre_point(id), s, t, run.printer) != 0) ++run.missing;
  }
  // A point that is the one-point curve of a loop of a triangulated surface becomes its vertex.
  for (int i = 0; i < pj_n_pre_points(); ++i) {
    const pre_point* p = pj_pre_point(i);
    if (!p) continue;
    // The surface ids are collected first and used after the walk, so the embedding below does not
    // alter surfaces while the point's curve chain is being followed.
    std::vector<int> named;
    const curve_record* c = p->first_curve;
    int end = p->first_curve_end;
    // The curves meeting at a point form a chain threaded through their ends: next[end] is the
    // following curve and next_index[end] tells which of its ends lies here. A curve can appear
    // twice, once per end, so 2 * curves + 2 steps cover a sound chain (8 steps for 3 curves) and
    // stop a circular one. At most 10 surfaces are collected.
    for (int guard = 2 * pj_n_curves() + 2; c && (end == 0 || end == 1) && guard > 0 && named.size() < 10; --guard) {
      // A closed curve is in the chain with both ends; taking it at end 0 counts it once. It must
      // have exactly one coedge, and that coedge must lie in a loop of a triangulated surface.
      if (end == 0 && c->ends[1] == p && c->coedges && !c->coedges->next && c->coedges->lp &&
          c->coedges->lp->surface && c->coedges->lp->surface->type == UNSTRUCT_SURFACE_TYPE)
        named.push_back(c->coedges->lp->surface->id);
      const curve_record* next = c->next[end];
      end = c->next_index[end];
      c = next;
    }
    const float at[3] = {static_cast<float>(p->location[0]), static_cast<float>(p->location[1]),
                         static_cast<float>(p->location[2])};
    for (int sid : named) {
      // The cast holds because only surfaces of the triangulated type were put in the list.
      auto* s = static_cast<unstruct_surface*>(pj_surface(sid));
      float x[3], n[3];
      embed_projection where;
      if (!project_point_for_embedding(at, s, t, x, n, &where)) {
        run.say("error projecting\n");
        continue;
      }
      (void)embed_point_in_triangulation(at, s, where, t, run.printer);
    }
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
    // The null test comes first because two missing ends would also compare equal.
    if (!c || !c->ends[0] || c->ends[0] != c->ends[1]) continue;
    float mn[3], mx[3];
    if (!pj_curve_bbox(i, mn, mx)) continue;
    // The comparison is exact and uses no tolerance: a curve with the slightest extent stays.
    if (mn[0] != mx[0] || mn[1] != mx[1] || mn[2] != mx[2]) continue;
    // The vertex id and the surface list are read while the curve still exists; the deletion comes
    // last, after the surfaces have taken over the vertex.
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
    // The coedges are owned by unique_ptr, so erasing them from the vector also destroys them.
    v.erase(std::remove_if(v.begin(), v.end(),
                           [](const std::unique_ptr<coedge>& c) { return c && c->p_curve && c->p_curve->npnts() == 1; }),
            v.end());
    // The loop is only emptied here; the compaction below deletes it.
    if (v.size() == 1 && v[0] && v[0]->curve) {
      const curve_record* c = v[0]->curve;
      if (c->ends[0] != c->ends[1] || lp->first_word == 0) surface_add_embedded_curve(s, c->id);
      v.clear();
    }
  }
  // Compaction in place: k never runs ahead of i, so kept loops move down in their old order and
  // none is overwritten unread. Loops A, empty, B become A, B with n_loops 2. Entries from k on
  // are stale and must not be read.
  int k = 0;
  for (int i = 0; i < s->n_loops; ++i) {
    if (s->loops[i] && !s->loops[i]->coedges.empty())
      s->loops[k++] = s->loops[i];
    else
      delete s->loops[i];
  }
  s->n_loops = k;
  if (k == 0) {
    // The pointer array itself goes back through proj_free, while the loops in it went through
    // delete. Clearing the pointer keeps it in step with the count of 0.
    proj_free(s->loops);
    s->loops = nullptr;
  }
}

void final_surface_pass(build_run& run) {
  bool triangulated = false;
  // Both loops stop at the count taken here, so surfaces that regularising or splitting adds from
  // n on are not processed again in this pass.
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
  // The flag in the loop condition skips the whole second pass when the first one met no
  // triangulated surface.
  for (int i = 0; i < n && triangulated; ++i) {
    surface_record* s = pj_surface(i);
    if (!s || !s->topology_mark || s->type != UNSTRUCT_SURFACE_TYPE) continue;
    // The split may delete or replace the surface, so s must not be used after it. The id is saved
    // first, and the record is looked up and its type tested again before the cast.
    const int id = s->id;
    split_surface_along_curves(s, run.printer, 0);
    if (surface_record* left = pj_surface(id); left && left->type == UNSTRUCT_SURFACE_TYPE)
      unstruct_surface_drop_point_index(static_cast<unstruct_surface*>(left));
  }
}

void merge_surfaces(build_run& run) {
  // Both values carry over from call to call, so merged ends as the total of the two passes.
  int merged = 0, flag = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < pj_n_surfaces(); ++i) {
      surface_record* s = pj_surface(i);
      // Pass 0 takes the marked surfaces and pass 1 the unmarked ones, so the selection is the
      // first to merge with its neighbours. The record is fetched anew for each slot because a
      // merge may remove surfaces further on.
      if (s && (s->topology_mark != 0) == (pass == 0))
        surface_merge_with_neighbours(s, run.o.tolerance, run.printer, &merged, &flag);
    }
  run.say("%d surfaces merged\n", merged);
}

}  // namespace

void print_merge_tolerance_warning(printer_fn printer, float t, float r) {
  if (!printer) return;
  // The stronger case is tested first, so at most one warning appears. For r = 1, t = 0.2 gives 2
  // > 1 and the 10 percent text; t = 0.05 gives 0.5, then 5 > 1 and the 1 percent text; t = 0.01
  // or less is meant to stay silent.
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
  // The warning needs more than 100 visited curves and more than a tenth of them short: with 200
  // visited, 20 short ones are silent and 21 are reported. The same test keeps the index visited /
  // 10 below inside the array, since n_short is then larger than it.
  if (!printer || visited <= 100 || 10 * n_short <= visited) return;
  std::sort(short_lengths, short_lengths + n_short);
  printer("WARNING:  More than %d of %d curves are less than 2*merge_tol in length\n", n_short, visited);
  printer("    If this build topology operation produces poor results, the user is\n");
  // The suggested tolerance is a third of the sorted length at index visited / 10. With 200 curves
  // and 0.015 at index 20 it is 0.005; twice that is 0.01, so only the 20 entries before that
  // index can still count as short, and the warning would no longer fire for these lengths.
  printer("    recommended to use UNDO and reset the merge tolerance from %.1g to %.1g\n", t,
          short_lengths[visited / 10] / 3.0);
}

int build_topo(const build_topo_options& options) {
  build_run run(options);
  const float t = options.tolerance;
  auto lap_start = std::chrono::steady_clock::now();
  // Closes the phase group that has just run and starts timing the next. The seconds are added,
  // not assigned, so the caller must supply k_build_topo_groups initialised values, and repeated
  // builds accumulate.
  auto lap = [&](int group) {
    const auto now = std::chrono::steady_clock::now();
    if (options.group_seconds) options.group_seconds[group] += std::chrono::duration<double>(now - lap_start).count();
    lap_start = now;
  };

  // The whole build is one undo step: the selection's records and the slot counts, then nothing
  // more is recorded until the end.
  UndoManager* um = undo_data();
  // When undo is absent or already disabled by the caller, the build neither records nor switches
  // undo back on at the end, so the caller's state is kept.
  const bool recording = um && !undo_is_disabled(um);
  slot_census census;
  if (recording) {
    // The order matters: the record and the census must both describe the model before any change,
    // and recording has to happen before undo is disabled.
    record_build_topo_undo();
    census.take();
    undo_disable(um);
  }

  print_merge_tolerance_warning(run.printer, t, model_radius());

  // Working fields left by an earlier build are cleared on all entities, selected or not, before
  // any phase can read them.
  for (int i = 0; i < pj_n_pre_points(); ++i)
    if (pre_point* p = pj_pre_point(i)) p->rank = 0;
  for (int i = 0; i < pj_n_curves(); ++i)
    if (curve_record* c = pj_curve(i)) c->touched = 0;
  for (int i = 0; i < pj_n_surfaces(); ++i)
    if (surface_record* s = pj_surface(i)) s->split_piece = 0;
  // The feature angle is never below one degree (pi / 180), so an angle of 0 does not turn each
  // tiny bend into a feature.
  const float angle = std::max(options.angle, 0.017453292519943295f);

  int first_curve = 0, first_copy = 0;
  if (options.save_old) {
    // Taken before the surfaces are copied, so curves that come with the copies lie at or above
    // it. Most curve passes start here and so leave the old curves alone; without save_old both
    // starts are 0 and the whole model is covered.
    first_curve = pj_n_curves();
    save_old_surfaces(&first_copy);
  }

  // Named end vertices, after the mesh curves lose their short edges.
  for (int i = first_curve; i < pj_n_curves(); ++i) {
    curve_record* c = pj_curve(i);
    if (!c || !c->topology_mark) continue;
    // Tested before the cast: only a curve of this type may be treated as a mesh_curve.
    if (c->curve_type == MESH_CURVE) mesh_curve_remove_short_edges(static_cast<mesh_curve*>(c), 1);
    attach_named_end_vertices(c, run.printer, options.new_family, 0);
  }
  // Ends whose vertex no longer lies at them come loose; the curve-end pass attaches them again.
  if (t > 0.0f)
    for (int i = 0; i < pj_n_curves(); ++i)
      if (selected_curve(i) && check_curve_end_vertices(i, t, nullptr, 0) == 1) {
        (void)pj_unset_curve_end(i, 0);
        (void)pj_unset_curve_end(i, 1);
      }
  orient_triangulations();
  // The sine falls again beyond 90 degrees, so a wider angle would give a smaller limit; it is
  // held at 1 from there on. The default of 30 degrees gives 0.5, and its square 0.25 is what the
  // split receives.
  const float sine = angle >= 1.5707963267948966f ? 1.0f : std::sin(angle);
  for (int i = first_curve; i < pj_n_curves(); ++i) {
    const curve_record* c = pj_curve(i);
    if (c && c->topology_mark && c->curve_type == MESH_CURVE)
      (void)split_mesh_curve_at_tees(i, options.new_family, options.save_old, sine * sine, t, run.printer);
  }
  lap(0);
  for (int i = first_copy; i < pj_n_surfaces(); ++i) {
    surface_record* s = pj_surface(i);
    if (!s || !s->topology_mark) continue;
    if (pj_surface_is_parametric(s)) {
      surface_check_coedges(s, t);
      add_natural_boundary_loop(s, t, 1);
    } else if (s->type == UNSTRUCT_SURFACE_TYPE) {
      (void)split_surface_at_features(i, options.new_family, options.save_old, angle, t);
    }
  }
  build_loops(run);
  lap(1);

  // Comes after the loops are built, so that curves made for the loops get their end vertices too.
  curve_ends(run, first_curve);

  const int merged_vertices = merge_close_vertices(0.0, run.printer) + merge_close_vertices(t, run.printer);
  run.say("%d vertices merged, merge tol = %f\n", merged_vertices, t);
  lap(2);

  // The mode is global to the model. It is saved here and put back after each of the two merging
  // stretches, so the curve checks and the intersection run in the caller's mode. A return added
  // in between would have to restore it as well.
  const int projection = pj_projection_mode();
  pj_set_projection_mode(10);
  if (t > 0.0f) split_curves_at_vertices(t, run.printer, first_curve, 0);
  free_end_curve_pairs(run, first_curve);
  // Shared by this merge pass and the one after the intersections; the number printed later is the
  // sum of both.
  int merged_curves = 0, flag = 0;
  for (int i = first_curve; i < pj_n_curves(); ++i) {
    const curve_record* c = pj_curve(i);
    if (c && c->topology_mark && c->ends[0] && c->ends[1])
      merge_duplicate_curves(i, t, first_curve, options.save_old, 0, run.printer, &merged_curves, &flag, nullptr);
  }
  pj_set_projection_mode(projection);
  for (int i = first_curve; i < pj_n_curves(); ++i)
    if (selected_curve(i)) (void)check_curve(i, t, run.printer, 1);

  // The number of created points is taken from the growth of the slot count, not from what the
  // passes answer.
  const int points_before = pj_n_pre_points();
  // Repeated because one pass can leave new intersections for the next. It ends at the first pass
  // that answers 0 or less, and the limit of 100 ensures that it ends at all.
  for (int pass = 0; pass < 100 && intersect_all_curves(first_curve, t, run.printer, options.new_family) > 0; ++pass) {
  }
  run.say("%d points created intersecting curves\n", pj_n_pre_points() - points_before);

  pj_set_projection_mode(10);
  // Duplicates are merged a second time because the intersection passes may have changed the
  // curves since the first merge.
  for (int i = first_curve; i < pj_n_curves(); ++i) {
    const curve_record* c = pj_curve(i);
    if (c && c->topology_mark && c->ends[0] && c->ends[1])
      merge_duplicate_curves(i, t, first_curve, options.save_old, 1, run.printer, &merged_curves, &flag, nullptr);
  }
  run.say("%d curves merged\n", merged_curves);
  pj_set_projection_mode(projection);
  for (int i = 0; i < pj_n_curves(); ++i)
    if (selected_curve(i)) (void)check_curve(i, t, run.printer, 1);

  lap(3);
  embed_selected_points(run);
  remove_degenerate_surfaces(run);
  for (int i = 0; i < pj_n_curves(); ++i)
    if (selected_curve(i) && embed_curve_in_common_surfaces(i, t, run.printer) != 0) ++run.missing;
  // Follows the embedding steps: selected points were first embedded as one-point curves, and
  // those whose ends share one vertex are now turned into points of their surfaces.
  remove_point_sized_curves();
  lap(4);
  final_surface_pass(run);
  merge_surfaces(run);
  // Runs last among the surface steps, on the surfaces that are left after regularising and
  // merging.
  for (int i = 0; i < pj_n_surfaces(); ++i)
    if (surface_record* s = pj_surface(i); s && s->topology_mark && pj_surface_is_parametric(s)) align_seam_pcurves(s);

  lap(5);
  if (recording) {
    // The census is compared before undo is enabled again, while the model is exactly as the build
    // left it.
    census.check();
    undo_enable(um);
  }
  return run.missing > 0 ? 1 : 0;
}

namespace {

bool family_listed(int family, int n_families, const int* families) {
  // An empty list means all families; the array is not read then and may be null.
  if (n_families <= 0) return true;
  for (int k = 0; k < n_families; ++k)
    if (families[k] == family) return true;
  return false;
}

// A curve belongs to the listed families through its own family or through a surface using it.
bool curve_in_families(const curve_record* c, int n_families, const int* families) {
  if (family_listed(c->family, n_families, families)) return true;
  // Follows the chain of coedges using this curve. A coedge without a loop, or a loop without a
  // surface, is passed over.
  for (const coedge* e = c->coedges; e; e = e->next)
    if (e->lp && e->lp->surface && family_listed(e->lp->surface->family, n_families, families)) return true;
  return false;
}

// The curves embedded in triangulated surfaces (their drawing lies on the triangles).
std::vector<char> curves_on_triangulations() {
  // Indexed by curve id, so a caller can look up many curves after one walk over the surfaces.
  // Embedded ids outside the range are ignored.
  std::vector<char> on(static_cast<size_t>(std::max(pj_n_curves(), 0)), 0);
  for (int i = 0; i < pj_n_surfaces(); ++i) {
    const surface_record* r = pj_surface(i);
    if (!r || r->type != UNSTRUCT_SURFACE_TYPE) continue;
    for (int k = 0; k < r->n_curves; ++k)
      if (r->curves[k] >= 0 && r->curves[k] < static_cast<int>(on.size())) on[static_cast<size_t>(r->curves[k])] = 1;
  }
  return on;
}

int curve_feature_test(int curve_id, float cos_angle, int mode, bool on_triangulation) {
  const curve_record* c = pj_curve(curve_id);
  if (!c) return 0;
  // Decided before any surface is asked for, so it holds in both modes.
  if (on_triangulation) return 1;
  int ids[1000];
  const int n = pj_curve_surfaces(curve_id, 1000, ids, nullptr, 1);
  float P[3] = {0, 0, 0}, direction[3];
  // The point is needed only for comparing two surfaces, so it is not computed for fewer. Each
  // pair is judged at this one point of the curve.
  if (n > 1) pj_curve_point(curve_id, P, direction);
  if (mode == 1) {
    // Each pair is tested once: surfaces 0, 1, 2 give 0-1, 0-2 and 1-2. With none or one there is
    // no pair and the answer is 0.
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j)
        if (is_feature_between_surfaces(P, ids[i], ids[j], cos_angle)) return 1;
    return 0;
  }
  if (n == 0) return 0;
  // One surface means a free boundary and three or more a junction; both count without looking at
  // angles. Two entries go on to the seam, family and angle tests.
  if (n != 2) return 1;
  if (ids[0] == ids[1]) return 0;
  if (pj_surface_family(ids[0]) != pj_surface_family(ids[1])) return 1;
  return is_feature_between_surfaces(P, ids[0], ids[1], cos_angle);
}

}  // namespace

// Marks are written both ways, 1 or 0, so the previous selection is replaced and not extended.
// They stay set after a build_topo_families call.
void mark_families(int n_families, const int* families) {
  auto listed = [&](int family) { return family_listed(family, n_families, families); };
  for (int i = 0; i < pj_n_surfaces(); ++i)
    if (surface_record* s = pj_surface(i)) s->topology_mark = listed(s->family) ? 1 : 0;
  for (int i = 0; i < pj_n_curves(); ++i) {
    curve_record* c = pj_curve(i);
    if (!c) continue;
    c->topology_mark = curve_in_families(c, n_families, families) ? 1 : 0;
  }
  for (int i = 0; i < pj_n_pre_points(); ++i)
    if (pre_point* p = pj_pre_point(i)) {
      p->topo_point = pre_point_in_families(p, n_families, families) ? 1 : 0;
    }
}

int build_topo_families(const build_topo_options& options, int n_families, const int* families) {
  mark_families(n_families, families);
  return build_topo(options);
}


int curve_is_feature(int curve_id, float cos_angle, int mode) {
  // The table is rebuilt by a walk over the surfaces on each call. For many curves, build it once
  // and call curve_feature_test, as filter_curves does.
  const std::vector<char> on = curves_on_triangulations();
  const bool on_triangulation = curve_id >= 0 && curve_id < static_cast<int>(on.size()) && on[static_cast<size_t>(curve_id)];
  return curve_feature_test(curve_id, cos_angle, mode, on_triangulation);
}

int pre_point_is_corner(const pre_point* p, float cos_angle) {
  if (!p) return 0;
  // A closed curve appears here with both of its ends, so a vertex on it alone has two entries and
  // the curve's own two end tangents are compared. Dormant curves are left out, so the answer
  // depends on an earlier filter_curves.
  std::vector<std::pair<curve_record*, int>> ends;
  for (const auto& e : curve_ends_at(p))
    if (!e.first->dormant) ends.push_back(e);
  if (ends.empty()) return 0;
  if (ends.size() != 2) return 1;
  double t[2][3];
  for (int k = 0; k < 2; ++k) {
    int count = 0;
    const double* points = nullptr;
    const double* tangents = nullptr;
    pj_curve_end_points(ends[k].first->id, &count, &points, &tangents);
    if (count < 2 || !tangents) return 1;
    // The tangents are stored as three numbers per end: end 0 starts at offset 0 and end 1 at
    // offset 3.
    const double* d = tangents + 3 * ends[k].second;
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Written as a negation so that a length that is not a number is caught too. Without a usable
    // direction the vertex counts as a corner, and the division below is avoided.
    if (!(len > 0.0)) return 1;
    for (int a = 0; a < 3; ++a) t[k][a] = d[a] / len;
  }
  const double cosine = t[0][0] * t[1][0] + t[0][1] * t[1][1] + t[0][2] * t[1][2];
  // The sign is dropped because it depends on which way each curve runs. For a 30 degree limit
  // (cosine 0.866), a straight passage gives 1 and is no corner, while a right angle gives 0 and
  // is one.
  return std::fabs(cosine) < cos_angle ? 1 : 0;
}

int filter_curves(float cos_angle, int n_families, const int* families, int mode) {
  bool any_surface = false;
  for (int i = 0; i < pj_n_surfaces() && !any_surface; ++i) any_surface = pj_surface(i) != nullptr;
  // Without surfaces each curve would test as no feature and be put to sleep, so such a model is
  // left as it is.
  if (!any_surface) return 0;
  const std::vector<char> on = curves_on_triangulations();
  for (int i = 0; i < pj_n_curves(); ++i) {
    curve_record* c = pj_curve(i);
    if (!c || !curve_in_families(c, n_families, families)) continue;
    // The test always uses mode 0; the mode argument of this function only chooses which field
    // receives the result.
    const bool feature = curve_feature_test(i, cos_angle, 0, on[static_cast<size_t>(i)] != 0) != 0;
    if (mode == 0)
      c->dormant = feature ? 0 : 1;
    else
      c->topology_mark = feature ? 1 : 0;
  }
  return 0;
}

int filter_points(float cos_angle, int n_families, const int* families) {
  for (int i = 0; i < pj_n_pre_points(); ++i) {
    pre_point* p = pj_pre_point(i);
    if (!p || !pre_point_in_families(p, n_families, families)) continue;
    // Dormant curves do not count in the corner test, so filter_curves with mode 0 should run
    // first: a vertex where two of four curves sleep is then judged by the remaining two.
    p->dormant = pre_point_is_corner(p, cos_angle) ? 0 : 1;
  }
  return 0;
}

}  // namespace gridbrick
