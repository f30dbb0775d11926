// Advancing-edge triangulation of (u,v) rings and the repair of self-touching rings.
//
// The split of a ring into two parts is not a recursion on the thread stack: the pending parts
// are work items on the triangulator's own stack, each knowing its parent so that the counters
// and the count check of a split ring are settled when both of its parts are done.
#include "geometry/uv_triangulate.h"

#include <cfloat>
#include <cmath>
#include <deque>

#include "geometry/model.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Turns closed (u,v) rings into triangles without adding points, and cuts rings that touch
// themselves. triangulate_loops picks the ring with the largest area, gathers the rings inside it
// and hands over that group; triangulate_loop_group then asks find_next_triangle for one triangle
// at a time and relinks the nodes so that the used edge leaves the ring. choose_apex proposes the
// third corner, and segment_crosses_loops can turn it down. The next links are the state these
// functions share: rings must be closed on entry, and the links are rewritten as the work goes on.
// stitch_fix_over_crossing and split_loop_ring work on the same lists, independently of the
// triangulation.
constexpr double k_big = 3.4028234663852886e38;

double crs(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }
// cross(b - a, c - a)
double orient(const uv_node* a, const uv_node* b, const uv_node* c) {
  return crs(b->u - a->u, b->v - a->v, c->u - a->u, c->v - a->v);
}

// Stops at a null link as well as at the head, so an open chain is counted to its end; the result
// is at least 1.
int ring_size(const uv_node* head) {
  int n = 0;
  const uv_node* p = head;
  do {
    ++n;
    p = p->next;
  } while (p && p != head);
  return n;
}

bool quiet_model() {
  const pj_model* m = pj_current_model();
  return m && m->quiet();
}

// The predecessor of node p in its ring.
uv_node* predecessor(uv_node* p) {
  // The walk ends only at a node whose next is p, so p must lie on a closed ring. In a ring of one
  // node the result is p itself.
  uv_node* q = p;
  while (q->next != p) q = q->next;
  return q;
}

// Whether p projects strictly inside the edge first -> second.
bool projects_inside(const uv_node* first, const uv_node* second, const uv_node* p) {
  // The dot products are positions along the edge measured from each end, scaled by its length.
  // For an edge from (0,0) to (2,0), a node at u = 1 gives 2 and -2 and passes; one at u = 2 gives
  // 4 and 0 and fails.
  const double ex = second->u - first->u, ey = second->v - first->v;
  return (p->u - first->u) * ex + (p->v - first->v) * ey > 0 && (p->u - second->u) * ex + (p->v - second->v) * ey < 0;
}

// Tests whether t lies within the interior angle at x of the path w -> x -> y, with the interior
// on the left. At a left turn t must be left of both edges; at a right turn or a straight corner,
// left of either is enough. With w (0,0), x (1,0), y (1,1) and t (0,1), all three cross products
// are 1, so t passes.
bool corner_passes(const uv_node* w, const uv_node* x, const uv_node* y, const uv_node* t) {
  const double ax = x->u - w->u, ay = x->v - w->v, bx = y->u - x->u, by = y->v - x->v;
  const double tx = t->u - x->u, ty = t->v - x->v;
  const double e1 = crs(ax, ay, tx, ty), e2 = crs(bx, by, tx, ty);
  if (crs(ax, ay, bx, by) > 0) return e1 >= 0 && e2 >= 0;
  return e1 >= 0 || e2 >= 0;
}

// A null node means no candidate was found. loop is 0 for a node of the outer ring and otherwise
// the index of the hole that holds it.
struct apex_choice {
  uv_node* node = nullptr;
  int loop = -1;
};

