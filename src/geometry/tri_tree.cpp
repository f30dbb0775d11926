// Triangle search trees of triangulated surfaces, their curvature sizes, and the feature
// extraction and segmentation of triangulations.
#include "geometry/tri_tree.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/circumcenter.h"
#include "geometry/curve.h"
#include "geometry/model.h"
#include "geometry/proj_malloc.h"
#include "utils/gridbrick_error.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

// Gives nullptr for a count of zero or less, so callers can pass an empty size without a test. The
// count is widened to 64 bits before the multiplication, which keeps large triangle arrays from
// overflowing an int.
template <class T>
T* alloc(int64_t n) {
  return n > 0 ? static_cast<T*>(proj_malloc(sizeof(T) * static_cast<uint64_t>(n))) : nullptr;
}

// The cast is unchecked: it holds only for nodes whose owner really is an unstruct_surface, which
// is why the tree walks below test owner->type before they treat a child as a mesh_subsurface.
unstruct_surface* owner_of(const sub_surface* n) { return static_cast<unstruct_surface*>(n->owner); }

// A root is recognised by address, because it is embedded in its surface rather than allocated.
// Splitting and size calculation both treat it differently from the nodes below it.
bool is_root(const mesh_subsurface* n) { return n->owner && &owner_of(n)->root == n; }

// An inverted box, with minimum above maximum, lets the first grow_box call set both sides without
// a special case. A node that gets no points keeps this inverted box.
void empty_box(sub_surface* n) {
  for (int k = 0; k < 3; ++k) {
    n->box_min[k] = FLT_MAX;
    n->box_max[k] = -FLT_MAX;
  }
}

void grow_box(sub_surface* n, const float* p) {
  for (int k = 0; k < 3; ++k) {
    n->box_min[k] = std::min(n->box_min[k], p[k]);
    n->box_max[k] = std::max(n->box_max[k], p[k]);
  }
}

// Per-triangle values keyed by the sorted corner numbers.
class triangle_table {
 public:
  // The capacity is a power of two at least twice n, so the table stays at most half full and
  // probing always reaches a free slot. It never grows, so no more than n different triangles may
  // be inserted. For n = 100 the capacity doubles from 16 up to 256.
  explicit triangle_table(size_t n) {
    size_t cap = 16;
    while (cap < 2 * n) cap <<= 1;
    keys_.assign(3 * cap, -1);
    values_.assign(cap, FLT_MAX);
  }
  // Sorting the corners makes the lookup independent of orientation and starting corner. A
  // negative first key marks a free slot, so corner numbers must not be negative. A new entry
  // starts at FLT_MAX, and the returned pointer stays valid because the vectors are never resized
  // after construction.
  float* find(const int* t, bool create) {
    int k[3] = {t[0], t[1], t[2]};
    std::sort(k, k + 3);
    size_t mask = values_.size() - 1;
    uint32_t h = (static_cast<uint32_t>(k[0]) + static_cast<uint32_t>(k[1]) + static_cast<uint32_t>(k[2])) *
                 0x9e3779b7u;
    // The mask keeps only low bits, so the high bits of the product are folded into them first.
    size_t s = (h ^ (h >> 15)) & mask;
    while (keys_[3 * s] >= 0) {
      if (keys_[3 * s] == k[0] && keys_[3 * s + 1] == k[1] && keys_[3 * s + 2] == k[2]) return &values_[s];
      s = (s + 1) & mask;
    }
    if (!create) return nullptr;
    keys_[3 * s] = k[0];
    keys_[3 * s + 1] = k[1];
    keys_[3 * s + 2] = k[2];
    return &values_[s];
  }

 private:
  std::vector<int> keys_;
  std::vector<float> values_;
};


float reset_minsize(mesh_subsurface* node, triangle_table* table);

}  // namespace

// The bound is 1.5 times the factor times the longest edge. A triangle with sides 3, 4 and 5 and a
// factor of 1 gives 7.5.
float triangle_size_bound(const float* a, const float* b, const float* c, float factor) {
  float d[3][3];
  sub(b, a, d[0]);
  sub(c, b, d[1]);
  sub(a, c, d[2]);
  float l = 0;
  for (auto& e : d) l = std::max(l, std::sqrt(dot(e, e)));
  return static_cast<float>(1.5 * double(factor) * l);
}

// With a nonzero tetra_size the result starts there and can only be lowered by the per-triangle
// sizes. With a tetra_size of zero it comes from the edge lengths alone, scaled by dev when that
// is positive, and a node without triangles then yields FLT_MAX.
float mesh_subsurface_leaf_minsize(const mesh_subsurface* node) {
  unstruct_surface* s = owner_of(node);
  if (s->tetra_size != 0.0f) {
    float m = s->tetra_size;
    if (node->triangle_sizes)
      for (int i = 0; i < node->n_triangles; ++i) m = std::min(m, node->triangle_sizes[i]);
    return m;
  }
  float m = FLT_MAX;
  float f = s->dev > 0 ? s->dev : 1.0f;
  for (int i = 0; i < node->n_triangles; ++i) {
    const int* t = node->tris + 3 * i;
    m = std::min(m, triangle_size_bound(s->pnts + 3 * t[0], s->pnts + 3 * t[1], s->pnts + 3 * t[2], f));
  }
  return m;
}

// Children go first, then the node's arrays, then the node itself. The triangle arrays come from
// proj_malloc and must go back through proj_free, whereas items and index_array are released with
// std::free; the two pairs must not be mixed.
void delete_mesh_subsurface(mesh_subsurface* node) {
  if (!node) return;
  for (auto& c : node->subsurfs) {
    if (c) delete_sub_surface(c);
    c = nullptr;
  }
  proj_free(node->tris);
  proj_free(node->triangle_sizes);
  node->tris = nullptr;
  node->triangle_sizes = nullptr;
  std::free(node->items);
  std::free(node->index_array);
  node->items = node->index_array = nullptr;
  proj_destroy(node);
}

