// The mesh check and repair driver.
#include "smoothing/smoother_mesh/mesh_check.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <tuple>
#include <vector>

#include "geoprim/coords.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "smoothing/smoother_mesh/edits/check_remove.h"
#include "smoothing/smoother_mesh/edits/edge_collapse.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/face_orientation.h"
#include "smoothing/smoother_mesh/overlap_repair.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "utils/parallel_lock.h"

namespace gridbrick {

namespace {

// Message allowance of a whole run, shared by all its passes. A value below zero is the negated
// number of messages held back.
constexpr int k_budget = 20;
constexpr int k_repair_passes = 5;

open_face_repair_fn g_open_face_repair = nullptr;

// Without an installed repair the open faces stay: "not repaired".
int repair_open_faces(smoother_mesh* mesh, int mode, int family, printer_fn printer) {
  return g_open_face_repair ? g_open_face_repair(mesh, mode, family, printer) : 1;
}

struct periodic_ctx {
  printer_fn printer;
  const element_selector* selector;
};

// Looks for the element on the images of the triangle's three nodes. It only prints: the result of
// the check does not depend on it.
void check_periodic_triangle_cb(element* t, void* user) {
  auto* c = static_cast<periodic_ctx*>(user);
  if (c->selector && c->selector->mode(t) != 2) return;
  base_vertex* twin[3];
  for (int i = 0; i < 3; ++i) {
    twin[i] = t->vert(i)->ptwin();
    // One node without an image is enough to show that the triangle is not on a periodic face.
    if (!twin[i]) return;
  }
  // A triangle whose nodes are each other's images lies across the periodic cut itself.
  for (int i = 0; i < 3; ++i)
    if (twin[i] == t->vert((i + 1) % 3)) return;
  element* found[6];
  // The count is clamped to the slots of found, so the loop cannot read past them.
  const int n = std::min(6, find_incident_elements_triangle(twin, 6, found));
  bool tet = false;
  for (int k = 0; k < n; ++k) {
    // A matching triangle settles the case wherever it stands in the list, while a tetrahedron is
    // only noted, as a triangle may still follow.
    if (found[k]->type() == TRI_3) return;
    tet = tet || found[k]->type() == TETRA_4;
  }
  if (tet) {
    c->printer("periodic triangle matches tet but no tri\n");
    return;
  }
  c->printer("periodic triangle doesn't match anything\n");
  c->printer("verts %d %d %d <-> (%d %d %d)\n", t->vert(0)->number(), t->vert(1)->number(), t->vert(2)->number(),
             twin[0]->number(), twin[1]->number(), twin[2]->number());
}

// A face the traversal handed over that the face test may find faulty. The traversal runs on
// several threads; the faces are tested afterwards in the order of their vertex numbers, so the
// messages, marks and repair lists are the same for every thread count.
struct face_rec {
  base_vertex* v[3];
  // Number of filled entries in opposite and elements; the rest are null.
  int n;
  base_vertex* opposite[4];
  element* elements[4];
  element* shell;
  // Vertex numbers are distinct, so no two faces share a key and the sorted order is unique.
  std::tuple<int, int, int> key() const { return {v[0]->number(), v[1]->number(), v[2]->number()}; }
};

// Shared by the traversal threads: the lock guards faces, while open_faces is atomic and needs
// none.
struct pass_ctx {
  const mesh_check_opts* opts;
  std::mutex lock;
  std::vector<face_rec> faces;
  std::atomic<int> open_faces{0};
};

// Only faces on which the face test can say something are kept: two elements on opposite sides
// (the normal case) need no second look.
bool worth_testing(base_vertex* p, base_vertex* q, base_vertex* r, int n, base_vertex* const* opposite) {
  if (n != 2) return true;
  // Two elements with the same face and the same opposite node are doubles of each other.
  if (opposite[0] == opposite[1]) return true;
  const face_and_opposites f = read_face_and_opposites(p, q, r, opposite[0], opposite[1]);
  // Equal signs mean both opposite nodes lie on the same side of the face: 0.5 and 0.2 give 0.1
  // and are kept, 0.5 and -0.2 are dropped, and so is a pair with a zero.
  return f.s0 * f.s1 > 0;
}

void collect_face_cb(base_vertex* p, base_vertex* q1, base_vertex* q2, int count, base_vertex* const* thirds,
                     element* const* elements, element* surface, void* user) {
  auto* c = static_cast<pass_ctx*>(user);
  // The arrays are null for a face that only a surface element covers, so this test must come
  // before elements[0] is read.
  if (count == 0) return;
  if (c->opts->selector && (!elements[0] || c->opts->selector->mode(elements[0]) != 2)) return;
  // Counted before the next test, so the total includes open faces even when skip_open_faces keeps
  // them out of the list.
  if (count == 1 && !surface) c->open_faces.fetch_add(1, std::memory_order_relaxed);
  if (count <= 1 && (surface || c->opts->skip_open_faces)) return;
  if (!worth_testing(p, q1, q2, count, thirds)) return;
  face_rec f{{p, q1, q2}, std::min(count, 4), {}, {}, surface};
  for (int k = 0; k < f.n; ++k) {
    f.opposite[k] = thirds[k];
    f.elements[k] = elements[k];
  }
  // The record is built before the lock is taken, so threads wait for each other only during the
  // append.
  std::lock_guard<std::mutex> hold(c->lock);
  c->faces.push_back(f);
}

// One full test of the mesh. Errors, open faces and duplicates start afresh in each pass, but the
// message budget carries over from the passes before.
void run_check_pass(smoother_mesh* mesh, const mesh_check_opts& opts, face_check_state& st) {
  st.errors = 0;
  st.open_faces = 0;
  st.n_duplicates = 0;
  (void)mesh->enumerate_elements(TETRA_4, &clear_mark_cb, nullptr);
  pass_ctx c;
  c.opts = &opts;
  mesh->traverse_faces(&collect_face_cb, std::max(1, opts.threads), &c, 0);
  // The threads append in whatever order they run; sorting makes the budget go to the same
  // messages each time.
  std::sort(c.faces.begin(), c.faces.end(), [](const face_rec& a, const face_rec& b) { return a.key() < b.key(); });
  for (const face_rec& f : c.faces) {
    const int r = check_face_orientation1(f.v[0], f.v[1], f.v[2], f.n, f.opposite, f.elements, st.tolerance, f.shell,
                                          &st.budget, st.printer, st.repair, &st.n_duplicates, st.duplicates, &st);
    // Only a result of 1 calls for another repair pass.
    if (r == 1) st.errors = 1;
  }
  st.open_faces = c.open_faces.load();
}

// The edge edits of the same-volume repair, in their order; true when one of them changed the mesh.
bool remove_marked_edges(smoother_mesh* mesh, const mesh_check_opts& opts, marked_set& set) {
  // The order matters because each removal changes the mesh that the following ones see.
  sort_edges_by_count(set.edges);
  int removed = 0;
  for (const repair_edge& e : set.edges)
    removed += check_remove(e.v[0], e.v[1], opts.mode ? 2 : 0, 1, mesh, -1.0f, 0, nullptr, nullptr,
                            &vertex_triangle_quality, 0, 1, nullptr, 0, -1.0f, 0) == 1;
  return removed > 0;
}

bool collapse_marked_edges(smoother_mesh* mesh, const mesh_check_opts& opts, marked_set& set) {
  sort_edges_by_length(set.edges);
  collapse_opts co;
  co.min_quality = -1.0f;
  co.flags = COLLAPSE_NEEDS_EDGE_ELEMENT | (opts.mode ? 2 : 0);
  co.interior_only = opts.interior_only;
  int collapsed = 0;
  for (const repair_edge& e : set.edges) {
    // An earlier collapse may have taken one of the ends away.
    if (!e.v[0]->first() || !e.v[1]->first() || !find_shared_element(e.v[0], e.v[1], 0)) continue;
    // A null result means the collapse was not carried out and does not count.
    collapsed += check_collapse(e.v[0], e.v[1], mesh, &co, nullptr) != nullptr;
  }
  return collapsed > 0;
}

// 1 when the repair must stop (nothing more can be done).
int same_volume_repair(smoother_mesh* mesh, const mesh_check_opts& opts, face_check_state& st, int* last_edges) {
  marked_set set;
  (void)mesh->enumerate_elements(TETRA_4, &count_marked_cb, &set);
  // The number of marked edges must fall from call to call: after a call with 12, another 12 stops
  // the run. This keeps the repair from going round in circles.
  if (set.n_tets == 0 || set.n_edges >= *last_edges) {
    st.printer("some tetrahedra occupy the same volume and that couldn't be fixed\n");
    return 1;
  }
  *last_edges = set.n_edges;
  (void)mesh->enumerate_elements(TETRA_4, &collect_marked_cb, &set);
  count_edge_marks(set);
  if (remove_marked_edges(mesh, opts, set)) return 0;
  for (element* t : set.tets)
    if (remesh_inverted_clump(t, mesh, opts.mode)) return 0;
  sort_vertices_by_count(set.verts);
  for (const repair_vertex& v : set.verts)
    if (remesh_vertex_ball(v.v, mesh, opts.mode)) return 0;
  (void)collapse_marked_edges(mesh, opts, set);
  // Also returned when no collapse succeeded; the unchanged mesh then shows no fewer marked edges
  // at the next call, which stops the run.
  return 0;
}

// Anything charged to the budget in any pass turns the result into 1, even when the last pass
// found no errors.
int finish(face_check_state& st, int result) {
  if (st.budget < 0) st.printer(".... and %d more error messages ...\n", -st.budget);
  return st.budget < k_budget ? 1 : result;
}

}  // namespace

// Null takes the repair out again, and open faces then count as not repaired.
void set_open_face_repair(open_face_repair_fn repair) { g_open_face_repair = repair; }

int check_smoother_mesh(smoother_mesh* mesh, const mesh_check_opts& opts) {
  if (mesh->n_elements(TETRA_4) == 0) return 0;
  face_check_state st;
  st.tolerance = opts.tolerance;
  st.repair = opts.repair;
  st.printer = opts.printer ? opts.printer : &myprintf;
  st.budget = k_budget;
  st.errors = 1;
  st.bad_count = opts.bad_count;
  st.bad_list = opts.bad_list;
  st.selector = opts.selector;
  st.progress = opts.progress;
  st.skip_open_faces = opts.skip_open_faces;

  periodic_ctx pc{st.printer, opts.selector};
  (void)mesh->enumerate_elements(TRI_3, &check_periodic_triangle_cb, &pc, opts.threads);
  // Nothing has been tested at this point, so 0 here does not mean that the mesh is free of
  // faults.
  if (opts.progress && opts.progress(0.3f)) return 0;
  parallel_init();

  bool same_volume_started = false;
  // Any count of marked edges is below this, so the first same-volume repair is not stopped by the
  // comparison.
  int last_edges = INT_MAX;
  for (int k = 0;;) {
    run_check_pass(mesh, opts, st);
    if (!st.errors) break;
    if (!opts.repair) return finish(st, 1);
    ++k;
    // The fraction is 0.3 at the first repair, 0.65 at the second and about 0.77 at the third; it
    // nears 1 but never reaches it.
    if (opts.progress && opts.progress(float((1.0 - 1.0 / k) * 0.7 + 0.3))) return finish(st, 1);
    // Doubled tetrahedra go first; the same-volume repair waits for a pass that finds none.
    if (st.n_duplicates > 0) {
      // The list is copied: deleting one tetrahedron must not change what the next step reads.
      std::vector<element*> dups(st.duplicates, st.duplicates + st.n_duplicates);
      for (element* t : dups) remove_duplicate(t, mesh);
    } else {
      same_volume_started = true;
      if (same_volume_repair(mesh, opts, st, &last_edges)) return finish(st, 1);
    }
    // A repair is confirmed only by the pass after it. The fifth has no such pass, so the run ends
    // with 1 whatever it achieved.
    if (k >= k_repair_passes) return finish(st, 1);
  }
  if (st.open_faces > 0 && opts.repair && mesh->n_elements(TRI_3) > 0 &&
      repair_open_faces(mesh, opts.mode, opts.open_face_option, st.printer) == 0) {
    // Refilling the budget makes finish return 0 and drops the count of messages held back.
    st.budget = k_budget;
    st.printer("problems with open faces fixed\n");
  } else if (st.budget > 0) {
    // Once the budget is used up this closing line is left out too.
    st.printer(same_volume_started ? "orientation errors cleared\n" : "no orientation errors\n");
  }
  return finish(st, 0);
}

int check_mesh(smoother_mesh* mesh, int mode, double tolerance, int repair, int interior_only, int threads,
               int open_face_option, printer_fn printer, int* bad_count, element*** bad_list, int (*progress)(float),
               const element_selector* selector) {
  mesh_check_opts o;
  o.mode = mode;
  o.tolerance = tolerance;
  o.repair = repair;
  o.interior_only = interior_only;
  o.threads = threads;
  o.open_face_option = open_face_option;
  o.printer = printer;
  o.bad_count = bad_count;
  o.bad_list = bad_list;
  o.progress = progress;
  o.selector = selector;
  return check_smoother_mesh(mesh, o);
}

}  // namespace gridbrick
