#include "cartesian/modes/wrapfit/wrapfit.h"

#include "cartesian/fitting/offset_layer.h"
#include "cartesian/fitting/output_check.h"
#include "cartesian/dual/vertex_passes.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"
#include "utils/messages.h"

namespace gridbrick {

void cell_vertex_map::alloc(int n) {
  if (!vertices.empty()) return;
  vertices.assign(static_cast<std::size_t>(n > 0 ? n : 0), nullptr);
  values.assign(vertices.size(), 0);
}

void cell_vertex_map::clear() {
  vertices = std::vector<base_vertex*>();
  values = std::vector<int>();
}

// A host mesh given with -inflate gets only the offset layer; its vertices take the dimensions of
// the elements around them first, since a file does not carry them. Where the layer's repair
// passes leave inverted elements, the run fails naming them instead of writing the mesh.
int run_wrapfit(CartMesh& mesh) {
  if (!mesh.uns_mesh || mesh.uns_mesh->n_elements(HEXA_8) == 0) {
    message_printer()("Error: -inflate needs a host mesh with HEXA_8 elements\n");
    return 1;
  }
  set_vertex_dims_by_elements(*mesh.uns_mesh);
  const int rc = create_offset_layer(mesh);
  if (rc) return rc;
  return check_mesh_before_writing(*mesh.uns_mesh, "the offset layer", mesh.n_threads);
}

}  // namespace gridbrick
