// The alternating digital tree: a box in d dimensions is a point in 2d dimensions, and the tree
// halves that unit space one coordinate per level. Nodes live in one contiguous pool; insertion
// and query are loops (duplicate boxes make chains as deep as their count).
#include "cartesian/geometry/adt.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "cartesian/geometry/faceted_geometry.h"
#include "cartesian/geometry/predicates.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"
#include "utils/threads.h"

namespace gridbrick {

void box_item_list::grow() { grow_to(capacity_ * 2); }

void box_item_list::grow_to(int capacity) {
  int64_t* data;
  if (data_ == inline_) {
    data = static_cast<int64_t*>(checked_malloc("box_item_list", sizeof(int64_t) * capacity));
    for (int i = 0; i < size_; ++i) data[i] = inline_[i];
  } else {
    data = static_cast<int64_t*>(checked_realloc("box_item_list", data_, sizeof(int64_t) * capacity));
  }
  data_ = data;
  capacity_ = capacity;
}

int ADT::init(int dim, const double* lower, const double* upper) {
  GB_ASSERT(dim >= 1 && dim <= max_dim);
  dim_ = dim;
  ndim2_ = 2 * dim;
  for (int i = 0; i < dim; ++i) {
    offset_[i] = -lower[i];
    const double extent = upper[i] - lower[i];
    scale_[i] = extent == 0.0 ? 1.0 : 1.0 / extent;
  }
  nodes_.clear();
  extents_.clear();
  boxes_.clear();
  items_.clear();
  use_own_boxes();
  return dim;
}

void ADT::use_own_boxes() {
  // An emptied tree has no boxes and a null base; offsets from null are not arithmetic C++ allows.
  min_base_ = reinterpret_cast<const char*>(boxes_.data());
  max_base_ = min_base_ ? min_base_ + max_dim * sizeof(double) : nullptr;
  stride_ = 2 * max_dim * sizeof(double);
  borrowed_ = false;
}

bool ADT::node_meets(std::size_t at, const double* q) const {
  const double* box_min = raw_min(at);
  const double* box_max = raw_max(at);
  const int d = dim_;
  for (int i = 0; i < d; ++i) {
    if ((box_min[i] + offset_[i]) * scale_[i] > q[d + i] || q[i] > (box_max[i] + offset_[i]) * scale_[i]) return false;
  }
  return true;
}

namespace {

// x rounded down (low) or up (!low) to a float; a NaN bound meets everything, so it widens to
// the infinity on its side.
float outward_float(double x, bool low) {
  if (std::isnan(x)) return low ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  float f = static_cast<float>(x);
  if (low && double(f) > x) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  if (!low && double(f) < x) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

}  // namespace

ADT::extent ADT::own_extent(std::size_t at) const {
  double scaled[2 * max_dim];
  scaled_node_box(at, scaled);
  extent e{};
  for (int i = 0; i < dim_; ++i) {
    e.low[i] = outward_float(scaled[i], true);
    e.high[i] = outward_float(scaled[dim_ + i], false);
  }
  return e;
}

ADT::extent ADT::combined_extent(std::size_t at) const {
  extent e = own_extent(at);
  for (const int32_t child : {nodes_[at].left, nodes_[at].right}) {
    if (child < 0) continue;
    const extent& c = extents_[static_cast<std::size_t>(child)];
    for (int i = 0; i < dim_; ++i) {
      e.low[i] = std::fmin(e.low[i], c.low[i]);
      e.high[i] = std::fmax(e.high[i], c.high[i]);
    }
  }
  return e;
}

void ADT::build_extents() {
  extents_.resize(nodes_.size());
  // A child always comes after its parent (it was inserted later), so one backward pass sees
  // both children of a node before the node.
  for (std::size_t at = nodes_.size(); at-- > 0;) extents_[at] = combined_extent(at);
}

bool ADT::extent_meets(int32_t at, const double* q) const {
  const extent& e = extents_[static_cast<std::size_t>(at)];
  const int d = dim_;
  // Every box below has its scaled minimum at or above e.low and its maximum at or below
  // e.high, so either test failing fails node_meets for each of them; a NaN query bound fails
  // neither.
  for (int i = 0; i < d; ++i) {
    if (double(e.low[i]) > q[d + i] || q[i] > double(e.high[i])) return false;
  }
  return true;
}

void ADT::scale_box(const double* box_min, const double* box_max, double out[2 * max_dim]) const {
  for (int i = 0; i < dim_; ++i) {
    out[i] = (box_min[i] + offset_[i]) * scale_[i];
    out[dim_ + i] = (box_max[i] + offset_[i]) * scale_[i];
  }
}

ADT::query_scratch::query_scratch() = default;
ADT::query_scratch::~query_scratch() = default;

void ADT::attach(int32_t index, int32_t at, int depth, double low[2 * max_dim], double high[2 * max_dim],
                 bool widen) {
  double scaled[2 * max_dim];
  scaled_node_box(static_cast<std::size_t>(index), scaled);
  const extent own = widen ? own_extent(static_cast<std::size_t>(index)) : extent{};
  extent* extents = widen ? extents_.data() : nullptr;
  if (widen) extents[index] = own;
  node* nodes = nodes_.data();
  const int d = dim_;
  for (;;) {
    if (extents) {
      extent& e = extents[at];
      for (int i = 0; i < d; ++i) {
        if (own.low[i] < e.low[i]) e.low[i] = own.low[i];
        if (own.high[i] > e.high[i]) e.high[i] = own.high[i];
      }
    }
    const int c = depth % ndim2_;
    const double mid = (low[c] + high[c]) / 2.0;
    node& here = nodes[at];
    if (scaled[c] <= mid) {
      if (here.left < 0) {
        here.left = index;
        return;
      }
      high[c] = mid;
      at = here.left;
    } else {
      if (here.right < 0) {
        here.right = index;
        return;
      }
      low[c] = mid;
      at = here.right;
    }
    ++depth;
  }
}

namespace {

// One subtree left to build by place_below: its root, the root's depth and region, and its items
// (after the root's own) as a range of the work list.
struct pending_subtree {
  int32_t root;
  int32_t depth;
  int32_t first;
  int32_t end;
  double low[2 * ADT::max_dim];
  double high[2 * ADT::max_dim];
};

// The work lists of place_below, kept by each thread across the groups it builds and given back
// when the build ends: the workers are parked between stages, and lists kept by each of them for
// the largest group it ever built stayed for the whole run (several MiB a worker on a dense
// model, so the peak grew with the thread count).
struct placement_scratch {
  std::vector<double> scaled;  // 2 * max_dim per item, in the items' order
  std::vector<int32_t> order;  // the items' places, split level by level
  std::vector<int32_t> high_side;
  std::vector<pending_subtree> stack;
};

}  // namespace

void ADT::place_below(int32_t root, int depth, const double* low, const double* high, const int32_t* items,
                      int32_t m, void* scratch) {
  if (m <= 0) return;
  // An item goes to the first free place on its path, and its path depends on its own box alone
  // (each depth halves a fixed region). So the first of the items that pass a node (the lowest
  // number) takes the child on their side, and the rest of them go on below it: splitting the
  // items, kept in rising order, by side at every node gives the tree of the one-by-one inserts
  // with sequential reads of a small list in place of a walk from the root per item.
  placement_scratch& w = *static_cast<placement_scratch*>(scratch);
  const std::size_t count = static_cast<std::size_t>(m);
  const int n2 = ndim2_;
  w.scaled.resize(count * 2 * max_dim);
  w.order.resize(count);
  w.high_side.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    scaled_node_box(static_cast<std::size_t>(items[k]), w.scaled.data() + k * 2 * max_dim);
    w.order[k] = static_cast<int32_t>(k);
  }
  node* nodes = nodes_.data();
  const double* scaled = w.scaled.data();
  int32_t* order = w.order.data();
  int32_t* high_side = w.high_side.data();
  w.stack.clear();
  pending_subtree top{root, depth, 0, m, {}, {}};
  for (int c = 0; c < n2; ++c) {
    top.low[c] = low[c];
    top.high[c] = high[c];
  }
  w.stack.push_back(top);
  while (!w.stack.empty()) {
    const pending_subtree p = w.stack.back();
    w.stack.pop_back();
    const int c = p.depth % n2;
    const double mid = (p.low[c] + p.high[c]) / 2.0;
    // A stable split: the low side moves down in place, the high side waits aside.
    int32_t n_low = 0, n_high = 0;
    for (int32_t k = p.first; k < p.end; ++k) {
      const int32_t j = order[k];
      if (scaled[static_cast<std::size_t>(j) * 2 * max_dim + static_cast<std::size_t>(c)] <= mid) {
        order[p.first + n_low++] = j;
      } else {
        high_side[n_high++] = j;
      }
    }
    std::copy(high_side, high_side + n_high, order + p.first + n_low);
    node& here = nodes[p.root];
    if (n_low > 0) {
      pending_subtree down{items[order[p.first]], p.depth + 1, p.first + 1, p.first + n_low, {}, {}};
      here.left = down.root;
      if (n_low > 1) {
        for (int a = 0; a < n2; ++a) {
          down.low[a] = p.low[a];
          down.high[a] = p.high[a];
        }
        down.high[c] = mid;
        w.stack.push_back(down);
      }
    }
    if (n_high > 0) {
      const int32_t at = p.first + n_low;
      pending_subtree down{items[order[at]], p.depth + 1, at + 1, p.end, {}, {}};
      here.right = down.root;
      if (n_high > 1) {
        for (int a = 0; a < n2; ++a) {
          down.low[a] = p.low[a];
          down.high[a] = p.high[a];
        }
        down.low[c] = mid;
        w.stack.push_back(down);
      }
    }
  }
}

void ADT::insert(const double* box_min, const double* box_max, int64_t item) {
  GB_ASSERT(dim_ > 0);
  GB_ASSERT(nodes_.size() < 0x7fffffffu);
  if (borrowed_) {
    // The built boxes are the caller's: copy them before the box store grows past them.
    std::vector<double> own(2 * max_dim * nodes_.size(), 0.0);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      for (int c = 0; c < dim_; ++c) {
        own[2 * max_dim * i + static_cast<std::size_t>(c)] = raw_min(i)[c];
        own[2 * max_dim * i + max_dim + static_cast<std::size_t>(c)] = raw_max(i)[c];
      }
    }
    boxes_.swap(own);
  }
  for (int c = 0; c < max_dim; ++c) boxes_.push_back(c < dim_ ? box_min[c] : 0.0);
  for (int c = 0; c < max_dim; ++c) boxes_.push_back(c < dim_ ? box_max[c] : 0.0);
  use_own_boxes();
  const int32_t index = static_cast<int32_t>(nodes_.size());
  if (items_.empty()) {
    // The built nodes held their own numbers as items.
    items_.reserve(nodes_.size() + 1);
    for (int64_t i = 0; i < index; ++i) items_.push_back(i);
  }
  items_.push_back(item);
  nodes_.push_back(node{-1, -1});
  extents_.push_back(own_extent(static_cast<std::size_t>(index)));
  if (index == 0) return;
  double low[2 * max_dim], high[2 * max_dim];
  for (int c = 0; c < ndim2_; ++c) {
    low[c] = 0.0;
    high[c] = 1.0;
  }
  attach(index, 0, 0, low, high, true);
}

