// Fuzz target over the boundary-condition readers: any bytes as a boco file (either layout) and,
// the same bytes, as a family_boco stream read into the family registry.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "utils/boco.h"
#include "utils/family_boco.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace {

const std::string& input_path() {
  static std::string path;
  if (path.empty()) {
    char tmpl[] = "/tmp/gb_boco_fuzz_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    path = std::string(tmpl) + "/input.boco";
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
  const std::string& path = input_path();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  if (bc_read_file(path.c_str()) == 0) {
    // Every query over what was read stays inside the tables.
    for (int mode = 1; mode <= boco_modes; ++mode) {
      int entities = 0, rows = 0;
      (void)bc_num(mode, &entities, &rows);
      for (int e = 1; e <= entities && e <= 64; ++e) {
        int error = 0;
        const int n = bc_nboco(mode, e, &error);
        for (int r = 0; r < n && r < 16; ++r) {
          char first[6], second[6];
          float values[boco_values];
          (void)bc_flag(mode, e, r, first, second);
          (void)bc_value(mode, e, r, values);
        }
      }
    }
  }
  std::vector<char> buf(data, data + size);
  buf.push_back('\n');
  if (FILE* s = fmemopen(buf.data(), buf.size(), "r")) {
    (void)read_family_boco_stream(s, silent_printer);
    std::fclose(s);
  }
  clear_family_table();
  std::remove(path.c_str());
  return 0;
}