// Picks the third corner for the edge first -> second, where prev is the node before first. A
// candidate must lie left of the edge, and the one whose circumcentre lies lowest over the edge
// wins; for a fixed edge that is the node seeing it under the widest angle.
apex_choice choose_apex(int n, int count, uv_node* const* loops, uv_node* prev, uv_node* first, uv_node* second,
                        const std::vector<uv_node*>& excluded) {
  apex_choice best_choice;
  double best = k_big;
  const double P0[2] = {first->u, first->v}, P1[2] = {second->u, second->v};
  auto visit = [&](uv_node* P, uv_node* Q, int li) {
    double G = orient(first, second, P);
    // An excluded node gets a negative orientation, which fails both branches below.
    for (const uv_node* e : excluded)
      if (e == P) G = -1;
    double M[2];
    const double P2[2] = {P->u, P->v};
    const bool has_centre = G > 0 && circumcenter_uv(P0, P1, P2, M);
    if (has_centre) {
      // This is the signed height of the circumcentre over the edge times the edge length. It is
      // negative when the centre lies behind the edge, that is, when the angle at P is obtuse.
      const double s = crs(second->u - first->u, second->v - first->v, M[0] - first->u, M[1] - first->v);
      // prev and Q are the nodes before first and P, because diagonal_in_cones takes predecessors.
      // The two calls check the new sides first-P and second-P. For s <= 0 the angle at P is at
      // least 90 degrees, so P must project inside the edge; the extra test catches results
      // spoiled by rounding.
      if (s < best && diagonal_in_cones(prev, Q) && diagonal_in_cones(first, Q) &&
          (s > 0 || projects_inside(first, second, P))) {
        best = s;
        best_choice = {P, li};
      }
    } else if ((G == 0 || G > 0) && projects_inside(first, second, P)) {
      // A node on the edge's line inside the edge wins over every circumcircle candidate.
      best = -k_big;
      // No later circumcentre can be below -k_big, but a later node on the line still replaces
      // this one, so the last such node visited is returned.
      best_choice = {P, li};
    }
  };
  // Visits the nodes from second->next up to and including prev, which leaves out the two ends of
  // the edge. Q trails P by one node.
  for (uv_node* P = second->next, *Q = second;; Q = P, P = P->next) {
    visit(P, Q, 0);
    if (P == prev) break;
  }
  for (int li = 1; li < count; ++li) {
    uv_node* h = loops[li];
    uv_node* Q = predecessor(h);
    uv_node* P = h;
    do {
      visit(P, Q, li);
      Q = P;
      P = P->next;
    } while (P != h);
  }
  if (!best_choice.node) {
    // With three nodes left, or an area of nearly zero, the node after second is taken although it
    // failed the tests, so that thin remains can be finished. It may be an excluded node, which
    // find_next_triangle checks for. In other cases the null choice makes the caller try another
    // edge.
    if (n != 3 && std::fabs(uv_loop_area(loops[0])) > 1.1920928955078125e-7) return best_choice;
    best_choice = {second->next, 0};
  }
  return best_choice;
}

// result is 0 when at most two nodes remain in ring 0, 1 when a triangle was found, 2 when none
// can be found and 3 when ring 0 collapsed to one point. The other members are set only for result
// 1.
struct next_triangle {
  int result = 0;
  uv_node* apex = nullptr;
  int loop = -1;
  uv_node* first = nullptr;
  uv_node* second = nullptr;
};

