// Benchmark of the smoother mesh store and the edge-removal edit: an N^3 block of hexahedra
// split into tetrahedra by the mesh library's simplex split, perturbed with a fixed seed, built
// into a smoother_mesh (and, for the bytes per element, into a std_mesh). Times the face traversal
// on 1 and 4 threads, check_remove as a test over every edge, check_collapse as a test over every
// edge, an improvement sweep of check_remove over every edge and of ModifyAdjacentEdges over
// every vertex, node removal on a sample of inner vertices, vertex insertion at random inner
// points, edge splits, the recovery of a set of removed edges and the interior point of a
// 100-plane cavity, and counts the heap allocations made during them; a digest of the mesh after
// the edits lets two builds be compared; each edit also prints the processor time it took, which a
// loaded machine moves less than the wall time. The split is oriented on
// the regular points; a vertex then moves only where no tetrahedron at it folds.
//
//   bench_tet_edits [N]     (N = 60 by default: about 1.3 million tetrahedra; 100 gives about 5 million)
//
// With TET_EDITS_PHASE_CLOCK set in the environment, each timed edit also prints to stderr the
// CLOCK_MONOTONIC seconds at which it starts and ends, so that a profile recorded with that clock
// (perf record -k CLOCK_MONOTONIC) can be cut into the edits.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "geoprim/orient_predicates.h"
#include "mesh/element_split.h"
#include "mesh/std_mesh.h"
#include "smoothing/smoother_mesh/edits/adjacent_edges.h"
#include "smoothing/smoother_mesh/edits/check_remove.h"
#include "smoothing/smoother_mesh/edits/edge_collapse.h"
#include "smoothing/smoother_mesh/edits/edge_recovery.h"
#include "smoothing/smoother_mesh/edits/node_removal.h"
#include "smoothing/smoother_mesh/edits/vertex_insertion.h"
#include "smoothing/smoother_mesh/mesh_edge.h"
#include "smoothing/smoother_mesh/overlap_repair.h"
#include "smoothing/smoother_mesh/vertex_queries.h"
#include "smoothing/smoother_mesh/vertex_checks.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

using namespace gridbrick;

namespace {

std::atomic<long> g_allocations{0};

// The process's processor time since c0: on a loaded machine it moves less than the wall time.
double cpu_since(std::clock_t c0) { return double(std::clock() - c0) / CLOCKS_PER_SEC; }

// Prints the monotonic clock at an edit's start or end when TET_EDITS_PHASE_CLOCK is set.
void phase_mark(const char* edit, const char* what) {
  static const bool on = std::getenv("TET_EDITS_PHASE_CLOCK") != nullptr;
  if (!on) return;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(stderr, "phase %s %s %.6f\n", edit, what, double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec));
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int silent(const char*, ...) { return 0; }

int corner_index(int n, int i, int j, int k, int c) {
  return ((k + (c >> 2 & 1)) * (n + 1) + (j + (c >> 1 & 1))) * (n + 1) + (i + (c & 1));
}

// The tetrahedra of the split block as vertex index quadruples, positively oriented.
std::vector<int> split_block(int n, const std::vector<vec3>& pts) {
  static constexpr int cyclic[8] = {0, 1, 3, 2, 4, 5, 7, 6};
  std::vector<int> tets;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        int ids[8], out[4 * 12];
        for (int c = 0; c < 8; ++c) ids[c] = corner_index(n, i, j, k, cyclic[c]);
        int nt = split_hexa(ids, nullptr, out);
        for (int t = 0; t < nt; ++t) {
          int* q = out + 4 * t;
          if (orient3d(pts[q[0]], pts[q[1]], pts[q[2]], pts[q[3]]) < 0) std::swap(q[2], q[3]);
          tets.insert(tets.end(), q, q + 4);
        }
      }
  return tets;
}

struct stats {
  double worst = 2;
  double volume = 0;
  long inverted = 0;
};
void rate(element* e, void* u) {
  auto* s = static_cast<stats*>(u);
  double q = vertex_tet_quality(e->vert(0), e->vert(1), e->vert(2), e->vert(3));
  if (q < s->worst) s->worst = q;
  vec3 p[4];
  for (int i = 0; i < 4; ++i) e->vert(i)->get_double(p[i]);
  double o = orient3d(p[0], p[1], p[2], p[3]);
  if (o <= 0) ++s->inverted;
  s->volume += o / 6;
}

