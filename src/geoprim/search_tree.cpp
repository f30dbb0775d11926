// Spatial search tree: median split on the widest axis of the box centres.
#include "geoprim/search_tree.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>

#include "geoprim/sort.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// Recursive construction over one set of scratch buffers sized for the whole input. All levels
// share them, which works because a level has finished with them before it calls build for its
// halves. Nodes are addressed by pointer into the vector, so it must not reallocate while the tree
// is built.
struct builder {
  std::vector<search_node>& nodes;
  search_box_fn box;
  std::vector<float> keys, sort_scratch, centre_scratch;
  std::vector<search_item> item_scratch;

  search_node* new_node() {
    nodes.emplace_back();
    search_node* n = &nodes.back();
    n->subs[0] = n->subs[1] = nullptr;
    n->item = nullptr;
    n->leaf = 0;
    return n;
  }

  search_node* build(int n, float* centres, search_item* items) {
    search_node* node = new_node();
    if (n == 1) {
      box(items[0], node->emin, node->emax);
      node->item = items[0];
      node->leaf = 1;
      return node;
    }
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (int i = 0; i < n; i++)
      for (int k = 0; k < 3; k++) {
        lo[k] = std::min(lo[k], centres[3 * i + k]);
        hi[k] = std::max(hi[k], centres[3 * i + k]);
      }
    int axis = 0;
    for (int k = 1; k < 3; k++)
      if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
    // A zero extent on the widest axis means that all centres coincide. The position in the array
    // then serves as the key, so that a split still exists: four equal centres get keys 0 to 3 and
    // divide two and two.
    bool by_position = hi[axis] - lo[axis] == 0.0f;
    auto key_of = [&](int i) { return by_position ? float(i) : centres[3 * i + axis]; };
    for (int i = 0; i < n; i++) keys[std::size_t(i)] = key_of(i);
    merge_sort_floats(n, keys.data(), sort_scratch.data());
    // The split must fall between two different keys. It slides up from the middle through equal
    // keys and, if it meets the end, goes down from the middle instead: keys 1, 2, 2, 2 go from o
    // = 2 to 3, then back to 1, leaving one item on the left.
    int o = n / 2;
    while (o < n - 1 && keys[std::size_t(o)] == keys[std::size_t(o - 1)]) o++;
    if (keys[std::size_t(o)] == keys[std::size_t(o - 1)]) {
      o = n / 2;
      while (o > 0 && keys[std::size_t(o)] == keys[std::size_t(o - 1)]) o--;
    }
    GB_ASSERT(o > 0 && keys[std::size_t(o)] > keys[std::size_t(o - 1)]);
    const float split = keys[std::size_t(o)];
    int count[2] = {0, 0};
    // Since the key at o is strictly greater than its predecessor, comparing with split puts
    // exactly o items on the left, even though items is not sorted itself.
    for (int i = 0; i < n; i++) count[key_of(i) >= split ? 1 : 0]++;
    GB_ASSERT(count[0] == o && count[1] == n - o);
    int pos[2] = {0, o};
    for (int i = 0; i < n; i++) {
      int part = key_of(i) >= split ? 1 : 0;
      int p = pos[part]++;
      item_scratch[std::size_t(p)] = items[i];
      for (int k = 0; k < 3; k++) centre_scratch[3 * std::size_t(p) + k] = centres[3 * i + k];
    }
    // Items and centres are permuted alike so that they stay paired through the recursion. The
    // caller's items array is therefore left in a different order.
    std::copy(item_scratch.begin(), item_scratch.begin() + n, items);
    std::copy(centre_scratch.begin(), centre_scratch.begin() + 3 * n, centres);
    search_node* a = build(o, centres, items);
    search_node* b = build(n - o, centres + 3 * o, items + o);
    node->subs[0] = a;
    node->subs[1] = b;
    for (int k = 0; k < 3; k++) {
      node->emin[k] = std::min(a->emin[k], b->emin[k]);
      node->emax[k] = std::max(a->emax[k], b->emax[k]);
    }
    return node;
  }
};

bool misses(const float* amin, const float* amax, const float* bmin, const float* bmax) {
  // The comparisons are strict, so boxes that only touch count as overlapping.
  for (int k = 0; k < 3; k++)
    if (amin[k] > bmax[k] || bmin[k] > amax[k]) return true;
  return false;
}

void query_node(const search_node* node, const float* mn, const float* mx, search_visit_fn visit, void* data) {
  if (misses(mn, mx, node->emin, node->emax)) return;
  if (node->leaf) {
    visit(node->item, data);
    return;
  }
  for (int i = 0; i < 2; i++) {
    if (node->subs[i] == nullptr) {
      std::fputs("missing sub-node\n", stdout);
      continue;
    }
    query_node(node->subs[i], mn, mx, visit, data);
  }
}