namespace {

// The bulk build. Where an insertion goes depends only on the box's own coordinates (each depth
// halves a fixed region) and on which places earlier boxes took. So the first top_depth halvings
// of every box are worked out on the threads, the boxes that settle in those top levels are
// placed in item order (a small table, cheap), and the rest fall into one group per top path:
// groups never meet below the top, so each is inserted in item order on its own thread.
constexpr int top_depth = 10;
constexpr int top_groups = 1 << top_depth;

struct tree_build {
  ADT* tree;
  const char* min_base;
  const char* max_base;
  std::size_t stride;
  uint32_t* path;
  const int32_t* group_start;
  const int32_t* group_items;
  const int32_t* group_root;
  void (*fill)(tree_build& b, int first, int end);
  void (*insert_group)(tree_build& b, int group);
  // The workers' work lists for place_below; null inside another enumeration, whose worker
  // numbers are not unique (each group then takes lists of its own).
  worker_scratch<placement_scratch>* scratch;
};

void fill_nodes_chunk(int first, int end, int, void* user) {
  auto* b = static_cast<tree_build*>(user);
  b->fill(*b, first, end);
}

void insert_groups_chunk(int first, int end, int, void* user) {
  auto* b = static_cast<tree_build*>(user);
  for (int g = first; g < end; ++g) b->insert_group(*b, g);
}

}  // namespace

