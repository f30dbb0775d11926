// The intrusive element heap: bit-walk positions, relinking swaps and the consistency check.
#include "smoothing/smoother_mesh/heap_queue.h"

#include <cstdio>

#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

// The bits below the leading one choose the branches from the top, 1 for right and 0 for left:
// position 6 is binary 110, so the walk goes right, then left.
heap_item* heap_queue::item_at(uint32_t position) const {
  if (position <= 1) return top;
  // The position is at least 2 here, so a set bit exists and the search for it ends.
  int high = 31;
  while (!(position & (1u << high))) --high;
  heap_item* it = top;
  for (int b = high - 1; b >= 0 && it; --b) it = (position & (1u << b)) ? it->right : it->left;
  return it;
}

int heap_queue::count_reachable(const heap_item* item, int check_order) const {
  // Iterative walk: a corrupt tree must not blow the stack; depth is bounded by the bit count
  // of a sound queue, and a walk longer than the item count is itself a failure.
  if (!item) return 0;
  // Each pop pushes at most two children, so the stack gains at most one entry per level, and the
  // 31 levels a 32-bit count allows stay well below 64.
  const heap_item* stack[64];
  int sp = 0, count = 0;
  stack[sp++] = item;
  while (sp > 0) {
    const heap_item* it = stack[--sp];
    ++count;
    GB_ASSERT(count <= n_mems + 1);
    GB_ASSERT(it->left != it && it->right != it);
    // Positions fill from the left, so a right child without a left one means a broken tree.
    GB_ASSERT(!it->right || it->left);
    GB_ASSERT(!it->left || it->left != it->right);
    for (const heap_item* c : {it->left, it->right}) {
      if (!c) continue;
      GB_ASSERT(c->parent == it);
      if (check_order) GB_ASSERT(c->t >= it->t);
      GB_ASSERT(sp < 64);
      stack[sp++] = c;
    }
  }
  return count;
}

void heap_queue::insert(heap_item* item) {
  // The top has no parent either, so a null parent alone does not show that the item is outside
  // the queue.
  GB_ASSERT(item->parent == nullptr && item != top);
  ++n_mems;
  item->left = item->right = nullptr;
  if (n_mems == 1) {
    top = item;
    item->parent = nullptr;
    return;
  }
  // The new item takes position n_mems and its parent sits at half that number: the sixth item
  // goes under position 3, on the left because 6 is even.
  heap_item* spot = item_at(uint32_t(n_mems) >> 1);
  if (!spot) {
    int reached = count_reachable(top, 0);
    GB_ASSERT(reached == n_mems - 1);
    myprintf("spot == 0 !!! \n");
    assertion_failed("spot != 0", __FILE__, __LINE__);
  }
  if (n_mems & 1) {
    GB_ASSERT(spot->left && !spot->right);
    spot->right = item;
  } else {
    GB_ASSERT(!spot->right);
    spot->left = item;
  }
  item->parent = spot;
  // The item starts as a leaf, so it can only rise from here.
  fix_position(item);
}

// Changes the downward link only, or the top when there is no parent; the caller sets the new
// child's parent link.
void heap_queue::relink_child(heap_item* parent, heap_item* old_child, heap_item* new_child) {
  if (!parent) {
    GB_ASSERT(top == old_child);
    top = new_child;
  } else if (parent->left == old_child) {
    parent->left = new_child;
  } else {
    GB_ASSERT(parent->right == old_child);
    parent->right = new_child;
  }
}

void heap_queue::remove(heap_item* item) {
  if (!contains(item)) return;
  if (n_mems == 1) {
    n_mems = 0;
    top = nullptr;
    item->left = item->right = item->parent = nullptr;
    return;
  }
  // Only the last position can be vacated without leaving a gap, so its item fills the place of
  // the removed one.
  heap_item* repl = item_at(uint32_t(n_mems));
  if (!repl) return;
  GB_ASSERT(!repl->left && !repl->right);
  // The last item itself leaves: nothing has to move, and the parity of its position tells which
  // link of the parent to clear.
  if (item == repl) {
    heap_item* p = item->parent;
    if (n_mems & 1) {
      GB_ASSERT(p->right == item);
      p->right = nullptr;
    } else {
      GB_ASSERT(p->left == item);
      p->left = nullptr;
    }
    item->parent = nullptr;
    --n_mems;
    return;
  }
  // Unhook the last item, then put it where the removed one was.
  heap_item* rp = repl->parent;
  if (rp->right == repl) {
    rp->right = nullptr;
  } else {
    GB_ASSERT(rp->left == repl);
    rp->left = nullptr;
  }
  repl->parent = nullptr;
  // These links are read after the last item is unhooked. If it was a child of the removed item,
  // that link is now null; read earlier, it would make the replacement its own child.
  heap_item* ip = item->parent;
  heap_item* l = item->left;
  heap_item* r = item->right;
  if (!ip) {
    GB_ASSERT(top == item);
    top = repl;
  } else if (ip->left == item) {
    ip->left = nullptr;
  } else {
    GB_ASSERT(ip->right == item);
    ip->right = nullptr;
  }
  if (ip) {
    // The link to the removed item was cleared above. A left child still present therefore means
    // the gap is on the right, since a sound tree has no right child without a left one.
    if (ip->left)
      ip->right = repl;
    else
      ip->left = repl;
  }
  repl->parent = ip;
  repl->left = l;
  repl->right = r;
  if (l) l->parent = repl;
  if (r) r->parent = repl;
  item->left = item->right = item->parent = nullptr;
  --n_mems;
  // The replacement may come from another branch, so its key can be too small for its new parent
  // as well as too large for its new children.
  fix_position(repl);
}