// Finds one triangle on ring 0 without relinking it, apart from cutting out coincident nodes. n is
// the caller's node count from before that clean-up, so it can exceed the present ring size; here
// it serves as a bound on the searches.
next_triangle find_next_triangle(int n, int* count, uv_node** loops, int* removed) {
  next_triangle r;
  // Clean-up of ring 0: coincident successors are cut out.
  double L = 0.0;
  uv_node* a = loops[0];
  for (;;) {
    uv_node* b = a->next;
    const double du = b->u - a->u, dv = b->v - a->v;
    // L collects the largest squared edge length, rounded to single precision like the lengths
    // compared with it further down.
    const double d2 = double(static_cast<float>(du * du + dv * dv));
    if (d2 > L) L = d2;
    // The lengths are squared, so nodes closer than about 1e-6 count as coincident. The test b !=
    // a keeps a ring of one node from removing itself.
    if (b != a && d2 <= 9.999999999999998e-13) {
      a->next = b->next;
      // The head must stay a node of the ring, or the walk would never meet its end condition.
      if (b == loops[0]) loops[0] = a;
      ++*removed;
      if (a->next == a) {
        // The last ring fills slot 0, so the array stays dense with one ring fewer.
        --*count;
        loops[0] = loops[*count > 0 ? *count : 0];
        r.result = 3;
        return r;
      }
      // a stays where it is, because its new successor may be coincident with it too.
      continue;
    }
    a = b;
    if (a == loops[0]) break;
  }
  uv_node* head = loops[0];
  if (head->next->next == head) return r;
  std::vector<uv_node*> tried;
  std::vector<uv_node*> excluded;
  uv_node* start = head;
  // The search starts about a quarter of the ring past the head, for example 2 nodes on for n = 8.
  for (int i = 0; i < (n + 3) / 4; ++i) start = start->next;
  uv_node* prev = start;
  for (;;) {
    int steps = 0;
    auto was_tried = [&](const uv_node* p) {
      for (const uv_node* t : tried)
        if (t == p) return true;
      return false;
    };
    while (was_tried(prev)) {
      prev = prev->next;
      if (++steps > n) {
        r.result = 2;
        return r;
      }
    }
    uv_node* first = prev->next;
    // Edges of at most a thousandth of the longest one are passed over, since 1e-6 applies to
    // squared lengths. prev moves along with first, and the guard ends the walk after n + 1 steps.
    for (int guard = 0; guard <= n; ++guard) {
      const double du = first->next->u - first->u, dv = first->next->v - first->v;
      if (double(static_cast<float>(du * du + dv * dv)) > 1e-6 * L) break;
      prev = first;
      first = first->next;
    }
    uv_node* second = first->next;
    excluded.clear();
    apex_choice c = choose_apex(n, *count, loops, prev, first, second, excluded);
    if (!c.node) {
      // Skipping short edges can lead back to a prev that was tried before and store it twice. The
      // limit on the size of tried therefore also bounds the number of rounds.
      if (tried.size() >= static_cast<size_t>(n)) {
        r.result = 2;
        return r;
      }
      tried.push_back(prev);
      continue;
    }
    for (;;) {
      // Both new sides must be free of proper crossings with every ring, holes included. A
      // rejected apex is excluded for this edge and the next best one is asked for.
      if (!segment_crosses_loops(*count, loops, first, c.node, nullptr, nullptr) &&
          !segment_crosses_loops(*count, loops, second, c.node, nullptr, nullptr)) {
        r.result = 1;
        r.apex = c.node;
        r.loop = c.loop;
        r.first = first;
        r.second = second;
        return r;
      }
      // choose_apex can return an excluded node only through its fallback; meeting one here means
      // the choices for this edge are used up.
      for (const uv_node* e : excluded)
        if (e == c.node) {
          r.result = 2;
          return r;
        }
      excluded.push_back(c.node);
      c = choose_apex(n, *count, loops, prev, first, second, excluded);
      if (!c.node) {
        r.result = 2;
        return r;
      }
    }
  }
}

// One ring group waiting on the triangulator's stack.
struct group_item {
  std::vector<uv_node*> loops;  // ring 0 and its holes
  // Parents are named by index because items grows during the work, which would invalidate
  // pointers into it.
  int parent = -1;              // the item whose split made this one
  int pending = 0;              // parts of this item not finished yet
  int triangles = 0, removed = 0;
  // The node and ring counts at the start of the item, kept for the count check in settle.
  int start_n = 0, start_g = 0;
  bool split = false;
};

}  // namespace