namespace {

// What the halving reads of a triangle, taken from the points once for the whole tree: its corner
// sums (the split keys) and its box. A node's records sit in one of two buffers at the node's
// place in the build order, and its children's are written to the other buffer at the same
// place, so a level overwrites only the records of nodes already split.
struct tri_extent {
  // The sum of the three corner coordinates is three times the centroid, so it orders triangles as
  // their centroids would without a division.
  float key[3];
  float lo[3];
  float hi[3];
};

struct build_buffers {
  tri_extent* ext[2];
  // One scratch array serves the whole tree. Each node uses only the range that starts at its own
  // place, so subtrees built at the same time do not touch each other's keys.
  float* key;
};

// Halves the node into two children whose records are written to the other buffer at `at` and
// at `at + *split`; false (and the node made a leaf) when it is not halved.
bool split_node(mesh_subsurface* node, const build_buffers& buf, int side, int64_t at, int* split_at) {
  unstruct_surface* s = owner_of(node);
  int n = node->n_triangles;
  // A leaf keeps its triangle arrays and takes its final minms from them. The false result tells
  // the caller that there are no children to visit.
  auto leaf = [&]() {
    node->minms = mesh_subsurface_leaf_minsize(node);
    if (node->minms == 0.0f) myprintf("minms is zero\n");
    return false;
  };
  // Besides limiting the depth, this guarantees that there are keys on both sides of the median,
  // which the selection below needs: with n at least 10, h is at least 5 and h + 1 is still inside
  // the array.
  if (n < 10) return leaf();
  const tri_extent* ext = buf.ext[side] + at;
  float kmin[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, kmax[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      kmin[k] = std::min(kmin[k], ext[i].key[k]);
      kmax[k] = std::max(kmax[k], ext[i].key[k]);
    }
  // The axis with the widest spread of keys is split. If all keys coincide on all three axes, no
  // extent exceeds zero, the axis stays -1 and the node becomes a leaf.
  int axis = -1;
  float ext_len = 0;
  for (int k = 0; k < 3; ++k)
    if (kmax[k] - kmin[k] > ext_len) {
      ext_len = kmax[k] - kmin[k];
      axis = k;
    }
  if (axis < 0) return leaf();
  float* key = buf.key + at;
  for (int i = 0; i < n; ++i) key[i] = ext[i].key[axis];
  const int h = n / 2;
  // The split is the gap between sorted keys nearest the median. The three sorted keys about
  // the median come from one selection; only where they leave no gap on either side (repeated
  // keys) are all of them sorted. sorted(k) is the k-th smallest key either way.
  std::nth_element(key, key + h, key + n);
  // After nth_element, keys before position h are no larger than key[h] and keys after it are no
  // smaller. The maximum of the front part and the minimum of the back part are therefore the
  // sorted neighbours of the median.
  float around[3] = {*std::max_element(key, key + h), key[h], *std::min_element(key + h + 1, key + n)};
  bool sorted_all = false;
  // Until everything is sorted, k may only be h - 1, h or h + 1; another index would read outside
  // the three-element array.
  auto sorted = [&](int k) { return sorted_all ? key[k] : around[k - (h - 1)]; };
  auto mid = [&](int k) {
    float sum = sorted(k - 1) + sorted(k);
    return static_cast<float>(0.5 * double(sum));
  };
  // The midpoint has to lie strictly between both keys after rounding to float. Equal keys fail,
  // and so do two adjacent floats, since their midpoint rounds onto one of them and could not
  // separate them.
  auto gap = [&](int k) {
    float m = mid(k);
    return sorted(k - 1) < m && m < sorted(k);
  };
  // When both tests pass, the loops below stop at their first step with left = h and right = h + 1
  // and read only the three known keys. Otherwise they move further out and need the full order.
  if (!gap(h) || !gap(h + 1)) {
    std::sort(key, key + n);
    sorted_all = true;
  }
  int left = 0;
  for (int k = h; k >= 1; --k)
    if (gap(k)) {
      left = k;
      break;
    }
  int right = n;
  for (int j = h; j <= n - 2; ++j)
    if (gap(j + 1)) {
      right = j + 1;
      break;
    }
  // Each candidate is judged by its smaller half, and zero means that no gap was found on that
  // side. For sorted keys 1 1 1 2 2 2 2 2 2 3, h is 5, left becomes 3 and right becomes 9; the
  // smaller halves are 3 and 1, so the split is 3 with a threshold of 1.5. A tie takes right.
  int a = std::min(left, n - left), b = std::min(right, n - right);
  if (a == 0 && b == 0) return leaf();
  int split = a > b ? left : right;
  float m = mid(split);
  if (m == sorted(split - 1) || m == sorted(split)) {
    myprintf("internal error in build surface tree\n");
    return leaf();
  }
  mesh_subsurface* child[2];
  int room[2] = {split, n - split}, fill[2] = {0, 0};
  tri_extent* child_ext[2] = {buf.ext[1 - side] + at, buf.ext[1 - side] + at + split};
  bool sizes = node->triangle_sizes != nullptr;
  for (int q = 0; q < 2; ++q) {
    child[q] = proj_make<mesh_subsurface>();
    child[q]->owner = s;
    child[q]->tris = alloc<int>(3 * static_cast<int64_t>(room[q]));
    child[q]->n_triangles = room[q];
    if (sizes) child[q]->triangle_sizes = alloc<float>(room[q]);
    // These values are provisional. With per-triangle sizes the minimum is collected in the loop
    // below; without them the parent's value is handed down until the child is made a leaf or gets
    // its own children's minimum.
    child[q]->minms = sizes ? FLT_MAX : node->minms;
    empty_box(child[q]);
  }
  for (int i = 0; i < n; ++i) {
    const tri_extent& e = ext[i];
    // The threshold lies strictly between sorted keys split - 1 and split, so exactly `split`
    // triangles go left and the rest go right, which fills both allocations completely. Triangles
    // keep their relative order within each half.
    int q = e.key[axis] < m ? 0 : 1;
    GB_ASSERT(fill[q] < room[q]);
    mesh_subsurface* ch = child[q];
    const int* t = node->tris + 3 * i;
    for (int k = 0; k < 3; ++k) {
      ch->tris[3 * fill[q] + k] = t[k];
      // The child's box is complete once its triangles are distributed. The node's own box is not
      // written here, so a root's box has to come from elsewhere.
      ch->box_min[k] = std::min(ch->box_min[k], e.lo[k]);
      ch->box_max[k] = std::max(ch->box_max[k], e.hi[k]);
    }
    child_ext[q][fill[q]] = e;
    if (sizes) {
      ch->triangle_sizes[fill[q]] = node->triangle_sizes[i];
      ch->minms = std::min(ch->minms, node->triangle_sizes[i]);
    }
    ++fill[q];
  }
  // Once the children hold copies, an inner node releases its triangle arrays but keeps
  // n_triangles. The root keeps its arrays because segmentation, curve extraction and size
  // calculation read the whole surface from them.
  if (!is_root(node)) {
    proj_free(node->tris);
    proj_free(node->triangle_sizes);
    node->tris = nullptr;
    node->triangle_sizes = nullptr;
  }
  node->subsurfs[0] = child[0];
  node->subsurfs[1] = child[1];
  *split_at = split;
  return true;
}

// A halved node's smallest size, its children's being final.
void finish_split(mesh_subsurface* node) {
  // Both children must exist, so this is called only for nodes that split_node has halved.
  const auto* a = static_cast<const mesh_subsurface*>(node->subsurfs[0]);
  const auto* b = static_cast<const mesh_subsurface*>(node->subsurfs[1]);
  node->minms = std::min(a->minms, b->minms);
  if (node->minms == 0.0f) myprintf("minms is 0.0!\n");
}

// The whole tree below the node, halved depth first.
void build_node(mesh_subsurface* node, const build_buffers& buf, int side, int64_t at) {
  int split = 0;
  if (!split_node(node, buf, side, at, &split)) return;
  for (int q = 0; q < 2; ++q) {
    auto* child = static_cast<mesh_subsurface*>(node->subsurfs[q]);
    // split_node wrote the children's records to the other buffer, hence the flipped side, and the
    // right child's start `split` places later. The left subtree stays within its own range in
    // both buffers, so the right child's records are still intact when its turn comes.
    build_node(child, buf, 1 - side, at + (q ? split : 0));
    if (child->minms == 0.0f) myprintf("new_sub[%d]->minms == (float) 0.0\n", q);
  }
  finish_split(node);
}

// A root's records: its triangles' keys and boxes in the first buffer, room for their copies in
// the second, and the keys' selection scratch.
struct root_records {
  std::vector<tri_extent> ext;
  std::vector<float> key;
  // These pointers refer to the storage of the two vectors above. They survive a move of the
  // object, but a copy would still point into the original.
  build_buffers buf{};
  explicit root_records(const mesh_subsurface* node) {
    // A corner's box is the corner itself: the box of a triangle's corners, as min and max, is the
    // same floats as growing a node's box corner by corner.
    const int n = node->n_triangles;
    const unstruct_surface* s = owner_of(node);
    // The first n records are the root's own; the second n are the space its children's records
    // are written to.
    ext.resize(2 * static_cast<size_t>(n));
    key.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const int* t = node->tris + 3 * i;
      tri_extent& e = ext[static_cast<size_t>(i)];
      for (int k = 0; k < 3; ++k) {
        const float x0 = s->pnts[3 * t[0] + k], x1 = s->pnts[3 * t[1] + k], x2 = s->pnts[3 * t[2] + k];
        e.key[k] = x0 + x1 + x2;
        e.lo[k] = std::min(std::min(FLT_MAX, x0), std::min(x1, x2));
        e.hi[k] = std::max(std::max(-FLT_MAX, x0), std::max(x1, x2));
      }
    }
    buf = build_buffers{{ext.data(), ext.data() + n}, key.data()};
  }
};

// The trees of several roots on up to `workers` threads. The nodes of many triangles are halved
// on the calling thread first, the parents before their children; the subtrees below them, which
// share nothing, are built on whichever worker is free; then the halved nodes take their
// children's sizes, children first. Every node is halved as the depth-first build halves it, so
// the trees are the same at any count.
void build_trees(mesh_subsurface* const* roots, int count, int workers) {
  std::vector<root_records> records;
  records.reserve(static_cast<size_t>(count));
  int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    records.emplace_back(roots[i]);
    total += roots[i]->n_triangles;
  }
  // One worker needs no division into parts, so each tree is built directly, depth first.
  if (workers <= 1) {
    for (int i = 0; i < count; ++i) build_node(roots[i], records[static_cast<size_t>(i)].buf, 0, 0);
    return;
  }
  struct part {
    mesh_subsurface* node;
    const build_buffers* buf;
    int side;
    int64_t at;
  };
  // Subtrees of this many triangles or fewer go to the workers: several per worker.
  const int64_t small = std::max<int64_t>(2048, total / (8 * static_cast<int64_t>(workers)));
  std::vector<part> todo, subtrees;
  std::vector<mesh_subsurface*> halved;
  // The parts point at the buffers inside records, so records must not grow from here on.
  for (int i = 0; i < count; ++i) todo.push_back({roots[i], &records[static_cast<size_t>(i)].buf, 0, 0});
  for (std::size_t k = 0; k < todo.size(); ++k) {
    const part pt = todo[k];
    // One million triangles on 8 workers give a limit of 15625. With 100000 triangles the quotient
    // is only 1562, so the floor of 2048 applies. The total covers all roots together, so a small
    // piece may go to a worker without being halved here.
    if (pt.node->n_triangles <= small) {
      subtrees.push_back(pt);
      continue;
    }
    int split = 0;
    // A node that cannot be halved already has its final minms as a leaf, so it is left out of the
    // list.
    if (!split_node(pt.node, *pt.buf, pt.side, pt.at, &split)) continue;
    halved.push_back(pt.node);
    for (int q = 0; q < 2; ++q) {
      auto* child = static_cast<mesh_subsurface*>(pt.node->subsurfs[q]);
      todo.push_back({child, pt.buf, 1 - pt.side, pt.at + (q ? split : 0)});
    }
  }
  auto build = [&](int first, int end) {
    for (int i = first; i < end; ++i) {
      const part& pt = subtrees[static_cast<size_t>(i)];
      build_node(pt.node, *pt.buf, pt.side, pt.at);
    }
  };
  // The subtrees must be finished before the next loop, which reads the minms of their top nodes.
  enumerate_chunks(static_cast<int>(subtrees.size()), 1, workers, build);
  // The queue puts a parent into halved before its children, so walking the list backwards has
  // both children's values final when a parent is combined.
  for (auto it = halved.rbegin(); it != halved.rend(); ++it) {
    for (int q = 0; q < 2; ++q)
      if (static_cast<mesh_subsurface*>((*it)->subsurfs[q])->minms == 0.0f)
        myprintf("new_sub[%d]->minms == (float) 0.0\n", q);
    finish_split(*it);
  }
}

}  // namespace

