// Loading a tetrahedral block from a domain file into a smoother mesh, without the mesh check
// and with it on 1 and 4 threads; medians of three runs.
//
//   bench_mesh_check [cells per side, default 94: about 5 million tetrahedra]
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "models/hex_block.h"
#include "models/tet_block.h"
#include "smoothing/smoother_mesh/mesh_check.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/smoother_mesh_loader.h"

using namespace gridbrick;

namespace {

// Writes a block of tetrahedra to a domain file in a temporary directory, then times how fast that
// file loads and how fast the loaded mesh is checked. write_block stores the nodes first, then the
// elements in chunks, then the node dimensions, and a failed step skips the writes after it. main
// loads and frees a mesh in each timed load, then loads one more that the checks on both thread
// counts share.
bool write_block(const bench_models::tet_block& b, const std::string& path) {
  const df_handle h = df_open(path.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  if (h < 0) return false;
  std::vector<double> xyz;
  xyz.reserve(b.pts.size() * 3);
  for (const vec3& p : b.pts) xyz.insert(xyz.end(), p.pt, p.pt + 3);
  bool ok = df_write_nodes(h, int(b.pts.size()), xyz.data()) == 0;
  const int n = int(b.pts.size());
  std::vector<int> rec;
  // A chunk holds at most 100,000 records of six ints, so the buffer stays at 600,000 ints however
  // large the block is.
  const long chunk = 100000;
  for (long at = 0; at < b.n_tets() && ok; at += chunk) {
    rec.clear();
    const long end = std::min(b.n_tets(), at + chunk);
    for (long t = at; t < end; ++t) {
      // Element numbers follow on from the nodes: with 1000 nodes the first tetrahedron is number
      // 1000.
      rec.push_back(int(n + t));
      rec.push_back(1);
      rec.insert(rec.end(), b.tets.begin() + 4 * t, b.tets.begin() + 4 * t + 4);
    }
    ok = df_write_elements(h, int(end - at), rec.data(), 1, TETRA_4) >= 0;
  }
  // Files of the mesher carry the node dimensions, so the loader need not derive them.
  std::vector<int16_t> dims(b.pts.size(), 3);
  // A vertex with an index at 0 or b.n lies on the outside of the block and gets 2, while the rest
  // keep 3. With b.n = 2, only (1, 1, 1) stays at 3.
  for (int k = 0; k <= b.n; ++k)
    for (int j = 0; j <= b.n; ++j)
      for (int i = 0; i <= b.n; ++i)
        if (i == 0 || j == 0 || k == 0 || i == b.n || j == b.n || k == b.n) dims[std::size_t(b.index(i, j, k))] = 2;
  ok = ok && df_write_node_dimensions(h, dims.data()) == 0;
  // The close comes first in the condition so that it runs even when a write has failed.
  return df_close(h) == 0 && ok;
}

int quiet(const char*, ...) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  const int cells = argc > 1 ? std::atoi(argv[1]) : 94;
  bench_models::tet_block b(cells, 0.05);
  char dir[] = "/tmp/gb_bench_mesh_check_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string path = std::string(dir) + "/block.dom";
  if (!write_block(b, path)) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), df_last_error());
    return 1;
  }
  const double n_tets = double(b.n_tets());
  std::printf("block of %d^3 cells: %ld vertices, %.0f tetrahedra\n", cells, long(b.pts.size()), n_tets);
  // Freeing the mesh is inside the timed body, so the load time includes it.
  const double load = bench_models::median_seconds([&] {
    smoother_mesh* m = read_smoother_mesh(path.c_str(), nullptr, nullptr, 0, 1, 0, 1, nullptr);
    delete m;
  });
  std::printf("load without check: %.3f s, %.2f million elements/s\n", load, n_tets / load * 1e-6);
  smoother_mesh* m = read_smoother_mesh(path.c_str(), nullptr, nullptr, 0, 1, 0, 1, nullptr);
  for (int threads : {1, 4}) {
    // Set again by every run, so the value printed is that of the last of them.
    int result = -1;
    const double t = bench_models::median_seconds([&] {
      mesh_check_opts o;
      o.threads = threads;
      o.tolerance = 0.01;
      o.skip_open_faces = 1;
      o.printer = &quiet;
      result = check_smoother_mesh(m, o);
    });
    std::printf("check on %d thread%s: %.3f s, %.2f million tetrahedra/s (result %d)\n", threads,
                threads == 1 ? "" : "s", t, n_tets / t * 1e-6, result);
  }
  delete m;
  // The file has to go first, because rmdir removes only an empty directory.
  std::remove(path.c_str());
  rmdir(dir);
  return 0;
}