void ADT::build(int n, const double* box_min, const double* box_max, std::size_t stride, int threads) {
  GB_ASSERT(dim_ > 0);
  GB_ASSERT(n >= 0 && n < 0x7fffffff);
  const char* min_base = reinterpret_cast<const char*>(box_min);
  const char* max_base = reinterpret_cast<const char*>(box_max);
  std::vector<double> own(2 * max_dim * static_cast<std::size_t>(n), 0.0);
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    const auto* lo = reinterpret_cast<const double*>(min_base + i * stride);
    const auto* hi = reinterpret_cast<const double*>(max_base + i * stride);
    for (int c = 0; c < dim_; ++c) {
      own[2 * max_dim * i + static_cast<std::size_t>(c)] = lo[c];
      own[2 * max_dim * i + max_dim + static_cast<std::size_t>(c)] = hi[c];
    }
  }
  boxes_.swap(own);
  use_own_boxes();
  build_nodes(n, threads);
}

void ADT::build_in_place(int n, const double* box_min, const double* box_max, std::size_t stride, int threads) {
  GB_ASSERT(dim_ > 0);
  GB_ASSERT(n >= 0 && n < 0x7fffffff);
  std::vector<double>().swap(boxes_);
  min_base_ = reinterpret_cast<const char*>(box_min);
  max_base_ = reinterpret_cast<const char*>(box_max);
  stride_ = stride;
  borrowed_ = true;
  build_nodes(n, threads);
}

