// Point moves in triangulations, mesh curves and topology vertices; curve stitching; the removal
// of curves from loops; the undo replays of the moves.
#include "geometry/vertex_moves.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "geometry/curve.h"
#include "geometry/curve_projection.h"
#include "geometry/mesh_curve_insert.h"
#include "geometry/model_undo.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface.h"
#include "geometry/tri_insert.h"
#include "geometry/tri_point_index.h"
#include "geometry/trim_loop.h"
#include "utils/gridbrick_error.h"
#include "utils/undo_data.h"

namespace gridbrick {

namespace {

// Bounds the lists a single move or stitching step collects; past it, stitch_point cuts its
// surface list and pre_point_move leaves further collapsed curves undeleted, each with a message.
constexpr int k_max_collected = 1000;

// Exact comparison without a tolerance. Curves, surfaces and vertices number their points
// separately and find a common point by its coordinates alone, so a move must write identical
// floats everywhere.
bool same(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// A vertex location compared with a single-precision point widened to double precision.
bool vertex_at(const pre_point* v, const float* p) {
  // A location that is no exact single-precision value never matches: a double 0.1 differs from
  // 0.1f widened to double. A null vertex gives false.
  return v && v->location[0] == double(p[0]) && v->location[1] == double(p[1]) && v->location[2] == double(p[2]);
}

void say(printer_fn printer, const char* text) {
  if (printer) printer("%s", text);
}

// The (curve, end) entries of a vertex's list, guarded against a list that runs in a circle.
template <class Visit>
void for_each_curve_end(const pre_point* v, Visit visit) {
  // A curve can stand in the list with both ends, so the guard allows two entries per curve plus
  // two; with 3 curves the walk stops after 8 entries at the latest. An end index other than 0 or
  // 1 also ends it.
  curve_record* c = v->first_curve;
  int end = v->first_curve_end;
  for (int guard = 2 * pj_n_curves() + 2; c && (end == 0 || end == 1) && guard > 0; --guard) {
    // Both links are read before the visit, because the visitor may change the curve's own links.
    curve_record* next = c->next[end];
    const int next_end = c->next_index[end];
    visit(c, end);
    c = next;
    end = next_end;
  }
}

// The triangulated surfaces whose loops use the curve, each once, in coedge order.
void bounded_surfaces(const curve_record* c, std::vector<int>* ids) {
  // The list is not cleared first, so calls for several curves can share one list and still hold
  // each surface once. Ids are kept rather than pointers, so that a surface deleted later shows up
  // as a failed lookup.
  for (const coedge* e = c->coedges; e; e = e->next) {
    const surface_record* s = e->lp ? e->lp->surface : nullptr;
    if (!s || s->type != UNSTRUCT_SURFACE_TYPE) continue;
    if (std::find(ids->begin(), ids->end(), s->id) == ids->end()) ids->push_back(s->id);
  }
}

void push_surface_move(const unstruct_surface* s, const float* old_point, const float* new_point,
                       const mesh_surface_options& o, int old_number) {
  UndoManager* m = undo_data();
  if (!m) return;
  // No printer is kept: a replay prints through whatever printer is current then.
  UndoData d(6, 2);
  // undo_surface_vertex_move reads these items by the same numbers and types. The new point comes
  // before the old one because the replay starts from where the point went.
  d.set_item(0, &s->id, sizeof s->id);
  d.set_item(1, new_point, 3 * sizeof(float));
  d.set_item(2, old_point, 3 * sizeof(float));
  d.set_item(3, &o.tolerance, sizeof o.tolerance);
  d.set_item(4, &o.vertex_mode, sizeof o.vertex_mode);
  d.set_item(5, &old_number, sizeof old_number);
  model_undo_push(m, &d, &undo_surface_vertex_move, 2);
}

// Same order as the first three items of a surface move: id, new point, old point.
// undo_curve_vertex_move depends on it.
void push_curve_move(const mesh_curve* c, const float* old_point, const float* new_point) {
  UndoManager* m = undo_data();
  if (!m) return;
  UndoData d(3, 2);
  d.set_item(0, &c->id, sizeof c->id);
  d.set_item(1, new_point, 3 * sizeof(float));
  d.set_item(2, old_point, 3 * sizeof(float));
  model_undo_push(m, &d, &undo_curve_vertex_move, 2);
}

// Removes triangle d of the surface by moving the last triangle (with its tag and value) into its
// slot.
void remove_by_last(unstruct_surface* s, int d) {
  // Keeps the triangle slots dense from 0 to n_triangles - 1. With 10 triangles and d = 3,
  // triangle 9 goes to slot 3 and the count becomes 9; with d = 9 the slot is only given up. The
  // count drops last, so that slot 9 is still in range while it is being emptied.
  const int last = s->root.n_triangles - 1;
  pj_surface_delete_triangle(&s->root, d);
  if (d != last) {
    int moved[3];
    std::memcpy(moved, s->root.tris + 3 * last, sizeof moved);
    pj_surface_delete_triangle(&s->root, last);
    pj_surface_set_triangle(&s->root, d, moved);
    if (s->triangle_pids) s->triangle_pids[d] = s->triangle_pids[last];
    if (s->root.triangle_sizes) s->root.triangle_sizes[d] = s->root.triangle_sizes[last];
  }
  s->root.n_triangles = last;
  // The point index keeps its own triangle count, which must stay equal to the surface's.
  if (s->point_index) --s->point_index->n_tris;
}

// Point f merges into point g: triangles with both go, the others name g.
void merge_surface_point(unstruct_surface* s, int f, int g) {
  // The triangles at f are collected before one of them is changed, so the walk through the index
  // is over when the rewriting starts. With f = 4 and g = 7, triangle (4, 5, 2) becomes (7, 5, 2),
  // while (4, 7, 2) would name 7 twice and is removed. The coordinates and the point count are not
  // touched here, so the other point numbers stay valid.
  point_index* x = unstruct_surface_build_point_index(s);
  std::vector<int> fan, doomed;
  x->for_each_triangle(f, [&](int t) {
    fan.push_back(t);
    return false;
  });
  for (int t : fan) {
    int q[3];
    std::memcpy(q, s->root.tris + 3 * t, sizeof q);
    GB_ASSERT(q[0] == f || q[1] == f || q[2] == f);
    if (q[0] == g || q[1] == g || q[2] == g) {
      doomed.push_back(t);
      continue;
    }
    for (int& v : q)
      if (v == f) v = g;
    pj_surface_delete_triangle(&s->root, t);
    pj_surface_set_triangle(&s->root, t, q);
  }
  // From the highest slot down, so that the triangle moved into a slot is never one still to go.
  std::sort(doomed.begin(), doomed.end());
  // With 10 triangles and slots 2 and 9 to remove, 9 goes first and triangle 8 then fills slot 2.
  // In rising order, triangle 9 would be moved into slot 2 and survive.
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) remove_by_last(s, *it);
}

}  // namespace

void mesh_surface_options_init(mesh_surface_options* options) { *options = mesh_surface_options{}; }

// Works in three stages: vertices at the old point (by vertex_mode), the triangulation's own
// point, then the curves of the loops if asked. Returns 1 when no triangle is left, 2 when
// vertex_mode 2 met a vertex at the old point and nothing was changed, otherwise 0, also when the
// point was not found. An emptied surface is not deleted here; that is left to the caller.
int mesh_surface(unstruct_surface* s, const float old_point[3], const float new_point[3],
                 const mesh_surface_options& o) {
  if (!s || same(old_point, new_point)) return 0;
  // Copies, because the arguments may point into the arrays that the move overwrites.
  const float old_p[3] = {old_point[0], old_point[1], old_point[2]};
  const float new_p[3] = {new_point[0], new_point[1], new_point[2]};
  const int id = s->id;

  // Mode 2 refuses the move at the first vertex found; other nonzero modes move the vertex with
  // everything attached to it. pre_point_move comes back to this function for the surfaces at the
  // vertex, but sets the new location first, so the nested call does not find the same vertex at
  // the old point again.
  if (o.vertex_mode != 0) {
    bool moved = false;
    for (int li = 0; li < s->n_loops; ++li) {
      // The loop and coedge counts are read anew on each round, since a vertex move inside can
      // remove coedges and whole loops.
      for (int ci = 0; s->loops && li < s->n_loops && s->loops[li] && ci < s->loops[li]->ncoedges(); ++ci) {
        curve_record* c = s->loops[li]->coedges[static_cast<size_t>(ci)]->curve;
        for (int end = 0; c && end < 2; ++end) {
          pre_point* v = c->ends[end];
          if (!vertex_at(v, old_p)) continue;
          if (o.vertex_mode == 2) return 2;
          pre_point_move(v, old_p, new_p, o.printer, o.tolerance);
          moved = true;
          // The vertex move may have changed or deleted this very surface.
          if (pj_surface(id) != s) return 0;
          if (li >= s->n_loops || !s->loops[li] || ci >= s->loops[li]->ncoedges()) return 0;
          // The coedge may name another curve, or none, after the vertex move, so the second end
          // is looked up on the curve that is there now.
          c = s->loops[li]->coedges[static_cast<size_t>(ci)]->curve;
        }
      }
    }
    // The vertex move carries the point along the mesh curves at the vertex; a surface whose
    // loops reach the vertex only through other curves still has it, and moves it below.
    if (moved && surface_find_point(s, old_p) < 0) return 0;
  }

  int i1 = o.point_index;
  // A number that does not stand at the old point is not trusted.
  if (i1 < 0 || i1 >= s->npnts || !same(s->pnts + 3 * i1, old_p)) i1 = surface_find_point(s, old_p);
  if (i1 < 0) {
    say(o.printer, "unable to find point in mesh_surface\n");
    return 0;
  }
  // Always looked up: moving onto an existing point must merge, never leave two points there.
  const int i2 = surface_find_point(s, new_p);
  // Holds because the two locations differ in at least one coordinate and each number was found by
  // its location.
  GB_ASSERT(i2 != i1);

  // Recorded before the change, with the number the point has at this moment.
  if (o.undo) push_surface_move(s, old_p, new_p, o, i1);
  // A free target location takes the point under its old number. An occupied one leaves the
  // coordinates alone, and the triangles are renamed to the point already there.
  if (i2 < 0) unstruct_surface_set_point(s, i1, new_p);
  unstruct_surface_free_trees(s);
  if (i2 >= 0) merge_surface_point(s, i1, i2);
  drop_feature_curve(s);
  // The earlier value need not hold once a point has moved.
  s->planar = -1;

  // A curve met a second time, as when two coedges share it, no longer has a point at the old
  // location, so the repeated call changes nothing.
  if (o.move_curves) {
    for (int li = 0; li < s->n_loops; ++li) {
      if (!s->loops[li]) continue;
      for (const std::unique_ptr<coedge>& e : s->loops[li]->coedges) {
        curve_record* c = e->curve;
        if (!c) continue;
        if (c->curve_type == MESH_CURVE) {
          // The id is taken beforehand because the move can delete the curve, after which c must
          // not be read.
          const int cid = c->id;
          (void)mesh_curve_move_point(static_cast<mesh_curve*>(c), old_p, new_p, 0, o.printer);
          // A curve left without segments is gone, and the coedge with it no longer names it.
          if (pj_curve(cid) != c || e->curve != c) continue;
        }
        // The location is written directly, so other curves and surfaces at the vertex do not
        // follow from here. Widening the floats keeps vertex_at matching the new point.
        for (int end = 0; end < 2; ++end)
          if (vertex_at(c->ends[end], old_p))
            for (int k = 0; k < 3; ++k) c->ends[end]->location[k] = double(new_p[k]);
      }
    }
  }
  return s->root.n_triangles == 0 ? 1 : 0;
}

// Moves the curve's point, or merges it into a point already at the new location. Returns 1 when
// something moved and 0 when the points are equal or the old one is not on the curve. A merge that
// takes the last segment deletes a curve of the model, so after a 1 the caller must look the curve
// up by id before using it again.
int mesh_curve_move_point(mesh_curve* c, const float old_point[3], const float new_point[3], int report,
                          printer_fn printer) {
  if (!c || same(old_point, new_point)) return 0;
  const float old_p[3] = {old_point[0], old_point[1], old_point[2]};
  const float new_p[3] = {new_point[0], new_point[1], new_point[2]};
  int d = -1, e = -1;
  for (int i = 0; i < c->n_pnts; ++i) {
    if (same(c->pnts + 3 * i, old_p)) d = i;
    if (same(c->pnts + 3 * i, new_p)) e = i;
  }
  if (d < 0) {
    if (report) say(printer, "couldn't  find curve point to move\n");
    return 0;
  }
  if (e < 0) {
    std::memcpy(c->pnts + 3 * d, new_p, sizeof new_p);
  } else {
    // d merges into e.
    int* E = c->root.edges;
    // Five points with segments (0,1), (1,2), (2,3), (3,4), d = 2 and e = 3: (1,2) becomes (1,3),
    // (2,3) would have no length and is overwritten by (3,4), leaving three segments. Then point 4
    // fills slot 2, and (3,4) becomes (3,2).
    int m = c->root.n_edges;
    for (int i = 0; i < m;) {
      // References into the edge array, so the assignments below rewrite the segment in place.
      int& a = E[2 * i];
      int& b = E[2 * i + 1];
      if ((a == d && b == e) || (a == e && b == d)) {
        --m;
        a = E[2 * m];
        b = E[2 * m + 1];
        continue;  // the segment moved in is looked at in this slot
      }
      if (a == d) a = e;
      if (b == d) b = e;
      ++i;
    }
    c->root.n_edges = m;
    // The last point fills the freed slot, with its size.
    const int last = c->n_pnts - 1;
    // When d is the last point nothing has to move, since no segment names d any more. Otherwise
    // the size and map entries must go along with the point, as they are indexed by point number.
    if (d != last) {
      std::memcpy(c->pnts + 3 * d, c->pnts + 3 * last, 3 * sizeof(float));
      if (c->sizearray) c->sizearray[d] = c->sizearray[last];
      if (c->point_map) c->point_map[d] = c->point_map[last];
      for (int i = 0; i < 2 * m; ++i)
        if (E[i] == last) E[i] = d;
    }
    c->n_pnts = last;
  }
  // The end points, search data, box and curve tree all derive from the coordinates and segments,
  // so they are renewed before anything can search the curve again.
  mesh_curve_clear_end_points(c);
  mesh_curve_free_search(c);
  mesh_curve_set_box(c);
  pj_invalidate_curve_tree();
  push_curve_move(c, old_p, new_p);
  // Only a curve registered under its own id is deleted; one outside the model stays with its
  // owner, without segments.
  if (c->root.n_edges == 0 && c->id >= 0 && pj_curve(c->id) == c) pj_delete_curve(c->id, 0);
  return 1;
}

// Moves the vertex first, then its mesh curves, then the triangulations those curves bound, and
// deletes what has collapsed at the end. The vertex must stand at old_point once rounded to single
// precision, which is looser than vertex_at: a double 0.1 passes for 0.1f.
void pre_point_move(pre_point* v, const float old_point[3], const float new_point[3], printer_fn printer,
                    float tolerance) {
  if (!v) return;
  const float at[3] = {float(v->location[0]), float(v->location[1]), float(v->location[2])};
  GB_ASSERT(same(at, old_point));
  if (same(old_point, new_point)) return;
  const float old_p[3] = {old_point[0], old_point[1], old_point[2]};
  const float new_p[3] = {new_point[0], new_point[1], new_point[2]};
  const double loc[3] = {new_p[0], new_p[1], new_p[2]};
  // A vertex of the model is set through the model's function; one that is not registered is
  // written directly.
  if (v->id >= 0 && pj_pre_point(v->id) == v)
    pj_set_pre_point_location(v->id, loc);
  else
    std::memcpy(v->location, loc, sizeof loc);

  // Ids of everything affected are gathered before the first move, because moves can delete curves
  // and surfaces. A closed curve is listed with both ends but taken once.
  std::vector<int> curves, surfaces;
  for_each_curve_end(v, [&](curve_record* c, int) {
    if (c->curve_type != MESH_CURVE || std::find(curves.begin(), curves.end(), c->id) != curves.end()) return;
    curves.push_back(c->id);
    bounded_surfaces(c, &surfaces);
  });
  for (int id : curves)
    if (mesh_curve* c = pj_mesh_curve(id, 0)) (void)mesh_curve_move_point(c, old_p, new_p, 1, printer);
  // The remaining options keep their defaults. The curves have already been moved, so these calls
  // mainly bring the triangulations to the same point.
  mesh_surface_options o;
  o.printer = printer;
  o.tolerance = tolerance;
  for (int id : surfaces)
    if (surface_record* s = pj_surface(id); s && s->type == UNSTRUCT_SURFACE_TYPE)
      (void)mesh_surface(static_cast<unstruct_surface*>(s), old_p, new_p, o);
  if (!surfaces.empty()) {
    const float now[3] = {float(v->location[0]), float(v->location[1]), float(v->location[2])};
    if (!same(now, new_p)) say(printer, "why didn't vertex move\n");
  }

  std::vector<int> collapsed;
  for_each_curve_end(v, [&](curve_record* c, int) {
    if (c->curve_type != MESH_CURVE) return;
    auto* mc = static_cast<mesh_curve*>(c);
    (void)mesh_curve_move_point(mc, old_p, new_p, 0, printer);
    // A curve of two points at one location has no length left.
    if (mc->n_pnts != 2 || !same(mc->pnts, mc->pnts + 3)) return;
    if (std::find(collapsed.begin(), collapsed.end(), c->id) != collapsed.end()) return;
    if (static_cast<int>(collapsed.size()) >= k_max_collected) {
      myprintf("more than %d curves\n", k_max_collected);
      return;
    }
    // Deletion waits until the walk is over, as it would alter the vertex's list during the walk.
    collapsed.push_back(c->id);
  });
  for (int id : collapsed)
    if (pj_curve(id)) pj_delete_curve(id, 0);
  // The results of mesh_surface were ignored above, so emptied surfaces are found here by their
  // triangle count, after the collapsed curves are gone.
  for (int id : surfaces) {
    surface_record* s = pj_surface(id);
    if (s && s->type == UNSTRUCT_SURFACE_TYPE && static_cast<unstruct_surface*>(s)->root.n_triangles == 0)
      pj_delete_surface(id, 0, 0);
  }
}

// The locations are rounded to copies first, so v may itself be from or to. from must round to v's
// present location, or the assertion in pre_point_move fails.
void pre_point_move_between(pre_point* v, const pre_point* from, const pre_point* to, printer_fn printer,
                            float tolerance) {
  if (!v || !from || !to) return;
  const float a[3] = {float(from->location[0]), float(from->location[1]), float(from->location[2])};
  const float b[3] = {float(to->location[0]), float(to->location[1]), float(to->location[2])};
  pre_point_move(v, a, b, printer, tolerance);
}

namespace {

// One point P of the walked curve against the other curve: false ends the stitching.
bool stitch_point(int walked_id, int other_id, const float P[3], float tolerance, printer_fn printer) {
  // Gives the other curve a point at P, either by moving its nearest point there or by splitting a
  // segment. True also means that nothing was needed; false means a curve is gone or the
  // projection failed.
  mesh_curve* walked = pj_mesh_curve(walked_id, 0);
  mesh_curve* other = pj_mesh_curve(other_id, 0);
  if (!walked || !other) return false;
  for (int end = 0; end < 2; ++end)
    if (vertex_at(other->ends[end], P)) return true;
  float foot[3], tangent[3];
  curve_proj_record rec;
  if (!pj_project_to_curve_unlimited_f(other_id, P, foot, tangent, &rec)) return false;
  // The segment's point numbers index pnts below, so a record outside the curve ends the
  // stitching.
  if (rec.a < 0 || rec.b < 0 || rec.a >= other->n_pnts || rec.b >= other->n_pnts) return false;
  const float t = static_cast<float>(rec.u);
  std::vector<int> surfaces;
  // Collected now, because the move below can delete the curve and with it the way to its
  // surfaces.
  bounded_surfaces(other, &surfaces);
  if (static_cast<int>(surfaces.size()) > k_max_collected) {
    myprintf("too many starts\n");
    surfaces.resize(k_max_collected);
  }
  // P splits the segment when its foot lies in the middle part, both bounds included. At t = 0.5 a
  // point is inserted; at t = 0.1 point rec.a is moved to P, and at t = 0.9 point rec.b.
  bool insert = t >= 0.2f && t <= 0.8f;
  if (!insert) {
    const int qi = t < 0.5f ? rec.a : rec.b;
    float Q[3];
    std::memcpy(Q, other->pnts + 3 * qi, sizeof Q);
    if (same(Q, P)) return true;
    // A point that already coincides with one of the walked curve must stay, since moving it would
    // undo that match. P is then inserted even close to the segment's end.
    bool q_on_walked = false;
    for (int i = 0; i < walked->n_pnts && !q_on_walked; ++i) q_on_walked = same(walked->pnts + 3 * i, Q);
    if (q_on_walked) {
      insert = true;
    } else {
      (void)mesh_curve_move_point(other, Q, P, 1, printer);
      mesh_surface_options o;
      o.printer = printer;
      o.tolerance = tolerance;
      std::vector<int> emptied;
      for (int id : surfaces) {
        surface_record* s = pj_surface(id);
        if (!s || s->type != UNSTRUCT_SURFACE_TYPE) continue;
        // Only 1 means that no triangle is left; such surfaces are deleted after the loop.
        if (mesh_surface(static_cast<unstruct_surface*>(s), Q, P, o) != 1) continue;
        if (static_cast<int>(emptied.size()) >= k_max_collected) {
          myprintf("too many surfs\n");
          continue;
        }
        emptied.push_back(id);
      }
      for (int id : emptied) pj_delete_surface(id, 0, 0);
      return true;
    }
  }
  // The end points are kept by value, because the insertion changes the curve's arrays and the
  // surfaces are searched by coordinates afterwards.
  float A[3], B[3];
  std::memcpy(A, other->pnts + 3 * rec.a, sizeof A);
  std::memcpy(B, other->pnts + 3 * rec.b, sizeof B);
  const int n_before = other->n_pnts;
  // New points are numbered from n_before: a curve of 5 points uses 0 to 4, so 5 is new, while 3
  // or a negative result leaves the triangulations as they are.
  const int k = mesh_curve_insert_point(other, P, tolerance, rec.a, rec.b, printer);
  // Only a point the curve did not have goes into the triangulations too.
  if (k < n_before) return true;
  for (int id : surfaces) {
    surface_record* r = pj_surface(id);
    if (!r || r->type != UNSTRUCT_SURFACE_TYPE) continue;
    auto* s = static_cast<unstruct_surface*>(r);
    // The surface numbers its points differently from the curve, so the segment is found by its
    // two locations. A surface that lacks either of them is skipped.
    const int ia = surface_find_point(s, A), ib = surface_find_point(s, B);
    if (ia >= 0 && ib >= 0 && ia != ib) (void)insert_point(s, ia, ib, P);
  }
  return true;
}

// The points of walked against other; false when the stitching must end.
bool stitch_pass(int walked_id, int other_id, float tolerance, printer_fn printer) {
  // Both curves are looked up by id for each point, and the count is read again, because the step
  // before may have changed or deleted either. P is copied for the same reason.
  for (int i = 0;; ++i) {
    mesh_curve* walked = pj_mesh_curve(walked_id, 0);
    if (!walked || !pj_mesh_curve(other_id, 0)) return false;
    if (i >= walked->n_pnts) return true;
    const float P[3] = {walked->pnts[3 * i], walked->pnts[3 * i + 1], walked->pnts[3 * i + 2]};
    if (!stitch_point(walked_id, other_id, P, tolerance, printer)) return false;
  }
}

}  // namespace

void match_mesh_curve_points(int curve_a, int curve_b, float tolerance, printer_fn printer) {
  if (curve_a == curve_b || !pj_mesh_curve(curve_a, 0) || !pj_mesh_curve(curve_b, 0)) return;
  // The first pass gives curve_b the points of curve_a, the second does the reverse. The second is
  // left out when the first had to end early.
  if (stitch_pass(curve_a, curve_b, tolerance, printer)) (void)stitch_pass(curve_b, curve_a, tolerance, printer);
}

// ---- curves leaving loops ---------------------------------------------------------------------

void loop_remove_from_surface(loop* l, printer_fn printer) {
  // Takes the loop out of its surface, keeping the order of the others, and deletes it even when
  // the surface does not list it. The pointer is invalid afterwards.
  if (!l) return;
  surface_record* s = l->surface;
  int at = -1;
  for (int i = 0; s && i < s->n_loops && at < 0; ++i)
    if (s->loops[i] == l) at = i;
  if (at < 0) {
    say(printer, "could not find loop in surface\n");
  } else {
    for (int i = at; i + 1 < s->n_loops; ++i) s->loops[i] = s->loops[i + 1];
    --s->n_loops;
  }
  delete l;
}

void mesh_curve_detach_coedges(mesh_curve* c, printer_fn printer) {
  if (!c) return;
  std::vector<coedge*> list;
  // The coedges are collected first, since detaching them changes the chain being followed. All
  // are detached from the curve before the first is destroyed.
  for (coedge* e = c->coedges; e; e = e->next) list.push_back(e);
  for (coedge* e : list) {
    GB_ASSERT(e->curve == c);
    coedge_detach_curve(*e);
  }
  c->coedges = nullptr;
  for (coedge* e : list) {
    loop* l = e->lp;
    // A coedge without a loop has no owner that would delete it, so it is deleted here.
    if (!l) {
      delete e;
      continue;
    }
    auto it = std::find_if(l->coedges.begin(), l->coedges.end(),
                           [e](const std::unique_ptr<coedge>& x) { return x.get() == e; });
    if (it == l->coedges.end()) {
      myprintf("coedge not in loop\n");
      delete e;
      continue;
    }
    l->coedges.erase(it);  // the loop owned it: erasing deletes it
    // A loop that has lost its last coedge is removed as well, so l must not be used after this.
    if (l->coedges.empty()) loop_remove_from_surface(l, printer);
  }
}

// Deletes a two-point mesh curve when at least one triangulated surface using it no longer has a
// triangle edge between the two points. A missing point counts like a missing edge; curves with
// more points are left alone.
void drop_stale_two_point_curve(int curve_id, printer_fn printer) {
  // Only mesh curves can go stale here; asking for another kind as a mesh curve complains.
  const curve_record* r = pj_curve(curve_id);
  if (!r || r->curve_type != MESH_CURVE) return;
  mesh_curve* c = pj_mesh_curve(curve_id, 0);
  if (!c || c->n_pnts != 2) return;
  for (const coedge* e = c->coedges; e; e = e->next) {
    surface_record* r = e->lp ? e->lp->surface : nullptr;
    if (!r || r->type != UNSTRUCT_SURFACE_TYPE) continue;
    auto* s = static_cast<unstruct_surface*>(r);
    const int a = surface_find_point(s, c->pnts), b = surface_find_point(s, c->pnts + 3);
    if (a >= 0 && b >= 0 && unstruct_surface_edge_triangle(s, a, b) >= 0) continue;
    // Detaching destroys the coedges, e among them, so the loop cannot go on and the function
    // returns. It comes before the deletion so that no loop still names the curve.
    mesh_curve_detach_coedges(c, printer);
    pj_delete_curve(curve_id, 0);
    return;
  }
}

// ---- undo replays -------------------------------------------------------------------------------

int undo_curve_vertex_move(UndoData* data) {
  // Replays the move with its ends exchanged: a point moved from (0,0,0) to (1,0,0) is sought at
  // (1,0,0) and put back. An incomplete record does nothing; a curve that is gone is skipped but
  // still marked.
  int id;
  float moved_to[3], moved_from[3];
  if (!undo_item(data, 0, &id) || !undo_item(data, 1, &moved_to) || !undo_item(data, 2, &moved_from)) return 0;
  if (mesh_curve* c = pj_mesh_curve(id, 0)) (void)mesh_curve_move_point(c, moved_to, moved_from, 1, message_printer());
  model_undo_mark("curve", id, 2, "\"Vertex Moved\"", "NOT_SET");
  return 0;
}

int undo_surface_vertex_move(UndoData* data) {
  int id, vertex_mode, number;
  float moved_to[3], moved_from[3], tolerance;
  if (!undo_item(data, 0, &id) || !undo_item(data, 1, &moved_to) || !undo_item(data, 2, &moved_from) ||
      !undo_item(data, 3, &tolerance) || !undo_item(data, 4, &vertex_mode) || !undo_item(data, 5, &number))
    return 0;
  mesh_surface_options o;
  o.tolerance = tolerance;
  o.vertex_mode = vertex_mode;
  // The number is only a hint: mesh_surface uses it if that point stands at moved_to, and
  // otherwise searches by location.
  o.point_index = number;
  o.printer = message_printer();
  surface_record* s = pj_surface(id);
  if (s && s->type == UNSTRUCT_SURFACE_TYPE) (void)mesh_surface(static_cast<unstruct_surface*>(s), moved_to, moved_from, o);
  model_undo_mark("surface", id, 2, "\"Vertex Moved\"", "NOT_SET");
  return 0;
}

}  // namespace gridbrick
