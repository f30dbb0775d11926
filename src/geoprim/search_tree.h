// search_tree: a static binary tree of single-precision axis-aligned boxes over caller items.
// The caller hands opaque item handles and a callback that yields an item's box; the tree finds
// the items whose boxes overlap a query box and can refit after one item's box changed. Nodes
// live in one array owned by the tree.
#pragma once

#include <cstdint>
#include <vector>

namespace gridbrick {

using search_item = void*;
// Writes the lower and upper corner of the item's box.
using search_box_fn = void (*)(search_item item, float mn[3], float mx[3]);
using search_visit_fn = void (*)(search_item item, void* data);

struct search_node {
  float emin[3];
  float emax[3];
  search_node* subs[2];
  search_item item;
  std::uint16_t leaf;

  bool empty() const { return subs[0] == nullptr && subs[1] == nullptr && leaf == 0; }
  // Consistency of the subtree (with_boxes: every box equals its item's box or the union of its
  // children's); a broken invariant throws GridbrickError.
  static void check(const search_node* node, bool with_boxes, search_box_fn box);
};

class search_tree {
 public:
  search_node* root = nullptr;
  search_box_fn box = nullptr;

  search_tree() = default;
  search_tree(const search_tree&) = delete;
  search_tree& operator=(const search_tree&) = delete;

  // Builds over n > 0 items; the items array is reordered in place.
  void build(int n, search_item* items, search_box_fn box_fn);
  void clear();
  // Calls visit once for every item whose box overlaps the closed box mn .. mx.
  void query(const float mn[3], const float mx[3], search_visit_fn visit, void* data) const;
  // Replaces the box of one item and refits its ancestors. Call it while box() still reports
  // the item's old box.
  void move_item(search_item item, const float new_min[3], const float new_max[3]);

 private:
  std::vector<search_node> nodes_;
};

}  // namespace gridbrick
