// The Cartesian mesh object's creation (settings defaults, coordinate range) and the worker count.
#include "cartesian/cart_mesh.h"

#include "utils/current_mesh.h"
#include "utils/messages.h"
#include "utils/parallel_lock.h"
#include "utils/threads.h"

namespace gridbrick {

mesher_settings g_settings;
CartMesh* cart_mesh = nullptr;

int max_level_for_ratio(int ratio) {
  if (ratio < 2) return -1;
  const long long range = (1LL << cart_axis_bits) - 1;
  long long power = 1;
  int i = 0;
  while (power < range) {
    power *= ratio;
    ++i;
  }
  return i - 1;
}

void fix_refinement_range(mesher_settings& s) {
  s.axis_bits = cart_axis_bits;
  s.max_level_allowed = max_level_for_ratio(s.transition_ratio);
  long long extent = 1;
  for (int i = 0; i < s.max_level_allowed; ++i) extent *= s.transition_ratio;
  for (int& e : s.axis_extent) e = static_cast<int>(extent);
}

CartMesh::CartMesh() {
  g_settings = mesher_settings{};
  fix_refinement_range(g_settings);
  for (int& d : g_settings.start_divisions) d = 2;
}

CartMesh::~CartMesh() { current_uns_mesh = nullptr; }

int set_thread_count(CartMesh* mesh, int n) {
  if (n == 0) n = number_of_processors();
  mesh->n_threads = n;
  if (n < 2) {
    mesh->parallel = 0;
    return 0;
  }
  if (n > max_thread_count) n = max_thread_count;
  mesh->n_threads = n;
  mesh->parallel = 1;
  parallel_init();
  myprintf("Num. of processors = %d\n", n);
  return 1;
}

}  // namespace gridbrick
