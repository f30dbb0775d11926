// The volume smoothing driver, its pass and the neighbour wait of the ordered relocation.
#include "smoothing/smooth/volume_smoothing.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "geometry/model.h"
#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/smooth/degree_control.h"
#include "smoothing/smooth/renumber_nodes.h"
#include "smoothing/smooth/smooth_command.h"
#include "smoothing/smooth/vertex_relocation.h"
#include "smoothing/smooth/interstitial_tets.h"
#include "smoothing/smooth/volume_edits.h"
#include "smoothing/smoother_mesh/edits/adjacent_edges.h"
#include "smoothing/smoother_mesh/edits/check_remove.h"
#include "smoothing/smoother_mesh/edits/edge_collapse.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/mesh_edge.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "utils/block_pool.h"
#include "utils/gridbrick_error.h"
#include "utils/hashtable.h"
#include "utils/message_capture.h"
#include "utils/parallel_lock.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

custom_ratio_fn the_ratio_callback = nullptr;
bool the_ratio_callback_thread_safe = false;
int default_interrupt(double) { return 0; }
smooth_interrupt_fn the_interrupt_hook = &default_interrupt;

constexpr int class_types[4] = {TETRA_4, PENTA_6, PYRA_5, TETRA_10};

// The relocation state of the pass in progress: the selected vertices, each vertex number's
// slot among them, and one relocated flag per slot that the neighbour wait reads atomically.
struct pass_state {
  std::vector<base_vertex*> selected;
  std::vector<int> slot_of;  // by vertex number + 1; 0: not selected
  std::unique_ptr<std::atomic<uint8_t>[]> done;
  int n_done = 0;

  int slot(const base_vertex* v) const {
    const long k = long(v->number()) + 1;
    if (k < 0 || k >= long(slot_of.size())) return -1;
    return slot_of[std::size_t(k)] - 1;
  }
};
pass_state* current_pass = nullptr;

struct queue_locking_guard {
  int saved;
  explicit queue_locking_guard(int on) : saved(queue_locking()) { set_queue_locking(on); }
  ~queue_locking_guard() { set_queue_locking(saved); }
  queue_locking_guard(const queue_locking_guard&) = delete;
  queue_locking_guard& operator=(const queue_locking_guard&) = delete;
};

void reset_vertex(base_vertex* v, void*) {
  v->set_mark(1);
  v->set_extnum(-1);
}

struct check_state {
  printer_fn p;
};
void check_vertex_protocol(base_vertex* v, void* user) {
  auto* s = static_cast<check_state*>(user);
  if (v->mark() != 1) {
    s->p("vertex %d wasn't marked\n", v->number());
    v->set_mark(1);
  }
  if (v->extnum() != -1) {
    s->p("vertex %d was extnumbered %d\n", v->number(), v->extnum());
    v->set_extnum(-1);
  }
}

struct max_number_state {
  int max = -1;
};
void max_number_cb(base_vertex* v, void* user) {
  auto* s = static_cast<max_number_state*>(user);
  s->max = std::max(s->max, v->number());
}

bool has_type_in_mode2(unstruct_mesh* mesh, const element_selector* sel, int type) {
  return mesh->n_elements(type) > 0 && selector_type_mode(sel, type) == 2;
}

float worst_in_queue(int row, int type, float rmax) {
  heap_queue* q = mesh_queue(row, type);
  return q && q->top ? q->top->t : rmax;
}

void print_worst(printer_fn p, const char* lead, int type, float worst, float rmax) {
  if (worst == rmax)
    p("%sworst %s >= %g", lead, element_type_name(type), double(rmax));
  else
    p("%sworst %s %g", lead, element_type_name(type), double(worst));
}

struct chosen_class {
  std::vector<element*> elements;
  float largest = 0.0f;
};

void collect_all(element* e, void* user) { static_cast<std::vector<element*>*>(user)->push_back(e); }

// Up to m elements from the top of the queue below rmax, the queue left as it was. Equal ratios
// are ordered by element number; the choice among equal ratios at the cut is by number too, so
// that the heap's shape (which depends on the order of earlier updates) never decides it.
void take_from_queue(heap_queue* q, int m, float rmax, chosen_class& out) {
  std::vector<heap_item*> taken;
  while (q->top && int(taken.size()) < m && q->top->t < rmax) {
    heap_item* it = q->top;
    q->remove(it);
    taken.push_back(it);
  }
  const std::size_t kept = taken.size();
  if (kept > 0 && int(kept) == m) {
    const float last = taken.back()->t;
    while (q->top && q->top->t == last) {
      heap_item* it = q->top;
      q->remove(it);
      taken.push_back(it);
    }
  }
  for (std::size_t i = 0; i < taken.size();) {
    std::size_t j = i;
    while (j < taken.size() && taken[j]->t == taken[i]->t) ++j;
    GB_ASSERT(i == 0 || taken[i]->t >= taken[i - 1]->t);
    std::stable_sort(taken.begin() + long(i), taken.begin() + long(j), [](heap_item* a, heap_item* b) {
      return static_cast<element*>(a->thing())->number() < static_cast<element*>(b->thing())->number();
    });
    i = j;
  }
  for (std::size_t i = 0; i < kept; ++i) out.elements.push_back(static_cast<element*>(taken[i]->thing()));
  out.largest = kept ? taken[kept - 1]->t : 0.0f;
  for (std::size_t i = taken.size(); i-- > 0;) q->insert(taken[i]);
}

bool node_may_move(base_vertex* v) {
  element* e = nullptr;
  for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li))
    if (!e->ismutable()) return false;
  return true;
}

