// Fuzz target over the two grid-file readers: the first byte picks the station file (define_grid
// commands) or the plain cell list, the rest is the file. A file either reads into a start grid
// whose divisions the grid coordinates hold, or is refused; a broken invariant is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cartesian/cart_mesh.h"
#include "cartesian/octree/initial_grid.h"
#include "utils/family_table.h"
#include "utils/messages.h"
#include "utils/params.h"

namespace {

const std::string& input_path() {
  static std::string path;
  if (path.empty()) {
    char tmpl[] = "/tmp/gb_grid_fuzz_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    path = std::string(tmpl) + "/input.grid";
    static std::string dir = tmpl;
    std::atexit([] { rmdir(dir.c_str()); });
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace gridbrick;
  static bool once = [] {
    if (!std::freopen("/dev/null", "w", stdout)) return false;
    set_messages_enabled(0);
    return true;
  }();
  (void)once;
  if (size == 0) return 0;
  const std::string& path = input_path();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
  std::fclose(f);
  params = new Params();
  create_cart_mesh();
  CartMesh* mesh = cart_mesh;
  if (data[0] & 1) {
    // Station files: the stations only (the cells of a large station grid are the memory limit's
    // business, not the reader's).
    if (read_grid_file(*mesh, path.c_str(), 0) == 0) {
      for (int a = 0; a < 3; ++a) {
        const int n = mesh->resolved.start_divisions[a];
        if (n < 2 || n > max_start_divisions) std::abort();
        if (!(mesh->resolved.bbox[0][a] < mesh->resolved.bbox[1][a])) std::abort();
      }
    }
  } else if (read_plain_grid_file(*mesh, path.c_str()) == 0) {
    for (int i = 0; i < mesh->n_cells; ++i) {
      const Hex* h = mesh->cells[i];
      for (int a = 0; a < 3; ++a)
        if (h->ijk[a] < 0 || h->ijk[a] + h->size[a] > mesh->resolved.axis_extent[a]) std::abort();
    }
  }
  delete cart_mesh;
  cart_mesh = nullptr;
  delete params;
  params = nullptr;
  clear_family_table();
  std::remove(path.c_str());
  return 0;
}
