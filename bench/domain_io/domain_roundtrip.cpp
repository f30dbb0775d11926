// Reads a domain file into a new std_mesh and writes that mesh to another file, or writes the
// benchmark's block of n x n x n HEXA_8: a tool to check that changes to the store or the reader
// leave the written bytes as they were (compare the outputs of two builds past the 8 header bytes
// that hold the time stamp).
//
//   bench_domain_roundtrip IN OUT
//   bench_domain_roundtrip -block N OUT
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mesh/domain_file.h"
#include "mesh/mesh_io.h"
#include "mesh/std_mesh.h"
#include "utils/family_table.h"

#include "../models/unit_block.h"

using namespace gridbrick;

int main(int argc, char** argv) {
  std_mesh* mesh = nullptr;
  const char* out = nullptr;
  if (argc == 4 && std::strcmp(argv[1], "-block") == 0) {
    const int n = std::atoi(argv[2]);
    if (n < 1 || n > 400) return 1;
    mesh = bench_models::unit_hexa_block(n);
    out = argv[3];
  } else if (argc == 3) {
    mesh = std_mesh_create();
    df_handle h = df_open(argv[1], DF_MODE_READ, 0);
    if (h < 0 || !read_domain_file(mesh, h, myprintf, 1, 0)) {
      std::fprintf(stderr, "read failed: %s\n", df_last_error());
      return 1;
    }
    (void)df_close(h);
    out = argv[2];
  } else {
    std::fprintf(stderr, "usage: %s IN OUT | -block N OUT\n", argv[0]);
    return 1;
  }
  df_handle h = df_open(out, DF_MODE_WRITE, UNSTRUCTURED_FILE);
  if (h < 0 || !write_domain_file(mesh, h, nullptr, nullptr, 0, nullptr, 0, nullptr) || df_close(h) != 0) {
    std::fprintf(stderr, "write failed: %s\n", df_last_error());
    return 1;
  }
  std::printf("%d vertices, %d elements\n", mesh->n_vertices(), mesh->n_elements(0));
  std_mesh_delete(mesh);
  return 0;
}