void ADT::build_nodes(int n, int threads) {
  const char* min_base = min_base_;
  const char* max_base = max_base_;
  const std::size_t stride = stride_;
  nodes_.clear();
  // The large arrays of a build go on pages the workers touched first: their zeroing by the
  // kernel was most of the build's time on the calling thread.
  reserve_on_touched_pages(nodes_, static_cast<std::size_t>(n), threads);
  nodes_.assign(static_cast<std::size_t>(n), node{-1, -1});
  items_.clear();
  if (n < 4 * top_groups) {
    if (n > 1) {
      double low[2 * max_dim], high[2 * max_dim];
      for (int c = 0; c < ndim2_; ++c) {
        low[c] = 0.0;
        high[c] = 1.0;
      }
      std::vector<int32_t> below_root(static_cast<std::size_t>(n - 1));
      for (int i = 1; i < n; ++i) below_root[static_cast<std::size_t>(i - 1)] = i;
      placement_scratch lists;
      place_below(0, 0, low, high, below_root.data(), n - 1, &lists);
    }
    build_extents();
    return;
  }
  std::vector<uint32_t> path;
  resize_on_touched_pages(path, static_cast<std::size_t>(n), threads);
  worker_scratch<placement_scratch> lists;
  tree_build job{this,    min_base, max_base, stride,  path.data(), nullptr,
                 nullptr, nullptr,  nullptr,  nullptr, enumeration_depth() == 0 ? &lists : nullptr};
  job.fill = [](tree_build& b, int first, int end) {
    ADT& t = *b.tree;
    for (int i = first; i < end; ++i) {
      const std::size_t at = static_cast<std::size_t>(i) * b.stride;
      double scaled[2 * max_dim];
      t.scale_box(reinterpret_cast<const double*>(b.min_base + at), reinterpret_cast<const double*>(b.max_base + at),
                  scaled);
      double low[2 * max_dim], high[2 * max_dim];
      for (int c = 0; c < t.ndim2_; ++c) {
        low[c] = 0.0;
        high[c] = 1.0;
      }
      uint32_t bits = 0;
      for (int d = 0; d < top_depth; ++d) {
        const int c = d % t.ndim2_;
        const double mid = (low[c] + high[c]) / 2.0;
        const bool right = !(scaled[c] <= mid);
        if (right) {
          low[c] = mid;
        } else {
          high[c] = mid;
        }
        bits = (bits << 1) | (right ? 1u : 0u);
      }
      b.path[static_cast<std::size_t>(i)] = bits;
    }
  };
  enumerate_chunks(n, 4096, &fill_nodes_chunk, &job, threads);

  // The top levels: slot (depth D, path prefix p) is entry (1 << D) - 1 + p.
  std::vector<int32_t> slot(static_cast<std::size_t>(2 * top_groups - 1), -1);
  std::vector<int32_t> group_of;
  reserve_on_touched_pages(group_of, static_cast<std::size_t>(n), threads);
  group_of.assign(static_cast<std::size_t>(n), -1);
  std::vector<int32_t> group_start(static_cast<std::size_t>(top_groups + 1), 0);
  slot[0] = 0;
  for (int i = 1; i < n; ++i) {
    const uint32_t bits = path[static_cast<std::size_t>(i)];
    std::size_t parent = 0;
    bool placed = false;
    for (int d = 0; d < top_depth && !placed; ++d) {
      const uint32_t prefix = bits >> (top_depth - 1 - d);
      const std::size_t child = (std::size_t(1) << (d + 1)) - 1 + prefix;
      if (slot[child] < 0) {
        slot[child] = i;
        node& up = nodes_[static_cast<std::size_t>(slot[parent])];
        if (prefix & 1u) {
          up.right = i;
        } else {
          up.left = i;
        }
        placed = true;
      }
      parent = child;
    }
    if (!placed) {
      group_of[static_cast<std::size_t>(i)] = static_cast<int32_t>(bits);
      ++group_start[bits + 1];
    }
  }
  for (int g = 0; g < top_groups; ++g) group_start[g + 1] += group_start[g];
  std::vector<int32_t> group_items;
  resize_on_touched_pages(group_items, static_cast<std::size_t>(group_start[top_groups]), threads);
  {
    std::vector<int32_t> next(group_start.begin(), group_start.end() - 1);
    for (int i = 1; i < n; ++i) {
      const int32_t g = group_of[static_cast<std::size_t>(i)];
      if (g >= 0) group_items[static_cast<std::size_t>(next[static_cast<std::size_t>(g)]++)] = i;
    }
  }
  std::vector<int32_t>().swap(group_of);
  job.group_start = group_start.data();
  job.group_items = group_items.data();
  job.group_root = slot.data() + (top_groups - 1);
  job.insert_group = [](tree_build& b, int g) {
    const int32_t first = b.group_start[g], end = b.group_start[g + 1];
    if (first == end) return;
    ADT& t = *b.tree;
    double region_low[2 * max_dim], region_high[2 * max_dim];
    for (int c = 0; c < t.ndim2_; ++c) {
      region_low[c] = 0.0;
      region_high[c] = 1.0;
    }
    for (int d = 0; d < top_depth; ++d) {
      const int c = d % t.ndim2_;
      const double mid = (region_low[c] + region_high[c]) / 2.0;
      if ((static_cast<uint32_t>(g) >> (top_depth - 1 - d)) & 1u) {
        region_low[c] = mid;
      } else {
        region_high[c] = mid;
      }
    }
    if (b.scratch) {
      t.place_below(b.group_root[g], top_depth, region_low, region_high, b.group_items + first, end - first,
                    &b.scratch->mine());
    } else {
      placement_scratch own;
      t.place_below(b.group_root[g], top_depth, region_low, region_high, b.group_items + first, end - first, &own);
    }
  };
  enumerate_chunks(top_groups, 8, &insert_groups_chunk, &job, threads);
  lists.give_back();

  // The extents. A group's subtree holds its own items alone, each below items of the group that
  // came before it, so the groups go to the workers, each taking its items backwards; then the
  // top slots, whose children are top slots (made later) or group roots, go backwards on the
  // calling thread. Every node is widened by the same children, in the same order, as in the
  // one backward pass, so the extents are those of one thread.
  resize_on_touched_pages(extents_, nodes_.size(), threads);
  job.insert_group = [](tree_build& b, int g) {
    ADT& t = *b.tree;
    for (int32_t k = b.group_start[g + 1]; k-- > b.group_start[g];) {
      const auto at = static_cast<std::size_t>(b.group_items[k]);
      t.extents_[at] = t.combined_extent(at);
    }
  };
  enumerate_chunks(top_groups, 8, &insert_groups_chunk, &job, threads);
  std::vector<int32_t> tops;
  tops.reserve(slot.size());
  for (const int32_t at : slot)
    if (at >= 0) tops.push_back(at);
  std::sort(tops.begin(), tops.end());
  for (auto it = tops.rbegin(); it != tops.rend(); ++it)
    extents_[static_cast<std::size_t>(*it)] = combined_extent(static_cast<std::size_t>(*it));
}

