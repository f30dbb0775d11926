// Writing a whole mesh (or a selection of its elements) to an unstructured domain file: nodes in
// chunks, elements in runs of one type, then families, couplings, node dimensions, periodic pairs,
// text parameters, caller's results and boundary-condition fields.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mesh/mesh_io.h"
#include "mesh/unstruct_mesh.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

// Each type is enumerated on its own in this sequence, so the elements of one type reach the
// writer as one unbroken run. A type absent from this table is never enumerated, and so never
// written.
const int write_element_order[23] = {TETRA_4,  HEXA_8,  PYRA_5,   PENTA_6,  TETRA_10, HEXA_20, HEXA_27, PYRA_13,
                                     PYRA_14,  PENTA_15, PENTA_18, TRI_3,   TRI_3_X,  QUAD_4,  QUAD_4_X, TRI_6,
                                     TRI_6_X,  QUAD_8,  QUAD_8_X, QUAD_9,   BAR_2,    BAR_3,   NODE};

namespace {

constexpr int k_node_chunk = 65536;
// Records per library call; write_one_element flushes when a run reaches this count, so 2500
// elements of one type go out as 1024, 1024 and 452.
constexpr int k_element_chunk = 1024;

struct select_ctx {
  const int* pid_filter;
  int max_pid;
  int marked_only;
  element_enum_fn callback;
  void* data;
  int visited;
};

// Applies the mark and family filters before passing the element on. An id that is negative or
// above max_pid is rejected before pid_filter is read, so the array needs max_pid + 1 entries.
// With a null pid_filter the id is not looked at.
void visit_selected(element* e, void* user) {
  select_ctx& c = *static_cast<select_ctx*>(user);
  if (c.marked_only && !e->mark()) return;
  if (c.pid_filter) {
    const int id = e->id();
    if (id < 0 || id > c.max_pid || !c.pid_filter[id]) return;
  }
  ++c.visited;
  c.callback(e, c.data);
}

// State shared by the node callbacks. xyz and numbers hold only the current chunk and are reused
// after each flush, while dims and pairs grow over the whole pass because they are written much
// later. pairs is flat: two positions for each periodic pair.
struct vertex_pass {
  df_handle h;
  bool filtered;
  std::vector<double> xyz;
  std::vector<int> numbers;
  int buffered = 0;
  int next = 0;
  std::vector<int16_t> dims;
  std::vector<int> pairs;
  bool failed = false;
};

// Failure is sticky: once a write fails, later calls return false without touching the file. The
// final call therefore also reports an error from an earlier chunk, which the enumeration callback
// had no way to return.
bool flush_nodes(vertex_pass& vp) {
  if (vp.buffered == 0 || vp.failed) return !vp.failed;
  if (df_unstruct_write_nodes(vp.h, vp.buffered, vp.xyz.data(), vp.numbers.data()) != 0) {
    vp.failed = true;
    return false;
  }
  vp.buffered = 0;
  return true;
}

// Records of the current type are packed in records, count of them so far, while written runs over
// all types. failed stops further work; internal_error marks the case where the mesh, not the
// library, was at fault, so that the caller can choose the right message.
struct element_pass {
  df_handle h;
  std::vector<int> records;
  int count = 0;
  int type = -1;
  int next_number = 0;
  int nodes_written = 0;
  int written = 0;
  bool failed = false;
  bool internal_error = false;
  bool collect_bc = false;
  std::vector<int> bc_indices;
  // Elements seen but not yet written, oldest at head: their corners' numbers are reads of
  // vertices far apart, asked for when an element comes in and read when it leaves.
  static constexpr int ahead = 16;
  element* waiting[ahead] = {};
  int head = 0;
  int held = 0;
};

bool flush_elements(element_pass& ep) {
  if (ep.count == 0 || ep.failed) return !ep.failed;
  if (df_write_elements(ep.h, ep.count, ep.records.data(), 1, ep.type) < 0) {
    ep.failed = true;
    return false;
  }
  ep.count = 0;
  return true;
}

void write_one_element(element_pass& ep, element* e) {
  if (ep.failed) return;
  const int type = e->type();
  // A library call carries a single type, so a change of type ends the batch as surely as a full
  // buffer does. On the first element count is 0, and the flush returns true without writing type
  // -1.
  if (type != ep.type || ep.count == k_element_chunk) {
    if (!flush_elements(ep)) return;
    ep.type = type;
  }
  const int n = e->n_verts();
  // The stride depends on the type: a four-node element takes 6 ints, an eight-node one 10. This
  // packing is sound only because a batch never mixes types.
  int* r = ep.records.data() + static_cast<std::size_t>(ep.count) * (n + 2);
  r[0] = e->extnum();
  r[1] = e->id();
  for (int k = 0; k < n; ++k) {
    const int p = e->vert(k) ? e->vert(k)->number() : -1;
    if (p < 0 || p >= ep.nodes_written) {
      // Every node of a selected element was numbered and written; anything else is a broken mesh.
      ep.failed = true;
      ep.internal_error = true;
      return;
    }
    r[2 + k] = p;
  }
  // Slot k + 2 holds vertex k, so this exchanges vertices 2 and 3, and 6 and 7: 0 1 2 3 4 5 6 7 is
  // written as 0 1 3 2 4 5 7 6. Later nodes of the larger types keep their places.
  if (type == HEXA_8 || type == HEXA_20 || type == HEXA_27) {
    std::swap(r[4], r[5]);
    std::swap(r[8], r[9]);
  } else if (type == QUAD_4 || type == QUAD_8 || type == QUAD_9) {
    std::swap(r[4], r[5]);
  }
  // Elements are numbered straight after the nodes: with 100 nodes the first element gets 100.
  // Result ranges further down rely on this shared numbering.
  e->set_number(ep.nodes_written + ep.written);
  ++ep.written;
  ++ep.count;
  // Entry k belongs to the k-th written element, which lets field values be looked up in file
  // order later.
  if (ep.collect_bc) ep.bc_indices.push_back(e->bcfield_index());
}

// Takes the element in write order; it is written once ahead more have come (or at the drain).
void write_element(element* e, void* user) {
  element_pass& ep = *static_cast<element_pass*>(user);
  if (ep.failed) return;
  for (int k = 0; k < e->n_verts(); ++k) __builtin_prefetch(e->vert(k));
  // When the ring is full, the oldest slot is also where the newest belongs. With head at 3, slot
  // 3 is written, refilled with e, and head moves to 4, so write order is kept.
  if (ep.held == element_pass::ahead) {
    write_one_element(ep, ep.waiting[ep.head]);
    ep.waiting[ep.head] = e;
    ep.head = (ep.head + 1) % element_pass::ahead;
    return;
  }
  ep.waiting[(ep.head + ep.held++) % element_pass::ahead] = e;
}

// Writes the elements still waiting, oldest first.
void drain_elements(element_pass& ep) {
  for (; ep.held > 0; --ep.held) {
    write_one_element(ep, ep.waiting[ep.head]);
    ep.head = (ep.head + 1) % element_pass::ahead;
  }
}

// A null list or null entry becomes -1 rather than being dropped, so out keeps exactly n entries
// and positions still line up with the source list.
void coupling_positions(base_vertex** list, int n, std::vector<int>& out) {
  out.resize(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) out[static_cast<std::size_t>(k)] = list && list[k] ? list[k]->number() : -1;
}

// Returns 0, the failure result of write_domain_file, so callers can return it directly. Call it
// right after the failing library call, since the text is taken from the library's last error.
int fail(std::string* error_text, const char* message_to_stderr) {
  if (message_to_stderr) std::fputs(message_to_stderr, stderr);
  if (error_text) *error_text = df_last_error();
  return 0;
}

}  // namespace

