// The element list of a read-only scan, gathered by the mesh's own walk.
#include "mesh/element_scan.h"

namespace gridbrick {

std::vector<element*> elements_of_types(unstruct_mesh& mesh, unsigned mask) {
  std::vector<element*> out;
  mesh.enumerate_elements_mask(
      mask, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &out, 0, 0);
  return out;
}

}  // namespace gridbrick
