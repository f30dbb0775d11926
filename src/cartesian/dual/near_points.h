// Points closer than a tolerance, found by boxes of the tolerance's size: the joins of the dual
// vertices that one point reached from several cells makes.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "geoprim/coords.h"
#include "utils/parallel_sort.h"
#include "utils/threads.h"

namespace gridbrick {

// A point of a cell (its box is worked out by visit_near_points).
struct dual_point {
  std::array<int64_t, 3> box;
  vec3 p;
  int cell;
};

// Points per chunk of the near-point searches on the workers.
constexpr int near_point_chunk = 4096;

// The pairs of points closer than the tolerance in each coordinate, taken in sorted order: near
// answers whether the later point was joined to the first, and a point joined meets no other. The
// points go into boxes of the tolerance's size, sorted; each point meets only those of its own and
// the 26 boxes round it. The boxes, the sort (cells are unique, so it has one result) and the
// searches for each point's close later points run on the workers, each chunk of points keeping
// its pairs in the order of the scan; the pairs are then taken here in that order, which joins
// what one scan of the points joins.
template <class Near>
void visit_near_points(std::vector<dual_point>& points, const double* lo, double tolerance, Near near, int threads) {
  const int n = static_cast<int>(points.size());
  auto boxes = [&](int first, int end) {
    for (int i = first; i < end; ++i) {
      dual_point& q = points[static_cast<std::size_t>(i)];
      for (int a = 0; a < 3; ++a) q.box[a] = static_cast<int64_t>(std::floor((q.p[a] - lo[a]) / tolerance));
    }
  };
  enumerate_chunks(n, near_point_chunk, threads, boxes);
  sort_on_threads(points.data(), points.size(), [](const dual_point& a, const dual_point& b) {
    return a.box != b.box ? a.box < b.box : a.cell < b.cell;
  }, threads);
  const auto by_box = [](const dual_point& a, const std::array<int64_t, 3>& k) { return a.box < k; };
  std::vector<std::vector<std::pair<int, int>>> close_in(static_cast<std::size_t>(chunk_count(n, near_point_chunk)));
  auto search = [&](int first, int end) {
    std::vector<std::pair<int, int>>& out = close_in[static_cast<std::size_t>(first / near_point_chunk)];
    for (int i = first; i < end; ++i) {
      const dual_point& from = points[static_cast<std::size_t>(i)];
      for (int d = 0; d < 27; ++d) {
        std::array<int64_t, 3> k = from.box;
        k[0] += d % 3 - 1;
        k[1] += d / 3 % 3 - 1;
        k[2] += d / 9 - 1;
        auto j = std::lower_bound(points.begin(), points.end(), k, by_box);
        for (; j != points.end() && j->box == k; ++j) {
          const int at = static_cast<int>(j - points.begin());
          if (at <= i) continue;
          bool close = true;
          for (int a = 0; a < 3; ++a) close = close && std::fabs(j->p[a] - from.p[a]) <= tolerance;
          if (close) out.emplace_back(i, at);
        }
      }
    }
  };
  enumerate_chunks(n, near_point_chunk, threads, search);
  std::vector<uint8_t> joined(points.size(), 0);
  for (const std::vector<std::pair<int, int>>& pairs : close_in)
    for (const auto& [i, at] : pairs) {
      if (joined[static_cast<std::size_t>(i)] || joined[static_cast<std::size_t>(at)]) continue;
      if (near(points[static_cast<std::size_t>(i)].cell, points[static_cast<std::size_t>(at)].cell))
        joined[static_cast<std::size_t>(at)] = 1;
    }
}

}  // namespace gridbrick