// A digest of the mesh as the edits left it: every vertex's position, dimension and the order of
// its incidence list (element number and local index), and every element's type, number, family
// and nodes in enumeration order. Two builds that edit the same way print the same digest.
struct digest {
  uint64_t h = 1469598103934665603ull;
  void add(uint64_t x) {
    for (int b = 0; b < 8; ++b) {
      h ^= (x >> (8 * b)) & 0xffu;
      h *= 1099511628211ull;
    }
  }
};
void digest_element(element* e, void* u) {
  auto* d = static_cast<digest*>(u);
  d->add(uint64_t(e->type()) << 32 | uint32_t(e->number()));
  d->add(uint64_t(uint32_t(e->id())));
  for (int i = 0; i < e->n_verts(); ++i) d->add(uint64_t(uint32_t(e->vert(i) ? e->vert(i)->number() : -1)));
}
uint64_t mesh_digest(smoother_mesh& m) {
  digest d;
  for (int i = 0; i < m.vertices_used(); ++i) {
    base_vertex* v = m.lookup_vertex(i);
    if (!v) continue;
    vec3 p;
    v->get_double(p);
    for (double c : p.pt) {
      uint64_t bits;
      std::memcpy(&bits, &c, sizeof bits);
      d.add(bits);
    }
    d.add(uint64_t(uint32_t(v->dim())));
    element* e;
    for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a)) d.add(uint64_t(uint32_t(e->number())) << 8 | uint32_t(a));
  }
  (void)m.enumerate_elements(0, &digest_element, &d);
  return d.h;
}

}  // namespace

