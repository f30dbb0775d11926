// Prints the number of volume elements of a domain file ("elements N").
#include <cstdio>

#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "mesh/mesh_io.h"
#include "mesh/std_mesh.h"

using namespace gridbrick;

namespace {
// Loads the whole mesh, with the reader's messages swallowed by a silent printer, and adds up the
// per-type element counts.
int quiet(const char*, ...) { return 0; }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  std_mesh* m = std_mesh_create();
  const df_handle h = df_open(argv[1], DF_MODE_READ, UNSTRUCTURED_FILE);
  if (h < 0 || read_domain_file(m, h, quiet, 1, 0) != 1) {
    std::fprintf(stderr, "could not read %s\n", argv[1]);
    return 1;
  }
  (void)df_close(h);
  int n = 0;
  // Only these four types enter the sum, so shells such as QUAD_4 in the same file do not change
  // the result.
  for (int type : {TETRA_4, PYRA_5, PENTA_6, HEXA_8}) n += m->n_elements(type);
  std::printf("elements %d\n", n);
  return 0;
}