// Both filters are optional; type_filter is indexed by element type and pid_filter by family
// number. Returns how many elements reached the callback. The numbering pass and the writing pass
// must use the same filters, or an element could refer to a node that was never written.
int enumerate_elements_in_write_order(unstruct_mesh* mesh, const int* pid_filter, const int* type_filter,
                                      int marked_only, element_enum_fn callback, void* data) {
  select_ctx c{pid_filter, family_max_number(), marked_only, callback, data, 0};
  for (int type : write_element_order) {
    if (type_filter && !type_filter[type]) continue;
    if (mesh->n_elements(type) == 0) continue;
    mesh->enumerate_elements(type, visit_selected, &c);
  }
  return c.visited;
}

// Returns 1 on success and 0 on failure. It overwrites number() on the mesh: vertices go from -2
// (not selected) to a counting number, then to -1 (candidate), then to their position in the file.
// Nodes come before elements because element records store those positions, and couplings,
// periodic pairs and results use the same numbering.
int write_domain_file(unstruct_mesh* mesh, df_handle h, const int* type_filter, const int* pid_filter,
                      int nresults, df_result_source results, int marked_only, std::string* error_text) {
  const bool filtered = type_filter || pid_filter || marked_only;

  // 1-2. Number the vertices to write, checking periodic twins on the way.
  mesh->enumerate_vertices([](base_vertex* v, void*) { v->set_number(-2); }, nullptr);
  struct count_ctx {
    int n = 0;
    int pairs = 0;
  } cc;
  auto take_vertex = [](base_vertex* v, count_ctx& c) {
    // Elements share vertices, so this test makes each vertex count once however many elements
    // lead to it.
    if (v->number() != -2) return;
    v->set_number(c.n++);
    base_vertex* t = v->ptwin();
    if (!t) return;
    if (t->ptwin() != v) {
      myprintf("twins corrupt! fixing\n");
      // A twin link must be mutual. When it is not, only this vertex's link is cleared, which
      // keeps the pair out of the later passes.
      v->set_ptwin(nullptr);
    } else if (t->number() >= 0) {
      // A pair is counted from its second member: the first finds its twin still at -2, the second
      // finds it numbered. A vertex that is its own twin is counted here but not stored later, so
      // the total is an upper bound.
      ++c.pairs;
    }
  };
  if (!filtered) {
    struct wrap {
      count_ctx* c;
      decltype(take_vertex)* f;
    } w{&cc, &take_vertex};
    mesh->enumerate_vertices([](base_vertex* v, void* u) { (*static_cast<wrap*>(u)->f)(v, *static_cast<wrap*>(u)->c); },
                             &w);
  } else {
    struct wrap {
      count_ctx* c;
      decltype(take_vertex)* f;
    } w{&cc, &take_vertex};
    (void)enumerate_elements_in_write_order(
        mesh, pid_filter, type_filter, marked_only,
        [](element* e, void* u) {
          wrap& x = *static_cast<wrap*>(u);
          for (int k = 0; k < e->n_verts(); ++k)
            if (e->vert(k)) (*x.f)(e->vert(k), *x.c);
        },
        &w);
  }
  const int N = cc.n;
  const int P = cc.pairs;

  // 3. Buffers.
  vertex_pass vp;
  vp.h = h;
  vp.filtered = filtered;
  try {
    // A small mesh gets buffers of just N entries, and the node pass flushes when that size is
    // reached. With 70000 nodes, 65536 go out first and the remaining 4464 in the final flush.
    const std::size_t chunk = static_cast<std::size_t>(N < k_node_chunk ? N : k_node_chunk);
    vp.dims.reserve(static_cast<std::size_t>(N));
    vp.pairs.reserve(2 * static_cast<std::size_t>(P));
    vp.xyz.resize(3 * chunk);
    vp.numbers.resize(chunk);
  } catch (const std::bad_alloc&) {
    std::fputs("Can't write vertices!!  out of memory\n", stderr);
    if (error_text) *error_text = "Can't write vertices!!  out of memory";
    return 0;
  }

  // 4. Numbered vertices are candidates (-1); the others stay at -2.
  mesh->enumerate_vertices(
      [](base_vertex* v, void*) {
        // The counting numbers followed the selection order, whereas file positions follow vertex
        // enumeration. Clearing them also lets a number of 0 or more mean "already placed in the
        // file" during the node pass.
        if (v->number() >= 0) v->set_number(-1);
      },
      nullptr);

  // 5. Nodes.
  mesh->enumerate_vertices(
      [](base_vertex* v, void* u) {
        vertex_pass& p = *static_cast<vertex_pass*>(u);
        // A candidate whose first() is null gets no position, so fewer than N nodes may be
        // written. Later steps therefore use vp.next, not N.
        if (p.failed || v->number() != -1 || !v->first()) return;
        const int pos = p.next++;
        v->set_number(pos);
        vec3 x;
        v->get_double(x);
        const std::size_t b = static_cast<std::size_t>(p.buffered);
        p.xyz[3 * b] = x.pt[0];
        p.xyz[3 * b + 1] = x.pt[1];
        p.xyz[3 * b + 2] = x.pt[2];
        p.numbers[b] = v->extnum();
        p.dims.push_back(static_cast<int16_t>(v->dim()));
        base_vertex* t = v->ptwin();
        // The pair is stored when its later member is placed. For twins at positions 3 and 40,
        // nothing is stored at 3, because the other is still -1; at 40 the entries 40, 3 are
        // added.
        if (t && t->number() >= 0 && t != v) {
          p.pairs.push_back(pos);
          p.pairs.push_back(t->number());
        }
        if (++p.buffered == static_cast<int>(p.numbers.size())) flush_nodes(p);
      },
      &vp);
  if (!flush_nodes(vp)) return fail(error_text, "error writing out mesh\n");

  // 6. Elements.
  element_pass ep;
  ep.h = h;
  ep.nodes_written = vp.next;
  ep.collect_bc = mesh->n_bcfields() > 0;
  // Sized for the widest element, so a full chunk of any type fits and the buffer never grows
  // during the pass.
  ep.records.resize(static_cast<std::size_t>(k_element_chunk) * (MAX_ELEMENT_NODES + 2));
  (void)enumerate_elements_in_write_order(mesh, pid_filter, type_filter, marked_only, write_element, &ep);
  drain_elements(ep);
  // Tested before the flush, because this case sets failed too and would otherwise be reported
  // with an unrelated library error.
  if (ep.internal_error) {
    std::fputs("internal error: an element references a vertex that was not written\n", stderr);
    if (error_text) *error_text = "internal error: an element references a vertex that was not written";
    return 0;
  }
  if (!flush_elements(ep)) return fail(error_text, "error writing out elements\n");

  // 7.
  GB_ASSERT(static_cast<int>(vp.pairs.size() / 2) <= P);

  // 8. Families.
  {
    std::vector<const char*> names;
    std::vector<int> pids;
    const int top = family_max_number();
    for (int i = 0; i <= top; ++i) {
      const char* name = family_name_or_null(i);
      // Unused family numbers are skipped but the real ones are kept: families 0 and 2 give two
      // names with pids 0 and 2, matching the ids stored in the element records.
      if (!name) continue;
      names.push_back(name);
      pids.push_back(i);
    }
    if (df_add_families(h, static_cast<int>(names.size()), names.data(), pids.data()) != 0)
      return fail(error_text, "error writing families\n");
  }

  // 9. Couplings: the unstructured ones, then the structured ones, each kind in one run, since
  // members can be added only to the most recent list.
  {
    struct coupling_ctx {
      df_handle h;
      int kind;
      bool failed;
      std::vector<int> a, b;
    } c{h, 1, false, {}, {}};
    for (int kind : {1, 0}) {
      c.kind = kind;
      mesh->enumerate_couplings(
          [](coupling_info* ci, void* u) {
            coupling_ctx& x = *static_cast<coupling_ctx*>(u);
            if (x.failed || ci->kind != x.kind) return;
            coupling_positions(ci->coarse, ci->n_coarse_entries(), x.a);
            coupling_positions(ci->fine, ci->n_fine_entries(), x.b);
            const int rc = ci->kind == 1
                               ? df_add_unstruct_coupling(x.h, ci->nunstruct[0], x.a.data(), ci->nunstruct[1], x.b.data())
                               : df_add_coupling(x.h, ci->ncoarse, x.a.data(), ci->nfine, x.b.data());
            if (rc != 0) x.failed = true;
          },
          &c);
      if (c.failed) return fail(error_text, nullptr);
    }
  }

  // 10. Node dimensions.
  if (df_write_node_dimensions(h, vp.dims.data()) != 0) return fail(error_text, "error writing node dimension\n");

  // 11. Periodic pairs.
  if (!vp.pairs.empty()) {
    // Splits the flat list into two of equal length, where entry k of the first is the twin of
    // entry k of the second.
    const std::size_t n = vp.pairs.size() / 2;
    std::vector<int> first(n), second(n);
    for (std::size_t k = 0; k < n; ++k) {
      first[k] = vp.pairs[2 * k];
      second[k] = vp.pairs[2 * k + 1];
    }
    int i = df_add_domain(h, "periodic_nodes_0", 0, 0, -2);
    if (i < 0 || df_add_domain_members(h, i, static_cast<int>(n), first.data()) != 0) return fail(error_text, nullptr);
    i = df_add_domain(h, "periodic_nodes_1", 0, 0, -2);
    if (i < 0 || df_add_domain_members(h, i, static_cast<int>(n), second.data()) != 0) return fail(error_text, nullptr);
  }

  // 12. Text parameters.
  for (int i = 0; i < mesh->n_text_params(); ++i) {
    const char* name = mesh->text_param_name(i);
    const char* value = mesh->text_param_value(i);
    if (!name || !value) continue;
    if (df_add_string_domain(h, name, value) < 0) return fail(error_text, "error wrting string domains\n");
  }

  // 13. Caller's results.
  for (int i = 0; i < nresults && results; ++i) {
    df_result_set r;
    results(i, &r);
    if (!r.values) continue;
    int first = r.first, last = r.last;
    // An empty range means all written elements: with 100 nodes and 40 elements it becomes 100 to
    // 139.
    if (first > last) {
      first = ep.nodes_written;
      last = ep.nodes_written + ep.written - 1;
    }
    const int rc = df_write_results(h, r.name, first, last, r.kind == 1 ? REAL_RESULTS : DOUBLE_RESULTS, r.values);
    // Released before rc is checked, so a failed write does not leak the array. Values handed over
    // as owned must come from malloc.
    if (r.owned) std::free(r.values);
    if (rc < 0) return fail(error_text, "error writing results\n");
  }

  // 14. Boundary-condition fields.
  if (ep.collect_bc) {
    GB_ASSERT(static_cast<int>(ep.bc_indices.size()) == ep.written);
    std::vector<double> values(ep.bc_indices.size());
    std::string name;
    for (int f = 0; f < mesh->n_bcfields(); ++f) {
      const char* field = mesh->get_bcfield(f);
      if (!field || mesh->compare_name(field) == 0) continue;
      // Starts as an empty range, so a field that leaves both bounds untouched is skipped.
      int lo = 0, hi = -1;
      mesh->get_bcfield_values(f, ep.bc_indices.data(), ep.written, &lo, &hi, values.data());
      if (lo > hi) continue;
      name = "PARAM:";
      name += field;
      // lo and hi count elements in write order, so they are shifted past the nodes. With 100
      // nodes and a range of 2 to 5, the file range is 102 to 105 and the data starts at
      // values[2].
      if (df_write_results(h, name.c_str(), ep.nodes_written + lo, ep.nodes_written + hi, DOUBLE_RESULTS,
                           values.data() + lo) < 0)
        return fail(error_text, "error writing results\n");
    }
  }
  return 1;
}

}  // namespace gridbrick