template <class Report>
int ADT::walk(query_scratch& scratch, Report&& report) const {
  if (nodes_.empty()) return 0;
  for (int c = 0; c < 2 * max_dim; ++c) {
    scratch.low[c] = 0.0;
    scratch.high[c] = 1.0;
  }
  return walk_below(scratch, 0, 0, report);
}

template <class Report>
int ADT::walk_below(query_scratch& scratch, int32_t start, int32_t depth, Report&& report) const {
  const int d = dim_;
  const double* q = scratch.work;
  double* low = scratch.low;
  double* high = scratch.high;
  std::vector<step>& stack = scratch.stack;
  // The region of the node being visited lives in the scratch's low/high and is narrowed on the way down
  // and restored on the way back, as a recursive walk would; the explicit stack keeps deep
  // chains of duplicate boxes from exhausting the call stack.
  stack.clear();
  stack.push_back(step{start, depth, 0, step::visit_root, 0.0});
  int visited = 0;
  while (!stack.empty()) {
    const step s = stack.back();
    stack.pop_back();
    switch (s.kind) {
      case step::restore_high:
        high[s.coord] = s.value;
        continue;
      case step::restore_low:
        low[s.coord] = s.value;
        continue;
      case step::visit_low_half:
        high[s.coord] = s.value;
        break;
      case step::visit_high_half:
        low[s.coord] = s.value;
        break;
      case step::visit_root:
        break;
    }
    ++visited;
    const node& n = nodes_[s.node];
    if (node_meets(static_cast<std::size_t>(s.node), q) && report(node_item(s.node), s.node)) return visited;
    // Every box below lies in the region, so a subtree whose region misses the query on any
    // axis holds no overlapping box. Testing all axes (not only the one of this depth) returns
    // the same items in the same order with far fewer visits. Written so that NaN prunes.
    bool pruned = false;
    for (int i = 0; i < d && !pruned; ++i) pruned = !(q[d + i] >= low[i]) || !(high[d + i] >= q[i]);
    if (pruned) continue;
    const int c = s.depth % ndim2_;
    const double mid = (low[c] + high[c]) / 2.0;
    // Pushed in reverse: the left subtree is walked (and its bound restored) before the right.
    if (n.right >= 0 && extent_meets(n.right, q)) {
      stack.push_back(step{0, 0, c, step::restore_low, low[c]});
      stack.push_back(step{n.right, s.depth + 1, c, step::visit_high_half, mid});
    }
    if (n.left >= 0 && extent_meets(n.left, q)) {
      stack.push_back(step{0, 0, c, step::restore_high, high[c]});
      stack.push_back(step{n.left, s.depth + 1, c, step::visit_low_half, mid});
    }
  }
  return visited;
}

