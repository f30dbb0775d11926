// Renumbering of a node list for the parallel sweeps.
#include "smoothing/smooth/renumber_nodes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "geometry/periodic.h"
#include "mesh/element.h"
#include "utils/gridbrick_error.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

struct sort_direction {
  double dir[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
  int kind = -1;
  double base[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
};

double key_of(const sort_direction& d, const vec3& p) {
  if (d.kind == 0) return d.dir[0] * p.pt[0] + d.dir[1] * p.pt[1] + d.dir[2] * p.pt[2];
  const double r[3] = {p.pt[0] - d.base[0], p.pt[1] - d.base[1], p.pt[2] - d.base[2]};
  const double c[3] = {d.dir[1] * r[2] - d.dir[2] * r[1], d.dir[2] * r[0] - d.dir[0] * r[2],
                       d.dir[0] * r[1] - d.dir[1] * r[0]};
  return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

void normalise(double v[3]) {
  const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (l > 0.0)
    for (int c = 0; c < 3; ++c) v[c] /= l;
}

int fill_directions(sort_direction dirs[3]) {
  float base[3] = {0, 0, 0}, axis[3] = {0, 0, 0}, angle = 0.0f;
  const int kind = pj_periodic_axis(base, axis, &angle);
  int n = 0;
  if (kind == 0) {
    for (int a = 0; a < 3; ++a) {
      dirs[a] = sort_direction{};
      dirs[a].kind = 0;
      for (int c = 0; c < 3; ++c) dirs[a].dir[c] = c == a ? 1.0 : 0.0;
    }
    n = 3;
  } else if (kind > 0) {
    dirs[0] = sort_direction{};
    dirs[1] = sort_direction{};
    dirs[0].kind = 0;
    dirs[1].kind = 1;
    for (int c = 0; c < 3; ++c) {
      dirs[0].dir[c] = dirs[1].dir[c] = axis[c];
      dirs[1].base[c] = base[c];
    }
    n = 2;
  } else {
    const double t[3] = {axis[0], axis[1], axis[2]};
    const double len = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    double u[3];
    if (std::fabs(t[0]) > 0.5 * len) {
      u[0] = 1.0 * t[2] - 0.0 * t[1];  // (0, 1, 0) x t
      u[1] = 0.0 * t[0] - 0.0 * t[2];
      u[2] = 0.0 * t[1] - 1.0 * t[0];
    } else {
      u[0] = 0.0;  // (1, 0, 0) x t
      u[1] = -t[2];
      u[2] = t[1];
    }
    const double w[3] = {t[1] * u[2] - t[2] * u[1], t[2] * u[0] - t[0] * u[2], t[0] * u[1] - t[1] * u[0]};
    dirs[0] = sort_direction{};
    dirs[1] = sort_direction{};
    dirs[0].kind = dirs[1].kind = 0;
    for (int c = 0; c < 3; ++c) {
      dirs[0].dir[c] = u[c];
      dirs[1].dir[c] = w[c];
    }
    n = 2;
  }
  for (int i = 0; i < n; ++i) normalise(dirs[i].dir);
  return n;
}

// Where each node stands, by the external number it carries while the list is arranged.
void place(base_vertex** nodes, int i, base_vertex* v) {
  nodes[i] = v;
  v->set_extnum(i);
}

bool in_list(base_vertex* const* nodes, int n, const base_vertex* t) {
  if (!t) return false;
  const int j = t->extnum();
  return j >= 0 && j < n && nodes[j] == t;
}

// Puts the twin of the node at p next to it (after it when it lies later, else before it).
void join_twin(base_vertex** nodes, int n, int p) {
  base_vertex* t = nodes[p]->ptwin();
  if (!in_list(nodes, n, t)) return;
  const int q = t->extnum();
  if (q == p - 1 || q == p + 1 || q == p) return;
  const int to = q > p ? p + 1 : p - 1;
  base_vertex* displaced = nodes[to];
  place(nodes, to, t);
  place(nodes, q, displaced);
}

// A swap can move a node away from a twin it was put beside: such pairs are joined again by one
// stable pass that keeps every node's first place and brings a split twin right after it.
void rejoin_broken_pairs(base_vertex** nodes, int n) {
  bool broken = false;
  for (int p = 0; p < n && !broken; ++p) {
    base_vertex* t = nodes[p]->ptwin();
    if (!in_list(nodes, n, t)) continue;
    const int q = t->extnum();
    broken = q != p && q != p - 1 && q != p + 1;
  }
  if (!broken) return;
  std::vector<base_vertex*> out;
  out.reserve(std::size_t(n));
  std::vector<char> taken(static_cast<std::size_t>(n), 0);
  for (int p = 0; p < n; ++p) {
    if (taken[std::size_t(p)]) continue;
    taken[std::size_t(p)] = 1;
    out.push_back(nodes[p]);
    base_vertex* t = nodes[p]->ptwin();
    if (in_list(nodes, n, t) && !taken[std::size_t(t->extnum())]) {
      taken[std::size_t(t->extnum())] = 1;
      out.push_back(t);
    }
  }
  for (int p = 0; p < n; ++p) place(nodes, p, out[std::size_t(p)]);
}

bool is_twin_pair(base_vertex* const* nodes, int a, int b) { return nodes[a]->ptwin() == nodes[b]; }

// The node order by the keys, main direction first: a node before another when its first
// differing key is smaller.
struct key_order {
  const double* keys;
  int nd, main_dir;
  bool operator()(int a, int b) const {
    for (int s = 0; s < nd; ++s) {
      const std::size_t d = std::size_t((main_dir + s) % nd);
      const double ka = keys[std::size_t(a) * std::size_t(nd) + d], kb = keys[std::size_t(b) * std::size_t(nd) + d];
      if (ka != kb) return ka < kb;
    }
    return false;
  }
};

// A stable sort of the order on several threads: runs sorted apart, then merged pairwise, each
// merge taking from the earlier run on ties. A stable sort's result is unique, so the order is
// the one a single stable sort gives, for any thread count.
struct sort_job {
  std::vector<int>* from;
  std::vector<int>* to;
  std::vector<int> bounds;  // run k is [bounds[k], bounds[k + 1])
  int width = 1;            // runs per merged run
  key_order less;
};

void sort_run(int first, int end, int, void* user) {
  auto* j = static_cast<sort_job*>(user);
  for (int k = first; k < end; ++k)
    std::stable_sort(j->from->begin() + j->bounds[std::size_t(k)], j->from->begin() + j->bounds[std::size_t(k) + 1],
                     j->less);
}

void merge_runs(int first, int end, int, void* user) {
  auto* j = static_cast<sort_job*>(user);
  const int runs = int(j->bounds.size()) - 1;
  for (int m = first; m < end; ++m) {
    const int a = m * 2 * j->width;
    const int mid = std::min(a + j->width, runs), b = std::min(a + 2 * j->width, runs);
    const auto lo = j->from->begin() + j->bounds[std::size_t(a)];
    const auto md = j->from->begin() + j->bounds[std::size_t(mid)];
    const auto hi = j->from->begin() + j->bounds[std::size_t(b)];
    std::merge(lo, md, md, hi, j->to->begin() + j->bounds[std::size_t(a)], j->less);
  }
}

void stable_sort_on_threads(std::vector<int>& order, const key_order& less, int threads) {
  const int n = int(order.size());
  // Below this a single sort is as quick as starting the threads.
  constexpr int k_min_per_thread = 16384;
  const int runs = std::min(threads, n / k_min_per_thread);
  if (runs < 2) {
    std::stable_sort(order.begin(), order.end(), less);
    return;
  }
  std::vector<int> other(order.size());
  sort_job j{&order, &other, {}, 1, less};
  for (int k = 0; k <= runs; ++k) j.bounds.push_back(int(long(n) * k / runs));
  enumerate_chunks(runs, 1, &sort_run, &j, threads);
  for (j.width = 1; j.width < runs; j.width *= 2) {
    const int merges = (runs + 2 * j.width - 1) / (2 * j.width);
    enumerate_chunks(merges, 1, &merge_runs, &j, threads);
    std::swap(j.from, j.to);
  }
  if (j.from != &order) order.swap(other);
}

// The sort keys of the nodes, filled by chunks on the workers; each chunk keeps the range of
// its keys (the smallest and largest of floats do not depend on the order they are taken in).
constexpr int k_key_chunk = 8192;

struct key_range {
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
  float hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  bool twins = false;  // some node of the chunk has a periodic twin
};

struct key_job {
  sort_direction dirs[3];
  int nd = 0;
  base_vertex* const* nodes = nullptr;
  double* keys = nullptr;
  std::vector<key_range> ranges;  // by chunk
};

void fill_keys(int first, int end, int index, void* user) {
  auto* j = static_cast<key_job*>(user);
  key_range& r = j->ranges[std::size_t(index)];
  const std::size_t nd = std::size_t(j->nd);
  for (int i = first; i < end; ++i) {
    vec3 p;
    j->nodes[i]->get_double(p);
    r.twins = r.twins || j->nodes[i]->ptwin() != nullptr;
    for (std::size_t d = 0; d < nd; ++d) {
      const double k = key_of(j->dirs[d], p);
      j->keys[std::size_t(i) * nd + d] = k;
      r.lo[d] = std::min(r.lo[d], float(k));
      r.hi[d] = std::max(r.hi[d], float(k));
    }
  }
}

// Each place written by one chunk: the list and the places its nodes carry. Without twins the
// places are not read before the final numbers overwrite them, so only the list is written.
struct place_job {
  base_vertex** nodes;
  base_vertex* const* sorted;
  bool twins;
};

void place_sorted(int first, int end, int, void* user) {
  auto* j = static_cast<place_job*>(user);
  if (!j->twins) {
    std::copy(j->sorted + first, j->sorted + end, j->nodes + first);
    return;
  }
  for (int i = first; i < end; ++i) place(j->nodes, i, j->sorted[i]);
}

// The external numbers deal the ranges out in turns: each turn gives every range that has nodes
// left its next node, or its next two when they are a twin pair, range by range. A node's number
// therefore depends on how many nodes each range gave in the turns before. Each range lists the
// sizes of its turns on a worker (the twin reads), the turns' first numbers are summed up here
// (small arrays only), and each range then numbers its own nodes on a worker.
struct interleave_job {
  base_vertex** nodes = nullptr;
  const int* max_nums = nullptr;
  bool twins = true;  // false: every turn is per_turn nodes, known without reading the nodes
  int per_turn = 1;
  std::vector<std::vector<uint8_t>> turns;  // by range: the nodes of each turn
  std::vector<std::vector<int>> firsts;     // by range: the first number of each turn
};

int range_start(const int* max_nums, int k) { return k == 0 ? 0 : max_nums[k - 1] + 1; }

void list_turns(int k, int, int, void* user) {
  auto* j = static_cast<interleave_job*>(user);
  std::vector<uint8_t>& t = j->turns[std::size_t(k)];
  const int last = j->max_nums[k];
  const int count = last - range_start(j->max_nums, k) + 1;
  if (!j->twins) {
    t.assign(std::size_t(count / j->per_turn), uint8_t(j->per_turn));
    if (count % j->per_turn) t.push_back(uint8_t(count % j->per_turn));
    return;
  }
  t.reserve(std::size_t(count / j->per_turn + 1));
  for (int c = range_start(j->max_nums, k); c <= last;) {
    // Whole units (a node, or a twin pair) up to per_turn nodes; a turn holds at least one unit.
    int size = 0;
    while (c + size <= last) {
      const int unit = c + size + 1 <= last && is_twin_pair(j->nodes, c + size, c + size + 1) ? 2 : 1;
      if (size > 0 && size + unit > j->per_turn) break;
      size += unit;
    }
    t.push_back(uint8_t(size));
    c += size;
  }
}

void number_turns(int k, int, int, void* user) {
  auto* j = static_cast<interleave_job*>(user);
  const std::vector<uint8_t>& t = j->turns[std::size_t(k)];
  const std::vector<int>& f = j->firsts[std::size_t(k)];
  int c = range_start(j->max_nums, k);
  for (std::size_t r = 0; r < t.size(); ++r)
    for (int i = 0; i < t[r]; ++i) j->nodes[c++]->set_extnum(f[r] + i);
}

void interleave_ranges(base_vertex** nodes, int n_nodes, int nproc, const int* max_nums, bool twins, int per_turn) {
  for (int k = 0; k < nproc; ++k) GB_ASSERT(range_start(max_nums, k) <= max_nums[k]);
  interleave_job j;
  j.nodes = nodes;
  j.max_nums = max_nums;
  j.twins = twins;
  j.per_turn = per_turn;
  j.turns.resize(std::size_t(nproc));
  j.firsts.resize(std::size_t(nproc));
  enumerate_chunks(nproc, 1, &list_turns, &j, nproc);
  std::size_t most = 0;
  for (int k = 0; k < nproc; ++k) {
    most = std::max(most, j.turns[std::size_t(k)].size());
    j.firsts[std::size_t(k)].resize(j.turns[std::size_t(k)].size());
  }
  int l = 0;
  for (std::size_t r = 0; r < most; ++r)
    for (int k = 0; k < nproc; ++k) {
      const std::vector<uint8_t>& t = j.turns[std::size_t(k)];
      if (r >= t.size()) continue;
      j.firsts[std::size_t(k)][r] = l;
      l += t[r];
    }
  GB_ASSERT(l == n_nodes);
  enumerate_chunks(nproc, 1, &number_turns, &j, nproc);
}

}  // namespace

void renumber_nodes(int n_nodes, base_vertex** nodes, int nproc, int* max_nums, int per_turn) {
  if (nproc < 1) nproc = 1;
  per_turn = std::clamp(per_turn, 1, 255);
  if (n_nodes <= 0) return;
  GB_ASSERT(n_nodes >= nproc);
  if (nproc == 1) {
    for (int i = 0; i < n_nodes; ++i) nodes[i]->set_extnum(i);
    for (int p = 0; p < n_nodes; ++p) join_twin(nodes, n_nodes, p);
    rejoin_broken_pairs(nodes, n_nodes);
    max_nums[0] = n_nodes - 1;
    return;
  }
  key_job kj;
  kj.nd = fill_directions(kj.dirs);
  const int nd = kj.nd;
  // Keys once per node and direction, so the sort compares numbers only.
  std::vector<double> keys(std::size_t(n_nodes) * std::size_t(nd));
  kj.nodes = nodes;
  kj.keys = keys.data();
  kj.ranges.resize(std::size_t(chunk_count(n_nodes, k_key_chunk)));
  enumerate_chunks(n_nodes, k_key_chunk, &fill_keys, &kj, nproc);
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  bool twins = false;
  for (const key_range& r : kj.ranges) {
    twins = twins || r.twins;
    for (int d = 0; d < nd; ++d) {
      lo[d] = std::min(lo[d], r.lo[d]);
      hi[d] = std::max(hi[d], r.hi[d]);
    }
  }
  int main_dir = 0;
  for (int d = 1; d < nd; ++d)
    if (hi[d] - lo[d] > hi[main_dir] - lo[main_dir]) main_dir = d;
  std::vector<int> order(static_cast<std::size_t>(n_nodes));
  std::iota(order.begin(), order.end(), 0);
  stable_sort_on_threads(order, key_order{keys.data(), nd, main_dir}, nproc);
  std::vector<base_vertex*> sorted(static_cast<std::size_t>(n_nodes));
  for (int i = 0; i < n_nodes; ++i) sorted[std::size_t(i)] = nodes[order[std::size_t(i)]];
  place_job pj{nodes, sorted.data(), twins};
  enumerate_chunks(n_nodes, k_key_chunk, &place_sorted, &pj, nproc);
  // The position map (each node's extnum is its index now) finds a twin at once. Without twins
  // there is nothing to join, and the walks would only miss the cache at every node.
  if (twins) {
    for (int p = 0; p < n_nodes; ++p) join_twin(nodes, n_nodes, p);
    rejoin_broken_pairs(nodes, n_nodes);
  }

  const int chunk = n_nodes / nproc;
  for (int k = 0; k < nproc; ++k) {
    if (k == nproc - 1) {
      max_nums[k] = n_nodes - 1;
    } else {
      max_nums[k] = k == 0 ? chunk : max_nums[k - 1] + chunk;
      if (max_nums[k] > n_nodes - 1) max_nums[k] = n_nodes - 1;
      if (twins && max_nums[k] + 1 < n_nodes && is_twin_pair(nodes, max_nums[k], max_nums[k] + 1))
        max_nums[k] += 1;
    }
  }
  interleave_ranges(nodes, n_nodes, nproc, max_nums, twins, per_turn);
}

}  // namespace gridbrick
