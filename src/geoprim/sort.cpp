// Merge and selection sorts.
#include "geoprim/sort.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace gridbrick {

namespace {

// Merges [lo, mid) and [mid, hi) through scratch. first_wins_ties: take the first run's
// element when the keys are equal (stable); otherwise the second run's.
template <class T, class Key>
void merge_runs(T* v, T* scratch, int lo, int mid, int hi, bool first_wins_ties, Key key) {
  int i = lo, j = mid, k = 0;
  while (i < mid && j < hi) {
    bool take_second = first_wins_ties ? key(v[j]) < key(v[i]) : key(v[j]) <= key(v[i]);
    scratch[k++] = take_second ? v[j++] : v[i++];
  }
  while (i < mid) scratch[k++] = v[i++];
  while (j < hi) scratch[k++] = v[j++];
  // The merged run starts at scratch[0], not scratch[lo]. The raw copy back needs a trivially
  // copyable T.
  std::memcpy(v + lo, scratch, sizeof(T) * std::size_t(k));
}

template <class T, class Key>
void bottom_up(int n, T* v, T* scratch, bool include_n, bool first_wins_ties, Key key) {
  // The run length doubles per pass; n = 5 merges 1 + 1 twice, then 2 + 2, then 4 + 1. A pass with
  // w == n, allowed by include_n, finds nothing to merge.
  for (long w = 1; include_n ? w <= n : w < n; w *= 2) {
    long index = 0;
    for (; index + 2 * w <= n; index += 2 * w)
      merge_runs(v, scratch, int(index), int(index + w), int(index + 2 * w), first_wins_ties, key);
    // The tail is merged only if a second run exists; a lone run is already sorted.
    if (index + w < n) merge_runs(v, scratch, int(index), int(index + w), n, first_wins_ties, key);
  }
}

// Sorts in place; the strict test picks the first of equal minima.
template <class T>
void selection(int n, T* v) {
  for (int i = 0; i + 1 < n; i++) {
    int m = i;
    for (int j = i + 1; j < n; j++)
      if (v[j] < v[m]) m = j;
    if (m != i) std::swap(v[i], v[m]);
  }
}

}  // namespace

// Not stable: two records with equal keys come out swapped, as the later run wins ties. The check
// afterwards only prints a message; the caller gets no error.
void sort_pointers(int n, keyed_record* records, keyed_record* scratch) {
  bottom_up(n, records, scratch, false, false, [](const keyed_record& r) { return r.key; });
  for (int i = 0; i + 1 < n; i++)
    if (records[i].key > records[i + 1].key) {
      std::fputs("internal error in sort_pointers\n", stdout);
      break;
    }
}

void merge_sort_floats(int n, float* values, float* scratch) {
  bottom_up(n, values, scratch, true, true, [](float x) { return x; });
}

void merge_sort_ints(int n, int* values, int* scratch) {
  bottom_up(n, values, scratch, true, true, [](int x) { return x; });
}

void selection_sort_ints(int n, int* values) { selection(n, values); }
void selection_sort_doubles(int n, double* values) { selection(n, values); }
void selection_sort_ptrs(int n, std::uint64_t* values) { selection(n, values); }

// Zero must be rejected first, since shifting it would never end. 8 shifts down to 1, while 12
// stops at 3.
bool is_power_of_two(int a) {
  if (a <= 0) return false;
  unsigned int u = unsigned(a);
  while ((u & 1u) == 0) u >>= 1;
  return u == 1;
}

}  // namespace gridbrick
