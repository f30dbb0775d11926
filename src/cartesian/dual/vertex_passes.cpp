// Loose-vertex deletion and vertex dimensions from the incident elements.
#include "cartesian/dual/vertex_passes.h"

#include <vector>

#include "mesh/element.h"
#include "mesh/std_mesh.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

void delete_loose_vertex(base_vertex* v, void* mesh) {
  if (v->first()) return;
  auto* m = static_cast<unstruct_mesh*>(mesh);
  if (auto* store = dynamic_cast<std_mesh*>(m))
    store->remove_vertex(v);
  else
    m->free_vertex(v);
}

void set_vertex_dim_by_elements(base_vertex* v, void*) {
  element* e = nullptr;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() < 3) {
      if (v->dim() == 3) v->set_dim(2);
      return;
    }
  }
  v->set_dim(3);
}

void delete_loose_vertices(unstruct_mesh& mesh) {
  // A store that frees vertices outright must not lose the vertex the walk stands on: the loose
  // ones are gathered first.
  if (dynamic_cast<std_mesh*>(&mesh)) {
    (void)mesh.enumerate_vertices(delete_loose_vertex, &mesh);
    return;
  }
  std::vector<base_vertex*> loose;
  (void)mesh.enumerate_vertices(
      [](base_vertex* v, void* u) {
        if (!v->first()) static_cast<std::vector<base_vertex*>*>(u)->push_back(v);
      },
      &loose);
  for (base_vertex* v : loose) mesh.free_vertex(v);
}

void set_vertex_dims_by_elements(unstruct_mesh& mesh) {
  (void)mesh.enumerate_vertices(set_vertex_dim_by_elements, nullptr);
}

}  // namespace gridbrick
