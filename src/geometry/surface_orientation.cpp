// Orientation repair of triangulated surfaces: disagreeing regions are found across shared edges,
// the one fewer triangles face like is flipped by a walk over edge neighbours, and what still
// faces the other way is counted with a tree over the triangle normals.
#include "geometry/surface_orientation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "geometry/curve.h"
#include "geometry/surface.h"
#include "geometry/tri_facing.h"
#include "geometry/trim_loop.h"
#include "geoprim/coords.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// Makes the triangles of a surface agree in facing, and turns its mesh-curve loops to match them.
// One repair pass finds the first edge whose two triangles have opposed normals, lets the other
// triangles vote between the two facings, and walks from the winner across shared edges, reversing
// triangles that disagree. The edge table serves the whole pass because its keys ignore corner
// order, while the normals depend on it and are computed again before the closing count. Passes
// repeat while that count falls.
constexpr float k_opposed = -0.70710678f;

// Unit normal of every triangle (zero when it has no area).
std::vector<float> triangle_normals(const unstruct_surface* s) {
  const int n = s->root.n_triangles;
  std::vector<float> out(3 * static_cast<size_t>(n), 0.0f);
  for (int t = 0; t < n; ++t) {
    const int* c = s->root.tris + 3 * static_cast<int64_t>(t);
    // A triangle with a corner out of range keeps the zero normal. Its dot product with anything
    // is 0, so it neither counts as opposed nor votes.
    if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[0] >= s->npnts || c[1] >= s->npnts || c[2] >= s->npnts) continue;
    const float* a = s->pnts + 3 * static_cast<int64_t>(c[0]);
    const float* b = s->pnts + 3 * static_cast<int64_t>(c[1]);
    const float* d = s->pnts + 3 * static_cast<int64_t>(c[2]);
    const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    float nx = u[1] * v[2] - u[2] * v[1], ny = u[2] * v[0] - u[0] * v[2], nz = u[0] * v[1] - u[1] * v[0];
    const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (len <= 0.0f) continue;
    float* o = &out[3 * static_cast<size_t>(t)];
    o[0] = nx / len, o[1] = ny / len, o[2] = nz / len;
  }
  return out;
}


// The edges of the surface with the first two triangles on each, found by one sort of packed keys.
struct edge_neighbours {
  struct entry {
    uint64_t key;
    int triangle;
  };
  std::vector<entry> entries;

  explicit edge_neighbours(const unstruct_surface* s) {
    const int n = s->root.n_triangles;
    entries.reserve(3 * static_cast<size_t>(n));
    for (int t = 0; t < n; ++t) {
      const int* c = s->root.tris + 3 * static_cast<int64_t>(t);
      // A negative first corner marks a triangle to leave out; its edges must not pair up with
      // real ones.
      if (c[0] < 0) continue;
      for (int k = 0; k < 3; ++k) entries.push_back({key(c[k], c[(k + 1) % 3]), t});
    }
    // The triangle number breaks ties, so the two entries that other() looks at are the
    // lowest-numbered triangles on the edge, whatever the sort does with equal keys.
    std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
      return a.key != b.key ? a.key < b.key : a.triangle < b.triangle;
    });
  }
  // Packs the smaller corner into the high half, so (7, 3) and (3, 7) give the same key and both
  // triangles of an edge land side by side after the sort.
  static uint64_t key(int a, int b) {
    const uint32_t lo = static_cast<uint32_t>(std::min(a, b)), hi = static_cast<uint32_t>(std::max(a, b));
    return (static_cast<uint64_t>(lo) << 32) | hi;
  }
  // The other of the first two triangles on edge (a, b), -1 when the edge has one.
  int other(int a, int b, int t) const {
    const uint64_t k = key(a, b);
    auto it = std::lower_bound(entries.begin(), entries.end(), k,
                               [](const entry& e, uint64_t v) { return e.key < v; });
    if (it == entries.end() || it->key != k) return -1;
    auto second = it + 1;
    if (second == entries.end() || second->key != k) return -1;
    // With triangles 2, 5 and 9 on one edge, 2 answers 5, 5 answers 2, and 9 answers -1, so the
    // walk does not cross that edge from or to 9.
    if (it->triangle == t) return second->triangle;
    if (second->triangle == t) return it->triangle;
    return -1;
  }
};

// +1 when b directly follows a in the triangle's cyclic corner order, else -1.
int edge_sense(const int* c, int a, int b) {
  // For corners 4, 7, 9 the edge (4, 7) gives 1, and (7, 4) gives -1 because 9 follows 7.
  for (int k = 0; k < 3; ++k)
    if (c[k] == a) return c[(k + 1) % 3] == b ? 1 : -1;
  return -1;
}

