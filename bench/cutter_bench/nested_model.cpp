// Writes the nested-cube model of the cutter benchmark: N^3 cubes of six tetrahedra over [0,4]^3
// (N a multiple of 4), the outer and inner box surfaces and the FLUID material point, without
// faces in the mesh so that the cut derives them (the opaque pass). With "holed" the mesh carries
// its faces but one triangle of the inner box (the automatic orphan search closes that hole).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cutter_fixture.h"

int main(int argc, char** argv) {
  const bool holed = argc == 4 && std::string(argv[3]) == "holed";
  if (argc != 3 && !holed) {
    std::printf("Usage: bench_cutter_model N dir [holed]\n");
    return 1;
  }
  const int n = std::atoi(argv[1]);
  if (n < 4 || n % 4 != 0) {
    std::printf("N must be a positive multiple of 4\n");
    return 1;
  }
  gridbrick::test::nested_options o;
  o.k = n / 4;
  o.faces = holed;
  o.drop_inner_face = holed;
  if (!gridbrick::test::write_nested(argv[2], o)) {
    std::printf("cannot write the model into %s\n", argv[2]);
    return 1;
  }
  std::printf("%d tetrahedra\n", n * n * n * 6);
  return 0;
}
