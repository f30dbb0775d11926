// Hash maps of the program side by side: the intrusive hashtable with pool-allocated nodes, the
// Tcl hash table wrapper (one-word keys) and std::unordered_map, inserting and finding n packed
// integer keys. Prints the wall time of each in milliseconds.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "utils/block_pool.h"
#include "utils/hashtable.h"
#include "utils/tcl_hash.h"

using namespace gridbrick;

namespace {

// Runs the same two loops, insert every key and then find every key, over one shared key vector
// for each of three maps. The hashtable links nodes that the caller allocates and frees, and
// reaches their keys through the hash and equality callbacks; the other two maps are handed key k
// and value k + 1 directly. Each map lives in its own block, which closes before the clock is
// read, so teardown counts in its time.
struct node {
  void* link;
  int64_t key;
  int64_t value;
};

int node_hash(const void* e) {
  uint64_t k = static_cast<uint64_t>(static_cast<const node*>(e)->key);
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  return static_cast<int>(k);
}

int node_equal(const void* a, const void* b) {
  return static_cast<const node*>(a)->key == static_cast<const node*>(b)->key;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  std::vector<int64_t> keys(static_cast<std::size_t>(n));
  // The multiplier is odd and the shifted term brings in only lower bits of i, so different i give
  // different keys: 0 gives 0 and 1 gives 2652338609.
  for (long i = 0; i < n; ++i) keys[static_cast<std::size_t>(i)] = (i * 2654435761LL) ^ (i << 21);

  int64_t check = 0;
  auto t0 = std::chrono::steady_clock::now();
  {
    hashtable t;
    hashtable_init(&t, node_hash, node_equal);
    for (int64_t k : keys) {
      auto* e = static_cast<node*>(my_new(sizeof(node), 0));
      *e = {nullptr, k, k + 1};
      hashtable_insert(&t, e);
    }
    // The callbacks read only key, so one stack node can serve as the probe for each lookup.
    node probe{nullptr, 0, 0};
    for (int64_t k : keys) {
      probe.key = k;
      check += static_cast<node*>(hashtable_find(&t, &probe))->value;
    }
    for (void* e = hashtable_drain(&t); e;) {
      // The successor must be read from e before my_delete takes the node back.
      void* next = hashtable_next(e);
      my_delete(e, sizeof(node), 0);
      e = next;
    }
    hashtable_destroy(&t);
  }
  const double intrusive = ms_since(t0);

  t0 = std::chrono::steady_clock::now();
  {
    tcl_hash_table t(tcl_hash_table::one_word_keys);
    for (int64_t k : keys) {
      Tcl_HashEntry* e = t.create(tcl_hash_table::word_key(static_cast<intptr_t>(k)), nullptr);
      tcl_hash_table::set_value(e, reinterpret_cast<void*>(static_cast<intptr_t>(k + 1)));
    }
    for (int64_t k : keys) {
      check -= reinterpret_cast<intptr_t>(
          tcl_hash_table::value(t.find(tcl_hash_table::word_key(static_cast<intptr_t>(k)))));
    }
  }
  const double tcl = ms_since(t0);

  t0 = std::chrono::steady_clock::now();
  {
    std::unordered_map<int64_t, int64_t> m;
    for (int64_t k : keys) m.emplace(k, k + 1);
    for (int64_t k : keys) check += m.find(k)->second;
  }
  const double stl = ms_since(t0);

  std::printf("keys %ld: hashtable+pool %.1f ms, tcl hash %.1f ms, unordered_map %.1f ms (check %lld)\n", n,
              intrusive, tcl, stl, static_cast<long long>(check));
  return 0;
}
