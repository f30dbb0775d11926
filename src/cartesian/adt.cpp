// The alternating digital tree: a box in d dimensions is a point in 2d dimensions, and the tree
// halves that unit space one coordinate per level. Nodes live in one contiguous pool; insertion
// and query are loops (duplicate boxes make chains as deep as their count).
#include "cartesian/adt.h"

#include <memory>

#include "cartesian/faceted_geometry.h"
#include "cartesian/predicates.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

// Finds the stored boxes that overlap a query box, and keeps one process-wide tree for the
// triangles of the faceted geometry. init fixes the bounds and empties the tree, insert adds a box
// with its item number, and query or query_any scale their box into work_ and let walk descend
// from node 0. The free functions work on g_adt, which must exist before points are inserted or
// boxes queried. Hits are gathered in a box_item_list, whose capacity doubles when it grows.
void box_item_list::grow() {
  const int capacity = capacity_ * 2;
  int64_t* data;
  // The first growth leaves the inline buffer, which is part of the object and cannot be given to
  // realloc, so its items are copied by hand.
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
    // A flat axis has no extent to divide by; with scale 1 a coordinate equal to the bound still
    // maps to 0.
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

void ADT::insert(const double* box_min, const double* box_max, int64_t item) {
  GB_ASSERT(dim_ > 0);
  scale_box(box_min, box_max, work_);
  node fresh;
  for (int c = 0; c < ndim2_; ++c) fresh.box[c] = work_[c];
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
    // Example with one dimension and bounds 0 to 10: box 2 to 6 becomes the point (0.2, 0.6). At
    // the root, coordinate 0 is compared with 0.5 and 0.2 goes left; one level down, coordinate 1
    // is compared with 0.5 and 0.6 goes right. A value equal to the middle goes left.
    const int c = depth % ndim2_;
    const double mid = (low[c] + high[c]) / 2.0;
    if (work_[c] <= mid) {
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

// Reads the query from work_ and keeps pending visits in stack_, so report must not insert into or
// query the same tree. The answer is the number of nodes visited, not of hits; a true from report
// ends the walk at once.
template <class Report>
int ADT::walk(Report&& report) {
  if (nodes_.empty()) return 0;
  const int d = dim_;
  const double* q = work_;
  stack_.clear();
  visit first;
  first.node = 0;
  first.depth = 0;
  for (int c = 0; c < 2 * max_dim; ++c) {
    first.low[c] = 0.0;
    first.high[c] = 1.0;
  }
  stack_.push_back(first);
  int visited = 0;
  while (!stack_.empty()) {
    const visit v = stack_.back();
    stack_.pop_back();
    ++visited;
    const node& n = nodes_[v.node];
    bool overlaps = true;
    for (int i = 0; i < d; ++i) {
      if (n.box[i] > q[d + i] || q[i] > n.box[d + i]) {
        overlaps = false;
        break;
      }
    }
    if (overlaps && report(n.item)) return visited;
    // low[i] bounds the lower corners in this subtree from below, and high[d + i] the upper
    // corners from above. For boxes inside the tree's bounds, a query that ends before the one or
    // starts after the other along axis i can meet nothing beneath this node. One axis is tested
    // per visit.
    const int i = v.depth % d;
    // Written so that a NaN on either side prunes.
    if (!(q[d + i] >= v.low[i]) || !(v.high[d + i] >= q[i])) continue;
    const int c = v.depth % ndim2_;
    const double mid = (v.low[c] + v.high[c]) / 2.0;
    // The right child is pushed first so that the left subtree is reported before it.
    if (n.right >= 0) {
      visit r = v;
      r.node = n.right;
      r.depth = v.depth + 1;
      r.low[c] = mid;
      stack_.push_back(r);
    }
    if (n.left >= 0) {
      visit l = v;
      l.node = n.left;
      l.depth = v.depth + 1;
      l.high[c] = mid;
      stack_.push_back(l);
    }
  }
  return visited;
}

int ADT::query(const double* box_min, const double* box_max, box_item_list& list) {
  if (nodes_.empty()) return 0;
  scale_box(box_min, box_max, work_);
  return walk([&list](int64_t item) {
    list.push_back(item);
    return false;
  });
}

int ADT::query_any(const double* box_min, const double* box_max, int (*accept)(int64_t item, void* context),
                   void* context) {
  if (nodes_.empty()) return 0;
  scale_box(box_min, box_max, work_);
  bool found = false;
  walk([&](int64_t item) {
    if (accept(item, context)) found = true;
    return found;
  });
  return found ? 1 : 0;
}

namespace {

// The owner of the tree slot: destroying it frees the tree.
struct ADTHolder {
  ~ADTHolder();
};

std::unique_ptr<ADT> g_adt;
// Declared after g_adt so that it is destroyed first at exit, while the pointer its destructor
// resets is still alive.
std::unique_ptr<ADTHolder> g_adt_holder;

ADTHolder::~ADTHolder() { free_adt(); }

}  // namespace

void create_adt_trees() {
  // The old holder goes first because its destructor frees g_adt; replaced after the new tree was
  // made, it would take that tree with it.
  g_adt_holder.reset();
  g_adt.reset();
  g_adt_holder = std::make_unique<ADTHolder>();
  g_adt = std::make_unique<ADT>();
}

void create_adt_with_bounds(const double lower[3], const double upper[3]) {
  create_adt_trees();
  g_adt->init(3, lower, upper);
}

void free_adt() { g_adt.reset(); }

void destroy_adt_trees() { g_adt_holder.reset(); }

int adt_trees_exist() { return g_adt_holder != nullptr; }

ADT* current_adt() { return g_adt.get(); }

void build_triangle_adt() {
  message_printer()("setting up ADT of triangle bboxes\n");
  if (!g_adt) create_adt_trees();
  FacetedGeometry* g = faceted_geometry;
  GB_ASSERT(g != nullptr);
  g_adt->init(3, g->bbox_min, g->bbox_max);
  const int n = g->n_tris();
  for (int i = 0; i < n; ++i) g_adt->insert(g->tris[i].bbox_min, g->tris[i].bbox_max, i);
}

int query_triangle_adt(const double box[6], box_item_list& list) {
  GB_ASSERT(g_adt != nullptr);
  return g_adt->query(box, box + 3, list);
}

void adt_insert_point(const double p[3], int64_t item) {
  GB_ASSERT(g_adt != nullptr);
  const double lo[3] = {p[0] - 1e-5, p[1] - 1e-5, p[2] - 1e-5};
  const double hi[3] = {p[0] + 1e-5, p[1] + 1e-5, p[2] + 1e-5};
  g_adt->insert(lo, hi, item);
}

namespace {

struct touch_context {
  const FacetedGeometry* geometry;
  const double* box;
};

int triangle_touches_box(int64_t item, void* context) {
  const auto* c = static_cast<const touch_context*>(context);
  // Points added by adt_insert_point share this tree under numbers their caller chooses, so an
  // item outside the triangle range is passed over before it is used as an index.
  if (item < 0 || item >= c->geometry->n_tris()) return 0;
  return triangle_box_overlap(*c->geometry, c->geometry->tris[item], c->box);
}

}  // namespace

int adt_box_touches_geometry(const double box[6]) {
  GB_ASSERT(g_adt != nullptr && faceted_geometry != nullptr);
  touch_context context{faceted_geometry, box};
  return g_adt->query_any(box, box + 3, triangle_touches_box, &context);
}

}  // namespace gridbrick