mesh_edge* new_edge_record(base_vertex* a, base_vertex* b) {
  void* mem = my_new(sizeof(mesh_edge), 1);
  return new (mem) mesh_edge(a, b);
}
void free_edge_record(mesh_edge* e) {
  e->~mesh_edge();
  my_delete(e, sizeof(mesh_edge), 1);
}

void add_tet_edges(hashtable* table, element* t) {
  static constexpr int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  for (const auto& pr : pairs) {
    mesh_edge probe(t->vert(pr[0]), t->vert(pr[1]));
    if (hashtable_find(table, &probe)) continue;
    hashtable_insert(table, new_edge_record(t->vert(pr[0]), t->vert(pr[1])));
  }
}

// ---- swap-stage tests ---------------------------------------------------------------------------

// The swap stage's tests. Neighbouring selected vertices offer many of the same edges, so each
// distinct edge (ends in the order offered) is tested once: the tests only read the mesh, so an
// edge's answer is the same wherever and whenever it is tested, and the removals then meet the
// offers in the order of the ranges' own tests. The selection is in no spatial order; the offers
// are gathered and the edges tested in the order of the vertices' numbers, where neighbours'
// elements are still in the cache.
struct swap_test_job {
  base_vertex* const* selected = nullptr;
  int flags = 0;
  const element_selector* selector = nullptr;
  unstruct_mesh* mesh = nullptr;
  const tet_quality_ops* ops = nullptr;
  std::vector<int> by_number;  // the selection's indices in the order of their vertices' numbers
  std::vector<int> n_offers;   // per selected index
  struct offered {
    std::vector<edge_offer> edges;
    std::vector<uint64_t> keys;  // the ends' numbers, read while the vertices are at hand
  };
  std::vector<offered> chunks;  // per chunk of by_number
  std::vector<edge_offer> distinct;
  std::vector<uint8_t> removable;  // per distinct edge
};
constexpr int k_offer_chunk = 64;

void offer_chunk_edges(int first, int end, int index, void* user) {
  auto* j = static_cast<swap_test_job*>(user);
  swap_test_job::offered& out = j->chunks[std::size_t(index)];
  for (int k = first; k < end; ++k) {
    const int i = j->by_number[std::size_t(k)];
    const std::size_t before = out.edges.size();
    offer_adjacent_edges(j->selected[i], &vertex_triangle_quality, j->ops, out.edges);
    j->n_offers[std::size_t(i)] = int(out.edges.size() - before);
    for (std::size_t e = before; e < out.edges.size(); ++e)
      out.keys.push_back((uint64_t(uint32_t(out.edges[e].a->number())) << 32) | uint32_t(out.edges[e].b->number()));
  }
}

void test_distinct_edges(int first, int end, int, void* user) {
  auto* j = static_cast<swap_test_job*>(user);
  // The tests of this thread leave the mesh as it is, duplicates included.
  const check_remove_read_only_scope read_only;
  for (int i = first; i < end; ++i) {
    const edge_offer& e = j->distinct[std::size_t(i)];
    j->removable[std::size_t(i)] = check_remove(e.a, e.b, j->flags, 2, j->mesh, -1.0f, 0, nullptr, j->selector,
                                                &vertex_triangle_quality, 0, 0, j->ops, 0, -1.0f, 0) != 0;
  }
}

// Each offer's distinct edge, the offers taken chunk by chunk. The offers are sorted by their ends'
// numbers (a radix sort, stable: passes over the offers in order, not probes all over a table),
// and the distinct edges are numbered in that order, so the tests walk the mesh by the first
// end's number; within one key only offers of the same two vertices share a test.
std::vector<int> find_distinct_edges(swap_test_job& j) {
  struct keyed {
    uint64_t key;
    uint32_t at;  // the offer's place among all
  };
  std::vector<const edge_offer*> all;
  std::vector<keyed> order;
  uint64_t top = 0;
  for (const auto& c : j.chunks)
    for (std::size_t k = 0; k < c.edges.size(); ++k) {
      order.push_back({c.keys[k], uint32_t(all.size())});
      all.push_back(&c.edges[k]);
      top |= c.keys[k];
    }
  std::vector<keyed> spare(order.size());
  constexpr int k_digit = 11;
  for (int shift = 0; shift < 64 && (top >> shift) != 0; shift += k_digit) {
    std::vector<std::size_t> count((std::size_t(1) << k_digit) + 1, 0);
    for (const keyed& x : order) ++count[((x.key >> shift) & ((1u << k_digit) - 1)) + 1];
    for (std::size_t d = 1; d < count.size(); ++d) count[d] += count[d - 1];
    for (const keyed& x : order) spare[count[(x.key >> shift) & ((1u << k_digit) - 1)]++] = x;
    order.swap(spare);
  }
  std::vector<int> index(all.size());
  j.distinct.clear();
  std::size_t group = 0;  // the first distinct edge of the current key
  for (std::size_t k = 0; k < order.size(); ++k) {
    const edge_offer& e = *all[order[k].at];
    if (k == 0 || order[k].key != order[k - 1].key) group = j.distinct.size();
    std::size_t d = group;
    while (d < j.distinct.size() && (j.distinct[d].a != e.a || j.distinct[d].b != e.b)) ++d;
    if (d == j.distinct.size()) j.distinct.push_back(e);
    index[order[k].at] = int(d);
  }
  return index;
}

// Distinct edges a chunk of the swap stage's tests takes.
constexpr int k_swap_test_chunk = 256;

// ---- collapse filter ---------------------------------------------------------------------------

