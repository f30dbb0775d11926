// Benchmark of the element quality queues: an N^3 block of hexahedra, and the same block split
// into tetrahedra by the mesh library's simplex split, are registered (every element at or below
// the threshold 1 is rated and queued), then every vertex is moved once (each move re-rates the
// elements around it through the position hook). Also heap insert, re-key and remove at a
// million items, and the pool bytes per queue record.
//
//   bench_quality_queues [N_tet] [N_hex]     (56 and 100 by default: about a million each)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "mesh/element_split.h"
#include "mesh/std_elements.h"
#include "mesh/std_mesh.h"
#include "smoothing/smoother_mesh/heap_queue.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "utils/block_pool.h"

using namespace gridbrick;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::vector<base_vertex*> lattice(std_mesh& m, int n) {
  std::vector<base_vertex*> v;
  v.reserve(std::size_t(n + 1) * (n + 1) * (n + 1));
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        base_vertex* p = m.new_vertex();
        p->set_position(vec3(i, j, k));
        v.push_back(p);
      }
  return v;
}

// Corner c of cell (i, j, k), corners in bit order (x bit 0, y bit 1, z bit 2).
int corner_index(int n, int i, int j, int k, int c) {
  return ((k + (c >> 2 & 1)) * (n + 1) + (j + (c >> 1 & 1))) * (n + 1) + (i + (c & 1));
}

void build_block(std_mesh& m, int n, bool tets, std::vector<base_vertex*>& v) {
  v = lattice(m, n);
  static constexpr int cyclic[8] = {0, 1, 3, 2, 4, 5, 7, 6};
  int number = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        if (!tets) {
          base_vertex* nodes[8];
          for (int c = 0; c < 8; ++c) nodes[c] = v[corner_index(n, i, j, k, c)];
          m.new_element(HEXA_8)->connect(nodes, number++, 0);
          continue;
        }
        int ids[8], out[4 * 12];
        for (int c = 0; c < 8; ++c) ids[c] = corner_index(n, i, j, k, cyclic[c]);
        int nt = split_hexa(ids, nullptr, out);
        for (int t = 0; t < nt; ++t) {
          base_vertex* nodes[4] = {v[out[4 * t]], v[out[4 * t + 1]], v[out[4 * t + 2]], v[out[4 * t + 3]]};
          m.new_element(TETRA_4)->connect(nodes, number++, 0);
        }
      }
}

struct count_ctx {
  long records = 0;
};
void count_records(element* e, void* user) {
  if (queue_record(e)) ++static_cast<count_ctx*>(user)->records;
}

void run_mesh(int n, bool tets) {
  auto m = std::make_unique<std_mesh>();
  std::vector<base_vertex*> v;
  build_block(*m, n, tets, v);
  int type = tets ? TETRA_4 : HEXA_8;
  long n_el = m->n_elements(type);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2);
  // Perturb first (no queues yet) so that ratios differ.
  for (base_vertex* p : v) {
    vec3 q;
    p->get_double(q);
    p->set_position(vec3(q[0] + jitter(rng), q[1] + jitter(rng), q[2] + jitter(rng)));
  }
  set_queue_locking(0);
  std::size_t pool0 = pool_bytes_taken();
  auto t0 = std::chrono::steady_clock::now();
  (void)init_element_ratios(m.get(), nullptr, nullptr, nullptr, nullptr, 1.0f, nullptr, 0);
  double t_init = seconds_since(t0);
  std::size_t pool1 = pool_bytes_taken();
  count_ctx cc;
  m->enumerate_elements(type, &count_records, &cc);
  long incid = 0;
  for (base_vertex* p : v) {
    element* e;
    for (int i = vertex_incidence_first(p, e); e; i = vertex_incidence_next(e, i)) ++incid;
  }
  t0 = std::chrono::steady_clock::now();
  for (base_vertex* p : v) {
    vec3 q;
    p->get_double(q);
    p->set_position(vec3(q[0] + 0.01, q[1], q[2]));
  }
  double t_move = seconds_since(t0);
  set_queue_locking(1);
  t0 = std::chrono::steady_clock::now();
  for (base_vertex* p : v) {
    vec3 q;
    p->get_double(q);
    p->set_position(vec3(q[0] - 0.01, q[1], q[2]));
  }
  double t_move_locked = seconds_since(t0);
  check_mesh_queues(m.get());
  std::printf("%s: %ld elements, %ld queued; init_element_ratios %.3f s (%.2f M elements/s)\n",
              tets ? "tetrahedra" : "hexahedra", n_el, cc.records, t_init, n_el / t_init / 1e6);
  std::printf("  re-rating after every vertex move: %ld ratings in %.3f s (%.2f M ratings/s), locked %.2f M/s\n",
              incid, t_move, incid / t_move / 1e6, incid / t_move_locked / 1e6);
  std::printf("  pool bytes per record: %.1f (record %zu bytes)\n",
              cc.records ? double(pool1 - pool0) / double(cc.records) : 0.0,
              tets ? sizeof(squeue_data) : sizeof(squeue_hexa_data));
  m.reset();
}

void run_heap(int n) {
  std::vector<heap_item> items(static_cast<std::size_t>(n));
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> key(0.0f, 1.0f);
  for (auto& it : items) it.t = key(rng);
  heap_queue q;
  auto t0 = std::chrono::steady_clock::now();
  for (auto& it : items) q.insert(&it);
  double t_ins = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < n; ++r) {
    heap_item& it = items[rng() % std::size_t(n)];
    it.t = key(rng);
    q.fix_position(&it);
  }
  double t_fix = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < n; ++r) q.remove(&items[std::size_t(r)]);
  double t_rem = seconds_since(t0);
  std::printf("heap at %d items: insert %.2f M/s, re-key %.2f M/s, remove %.2f M/s\n", n, n / t_ins / 1e6,
              n / t_fix / 1e6, n / t_rem / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  int nt = argc > 1 ? std::atoi(argv[1]) : 56;
  int nh = argc > 2 ? std::atoi(argv[2]) : 100;
  if (nt < 1 || nt > 400 || nh < 1 || nh > 400) {
    std::fprintf(stderr, "usage: bench_quality_queues [N_tet] [N_hex] (1..400)\n");
    return 1;
  }
  run_mesh(nt, true);
  run_mesh(nh, false);
  run_heap(1000000);
  return 0;
}
