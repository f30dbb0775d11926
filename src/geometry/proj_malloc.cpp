// The model allocator over the process heap, with its byte count.
#include "geometry/proj_malloc.h"

#include <atomic>
#include <cstdlib>

#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {
std::atomic<uint64_t> g_bytes_requested{0};
int g_lock_flag = 0;

[[noreturn]] void exhausted(uint64_t n, bool with_count) {
  message_printer()("cannot allocate %ld bytes\n", static_cast<long>(n));
  if (with_count)
    message_printer()("space_allocated = %ld\n", static_cast<long>(g_bytes_requested.load()));
  // The library never ends the process; the run driver turns this into the exit status.
  out_of_memory();
}
}  // namespace

void* proj_malloc(uint64_t size) {
  uint64_t n = size <= 1 ? 1 : size;
  g_bytes_requested.fetch_add(n, std::memory_order_relaxed);
  if (n > SIZE_MAX) exhausted(n, true);
  void* p = std::malloc(static_cast<size_t>(n));
  if (!p) exhausted(n, true);
  return p;
}

void* proj_realloc(void* block, uint64_t size) {
  uint64_t n = size <= 1 ? 1 : size;
  if (n > SIZE_MAX) exhausted(n, false);
  void* p = std::realloc(block, static_cast<size_t>(n));
  if (!p) exhausted(n, false);
  return p;
}

void proj_free(void* block) { std::free(block); }

uint64_t proj_bytes_requested() { return g_bytes_requested.load(); }

int proj_lock_enabled() { return g_lock_flag; }

void unmap_model() {}

char* proj_strdup(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* p = static_cast<char*>(proj_malloc(n));
  std::memcpy(p, text, n);
  return p;
}

}  // namespace gridbrick