float uv_loop_area(const uv_node* head) {
  float area = 0.0f;
  const uv_node* a = head;
  do {
    const uv_node* b = a->next;
    // Adds the area between the edge and the u axis, negated so that counter-clockwise is
    // positive. For the unit square only the top edge counts: mean v = 1 and du = -1 give +1.
    area += -static_cast<float>((a->v + b->v) * 0.5) * static_cast<float>(b->u - a->u);
    a = b;
  } while (a && a != head);
  return area;
}

// Looks from the test point towards smaller u and takes the direction of the nearest edge met. For
// a counter-clockwise outer ring that edge runs downwards when the point is inside, so outer must
// have that orientation. In the unit square, from (0.5, 0.37), the left side is met running down:
// inside. From (2, 0.37) the right side is met running up: outside.
int loop_inside_loop(const uv_node* outer, const uv_node* inner) {
  const uv_node* p = inner;
  do {
    // Looks for an edge that is not horizontal, so that the test point differs in v from both ends
    // of its edge. If there is none, the head's edge is used.
    if (p->next->v != p->v) break;
    p = p->next;
  } while (p != inner);
  if (p->next->v == p->v) p = inner;
  const double tu = 0.3 * p->u + 0.7 * p->next->u, tv = 0.3 * p->v + 0.7 * p->next->v;
  float xs[100];
  int down[100];
  int kept = 0;
  float best_x = -FLT_MAX;
  int best_down = 0, found = 0;
  const uv_node* a = outer;
  do {
    const uv_node* b = a->next;
    const double e = tv - b->v, f = a->v - tv;
    // The product is non-negative when tv lies between the ends of the edge, ends included. The
    // second test drops horizontal edges, which would divide by zero.
    if (e * f >= 0 && std::fabs(e + f) > 1.1754943508222875e-38) {
      const double x = (e * a->u + f * b->u) / (e + f);
      if (x < tu - 1e-7) {
        const int dn = f > 0 ? 1 : 0;
        if (kept < 100) {
          xs[kept] = static_cast<float>(x);
          down[kept] = dn;
          ++kept;
        }
        // The nearest crossing is tracked apart from the arrays, so it stays known when more than
        // 100 crossings come up.
        if (!found || static_cast<float>(x) > best_x) {
          best_x = static_cast<float>(x);
          best_down = dn;
          found = 1;
        }
      }
    }
    a = b;
  } while (a != outer);
  // With fewer than two crossings there is nothing to sort, and with the arrays full they may be
  // incomplete; the tracked nearest crossing decides in both cases.
  if (kept < 2 || kept > 99) return found ? best_down : 0;
  // Insertion sort of at most 99 crossings by x, keeping equal values in their order.
  for (int i = 1; i < kept; ++i)
    for (int j = i; j > 0 && xs[j - 1] > xs[j]; --j) {
      std::swap(xs[j - 1], xs[j]);
      std::swap(down[j - 1], down[j]);
    }
  while (kept > 2 && double(xs[kept - 2]) >= double(xs[kept - 1]) - 1e-7) kept -= 2;
  // Nearly equal crossings at the near end have been dropped in pairs, so the nearest one left
  // decides. Crossings at 1, 4 and 4 leave the one at 1.
  return down[kept - 1];
}

// Solves for the point at equal distance from all three, written as p0 + ka * A + kb * B. With
// (0,0), (2,0) and (0,2), aa = bb = 4, c = 0 and f = 16, so ka = kb = 0.5 and the centre is (1,1).
bool circumcenter_uv(const double p0[2], const double p1[2], const double p2[2], double centre[2]) {
  const double A[2] = {p1[0] - p0[0], p1[1] - p0[1]}, B[2] = {p2[0] - p0[0], p2[1] - p0[1]};
  const double c = A[0] * B[0] + A[1] * B[1];
  const double aa = A[0] * A[0] + A[1] * A[1], bb = B[0] * B[0] + B[1] * B[1];
  const double f = aa * bb - c * c;
  // f is the squared cross product of A and B. Comparing it with c * c makes the limit relative,
  // so it does not depend on the size of the triangle.
  if (std::fabs(c * c) * 2e-16 > std::fabs(f)) return false;
  const double ka = bb * (aa - c) / (2 * f), kb = aa * (bb - c) / (2 * f);
  centre[0] = p0[0] + A[0] * ka + B[0] * kb;
  centre[1] = p0[1] + A[1] * ka + B[1] * kb;
  return true;
}