// The collapse filter's tests over the candidate edges, in chunks of a fixed size: the tests only
// read the mesh and the queues (an element they would queue is listed, its messages kept), so an
// edge gets the same answer on any thread, and the calling thread queues the listed elements and
// prints the messages afterwards, chunk by chunk, as a serial filter would have.
constexpr int k_filter_chunk = 64;
struct collapse_filter_job {
  mesh_edge* const* edges = nullptr;
  std::vector<uint8_t> keep;  // per edge: 0 drop, 1 keep
  int flags = 0;
  const element_selector* selector = nullptr;
  unstruct_mesh* mesh = nullptr;
  const tet_quality_ops* ops = nullptr;
  collapse_opts trial;
  struct chunk_out {
    std::vector<std::pair<element*, float>> rated;
    std::string messages;
  };
  std::vector<chunk_out> chunks;
};

void filter_collapse_chunk(int first, int end, int index, void* user) {
  auto* j = static_cast<collapse_filter_job*>(user);
  collapse_filter_job::chunk_out& out = j->chunks[std::size_t(index)];
  const check_remove_read_only_scope read_only;
  const deferred_rating_scope deferred(&out.rated);
  message_capture capture;
  for (int i = first; i < end; ++i) {
    const mesh_edge* x = j->edges[i];
    // The interstitial repair may have left an end without elements.
    if (!x->node[0]->first() || !x->node[1]->first()) continue;
    const bool removable = check_remove(x->node[0], x->node[1], j->flags, 1, j->mesh, -1.0f, 0, nullptr, j->selector,
                                        &vertex_triangle_quality, 0, 0, j->ops, 0, 0.0f, 0) != 0;
    collapse_opts t = j->trial;
    if (removable || check_collapse(x->node[0], x->node[1], j->mesh, &t, nullptr) != nullptr)
      j->keep[std::size_t(i)] = 1;
  }
  out.messages = std::move(capture.text);
}

// ---- relocation workers ------------------------------------------------------------------------

// Cache-line aligned: a worker appends to its lists while its neighbour reads its own record.
struct alignas(64) volume_thread_work {
  int first = 0;
  int last = -1;
  base_vertex** nodes = nullptr;
  unstruct_mesh* mesh = nullptr;  // null: the moves never edit the mesh (refinements wait)
  int flags = 0;
  const element_selector* selector = nullptr;
  float violate = 0.0f;
  printer_fn printer = nullptr;
  const tet_quality_ops* ops = nullptr;
  int parallel = 0;
  std::vector<base_vertex*> refine_due;
  std::vector<base_vertex*> moved;  // parallel runs: vertices whose elements need fresh ratios
  int projection_failures = 0;      // surface vertices that found no surface
};

void mark_relocated(base_vertex* v) {
  v->set_mark(1);
  if (current_pass) {
    const int s = current_pass->slot(v);
    if (s >= 0) {
      current_pass->done[std::size_t(s)].store(1, std::memory_order_release);
      current_pass->done[std::size_t(s)].notify_all();
    }
  }
}

// What step 11 would try on one chosen tetrahedron, read before any edit, with the numbers of the
// corners it was read with (20 bytes a tetrahedron).
struct edit_candidate {
  int32_t v[4] = {-1, -1, -1, -1};
  flat_face_hint flat;  // flat.flat: the flat faces, flat.refused: the removals the read refused
  uint8_t poor = 0;     // at or below the interior-edge edit's ratio
};
static_assert(sizeof(edit_candidate) <= 20, "edit_candidate stays small: one per chosen tetrahedron");

struct candidate_scan {
  element* const* tets;
  edit_candidate* out;
  float poor_limit;
  const tet_quality_ops* ops;
};

void scan_candidates(int first, int end, int, void* user) {
  auto* s = static_cast<candidate_scan*>(user);
  for (int i = first; i < end; ++i) {
    element* t = s->tets[i];
    edit_candidate& c = s->out[i];
    if (t->type() != TETRA_4 || !t->vert(0) || !t->vert(0)->first()) continue;
    for (int k = 0; k < 4; ++k) c.v[k] = t->vert(k)->number();
    c.flat.flat = read_flat_faces(t, s->ops, &c.flat);
    c.poor = compute_ratio(t) <= s->poor_limit ? 1 : 0;
  }
}

// The flat faces' removal tests are read here too, so that the edits on the calling thread
// repeat only those whose surroundings an earlier edit changed.
std::vector<edit_candidate> edit_candidates(const std::vector<element*>& tets, float worst_chosen, int nproc,
                                            const tet_quality_ops* ops) {
  std::vector<edit_candidate> out(tets.size());
  candidate_scan s{tets.data(), out.data(), std::min(worst_chosen, 0.05f), ops};
  enumerate_chunks(int(tets.size()), 4096, &scan_candidates, &s, std::min(nproc, 16));
  return out;
}

// The vertices whose elements the face and edge edits change, marked by a connect and disconnect
// hook while the edits run on the calling thread.
std::vector<uint8_t>* touched_marks = nullptr;

void mark_touched(element* e, int*) {
  std::vector<uint8_t>& m = *touched_marks;
  for (int k = 0; k < e->n_verts(); ++k) {
    const base_vertex* v = e->vert(k);
    const int n = v ? v->number() : -1;
    if (n >= 0 && n < int(m.size())) m[std::size_t(n)] = 1;
  }
}

struct touched_guard {
  explicit touched_guard(std::vector<uint8_t>* marks) {
    touched_marks = marks;
    if (!marks) return;
    add_connect_hook(0, &mark_touched);
    add_disconnect_hook(0, &mark_touched);
  }
  ~touched_guard() {
    if (touched_marks) {
      remove_connect_hook(0, &mark_touched);
      remove_disconnect_hook(0, &mark_touched);
    }
    touched_marks = nullptr;
  }
  touched_guard(const touched_guard&) = delete;
  touched_guard& operator=(const touched_guard&) = delete;
};

