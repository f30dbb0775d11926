// Pieces shared by the sources of the standard store; not for other modules.
#pragma once

#include <cstddef>

#include "mesh/element.h"

namespace gridbrick {

void destroy_element_block(int type, void* block, int n);
void copy_std_element(element* dst, const element* src);

// Connected: at least one node slot, a node array, and node 0 set.
inline bool element_connected(const element* e) { return e->n_verts() > 0 && e->vert(0) != nullptr; }

// Prints the reason and stops: misuse that the program cannot continue from.
[[noreturn]] void std_mesh_fatal(const char* message);

}  // namespace gridbrick

namespace gridbrick {
// Byte size of the spare block of the store's allocator (0 when none); for tests.
std::size_t std_mesh_spare_size();
}  // namespace gridbrick