// a and b are the nodes before the ends of the segment, because the corner test needs the edge
// coming into each end. Neighbouring nodes pass at once, as their segment is already an edge.
int diagonal_in_cones(const uv_node* a, const uv_node* b) {
  const uv_node* a1 = a->next;
  const uv_node* b1 = b->next;
  if (b == a1 || b1->next == a1) return 1;
  if (!corner_passes(b, b1, b1->next, a1)) return 0;
  return corner_passes(a, a1, a1->next, b1) ? 1 : 0;
}

int segment_crosses_loops(int count, uv_node* const* loops, const uv_node* p, const uv_node* q, const uv_node* e0,
                          const uv_node* e1) {
  const double smin[2] = {std::fmin(p->u, q->u), std::fmin(p->v, q->v)};
  const double smax[2] = {std::fmax(p->u, q->u), std::fmax(p->v, q->v)};
  auto crosses = [&](const uv_node* a, const uv_node* b) {
    // A product of zero means that an end lies on the other line. Touching is therefore not a
    // crossing, here and in the second orientation test.
    if (orient(p, q, a) * orient(p, q, b) >= 0) return false;
    const double emin[2] = {double(static_cast<float>(std::fmin(a->u, b->u))),
                            double(static_cast<float>(std::fmin(a->v, b->v)))};
    const double emax[2] = {double(static_cast<float>(std::fmax(a->u, b->u))),
                            double(static_cast<float>(std::fmax(a->v, b->v)))};
    for (int d = 0; d < 2; ++d)
      if (emin[d] > smax[d] || smin[d] > emax[d]) return false;
    if (orient(a, b, p) * orient(a, b, q) >= 0) return false;
    // Compares coordinates, not addresses, because a bridge copy has the same position as its
    // original but is a different node.
    auto same = [](const uv_node* x, const uv_node* y) { return x->u == y->u && x->v == y->v; };
    return !(same(a, p) || same(a, q) || same(b, p) || same(b, q));
  };
  if (e0 && e1) return crosses(e0, e1) ? 1 : 0;
  for (int i = 0; i < count; ++i) {
    const uv_node* a = loops[i];
    do {
      if (crosses(a, a->next)) return 1;
      a = a->next;
    } while (a != loops[i]);
  }
  return 0;
}