// The queue catch-up after a parallel relocation: the moved vertices in relocation order, and per
// chunk of them the elements to re-rate with their ratios (each element once, at the first of
// its moved corners in that order).
struct queue_catch_up {
  const std::vector<std::pair<int, base_vertex*>>* moved;
  const pass_state* ps;
  const std::vector<char>* was_moved;
  std::vector<std::vector<std::pair<element*, float>>> rated;
};
constexpr int k_catch_up_chunk = 256;

void rate_moved_chunk(int first, int end, int index, void* user) {
  auto* c = static_cast<queue_catch_up*>(user);
  auto& out = c->rated[std::size_t(index)];
  for (int i = first; i < end; ++i) {
    base_vertex* v = (*c->moved)[std::size_t(i)].second;
    element* e = nullptr;
    for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li)) {
      float r = 0.0f;
      const int type = e->type();
      if (type != TETRA_4 && type != TETRA_10 && type != HEXA_8 && type != TRI_3 && type != TRI_6 &&
          type != PENTA_6 && type != QUAD_4 && type != PYRA_5)
        continue;
      bool earlier = false;
      for (int k = 0; k < e->n_verts() && !earlier; ++k) {
        base_vertex* w = e->vert(k);
        if (w == v) continue;
        const int sw = c->ps->slot(w);
        earlier = sw >= 0 && (*c->was_moved)[std::size_t(sw)] && w->extnum() < v->extnum();
      }
      if (!earlier && refreshed_ratio(e, &r)) out.emplace_back(e, r);
    }
  }
}

void relocate_range(void* record, void*) {
  auto* t = static_cast<volume_thread_work*>(record);
  for (int i = t->first; i <= t->last; ++i) {
    base_vertex* v = t->nodes[i];
    if (i > t->first) GB_ASSERT(t->nodes[i]->extnum() > t->nodes[i - 1]->extnum());
    if (v->mark() == 0) {
      relocation_outcome out;
      out.defer_queue = t->parallel;
      (void)relocate_vertex(v, t->flags, t->violate, t->selector, t->mesh, t->printer, t->parallel, t->ops, &out);
      if (out.refine_due) t->refine_due.push_back(v);
      t->projection_failures += out.projection_failed;
      if (out.moved && t->parallel) {
        t->moved.push_back(v);
        if (v->ptwin()) t->moved.push_back(v->ptwin());
      }
      mark_relocated(v);
      if (v->ptwin()) mark_relocated(v->ptwin());
    } else {
      GB_ASSERT(t->nodes[i]->ptwin() && t->nodes[i]->ptwin()->mark());
    }
  }
}

}  // namespace

void set_smooth_ratio_callback(custom_ratio_fn fn, bool thread_safe) {
  the_ratio_callback = fn;
  the_ratio_callback_thread_safe = thread_safe;
}
int volume_pass_threads(int nproc, const tet_quality_ops* ops) {
  if (nproc < 1) return 1;
  if (ops && ops->single_thread) return 1;
  if (the_ratio_callback && !the_ratio_callback_thread_safe) return 1;
  return nproc;
}
custom_ratio_fn smooth_ratio_callback() { return the_ratio_callback; }
void set_smooth_interrupt_hook(smooth_interrupt_fn fn) { the_interrupt_hook = fn ? fn : &default_interrupt; }

// Nodes a range gives per turn of the relocation numbering: one worker walking all the ranges
// stays in each for this many nodes (their neighbourhoods still in the cache), and several workers
// wait at most a turn for one another.
constexpr int k_relocation_turn = 64;

int relocation_workers(int n_selected, int nproc) {
  int k = std::min(nproc, std::min(n_selected / 100, 16));
  return k < 1 ? 1 : k;
}

int wait_for_vertex(base_vertex* vt, base_vertex* other) {
  for (int hops = 0; hops < 2; ++hops) {
    if (other == vt) return 0;
    const int oe = other->extnum();
    pass_state* ps = current_pass;
    const int os = ps ? ps->slot(other) : -1;
    const bool other_done = os >= 0 && ps->done[std::size_t(os)].load(std::memory_order_acquire) != 0;
    if (oe > vt->extnum() && other_done) {
      vec3 a, b;
      vt->get_double(a);
      other->get_double(b);
      myprintf("vt->extnum() %d\n", vt->extnum());
      myprintf("vt->number() %d\n", vt->number());
      myprintf("vt->mark() %d\n", vt->mark());
      myprintf("loc = %g %g %g\n", a.pt[0], a.pt[1], a.pt[2]);
      myprintf("other->extnum() %d\n", other->extnum());
      myprintf("other->number() %d\n", other->number());
      myprintf("other->mark() %d\n", other_done ? 1 : 0);
      myprintf("loc = %g %g %g\n", b.pt[0], b.pt[1], b.pt[2]);
      if (vt->ptwin()) {
        myprintf("vt->ptwin()->extnum() %d\n", vt->ptwin()->extnum());
        myprintf("vt->ptwin()->mark %d\n", vt->ptwin()->mark());
      }
      if (other->ptwin()) {
        myprintf("other->ptwin()->extnum() %d\n", other->ptwin()->extnum());
        myprintf("other->ptwin()->mark() %d\n", other->ptwin()->mark());
      }
      myprintf("n_selected = %d\n", ps ? int(ps->selected.size()) : 0);
      myprintf(os >= 0 ? "other is in selected_verts\n" : "other is NOT in selected_verts\n");
      element* e = nullptr;
      for (int li = vertex_incidence_first(vt, e); e; li = vertex_incidence_next(e, li))
        for (int k = 0; k < e->n_verts(); ++k)
          if (e->vert(k) == other) myprintf("vt is %d and other is %d in a %s\n", li, k, element_type_name(e->type()));
      return 1;
    }
    if (oe >= 0 && oe < vt->extnum()) {
      // A lower-numbered neighbour is always relocated before us: workers walk their ranges in
      // rising order and the lowest unrelocated vertex never waits, so this wait ends without a
      // bound and no result depends on timing.
      if (os < 0) {
        myprintf("internal error in wait_for_vertex: vertex %d is numbered but not selected\n", other->number());
        return 1;
      }
      ps->done[std::size_t(os)].wait(0, std::memory_order_acquire);
      return 0;
    }
    if (oe == -1 && other->ptwin() && other->ptwin()->extnum() >= 0) {
      other = other->ptwin();
      continue;
    }
    return 0;
  }
  return 0;
}

