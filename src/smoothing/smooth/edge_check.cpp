// The edge neighbourhood check.
#include "smoothing/smooth/edge_check.h"

#include <algorithm>
#include <cstdint>

#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "smoothing/smoother_mesh/ring_geometry.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// The wing entries of a non-tetrahedral element on the edge (a, b); -1 for a type that cannot
// be analysed, else the number of entries written.
int wing_entries(element* e, base_vertex* a, base_vertex* b, uintptr_t out[2]) {
  // ia and ib are the local numbers of a and b. The cases below turn them into one node for each
  // of the two element faces that meet in the edge. On a quadrilateral face that node is the one
  // beside a, so two elements sharing the face name the same node.
  int ia = -1, ib = -1;
  for (int k = 0; k < e->n_verts(); ++k) {
    if (e->vert(k) == a) ia = k;
    if (e->vert(k) == b) ib = k;
  }
  switch (e->type()) {
    case BAR_2:
    case QUAD_4: return 0;
    case TRI_3:
      // One triangle is a pair of its own; two or more fail the count below.
      out[0] = out[1] = reinterpret_cast<uintptr_t>(e);
      return 2;
    case HEXA_8: {
      // Corners that differ in one bit are joined by an edge, so k is the axis of (a, b) and the
      // other two bits lead to the wings. With ia = 0 and ib = 1, k is 0 and the entries are
      // corners 2 and 4.
      const int k = __builtin_ctz(unsigned(ia ^ ib));
      out[0] = reinterpret_cast<uintptr_t>(e->vert(ia ^ (1 << ((k + 1) % 3))));
      out[1] = reinterpret_cast<uintptr_t>(e->vert(ia ^ (1 << ((k + 2) % 3))));
      return 2;
    }
    case PYRA_5:
      // Node 4 is the apex. On an edge from it to base node 2 the wings are base nodes 3 and 1; on
      // base edge (0, 1) they are the apex and node 3, the base neighbour of a.
      if (ia == 4 || ib == 4) {
        const int base = ia == 4 ? ib : ia;
        out[0] = reinterpret_cast<uintptr_t>(e->vert((base + 1) % 4));
        out[1] = reinterpret_cast<uintptr_t>(e->vert((base + 3) % 4));
      } else {
        out[0] = reinterpret_cast<uintptr_t>(e->vert(4));
        out[1] = reinterpret_cast<uintptr_t>(e->vert((ib + 2) % 4));
      }
      return 2;
    case PENTA_6:
      // Equal remainders mean an edge between the two triangles: for (1, 4) the wings are 2 and 0.
      // Otherwise the edge lies in a triangle: for (0, 1) they are 3, across the quadrilateral,
      // and 2, the third corner.
      if (ia % 3 == ib % 3) {
        const int o = ia < 3 ? 0 : 3;
        out[0] = reinterpret_cast<uintptr_t>(e->vert(o + (ia + 1) % 3));
        out[1] = reinterpret_cast<uintptr_t>(e->vert(o + (ia + 2) % 3));
      } else {
        const int o = ia < 3 ? 0 : 3;
        int third = 0;
        for (int k = 0; k < 3; ++k)
          if (k != ia % 3 && k != ib % 3) third = k;
        out[0] = reinterpret_cast<uintptr_t>(e->vert((ia + 3) % 6));
        out[1] = reinterpret_cast<uintptr_t>(e->vert(o + third));
      }
      return 2;
    default:
      myprintf("unhandled element type %s in check_edge\n", element_type_name(e->type()));
      return -1;
  }
}

}  // namespace

int check_edge(base_vertex* a, base_vertex* b) {
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* others[MAX_TETS];
  int n_others = 0, open_loop = 0, error = 0;
  const int n = find_edge_neighbors(a, b, 1000, tets, ring, &n_others, others, &open_loop, &error);
  if (n == 0) return error ? 1 : 0;
  if (open_loop == 0) return 0;
  // Dihedral angles that add up to more than a full turn (2 pi) cannot fit around the edge without
  // overlap.
  if (open_loop == 1) return ring_dihedral_sum(a, b, n, ring) > 6.293185307179586f ? 2 : 0;
  uintptr_t entries[2000];
  int ne = 0;
  base_vertex* wings[MAX_TETS][2];
  for (int i = 0; i < n; ++i) {
    int w = 0;
    for (int k = 0; k < 4; ++k) {
      base_vertex* x = tets[i]->vert(k);
      if (x == a || x == b) continue;
      // At most two nodes are stored while w goes on counting, so a tetrahedron that lacks a or b
      // is caught below without writing past the pair.
      if (w < 2) wings[i][w] = x;
      ++w;
    }
    if (w != 2) {
      myprintf("unexpected number of nodes\n");
      return 1;
    }
  }
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      const bool share = wings[i][0] == wings[j][0] || wings[i][0] == wings[j][1] || wings[i][1] == wings[j][0] ||
                         wings[i][1] == wings[j][1];
      base_vertex* edge[2] = {a, b};
      // Two tetrahedra with a common wing share the face through the edge and that wing, so only
      // pairs without one are tested for overlap.
      if (!share && wings_overlap(edge, wings[i], wings[j])) return 2;
    }
  for (int i = 0; i < n && ne + 2 <= 2000; ++i) {
    entries[ne++] = reinterpret_cast<uintptr_t>(wings[i][0]);
    entries[ne++] = reinterpret_cast<uintptr_t>(wings[i][1]);
  }
  for (int i = 0; i < n_others && i < MAX_TETS; ++i) {
    uintptr_t w[2];
    const int k = wing_entries(others[i], a, b, w);
    if (k < 0) return 1;
    for (int m = 0; m < k && ne < 2000; ++m) entries[ne++] = w[m];
  }
  // Sorting puts equal entries side by side. A face shared by two elements gives a run of two, a
  // free face a run of one, and a run of three or more means too many elements on one face.
  std::sort(entries, entries + ne);
  int singles = 0;
  for (int i = 0; i < ne;) {
    int j = i;
    while (j < ne && entries[j] == entries[i]) ++j;
    if (j - i >= 3) return 1;
    if (j - i == 1) ++singles;
    i = j;
  }
  // No single entry is a closed ring, two are the ends of one open fan. Wings (p, q) and (q, r)
  // leave p and r and pass; separate (p, q) and (r, s) leave four and fail.
  return (singles == 0 || singles == 2) ? 0 : 1;
}

}  // namespace gridbrick
