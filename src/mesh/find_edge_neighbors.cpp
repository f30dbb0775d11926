// Elements around an edge, found by walking the first vertex's incidence list, and the ordering
// of the tetrahedra around the edge into rings of opposite vertices.
#include "mesh/find_edge_neighbors.h"

#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// For p at local index a and q at b of a TETRA_4: the two other corners, so that the pairs of
// positively oriented tetrahedra around the edge meet head to tail.
const signed char k_opposite[4][4][2] = {
    {{-1, -1}, {3, 2}, {3, 1}, {2, 1}},
    {{2, 3}, {-1, -1}, {3, 0}, {2, 0}},
    {{1, 3}, {0, 3}, {-1, -1}, {1, 0}},
    {{1, 2}, {0, 2}, {0, 1}, {-1, -1}},
};

}  // namespace

// Chains tetrahedra by shared opposite vertices. The pairs (A,B), (C,B), (C,A) give the ring A, B,
// C, closed, with length 3; without the last pair it is open, with length 2 and three vertices.
// Loops are stored one after another in ring and ordered. The result is the number of loops, or -1
// when they do not fit the limits.
int order_edge_rings(int n, element* const* tets, base_vertex* const (*pairs)[2], base_vertex** ring,
                     element** ordered, int max_loops, int* open_flags, int* loop_lengths) {
  if (max_loops <= 0) return -1;
  if (n == 0) return 0;
  GB_ASSERT(n <= MAX_TETS);
  bool placed[MAX_TETS] = {};
  int loops = 0;
  int rpos = 0, opos = 0;
  auto start_loop = [&](int t) {
    ring[rpos] = pairs[t][0];
    ring[rpos + 1] = pairs[t][1];
    ordered[opos] = tets[t];
    placed[t] = true;
  };
  // The first tetrahedron may lie in the middle of an open chain, so the chain is grown at one end
  // first and then, after a reversal, at the other.
  start_loop(0);
  int len = 1, nplaced = 1;
  bool reversed = false;
  while (nplaced < n) {
    base_vertex* last = ring[rpos + len];
    int j = 0;
    while (j < n && (placed[j] || (pairs[j][0] != last && pairs[j][1] != last))) ++j;
    if (j < n) {
      // One chain can hold at most 199 tetrahedra; needing one more gives -1.
      if (len >= MAX_TETS - 1) return -1;
      // Takes whichever vertex of the pair is not the current end, so the order inside a pair does
      // not matter.
      ring[rpos + len + 1] = pairs[j][0] == last ? pairs[j][1] : pairs[j][0];
      ordered[opos + len] = tets[j];
      placed[j] = true;
      ++len;
      ++nplaced;
      continue;
    }
    if (!reversed) {
      // Turning the chain round makes its old start the growing end. It has len + 1 vertices but
      // len tetrahedra, hence the two separate loops. The flag allows this once per loop;
      // otherwise the search would never finish.
      for (int a = 0, b = len; a < b; ++a, --b) {
        base_vertex* t = ring[rpos + a];
        ring[rpos + a] = ring[rpos + b];
        ring[rpos + b] = t;
      }
      for (int a = 0, b = len - 1; a < b; ++a, --b) {
        element* t = ordered[opos + a];
        ordered[opos + a] = ordered[opos + b];
        ordered[opos + b] = t;
      }
      reversed = true;
      continue;
    }
    bool open = ring[rpos + len] != ring[rpos];
    if (loop_lengths) loop_lengths[loops] = len;
    if (open_flags) open_flags[loops] = open ? 1 : 0;
    ++loops;
    // A closed loop has its first vertex written again at the end. That copy is not kept: the next
    // loop starts on top of it. This is why ring needs one place more than the vertices of a
    // closed loop.
    rpos += open ? len + 1 : len;
    opos += len;
    // Tetrahedra are still unplaced at this point, so another loop would exceed the limit. The
    // flags and lengths of the finished loops have already been written.
    if (loops == max_loops) return -1;
    int t = 0;
    while (placed[t]) ++t;
    start_loop(t);
    len = 1;
    ++nplaced;
    reversed = false;
  }
  bool open = ring[rpos + len] != ring[rpos];
  if (loop_lengths) loop_lengths[loops] = len;
  if (open_flags) open_flags[loops] = open ? 1 : 0;
  return loops + 1;
}

// Returns true on failure: when the tetrahedra do not form exactly one loop, which includes n of
// 0.
bool order_edge_ring(int n, element* const* tets, base_vertex* const (*pairs)[2], base_vertex** ring,
                     element** ordered, int* open_loop) {
  int open_flag = 0, length = 0;
  int loops = order_edge_rings(n, tets, pairs, ring, ordered, 1, &open_flag, &length);
  if (open_loop) *open_loop = open_flag;
  return loops != 1;
}