int smooth_volume_pass(unstruct_mesh* mesh, float rmax, int flags, const element_selector* sel, float fraction,
                       printer_fn printer, float violate, int nproc, const tet_quality_ops* ops) {
  printer_fn p = printer ? printer : &myprintf;
  static const tet_quality_ops default_ops;
  if (!ops) ops = &default_ops;
  nproc = volume_pass_threads(nproc, ops);
  check_state cs{p};
  (void)mesh->enumerate_vertices(&check_vertex_protocol, &cs);

  // 2. The elements of this pass.
  chosen_class chosen[4];
  if (selector_n_listed(sel) > 0) {
    for (int i = 0; i < sel->n_listed(); ++i) {
      element* e = sel->listed_element(i);
      if (!e || !e->vert(0)) continue;
      for (int c = 0; c < 3; ++c) {
        if (e->type() != class_types[c]) continue;
        chosen[c].elements.push_back(e);
        chosen[c].largest = std::max(chosen[c].largest, float(element_ratio(e)));
      }
    }
  } else {
    (void)init_element_ratios(mesh, p, nullptr, nullptr, ops->tet_quality, rmax, the_ratio_callback, 0);
    const int row = mesh_queue_index(mesh);
    if (row < 0) return 1;
    float smallest = 1.0f;
    for (int type : class_types) {
      if (!has_type_in_mode2(mesh, sel, type)) continue;
      const float w = worst_in_queue(row, type, rmax);
      print_worst(p, " ", type, w, rmax);
      smallest = std::min(smallest, w);
    }
    p("\n");
    if (rmax <= smallest) return 1;
    for (int c = 0; c < 4; ++c) {
      const int type = class_types[c];
      if (!has_type_in_mode2(mesh, sel, type)) continue;
      const int n = mesh->n_elements(type);
      float share = fraction;
      if (type == PYRA_5) share = std::max(share, 0.1f);
      const int m = std::max(1, int(float(n) * share));
      if (m == n) {
        (void)mesh->enumerate_elements(type, &collect_all, &chosen[c].elements);
        GB_ASSERT(int(chosen[c].elements.size()) <= n);
        chosen[c].largest = 1.0f;
      } else if (heap_queue* q = mesh_queue(row, type)) {
        take_from_queue(q, m, rmax, chosen[c]);
      }
    }
  }

  // 3.
  p("smoothing ");
  for (int c = 0; c < 4; ++c)
    if (!chosen[c].elements.empty())
      p(" %d %s's (up to %g)", int(chosen[c].elements.size()), element_type_name(class_types[c]),
        double(chosen[c].largest));
  p("\n");

  // 4. Collapse candidates: every edge of a chosen tetrahedron once.
  hashtable* edges = nullptr;
  if (flags & SMOOTH_COLLAPSE) {
    edges = hashtable_new(&mesh_edge::table_hash, &mesh_edge::table_equal);
    for (element* t : chosen[0].elements) add_tet_edges(edges, t);
  }
  struct edge_table_guard {
    hashtable*& t;
    ~edge_table_guard() {
      if (!t) return;
      auto* e = static_cast<mesh_edge*>(hashtable_delete(t));
      while (e) {
        mesh_edge* next = e->link;
        free_edge_record(e);
        e = next;
      }
      t = nullptr;
    }
  } edge_guard{edges};

  // 5. Refinement above prism faces.
  {
    const int row5 = mesh_queue_index(mesh);
    heap_queue* tq5 = row5 >= 0 ? mesh_queue(row5, TETRA_4) : nullptr;
    if ((flags & SMOOTH_REFINE) && mesh->n_elements(PENTA_6) > 0 && tq5 && tq5->top)
      for (element* t : chosen[0].elements)
        if (t->type() == TETRA_4 && t->vert(0) && t->vert(0)->first())
          insert_above_prism_faces(t, mesh, flags & SMOOTH_DISPLAY, ops, 0.01f);
  }

  // 6. Vertex selection.
  max_number_state mx;
  (void)mesh->enumerate_vertices(&max_number_cb, &mx);
  pass_state ps;
  ps.slot_of.assign(std::size_t(mx.max + 2), 0);
  const bool surface_frozen = selector_type_mode(sel, TRI_3) == 0 && selector_type_mode(sel, QUAD_4) == 0;
  for (int c = 0; c < 4; ++c) {
    if (selector_type_mode(sel, class_types[c]) != 2) continue;
    for (element* e : chosen[c].elements) {
      for (int k = 0; k < e->n_verts(); ++k) {
        base_vertex* v = e->vert(k);
        const long key = long(v->number()) + 1;
        if (key < 0 || key >= long(ps.slot_of.size()) || ps.slot_of[std::size_t(key)]) continue;
        if (surface_frozen && v->dim() != 3) continue;
        if (!node_may_move(v) || selector_vertex_frozen(sel, v)) continue;
        ps.selected.push_back(v);
        ps.slot_of[std::size_t(key)] = int(ps.selected.size());
      }
    }
  }
  const int n_selected = int(ps.selected.size());
  if (n_selected == 0) return 1;
  p("%d vertices selected\n", n_selected);

  // 7. Interstitial tetrahedra at prism layers.
  if (selector_type_mode(sel, PENTA_6) != 0 && !chosen[0].elements.empty())
    fix_interstitial_tets(mesh, int(chosen[0].elements.size()), chosen[0].elements.data(), flags & SMOOTH_DISPLAY, p,
                          0.01f);

  // The selection is cut into ranges by its size alone, never by the worker count: the swap
  // stage's deferred lists and the relocation order follow the ranges, so the result is the same
  // at any worker count.
  const int n_ranges = relocation_workers(n_selected, max_enumerate_threads);

  // 8. Swap stage. The edges around the selected vertices are gathered and tested on the workers,
  // each distinct edge once (see swap_test_job); the removals then run here, the last range's
  // removable edges first.
  if (selector_type_mode(sel, TETRA_4) != 0 && !(flags & SMOOTH_NO_SWAP)) {
    swap_test_job job;
    thread_range ranges[max_enumerate_threads];
    const int n_lists = split_ranges(n_selected, n_ranges, ranges);
    job.selected = ps.selected.data();
    job.flags = flags;
    job.selector = sel;
    job.mesh = mesh;
    job.ops = ops;
    job.by_number.resize(std::size_t(n_selected));
    for (int i = 0; i < n_selected; ++i) job.by_number[std::size_t(i)] = i;
    std::sort(job.by_number.begin(), job.by_number.end(), [&](int x, int y) {
      const int nx = ps.selected[std::size_t(x)]->number(), ny = ps.selected[std::size_t(y)]->number();
      return nx != ny ? nx < ny : x < y;
    });
    job.n_offers.assign(std::size_t(n_selected), 0);
    job.chunks.resize(std::size_t(chunk_count(n_selected, k_offer_chunk)));
    enumerate_chunks(n_selected, k_offer_chunk, &offer_chunk_edges, &job,
                     std::max(1, std::min(nproc, n_selected / k_offer_chunk)));
    const std::vector<int> distinct_of = find_distinct_edges(job);
    job.removable.assign(job.distinct.size(), 0);
    enumerate_chunks(int(job.distinct.size()), k_swap_test_chunk, &test_distinct_edges, &job,
                     std::max(1, std::min(nproc, int(job.distinct.size()) / k_swap_test_chunk)));
    // Where each vertex's offers start among all of them (the offers lie in number order).
    std::vector<int> first_offer(std::size_t(n_selected), 0);
    int at = 0;
    for (int i : job.by_number) {
      first_offer[std::size_t(i)] = at;
      at += job.n_offers[std::size_t(i)];
    }
    std::vector<const edge_offer*> offer_at;
    offer_at.reserve(distinct_of.size());
    for (const auto& c : job.chunks)
      for (const edge_offer& e : c.edges) offer_at.push_back(&e);
    // The removable offers as the ranges' lists held them: the last range first, in each range
    // the last vertex's last offer first. Only the removals edit the mesh meanwhile, and they
    // move no vertex.
    const check_remove_fixed_points_scope fixed_points;
    for (int r = n_lists; r-- > 0;)
      for (int i = ranges[r].last; i >= ranges[r].first; --i)
        for (int k = first_offer[std::size_t(i)] + job.n_offers[std::size_t(i)]; k-- > first_offer[std::size_t(i)];) {
          if (!job.removable[std::size_t(distinct_of[std::size_t(k)])]) continue;
          // The removal takes the ends as an edge record orders them (by number).
          const mesh_edge e(offer_at[std::size_t(k)]->a, offer_at[std::size_t(k)]->b);
          (void)check_remove(e.node[0], e.node[1], flags, 2, mesh, -1.0f, 0, nullptr, sel, &vertex_triangle_quality,
                             0, 1, ops, 0, 0.0f, 0);
        }
  }

  // 9. Relocation in a fixed order: the numbers the renumbering deals out over the ranges. Every
  // vertex waits for its lower-numbered neighbours and is read by its higher-numbered ones only
  // after it moved, and the moves leave the queues and the mesh alone (both catch up below, in
  // that order), so the result is that of moving the vertices one after another in number order,
  // however many workers share the ranges.
  const int workers = relocation_workers(n_selected, nproc);
  std::vector<int> max_nums(static_cast<std::size_t>(n_ranges));
  renumber_nodes(n_selected, ps.selected.data(), n_ranges, max_nums.data(), k_relocation_turn);
  std::vector<volume_thread_work> work(static_cast<std::size_t>(workers));
  for (int k = 0; k < workers; ++k) {
    // A worker takes consecutive ranges and walks their vertices in rising numbers.
    const int r0 = n_ranges * k / workers, r1 = n_ranges * (k + 1) / workers;
    volume_thread_work& t = work[std::size_t(k)];
    t.first = r0 == 0 ? 0 : max_nums[std::size_t(r0 - 1)] + 1;
    t.last = max_nums[std::size_t(r1 - 1)];
    std::sort(ps.selected.begin() + t.first, ps.selected.begin() + t.last + 1,
              [](const base_vertex* a, const base_vertex* b) { return a->extnum() < b->extnum(); });
    t.nodes = ps.selected.data();
    t.mesh = nullptr;
    t.flags = flags;
    t.selector = sel;
    t.violate = violate;
    t.printer = p;
    t.ops = ops;
    t.parallel = 1;
  }
  ps.done = std::make_unique<std::atomic<uint8_t>[]>(std::size_t(n_selected));
  for (int i = 0; i < n_selected; ++i) ps.done[std::size_t(i)].store(0, std::memory_order_relaxed);
  // The renumbering reorders the array: the slot table follows it.
  for (int i = 0; i < n_selected; ++i) ps.slot_of[std::size_t(ps.selected[std::size_t(i)]->number() + 1)] = i + 1;
  for (base_vertex* v : ps.selected) v->set_mark(0);
  struct pass_guard {
    explicit pass_guard(pass_state* s) { current_pass = s; }
    ~pass_guard() { current_pass = nullptr; }
    pass_guard(const pass_guard&) = delete;
    pass_guard& operator=(const pass_guard&) = delete;
  } guard(&ps);
  {
    // The moves leave the quality queues alone (several workers would all wait for the queues'
    // lock, and one worker would see ratios that several do not); the queues catch up below.
    struct hold_guard {
      bool was = queue_position_updates_held();
      hold_guard() { hold_queue_position_updates(true); }
      ~hold_guard() { hold_queue_position_updates(was); }
      hold_guard(const hold_guard&) = delete;
      hold_guard& operator=(const hold_guard&) = delete;
    } hold;
    if (workers == 1)
      relocate_range(&work[0], nullptr);
    else
      enumerate_list_shared(workers, sizeof(volume_thread_work), work.data(), &relocate_range, nullptr, workers, 0);
  }
  for (base_vertex* v : ps.selected) GB_ASSERT(v->mark() == 1);
  // One line for the pass, however many vertices it concerns.
  int projection_failures = 0;
  for (const auto& t : work) projection_failures += t.projection_failures;
  if (projection_failures)
    p("error projecting to surface: %d surface vert%s found no surface and kept %s place\n", projection_failures,
      projection_failures == 1 ? "ex" : "ices", projection_failures == 1 ? "its" : "their");
  // The moves rated without the queues: the elements of the moved vertices are queued afresh
  // here, in relocation order.
  if (n_mesh_queues() > 0) {
    std::vector<std::pair<int, base_vertex*>> moved;
    for (auto& t : work)
      for (base_vertex* v : t.moved) moved.emplace_back(v->extnum(), v);
    std::sort(moved.begin(), moved.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Each element once, from the first of its moved corners in that order.
    std::vector<char> was_moved(std::size_t(n_selected), 0);
    for (const auto& m : moved)
      if (ps.slot(m.second) >= 0) was_moved[std::size_t(ps.slot(m.second))] = 1;
    // Which elements to re-rate and their new ratios are read on the workers (positions no
    // longer change); the queues take the ratios here, in the order of the moves.
    queue_catch_up c{&moved, &ps, &was_moved, {}};
    c.rated.resize(std::size_t(chunk_count(int(moved.size()), k_catch_up_chunk)));
    enumerate_chunks(int(moved.size()), k_catch_up_chunk, &rate_moved_chunk, &c, workers);
    for (const auto& chunk : c.rated)
      for (const auto& [e, r] : chunk) update_queued_ratio(e, r);
  }
  // Refinements the workers found due run here, in relocation order.
  std::vector<std::pair<int, base_vertex*>> due;
  for (auto& t : work)
    for (base_vertex* v : t.refine_due) due.emplace_back(v->extnum(), v);
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (base_vertex* v : ps.selected) v->set_extnum(-1);
  for (auto& d : due) {
    (void)refine_vertex(d.second, mesh, flags, sel, p, ops, 0.00001f);
    d.second->set_mark(1);
    d.second->set_extnum(-1);
  }

  // 10. Collapse stage.
  if (edges) {
    std::vector<mesh_edge*> list;
    auto* e = static_cast<mesh_edge*>(hashtable_drain(edges));
    while (e) {
      list.push_back(e);
      e = e->link;
    }
    const int count = int(list.size());
    collapse_opts trial;
    trial.min_quality = -1.0f;
    trial.flags = 72 | (flags & SMOOTH_DISPLAY);
    trial.selector = sel ? sel : default_collapse_selector();
    trial.bad_quality = 0.000001f;
    trial.relax_boundary = 0;
    trial.geometry_check_level = 0.01f;
    trial.quality_ops = ops;
    trial.allow_apex_collapse = (flags & SMOOTH_APEX_COLLAPSE) ? 1 : 0;
    trial.doit = 0;
    // The trial never asks for fresh ratios: those would write the queues from the workers.
    GB_ASSERT(!(trial.flags & COLLAPSE_FRESH_RATIOS));
    // The model's sizes are brought up to date here, so the geometry tests only read them.
    if (const pj_model* m = pj_current_model(); m && m->sizes_changed) pj_update_natural_sizes(0);
    collapse_filter_job job;
    job.edges = list.data();
    job.keep.assign(std::size_t(count), 0);
    job.flags = flags;
    job.selector = sel;
    job.mesh = mesh;
    job.ops = ops;
    job.trial = trial;
    job.chunks.resize(std::size_t(chunk_count(count, k_filter_chunk)));
    const int runs = std::max(1, std::min(nproc, std::min(count / 100, 16)));
    enumerate_chunks(count, k_filter_chunk, &filter_collapse_chunk, &job, runs);
    for (const auto& c : job.chunks) {
      for (const auto& [el, r] : c.rated)
        if (!queue_record(el)) queue_element(el, r);
      if (!c.messages.empty()) myprintf("%s", c.messages.c_str());
    }
    std::vector<mesh_edge*> kept;
    for (int i = 0; i < count; ++i) {
      mesh_edge* x = list[std::size_t(i)];
      x->link = nullptr;
      if (job.keep[std::size_t(i)])
        kept.push_back(x);
      else
        free_edge_record(x);
    }
    collapse_opts doit = trial;
    doit.doit = REALLY_DO_IT;
    std::unordered_set<const base_vertex*> removed;
    for (mesh_edge* x : kept) {
      base_vertex* a = x->node[0];
      base_vertex* b = x->node[1];
      if (!removed.count(a) && !removed.count(b)) {
        if (!check_remove(a, b, flags, 1, mesh, -1.0f, 0, nullptr, sel, &vertex_triangle_quality, 0, 1, ops, 0, 0.0f,
                          0)) {
          collapse_opts t = doit;
          base_vertex* r = check_collapse(a, b, mesh, &t, nullptr);
          if (r == a) {
            removed.insert(b);
          } else if (r == b) {
            removed.insert(a);
          } else if (r) {
            p("internal error smoothing\n");
          }
        }
      }
      free_edge_record(x);
    }
  }

  // 11. Face and edge removal.
  int edit_flags = flags;
  if (selector_type_mode(sel, TRI_3) == 0) edit_flags |= 1073741840;
  const int row = mesh_queue_index(mesh);
  heap_queue* tq = row >= 0 ? mesh_queue(row, TETRA_4) : nullptr;
  if (!chosen[0].elements.empty() && tq && tq->top) {
    // Which tetrahedra the two edits would try is read first, on the workers: the tests see only
    // a tetrahedron's own corners, which the edits do not move, so a tetrahedron whose corners
    // are still those read needs no second look when neither edit applies to it. The reads and
    // their use are the same at any worker count.
    const std::vector<edit_candidate> cand = edit_candidates(chosen[0].elements, chosen[0].largest, nproc, ops);
    // The vertices whose elements the edits change are marked as they go.
    std::vector<uint8_t> marks;
    {
      max_number_state top;
      (void)mesh->enumerate_vertices(&max_number_cb, &top);
      marks.assign(std::size_t(top.max + 1), 0);
    }
    const touched_vertices touched{marks.data(), int(marks.size())};
    touched_guard marking(&marks);
    for (std::size_t i = 0; i < chosen[0].elements.size(); ++i) {
      element* t = chosen[0].elements[i];
      // An earlier edit may have freed the element: only a connected tetrahedron is edited.
      if (t->type() != TETRA_4 || !t->vert(0) || !t->vert(0)->first()) continue;
      const edit_candidate& c = cand[i];
      const bool same = t->vert(0)->number() == c.v[0] && t->vert(1)->number() == c.v[1] &&
                        t->vert(2)->number() == c.v[2] && t->vert(3)->number() == c.v[3];
      if (same && !c.flat.flat && !c.poor) continue;
      // The read holds while the tetrahedron keeps its corners.
      const flat_face_hint* h = same ? &c.flat : nullptr;
      if ((!same || c.flat.flat) && remove_flat_face(t, mesh, edit_flags, ops, h, &touched)) continue;
      if (!t->vert(0)) continue;
      const float worst_queued = tq->top ? tq->top->t : rmax;
      remove_single_interior_edge(chosen[0].largest, t, mesh, edit_flags, ops, worst_queued);
    }
  }
  // 12. Vertex insertion above a prism layer.
  if (selector_type_mode(sel, PENTA_6) == 0 && (flags & SMOOTH_REFINE))
    for (element* t : chosen[0].elements) insert_above_layer(chosen[0].largest, t, mesh, flags, sel, ops);
  return 0;
}

void smooth_volume(unstruct_mesh* mesh, float rmax, int iterations, int flags, const element_selector* selector,
                   float fraction, printer_fn printer, float violate, int max_degree, int nproc,
                   float prism_warp_weight, const tet_quality_ops* ops) {
  if (iterations < 1 || !mesh) return;
  printer_fn p = printer ? printer : &myprintf;
  static const tet_quality_ops default_ops;
  if (!ops) ops = &default_ops;
  nproc = volume_pass_threads(nproc, ops);
  if (nproc >= 2) parallel_init();
  queue_locking_guard locking(nproc >= 2 ? 1 : 0);
  if (violate != 0.0f) nproc = 1;
  if (selector_n_listed(selector) == 0)
    (void)init_element_ratios(mesh, p, nullptr, nullptr, ops->tet_quality, rmax, the_ratio_callback, 0);
  if ((flags & SMOOTH_LAPLACE) && mesh->n_elements(PENTA_6) > 0 && selector_type_mode(selector, PENTA_6) == 2) {
    set_prism_warp_weight(mesh, prism_warp_weight);
    fraction = 1.0f;
    rmax = 1.0f;
  }
  (void)mesh->enumerate_vertices(&reset_vertex, nullptr);
  p("beginning iteration\n");
  for (int i = 1; i <= iterations; ++i) {
    const int r = smooth_volume_pass(mesh, rmax, flags, selector, fraction, p, violate, nproc, ops);
    p("iteration %d complete\n", i);
    if (the_interrupt_hook(double(i) / iterations)) break;
    int unchanged = 1;
    if (max_degree != 0) {
      unchanged = limit_vertex_degree(mesh, max_degree, flags & SMOOTH_DISPLAY, p, ops, selector);
      (void)mesh->enumerate_vertices(&reset_vertex, nullptr);
    }
    if (r == 1 && unchanged) break;
  }
  if (selector_n_listed(selector) == 0) {
    const int row = mesh_queue_index(mesh);
    for (int type : {TETRA_4, TETRA_10}) {
      if (row < 0 || mesh->n_elements(type) == 0) continue;
      const float w = worst_in_queue(row, type, rmax);
      print_worst(p, "", type, w, rmax);
      p("\n");
    }
  }
  struct numbering {
    int next = 1;
  } num;
  (void)mesh->enumerate_vertices(
      [](base_vertex* v, void* user) { v->set_extnum(static_cast<numbering*>(user)->next++); }, &num);
}

}  // namespace gridbrick