// Depth-first walk from seed, whose own corner order is kept as the reference. A triangle is
// turned when first reached, before its own neighbours are looked at, so agreement spreads
// outwards from the seed. Triangles not connected to it by paired edges stay as they are. The
// result is the number of triangles turned.
int propagate_triangle_orientation(unstruct_surface* s, const edge_neighbours& edges, int seed) {
  const int n = s->root.n_triangles;
  std::vector<uint8_t> visited(static_cast<size_t>(n), 0);
  std::vector<int> stack;
  stack.reserve(static_cast<size_t>(n));
  visited[static_cast<size_t>(seed)] = 1;
  stack.push_back(seed);
  int flips = 0;
  while (!stack.empty()) {
    const int t = stack.back();
    stack.pop_back();
    int* ct = s->root.tris + 3 * static_cast<int64_t>(t);
    for (int k = 0; k < 3; ++k) {
      const int a = ct[k], b = ct[(k + 1) % 3];
      const int u = edges.other(a, b, t);
      if (u < 0 || visited[static_cast<size_t>(u)]) continue;
      GB_ASSERT(static_cast<int>(stack.size()) < n);
      // Marking on push rather than on pop keeps a triangle from entering the stack twice, which
      // is what holds the stack below n entries. It also means a triangle is turned at most once.
      visited[static_cast<size_t>(u)] = 1;
      stack.push_back(u);
      int* cu = s->root.tris + 3 * static_cast<int64_t>(u);
      // Neighbours that agree run along the shared edge in opposite directions.
      if (edge_sense(cu, a, b) == edge_sense(ct, a, b)) {
        // Swapping two corners reverses the cyclic order but keeps the same three edges, so the
        // edge table stays valid. With 0, 1, 2 beside 0, 1, 3 both run from 0 to 1; the second
        // becomes 0, 3, 1 and now runs from 1 to 0.
        std::swap(cu[1], cu[2]);
        ++flips;
      }
    }
  }
  return flips;
}

// A node of the tree over the normals: the box of its normals and the largest triangle number.
struct normal_node {
  float lo[3], hi[3];
  // Lets a search for triangles after i skip a whole subtree that holds none.
  int max_index;
  int first, count;  // leaf range in the order array; children at 2i+1, 2i+2 otherwise
  // Positions of the children in the node array; -1 marks a leaf.
  int left = -1, right = -1;
};

// Keeps only a pointer to the normals, so the caller's array must outlive the tree.
struct normal_tree {
  std::vector<normal_node> nodes;
  std::vector<int> order;
  const float* normals;

  normal_tree(int n, const float* nrm) : normals(nrm) {
    order.resize(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    if (n > 0) build(0, n);
  }
  int build(int first, int count) {
    normal_node node{};
    // Components of unit and zero normals lie within -1 to 1, so the first normal replaces both
    // starting bounds.
    for (int k = 0; k < 3; ++k) node.lo[k] = 2.0f, node.hi[k] = -2.0f;
    node.max_index = -1;
    for (int i = first; i < first + count; ++i) {
      const int t = order[static_cast<size_t>(i)];
      const float* v = normals + 3 * static_cast<int64_t>(t);
      for (int k = 0; k < 3; ++k) node.lo[k] = std::min(node.lo[k], v[k]), node.hi[k] = std::max(node.hi[k], v[k]);
      node.max_index = std::max(node.max_index, t);
    }
    node.first = first, node.count = count;
    // The node is addressed by number from here on: the recursive calls push more nodes and may
    // move the array, which would leave a reference dangling.
    const int id = static_cast<int>(nodes.size());
    nodes.push_back(node);
    if (count > 8) {
      int axis = 0;
      for (int k = 1; k < 3; ++k)
        if (node.hi[k] - node.lo[k] > node.hi[axis] - node.lo[axis]) axis = k;
      const int half = count / 2;
      auto b = order.begin() + first;
      // Splits at the median of the widest axis, so 9 normals become 4 and 5. Only this node's own
      // range is reordered, which keeps the ranges of its ancestors valid. Comparing numbers on
      // equal values also splits a set of identical normals evenly.
      std::nth_element(b, b + half, b + count, [&](int x, int y) {
        const float vx = normals[3 * static_cast<int64_t>(x) + axis], vy = normals[3 * static_cast<int64_t>(y) + axis];
        return vx != vy ? vx < vy : x < y;
      });
      const int l = build(first, half);
      const int r = build(first + half, count - half);
      nodes[static_cast<size_t>(id)].left = l;
      nodes[static_cast<size_t>(id)].right = r;
    }
    return id;
  }
  // Whether some triangle after i has a normal opposed to n.
  bool opposed_after(int i, const float* n, std::vector<int>& stack) const {
    stack.clear();
    stack.push_back(0);
    while (!stack.empty()) {
      const normal_node& node = nodes[static_cast<size_t>(stack.back())];
      stack.pop_back();
      if (node.max_index <= i) continue;
      float least = 0.0f;  // the smallest n . x over the node's box
      // Each axis takes whichever box end gives the smaller product: for n[k] = -1 and a box from
      // 0.2 to 0.9 that is -0.9. The sum is a lower bound for each normal in the box, so a node
      // whose bound is not below the limit can be skipped.
      for (int k = 0; k < 3; ++k) least += std::min(n[k] * node.lo[k], n[k] * node.hi[k]);
      if (!(least < k_opposed)) continue;
      if (node.left < 0) {
        for (int q = node.first; q < node.first + node.count; ++q) {
          const int t = order[static_cast<size_t>(q)];
          // The box test only admits candidates; here the actual normal decides, and t > i keeps a
          // pair from being counted from both sides.
          if (t > i && dot(n, normals + 3 * static_cast<int64_t>(t)) < k_opposed) return true;
        }
        continue;
      }
      stack.push_back(node.left);
      stack.push_back(node.right);
    }
    return false;
  }
};

}  // namespace

