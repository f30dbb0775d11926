// Box partition: seven orderings, every cut of each, cost = diagonal^3 times group size.
#include "geometry/box_partition.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace gridbrick {

namespace {

struct keyed_index {
  int index;
  float key;
};

// Stable ascending merge sort of (index, key) records by key.
void sort_keyed(std::vector<keyed_index>& a, std::vector<keyed_index>& scratch) {
  size_t n = a.size();
  scratch.resize(n);
  // Runs of length width are already sorted, and each pass merges neighbouring pairs into scratch;
  // the swap at the end of a pass puts the result back in a. On equal keys the left record goes
  // first, which is what makes the sort stable.
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = lo + width < n ? lo + width : n;
      size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) scratch[k++] = (a[j].key < a[i].key) ? a[j++] : a[i++];
      while (i < mid) scratch[k++] = a[i++];
      while (j < hi) scratch[k++] = a[j++];
    }
    a.swap(scratch);
  }
}

inline void box_union(float* u, const float* b) {
  for (int k = 0; k < 3; ++k) {
    if (b[k] < u[k]) u[k] = b[k];
    if (b[k + 3] > u[k + 3]) u[k + 3] = b[k + 3];
  }
}

inline float diag_cubed(const float* u) {
  float s = 0.0f;
  for (int k = 0; k < 3; ++k) {
    float e = u[k + 3] - u[k];
    s += e * e;
  }
  float d = std::sqrt(s);
  return d * d * d;
}

}  // namespace

// Needs n of at least 1, since candidate[0] is read at once. A forward sweep stores in lead[i - 1]
// the cost of the first i boxes, so the backward sweep can price a cut at i by growing only the
// tail box. With n = 4, the cut i = 1 adds the tail of boxes 1 to 3 to lead[0].
void partition_cost(int n, const float* boxes, const int* candidate, float* best, int* split, int* order) {
  std::vector<float> lead(static_cast<size_t>(n));
  float u[6];
  std::memcpy(u, boxes + 6 * candidate[0], sizeof u);
  for (int k = 0; k < n; ++k) {
    if (k > 0) box_union(u, boxes + 6 * candidate[k]);
    lead[k] = diag_cubed(u) * float(k + 1);
  }
  float least = FLT_MAX;
  int least_i = 0;
  std::memcpy(u, boxes + 6 * candidate[n - 1], sizeof u);
  for (int i = n - 1; i >= 1; --i) {
    if (i < n - 1) box_union(u, boxes + 6 * candidate[i]);
    float cost = diag_cubed(u) * float(n - i + 1) + lead[i - 1];
    // Strict comparison while walking backwards: among equal costs the cut nearest the end stays.
    if (cost < least) {
      least = cost;
      least_i = i;
    }
  }
  // least_i stays 0 when no cost compares below FLT_MAX, as with NaN or overflowed sums, and the
  // caller's values are then left alone. An equal cost does not replace an earlier ordering.
  if (least_i > 0 && least < *best) {
    *best = least;
    *split = least_i;
    std::memcpy(order, candidate, sizeof(int) * static_cast<size_t>(n));
  }
}

int partition_boxes(int n, const float* boxes, int* order) {
  if (n < 2) {
    std::fputs("too few boxes in partition boxes\n", stdout);
    return 0;
  }
  float best = FLT_MAX;
  int split = 0;
  std::vector<keyed_index> keys(static_cast<size_t>(n)), scratch;
  std::vector<int> candidate(static_cast<size_t>(n));
  std::vector<int> winner(static_cast<size_t>(n));
  auto evaluate = [&]() {
    sort_keyed(keys, scratch);
    for (int i = 0; i < n; ++i) candidate[i] = keys[i].index;
    partition_cost(n, boxes, candidate.data(), &best, &split, winner.data());
  };
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      // The keys are refilled in index order before each sort, so ties fall back to the input
      // order. For axis 1 and side 1 the key is float 4 of the box, its max y.
      for (int i = 0; i < n; ++i) keys[i] = {i, boxes[6 * i + 3 * side + axis]};
      evaluate();
    }
  }
  float c[3] = {0.0f, 0.0f, 0.0f};
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) c[k] += boxes[6 * i + k] + boxes[6 * i + 3 + k];
  for (int k = 0; k < 3; ++k) c[k] *= 0.5f / float(n);
  // The seventh ordering runs outwards from the mean of the box centres: the key is the squared
  // distance to the farthest corner of the box. The root is left out because only the order of the
  // keys matters.
  for (int i = 0; i < n; ++i) {
    float key = 0.0f;
    for (int k = 0; k < 3; ++k) {
      float a = boxes[6 * i + 3 + k] - c[k], b = c[k] - boxes[6 * i + k];
      float m = a > b ? a : b;
      key += m * m;
    }
    keys[i] = {i, key};
  }
  evaluate();
  if (split > 0) {
    std::memcpy(order, winner.data(), sizeof(int) * static_cast<size_t>(n));
    return split;
  }
  // Reached when none of the seven orderings gave a usable cost. The input order cut in half still
  // leaves both groups non-empty, because n is at least 2 here.
  for (int i = 0; i < n; ++i) order[i] = i;
  return n / 2;
}

}  // namespace gridbrick
