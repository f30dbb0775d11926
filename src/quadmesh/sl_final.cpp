// Final element passes of a run: conversion to the element kind asked for, smoothing of the
// inner nodes, edge swapping of triangle meshes and the all-quadrilateral conversion of given
// triangles.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <queue>
#include <unordered_map>
#include <vector>

#include "geoprim/sl_helpers.h"
#include "quadmesh/sl_base.h"
#include "quadmesh/sl_final.h"
#include "quadmesh/sl_shell.h"
#include "quadmesh/sl_special.h"
#include "quadmesh/sl_steps.h"

namespace gridbrick {

namespace {

constexpr double half_pi = 1.570796327;

// Appends a copy of point as a node and returns its index. Growing the table may move it, so *xyz
// must be read again after the call.
int add_node(int* nn, double*** xyz, const double* point) {
  if (SL_dproc(xyz, *nn + 1)) SL_exit(3);
  double* node = SL_dloc(3);
  if (!node) SL_exit(3);
  SL_copy3(point, node);
  (*xyz)[*nn] = node;
  return (*nn)++;
}

// An element entry is one heap block, the node count followed by the node numbers. The caller owns
// it and releases it with free.
int* new_entry(const std::vector<int>& nodes) {
  int* e = SL_iloc(int(nodes.size()) + 1);
  if (!e) SL_exit(3);
  e[0] = int(nodes.size());
  std::copy(nodes.begin(), nodes.end(), e + 1);
  return e;
}

// Gives the same key for both directions of an edge: (7, 3) and (3, 7) both become 3 * 2^32 + 7.
// Elements on either side of an edge thus find each other in the edge tables.
std::uint64_t edge_key(int u, int v) {
  if (u > v) std::swap(u, v);
  return (std::uint64_t(std::uint32_t(u)) << 32) | std::uint32_t(v);
}

}  // namespace

double SL_quad_deviation(const double* a, const double* b, const double* c, const double* d) {
  const double* P[4] = {a, b, c, d};
  double s = 0;
  for (int k = 0; k < 4; k++)
    s += std::fabs(half_pi - SL_vertex_angle_reflex(P[(k + 3) % 4], P[k], P[(k + 1) % 4], P[(k + 2) % 4]));
  return s;
}

// Cuts quadrilaterals along the diagonal from their largest corner. A limit of 0 cuts all of them;
// otherwise it is in degrees and the largest corner must reach it. Nodes (10, 11, 12, 13) with the
// largest corner at 11 become (11, 12, 13), in the old block, and (13, 10, 11), appended; both
// turn the same way as before. If memory runs out, flags->error is set and the remaining
// quadrilaterals stay whole.
void SL_split_quads(int* ne, int*** el, double** xyz, double limit, SL_run_flags* flags) {
  if (limit != 0 && (limit < 90 || limit > 360)) {
    SL_prnt(3, "p = %g makes no sense!\n", limit);
    return;
  }
  int count = *ne;
  for (int e = 0; e < count; e++) {
    int* q = (*el)[e];
    if (q[0] != 4) continue;
    int best = 0;
    double largest = -1;
    for (int k = 0; k < 4; k++) {
      double angle = SL_vertex_angle_reflex(xyz[q[1 + (k + 3) % 4]], xyz[q[1 + k]], xyz[q[1 + (k + 1) % 4]],
                                            xyz[q[1 + (k + 2) % 4]]);
      // The small margin lets the earlier corner win a near tie, so rounding does not choose the
      // diagonal of a rectangle.
      if (k == 0 || angle > largest + 1e-8) {
        largest = angle;
        best = k;
      }
    }
    if (limit != 0 && limit * 0.01745329252 > largest) continue;
    int b = q[1 + best], b1 = q[1 + (best + 1) % 4], o = q[1 + (best + 2) % 4], bm = q[1 + (best + 3) % 4];
    if (SL_iproc(el, *ne + 1)) {
      flags->error = 1;
      return;
    }
    int* second = SL_iloc(4);
    if (!second) {
      flags->error = 1;
      return;
    }
    second[0] = 3;
    second[1] = o;
    second[2] = bm;
    second[3] = b;
    q[0] = 3;
    q[1] = b;
    q[2] = b1;
    q[3] = o;
    (*el)[(*ne)++] = second;
  }
}

// Replaces an edge shared by two triangles with the other diagonal when the angles facing it add
// up to more than about 180 degrees: 100 + 100 swaps, 80 + 90 does not. Elements are rewritten in
// place and their number stays the same. Passes repeat until one makes no swap or the allowed
// number is used up.
void SL_swap_edges(int ne, int** el, double** xyz, const SL_params* p, SL_run_flags* flags) {
  int passes = int(std::fabs(p->edge_swap_passes));
  if (passes == 0 || ne <= 1) return;
  if (flags->error) {
    if (p->print_level != 0) SL_prnt(3, "no edge swapping (meshing not completed)\n");
    return;
  }
  int num = 0, step = 0;
  bool swapped = true;
  for (step = 1; step <= passes && swapped; step++) {
    swapped = false;
    // Swaps make this table out of date, so it is rebuilt for each pass, and touched keeps a
    // changed triangle out until then.
    std::unordered_map<std::uint64_t, std::vector<int>> by_edge;
    for (int e = 0; e < ne; e++) {
      if (el[e][0] != 3) continue;
      for (int k = 0; k < 3; k++) by_edge[edge_key(el[e][1 + k], el[e][1 + (k + 1) % 3])].push_back(e);
    }
    std::vector<char> touched(static_cast<std::size_t>(ne), 0);
    for (int e = 0; e < ne; e++) {
      if (el[e][0] != 3 || touched[std::size_t(e)]) continue;
      for (int k = 0; k < 3 && !touched[std::size_t(e)]; k++) {
        int u = el[e][1 + k], v = el[e][1 + (k + 1) % 3], w = el[e][1 + (k + 2) % 3];
        auto it = by_edge.find(edge_key(u, v));
        if (it == by_edge.end() || it->second.size() != 2) continue;
        int f = it->second[0] == e ? it->second[1] : it->second[0];
        if (touched[std::size_t(f)] || f == e) continue;
        int z = -1;
        bool opposite = false;
        for (int j = 0; j < 3; j++) {
          if (el[f][1 + j] == v && el[f][1 + (j + 1) % 3] == u) {
            opposite = true;
            z = el[f][1 + (j + 2) % 3];
          }
        }
        // The second triangle must run along the edge from v to u. If both run the same way, the
        // two new triangles could not keep the turning sense of both old ones.
        if (!opposite) continue;
        double s = SL_vertex_angle(xyz[u], xyz[w], xyz[v]) + SL_vertex_angle(xyz[v], xyz[z], xyz[u]);
        if (s <= 3.1415926) continue;
        el[e][1] = u;
        el[e][2] = z;
        el[e][3] = w;
        el[f][1] = w;
        el[f][2] = z;
        el[f][3] = v;
        touched[std::size_t(e)] = touched[std::size_t(f)] = 1;
        swapped = true;
        num++;
      }
    }
  }
  // The loop leaves step one past the last pass run. If swapped is still set after the last
  // allowed pass, edges were still changing and the swapping counts as failed.
  step--;
  if (swapped && step >= passes) SL_prnt(3, "edge swapping failed (num = %d, step = %d)\n", num, step + 1);
  else if (p->print_level > 1) SL_prnt(2, "edge swapping finished (num = %d, step = %d)\n", num, step);
}

namespace {

// Moves each free node to the average of its neighbours until the moves are small. Nodes below a
// and marked nodes stay fixed. flags->smoothing ends as 0 on success or when nothing can move, 1
// when the steps run out, and 2 when a node has fewer than two neighbour entries, in which case no
// node has been moved.
void laplace(int a, int nn, double** xyz, int ne, int** el, const SL_params* p, int prod, const int* marks,
             SL_run_flags* flags) {
  auto movable = [&](int v) { return v >= a && v < nn && !(marks && marks[v]); };
  bool any = false;
  for (int v = a; v < nn && !any; v++) any = movable(v);
  if (!any) {
    flags->refine = 0;
    flags->smoothing = 0;
    return;
  }
  flags->smoothing = 1;
  std::vector<std::vector<int>> nb(static_cast<std::size_t>(nn));
  for (int e = 0; e < ne; e++) {
    int m = el[e][0];
    for (int k = 0; k < m; k++) {
      int v = el[e][1 + k];
      if (!movable(v)) continue;
      // When the elements round an inner node turn the same way, each neighbour comes before it in
      // exactly one of them, so one entry per element is enough. With prod 5 both sides are taken
      // and the turning sense no longer matters; an inner node's neighbours then count twice,
      // which leaves the average unchanged.
      nb[std::size_t(v)].push_back(el[e][1 + (k + m - 1) % m]);
      if (prod == 5) nb[std::size_t(v)].push_back(el[e][1 + (k + 1) % m]);
    }
  }
  for (int v = a; v < nn; v++) {
    if (!movable(v)) continue;
    std::size_t c = nb[std::size_t(v)].size();
    if (c >= 3) continue;
    if (c == 2) {
      if (p->print_level > 0) SL_prnt(2, "node %d has two neighbors only\n", v);
    } else {
      SL_prnt(3, "error: %zu neighbor(s) only\n", c);
      flags->smoothing = 2;
    }
  }
  if (flags->smoothing == 2) return;
  int steps = 0, counted = 0;
  double last = 0;
  bool converged = false;
  while (counted < p->smoothing_iterations) {
    steps++;
    // Steps made while refine is set do not use up smoothing_iterations. Once the moves fall below
    // the convergence limit, refine is cleared and the counted steps begin.
    if (!flags->refine) counted++;
    double largest = 0;
    for (int v = a; v < nn; v++) {
      if (!movable(v)) continue;
      const std::vector<int>& list = nb[std::size_t(v)];
      if (list.empty()) continue;
      double sum[3] = {0, 0, 0};
      for (int u : list)
        for (int k = 0; k < 3; k++) sum[k] += xyz[u][k];
      double next[3];
      for (int k = 0; k < 3; k++) next[k] = sum[k] / double(list.size());
      double r2 = -1;
      for (std::size_t i = 0; i < list.size(); i++) {
        double d = SL_dist2(xyz[list[i]], xyz[list[(i + 1) % list.size()]]);
        if (r2 < 0 || d < r2) r2 = d;
      }
      if (p->geometry_use != 0 && flags->geometry)
        SL_project(next, nullptr, 1, 1, std::sqrt(SL_max(r2, 0)), 0, p, flags->geometry->projections,
                   flags->geometry->ngeo, flags->geometry->geo, -1);
      double moved = SL_dist2(next, xyz[v]);
      // Both values are squares. A node that moves 0.01 where the smallest neighbour gap is 0.5
      // gives 0.0001 / 0.25 = 0.0004, and its root, 0.02, is what the convergence limit is
      // compared with. Tiny values count as no move, which also avoids a division by nearly zero.
      double move = (moved < 5e-16 || r2 < 5e-16) ? 0 : moved / r2;
      largest = SL_max(largest, move);
      // The new position is stored at once, so nodes handled later in the same step already
      // average it.
      SL_copy3(next, xyz[v]);
    }
    last = largest;
    if (std::sqrt(largest) < p->smoothing_convergence) {
      if (!flags->refine) {
        converged = true;
        break;
      }
      flags->refine = 0;
    }
  }
  if (converged) {
    flags->smoothing = 0;
    if (p->print_level > 1) SL_prnt(2, "smoothing finished after step %d of %d\n", steps - 1, counted);
  } else if (p->print_level > 0) {
    SL_prnt(3, "smoothing failed, step %d of %d, delta = %.1f percent\n", steps, counted, 100 * std::sqrt(last));
  }
}

// Averages like laplace but lets the opposite corner of a quadrilateral pull as well, with a
// weight that grows with w. Nodes below a stay fixed. Moves are measured relative to size, the
// distance between the node's two neighbours in its first element, taken before the node moves.
void weighted_smooth(int a, int nn, double** xyz, int ne, int** el, SL_params* p, SL_run_flags* flags) {
  double w = p->smoothing_type;
  if (p->print_level != 0) SL_prnt(2, "smoothing (weighting factor = %g)\n", w);
  if (a >= nn) {
    flags->smoothing = 0;
    return;
  }
  flags->smoothing = 1;
  struct ring {
    int prev, next, opposite;
  };
  std::vector<std::vector<ring>> rings(static_cast<std::size_t>(nn));
  bool opposite = true;
  for (int e = 0; e < ne; e++) {
    int m = el[e][0];
    if (m != 3 && m != 4) SL_prnt(-4, "somewhat mysterious (smoothing)\n");
    if (m == 3 && opposite && w > 1) {
      SL_prnt(2, "switch to Laplacian smoothing (nne = %d)\n", m);
      // One triangle switches the opposite corners off for the whole mesh, quadrilaterals
      // included. The new smoothing_type stays in the caller's parameters after the call.
      p->smoothing_type = 1;
      opposite = false;
    }
    for (int k = 0; k < m; k++) {
      int v = el[e][1 + k];
      if (v < a) continue;
      rings[std::size_t(v)].push_back(
          {el[e][1 + (k + m - 1) % m], el[e][1 + (k + 1) % m], m == 4 ? el[e][1 + (k + 2) % 4] : -1});
    }
  }
  if (!opposite)
    for (auto& r : rings)
      for (auto& x : r) x.opposite = -1;
  for (int v = a; v < nn; v++)
    if (rings[std::size_t(v)].empty()) SL_prnt(-4, "somewhat mysterious (%d neighbor(s))\n", 0);
  int step = 0;
  bool converged = false;
  double largest = 0;
  for (step = 1; step <= p->smoothing_iterations; step++) {
    largest = 0;
    for (int v = a; v < nn; v++) {
      const auto& r = rings[std::size_t(v)];
      double size = SL_dist(xyz[r[0].prev], xyz[r[0].next]);
      // Each element gives its two neighbours weight 1 and its opposite corner weight w - 1;
      // the sum is divided by the sum of the weights, so the result is an average.
      double sum[3] = {0, 0, 0}, weights = 0;
      for (const ring& x : r) {
        for (int k = 0; k < 3; k++) sum[k] += xyz[x.prev][k] + xyz[x.next][k];
        weights += 2;
        if (x.opposite >= 0 && w > 1) {
          for (int k = 0; k < 3; k++) sum[k] += (w - 1) * xyz[x.opposite][k];
          // With w = 2 and four quadrilaterals round the node, weights ends at 4 * (2 + 1) = 12.
          weights += w - 1;
        }
      }
      double next[3];
      for (int k = 0; k < 3; k++) next[k] = sum[k] / weights;
      if (p->geometry_use != 0 && flags->geometry)
        SL_project(next, nullptr, 1, 1, size, 0, p, flags->geometry->projections, flags->geometry->ngeo,
                   flags->geometry->geo, -1);
      double move = SL_safe_divide(SL_dist(next, xyz[v]), size);
      largest = SL_max(largest, move);
      SL_copy3(next, xyz[v]);
    }
    if (std::fabs(p->smoothing_convergence) > largest) {
      converged = true;
      break;
    }
  }
  if (converged) {
    flags->smoothing = 0;
    if (p->print_level > 1) SL_prnt(2, "smoothing finished after step %d\n", step - 1);
  } else {
    SL_prnt(3, "smoothing failed (step %d, delta = %g)\n", step - 1, largest);
  }
}

}  // namespace

// Chooses the method by smoothing_type: 0 does nothing, 1 is the plain average, values above 1 up
// to 2 are weighted, and others are refused. A nonzero flags->smoothing on entry blocks the call,
// so it must be cleared or taken from flags->error beforehand. Only the plain average uses prod
// and marks.
void SL_smooth(int a, int nn, double** xyz, int ne, int** el, SL_params* p, int prod, const int* marks,
               SL_run_flags* flags) {
  if (p->smoothing_type == 0) return;
  if (flags->smoothing) {
    if (p->print_level != 0) SL_prnt(3, "no smoothing (meshing not completed)\n");
    return;
  }
  if (p->smoothing_type == 1) {
    laplace(a, nn, xyz, ne, el, p, prod, marks, flags);
  } else if (p->smoothing_type > 1 && p->smoothing_type <= 2) {
    weighted_smooth(a, nn, xyz, ne, el, p, flags);
    flags->refine = 0;
  } else {
    SL_prnt(3, "no smoothing (illegal weighting factor)\n");
    flags->smoothing = 1;
  }
}

// Joins pairs of triangles across a shared edge, best shape first, and stops at the first pair
// whose deviation exceeds threshold, a sum in radians as given by SL_quad_deviation. Each triangle
// is used once at most. The quadrilateral takes the place of the first triangle, and the second is
// freed, so *ne falls by one for each pair and the element order can change.
void SL_combine_triangles(int* ne, int*** el, double** xyz, double threshold, int* combined) {
  struct edge {
    int u, v, first, second;
    double deviation;
  };
  std::unordered_map<std::uint64_t, std::vector<int>> users;
  for (int e = 0; e < *ne; e++) {
    int m = (*el)[e][0];
    for (int k = 0; k < m; k++) users[edge_key((*el)[e][1 + k], (*el)[e][1 + (k + 1) % m])].push_back(e);
  }
  auto third = [&](int e, int u, int v) {
    for (int k = 0; k < 3; k++) {
      int x = (*el)[e][1 + k];
      if (x != u && x != v) return x;
    }
    return -1;
  };
  std::vector<edge> edges;
  for (int e = 0; e < *ne; e++) {
    if ((*el)[e][0] != 3) continue;
    for (int k = 0; k < 3; k++) {
      int u = (*el)[e][1 + k], v = (*el)[e][1 + (k + 1) % 3];
      const auto& list = users[edge_key(u, v)];
      // Elements were entered in rising order, so testing the first entry takes each shared edge
      // only once, from its lower-numbered element.
      if (list.size() != 2 || list[0] != e) continue;
      int f = list[1];
      if ((*el)[f][0] != 3) continue;
      int z = third(e, u, v), t = third(f, u, v);
      edges.push_back({u, v, e, f, SL_quad_deviation(xyz[u], xyz[t], xyz[v], xyz[z])});
    }
  }
  // Smallest deviation first, the earlier edge on a tie: a heap keyed by (deviation, index).
  using item = std::pair<double, int>;
  std::priority_queue<item, std::vector<item>, std::greater<item>> heap;
  for (int i = 0; i < int(edges.size()); i++) heap.push({edges[std::size_t(i)].deviation, i});
  std::vector<char> dropped(static_cast<std::size_t>(*ne), 0), used(std::size_t(*ne), 0);
  *combined = 0;
  while (!heap.empty()) {
    auto [dev, i] = heap.top();
    heap.pop();
    const edge& ed = edges[std::size_t(i)];
    if (dev > threshold) break;
    if (used[std::size_t(ed.first)] || used[std::size_t(ed.second)]) continue;
    int* tri = (*el)[ed.first];
    int z = third(ed.first, ed.u, ed.v), t = third(ed.second, ed.u, ed.v);
    int zk = 0;
    for (int k = 0; k < 3; k++)
      if (tri[1 + k] == z) zk = k;
    // x and y follow z in the first triangle, so the quadrilateral keeps its turning sense.
    // Triangle (5, 6, 7) joined over the edge 5-6 has z = 7 and becomes (7, 5, t, 6).
    int x = tri[1 + (zk + 1) % 3], y = tri[1 + (zk + 2) % 3];
    int* quad = SL_iloc(5);
    if (!quad) SL_exit(3);
    quad[0] = 4;
    quad[1] = z;
    quad[2] = x;
    quad[3] = t;
    quad[4] = y;
    std::free(tri);
    (*el)[ed.first] = quad;
    used[std::size_t(ed.first)] = used[std::size_t(ed.second)] = 1;
    dropped[std::size_t(ed.second)] = 1;
    (*combined)++;
  }
  for (int e = 0; e < *ne;) {
    // The last element fills the gap along with its dropped mark. e does not advance, because the
    // element moved in may have to go too.
    if (dropped[std::size_t(e)]) {
      std::free((*el)[e]);
      (*el)[e] = (*el)[*ne - 1];
      dropped[std::size_t(e)] = dropped[std::size_t(*ne - 1)];
      (*ne)--;
    } else {
      e++;
    }
  }
}

// Puts a node at the middle of each element edge, so entries double in length: triangles get 6
// nodes and quadrilaterals 8, corners and middles in turn. The table made lets neighbouring
// elements share the node of their common edge. Without an inner node, *nn <= *a, the program
// exits.
void SL_midside_nodes(int* a, int* nn, double*** xyz, int ne, int** el, const SL_params* p, int prod, int** marks) {
  if (*nn <= *a) SL_exit(4);
  (void)p;
  std::unordered_map<std::uint64_t, int> made;
  // The boundary loop's mid-side nodes come first, so the boundary keeps its own numbering.
  if (*a > 0 && !*marks && prod != 2 && prod != 4) {
    // The first *a nodes are taken as a closed loop. With 4 of them and 5 nodes in all, 0 to 3
    // become 0, 2, 4, 6, the middles take 1, 3, 5, 7, the inner node 4 becomes 8, and *a ends as
    // 8. Coordinate blocks are moved to the new table, not copied.
    int fixed = *a;
    std::vector<int> renumber(static_cast<std::size_t>(*nn));
    double** old = *xyz;
    int total = *nn + fixed;
    double** table = SL_dploc(total);
    if (!table) SL_exit(3);
    for (int i = 0; i < total; i++) table[i] = nullptr;
    for (int i = 0; i < fixed; i++) {
      renumber[std::size_t(i)] = 2 * i;
      table[2 * i] = old[i];
    }
    for (int i = fixed; i < *nn; i++) {
      renumber[std::size_t(i)] = i + fixed;
      table[i + fixed] = old[i];
    }
    for (int i = 0; i < fixed; i++) {
      double mid[3];
      SL_lerp(0.5, old[i], old[(i + 1) % fixed], mid);
      double* node = SL_dloc(3);
      if (!node) SL_exit(3);
      SL_copy3(mid, node);
      table[2 * i + 1] = node;
      made[edge_key(2 * i, (2 * i + 2) % (2 * fixed))] = 2 * i + 1;
    }
    std::free(old);
    *xyz = table;
    *nn = total;
    for (int e = 0; e < ne; e++)
      for (int k = 1; k <= el[e][0]; k++) el[e][k] = renumber[std::size_t(el[e][k])];
    *a = 2 * fixed;
  }
  for (int e = 0; e < ne; e++) {
    int m = el[e][0];
    std::vector<int> nodes;
    for (int k = 0; k < m; k++) {
      int u = el[e][1 + k], v = el[e][1 + (k + 1) % m];
      nodes.push_back(u);
      auto key = edge_key(u, v);
      auto it = made.find(key);
      int mid;
      if (it != made.end()) {
        mid = it->second;
        // Meeting the edge a second time shows that it lies between two elements, so its middle
        // node is released even if both ends are marked.
        if (*marks) (*marks)[mid] = 0;
      } else {
        double point[3];
        SL_lerp(0.5, (*xyz)[u], (*xyz)[v], point);
        mid = add_node(nn, xyz, point);
        made[key] = mid;
        if (*marks) {
          if (SL_iroc(marks, *nn)) SL_exit(3);
          (*marks)[mid] = ((*marks)[u] && (*marks)[v]) ? 1 : 0;
        }
      }
      nodes.push_back(mid);
    }
    std::free(el[e]);
    el[e] = new_entry(nodes);
  }
}

// Joins triangles into quadrilaterals where the shape allows, adds middle nodes, then cuts each
// element round its centre, which gives 3 pieces for a triangle and 4 for a quadrilateral. Ten
// triangles with three pairs joined leave 4 triangles and 3 quadrilaterals, hence 24 elements. An
// empty mesh or an element kind other than 4 sets flags->error before anything is changed.
void SL_all_quads(int* a, int* nn, double*** xyz, int* ne, int*** el, SL_params* p, int** marks, SL_run_flags* flags) {
  if (*ne <= 0) {
    SL_prnt(3, "ne = %d\n", *ne);
    flags->error = 1;
    return;
  }
  if (p->element_kind != 4) {
    SL_prnt(3, "can't convert to %g-node elements\n", p->element_kind);
    flags->error = 2;
    return;
  }
  int combined = 0;
  SL_combine_triangles(ne, el, *xyz, p->combine_deviation, &combined);
  if (p->print_level != 0) SL_prnt(2, "%d triangle(s) combined\n", combined);
  SL_midside_nodes(a, nn, xyz, *ne, *el, p, 5, marks);
  int N = *ne;
  std::vector<std::vector<int>> quads[4];
  for (int e = 0; e < N; e++) {
    int* entry = (*el)[e];
    int m = entry[0];
    if (m != 6 && m != 8) SL_prnt(-4, "illegal element (i = %d, nne = %d)\n", e, m);
    double centre[3] = {0, 0, 0};
    for (int k = 1; k <= m; k++)
      for (int c = 0; c < 3; c++) centre[c] += (*xyz)[entry[k]][c] / m;
    int cn = add_node(nn, xyz, centre);
    if (*marks) {
      if (SL_iroc(marks, *nn)) SL_exit(3);
      (*marks)[cn] = 0;
    }
    int corners = m / 2;
    for (int i = 0; i < corners; i++) {
      int corner = entry[1 + 2 * i];
      int after = entry[1 + 2 * i + 1];
      int before = entry[1 + (2 * i + m - 1) % m];
      quads[i].push_back({corner, after, cn, before});
    }
    // The empty entry keeps quads[3] in step with the element numbers; it is passed over when the
    // list is built.
    for (int i = corners; i < 4; i++) quads[i].push_back({});
  }
  std::vector<int*> list;
  for (int i = 0; i < 3; i++)
    for (int e = 0; e < N; e++) list.push_back(new_entry(quads[i][std::size_t(e)]));
  for (int e = 0; e < N; e++)
    if (!quads[3][std::size_t(e)].empty()) list.push_back(new_entry(quads[3][std::size_t(e)]));
  for (int e = 0; e < N; e++) std::free((*el)[e]);
  if (SL_iproc(el, int(list.size()))) SL_exit(3);
  std::copy(list.begin(), list.end(), *el);
  *ne = int(list.size());
}

// Frees nodes that no element uses and fills each gap with the last node, so node order is not
// kept. With 5 nodes and node 1 unused, node 4 becomes node 1 and *nn is 4. i stays put after a
// move, since the moved node may be unused as well.
void SL_remove_orphans(int* nn, double*** xyz, int ne, int** el, const SL_params* p) {
  std::vector<int> used(static_cast<std::size_t>(*nn), 0);
  for (int e = 0; e < ne; e++)
    for (int k = 1; k <= el[e][0]; k++) used[std::size_t(el[e][k])] = 1;
  std::vector<int> renumber(static_cast<std::size_t>(*nn));
  for (int i = 0; i < *nn; i++) renumber[std::size_t(i)] = i;
  int before = *nn, n = *nn;
  for (int i = 0; i < n;) {
    if (used[std::size_t(i)]) {
      i++;
      continue;
    }
    std::free((*xyz)[i]);
    n--;
    if (i < n) {
      (*xyz)[i] = (*xyz)[n];
      used[std::size_t(i)] = used[std::size_t(n)];
      renumber[std::size_t(n)] = i;
    }
  }
  for (int e = 0; e < ne; e++)
    for (int k = 1; k <= el[e][0]; k++) el[e][k] = renumber[std::size_t(el[e][k])];
  *nn = n;
  if (p->print_level != 0) SL_prnt(2, "%d orphan(s) removed from %d nodes\n", before - n, before);
}

// Acts only after an error. Elements of the wanted kind are always kept. For the others, a setting
// of 2 keeps them and adds their edges as two-node lines, 3 replaces them by such lines, and other
// nonzero settings just free them. Lines come last in the list. If nothing is left, *el is freed
// and set to null.
void SL_unfinished_cleanup(int* ne, int*** el, const SL_params* p, const SL_run_flags* flags) {
  if (!flags->error || p->unfinished_keep == 0) return;
  int kind = int(p->element_kind);
  std::vector<int*> kept;
  std::vector<int*> lines;
  for (int e = 0; e < *ne; e++) {
    int* entry = (*el)[e];
    if (entry[0] == kind) {
      kept.push_back(entry);
      continue;
    }
    if ((p->unfinished_keep == 2 || p->unfinished_keep == 3) && entry[0] != 2) {
      if (entry[0] < 2) {
        SL_prnt(3, "illegal element (i = %d, nne = %d)\n", e, entry[0]);
      } else {
        for (int k = 0; k < entry[0]; k++) lines.push_back(new_entry({entry[1 + k], entry[1 + (k + 1) % entry[0]]}));
      }
    }
    if (p->unfinished_keep == 2) kept.push_back(entry);
    else std::free(entry);
  }
  kept.insert(kept.end(), lines.begin(), lines.end());
  *ne = int(kept.size());
  if (kept.empty()) {
    std::free(*el);
    *el = nullptr;
    return;
  }
  if (SL_iproc(el, *ne)) SL_exit(3);
  std::copy(kept.begin(), kept.end(), *el);
}

// Runs the passes in a fixed order. Taking flags->smoothing from flags->error makes SL_smooth skip
// an unfinished mesh. For prod 5 the given triangles are converted, improved and smoothed, and
// orphans go last, once the elements are settled. Otherwise the element kind decides which passes
// run.
void SL_final_passes(int a, int* nn, double*** xyz, int* ne, int*** el, SL_params* p, int prod, SL_run_flags* flags) {
  flags->smoothing = flags->error;
  int* marks = nullptr;
  struct marks_guard {
    // Holds the address of the pointer, not its value, because marks may be allocated or regrown
    // later; the final block is what gets freed.
    int** m;
    ~marks_guard() { std::free(*m); }
  } guard{&marks};
  if (prod == 5) {
    std::unordered_map<std::uint64_t, int> uses;
    for (int e = 0; e < *ne; e++) {
      int m = (*el)[e][0];
      for (int k = 0; k < m; k++) uses[edge_key((*el)[e][1 + k], (*el)[e][1 + (k + 1) % m])]++;
    }
    bool any = false;
    std::vector<int> mk(static_cast<std::size_t>(*nn), 0);
    for (int e = 0; e < *ne; e++) {
      int m = (*el)[e][0];
      for (int k = 0; k < m; k++) {
        int u = (*el)[e][1 + k], v = (*el)[e][1 + (k + 1) % m];
        if (uses[edge_key(u, v)] != 2) {
          mk[std::size_t(u)] = mk[std::size_t(v)] = 1;
          any = true;
        }
      }
    }
    // Nodes on edges not shared by exactly two elements hold the mesh in place. On a closed
    // surface with no fixed nodes and no geometry, nothing would, so smoothing is turned off.
    if (any || p->geometry_use != 0) {
      marks = SL_iloc(*nn > 0 ? *nn : 1);
      if (!marks) SL_exit(3);
      std::copy(mk.begin(), mk.end(), marks);
    } else if (a == 0 && p->smoothing_type != 0) {
      SL_prnt(3, "can't do smoothing without boundary nodes\n");
      p->smoothing_type = 0;
    }
    int fixed = a;
    SL_all_quads(&fixed, nn, xyz, ne, el, p, &marks, flags);
    SL_improve(fixed, *nn, *xyz, ne, *el, marks, p, flags);
    SL_smooth(fixed, *nn, *xyz, *ne, *el, p, 5, marks, flags);
    SL_remove_orphans(nn, xyz, *ne, *el, p);
  } else {
    int kind = int(p->element_kind);
    if (p->element_kind == 4 || p->element_kind == 8) {
      SL_smooth(a, *nn, *xyz, *ne, *el, p, prod, nullptr, flags);
      if (p->quad_split_angle != 0 && p->single_triangles == 2)
        SL_split_quads(ne, el, *xyz, p->quad_split_angle, flags);
    } else if (p->element_kind == 3 || p->element_kind == 6) {
      SL_split_quads(ne, el, *xyz, 0, flags);
      SL_swap_edges(*ne, *el, *xyz, p, flags);
      SL_smooth(a, *nn, *xyz, *ne, *el, p, prod, nullptr, flags);
      // A positive edge_swap_passes swaps again after smoothing has moved the nodes; a negative
      // one swaps only before it.
      if (p->edge_swap_passes > 0) SL_swap_edges(*ne, *el, *xyz, p, flags);
    } else {
      SL_prnt(3, "unknown element type (type = %g)\n", p->element_kind);
      flags->error = 1;
    }
    // Middle nodes come after the other passes, because splitting looks for entries of 4 nodes and
    // swapping for entries of 3.
    if (kind == 6 || kind == 8) {
      int fixed = a;
      SL_midside_nodes(&fixed, nn, xyz, *ne, *el, p, prod, &marks);
    }
  }
  if (flags->refine && !flags->smoothing && !flags->error) flags->refine = 0;
  SL_unfinished_cleanup(ne, el, p, flags);
}

}  // namespace gridbrick
