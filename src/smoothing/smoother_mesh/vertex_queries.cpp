// Queries over the incidence list of one vertex.
#include "smoothing/smoother_mesh/vertex_queries.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "mesh/element.h"
#include "smoothing/smoother_mesh/mesh_edge.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

bool in_region(const element* e, int region) { return region < 0 || e->id() == region; }

float distance(const base_vertex* a, const base_vertex* b) {
  float p[3], q[3];
  a->get_single(p);
  b->get_single(q);
  const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

// Walks the elements at v, where a is v's corner number in e. Only volume elements can join the
// two, and a match outside the region does not end the walk, since a later element may hold the
// same edge inside it.
bool vertices_share_edge(base_vertex* v, base_vertex* w, int region) {
  element* e;
  for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a)) {
    bool joined = false;
    const int t = e->type();
    if (t == TETRA_4) {
      joined = e->vert((a + 1) % 4) == w || e->vert((a + 2) % 4) == w || e->vert((a + 3) % 4) == w;
    } else if (t == HEXA_8) {
      // Hexahedron corners are numbered so that the ends of an edge differ in one bit: corner 5
      // has the neighbours 4, 7 and 1.
      joined = e->vert(a ^ 1) == w || e->vert(a ^ 2) == w || e->vert(a ^ 4) == w;
    } else if (e->topo_dim() == 3) {
      joined = e->has_edge(v, w) != 0;
    }
    if (joined && in_region(e, region)) return true;
  }
  return false;
}

bool vertex_in_region(base_vertex* v, int region) {
  element* e;
  for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a))
    if (e->topo_dim() == 3 && in_region(e, region)) return true;
  return false;
}

bool vertex_touches_types(base_vertex* v, unsigned mask) {
  element* e;
  for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a)) {
    const int t = e->type();
    if (t >= 0 && t < 32 && (mask >> t) & 1u) return true;
  }
  return false;
}

// 0x5100 has bits 8, 12 and 14 set, so the mask is tied to the numeric type codes and has to
// follow any change in them.
bool vertex_on_shell(base_vertex* v) { return vertex_touches_types(v, 0x5100u); }

bool face_in_volume(base_vertex* const face[3]) {
  element* found[10];
  int n = find_incident_elements_triangle(face, 10, found);
  // The array has ten slots, so a larger count is cut before the loop reads it; elements past the
  // tenth are not looked at.
  if (n > 10) n = 10;
  for (int k = 0; k < n; ++k)
    if (found[k]->topo_dim() == 3) return true;
  return false;
}

// Starts from an inverted range, so the first edge sets both ends and a vertex without edges keeps
// the start values. An edge shared by several elements is measured once for each of them, which
// does not change the result. Either output may be null.
void vertex_edge_length_range(base_vertex* v, float* shortest, float* longest) {
  float lo = std::numeric_limits<float>::max(), hi = 0.0f;
  auto take = [&](const base_vertex* w) {
    const float d = distance(v, w);
    if (d < lo) lo = d;
    if (d > hi) hi = d;
  };
  element* e;
  for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a)) {
    switch (e->type()) {
      case BAR_2:
        take(e->vert(1 - a));
        break;
      case TETRA_4:
        for (int k = 1; k < 4; ++k) take(e->vert((a + k) % 4));
        break;
      case HEXA_8:
        take(e->vert(a ^ 1));
        take(e->vert(a ^ 2));
        take(e->vert(a ^ 4));
        break;
      case TRI_3:
        take(e->vert((a + 1) % 3));
        take(e->vert((a + 2) % 3));
        break;
      case PENTA_6: {
        // Stays on the triangular cap that holds v: corner 4 gives cap 3 and the neighbours 5 and
        // 3. The edge to the other cap is not measured.
        const int cap = a < 3 ? 0 : 3;
        take(e->vert(cap + (a + 1) % 3));
        take(e->vert(cap + (a + 2) % 3));
        break;
      }
      default:
        break;
    }
  }
  if (shortest) *shortest = lo;
  if (longest) *longest = hi;
}

float vertex_max_edge_length(base_vertex* v) {
  float lo, hi;
  vertex_edge_length_range(v, &lo, &hi);
  return hi;
}