int ADT::query(const double* box_min, const double* box_max, box_item_list& list, query_scratch& scratch) const {
  if (nodes_.empty()) return 0;
  scale_box(box_min, box_max, scratch.work);
  return walk(scratch, [&list](int64_t item, int32_t) {
    list.push_back(item);
    return false;
  });
}

// A subtree query_on_threads leaves to a worker: its root, depth and region, and what it found.
struct ADT::subtree_walk {
  int32_t node;
  int32_t depth;
  double low[2 * max_dim];
  double high[2 * max_dim];
  std::vector<int64_t> found;
  int visited = 0;
};

// One entry of the pre-order of the top levels: an item met there, or a subtree's list.
struct ADT::top_piece {
  int64_t item;
  int32_t below;  // index of the subtree, -1 for an item
};

void ADT::split_top(int32_t at, int32_t depth, int32_t split_depth, double* low, double* high, const double* q,
                    std::vector<top_piece>& pieces, std::vector<subtree_walk>& below, int& visited) const {
  // The steps walk_below takes at this node, with the region narrowed and restored by recursion.
  ++visited;
  if (node_meets(static_cast<std::size_t>(at), q)) pieces.push_back({node_item(at), -1});
  const int d = dim_;
  for (int i = 0; i < d; ++i)
    if (!(q[d + i] >= low[i]) || !(high[d + i] >= q[i])) return;
  const node& n = nodes_[static_cast<std::size_t>(at)];
  const int c = depth % ndim2_;
  const double mid = (low[c] + high[c]) / 2.0;
  auto go = [&](int32_t child) {
    if (depth + 1 < split_depth) {
      split_top(child, depth + 1, split_depth, low, high, q, pieces, below, visited);
      return;
    }
    subtree_walk w;
    w.node = child;
    w.depth = depth + 1;
    std::copy(low, low + 2 * max_dim, w.low);
    std::copy(high, high + 2 * max_dim, w.high);
    pieces.push_back({0, static_cast<int32_t>(below.size())});
    below.push_back(std::move(w));
  };
  // Both children are judged before either is walked, as the iterative walk pushes them.
  const bool right = n.right >= 0 && extent_meets(n.right, q);
  if (n.left >= 0 && extent_meets(n.left, q)) {
    const double saved = high[c];
    high[c] = mid;
    go(n.left);
    high[c] = saved;
  }
  if (right) {
    const double saved = low[c];
    low[c] = mid;
    go(n.right);
    low[c] = saved;
  }
}