// Builds a single tree on the calling thread. The node needs its owner, triangle array and count
// set beforehand, because the records are read from the owner's points through those triangles.
void mesh_subsurface_build(mesh_subsurface* node) { build_trees(&node, 1, 1); }

namespace {

// Carries sizes from the table down to the leaves and their minima back up. With a null table
// nothing is looked up, and leaves recompute minms from tetra_size and the sizes they already
// have. Inner nodes are only combined, so sizes stored on a halved root are left as they are.
float reset_minsize(mesh_subsurface* node, triangle_table* table) {
  if (node->subsurfs[0] && node->subsurfs[1]) {
    float a = reset_minsize(static_cast<mesh_subsurface*>(node->subsurfs[0]), table);
    float b = reset_minsize(static_cast<mesh_subsurface*>(node->subsurfs[1]), table);
    node->minms = std::min(a, b);
    return node->minms;
  }
  unstruct_surface* s = owner_of(node);
  node->minms = s->tetra_size;
  if (table && !node->triangle_sizes) {
    if (node->n_triangles <= 0) return node->minms;
    // A leaf's size array is allocated the first time sizes arrive and is reused later.
    node->triangle_sizes = alloc<float>(node->n_triangles);
    for (int i = 0; i < node->n_triangles; ++i) node->triangle_sizes[i] = 0.0f;
  }
  if (table) {
    for (int i = 0; i < node->n_triangles; ++i) {
      // The lookup goes by corner numbers because the halving has moved the triangles, so a leaf's
      // index no longer matches the index in the root.
      float* v = table->find(node->tris + 3 * i, false);
      if (!v) myprintf("internal error in mesh_subsurface::reset_minsize\n");
      else node->triangle_sizes[i] = *v;
    }
  }
  if (node->triangle_sizes)
    for (int i = 0; i < node->n_triangles; ++i) node->minms = std::min(node->minms, node->triangle_sizes[i]);
  return node->minms;
}

// The inputs shared by all edges of one surface. x is the lower limit of a computed size and
// tetra_size the upper one; tris is the root's array, since the edge owners are indices into it.
struct curve_context {
  const edge_table* edges;
  triangle_table* tris_table;
  float x;
  float tetra_size;
  float dev;
  const float* pnts;
  const int* tris;
};

// Estimates how strongly the surface curves across one edge and lowers the size of its two
// triangles accordingly. A plane section is traced from the edge's midpoint into both sides, and a
// circle through its two ends and the midpoint gives the radius. Border edges, folds and irregular
// sections return early and leave the sizes unchanged.
void calculate_curve(const edge_key& e, curve_context& ctx) {
  if (e.count != 2) return;
  const float* A = ctx.pnts + 3 * e.lo;
  const float* B = ctx.pnts + 3 * e.hi;
  float u[3], M[3];
  sub(B, A, u);
  float len = std::sqrt(dot(u, u));
  if (len == 0) return;
  for (int k = 0; k < 3; ++k) {
    u[k] /= len;
    M[k] = (A[k] + B[k]) / 2;
  }
  float c = 1.0f;
  float F[2][3], E[2][3];
  float sec[3 * 201];
  for (int f = 0; f < 2; ++f) {
    const int* t = ctx.tris + 3 * e.owners[f];
    // The third corner is the one that is not on the edge. None is found when the triangle repeats
    // a corner.
    int q = -1;
    for (int k = 0; k < 3; ++k)
      if (t[k] != e.lo && t[k] != e.hi) q = t[k];
    if (q < 0) {
      myprintf("face not connected to edge\n");
      return;
    }
    const float* p0 = ctx.pnts + 3 * t[0];
    const float* p1 = ctx.pnts + 3 * t[1];
    const float* p2 = ctx.pnts + 3 * t[2];
    float d1[3], d2[3], d3[3], cr[3];
    sub(p1, p0, d1);
    sub(p2, p0, d2);
    sub(p2, p1, d3);
    cross(d1, d2, cr);
    float longest = std::max({dot(d1, d1), dot(d2, d2), dot(d3, d3)});
    // Twice the area divided by the longest side is the triangle's smallest height. For sides 3, 4
    // and 5 the cross product has length 12, and sqrt(144 / 25) gives 2.4.
    float h = std::sqrt(dot(cr, cr) / longest);
    float limit = std::max(h, ctx.x * ctx.x);
    // The midpoint takes the first place and the traced points follow, which is why the array has
    // room for 201 points while the trace is limited to 200.
    for (int k = 0; k < 3; ++k) sec[k] = M[k];
    int n = trace_plane_section(M, u, e.lo, e.hi, q, *ctx.edges, ctx.pnts, limit, ctx.tris, 200, sec + 3);
    if (n == 0) return;
    // At each inner point, a leads onward and b leads back, so a straight run has a squared cosine
    // of 1 and a turn of 30 degrees has 0.75. A positive product means a turn of more than 90
    // degrees and ends the estimate. c keeps the sharpest turn seen on either side.
    for (int j = 1; j <= n - 1; ++j) {
      float a[3], b[3];
      sub(sec + 3 * (j + 1), sec + 3 * j, a);
      sub(sec + 3 * (j - 1), sec + 3 * j, b);
      float ab = dot(a, b);
      if (ab > 0) return;
      float den = dot(a, a) * dot(b, b);
      if (den == 0) return;
      c = std::min(c, ab * ab / den);
    }
    // F holds the first traced point on each side, which shows the fold at the edge itself; E
    // holds the last one, which the circle passes through.
    std::memcpy(F[f], sec + 3, sizeof F[f]);
    std::memcpy(E[f], sec + 3 * n, sizeof E[f]);
  }
  float g[3], w[3];
  sub(E[0], M, g);
  sub(E[1], M, w);
  if (dot(g, w) > 0) return;
  sub(F[0], M, g);
  sub(F[1], M, w);
  float gw = dot(g, w), den = dot(g, g) * dot(w, w);
  if (gw > 0) return;
  // The squared cosine of the fold at the edge has to exceed about one half, so folds of roughly
  // 45 degrees or more are treated as creases rather than curvature. A fold of 30 degrees gives
  // 0.75 and continues, while one of 60 degrees gives 0.25 and stops.
  if (gw * gw <= 0.5000003094490001 * den) return;
  // The section must not turn much more sharply further out than it does at the edge. With 0.9 at
  // the edge, a smallest value below 0.45 ends the estimate.
  if (c < 0.5 * (gw * gw) / den) return;
  vec3f tri[3] = {{E[0][0], E[0][1], E[0][2]}, {M[0], M[1], M[2]}, {E[1][0], E[1][1], E[1][2]}};
  vec3f Z;
  float R = FLT_MAX;
  // R stays at FLT_MAX when no circle is found, as for three points in a line, and the size then
  // ends at the upper limit.
  if (geometry_kernels::triangle_circumcenter_f(tri, Z) == 0) {
    float d[3];
    sub(Z, E[0], d);
    R = std::sqrt(dot(d, d));
  }
  pj_model* m = pj_current_model();
  float s = FLT_MAX;
  if (m && m->natural_size > 0 && R != FLT_MAX) s = R * 0.67f * 10.0f / m->natural_size_refinement;
  // A chord whose greatest distance from a circle of radius R is dev is about 2 * sqrt(2 * dev *
  // R) long for a small dev. With R = 10 and dev = 0.05 that is 2.
  if (ctx.dev > 0) s = std::min(s, 2 * std::sqrt(2 * ctx.dev * R));
  // The order matters when the lower limit exceeds tetra_size: the upper limit is applied last and
  // wins.
  s = std::max(s, ctx.x);
  s = std::min(s, ctx.tetra_size);
  // Taking the minimum leaves each triangle with the smallest size asked for by its edges,
  // whatever order the edges come in.
  for (int f = 0; f < 2; ++f) {
    float* v = ctx.tris_table->find(ctx.tris + 3 * e.owners[f], false);
    if (!v) myprintf("internal error in calculate_curve\n");
    else *v = std::min(*v, s);
  }
}

}  // namespace