bool vertices_face_diagonal(base_vertex* v, base_vertex* w) {
  if (v == w) return false;
  element* e;
  for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a)) {
    switch (e->type()) {
      case HEXA_8:
        // Flipping two bits crosses a face: from corner 0 these are 6, 5 and 3. Flipping all three
        // would be the body diagonal, which does not count.
        if (e->vert(a ^ 6) == w || e->vert(a ^ 5) == w || e->vert(a ^ 3) == w) return true;
        break;
      case QUAD_4:
        if (e->vert(a ^ 1) == w || e->vert(a ^ 2) == w) return true;
        break;
      case PENTA_6: {
        // Of the opposite cap, the corner straight across is joined to v by an edge and is left
        // out: corner 1 tests 5 and 3, not 4.
        const int other = a < 3 ? 3 : 0;
        if (e->vert(other + (a + 1) % 3) == w || e->vert(other + (a + 2) % 3) == w) return true;
        break;
      }
      case PYRA_5:
        if (a < 4 && e->vert((a + 2) % 4) == w) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

namespace {

struct vertex_pair {
  base_vertex* a;
  base_vertex* b;
};

// Vertex order by number; two vertices sharing a number (a fault reported once) by address.
bool vertex_before(const base_vertex* x, const base_vertex* y) {
  return x->number() < y->number() || (x->number() == y->number() && x < y);
}

// Strict order by a, then by b; equal pairs give false both ways, which puts them side by side
// after the sort and keeps the merge stable.
bool pair_greater(const vertex_pair& x, const vertex_pair& y) {
  if (x.a != y.a) return vertex_before(y.a, x.a);
  return x.b != y.b && vertex_before(y.b, x.b);
}

struct pair_scratch {
  vertex_pair* pairs = nullptr;
  int capacity = 0;
  vertex_pair* merge = nullptr;
  int merge_capacity = 0;
  ~pair_scratch() {
    std::free(pairs);
    std::free(merge);
  }
};

// Kept per thread so that concurrent callers do not share them.
thread_local pair_scratch t_scratch;

// Capacity counts pairs, not bytes. realloc keeps the pairs already collected, and on failure
// array and capacity stay as they were, so the old block is still owned and freed by pair_scratch.
bool grow(vertex_pair*& array, int& capacity, int wanted) {
  if (capacity >= wanted) return true;
  void* p = std::realloc(array, sizeof(vertex_pair) * std::size_t(wanted));
  if (!p) return false;
  array = static_cast<vertex_pair*>(p);
  capacity = wanted;
  return true;
}

// Merges the sorted runs [lo, mid) and [mid, hi) of from into to; equal heads come from the left.
void merge_edge_runs(const vertex_pair* from, vertex_pair* to, int lo, int mid, int hi) {
  int i = lo, j = mid, k = lo;
  while (i < mid && j < hi) to[k++] = pair_greater(from[i], from[j]) ? from[j++] : from[i++];
  while (i < mid) to[k++] = from[i++];
  while (j < hi) to[k++] = from[j++];
}

// Stable bottom-up merge sort; false when the scratch array cannot be had.
bool merge_sort_edges(vertex_pair* pairs, int n) {
  if (!grow(t_scratch.merge, t_scratch.merge_capacity, n < 1 ? 1 : n)) return false;
  vertex_pair* from = pairs;
  vertex_pair* to = t_scratch.merge;
  // Each pass merges runs of width into runs of twice that and then swaps the arrays. With n = 5
  // the widths are 1, 2 and 4; three passes leave the result in the scratch array, so it is copied
  // back below.
  for (int width = 1; width < n; width *= 2) {
    for (int lo = 0; lo < n; lo += 2 * width) {
      const int mid = lo + width < n ? lo + width : n;
      const int hi = lo + 2 * width < n ? lo + 2 * width : n;
      merge_edge_runs(from, to, lo, mid, hi);
    }
    vertex_pair* t = from;
    from = to;
    to = t;
  }
  if (from != pairs)
    for (int k = 0; k < n; ++k) pairs[k] = from[k];
  return true;
}

}  // namespace

// Collects the figure edges of the volume elements handled below, sorts them and compares
// neighbours two by two. A vertex with none of these elements has no edges and counts as closed;
// running out of memory gives false.
bool vertex_link_closed(base_vertex* v) {
  pair_scratch& s = t_scratch;
  if (s.capacity == 0 && !grow(s.pairs, s.capacity, 100)) return false;
  int n = 0;
  bool out_of_memory = false;
  auto add = [&](base_vertex* x, base_vertex* y) {
    if (n == s.capacity && !grow(s.pairs, s.capacity, 2 * s.capacity)) {
      out_of_memory = true;
      return;
    }
    if (x != y && x->number() == y->number()) warn_same_number(x->number());
    // Two elements may list a shared edge in opposite directions; putting the smaller vertex first
    // makes both pairs equal.
    if (vertex_before(y, x)) std::swap(x, y);
    s.pairs[n++] = {x, y};
  };
  auto polygon = [&](base_vertex* const* p, int count) {
    for (int j = 0; j < count; ++j) add(p[j], p[(j + 1) % count]);
  };
  element* e;
  for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a)) {
    base_vertex* p[4];
    switch (e->type()) {
      case TETRA_4:
        p[0] = e->vert((a + 1) % 4), p[1] = e->vert((a + 2) % 4), p[2] = e->vert((a + 3) % 4);
        polygon(p, 3);
        break;
      case PENTA_6:
        if (a < 3)
          p[0] = e->vert((a + 1) % 3), p[1] = e->vert((a + 2) % 3), p[2] = e->vert(a + 3);
        else
          p[0] = e->vert((a + 1) % 3 + 3), p[1] = e->vert((a + 2) % 3 + 3), p[2] = e->vert(a % 3);
        polygon(p, 3);
        break;
      case HEXA_8:
        p[0] = e->vert(a ^ 1), p[1] = e->vert(a ^ 2), p[2] = e->vert(a ^ 4);
        polygon(p, 3);
        break;
      case PYRA_5:
        if (a < 4) {
          p[0] = e->vert(4), p[1] = e->vert((a + 1) % 4), p[2] = e->vert((a + 3) % 4);
          polygon(p, 3);
        } else {
          for (int k = 0; k < 4; ++k) p[k] = e->vert(k);
          polygon(p, 4);
        }
        break;
      default:
        break;
    }
  }
  // Without room for the figure nothing can be claimed about it.
  if (out_of_memory) return false;
  if (n % 2) return false;
  if (!merge_sort_edges(s.pairs, n)) return false;
  for (int k = 1; k < n; ++k)
    if (pair_greater(s.pairs[k - 1], s.pairs[k])) {
      myprintf("merge sort doesn't work\n");
      break;
    }
  // Equal pairs lie together, so an edge met three times shows up as a mismatch: A A A B fails at
  // the second step. Four times passes as two steps.
  for (int k = 0; k + 1 < n; k += 2)
    if (s.pairs[k].a != s.pairs[k + 1].a || s.pairs[k].b != s.pairs[k + 1].b) return false;
  return true;
}

}  // namespace gridbrick
