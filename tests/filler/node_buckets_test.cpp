// Sorting face records by their lowest node's bucket gives the order of one sort of them all.
#include "filler/node_buckets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace gridbrick {
namespace {

struct bucket_record {
  std::array<int, 3> nodes;  // the lowest first
  int owner;
};

bool record_before(const bucket_record& a, const bucket_record& b) {
  if (a.nodes != b.nodes) return a.nodes < b.nodes;
  return a.owner > b.owner;  // a comparison that is not the natural one, as the wall search uses
}

std::vector<bucket_record> random_records(int n, int n_nodes, std::uint32_t seed) {
  std::vector<bucket_record> out;
  std::uint32_t x = seed;
  auto next = [&x](int m) {
    x = x * 1664525u + 1013904223u;
    return static_cast<int>((x >> 8) % static_cast<std::uint32_t>(m));
  };
  for (int i = 0; i < n; ++i) {
    std::array<int, 3> k{next(n_nodes), next(n_nodes), next(n_nodes)};
    std::sort(k.begin(), k.end());
    out.push_back({k, i});
    // Some faces met twice, by other owners, as the faces between two elements are.
    if (next(3) == 0) out.push_back({k, n + i});
  }
  return out;
}

TEST(NodeBuckets, GiveTheOrderOfOneSortOfEveryRecord) {
  struct bucket_case {
    const char* name;
    int records;
    int nodes;
  };
  const std::vector<bucket_case> cases = {
      {"empty", 0, 4}, {"one record", 1, 1}, {"one node", 40, 1}, {"few nodes", 500, 7}, {"many nodes", 3000, 2000},
      {"more nodes than records", 50, 10000},
  };
  std::vector<bucket_record> scratch = {{{9, 9, 9}, 9}};  // left over from an earlier use
  for (const bucket_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bucket_record> by_buckets = random_records(c.records, c.nodes, 17u + static_cast<std::uint32_t>(c.records));
    std::vector<bucket_record> whole = by_buckets;
    std::sort(whole.begin(), whole.end(), record_before);
    sort_in_node_buckets(
        by_buckets, static_cast<std::size_t>(c.nodes), [](const bucket_record& r) { return r.nodes[0]; }, record_before,
        scratch);
    ASSERT_EQ(by_buckets.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(by_buckets[i].nodes, whole[i].nodes) << "at " << i;
      EXPECT_EQ(by_buckets[i].owner, whole[i].owner) << "at " << i;
    }
  }
}

}  // namespace
}  // namespace gridbrick