int triangulate_loop_group(int* count, uv_node** loops, int* triangles, int* removed, uv_triangle_fn fn,
                           void* user) {
  *triangles = 0;
  *removed = 0;
  if (*count == 0) return 0;
  // Indices on stack refer to items. Entries of items are reached by index each time, since a
  // push_back may move them; the deque bridges keeps its nodes in place, as the rings point at
  // them.
  std::vector<group_item> items;
  std::vector<int> stack;
  std::deque<uv_node> bridges;  // copies of bridged hole nodes, alive until the group is done
  group_item top;
  top.loops.assign(loops, loops + *count);
  items.push_back(std::move(top));
  stack.push_back(0);
  // Settles an item whose parts are all done: the count check of a split ring, then its figures
  // go to its parent.
  int final_count = 1;
  // Walks up from a finished item for as long as it completes its parent. The parent's figures
  // include both parts by then.
  auto settle = [&](int i) -> int {
    for (;;) {
      group_item& it = items[static_cast<size_t>(i)];
      // A ring without holes gives two triangles fewer than it has nodes: 6 nodes with none
      // removed must give 4. Rings that started with holes are not checked, as bridging adds
      // nodes.
      if (it.split && it.start_g == 1 && it.start_n - it.removed != it.triangles + 2) {
        myprintf("possible error in trim curves for surface\n");
        return 2;
      }
      if (it.parent < 0) {
        *triangles = it.triangles;
        *removed = it.removed;
        return 0;
      }
      group_item& p = items[static_cast<size_t>(it.parent)];
      p.triangles += it.triangles;
      p.removed += it.removed;
      if (--p.pending > 0) return 0;
      i = it.parent;
    }
  };
  // A failure returns at once: the figures so far, and for the top group the rings as they stand.
  auto fail = [&](int rc, int i, const std::vector<uv_node*>& g) {
    *triangles = 0, *removed = 0;
    for (const group_item& it : items) *triangles += it.triangles, *removed += it.removed;
    if (i == 0) {
      for (size_t k = 0; k < g.size(); ++k) loops[k] = g[k];
      *count = static_cast<int>(g.size());
    }
    return rc;
  };
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    // A copy, because find_next_triangle and the cases below change the list while items may grow.
    std::vector<uv_node*> g = items[static_cast<size_t>(i)].loops;
    int n = ring_size(g[0]);
    items[static_cast<size_t>(i)].start_n = n;
    items[static_cast<size_t>(i)].start_g = static_cast<int>(g.size());
    bool split = false;
    while (n >= 3) {
      int gc = static_cast<int>(g.size());
      int rem = 0;
      next_triangle t = find_next_triangle(n, &gc, g.data(), &rem);
      items[static_cast<size_t>(i)].removed += rem;
      if (t.result == 3) {
        g.resize(static_cast<size_t>(gc > 0 ? gc : 0));
        return fail(3, i, g);
      }
      // At most two nodes are left. When coincident nodes were cut out, n was not lowered, so this
      // test and not the loop condition ends the work.
      if (t.result == 0) break;
      if (t.result != 1) return fail(t.result, i, g);
      ++items[static_cast<size_t>(i)].triangles;
      if (fn(t.first->data, t.second->data, t.apex->data, user) != 0) return fail(1, i, g);
      uv_node* first = t.first;
      uv_node* second = t.second;
      uv_node* apex = t.apex;
      // The apex is the node before first, so first is clipped off and apex -> second closes the
      // gap.
      if (apex->next == first) {
        apex->next = second;
        first->next = nullptr;
        g[0] = second;
        --n;
      } else if (second->next == apex) {
        first->next = apex;
        second->next = nullptr;
        g[0] = first;
        --n;
      } else if (t.loop > 0) {
        // The hole is opened at the apex and spliced in: first -> copy -> rest of the hole -> apex
        // -> second. The apex needs two nodes because the new ring passes it twice. An outer ring
        // of 4 and a hole of 3 become one ring of 8.
        bridges.push_back(*apex);
        uv_node* copy = &bridges.back();
        first->next = copy;
        apex->next = second;
        g[static_cast<size_t>(t.loop)] = g.back();
        g.pop_back();
        g[0] = first;
        n = ring_size(first);
      } else {
        // The triangle splits the ring: part one (second .. apex), part two (first, apex, s ..).
        uv_node* s = apex->next;
        GB_ASSERT(s != second);
        // Closes part one for a moment so that each hole can be tested against it. The original
        // link is restored after the holes are shared out, as part two runs through it.
        apex->next = second;
        group_item one, two;
        one.loops.push_back(second);
        two.loops.push_back(nullptr);
        for (size_t k = 1; k < g.size(); ++k) {
          if (loop_inside_loop(second, g[k]))
            one.loops.push_back(g[k]);
          else
            two.loops.push_back(g[k]);
        }
        apex->next = s;
        first->next = apex;
        two.loops[0] = first;
        // Part one's ring is closed again after part two took its link: second .. apex -> second.
        // Both rings share apex, so part one keeps its own copy of it at its end.
        bridges.push_back(*apex);
        uv_node* apex_one = &bridges.back();
        apex_one->next = second;
        uv_node* before = second;
        while (before->next != apex) before = before->next;
        before->next = apex_one;
        one.parent = two.parent = i;
        items[static_cast<size_t>(i)].pending = 2;
        items[static_cast<size_t>(i)].split = true;
        items[static_cast<size_t>(i)].loops.clear();
        items.push_back(std::move(two));
        stack.push_back(static_cast<int>(items.size()) - 1);
        items.push_back(std::move(one));
        // Part one is on top of the stack, so it is worked off with its own splits before part two
        // starts.
        stack.push_back(static_cast<int>(items.size()) - 1);
        split = true;
        break;
      }
    }
    if (split) continue;
    items[static_cast<size_t>(i)].loops = g;
    if (i == 0) final_count = static_cast<int>(g.size());
    const int rc = settle(i);
    if (rc != 0) return fail(rc, i, g);
  }
  // The caller sees the rings the top group left (holes that were never reached).
  const group_item& t = items[0];
  if (!t.split) {
    for (size_t k = 0; k < t.loops.size(); ++k) loops[k] = t.loops[k];
    *count = final_count;
  } else {
    *count = 1;
  }
  return 0;
}