// A triangle adds at most one, however many later ones oppose it: for normals +z, +z, -z, -z the
// answer is 2, from the first two.
int count_opposed_normals(int n, const float* normals) {
  if (n <= 1) return 0;
  normal_tree tree(n, normals);
  std::vector<int> stack;
  int count = 0;
  for (int i = 0; i < n; ++i)
    if (tree.opposed_after(i, normals + 3 * static_cast<int64_t>(i), stack)) ++count;
  return count;
}

int flip_inconsistent_region(int surface_id) {
  surface_record* r = pj_surface(surface_id);
  if (!r || r->type != UNSTRUCT_SURFACE_TYPE) return 0;
  auto* s = static_cast<unstruct_surface*>(r);
  const int n = s->root.n_triangles;
  if (s->npnts <= 0 || n <= 0 || !s->root.tris) return 0;
  std::vector<float> normals = triangle_normals(s);
  const edge_neighbours edges(s);
  int first = -1, across = -1;
  for (int t = 0; t < n && first < 0; ++t) {
    const int* c = s->root.tris + 3 * static_cast<int64_t>(t);
    if (c[0] < 0) continue;
    for (int k = 0; k < 3; ++k) {
      const int f = edges.other(c[k], c[(k + 1) % 3], t);
      // Measured on normals, not corner order, so a sharp fold between triangles that already
      // agree is picked up too; the walk may then turn nothing.
      if (f >= 0 && dot(&normals[3 * static_cast<size_t>(t)], &normals[3 * static_cast<size_t>(f)]) < k_opposed) {
        first = t, across = f;
        break;
      }
    }
  }
  if (first < 0) return 0;
  // Votes for the two facings. The pair itself is left out, a triangle perpendicular to a facing
  // gives it no vote, and a tie keeps the facing of first.
  int c_first = 0, c_across = 0;
  const float* ni = &normals[3 * static_cast<size_t>(first)];
  const float* nf = &normals[3 * static_cast<size_t>(across)];
  for (int t = 0; t < n; ++t) {
    if (t == first || t == across) continue;
    const float* nt = &normals[3 * static_cast<size_t>(t)];
    if (dot(nt, ni) > 0.0f) ++c_first;
    if (dot(nt, nf) > 0.0f) ++c_across;
  }
  // The seed's facing wins: it is the one more triangles share.
  const int seed = c_first < c_across ? across : first;
  if (propagate_triangle_orientation(s, edges, seed) > 0) {
    unstruct_surface_free_trees(s);
    drop_feature_curve(s);
  }
  // The turned triangles have reversed normals, so the old array cannot be counted.
  normals = triangle_normals(s);
  return count_opposed_normals(n, normals.data());
}

int repair_surface_orientation(int surface_id) {
  int last = flip_inconsistent_region(surface_id);
  for (;;) {
    if (last <= 0) return last;
    const int next = flip_inconsistent_region(surface_id);
    // The count covers far-apart triangles as well as neighbours, so it may never reach 0, and a
    // fall is required to go on. Counts of 12, 5, 5 end with 5; the changes of the last pass stay.
    if (next <= 0 || next >= last) return next;
    last = next;
  }
}

