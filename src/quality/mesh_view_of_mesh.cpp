// The neutral mesh view of an in-memory mesh, numbered and ordered as the domain-file writer
// writes it: vertices with elements in enumeration order, elements type by type in write order,
// hexahedra and quadrilaterals turned from the store's bit-coded corners into cyclic ones, every
// named family, and the coupling records with -1 for a vertex that would not be written.
#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "mesh/mesh_io.h"
#include "mesh/unstruct_mesh.h"
#include "quality/mesh_view.h"
#include "utils/family_table.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

struct element_ctx {
  mesh_view* view;
  int n_nodes;
  bool broken = false;
};

// The element's node numbers in the file's corner order at out; false when one is not a node of
// the view.
bool element_nodes(const element* e, int type, int n_nodes, int* out) {
  bool whole = true;
  const int n = e->n_verts();
  for (int k = 0; k < n; ++k) {
    const base_vertex* p = e->vert(k);
    const int number = p ? p->number() : -1;
    if (number < 0 || number >= n_nodes) whole = false;
    out[k] = number;
  }
  if (type == HEXA_8 || type == HEXA_20 || type == HEXA_27) {
    std::swap(out[2], out[3]);
    std::swap(out[6], out[7]);
  } else if (type == QUAD_4 || type == QUAD_8 || type == QUAD_9) {
    std::swap(out[2], out[3]);
  }
  return whole;
}

void add_element(element* e, void* user) {
  element_ctx& c = *static_cast<element_ctx*>(user);
  mesh_view& v = *c.view;
  const int type = e->type();
  if (v.sections.empty() || v.sections.back().type != type) {
    v.sections.emplace_back();
    v.sections.back().type = type;
  }
  mesh_view::section& s = v.sections.back();
  const std::size_t at = s.nodes.size();
  s.nodes.resize(at + static_cast<std::size_t>(e->n_verts()));
  if (!element_nodes(e, type, c.n_nodes, s.nodes.data() + at)) c.broken = true;
  s.family.push_back(e->id());
}

// Elements per chunk of the node lists filled on the workers.
constexpr int element_chunk = 4096;

// The elements in write order, their runs of one type laid out here, and their node lists and
// families filled on the workers: each node number is a read of a vertex far from the last one,
// and the reads of different elements do not wait for each other. False, with nothing added,
// when a run holds elements of different corner counts (then the single pass does it).
bool add_elements_on_workers(unstruct_mesh& mesh, element_ctx& c, int threads) {
  struct run {
    std::size_t first;  // in the list
    int type;
    int corners;
  };
  std::vector<element*> list;
  std::vector<run> runs;
  list.reserve(static_cast<std::size_t>(mesh.n_elements(0)));
  struct gather {
    std::vector<element*>* list;
    std::vector<run>* runs;
    bool uneven;
  } g{&list, &runs, false};
  (void)enumerate_elements_in_write_order(
      &mesh, nullptr, nullptr, 0,
      [](element* e, void* u) {
        gather& g = *static_cast<gather*>(u);
        const int type = e->type();
        if (g.runs->empty() || g.runs->back().type != type) g.runs->push_back({g.list->size(), type, e->n_verts()});
        if (e->n_verts() != g.runs->back().corners) g.uneven = true;
        g.list->push_back(e);
      },
      &g);
  if (g.uneven) return false;
  mesh_view& v = *c.view;
  v.sections.resize(runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::size_t end = r + 1 < runs.size() ? runs[r + 1].first : list.size();
    mesh_view::section& s = v.sections[r];
    s.type = runs[r].type;
    resize_on_touched_pages(s.nodes, (end - runs[r].first) * static_cast<std::size_t>(runs[r].corners), threads);
    resize_on_touched_pages(s.family, end - runs[r].first, threads);
  }
  std::atomic<bool> broken{false};
  auto fill = [&](int first, int end) {
    // The run of the chunk's first element, then onwards as the chunk crosses into the next.
    std::size_t r = static_cast<std::size_t>(
        std::upper_bound(runs.begin(), runs.end(), static_cast<std::size_t>(first),
                         [](std::size_t i, const run& x) { return i < x.first; }) -
        runs.begin() - 1);
    bool whole = true;
    for (int i = first; i < end; ++i) {
      const std::size_t at = static_cast<std::size_t>(i);
      while (r + 1 < runs.size() && runs[r + 1].first <= at) ++r;
      mesh_view::section& s = v.sections[r];
      const std::size_t k = at - runs[r].first;
      const element* e = list[at];
      whole = element_nodes(e, s.type, c.n_nodes, s.nodes.data() + k * static_cast<std::size_t>(runs[r].corners)) && whole;
      s.family[k] = e->id();
    }
    if (!whole) broken.store(true, std::memory_order_relaxed);
  };
  enumerate_chunks(static_cast<int>(list.size()), element_chunk, threads, fill);
  if (broken.load()) c.broken = true;
  return true;
}

void add_positions(base_vertex** list, int n, std::vector<int>& out) {
  for (int k = 0; k < n; ++k) out.push_back(list && list[k] && list[k]->number() >= 0 ? list[k]->number() : -1);
}

}  // namespace

int mesh_view_from_mesh(unstruct_mesh& mesh, mesh_view& out, std::string* error, int threads) {
  out = mesh_view();
  try {
    // Positions: the vertices that carry an element, in enumeration order (the writer skips the rest).
    // Room for all of them at once: grown by doubling, a list of millions is copied over and over.
    reserve_on_touched_pages(out.nodes, static_cast<std::size_t>(std::max(0, mesh.n_vertices())), threads);
    mesh.enumerate_vertices(
        [](base_vertex* v, void* user) {
          mesh_view& view = *static_cast<mesh_view*>(user);
          if (!v->first()) {
            v->set_number(-1);
            return;
          }
          v->set_number(static_cast<int>(view.nodes.size()));
          vec3 p;
          v->get_double(p);
          view.nodes.push_back(p);
        },
        &out);
    element_ctx c{&out, static_cast<int>(out.nodes.size())};
    if (threads <= 1 || mesh.n_elements(0) < 2 * element_chunk || !add_elements_on_workers(mesh, c, threads)) {
      out.sections.clear();
      (void)enumerate_elements_in_write_order(&mesh, nullptr, nullptr, 0, add_element, &c);
    }
    if (c.broken) {
      if (error) *error = "an element has a vertex that is not in the mesh";
      return 1;
    }
    const int top = family_max_number();
    for (int i = 0; i <= top; ++i)
      if (const char* name = family_name_or_null(i)) out.families.push_back({i, name});
    mesh.enumerate_couplings(
        [](coupling_info* ci, void* user) {
          mesh_view& view = *static_cast<mesh_view*>(user);
          if (ci->kind == 1) {
            view.unstruct_couplings.push_back(ci->nunstruct[0]);
            view.unstruct_couplings.push_back(ci->nunstruct[1]);
            add_positions(ci->coarse, ci->n_coarse_entries(), view.unstruct_couplings);
            add_positions(ci->fine, ci->n_fine_entries(), view.unstruct_couplings);
          } else {
            view.couplings.insert(view.couplings.end(), {ci->ncoarse[0], ci->ncoarse[1], ci->nfine[0], ci->nfine[1]});
            add_positions(ci->coarse, ci->n_coarse_entries(), view.couplings);
            add_positions(ci->fine, ci->n_fine_entries(), view.couplings);
          }
        },
        &out);
  } catch (const std::bad_alloc&) {
    out = mesh_view();
    if (error) *error = "out of memory viewing the mesh";
    return 1;
  }
  return 0;
}

}  // namespace gridbrick