int ADT::query_on_threads(const double* box_min, const double* box_max, box_item_list& list, int threads) const {
  if (threads < 2) return query(box_min, box_max, list);
  if (nodes_.empty()) return 0;
  // Eight levels leave at most 256 subtrees: enough to keep 16 workers busy on an uneven tree,
  // few enough that the top walk is nothing beside theirs.
  constexpr int32_t split_depth = 8;
  double q[2 * max_dim];
  scale_box(box_min, box_max, q);
  double low[2 * max_dim], high[2 * max_dim];
  for (int c = 0; c < 2 * max_dim; ++c) {
    low[c] = 0.0;
    high[c] = 1.0;
  }
  std::vector<top_piece> pieces;
  std::vector<subtree_walk> below;
  int visited = 0;
  split_top(0, 0, split_depth, low, high, q, pieces, below, visited);
  worker_scratch<query_scratch> scratch;
  auto walk_some = [&](int first, int end) {
    query_scratch& s = scratch.mine();
    std::copy(q, q + 2 * max_dim, s.work);
    for (int k = first; k < end; ++k) {
      subtree_walk& w = below[static_cast<std::size_t>(k)];
      std::copy(w.low, w.low + 2 * max_dim, s.low);
      std::copy(w.high, w.high + 2 * max_dim, s.high);
      w.visited = walk_below(s, w.node, w.depth, [&w](int64_t item, int32_t) {
        w.found.push_back(item);
        return false;
      });
    }
  };
  enumerate_chunks(static_cast<int>(below.size()), 1, threads, walk_some);
  scratch.give_back();
  // The pieces' places in the joined list, then the list grown once and the subtrees' lists
  // copied to their places on the workers (a start cell's list holds most of the model).
  std::vector<int64_t> at(pieces.size() + 1, 0);
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const top_piece& p = pieces[k];
    at[k + 1] = at[k] + (p.below < 0 ? 1 : static_cast<int64_t>(below[static_cast<std::size_t>(p.below)].found.size()));
    if (p.below >= 0) visited += below[static_cast<std::size_t>(p.below)].visited;
  }
  GB_ASSERT(list.size() + at.back() <= 0x7fffffffLL);
  int64_t* out = list.extend(static_cast<int>(at.back()));
  auto join = [&](int first, int end) {
    for (int k = first; k < end; ++k) {
      const top_piece& p = pieces[static_cast<std::size_t>(k)];
      int64_t* to = out + at[static_cast<std::size_t>(k)];
      if (p.below < 0) {
        *to = p.item;
        continue;
      }
      const std::vector<int64_t>& found = below[static_cast<std::size_t>(p.below)].found;
      std::copy(found.begin(), found.end(), to);
    }
  };
  enumerate_chunks(static_cast<int>(pieces.size()), 16, threads, join);
  return visited;
}

