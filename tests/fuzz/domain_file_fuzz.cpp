// Fuzz target: any byte string as a domain file read into a new std_mesh.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mesh/domain_file.h"
#include "mesh/mesh_io.h"
#include "mesh/std_mesh.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace {

// The library reads files by path: each input goes to one file in a private directory.
const std::string& input_path() {
  static std::string path;
  if (path.empty()) {
    char tmpl[] = "/tmp/gb_domain_fuzz_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    path = std::string(tmpl) + "/input.dom";
    static std::string dir = tmpl;
    std::atexit([] { rmdir(dir.c_str()); });
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace gridbrick;
  const std::string& path = input_path();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  const df_handle h = df_open(path.c_str(), DF_MODE_READ, 0);
  if (h >= 0) {
    std_mesh* mesh = std_mesh_create();
    (void)read_domain_file(mesh, h, silent_printer, 1, 1);
    std_mesh_delete(mesh);
    (void)df_close(h);
  }
  clear_family_table();
  std::remove(path.c_str());
  return 0;
}
