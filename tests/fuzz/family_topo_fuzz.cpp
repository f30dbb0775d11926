// Fuzz target over the family_topo reader: the bytes before the first NUL are a current-layout
// boco file (a fixed small one when there is no NUL), the bytes after it the family_topo file
// that assigns its families to entities.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/boco.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace {

// The directory is made on the first call and shared by later ones. mkdtemp rewrites the X's in
// place, so tmpl has to be a writable array. At exit rmdir succeeds only on an empty directory, so
// both input files must be gone by then.
const std::string& scratch_dir() {
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/gb_topo_fuzz_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    std::atexit([] { rmdir(dir.c_str()); });
  }
  return dir;
}

// A size of zero skips fwrite but still leaves an empty file behind, replacing one of the same
// name.
void write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

const char k_boco[] =
    "\"WALL\" \"WALLS\" \"NOSLIP\" 1.5-3 2\n"
    "\"INLET\" \"INFLOW\" \"VELOC\" 1 2 3\n"
    "\"OUTLET\" \"PRESS\" 0\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace gridbrick;
  static bool once = [] {
    if (!std::freopen("/dev/null", "w", stdout)) return false;
    set_messages_enabled(0);
    return true;
  }();
  (void)once;
  const std::string boco = scratch_dir() + "/input.boco", topo = scratch_dir() + "/input.topo";
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  // With ten bytes and the NUL at offset 4, the boco file gets 4 bytes and the topo file 10 - 4 -
  // 1 = 5. A NUL in last place gives an empty topo file.
  if (nul) {
    write_file(boco, data, static_cast<size_t>(nul - data));
    write_file(topo, nul + 1, size - static_cast<size_t>(nul - data) - 1);
  } else {
    // The literal's own terminating NUL is left out of the file.
    write_file(boco, reinterpret_cast<const uint8_t*>(k_boco), sizeof k_boco - 1);
    write_file(topo, data, size);
  }
  if (bc_read_file_with_topo(boco.c_str(), topo.c_str()) == 0) {
    for (int mode = 1; mode <= boco_modes; ++mode) {
      int entities = 0, rows = 0;
      (void)bc_num(mode, &entities, &rows);
      // The caps of 64 entities and 16 rows bound the queries per mode, whatever counts the input
      // leads to.
      for (int e = 1; e <= entities && e <= 64; ++e) {
        int error = 0;
        const int n = bc_nboco(mode, e, &error);
        for (int r = 0; r < n && r < 16; ++r) {
          float values[boco_values];
          (void)bc_value(mode, e, r, values);
        }
      }
    }
  }
  // Runs after a refused read too, so families from one input do not carry over into the next.
  clear_family_table();
  std::remove(boco.c_str());
  std::remove(topo.c_str());
  return 0;
}
