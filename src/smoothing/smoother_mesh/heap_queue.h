// heap_queue: a min-priority queue of intrusive items keyed by a float. The tree is made of the
// items themselves (left, right, parent links) and a position is reached by walking the bits of
// its number from the top, so insert, remove and re-key are logarithmic and allocate nothing.
#pragma once

#include <cstdint>

namespace gridbrick {

class heap_queue;

class heap_item {
 public:
  heap_item() = default;
  void set_thing(void* thing) { thing_ = thing; }
  void* thing() const { return thing_; }

  heap_item* left = nullptr;
  heap_item* right = nullptr;
  heap_item* parent = nullptr;
  float t = 0.0f;

 private:
  void* thing_ = nullptr;
};
static_assert(sizeof(heap_item) == 40, "heap items are embedded in per-element records");

class heap_queue {
 public:
  heap_queue() = default;
  ~heap_queue() {
    n_mems = 0;
    top = nullptr;
  }
  heap_queue(const heap_queue&) = delete;
  heap_queue& operator=(const heap_queue&) = delete;

  // Position 0 and 1 both name the top; null when the last step finds no child.
  heap_item* item_at(uint32_t position) const;
  // The item must be in no queue.
  void insert(heap_item* item);
  // An item in no queue is ignored.
  void remove(heap_item* item);
  // Restores the order around one item after its key changed.
  void fix_position(heap_item* item);
  // Fills an empty queue with items that are in no queue, in linear time (bottom-up heap
  // construction over their given order); a non-empty queue takes them one by one.
  void build(heap_item* const* items, int count);
  void swap_with_left(heap_item* p);
  void swap_with_right(heap_item* p);
  // Consistency tests (order too when check_order is non-zero); a failed one is fatal.
  void check(int check_order) const;
  bool contains(const heap_item* item) const { return item->parent != nullptr || item == top; }

  int32_t n_mems = 0;
  heap_item* top = nullptr;

 private:
  int count_reachable(const heap_item* item, int check_order) const;
  void sift_down(heap_item* item);
  void relink_child(heap_item* parent, heap_item* old_child, heap_item* new_child);
};

}  // namespace gridbrick