int find_edge_neighbors(base_vertex* p, base_vertex* q, int max, element** tets, base_vertex** ring,
                        int* n_others, element** others, int* open_loop, int* error) {
  if (error) *error = 0;
  if (open_loop) *open_loop = 0;
  if (n_others) *n_others = 0;
  if (p == q) return 0;
  // The local arrays hold MAX_TETS entries, so a larger request is cut down to that.
  if (max > MAX_TETS) max = MAX_TETS;
  element* found[MAX_TETS];
  base_vertex* pairs[MAX_TETS][2];
  int nt = 0, no = 0;
  element* e;
  // a is the position of p in e, as the incidence list gives it, so only q has to be searched for.
  // Elements without q are passed over.
  for (int a = vertex_incidence_first(p, e); e; a = vertex_incidence_next(e, a)) {
    int b = 0;
    int n = e->n_verts();
    while (b < n && e->vert(b) != q) ++b;
    if (b == n) continue;
    // Only TETRA_4 takes part in the ring; a TETRA_10 on the edge goes to the others.
    if (e->type() == TETRA_4) {
      if (nt >= max) {
        message_printer()("too many tets in find_edge_neighbors\n");
        if (error) *error = 1;
        return 0;
      }
      found[nt] = e;
      pairs[nt][0] = e->vert(k_opposite[a][b][0]);
      pairs[nt][1] = e->vert(k_opposite[a][b][1]);
      ++nt;
    } else {
      if (no >= max) {
        message_printer()("too many elements\n");
        if (error) *error = 1;
        return 0;
      }
      if (others) others[no] = e;
      ++no;
      // Kept up to date during the walk, so that the count is right at the early returns as well.
      if (n_others) *n_others = no;
    }
  }
  if (nt == 0) return 0;
  // Without a ring the tetrahedra stay in walk order, and tets may be null when only the count is
  // wanted.
  if (!ring) {
    if (tets)
      for (int k = 0; k < nt; ++k) tets[k] = found[k];
    return nt;
  }
  GB_ASSERT(tets != nullptr);
  base_vertex* local_ring[MAX_TETS + 1];
  element* ordered[MAX_TETS];
  int open = 0;
  if (order_edge_ring(nt, found, pairs, local_ring, ordered, &open)) {
    // No single ring: the tetrahedra are still returned in walk order, and the null entries in
    // ring mark that it holds no vertices.
    if (open_loop) *open_loop = 2;
    for (int k = 0; k < nt; ++k) {
      tets[k] = found[k];
      ring[k] = nullptr;
    }
    return nt;
  }
  GB_ASSERT(nt + open - 1 <= max);
  for (int k = 0; k < nt; ++k) tets[k] = ordered[k];
  for (int k = 0; k < nt + open; ++k) ring[k] = local_ring[k];
  // The closing null is written only if it fits below max. With max at 8, a closed ring of 8 has
  // none, so readers should go by the count and open_loop.
  if (nt + open < max) ring[nt + open] = nullptr;
  if (open_loop) *open_loop = open;
  return nt;
}

// The walk does not end when all edges have stopped, because the triangle may still need the
// remaining elements.
void find_edge_fan(base_vertex* p, base_vertex* const* q, int count, int max, edge_fan_elements* out,
                   fan_triangle* triangle) {
  GB_ASSERT(count >= 0 && count <= 3);
  if (max > MAX_TETS) max = MAX_TETS;
  // A stopped edge takes no more elements: its search would have ended there.
  bool stopped[3] = {};
  // Messages wait until the walk is over, so they come out in the order of q and not in the order
  // in which the limits were hit.
  const char* why[3] = {};
  for (int k = 0; k < count; ++k) {
    out[k].n_tets = out[k].n_others = out[k].error = 0;
    stopped[k] = p == q[k];
  }
  if (triangle) triangle->count = 0;
  element* e;
  for (int a = vertex_incidence_first(p, e); e; a = vertex_incidence_next(e, a)) {
    if (triangle && triangle->count < triangle->max && element_has_triangle_at(e, a, triangle->a, triangle->b, p))
      triangle->out[triangle->count++] = e;
    const int n = e->n_verts();
    const bool tet = e->type() == TETRA_4;
    for (int k = 0; k < count; ++k) {
      if (stopped[k]) continue;
      int b = 0;
      while (b < n && e->vert(b) != q[k]) ++b;
      if (b == n) continue;
      edge_fan_elements& f = out[k];
      // A reference to the counter that fits the element's type, so the limit test and the
      // increment below serve both lists.
      int& used = tet ? f.n_tets : f.n_others;
      if (used >= max) {
        why[k] = tet ? "too many tets in find_edge_neighbors\n" : "too many elements\n";
        f.error = 1;
        stopped[k] = true;
        continue;
      }
      (tet ? f.tets : f.others)[used++] = e;
    }
  }
  for (int k = 0; k < count; ++k)
    if (why[k]) message_printer()("%s", why[k]);
}

// Asks has_edge instead of looking for both vertices. The walk stops quietly at max, so a full
// result may not be complete.
int find_edge_elements(base_vertex* p, base_vertex* q, element** out, int max) {
  if (p == q) return 0;
  int n = 0;
  element* e;
  for (int a = vertex_incidence_first(p, e); e && n < max; a = vertex_incidence_next(e, a))
    if (e->has_edge(p, q)) out[n++] = e;
  return n;
}

// Passes no ring, so no ordering is done, and reads only the other elements. A BAR_3 on the edge
// is not accepted.
element* find_edge_bar(base_vertex* p, base_vertex* q) {
  element* others[MAX_TETS];
  int n_others = 0, open = 0;
  (void)find_edge_neighbors(p, q, MAX_TETS, nullptr, nullptr, &n_others, others, &open, nullptr);
  for (int k = 0; k < n_others; ++k)
    if (others[k]->type() == BAR_2) return others[k];
  return nullptr;
}

}  // namespace gridbrick