// Returns 1 when sizes are present or were computed. Plain halves return 0 because they are not
// roots, so the call falls through to the root, which works on all its triangles at once. Where a
// child is itself the root of a piece and reports 1, the node only combines the children's minima.
int mesh_subsurface_natural_size(mesh_subsurface* node, float x) {
  if (node->subsurfs[0] && node->subsurfs[1]) {
    int did = 0;
    for (auto* c : node->subsurfs) {
      if (c->owner && c->owner->type == UNSTRUCT_SURFACE_TYPE)
        did |= mesh_subsurface_natural_size(static_cast<mesh_subsurface*>(c), x);
    }
    if (did) {
      node->minms = std::min(node->subsurfs[0]->minms, node->subsurfs[1]->minms);
      return 1;
    }
  }
  if (!node->owner || !is_root(node)) return 0;
  pj_model* m = pj_current_model();
  // Sizes are stored in the leaves, so following the first children down to a leaf is enough to
  // see whether they exist. They are then kept and x has no effect, unless the current model has
  // sizes_changed set.
  if (!(m && m->sizes_changed)) {
    for (const sub_surface* n = node; n; n = n->subsurfs[0])
      if (static_cast<const mesh_subsurface*>(n)->triangle_sizes) return 1;
  }
  unstruct_surface* s = owner_of(node);
  int nt = node->n_triangles;
  triangle_table table(static_cast<size_t>(nt));
  // Each triangle starts at the upper limit and calculate_curve can only lower it. All entries
  // have to be created here, since later lookups do not insert.
  for (int i = 0; i < nt; ++i) *table.find(node->tris + 3 * i, true) = s->tetra_size;
  edge_table edges;
  edges.add_triangles(nt, node->tris);
  s->current_size = x;
  curve_context ctx{&edges, &table, x, s->tetra_size, s->dev, s->pnts, node->tris};
  for (size_t i = 0; i < edges.size(); ++i) calculate_curve(edges[i], ctx);
  reset_minsize(node, &table);
  return 1;
}

void unstruct_surface_set_natural_size(unstruct_surface* s, float lower_bound) {
  s->current_size = lower_bound;
  (void)mesh_subsurface_natural_size(&s->root, lower_bound);
}

// Without a positive dev no curvature sizes are computed; otherwise the surface's min is the lower
// limit.
void unstruct_surface_define_sizearray(unstruct_surface* s) {
  if (s->dev > 0) unstruct_surface_set_natural_size(s, s->min);
}

// Boxes are stored copies of the point extents, so they have to be recomputed when points change.
// Children are updated before they are merged; a child without an unstruct_surface owner
// contributes the box it currently holds.
void mesh_subsurface_update_box(mesh_subsurface* node) {
  if (node->subsurfs[0] && node->subsurfs[1]) {
    empty_box(node);
    for (auto* c : node->subsurfs) {
      if (c->owner && c->owner->type == UNSTRUCT_SURFACE_TYPE) mesh_subsurface_update_box(static_cast<mesh_subsurface*>(c));
      grow_box(node, c->box_min);
      grow_box(node, c->box_max);
    }
    return;
  }
  empty_box(node);
  unstruct_surface* s = owner_of(node);
  for (int i = 0; i < 3 * node->n_triangles; ++i) grow_box(node, s->pnts + 3 * node->tris[i]);
}

// The node must hold its own triangles, as a leaf or a root does: a halved inner node keeps its
// count but has given up the array. A stored size takes precedence, then tetra_size, then the
// bound from the edge lengths. A nonzero callback result ends the walk, and both the return value
// and *stop report it.
int mesh_subsurface_traverse_triangles(const mesh_subsurface* node, triangle_fn_f callback, void* data, int* stop) {
  if (stop) *stop = 0;
  unstruct_surface* s = owner_of(node);
  for (int i = 0; i < node->n_triangles; ++i) {
    const int* t = node->tris + 3 * i;
    const float* a = s->pnts + 3 * t[0];
    const float* b = s->pnts + 3 * t[1];
    const float* c = s->pnts + 3 * t[2];
    float size = node->triangle_sizes ? node->triangle_sizes[i]
                 : s->tetra_size != 0 ? s->tetra_size
                                      : triangle_size_bound(a, b, c, s->dev > 0 ? s->dev : 1.0f);
    if (callback && callback(a, b, c, size, data)) {
      if (stop) *stop = 1;
      return 1;
    }
  }
  return 0;
}

