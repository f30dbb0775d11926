// The allocation of the store's bulk arrays: from a huge page (2 MiB) on they start on a huge-page
// boundary, so that a system backing all memory with transparent huge pages can give them whole
// ones. They do not ask for huge pages: where free memory is short, each fault of an advised range
// waits for the kernel to reclaim or compact a 2 MiB run. On the surface smoothing of a million
// shells the advice gained nothing (wall, user and sys the same within the noise of a loaded
// machine), while the same advice cost the mesh store and the Cartesian pools several times their
// page-fault time.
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
