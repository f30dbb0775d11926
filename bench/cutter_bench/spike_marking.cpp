// Times the spike marking pass of the cutter (every surface node's link analysed, in parallel) on
// a grid of N^3 cubes whose cubes alternate between two regions like a chessboard: every inner
// node is a spike. Three runs each on 1 and 4 threads; prints the spikes found and the seconds.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/edge_table.h"
#include "cutter/spike_repair.h"
#include "cutter/tet_arrays.h"
#include "cutter_fixture.h"
#include "mesh/element.h"
#include "utils/family_table.h"

namespace {
std::string g_last;
int keep_last(const char* format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  g_last = buf;
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  using namespace gridbrick;
  const int n = argc == 2 ? std::atoi(argv[1]) : 0;
  if (n < 2 || n > 200) {
    std::printf("Usage: bench_cutter_spikes N (2..200)\n");
    return 1;
  }
  const int a = family_number("A", nullptr, 1), b = family_number("B", nullptr, 1);
  test::cutter_box box(n, 0.0, double(n));
  cutter_state& st = the_cutter_state();
  st.printer = &keep_last;
  st.mesh = box.mesh.get();
  edge_table_build(*box.mesh, 1);
  tet_arrays_init(*box.mesh);
  const std::vector<element*> tets = box.tets();
  for (element* t : tets) {
    double c[3] = {0, 0, 0};
    for (int m = 0; m < 4; ++m)
      for (int d = 0; d < 3; ++d) c[d] += t->vert(m)->position().pt[d] / 4.0;
    const int parity = (int(c[0]) + int(c[1]) + int(c[2])) & 1;
    set_tet_material(t, parity ? a : b, nullptr, 0);
  }
  for (element* t : tets) {
    if (t->id() != a) continue;
    for (int f = 0; f < 4; ++f) {
      element* across[2];
      if (tet_face_neighbors(t, f, 2, across, nullptr, nullptr) < 1 || across[0]->id() == a) continue;
      int l[3];
      tet_face_nodes(f, l);
      base_vertex* v[3] = {t->vert(l[0]), t->vert(l[1]), t->vert(l[2])};
      if (!create_face(*box.mesh, v, b, 1)) return 1;
    }
  }
  for (base_vertex* v : box.verts) v->set_dim(2);
  char word[] = "display_spikes";
  char* words[] = {word, nullptr};
  for (int threads : {1, 4})
    for (int run = 0; run < 3; ++run) {
      st.threads = threads;
      const auto t0 = std::chrono::steady_clock::now();
      if (display_spikes_command(1, words, nullptr, &keep_last) != 0) return 1;
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (!g_last.empty() && g_last.back() == '\n') g_last.pop_back();
      std::printf("spike marking tets %zu threads %d: %s, %.3f s\n", tets.size(), threads, g_last.c_str(), s);
    }
  edge_table_delete();
  tet_arrays_free();
  return 0;
}