namespace {

// Returns the number of complaints for the whole subtree rather than stopping at the first. The
// main rule is that minms is a lower bound: it may exceed neither the surface's tetra_size nor a
// child's minms. Inner nodes without triangle arrays are accepted, but a leaf must have one.
int check_tree_node(const sub_surface* base) {
  int complaints = 0;
  auto complain = [&](const char* text) {
    myprintf("%s", text);
    ++complaints;
  };
  // The inner nodes of a segmented surface's piece tree have no owner: only their pieces are checked.
  if (base->owner && base->owner->type == UNSTRUCT_SURFACE_TYPE) {
    const mesh_subsurface* node = static_cast<const mesh_subsurface*>(base);
    const unstruct_surface* s = owner_of(node);
    const bool children = node->subsurfs[0] || node->subsurfs[1];
    if (node->n_triangles <= 0) complain("unstruct_sub with no triangles\n");
    if (!children && !node->tris) complain("leaf unstruct_sub with no triangle data\n");
    if (s->tetra_size < node->minms) complain("illegal minms in unstruct_sub\n");
    for (const sub_surface* c : node->subsurfs)
      if (c && node->minms > c->minms) complain("illegal minms\n");
    if (node->tris) {
      for (int i = 0; i < node->n_triangles; ++i) {
        const int* t = node->tris + 3 * i;
        bool out_of_range = false, repeated = false;
        for (int j = 0; j < 3; ++j) {
          if (t[j] < 0 || t[j] >= s->npnts) out_of_range = true;
          if (t[j] == t[(j + 1) % 3]) repeated = true;
        }
        if (out_of_range) complain("triangle index out of range\n");
        if (repeated) complain("repeated node in triangle\n");
      }
    }
    if (node->triangle_sizes)
      for (int i = 0; i < node->n_triangles; ++i) GB_ASSERT(node->triangle_sizes[i] >= 0.0f);
  }
  for (const sub_surface* c : base->subsurfs)
    if (c) complaints += check_tree_node(c);
  return complaints;
}

}  // namespace

int unstruct_sub(const mesh_subsurface* node) { return node ? check_tree_node(node) : 0; }

sub_surface* unstruct_surface_tree(unstruct_surface* s) { return unstruct_surface_tree(s, pj_tree_workers()); }

sub_surface* unstruct_surface_tree(unstruct_surface* s, int workers) {
  // A call from inside a running enumeration builds on its own thread instead of starting further
  // workers.
  if (enumeration_depth() != 0) workers = 1;
  if (s->tree_built) return &s->root;
  // The tree is built once, and later calls return the embedded root whatever worker count they
  // pass.
  s->tree_built = 1;
  int count = 0;
  unstruct_surface** pieces = nullptr;
  // The angle is 45 degrees in radians, tested without tracing and without a minimum region size.
  // The count stays 0 when the surface forms fewer than two regions, and the surface is then
  // halved as a whole. Duplicate triangles have been dropped from it in either case.
  segment_surface_by_angle(s, 0.7853982f, 0, 0, 1, &count, &pieces, 0);
  if (count == 0) {
    s->root.owner = s;
    s->root.minms = s->tetra_size;
    mesh_subsurface* root = &s->root;
    build_trees(&root, 1, workers);
    return &s->root;
  }
  std::vector<sub_surface*> roots;
  for (int i = 0; i < count; ++i) {
    unstruct_surface* p = pieces[i];
    p->set_family(s->family);
    p->width = s->width;
    p->set_max_size(s->tetra_size);
    p->size_ratio = s->size_ratio;
    p->current_size = s->current_size;
    p->min = s->min;
    p->dev = s->dev;
    p->level = s->level;
    p->number = s->number;
    p->height = s->height;
    p->height1 = s->height1;
    p->height2 = s->height2;
    p->height_ratio = s->height_ratio;
    p->height_ratio1 = s->height_ratio1;
    p->height_ratio2 = s->height_ratio2;
    p->nlayers = s->nlayers;
    p->nlayers1 = s->nlayers1;
    p->nlayers2 = s->nlayers2;
    p->body_ids_height1 = s->body_ids_height1;
    p->body_ids_height2 = s->body_ids_height2;
    p->body_ids_height_ratio1 = s->body_ids_height_ratio1;
    p->body_ids_height_ratio2 = s->body_ids_height_ratio2;
    p->body_ids_layers1 = s->body_ids_layers1;
    p->body_ids_layers2 = s->body_ids_layers2;
    p->id = s->id;
    // Owner and minms must be set before the build, which reads the points through the owner and
    // passes minms down to the halves.
    p->root.owner = p;
    p->root.minms = p->tetra_size;
  }
  // The pieces share nothing but the points they read: they are halved on the workers together,
  // and their roots are combined in piece order afterwards.
  std::vector<mesh_subsurface*> piece_roots;
  for (int i = 0; i < count; ++i) piece_roots.push_back(&pieces[i]->root);
  build_trees(piece_roots.data(), count, workers);
  for (int i = 0; i < count; ++i) {
    // Marks the piece as finished, so asking for its tree later returns this root instead of
    // segmenting it again.
    pieces[i]->tree_built = 1;
    roots.push_back(&pieces[i]->root);
  }
  // Only the array of pointers is released. The pieces themselves live on, because the tree refers
  // to their embedded roots.
  delete[] pieces;
  sub_surface* top = combine_surface_nodes(static_cast<int>(roots.size()), roots.data());
  std::memcpy(s->root.box_min, top->box_min, sizeof s->root.box_min);
  std::memcpy(s->root.box_max, top->box_max, sizeof s->root.box_max);
  s->root.minms = top->minms;
  s->root.subsurfs[0] = top->subsurfs[0];
  s->root.subsurfs[1] = top->subsurfs[1];
  // The children now belong to the embedded root, so they are detached from the temporary node
  // before it is deleted; otherwise they could be deleted with it.
  top->subsurfs[0] = top->subsurfs[1] = nullptr;
  delete_sub_surface(top);
  s->root.owner = s;
  return &s->root;
}

// ---- features ---------------------------------------------------------------------------------

namespace {

// The two vectors are the edge direction crossed with a point on each side, so they are opposite
// on a flat surface. A positive product means a fold of more than 90 degrees; below that the
// squared sine is compared. Against a limit of 0.5, a fold of 30 degrees gives 0.25 and passes,
// while 60 degrees gives 0.75 and bends. A zero vector counts as a bend.
bool bends(const float* w1, const float* w2, float s2) {
  if (dot(w1, w2) > 0) return true;
  float den = dot(w1, w1) * dot(w2, w2);
  if (den == 0) return true;
  float c[3];
  cross(w1, w2, c);
  return s2 < dot(c, c) / den;
}

}  // namespace

