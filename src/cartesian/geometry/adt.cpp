// The alternating digital tree: a box in d dimensions is a point in 2d dimensions, and the tree
// halves that unit space one coordinate per level. Nodes live in one contiguous pool; insertion
// and query are loops (duplicate boxes make chains as deep as their count).
#include "cartesian/geometry/adt.h"

#include <memory>

#include "cartesian/geometry/faceted_geometry.h"
#include "cartesian/geometry/predicates.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

void box_item_list::grow() {
  const int capacity = capacity_ * 2;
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
  return dim;
}

void ADT::scale_box(const double* box_min, const double* box_max, double out[2 * max_dim]) const {
  for (int i = 0; i < dim_; ++i) {
    out[i] = (box_min[i] + offset_[i]) * scale_[i];
    out[dim_ + i] = (box_max[i] + offset_[i]) * scale_[i];
  }
}

ADT::query_scratch::query_scratch() = default;
ADT::query_scratch::~query_scratch() = default;

void ADT::insert(const double* box_min, const double* box_max, int64_t item) {
  GB_ASSERT(dim_ > 0);
  double scaled[2 * max_dim];
  scale_box(box_min, box_max, scaled);
  node fresh;
  for (int c = 0; c < ndim2_; ++c) fresh.box[c] = scaled[c];
  for (int c = ndim2_; c < 2 * max_dim; ++c) fresh.box[c] = 0.0;
  fresh.item = item;
  fresh.left = -1;
  fresh.right = -1;
  GB_ASSERT(nodes_.size() < 0x7fffffffu);
  const int32_t index = static_cast<int32_t>(nodes_.size());
  if (nodes_.empty()) {
    nodes_.push_back(fresh);
    return;
  }
  double low[2 * max_dim], high[2 * max_dim];
  for (int c = 0; c < ndim2_; ++c) {
    low[c] = 0.0;
    high[c] = 1.0;
  }
  int32_t at = 0;
  int depth = 0;
  for (;;) {
    const int c = depth % ndim2_;
    const double mid = (low[c] + high[c]) / 2.0;
    if (scaled[c] <= mid) {
      if (nodes_[at].left < 0) {
        nodes_[at].left = index;
        break;
      }
      high[c] = mid;
      at = nodes_[at].left;
    } else {
      if (nodes_[at].right < 0) {
        nodes_[at].right = index;
        break;
      }
      low[c] = mid;
      at = nodes_[at].right;
    }
    ++depth;
  }
  nodes_.push_back(fresh);
}

template <class Report>
int ADT::walk(query_scratch& scratch, Report&& report) const {
  if (nodes_.empty()) return 0;
  const int d = dim_;
  const double* q = scratch.work;
  double* low = scratch.low;
  double* high = scratch.high;
  std::vector<step>& stack = scratch.stack;
  for (int c = 0; c < 2 * max_dim; ++c) {
    low[c] = 0.0;
    high[c] = 1.0;
  }
  // The region of the node being visited lives in the scratch's low/high and is narrowed on the way down
  // and restored on the way back, as a recursive walk would; the explicit stack keeps deep
  // chains of duplicate boxes from exhausting the call stack.
  stack.clear();
  stack.push_back(step{0, 0, 0, step::visit_root, 0.0});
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
    bool overlaps = true;
    for (int i = 0; i < d; ++i) {
      if (n.box[i] > q[d + i] || q[i] > n.box[d + i]) {
        overlaps = false;
        break;
      }
    }
    if (overlaps && report(n.item)) return visited;
    // Every box below lies in the region, so a subtree whose region misses the query on any
    // axis holds no overlapping box. Testing all axes (not only the one of this depth) returns
    // the same items in the same order with far fewer visits. Written so that NaN prunes.
    bool pruned = false;
    for (int i = 0; i < d && !pruned; ++i) pruned = !(q[d + i] >= low[i]) || !(high[d + i] >= q[i]);
    if (pruned) continue;
    const int c = s.depth % ndim2_;
    const double mid = (low[c] + high[c]) / 2.0;
    // Pushed in reverse: the left subtree is walked (and its bound restored) before the right.
    if (n.right >= 0) {
      stack.push_back(step{0, 0, c, step::restore_low, low[c]});
      stack.push_back(step{n.right, s.depth + 1, c, step::visit_high_half, mid});
    }
    if (n.left >= 0) {
      stack.push_back(step{0, 0, c, step::restore_high, high[c]});
      stack.push_back(step{n.left, s.depth + 1, c, step::visit_low_half, mid});
    }
  }
  return visited;
}

int ADT::query(const double* box_min, const double* box_max, box_item_list& list, query_scratch& scratch) const {
  if (nodes_.empty()) return 0;
  scale_box(box_min, box_max, scratch.work);
  return walk(scratch, [&list](int64_t item) {
    list.push_back(item);
    return false;
  });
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

int ADT::query_any(const double* box_min, const double* box_max, int (*accept)(int64_t item, void* context),
                   void* context, query_scratch& scratch) const {
  if (nodes_.empty()) return 0;
  scale_box(box_min, box_max, scratch.work);
  bool found = false;
  walk(scratch, [&](int64_t item) {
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
}

void FacetedGeometry::build_tree() {
  message_printer()("setting up ADT of triangle bboxes\n");
  tree.init(3, bbox_min, bbox_max);
  const int n = n_tris();
  tree.reserve(n);
  for (int i = 0; i < n; ++i) tree.insert(tris[i].bbox_min, tris[i].bbox_max, i);
}

int FacetedGeometry::query_tree(const double box[6], box_item_list& list) const {
  return tree.query(box, box + 3, list);
}

int FacetedGeometry::query_tree(const double box[6], box_item_list& list, ADT::query_scratch& scratch) const {
  return tree.query(box, box + 3, list, scratch);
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