void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 60;
  if (n < 1 || n > 200) {
    std::fprintf(stderr, "usage: bench_tet_edits [N] (1..200)\n");
    return 1;
  }
  std::vector<vec3> pts;
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) pts.push_back(vec3(i, j, k));
  std::vector<int> tets = split_block(n, pts);
  long nt = long(tets.size() / 4);

  auto store = std::make_unique<smoother_mesh>();
  store->set_initial_vertices(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) store->lookup_vertex(int(i))->set_position(pts[i]);
  for (long t = 0; t < nt; ++t) {
    base_vertex* nd[4];
    for (int c = 0; c < 4; ++c) nd[c] = store->lookup_vertex(tets[4 * t + c]);
    store->new_element(TETRA_4)->connect(nd, int(t), 0);
  }
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> jitter(-0.25, 0.25);
  long moved = 0;
  for (int k = 1; k < n; ++k)
    for (int j = 1; j < n; ++j)
      for (int i = 1; i < n; ++i) {
        base_vertex* v = store->lookup_vertex((k * (n + 1) + j) * (n + 1) + i);
        vec3 x(i + jitter(rng), j + jitter(rng), k + jitter(rng));
        if (check_vertex_move(v, x, 1e-3)) continue;
        v->set_position(x);
        ++moved;
      }
  double store_bytes = double(store->bytes_used()) / double(nt);
  double std_bytes = double(std_mesh::element_size(TETRA_4)) +
                     double(sizeof(std_vertex)) * double(pts.size()) / double(nt);
  std::printf("%ld tetrahedra, %zu vertices (%ld inner ones moved)\n", nt, pts.size(), moved);
  std::printf("bytes per tetrahedron (vertices included): smoother_mesh %.1f, std_mesh %.1f (%.2fx)\n", store_bytes,
              std_bytes, store_bytes / std_bytes);

  // Every edge once, by packed vertex numbers.
  std::vector<uint64_t> edges;
  edges.reserve(std::size_t(nt) * 6);
  for (long t = 0; t < nt; ++t)
    for (int a = 0; a < 4; ++a)
      for (int b = a + 1; b < 4; ++b) {
        uint64_t x = uint64_t(tets[4 * t + a]), y = uint64_t(tets[4 * t + b]);
        edges.push_back(x < y ? (x << 32 | y) : (y << 32 | x));
      }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

  for (int threads : {1, 4}) {
    std::atomic<long> faces{0};
    auto tf = std::chrono::steady_clock::now();
    store->traverse_faces(
        [](base_vertex*, base_vertex*, base_vertex*, int, base_vertex* const*, element* const*, element*, void* u) {
          static_cast<std::atomic<long>*>(u)->fetch_add(1, std::memory_order_relaxed);
        },
        threads, &faces, 0);
    double t = seconds_since(tf);
    std::printf("traverse_faces on %d thread(s): %ld faces in %.3f s (%.0f faces/s)\n", threads, faces.load(), t,
                faces.load() / t);
  }

  stats before;
  store->enumerate_elements(TETRA_4, &rate, &before);
  long allocs0 = g_allocations.load();
  auto t0 = std::chrono::steady_clock::now();
  std::clock_t cpu0 = std::clock();
  long possible = 0;
  for (uint64_t e : edges) {
    base_vertex* a = store->lookup_vertex(int(e >> 32));
    base_vertex* b = store->lookup_vertex(int(e & 0xffffffffu));
    possible += check_remove(a, b, 0, 1, store.get(), -1.0f, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0);
  }
  double t_test = seconds_since(t0), cpu_test = cpu_since(cpu0);
  long allocs_test = g_allocations.load() - allocs0;
  std::printf("check_remove tests: %zu edges in %.3f s (%.0f edges/s; cpu %.3f s), %ld removable, %ld allocations\n",
              edges.size(), t_test, edges.size() / t_test, cpu_test, possible, allocs_test);

  {
    collapse_opts opts;
    opts.flags = 0;
    opts.doit = 0;
    allocs0 = g_allocations.load();
    t0 = std::chrono::steady_clock::now();
    cpu0 = std::clock();
    long admissible = 0;
    for (uint64_t e : edges) {
      base_vertex* a = store->lookup_vertex(int(e >> 32));
      base_vertex* b = store->lookup_vertex(int(e & 0xffffffffu));
      admissible += check_collapse(a, b, store.get(), &opts, nullptr) != nullptr;
    }
    double t_collapse = seconds_since(t0), cpu_collapse = cpu_since(cpu0);
    std::printf("check_collapse tests: %zu edges in %.3f s (%.0f edges/s; cpu %.3f s), %ld admissible, %ld allocations\n",
                edges.size(), t_collapse, edges.size() / t_collapse, cpu_collapse, admissible,
                g_allocations.load() - allocs0);
  }

  allocs0 = g_allocations.load();
  t0 = std::chrono::steady_clock::now();
  cpu0 = std::clock();
  long removed = 0;
  for (uint64_t e : edges) {
    base_vertex* a = store->lookup_vertex(int(e >> 32));
    base_vertex* b = store->lookup_vertex(int(e & 0xffffffffu));
    removed += check_remove(a, b, 0, 3, store.get(), -1.0f, 0, nullptr, nullptr, nullptr, 0, 1, nullptr, 0, 0, 0);
  }
  long around = 0;
  for (std::size_t i = 0; i < pts.size(); ++i)
    around += ModifyAdjacentEdges(store->lookup_vertex(int(i)), 1, 0, nullptr, store.get(), nullptr, nullptr, 0,
                                  nullptr, 0);
  double t_sweep = seconds_since(t0), cpu_sweep = cpu_since(cpu0);
  long allocs_sweep = g_allocations.load() - allocs0;
  stats after;
  store->enumerate_elements(TETRA_4, &rate, &after);
  std::printf(
      "improvement sweep: %zu edges and %zu vertices in %.3f s (%.0f vertices/s; cpu %.3f s), %ld removed, %ld vertices "
      "improved, %ld allocations\n",
      edges.size(), pts.size(), t_sweep, pts.size() / t_sweep, cpu_sweep, removed, around, allocs_sweep);
  std::printf("  worst quality %.4f -> %.4f, inverted %ld -> %ld, volume %.9g -> %.9g, tetrahedra %ld -> %d\n",
              before.worst, after.worst, before.inverted, after.inverted, before.volume, after.volume, nt,
              store->n_elements(TETRA_4));

  auto inner = [&](int i, int j, int k) { return store->lookup_vertex((k * (n + 1) + j) * (n + 1) + i); };
  {
    // Every seventh inner vertex of a sparse lattice, so that the balls do not touch.
    tet_quality_ops ops;
    long tried = 0, gone = 0;
    allocs0 = g_allocations.load();
    t0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    phase_mark("node_removal", "start");
    for (int k = 2; k < n - 1; k += 3)
      for (int j = 2; j < n - 1; j += 3)
        for (int i = 2; i < n - 1; i += 3) {
          ++tried;
          gone += remove_node(inner(i, j, k), 1, nullptr, 0.3f, &ops, nullptr, nullptr, 0, store.get(), 1e-5f, 0);
        }
    const double t = seconds_since(t0), cpu = cpu_since(c0);
    phase_mark("node_removal", "end");
    std::printf("node removal: %ld vertices in %.3f s (%.0f vertices/s; cpu %.3f s), %ld removed, %ld allocations\n",
                tried, t, tried / t, cpu, gone, g_allocations.load() - allocs0);
    std::printf("  mesh digest after node removal %016llx\n", static_cast<unsigned long long>(mesh_digest(*store)));
  }
  {
    std::uniform_real_distribution<double> unit(0.05, 0.95);
    std::uniform_int_distribution<int> cell(1, n - 2);
    const long count = std::min<long>(200000, long(n - 2) * (n - 2) * (n - 2));
    long inserted = 0, reused = 0;
    base_vertex* seen[1024];
    allocs0 = g_allocations.load();
    t0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    phase_mark("insertion", "start");
    for (long c = 0; c < count; ++c) {
      const int i = cell(rng), j = cell(rng), k = cell(rng);
      base_vertex* v = inner(i, j, k);
      element* e;
      element* start = nullptr;
      for (int a = vertex_incidence_first(v, e); e && !start; a = vertex_incidence_next(e, a))
        if (e->type() == TETRA_4) start = e;
      if (!start) continue;
      vec3 origin;
      element_centroid(start, origin, 1);
      const double p[3] = {i + unit(rng), j + unit(rng), k + unit(rng)};
      int room = 1024;
      const int r = insert_vertex_d(p, origin.pt, 3, start, 0, 1e-3, store.get(), &room, seen, 1e-5, 0);
      inserted += r == 1;
      reused += r == 0;
    }
    const double t = seconds_since(t0), cpu = cpu_since(c0);
    phase_mark("insertion", "end");
    std::printf("insertion at random inner points: %ld points in %.3f s (%.0f points/s; cpu %.3f s), %ld inserted, "
                "%ld reused, %ld allocations\n",
                count, t, count / t, cpu, inserted, reused, g_allocations.load() - allocs0);
    std::printf("  mesh digest after insertion %016llx\n", static_cast<unsigned long long>(mesh_digest(*store)));
  }
  {
    // Edges of the first tetrahedron at every fifth vertex.
    std::vector<std::pair<base_vertex*, base_vertex*>> pick;
    for (std::size_t i = 0; i < pts.size(); i += 5) {
      base_vertex* v = store->lookup_vertex(int(i));
      element* e;
      for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a))
        if (e->type() == TETRA_4) {
          pick.emplace_back(v, e->vert((a + 1) % 4));
          break;
        }
    }
    long split = 0;
    allocs0 = g_allocations.load();
    t0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    phase_mark("edge_splits", "start");
    for (auto [a, b] : pick) {
      mesh_edge edge(a, b);
      split += edge.refine(store.get(), 0, 0, 0, nullptr) != nullptr;
    }
    const double t = seconds_since(t0), cpu = cpu_since(c0);
    phase_mark("edge_splits", "end");
    std::printf("edge splits: %zu edges in %.3f s (%.0f edges/s; cpu %.3f s), %ld split, %ld allocations\n",
                pick.size(), t, pick.size() / t, cpu, split, g_allocations.load() - allocs0);
  }
  {
    // Inner edges removed by the edge removal, then recovered.
    std::vector<std::pair<base_vertex*, base_vertex*>> lost;
    for (int k = 2; k < n - 2 && lost.size() < 20000; k += 2)
      for (int j = 2; j < n - 2; j += 2)
        for (int i = 2; i < n - 2; i += 2) {
          base_vertex* v = inner(i, j, k);
          element* e;
          base_vertex* w = nullptr;
          for (int a = vertex_incidence_first(v, e); e && !w; a = vertex_incidence_next(e, a))
            if (e->type() == TETRA_4) w = e->vert((a + 2) % 4);
          if (!w) continue;
          if (check_remove(v, w, 0, 1, store.get(), 0.0f, 0, nullptr, nullptr, nullptr, 0, 1, nullptr, 0, 0, 0) &&
              !vertices_share_edge(v, w, -1))
            lost.emplace_back(v, w);
        }
    int counter = 0;
    long back = 0;
    allocs0 = g_allocations.load();
    t0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    phase_mark("recovery", "start");
    for (auto [a, b] : lost) back += recover_edge(a, b, store.get(), silent, -1, 0x300010, 1e-5f, &counter, 0, 0);
    const double t = seconds_since(t0), cpu = cpu_since(c0);
    phase_mark("recovery", "end");
    std::printf("recovery of removed edges: %zu edges in %.3f s (%.0f edges/s; cpu %.3f s), %ld recovered, "
                "%ld allocations\n",
                lost.size(), t, lost.size() / t, cpu, back, g_allocations.load() - allocs0);
    std::printf("  mesh digest after recovery %016llx\n", static_cast<unsigned long long>(mesh_digest(*store)));
  }
  {
    // The cavity of 100 planes tangent to the unit sphere (a spiral of directions), normals inward.
    cavity_plane planes[100];
    for (int i = 0; i < 100; ++i) {
      const double z = 1.0 - (2.0 * i + 1.0) / 100.0, r = std::sqrt(1.0 - z * z), phi = 2.399963229728653 * i;
      planes[i] = {{-r * std::cos(phi), -r * std::sin(phi), -z}, 1.0};
    }
    double point[3];
    const int rounds = 3;
    t0 = std::chrono::steady_clock::now();
    int found = 0;
    for (int k = 0; k < rounds; ++k) found += find_interior_point(100, planes, point);
    const double t = seconds_since(t0) / rounds;
    std::printf("find_interior_point on 100 planes: %.3f s per call, found %d of %d\n", t, found, rounds);
  }
  return 0;
}
