// The allocation of the store's bulk arrays on huge pages.
#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "smoothing/smoother_mesh/smoother_mesh.h"

namespace gridbrick {

namespace {
constexpr std::size_t k_huge_page = std::size_t(2) << 20;
}  // namespace

void* smoother_block_try_alloc(std::size_t bytes) noexcept {
  void* p = nullptr;
  if (bytes >= k_huge_page) {
    if (posix_memalign(&p, k_huge_page, bytes) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    (void)madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return p;
  }
  return std::malloc(bytes ? bytes : 1);
}

void* smoother_block_alloc(std::size_t bytes) {
  void* p = smoother_block_try_alloc(bytes);
  if (!p) throw std::bad_alloc();
  return p;
}

void smoother_block_free(void* p) noexcept { std::free(p); }

}  // namespace gridbrick