bool move_node(search_node* node, search_item item, const float* bmin, const float* bmax, const float* nmin,
               const float* nmax) {
  // The old box steers the search: subtrees it does not meet are skipped. Both halves may overlap
  // it, so the second is tried when the first does not hold the item.
  if (misses(bmin, bmax, node->emin, node->emax)) return false;
  if (node->leaf) {
    if (node->item != item) return false;
    for (int k = 0; k < 3; k++) {
      node->emin[k] = nmin[k];
      node->emax[k] = nmax[k];
    }
    return true;
  }
  for (int i = 0; i < 2; i++) {
    if (node->subs[i] == nullptr || !move_node(node->subs[i], item, bmin, bmax, nmin, nmax)) continue;
    const search_node* a = node->subs[0];
    const search_node* b = node->subs[1];
    // The box is rebuilt from both children on the way back up, so it can shrink as well as grow.
    // The shape of the tree does not change.
    for (int k = 0; k < 3; k++) {
      node->emin[k] = a ? (b ? std::min(a->emin[k], b->emin[k]) : a->emin[k]) : b->emin[k];
      node->emax[k] = a ? (b ? std::max(a->emax[k], b->emax[k]) : a->emax[k]) : b->emax[k];
    }
    return true;
  }
  return false;
}

}  // namespace

void search_node::check(const search_node* node, bool with_boxes, search_box_fn box) {
  GB_ASSERT(node->empty() == 0);
  if (with_boxes) {
    float xmin[3], xmax[3];
    if (node->leaf) {
      box(node->item, xmin, xmax);
    } else {
      GB_ASSERT(node->subs[0] != nullptr && node->subs[1] != nullptr);
      for (int k = 0; k < 3; k++) {
        xmin[k] = std::min(node->subs[0]->emin[k], node->subs[1]->emin[k]);
        xmax[k] = std::max(node->subs[0]->emax[k], node->subs[1]->emax[k]);
      }
    }
    // Exact comparison works because inner boxes come from the same min and max operations; for a
    // leaf, the callback must return the very values stored in the node.
    for (int i = 0; i < 3; i++) {
      GB_ASSERT(node->emin[i] == xmin[i]);
      GB_ASSERT(node->emax[i] == xmax[i]);
    }
  }
  if (node->leaf) return;
  for (int i = 0; i < 2; i++) GB_ASSERT(node->subs[i] != 0);
  check(node->subs[0], with_boxes, box);
  check(node->subs[1], with_boxes, box);
}

void search_tree::build(int n, search_item* items, search_box_fn box_fn) {
  GB_ASSERT(n > 0);
  clear();
  box = box_fn;
  // A binary tree with n leaves has n - 1 inner nodes, so this capacity is exact: 5 items need 9
  // nodes. Without it, growth of the vector would invalidate the node pointers already handed out.
  nodes_.reserve(2 * std::size_t(n) - 1);
  std::vector<float> centres(3 * std::size_t(n));
  for (int i = 0; i < n; i++) {
    float mn[3], mx[3];
    box_fn(items[i], mn, mx);
    for (int k = 0; k < 3; k++) centres[3 * std::size_t(i) + k] = (mn[k] + mx[k]) * 0.5f;
  }
  builder b{nodes_, box_fn, std::vector<float>(std::size_t(n)), std::vector<float>(std::size_t(n)),
            std::vector<float>(3 * std::size_t(n)), std::vector<search_item>(std::size_t(n))};
  root = b.build(n, centres.data(), items);
  // The check asks for each leaf's box again, so the callback runs three times per item during a
  // build and must give the same answer each time.
  search_node::check(root, true, box);
}

void search_tree::clear() {
  nodes_.clear();
  nodes_.shrink_to_fit();
  // The root points into the node storage just released, so it has to be reset; a query then
  // visits nothing.
  root = nullptr;
  box = nullptr;
}

void search_tree::query(const float mn[3], const float mx[3], search_visit_fn visit, void* data) const {
  if (root) query_node(root, mn, mx, visit, data);
}

void search_tree::move_item(search_item item, const float new_min[3], const float new_max[3]) {
  float bmin[3], bmax[3];
  if (root && box) {
    // The callback must still report the item's old box here, because that box is what leads to
    // the leaf. Call this before changing the data the callback reads.
    box(item, bmin, bmax);
    if (move_node(root, item, bmin, bmax, new_min, new_max)) return;
  }
  std::fputs("failed to find node to move!\n", stdout);
}

}  // namespace gridbrick
