// The node-table workload of the refinement measured on two tables: the open-addressing table on
// packed grid keys that the octree uses, and the Tcl hash table wrapper with one-word keys. The
// keys are the face corners of a real octree refined around a sphere, in the order the node
// table meets them; each table numbers the nodes on first sight, then every corner is looked up
// once more (the queries of the cell table and the repair passes). Prints medians of the runs.
//
//   bench_node_table [-tris N] [-ref L] [-runs R]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/octree/cell_faces.h"
#include "cartesian/octree/initial_grid.h"
#include "utils/messages.h"
#include "utils/tcl_hash.h"

#include "../models/faceted.h"
#include "../models/spheres.h"

using namespace gridbrick;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

struct result {
  double build = 0, lookup = 0;
  std::size_t bytes = 0, nodes = 0;
  uint64_t check = 0;
};

result run_flat(const std::vector<uint64_t>& keys, std::size_t expected) {
  result r;
  const std::size_t before = heap_in_use();
  auto t0 = std::chrono::steady_clock::now();
  {
    grid_key_map map;
    map.reserve(expected);
    uint64_t next = 0;
    for (uint64_t k : keys) {
      bool inserted = false;
      uint64_t& v = map.find_or_insert(k, &inserted);
      if (inserted) v = next++;
    }
    r.build = seconds_since(t0);
    r.bytes = heap_in_use() - before;
    r.nodes = map.size();
    t0 = std::chrono::steady_clock::now();
    for (uint64_t k : keys) r.check += *map.find(k);
    r.lookup = seconds_since(t0);
  }
  return r;
}

// The bit mixer of the flat table, so that the Tcl table can be measured on keys whose bits it
// spreads over its buckets (its own one-word hash keeps the low word's bits and grid keys carry
// little there).
uint64_t mix(uint64_t h) {
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 31;
  return h;
}

result run_tcl(const std::vector<uint64_t>& keys, bool mixed) {
  result r;
  const std::size_t before = heap_in_use();
  auto t0 = std::chrono::steady_clock::now();
  {
    tcl_hash_table table(tcl_hash_table::one_word_keys);
    uintptr_t next = 0;
    for (uint64_t k0 : keys) {
      const uint64_t k = mixed ? mix(k0) : k0;
      int is_new = 0;
      Tcl_HashEntry* e = table.create(tcl_hash_table::word_key(static_cast<intptr_t>(k)), &is_new);
      if (is_new) tcl_hash_table::set_value(e, reinterpret_cast<void*>(next++));
    }
    r.build = seconds_since(t0);
    // Tcl allocates through its own allocator, which the heap statistics do not see: one entry
    // record per node plus one bucket pointer per node at its load.
    (void)before;
    r.bytes = static_cast<std::size_t>(table.size()) * (sizeof(Tcl_HashEntry) + sizeof(void*));
    r.nodes = static_cast<std::size_t>(table.size());
    t0 = std::chrono::steady_clock::now();
    for (uint64_t k0 : keys) {
      const uint64_t k = mixed ? mix(k0) : k0;
      r.check += reinterpret_cast<uintptr_t>(
          tcl_hash_table::value(table.find(tcl_hash_table::word_key(static_cast<intptr_t>(k)))));
    }
    r.lookup = seconds_since(t0);
  }
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int n_tris = 20000, ref = 8, runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "-tris")) n_tris = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "-ref")) ref = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "-runs")) runs = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 1;
    }
  }
  if (n_tris < 16 || ref < 0 || ref > 12 || runs < 1) {
    std::fprintf(stderr, "bad arguments\n");
    return 1;
  }
  set_messages_enabled(0);
  create_cart_mesh();
  bench_models::triangle_soup s;
  const double centre[3] = {0.0, 0.0, 0.0};
  bench_models::add_lat_long_sphere(s, centre, 1.0, bench_models::lat_rings_for(n_tris), 1);
  FacetedGeometry& g = cart_mesh->geometry;
  if (bench_models::install_with_tree(g, std::move(s)) != 0) return 1;
  for (int a = 0; a < 3; ++a) {
    cart_mesh->settings.bbox[0][a] = g.bbox_min[a] - 0.5;
    cart_mesh->settings.bbox[1][a] = g.bbox_max[a] + 0.5;
  }
  cart_mesh->settings.bbox_given = 1;
  cart_mesh->settings.max_refinement = ref;
  cart_mesh->settings.min_size = 1e9f;
  cart_mesh->settings.n_buffer_layers = 1;
  if (make_initial_grid(*cart_mesh, 1) != 0 || cart_mesh->refine() != 0) {
    std::fprintf(stderr, "refinement failed\n");
    return 1;
  }
  CartMesh& m = *cart_mesh;
  std::vector<uint64_t> keys;
  keys.reserve(4 * static_cast<std::size_t>(m.total_faces()));
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < m.n_faces[d]; ++i) {
      if (!m.faces[d][i]) continue;
      int c[4][3];
      m.face_corner_ijk(m.faces[d][i], d, c);
      for (int k = 0; k < 4; ++k) keys.push_back(ijk_key(c[k]));
    }
  // The refinement reserves for cells plus half the faces; the same here.
  const std::size_t expected = static_cast<std::size_t>(m.n_cells) + static_cast<std::size_t>(m.total_faces()) / 2;
  std::vector<double> fb, fl, tb, tl, mb, ml;
  result f{}, t{}, tm{};
  for (int r = 0; r < runs; ++r) {
    f = run_flat(keys, expected);
    t = run_tcl(keys, false);
    tm = run_tcl(keys, true);
    if (f.nodes != t.nodes || f.check != t.check || tm.nodes != f.nodes || tm.check != f.check) {
      std::fprintf(stderr, "the tables disagree\n");
      return 1;
    }
    fb.push_back(f.build);
    fl.push_back(f.lookup);
    tb.push_back(t.build);
    tl.push_back(t.lookup);
    mb.push_back(tm.build);
    ml.push_back(tm.lookup);
  }
  const double n = static_cast<double>(keys.size());
  std::printf("cells %d  faces %d  corner keys %zu  nodes %zu  runs %d (medians)\n", m.n_cells, m.total_faces(),
              keys.size(), f.nodes, runs);
  std::printf("flat table:     build %.4f s (%.1f ns/key)  lookup %.4f s (%.1f ns/key)  %.1f bytes/node\n",
              median(fb), 1e9 * median(fb) / n, median(fl), 1e9 * median(fl) / n,
              static_cast<double>(f.bytes) / static_cast<double>(f.nodes));
  std::printf("Tcl hash table: build %.4f s (%.1f ns/key)  lookup %.4f s (%.1f ns/key)  ~%.1f bytes/node\n",
              median(tb), 1e9 * median(tb) / n, median(tl), 1e9 * median(tl) / n,
              static_cast<double>(t.bytes) / static_cast<double>(t.nodes));
  std::printf("Tcl, mixed keys: build %.4f s (%.1f ns/key)  lookup %.4f s (%.1f ns/key)\n", median(mb),
              1e9 * median(mb) / n, median(ml), 1e9 * median(ml) / n);
  delete cart_mesh;
  return 0;
}
