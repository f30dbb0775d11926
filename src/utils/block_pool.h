// Size-class block pools for the many small nodes of the meshing code: blocks are carved from
// large chunks and recycled by exact size. Every block is aligned to 16 bytes.
#pragma once

#include <cstddef>

namespace gridbrick {

// Pool chunks are this large; a larger request gets an allocation of its own.
constexpr std::size_t pool_chunk_size = 32768;
constexpr std::size_t pool_alignment = 16;

// A block of at least size bytes (sizes are rounded up to 16). With locked set the pool mutex
// is held for the call: callers on worker threads pass it.
void* my_new(std::size_t size, int locked);
// Returns a block of that size to its size class.
void my_delete(void* block, std::size_t size, int locked);

// Bytes taken from the system for pool chunks so far.
std::size_t pool_bytes_taken();

}  // namespace gridbrick
