// The model allocator: every record of the geometry model comes from here, and the bytes asked for
// are counted so that a failure can say how much the model already held.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace gridbrick {

// A block of at least max(size, 1) bytes; never null (exhaustion prints and throws GridbrickError).
void* proj_malloc(uint64_t size);
// Resizes a block (null allocates), keeping its contents up to the smaller size; never null.
void* proj_realloc(void* block, uint64_t size);
// Returns a block; null is ignored.
void proj_free(void* block);
// Raw record storage for the model's records; constructors and destructors run around them.
inline void* proj_new(uint64_t size) { return proj_malloc(size); }
inline void proj_delete(void* block) { proj_free(block); }

// Sum of the sizes (at least 1 each) of all proj_malloc calls.
uint64_t proj_bytes_requested();
// Non-zero while allocator and model accessors must take the process-wide lock; never set here.
[[nodiscard]] int proj_lock_enabled();
// Releases a mapped model space; there is none, so it returns at once.
void unmap_model();

// Typed helpers over the allocator.
template <class T, class... A>
T* proj_make(A&&... args) {
  return new (proj_malloc(sizeof(T))) T(std::forward<A>(args)...);
}
template <class T>
void proj_destroy(T* p) {
  if (!p) return;
  p->~T();
  proj_free(p);
}
// A copy of a text in the model allocator (null for null).
char* proj_strdup(const char* text);

}  // namespace gridbrick