// Returns 1 when the edge is a feature. An edge without exactly two triangles counts as one, and
// an edge whose ends are the same point does not. Without tracing, only the third corners of the
// two triangles are compared; with it, the surface is followed further out so that a small local
// kink need not count.
int forms_angle(const edge_key& e, const edge_table& table, int trace, const float* P, const int* tris, float s2,
                float d2) {
  if (e.lo == e.hi) return 0;
  if (e.count != 2) return 1;
  float d[3], m[3];
  sub(P + 3 * e.hi, P + 3 * e.lo, d);
  float l = std::sqrt(dot(d, d));
  if (l > 0)
    for (float& v : d) v /= l;
  for (int k = 0; k < 3; ++k) m[k] = (P[3 * e.lo + k] + P[3 * e.hi + k]) / 2;
  // Each thread has its own buffers, whose contents last only until its next call. Their 200
  // points match the limit passed to the trace.
  static thread_local float lists[2][3 * 200];
  int n[2];
  for (int f = 0; f < 2; ++f) {
    const int* t = tris + 3 * e.owners[f];
    int c = -1;
    for (int k = 0; k < 3; ++k)
      if (t[k] != e.lo && t[k] != e.hi) c = t[k];
    if (c < 0) {
      myprintf("internal error in forms_angle\n");
      return 0;
    }
    if (!trace) {
      std::memcpy(lists[f], P + 3 * c, 3 * sizeof(float));
      n[f] = 1;
    } else {
      n[f] = trace_plane_section(m, d, e.lo, e.hi, c, table, P, d2, tris, 200, lists[f]);
      if (n[f] == 0) return 0;
    }
  }
  auto side = [&](int f, int i, float* w) {
    float q[3];
    sub(lists[f] + 3 * i, m, q);
    cross(d, q, w);
  };
  int at[2] = {0, 0};
  float w1[3], w2[3];
  side(0, 0, w1);
  side(1, 0, w2);
  if (!trace) return bends(w1, w2, s2) ? 1 : 0;
  // The side whose next point is nearer the midpoint advances, which keeps both sides at similar
  // distances. The edge is smooth as soon as one pair of points falls within the angle, and sharp
  // only if both lists run out first. An exhausted side reports 1e10 so that the other one moves.
  while (bends(w1, w2, s2)) {
    if (at[0] + 1 >= n[0] && at[1] + 1 >= n[1]) return 1;
    auto next_dist = [&](int f) {
      if (at[f] + 1 >= n[f]) return 1e10f;
      float q[3];
      sub(lists[f] + 3 * (at[f] + 1), m, q);
      return dot(q, q);
    };
    int f = next_dist(0) < next_dist(1) ? 0 : 1;
    ++at[f];
    side(f, at[f], f == 0 ? w1 : w2);
  }
  return 0;
}

// Adapts forms_angle to the crossing rule of segment_surface; data must point to an angle_test
// whose triangle array is the one the edge table was built from.
int edge_is_smooth(const edge_key& e, void* data, const edge_table& table) {
  const auto* t = static_cast<const angle_test*>(data);
  return forms_angle(e, table, t->trace, t->points, t->tris, t->s2, t->d2) ? 0 : 1;
}

// Ignores angles: a region may cross any edge that has at least two triangles.
int edge_is_interior(const edge_key& e, void*, const edge_table&) { return e.count > 1 ? 1 : 0; }

