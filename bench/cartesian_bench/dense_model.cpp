// Writes the dense model of the default-run benchmark (bench/models/dense_body.h: a bumpy closed
// body with four detached thin fins) as a domain file of triangles, or as a model file of one
// surface (the body-fitted mode meshes a model; given a domain file it dualises a volume mesh).
//
//   bench_dense_model -tris N -write PATH [-geodef PATH]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cartesian/cart_mesh.h"
#include "utils/messages.h"

#include "../models/dense_body.h"
#include "../models/faceted.h"
#include "../models/geodef_writer.h"

using namespace gridbrick;

namespace {

constexpr double pi = 3.14159265358979323846;

}  // namespace

int main(int argc, char** argv) {
  int n_tris = 500000;
  const char* write_path = nullptr;
  const char* geodef_path = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "-tris")) n_tris = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "-write")) write_path = argv[i + 1];
    else if (!std::strcmp(argv[i], "-geodef")) geodef_path = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 1;
    }
  }
  if (n_tris < 1000 || !write_path) {
    std::fprintf(stderr, "usage: bench_dense_model -tris N (at least 1000) -write PATH [-geodef PATH]\n");
    return 1;
  }
  set_messages_enabled(0);
  bench_models::triangle_soup s;
  bench_models::uniform_sequence jitter(0x243f6a8885a308d3ull);
  bench_models::add_bumpy_body(s, jitter, n_tris * 7 / 10, 1);
  // The fins take the rest: 4 fins of 6 faces of m x m quads (the shared slab edges are not
  // welded: the duplicates are coincident, as on many exports).
  const int m = static_cast<int>(std::sqrt(n_tris * 3.0 / 10.0 / 48.0));
  for (int k = 0; k < 4; ++k) bench_models::add_fin(s, jitter, k * pi / 2 + 0.3, m < 2 ? 2 : m, 2 + k);
  const std::size_t n = static_cast<std::size_t>(s.n_tris());
  if (geodef_path) {
    FILE* f = std::fopen(geodef_path, "w");
    const bool bad = !f || bench_models::write_geodef_header(f, 0.001) ||
                     bench_models::write_geodef_surface(f, s, "DENSE", "DENSE", 1.0) || bench_models::write_geodef_end(f, 1.0);
    if (f && std::fclose(f) != 0) return 1;
    if (bad) {
      std::fprintf(stderr, "cannot write %s\n", geodef_path);
      return 1;
    }
  }
  if (bench_models::write_domain_file(std::move(s), write_path) != 0) return 1;
  std::printf("triangles %zu\n", n);
  return 0;
}
