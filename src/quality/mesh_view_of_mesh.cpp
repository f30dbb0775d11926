// The neutral mesh view of an in-memory mesh, numbered and ordered as the domain-file writer
// writes it: vertices with elements in enumeration order, elements type by type in write order,
// hexahedra and quadrilaterals turned from the store's bit-coded corners into cyclic ones, every
// named family, and the coupling records with -1 for a vertex that would not be written.
#include <new>

#include "mesh/mesh_io.h"
#include "mesh/unstruct_mesh.h"
#include "quality/mesh_view.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

struct element_ctx {
  mesh_view* view;
  int n_nodes;
  bool broken = false;
};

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
  for (int k = 0; k < e->n_verts(); ++k) {
    const base_vertex* p = e->vert(k);
    const int n = p ? p->number() : -1;
    if (n < 0 || n >= c.n_nodes) c.broken = true;
    s.nodes.push_back(n);
  }
  if (type == HEXA_8 || type == HEXA_20 || type == HEXA_27) {
    std::swap(s.nodes[at + 2], s.nodes[at + 3]);
    std::swap(s.nodes[at + 6], s.nodes[at + 7]);
  } else if (type == QUAD_4 || type == QUAD_8 || type == QUAD_9) {
    std::swap(s.nodes[at + 2], s.nodes[at + 3]);
  }
  s.family.push_back(e->id());
}

void add_positions(base_vertex** list, int n, std::vector<int>& out) {
  for (int k = 0; k < n; ++k) out.push_back(list && list[k] && list[k]->number() >= 0 ? list[k]->number() : -1);
}

}  // namespace

int mesh_view_from_mesh(unstruct_mesh& mesh, mesh_view& out, std::string* error) {
  out = mesh_view();
  try {
    // Positions: the vertices that carry an element, in enumeration order (the writer skips the rest).
    mesh.enumerate_vertices([](base_vertex* v, void*) { v->set_number(-1); }, nullptr);
    mesh.enumerate_vertices(
        [](base_vertex* v, void* user) {
          mesh_view& view = *static_cast<mesh_view*>(user);
          if (!v->first()) return;
          v->set_number(static_cast<int>(view.nodes.size()));
          vec3 p;
          v->get_double(p);
          view.nodes.push_back(p);
        },
        &out);
    element_ctx c{&out, static_cast<int>(out.nodes.size())};
    (void)enumerate_elements_in_write_order(&mesh, nullptr, nullptr, 0, add_element, &c);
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