// Exchanges the places of an item and its left child by links alone. Items never move in memory,
// so pointers to them held elsewhere stay good. All neighbours are read before the first link is
// written, because the writes overwrite them.
void heap_queue::swap_with_left(heap_item* p) {
  heap_item* s = p->left;
  heap_item* pp = p->parent;
  heap_item* pr = p->right;
  heap_item* sl = s->left;
  heap_item* sr = s->right;
  relink_child(pp, p, s);
  s->parent = pp;
  s->left = p;
  s->right = pr;
  if (pr) pr->parent = s;
  p->parent = s;
  p->left = sl;
  p->right = sr;
  if (sl) sl->parent = p;
  if (sr) sr->parent = p;
}

void heap_queue::swap_with_right(heap_item* p) {
  heap_item* s = p->right;
  heap_item* pp = p->parent;
  heap_item* pl = p->left;
  heap_item* sl = s->left;
  heap_item* sr = s->right;
  relink_child(pp, p, s);
  s->parent = pp;
  s->right = p;
  s->left = pl;
  if (pl) pl->parent = s;
  p->parent = s;
  p->left = sl;
  p->right = sr;
  if (sl) sl->parent = p;
  if (sr) sr->parent = p;
}

// Moves an item down only, which is enough for build: the inner positions above it are handled
// later.
void heap_queue::sift_down(heap_item* item) {
  for (;;) {
    heap_item* l = item->left;
    heap_item* r = item->right;
    // A right child implies a left one, so l is read without a test. The smaller child has to
    // rise, or it would end up below a larger sibling; equal children send the right one up.
    if (r && item->t > r->t) {
      if (r->t > l->t)
        swap_with_left(item);
      else
        swap_with_right(item);
    } else if (l && item->t > l->t) {
      swap_with_left(item);
    } else {
      return;
    }
  }
}

void heap_queue::build(heap_item* const* items, int count) {
  if (n_mems != 0) {
    for (int i = 0; i < count; ++i) insert(items[i]);
    return;
  }
  if (count <= 0) return;
  // items[k - 1] sits at position k; then every inner position, last first, is sifted down. An
  // item sifted down stays inside its own subtree, so items[k - 1] is still at position k when
  // its turn comes.
  for (int k = 1; k <= count; ++k) {
    heap_item* it = items[k - 1];
    GB_ASSERT(it->parent == nullptr && it != top);
    // With five items, position 2 gets items[0] as parent and items[3] and items[4] as children.
    it->parent = k > 1 ? items[k / 2 - 1] : nullptr;
    it->left = 2 * k <= count ? items[2 * k - 1] : nullptr;
    it->right = 2 * k + 1 <= count ? items[2 * k] : nullptr;
  }
  top = items[0];
  n_mems = count;
  // Positions above count / 2 have no children and are in order already; with five items the loop
  // handles 2, then 1.
  for (int k = count / 2; k >= 1; --k) sift_down(items[k - 1]);
}

// Swaps the item with a smaller child or a larger parent until neither is left. The comparisons
// are strict, so equal keys stay put and the loop ends.
void heap_queue::fix_position(heap_item* item) {
  for (;;) {
    heap_item* l = item->left;
    heap_item* r = item->right;
    if (r) {
      if (item->t > r->t) {
        if (r->t > l->t)
          swap_with_left(item);
        else
          swap_with_right(item);
        continue;
      }
      if (item->t > l->t) {
        swap_with_left(item);
        continue;
      }
    } else if (l && item->t > l->t) {
      swap_with_left(item);
      continue;
    }
    heap_item* p = item->parent;
    if (p && item->t < p->t) {
      if (p->right == item)
        swap_with_right(p);
      else if (p->left == item)
        swap_with_left(p);
      else
        assertion_failed("item is a child of its parent", __FILE__, __LINE__);
      continue;
    }
    return;
  }
}

void heap_queue::check(int check_order) const {
  int count = count_reachable(top, check_order);
  if (count != n_mems) {
    myprintf("queue corrupt!\n");
    assertion_failed("count == n_mems", __FILE__, __LINE__);
  }
  if (n_mems == 0) return;
  count_reachable(top, 0);
  heap_item* last = item_at(uint32_t(n_mems));
  GB_ASSERT(last && !last->left && !last->right);
  // The parent of the next free position must have room: with 5 items the next is 6, whose parent
  // 3 has no child yet; with 6 items the next is 7, and position 3 has just its left child.
  heap_item* spot = item_at(uint32_t(n_mems + 1) >> 1);
  GB_ASSERT(spot && !spot->right);
  if (n_mems % 2 == 0)
    GB_ASSERT(spot->left);
  else
    GB_ASSERT(!spot->left);
}

}  // namespace gridbrick
