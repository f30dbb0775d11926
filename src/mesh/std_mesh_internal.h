// Pieces shared by the sources of the standard store; not for other modules.
#pragma once

#include <cstddef>

#include "mesh/element.h"

namespace gridbrick {

// An element block's slots are constructed as they are handed out: slots [0, used) hold objects,
// the rest is raw memory never touched. The last block grows in quarters to halves of the count,
// so a large mesh would otherwise clear and construct a fifth of its store for nothing.
// Raw memory for n objects of the type's std class, or null.
void* alloc_element_slots(int type, int n);
// Constructs the first n objects of a block from alloc_element_slots.
void construct_element_slots(int type, void* block, int n);
// Destroys the first n objects of a block (its handed-out slots) and frees it.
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