// Each round removes ring 0 of its group from the list, which makes the loop end. triangles and
// removed are overwritten per group, and with *count at 0 they are not touched.
int triangulate_loops(int* count, uv_node** loops, int* triangles, int* removed, uv_triangle_fn fn, void* user) {
  for (int i = 0; i < *count; ++i) GB_ASSERT(loops[i] != 0);
  while (*count >= 1) {
    if (*count > 1) {
      int best = -1;
      float area = 0.0f;
      for (int i = 0; i < *count; ++i) {
        const float a = uv_loop_area(loops[i]);
        // Clockwise rings have negative area and cannot become the outer ring. With a single ring
        // left this choice is skipped, so its orientation is not checked.
        if (a > 0.0f && (best < 0 || a > area)) {
          best = i;
          area = a;
        }
      }
      if (best < 0) {
        if (!quiet_model()) myprintf("no loop has positive area\n");
        return 1;
      }
      std::swap(loops[0], loops[best]);
    }
    int g = 1;
    // Moves the rings inside ring 0 to slots 1 .. g - 1. g never passes j, so a swap brings back
    // only rings already found to lie outside.
    for (int j = 1; j < *count; ++j)
      if (loop_inside_loop(loops[0], loops[j])) std::swap(loops[g++], loops[j]);
    int gc = g;
    const int rc = triangulate_loop_group(&gc, loops, triangles, removed, fn, user);
    if (rc != 0) return rc;
    if (gc < 1) gc = 1;
    // Ring 0 is done; the group's leftovers move to the front, the rings outside it follow.
    std::vector<uv_node*> rest;
    for (int k = 1; k < gc; ++k) rest.push_back(loops[k]);
    for (int k = g; k < *count; ++k) rest.push_back(loops[k]);
    *count = static_cast<int>(rest.size());
    for (int k = 0; k < *count; ++k) loops[k] = rest[static_cast<size_t>(k)];
  }
  return 0;
}

// ---- self-touching rings ---------------------------------------------------------------------