bool ADT::node_overlaps(int64_t at, const double* box_min, const double* box_max) const {
  double q[2 * max_dim];
  scale_box(box_min, box_max, q);
  return node_meets(static_cast<std::size_t>(at), q);
}

namespace {

ADT::query_scratch& thread_scratch() {
  thread_local ADT::query_scratch scratch;
  return scratch;
}

}  // namespace

int ADT::query(const double* box_min, const double* box_max, box_item_list& list) const {
  return query(box_min, box_max, list, thread_scratch());
}

int ADT::query_nodes(const double* box_min, const double* box_max, box_item_list& nodes) const {
  if (nodes_.empty()) return 0;
  query_scratch& scratch = thread_scratch();
  scale_box(box_min, box_max, scratch.work);
  return walk(scratch, [&nodes](int64_t, int32_t at) {
    nodes.push_back(at);
    return false;
  });
}

double ADT::scale_magnitude(int axis) const {
  const double scale = scale_[axis];
  if (!(scale > 0.0) || !std::isfinite(scale)) return std::numeric_limits<double>::infinity();
  return std::fabs(offset_[axis]) + 1.0 / scale;
}

int ADT::query_any(const double* box_min, const double* box_max, int (*accept)(int64_t item, void* context),
                   void* context, query_scratch& scratch) const {
  if (nodes_.empty()) return 0;
  scale_box(box_min, box_max, scratch.work);
  bool found = false;
  walk(scratch, [&](int64_t item, int32_t) {
    if (accept(item, context)) found = true;
    return found;
  });
  return found ? 1 : 0;
}

int ADT::query_any(const double* box_min, const double* box_max, int (*accept)(int64_t item, void* context),
                   void* context) const {
  return query_any(box_min, box_max, accept, context, thread_scratch());
}

void ADT::reset() {
  dim_ = 0;
  ndim2_ = 0;
  std::vector<node>().swap(nodes_);
  std::vector<extent>().swap(extents_);
  std::vector<double>().swap(boxes_);
  std::vector<int64_t>().swap(items_);
  use_own_boxes();
}

void FacetedGeometry::build_tree(int threads) {
  message_printer()("setting up ADT of triangle bboxes\n");
  tree.init(3, bbox_min, bbox_max);
  drop_nearest_index();
  boxes_hold_triangles_ = std::none_of(tris.begin(), tris.end(), [](const FacetTriangle& t) {
    return (t.flags & FacetTriangle::non_finite_bit) != 0;
  });
  const int n = n_tris();
  if (n == 0) return;
  tree.build_in_place(n, tris[0].bbox_min, tris[0].bbox_max, sizeof(FacetTriangle), threads);
}

int FacetedGeometry::query_tree(const double box[6], box_item_list& list) const {
  return tree.query(box, box + 3, list);
}

int FacetedGeometry::query_tree(const double box[6], box_item_list& list, ADT::query_scratch& scratch) const {
  return tree.query(box, box + 3, list, scratch);
}

int FacetedGeometry::query_tree_on_threads(const double box[6], box_item_list& list, int threads) const {
  return tree.query_on_threads(box, box + 3, list, threads);
}

namespace {

struct touch_context {
  const FacetedGeometry* geometry;
  const double* box;
};

int triangle_touches_box(int64_t item, void* context) {
  const auto* c = static_cast<const touch_context*>(context);
  if (item < 0 || item >= c->geometry->n_tris()) return 0;
  return triangle_box_overlap(*c->geometry, c->geometry->tris[item], c->box);
}

}  // namespace

int FacetedGeometry::tree_box_touches(const double box[6]) const {
  touch_context context{this, box};
  return tree.query_any(box, box + 3, triangle_touches_box, &context);
}

}  // namespace gridbrick
