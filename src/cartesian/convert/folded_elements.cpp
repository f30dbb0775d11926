// Folded hexahedra of a dual mesh replaced by positive pieces.
#include "cartesian/convert/folded_elements.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "cartesian/convert/element_apex_split.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/hexa_corner_measures.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

bool hexa_is_folded(const element* e) {
  vec3 p[8];
  element_positions(e, p);
  for (int c = 0; c < 8; ++c)
    if (hexa_corner_det(p, c) <= 0.0) return true;
  return false;
}

// The other volume element on the face and whether its cycle of the face runs the same way as
// the given one; 0 when there is none, 1 opposite, 2 the same way.
int neighbour_direction(element* e, base_vertex* const* cycle, int n) {
  element* on[3];
  const int held = elements_holding(cycle, n, on, 3);
  if (held != 2) return 0;
  element* other = on[0] == e ? on[1] : on[0];
  struct probe {
    base_vertex* const* cycle;
    int n;
    int found = 0;
  } p{cycle, n};
  (void)other->enumerate_oriented_faces(
      [](base_vertex** f, int m, void* u) {
        auto* p = static_cast<probe*>(u);
        if (m != p->n || p->found) return 0;
        int at = -1;
        for (int i = 0; i < m && at < 0; ++i)
          if (f[i] == p->cycle[0]) at = i;
        if (at < 0) return 0;
        for (int i = 1; i < m; ++i) {
          bool held = false;
          for (int j = 0; j < m && !held; ++j) held = f[j] == p->cycle[i];
          if (!held) return 0;
        }
        // The same way: the cycle's second corner follows its first in the other's cycle too.
        p->found = f[(at + 1) % m] == p->cycle[1] ? 2 : 1;
        return 0;
      },
      &p);
  return p.found;
}

// A folded hexahedron may have been turned by its first corner alone: it must run opposite to
// its neighbours on the faces it shares with them.
void turn_to_neighbours(element* e) {
  const face_cycles faces = element_face_cycles(e);
  int same = 0, opposite = 0;
  for (int k = 0; k < faces.n; ++k) {
    base_vertex* cycle[4];
    for (int i = 0; i < faces.size[k]; ++i) cycle[i] = e->vert(faces.corner[k][i]);
    const int d = neighbour_direction(e, cycle, faces.size[k]);
    same += d == 2;
    opposite += d == 1;
  }
  if (same <= opposite) return;
  base_vertex* nodes[8];
  for (int i = 0; i < 8; ++i) nodes[i] = e->vert(i);
  std::swap(nodes[0], nodes[3]);
  std::swap(nodes[4], nodes[7]);
  const int number = e->number();
  const int family = e->id();
  e->disconnect(0);
  e->connect(nodes, number, family);
}

// Which elements a split may still cut as a neighbour: the folded hexahedra not handled yet (a
// cut that splits one of them into positive pieces mends it too) and the elements no split has
// touched. An address of a deleted element that a new piece reuses can only keep that piece
// whole, which is the safe side.
struct split_state {
  std::unordered_set<const element*> pending;  // folded, not handled yet
  std::unordered_set<const element*> touched;  // split already
};

// The quad of e (a cycle of its corners) as the cut its other holder needs so that the quad
// splits on its diagonal through e's corner apex; false when the holder may not be split (already
// split for another element) or is not a hexahedron, prism or pyramid.
bool cut_for_neighbour(element* e, const int* quad, int apex_corner, const split_state& state, quad_cut& cut) {
  base_vertex* q[4];
  for (int i = 0; i < 4; ++i) q[i] = e->vert(quad[i]);
  element* on[3];
  if (elements_holding(q, 4, on, 3) != 2) return false;
  element* nb = on[0] == e ? on[1] : on[0];
  if (state.touched.count(nb)) return false;
  const int type = nb->type();
  if (type != HEXA_8 && type != PENTA_6 && type != PYRA_5) return false;
  const face_cycles faces = element_face_cycles(nb);
  const base_vertex* apex = e->vert(apex_corner);
  for (int k = 0; k < faces.n; ++k) {
    if (faces.size[k] != 4) continue;
    int in = 0;
    for (int i = 0; i < 4; ++i)
      for (const base_vertex* v : q) in += nb->vert(faces.corner[k][i]) == v;
    if (in != 4) continue;
    int at = 0;
    while (nb->vert(faces.corner[k][at]) != apex) ++at;
    // Cycle (apex, p, x, r) started at p: the cut misses p and x, so it runs through the apex.
    cut = quad_cut();
    cut.e = nb;
    for (int i = 0; i < 4; ++i) cut.corner[i] = faces.corner[k][(at + 1 + i) % 4];
    return true;
  }
  return false;
}

// A split towards one of the corners, with the quads through it that neighbours hold cut on their
// diagonals through it in both elements; the neighbours' own splits must be positive too. Answers
// the number of folded hexahedra it mends (e and the folded neighbours), 0 when none.
int split_towards_corner(element* e, split_state& state) {
  split_plan plan;
  apex_quads shared;
  for (int c = 0; c < 8; ++c) {
    if (!plan_corner_split(e, c, plan, shared)) continue;
    element* nbs[6];
    split_plan nb_plans[6];
    bool ok = true;
    for (int k = 0; k < shared.n && ok; ++k) {
      quad_cut cut;
      ok = cut_for_neighbour(e, shared.corner[k], c, state, cut) && choose_split(cut.e, &cut, 1, nb_plans[k]);
      nbs[k] = cut.e;
      for (int j = 0; j < k && ok; ++j) ok = nbs[j] != nbs[k];
    }
    if (!ok) continue;
    int mended = 1;
    apply_split(e, plan);
    state.touched.insert(e);
    for (int k = 0; k < shared.n; ++k) {
      if (state.pending.erase(nbs[k])) ++mended;
      apply_split(nbs[k], nb_plans[k]);
      state.touched.insert(nbs[k]);
    }
    return mended;
  }
  return 0;
}

}  // namespace

folded_split_counts split_folded_hexas(unstruct_mesh& mesh) {
  std::vector<element*> folded;
  (void)mesh.enumerate_elements(
      HEXA_8,
      [](element* e, void* u) {
        if (hexa_is_folded(e)) static_cast<std::vector<element*>*>(u)->push_back(e);
      },
      &folded);
  folded_split_counts counts;
  for (element* e : folded) turn_to_neighbours(e);
  split_state state;
  state.pending.insert(folded.begin(), folded.end());
  split_plan plan;
  std::vector<const element*> failed;
  for (element* e : folded) {
    // A folded hexahedron already split as the neighbour of another is done.
    if (!state.pending.count(e)) continue;
    state.pending.erase(e);
    if (choose_unfolding_split(e, plan)) {
      apply_split(e, plan);
      ++counts.split;
    } else if (const int n = split_towards_corner(e, state)) {
      counts.split += n;
    } else {
      failed.push_back(e);
    }
  }
  // One that no apex of its own could mend may have been split since as another's neighbour.
  for (const element* e : failed)
    if (state.touched.count(e)) {
      ++counts.split;
    } else {
      ++counts.left;
    }
  if (counts.split) message_printer()("Num. of folded hexas split = %d\n", counts.split);
  if (counts.left) message_printer()("Num. of folded hexas left = %d\n", counts.left);
  return counts;
}

}  // namespace gridbrick