namespace {

bool is_mesh_curve(const curve_record* c) { return c && c->curve_type == MESH_CURVE; }

// The two end points of a mesh curve: its stored exact ends, else its first and last edge's.
bool mesh_curve_ends(const mesh_curve* m, double a[3], double b[3]) {
  if (m->n_edges() < 1) return false;
  // The stored ends are six doubles, start point first.
  if (m->end_pnts && m->end_point_count >= 2) {
    for (int k = 0; k < 3; ++k) a[k] = m->end_pnts[k], b[k] = m->end_pnts[3 + k];
    return true;
  }
  const float* p = m->pnts + 3 * static_cast<int64_t>(m->edges()[0]);
  // Edges are pairs of point numbers, so with 3 edges the curve's last point is entry 5.
  const float* q = m->pnts + 3 * static_cast<int64_t>(m->edges()[2 * m->n_edges() - 1]);
  for (int k = 0; k < 3; ++k) a[k] = p[k], b[k] = q[k];
  return true;
}

}  // namespace

void orient_mesh_face_loops(unstruct_surface* s, int drop) {
  if (!s || s->n_loops < 1 || (!drop && !(s->tri_flags & 1))) return;
  // Checks each coedge before anything is changed, because the casts to mesh_curve below rely on
  // it.
  for (int i = 0; i < s->n_loops; ++i)
    for (const auto& c : s->loops[i]->coedges)
      if (!c || !is_mesh_curve(c->curve)) return;
  if (drop && s->n_loops > 1) {
    std::vector<uint8_t> open_single(static_cast<size_t>(s->n_loops), 0);
    int marked = 0;
    for (int i = 0; i < s->n_loops; ++i) {
      const loop* lp = s->loops[i];
      if (lp->ncoedges() != 1) continue;
      const auto* m = static_cast<const mesh_curve*>(lp->coedges[0]->curve);
      double a[3], b[3];
      if (m->n_edges() < 1 || !m->end_pnts || m->end_point_count < 2 || !mesh_curve_ends(m, a, b)) continue;
      const double d = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
      if (d > 1e-10) open_single[static_cast<size_t>(i)] = 1, ++marked;
    }
    // When all loops are marked none is dropped, so loops[0], read below, still exists.
    if (marked > 0 && marked < s->n_loops) {
      int k = 0;
      // Closes the gaps in place; k never passes i, so no loop is overwritten before it has been
      // moved or deleted.
      for (int i = 0; i < s->n_loops; ++i) {
        if (open_single[static_cast<size_t>(i)])
          delete s->loops[i];
        else
          s->loops[k++] = s->loops[i];
      }
      s->n_loops = k;
    }
  }
  // The polygon of the first loop: start, middle and end of each curve in loop direction.
  std::vector<double> poly;
  const loop* first = s->loops[0];
  for (const auto& c : first->coedges) {
    const auto* m = static_cast<const mesh_curve*>(c->curve);
    if (m->n_edges() < 1) continue;
    double a[3], b[3], mid[3];
    if (!mesh_curve_ends(m, a, b)) return;
    const float* q = m->pnts + 3 * static_cast<int64_t>(m->n_pnts / 2);
    for (int k = 0; k < 3; ++k) mid[k] = q[k];
    // A sense of 1 means the loop runs the curve backwards, so its start is the curve's end point.
    const double* p0 = c->sense == 1 ? b : a;
    const double* p2 = c->sense == 1 ? a : b;
    if (!poly.empty()) {
      const double* last = &poly[poly.size() - 3];
      const double d2 = (last[0] - p0[0]) * (last[0] - p0[0]) + (last[1] - p0[1]) * (last[1] - p0[1]) +
                        (last[2] - p0[2]) * (last[2] - p0[2]);
      // This is a squared distance, so the ends may lie up to 1e-7 apart.
      if (d2 > 1e-14) return;  // the curves do not run on from each other
    } else {
      poly.insert(poly.end(), p0, p0 + 3);
    }
    // The joint with the previous curve is already in the polygon, so one curve gives 3 points and
    // two give 5.
    poly.insert(poly.end(), mid, mid + 3);
    poly.insert(poly.end(), p2, p2 + 3);
  }
  double normal[3];
  if (poly.size() < 9 || polygon_normal(poly.data(), static_cast<int>(poly.size() / 3), normal) != 0) return;
  // The first loop alone decides, and all loops turn together, which keeps their directions
  // relative to one another.
  if (unstruct_surface_faces_away(s, normal))
    for (int i = 0; i < s->n_loops; ++i) loop_reverse(*s->loops[i], 0);
}

}  // namespace gridbrick