namespace {
// A surface without points gives 0, because the inverted limits produce negative extents.
float largest_extent(const unstruct_surface* s) {
  float mn[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, mx[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (int i = 0; i < s->npnts; ++i)
    for (int k = 0; k < 3; ++k) {
      mn[k] = std::min(mn[k], s->pnts[3 * i + k]);
      mx[k] = std::max(mx[k], s->pnts[3 * i + k]);
    }
  float e = 0;
  for (int k = 0; k < 3; ++k) e = std::max(e, mx[k] - mn[k]);
  return e;
}
}  // namespace

// Collects feature edges, removes small triangular loops, groups the rest by connection and copies
// groups of at least min_group points into a new curve that the caller owns. Selection 1 takes
// border edges, 2 takes edges that are not borders, and other values take both. The result is
// nullptr when no edge remains.
mesh_curve* extract_curves(unstruct_surface* s, float angle, int selection, int min_group, int trace,
                           float distance) {
  // Groups are measured in points, and the floor of 2 excludes points without a selected edge,
  // which form groups of their own.
  int g = std::max(min_group, 2);
  const int* T = s->root.tris;
  int nt = s->root.n_triangles, np = s->npnts;
  edge_table edges;
  edges.add_triangles(nt, T);
  // A negative distance selects a default of one thousandth of the largest extent, so 0.2 for a
  // surface 200 long.
  if (distance < 0) distance = 0.001f * largest_extent(s);
  float d2 = distance * distance;
  // The sine falls again beyond 90 degrees, so larger angles are held at 1. No squared sine
  // exceeds that, which leaves only folds of more than 90 degrees as bends.
  float s2 = angle >= 1.5707963267948966f ? 1.0f : std::sin(angle) * std::sin(angle);
  std::vector<int> fcount(static_cast<size_t>(np), 0);
  for (size_t i = 0; i < edges.size(); ++i) {
    edge_key& e = edges[i];
    e.flag = 0;
    if (selection == 1 && e.count != 1) continue;
    if (selection == 2 && e.count == 1) continue;
    if (e.count == 2 && !forms_angle(e, edges, trace, s->pnts, T, s2, d2)) continue;
    e.flag = 1;
    ++fcount[static_cast<size_t>(e.lo)];
    ++fcount[static_cast<size_t>(e.hi)];
  }
  // Looks for triangles with all three edges selected, where one corner has two selected edges and
  // the others have three. The two edges at that corner are a detour around the third, so they are
  // dropped and the line runs straight on. The counts become 0, 2 and 2, and later triangles see
  // these new values.
  for (int t = 0; t < nt; ++t) {
    const int* c = T + 3 * t;
    int n3 = 0, two = -1;
    for (int k = 0; k < 3; ++k) {
      int f = fcount[static_cast<size_t>(c[k])];
      if (f == 3) ++n3;
      else if (f == 2) two = k;
    }
    if (n3 != 2 || two < 0) continue;
    edge_key* ek[3];
    bool all = true, missing = false;
    for (int k = 0; k < 3; ++k) {
      ek[k] = edges.find(c[k], c[(k + 1) % 3]);
      if (!ek[k]) missing = true;
      else all = all && ek[k]->flag;
    }
    if (missing) {
      myprintf("internal error in extract_curves\n");
      continue;
    }
    if (!all) continue;
    // The two edges at the count-2 corner are k = two and k = two - 1.
    ek[two]->flag = 0;
    ek[(two + 2) % 3]->flag = 0;
    fcount[static_cast<size_t>(c[two])] = 0;
    fcount[static_cast<size_t>(c[(two + 1) % 3])] = 2;
    fcount[static_cast<size_t>(c[(two + 2) % 3])] = 2;
  }
  std::vector<int> parent(static_cast<size_t>(np));
  for (int i = 0; i < np; ++i) parent[static_cast<size_t>(i)] = i;
  // Finds a group's representative and shortens the path on the way by pointing each visited entry
  // at its grandparent.
  auto find = [&](int x) {
    while (parent[static_cast<size_t>(x)] != x) {
      parent[static_cast<size_t>(x)] = parent[static_cast<size_t>(parent[static_cast<size_t>(x)])];
      x = parent[static_cast<size_t>(x)];
    }
    return x;
  };
  for (size_t i = 0; i < edges.size(); ++i) {
    const edge_key& e = edges[i];
    if (!e.flag) continue;
    int ra = find(e.lo), rb = find(e.hi);
    if (ra != rb) parent[static_cast<size_t>(rb)] = ra;
  }
  std::vector<int> gsize(static_cast<size_t>(np), 0);
  for (int i = 0; i < np; ++i) ++gsize[static_cast<size_t>(find(i))];
  int ne = 0;
  for (size_t i = 0; i < edges.size(); ++i) {
    const edge_key& e = edges[i];
    if (!e.flag) continue;
    if (find(e.lo) != find(e.hi)) {
      myprintf("internal error in count_edges\n");
      continue;
    }
    if (gsize[static_cast<size_t>(find(e.lo))] >= g) ++ne;
  }
  if (ne == 0) return nullptr;
  std::vector<int> number(static_cast<size_t>(np), -1);
  int nn = 0;
  // Kept points are numbered in their original order, without gaps, so the numbers index the new
  // curve's point array directly.
  for (int i = 0; i < np; ++i)
    if (gsize[static_cast<size_t>(find(i))] >= g) number[static_cast<size_t>(i)] = nn++;
  auto* c = new mesh_curve(nn, ne);
  for (int i = 0; i < np; ++i)
    if (number[static_cast<size_t>(i)] >= 0)
      std::memcpy(c->pnts + 3 * number[static_cast<size_t>(i)], s->pnts + 3 * i, 3 * sizeof(float));
  int k = 0;
  for (size_t i = 0; i < edges.size(); ++i) {
    const edge_key& e = edges[i];
    // This filter must match the one in the counting loop above, since the edge array was sized
    // from that count.
    if (!e.flag || find(e.lo) != find(e.hi) || gsize[static_cast<size_t>(find(e.lo))] < g) continue;
    c->root.edges[2 * k] = number[static_cast<size_t>(e.lo)];
    c->root.edges[2 * k + 1] = number[static_cast<size_t>(e.hi)];
    ++k;
  }
  if (k != ne) {
    myprintf("internal error in extract_curves\n");
    delete c;
    return nullptr;
  }
  mesh_curve_set_box(c);
  return c;
}

void copy_surface_parameters(const surface_record* s, surface_record* t) {
  t->set_family(s->family);
  // Only the lowest flag bit is taken over; the target's other bits stay as they were.
  t->flags = (t->flags & ~1u) | (s->flags & 1u);
  t->width = s->width;
  t->set_max_size(s->tetra_size);
  t->size_ratio = s->size_ratio;
  t->current_size = s->current_size;
  t->min = s->min;
  t->dev = s->dev;
  t->inherited = s->inherited;
  t->level = s->level;
  t->display_mode = s->display_mode;
  t->height_ratio = s->height_ratio;
  t->height_ratio1 = s->height_ratio1;
  t->height_ratio2 = s->height_ratio2;
  t->height = s->height;
  t->height1 = s->height1;
  t->height2 = s->height2;
  t->nlayers = s->nlayers;
  t->nlayers1 = s->nlayers1;
  t->nlayers2 = s->nlayers2;
  t->body_ids_height_ratio1 = s->body_ids_height_ratio1;
  t->body_ids_height_ratio2 = s->body_ids_height_ratio2;
  t->body_ids_height1 = s->body_ids_height1;
  t->body_ids_height2 = s->body_ids_height2;
  t->body_ids_layers1 = s->body_ids_layers1;
  t->body_ids_layers2 = s->body_ids_layers2;
}

// Divides a surface into connected regions, where the rule decides which edges may be crossed.
// Duplicate triangles are removed from s itself, even when nothing is returned. Output appears
// only for two or more regions; the caller then owns both the array, allocated with new[], and the
// surfaces in it.
void segment_surface(unstruct_surface* s, crossing_rule rule, void* data, int min_triangles, float min_diagonal,
                     int keep_point_numbers, int* out_count, unstruct_surface*** out) {
  *out_count = 0;
  *out = nullptr;
  if (s->type != UNSTRUCT_SURFACE_TYPE) return;
  mesh_subsurface& root = s->root;
  int* T = root.tris;
  float* sizes = root.triangle_sizes;
  // Duplicate triangles leave the surface: the last triangle takes the duplicate's slot.
  edge_table edges;
  // A closed surface has three edges for every two triangles, hence the factor.
  edges.reserve(static_cast<size_t>(root.n_triangles) * 3 / 2 + 16);
  auto same = [&](int a, int b) {
    int x[3] = {T[3 * a], T[3 * a + 1], T[3 * a + 2]}, y[3] = {T[3 * b], T[3 * b + 1], T[3 * b + 2]};
    std::sort(x, x + 3);
    std::sort(y, y + 3);
    return x[0] == y[0] && x[1] == y[1] && x[2] == y[2];
  };
  int n = root.n_triangles;
  for (int t = 0; t < n;) {
    // A duplicate shares all its edges with the original, so checking the owners of one edge is
    // enough. The table holds only triangles already accepted. After a replacement t does not
    // advance, because the triangle moved into the slot still has to be checked.
    const edge_key* e = edges.find(T[3 * t], T[3 * t + 1]);
    bool dup = false;
    if (e)
      for (int o = 0; o < e->count && !dup; ++o) dup = same(e->owners[o], t);
    if (dup) {
      --n;
      if (t != n) {
        std::memcpy(T + 3 * t, T + 3 * n, 3 * sizeof(int));
        if (sizes) sizes[t] = sizes[n];
        if (s->triangle_pids) s->triangle_pids[t] = s->triangle_pids[n];
      }
      // Marks the vacated slot with a negative size, which the assertion in the copying loop would
      // catch if the slot were ever used.
      if (sizes) sizes[n] = -1.0f;
      continue;
    }
    // The edges are added after the check; otherwise a triangle would find itself as its own
    // duplicate.
    for (int j = 0; j < 3; ++j) edges.add(T[3 * t + j], T[3 * t + (j + 1) % 3], t);
    ++t;
  }
  root.n_triangles = n;
  // The rule runs once all triangles are in, because it depends on the complete list of owners at
  // each edge. A nonzero flag lets a region cross.
  for (size_t i = 0; i < edges.size(); ++i) edges[i].flag = rule(edges[i], data, edges);
  std::vector<int> region(static_cast<size_t>(n), -1);
  int nr = 0;
  std::vector<int> level, next_level;
  for (int t = 0; t < n; ++t) {
    if (region[static_cast<size_t>(t)] >= 0) continue;
    int r = nr++;
    region[static_cast<size_t>(t)] = r;
    // The region spreads level by level from the lowest unassigned triangle, so regions are
    // numbered in order of their first triangle. Triangles are marked when queued, which keeps
    // them from being queued twice.
    level.assign(1, t);
    while (!level.empty()) {
      next_level.clear();
      for (int u : level)
        for (int j = 0; j < 3; ++j) {
          const edge_key* e = edges.find(T[3 * u + j], T[3 * u + (j + 1) % 3]);
          if (!e || !e->flag) continue;
          for (int o = 0; o < e->count; ++o) {
            int v = e->owners[o];
            if (region[static_cast<size_t>(v)] < 0) {
              region[static_cast<size_t>(v)] = r;
              next_level.push_back(v);
            } else if (region[static_cast<size_t>(v)] != r && e->count < 4) {
              myprintf("triangle didn't get marked\n");
            }
          }
        }
      level.swap(next_level);
    }
  }
  // Regions below either limit are merged into a neighbour. The per-triangle region numbers stay
  // as they are; map translates them to the current numbers, so a merge need not visit the
  // triangles.
  if (nr >= 2 && (min_triangles > 0 || min_diagonal > 0)) {
    std::vector<int> count(static_cast<size_t>(nr), 0), first(static_cast<size_t>(nr), -1), map(static_cast<size_t>(nr));
    std::vector<float> box(6 * static_cast<size_t>(nr));
    for (int r = 0; r < nr; ++r) {
      map[static_cast<size_t>(r)] = r;
      for (int k = 0; k < 3; ++k) {
        box[6 * static_cast<size_t>(r) + static_cast<size_t>(k)] = FLT_MAX;
        box[6 * static_cast<size_t>(r) + 3 + static_cast<size_t>(k)] = -FLT_MAX;
      }
    }
    for (int t = 0; t < n; ++t) {
      size_t r = static_cast<size_t>(region[static_cast<size_t>(t)]);
      ++count[r];
      if (first[r] < 0) first[r] = t;
      for (int j = 0; j < 3; ++j) {
        int p = T[3 * t + j];
        GB_ASSERT(p >= 0 && p < s->npnts);
        for (int k = 0; k < 3; ++k) {
          box[6 * r + static_cast<size_t>(k)] = std::min(box[6 * r + static_cast<size_t>(k)], s->pnts[3 * p + k]);
          box[6 * r + 3 + static_cast<size_t>(k)] = std::max(box[6 * r + 3 + static_cast<size_t>(k)], s->pnts[3 * p + k]);
        }
      }
    }
    auto cur = [&](int t) { return map[static_cast<size_t>(region[static_cast<size_t>(t)])]; };
    int live = nr;
    for (int r = 0; r < live;) {
      size_t ur = static_cast<size_t>(r);
      float dg = 0;
      for (int k = 0; k < 3; ++k) {
        float e = box[6 * ur + 3 + static_cast<size_t>(k)] - box[6 * ur + static_cast<size_t>(k)];
        dg += e * e;
      }
      // Each limit applies only when positive, and a region has to meet both to stay on its own.
      bool keep = (min_triangles <= 0 || count[ur] >= min_triangles) && (min_diagonal <= 0 || std::sqrt(dg) >= min_diagonal);
      int nb = -1;
      if (!keep) {
        for (int t = first[ur]; t < n && nb < 0; ++t) {
          if (cur(t) != r) continue;
          for (int j = 0; j < 3 && nb < 0; ++j) {
            const edge_key* e = edges.find(T[3 * t + j], T[3 * t + (j + 1) % 3]);
            if (!e) continue;
            // The first neighbour found is taken, across any shared edge, including those the rule
            // did not allow a region to cross.
            for (int o = 0; o < e->count && nb < 0; ++o)
              if (cur(e->owners[o]) != r) nb = cur(e->owners[o]);
          }
        }
      }
      // A small region without a neighbour is kept. After a merge r is not advanced, since slot r
      // may now hold the enlarged region or the one moved there from the end.
      if (keep || nb < 0) {
        ++r;
        continue;
      }
      int lo = std::min(r, nb), hi = std::max(r, nb);
      size_t L = static_cast<size_t>(lo), H = static_cast<size_t>(hi);
      count[L] += count[H];
      for (int k = 0; k < 3; ++k) {
        box[6 * L + static_cast<size_t>(k)] = std::min(box[6 * L + static_cast<size_t>(k)], box[6 * H + static_cast<size_t>(k)]);
        box[6 * L + 3 + static_cast<size_t>(k)] = std::max(box[6 * L + 3 + static_cast<size_t>(k)], box[6 * H + 3 + static_cast<size_t>(k)]);
      }
      first[L] = std::min(first[L], first[H]);
      int last = live - 1;
      size_t U = static_cast<size_t>(last);
      // The lower number survives and the last region takes over the freed one, so numbers stay
      // dense. With five regions, merging 3 into 1 sends entries of 3 to 1 and entries of 4 to 3,
      // leaving 0 to 3.
      for (int& m : map) {
        if (m == hi) m = lo;
        else if (m == last) m = hi;
      }
      if (hi != last) {
        count[H] = count[U];
        first[H] = first[U];
        for (int k = 0; k < 6; ++k) box[6 * H + static_cast<size_t>(k)] = box[6 * U + static_cast<size_t>(k)];
      }
      --live;
      for (int q = 0; q < live; ++q)
        if (cur(first[static_cast<size_t>(q)]) != q) myprintf("internal error in segment_surface\n");
    }
    for (int t = 0; t < n; ++t) region[static_cast<size_t>(t)] = cur(t);
    nr = live;
  }
  if (nr < 2) return;
  // One new surface per region, points numbered by first use.
  std::vector<int> local(static_cast<size_t>(s->npnts), -1), stamp(static_cast<size_t>(s->npnts), -1);
  auto** res = new unstruct_surface*[static_cast<size_t>(nr)];
  std::vector<int> ntri(static_cast<size_t>(nr), 0);
  for (int t = 0; t < n; ++t) ++ntri[static_cast<size_t>(region[static_cast<size_t>(t)])];
  std::vector<std::vector<int>> used(static_cast<size_t>(nr));
  std::vector<int> fill(static_cast<size_t>(nr), 0);
  for (int r = 0; r < nr; ++r) {
    auto* p = proj_make<unstruct_surface>();
    int m = ntri[static_cast<size_t>(r)];
    int* tris = alloc<int>(3 * static_cast<int64_t>(m));
    unstruct_surface_set_triangles(p, m, tris);
    if (sizes) {
      p->root.triangle_sizes = alloc<float>(m);
      // Starts high so that the copying loop can collect the smallest size in the region.
      p->root.minms = FLT_MAX;
    }
    if (s->triangle_pids) p->triangle_pids = alloc<int>(m);
    p->flags = (p->flags & ~1u) | (s->flags & 1u);
    res[r] = p;
  }
  // Point numbering per region needs a table per region; the stamp marks the region that owns
  // the current local number, so one pass per region over its triangles suffices.
  std::vector<std::vector<int>> region_tris(static_cast<size_t>(nr));
  for (int r = 0; r < nr; ++r) region_tris[static_cast<size_t>(r)].reserve(static_cast<size_t>(ntri[static_cast<size_t>(r)]));
  for (int t = 0; t < n; ++t) region_tris[static_cast<size_t>(region[static_cast<size_t>(t)])].push_back(t);
  for (int r = 0; r < nr; ++r) {
    unstruct_surface* p = res[r];
    std::vector<int>& pts = used[static_cast<size_t>(r)];
    for (int t : region_tris[static_cast<size_t>(r)]) {
      int f = fill[static_cast<size_t>(r)]++;
      for (int j = 0; j < 3; ++j) {
        int q = T[3 * t + j];
        GB_ASSERT(q >= 0 && q < s->npnts);
        // A stamp from another region means the stored local number is stale, so the point gets a
        // new one here. This avoids clearing the table between regions, and a point on a boundary
        // is copied into each region that uses it.
        if (stamp[static_cast<size_t>(q)] != r) {
          stamp[static_cast<size_t>(q)] = r;
          local[static_cast<size_t>(q)] = static_cast<int>(pts.size());
          pts.push_back(q);
        }
        p->root.tris[3 * f + j] = local[static_cast<size_t>(q)];
      }
      if (sizes) {
        GB_ASSERT(sizes[t] >= 0.0f);
        p->root.triangle_sizes[f] = sizes[t];
        p->root.minms = std::min(p->root.minms, sizes[t]);
      }
      if (s->triangle_pids) p->triangle_pids[f] = s->triangle_pids[t];
    }
    p->npnts = static_cast<int>(pts.size());
    p->pnts = alloc<float>(3 * static_cast<int64_t>(p->npnts));
    // On request, each new point remembers its index in the original surface.
    if (keep_point_numbers) p->point_numbers = alloc<int>(p->npnts);
    float mn[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, mx[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (int i = 0; i < p->npnts; ++i) {
      int q = pts[static_cast<size_t>(i)];
      for (int k = 0; k < 3; ++k) {
        float v = s->pnts[3 * q + k];
        p->pnts[3 * i + k] = v;
        mn[k] = std::min(mn[k], v);
        mx[k] = std::max(mx[k], v);
      }
      if (keep_point_numbers) p->point_numbers[i] = q;
    }
    unstruct_surface_set_box(p, mn, mx);
    copy_surface_parameters(s, p);
  }
  *out_count = nr;
  *out = res;
}

// Segments by fold angle, or by shared edges alone when the angle is 0. When it returns, the
// outputs follow the rules of segment_surface.
void segment_surface_by_angle(unstruct_surface* s, float angle, int min_triangles, int trace,
                              int keep_point_numbers, int* out_count, unstruct_surface*** out, int rebuild) {
  angle_test test;
  test.trace = trace;
  test.points = s->pnts;
  // The rule reads the same array that segment_surface compacts in place, so the owner numbers in
  // the edge table match it after duplicates are removed.
  test.tris = s->root.tris;
  test.s2 = angle >= 1.5707963267948966f ? 1.0f : std::sin(angle) * std::sin(angle);
  float e = 0.001f * largest_extent(s);
  // The trace distance is squared: an extent of 200 gives 0.2 and so 0.04.
  test.d2 = e * e;
  if (rebuild) pj_rebuild_surface_tree(s->id);
  segment_surface(s, angle != 0.0f ? edge_is_smooth : edge_is_interior, &test, min_triangles, 0.0f,
                  keep_point_numbers, out_count, out);
}

}  // namespace gridbrick