void split_loop_ring(uv_node* const* q, int n, int k, int d, int ring, uv_node** heads, int* ring_count,
                     uv_node* spare) {
  // Each branch gives ring one the touching node itself and ring two its copy, so n nodes become n
  // + 1. For n = 6, k = 1, d = 3 the rings are 0 1 4 5 and 2 3 spare. k must not be an end of the
  // segment: with k = f the second run would be empty and link would have no last node.
  const int f = d == n - 1 ? 0 : d + 1;
  spare->u = q[k]->u;
  spare->v = q[k]->v;
  spare->data = q[k]->data;
  auto link = [&](std::initializer_list<std::pair<int, int>> runs, uv_node* tail) {
    uv_node* head = nullptr;
    uv_node* last = nullptr;
    for (const auto& r : runs)
      for (int i = r.first; i <= r.second; ++i) {
        if (last)
          last->next = q[i];
        else
          head = q[i];
        last = q[i];
      }
    if (tail) {
      last->next = tail;
      last = tail;
    }
    last->next = head;
    return head;
  };
  uv_node* one;
  uv_node* two;
  if (k < d && f == 0) {
    one = link({{0, k}}, nullptr);
    two = link({{k + 1, n - 1}}, spare);
  } else if (k < d) {
    one = link({{0, k}, {f, n - 1}}, nullptr);
    two = link({{k + 1, d}}, spare);
  } else {
    one = link({{0, d}, {k, n - 1}}, nullptr);
    two = link({{f, k - 1}}, spare);
  }
  heads[ring] = one;
  heads[(*ring_count)++] = two;
}

int stitch_fix_over_crossing(int* count, uv_node** heads, double x, uv_node* spares, int n_spares, int* used) {
  int added = 0;
  std::vector<uv_node*> q;
  // *count grows with each split, so this loop also reaches the added rings. A ring is read afresh
  // after each cut, until no node touches or fewer than 4 nodes are left.
  for (int d = 0; d < *count; ++d) {
    bool again = true;
    while (again) {
      again = false;
      q.clear();
      uv_node* p = heads[d];
      do {
        q.push_back(p);
        p = p->next;
      } while (p && p != heads[d]);
      const int n = static_cast<int>(q.size());
      if (n < 4) break;
      auto dist = [&](int a, int b) { return std::hypot(q[static_cast<size_t>(a)]->u - q[static_cast<size_t>(b)]->u,
                                                         q[static_cast<size_t>(a)]->v - q[static_cast<size_t>(b)]->v); };
      for (int k = 0; k < n && !again; ++k) {
        int fwd = 0, bwd = 0;
        while (fwd < n - 1 && dist(k, (k + fwd + 1) % n) < 1.5 * x) ++fwd;
        while (bwd < n - 1 && dist(k, ((k - bwd - 1) % n + n) % n) < 1.5 * x) ++bwd;
        // fwd and bwd count the neighbours on each side within 1.5 * x, whose segments are close
        // merely by following the ring. If these runs cover the ring, the node is skipped. With n
        // = 10, k = 0 and one near neighbour per side, segments 2-3 to 7-8 are tested.
        if (fwd >= n - 1 || bwd >= n - 1 || fwd + bwd >= n) continue;
        const int from = (k + fwd + 1) % n, to = ((k - bwd - 1) % n + n) % n;
        for (int s = from; s != to && !again; s = (s + 1) % n) {
          const int e = (s + 1) % n;
          if (s == k || e == k) continue;
          const uv_node* A = q[static_cast<size_t>(s)];
          const uv_node* B = q[static_cast<size_t>(e)];
          const uv_node* P = q[static_cast<size_t>(k)];
          const double ex = B->u - A->u, ey = B->v - A->v, ll = ex * ex + ey * ey;
          double t = ll > 0 ? ((P->u - A->u) * ex + (P->v - A->v) * ey) / ll : 0.0;
          // Clamping t to the segment makes this the distance to the nearest point of it, ends
          // included. A segment of zero length uses t = 0.
          t = std::fmax(0.0, std::fmin(1.0, t));
          if (std::hypot(A->u + t * ex - P->u, A->v + t * ey - P->v) < x) {
            GB_ASSERT(*used < n_spares);
            split_loop_ring(q.data(), n, k, s, d, heads, count, &spares[(*used)++]);
            ++added;
            again = true;
          }
        }
      }
    }
  }
  return added;
}

}  // namespace gridbrick
