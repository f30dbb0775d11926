// Fuzz target: any byte string as a domain file loaded into a smoother mesh, checked and repaired.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/smoother_mesh_loader.h"
#include "utils/family_table.h"

namespace {

// The loader reads files by path: each input goes to one file in a private directory.
const std::string& input_path() {
  static std::string path;
  if (path.empty()) {
    char tmpl[] = "/tmp/gb_smoother_fuzz_XXXXXX";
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
  int result = 0;
  float lo[3], hi[3];
  smoother_mesh* mesh = read_smoother_mesh(path.c_str(), lo, hi, 0, 1, 1, 1, &result);
  delete mesh;
  clear_family_table();
  std::remove(path.c_str());
  return 0;
}
