// Times the opaque pass of the cutter (faces derived from the geometry) on a model and a mesh
// without faces, three times each on 1 and 4 threads; prints the faces made and the seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/edge_table.h"
#include "cutter/opaque_faces.h"
#include "cutter/tet_arrays.h"
#include "geometry/geometry_hooks.h"
#include "geometry/read_model.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/smoother_mesh_loader.h"

namespace {
int quiet(const char*, ...) { return 0; }
}  // namespace

int main(int argc, char** argv) {
  using namespace gridbrick;
  if (argc != 3) {
    std::printf("Usage: bench_cutter_opaque model.geodef mesh.uns\n");
    return 1;
  }
  register_geometry_hooks();
  if (read_model(argv[1], 0.0, &quiet, 0, 0, 0, nullptr) != 0) return 1;
  std::unique_ptr<smoother_mesh> mesh(read_smoother_mesh(argv[2], nullptr, nullptr, 0, 1, 0, 0, nullptr));
  if (!mesh) return 1;
  cutter_state& st = the_cutter_state();
  st.printer = &quiet;
  for (int threads : {1, 4})
    for (int run = 0; run < 3; ++run) {
      edge_table_delete();
      edge_table_build(*mesh, 0);
      tet_arrays_init(*mesh);
      st.threads = threads;
      const auto t0 = std::chrono::steady_clock::now();
      const int made = compute_opaque_faces(*mesh, 0);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("opaque pass threads %d: %d faces, %.3f s\n", threads, made, s);
      remove_all_faces(*mesh);
    }
  edge_table_delete();
  tet_arrays_free();
  return 0;
}
