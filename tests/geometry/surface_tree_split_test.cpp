// The halving of a triangulated surface's search tree: each inner node splits its triangles at the
// gap between sorted centre keys nearest the median, whatever the keys repeat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <vector>

#include "geometry/proj_malloc.h"
#include "geometry/surface.h"
#include "geometry/tri_tree.h"
#include "geoprim/park_miller.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

void triangles_below(const sub_surface* node, std::vector<const int*>& out) {
  if (!node->subsurfs[0] && !node->subsurfs[1]) {
    const auto* leaf = static_cast<const mesh_subsurface*>(node);
    for (int i = 0; i < leaf->n_triangles; ++i) out.push_back(leaf->tris + 3 * i);
    return;
  }
  for (const sub_surface* child : node->subsurfs)
    if (child) triangles_below(child, out);
}

// The split a full sort of the keys gives: the gap nearest the median below it and above it,
// the one that leaves the smaller side larger (0 when there is none).
int expected_split(const float* pnts, const std::vector<const int*>& tris) {
  const int n = static_cast<int>(tris.size());
  std::vector<float> keys[3];
  float lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    for (const int* t : tris) keys[k].push_back(pnts[3 * t[0] + k] + pnts[3 * t[1] + k] + pnts[3 * t[2] + k]);
    lo[k] = *std::min_element(keys[k].begin(), keys[k].end());
    hi[k] = *std::max_element(keys[k].begin(), keys[k].end());
  }
  int axis = -1;
  float ext = 0;
  for (int k = 0; k < 3; ++k)
    if (hi[k] - lo[k] > ext) {
      ext = hi[k] - lo[k];
      axis = k;
    }
  if (axis < 0) return 0;
  std::vector<float> key = keys[axis];
  std::sort(key.begin(), key.end());
  auto mid = [&](int k) { return static_cast<float>(0.5 * double(key[k - 1] + key[k])); };
  auto gap = [&](int k) { return key[k - 1] < mid(k) && mid(k) < key[k]; };
  const int h = n / 2;
  int left = 0, right = n;
  for (int k = h; k >= 1; --k)
    if (gap(k)) {
      left = k;
      break;
    }
  for (int j = h; j <= n - 2; ++j)
    if (gap(j + 1)) {
      right = j + 1;
      break;
    }
  const int a = std::min(left, n - left), b = std::min(right, n - right);
  if (a == 0 && b == 0) return 0;
  return a > b ? left : right;
}

TEST(SurfaceTree, InnerNodesSplitAtTheGapNearestTheMedian) {
  struct split_case {
    const char* name;
    int rows, cols;
    bool jitter;  // corners moved off the lattice: keys apart
    int skip;     // quads left out of the first row, so that medians fall inside runs of equal keys
  } cases[] = {
      {"jittered corners, keys apart", 30, 40, true, 0},
      {"a lattice, each row's triangles of two keys", 24, 48, false, 0},
      {"a lattice with medians inside runs of equal keys", 24, 48, false, 7},
      {"a few triangles", 3, 4, false, 0},
  };
  set_messages_enabled(0);
  for (const split_case& c : cases) {
    SCOPED_TRACE(c.name);
    int state = 3 + c.rows;
    std::vector<float> pts;
    for (int i = 0; i <= c.rows; ++i)
      for (int j = 0; j <= c.cols; ++j) {
        const float dx = c.jitter ? (park_miller_next(state) % 101) / 400.0f : 0.0f;
        pts.push_back(static_cast<float>(j) + dx);
        pts.push_back(static_cast<float>(i) + (c.jitter ? (park_miller_next(state) % 101) / 400.0f : 0.0f));
        pts.push_back(0.0f);
      }
    std::vector<int> tris;
    const int w = c.cols + 1;
    for (int i = 0; i < c.rows; ++i)
      for (int j = i == 0 ? c.skip : 0; j < c.cols; ++j) {
        const int a = i * w + j;
        tris.insert(tris.end(), {a, a + 1, a + w + 1, a, a + w + 1, a + w});
      }
    auto* p = static_cast<float*>(proj_malloc(sizeof(float) * pts.size()));
    std::memcpy(p, pts.data(), sizeof(float) * pts.size());
    auto* t = static_cast<int*>(proj_malloc(sizeof(int) * tris.size()));
    std::memcpy(t, tris.data(), sizeof(int) * tris.size());
    unstruct_surface* made[1];
    ASSERT_EQ(make_unstruct_surfaces(static_cast<int>(tris.size() / 3), t, static_cast<int>(pts.size() / 3), p,
                                     nullptr, -1, made, 1),
              1);
    unstruct_surface* s = made[0];
    const sub_surface* root = unstruct_surface_tree(s);
    ASSERT_NE(root, nullptr);
    std::vector<const sub_surface*> todo{root};
    int inner = 0;
    while (!todo.empty()) {
      const sub_surface* node = todo.back();
      todo.pop_back();
      if (!node->subsurfs[0] || !node->subsurfs[1]) continue;
      ++inner;
      std::vector<const int*> all, first;
      triangles_below(node, all);
      triangles_below(node->subsurfs[0], first);
      ASSERT_EQ(static_cast<int>(first.size()), expected_split(s->pnts, all)) << "node of " << all.size();
      todo.push_back(node->subsurfs[0]);
      todo.push_back(node->subsurfs[1]);
    }
    EXPECT_GT(inner, 0);
    delete_surface_record(s);
  }
  set_messages_enabled(1);
}

// The corners of the triangles below a node, as min and max per axis; a leaf's corners are
// points of the surface (or smooth piece) that owns it.
void corner_box(const sub_surface* node, float lo[3], float hi[3]) {
  for (int k = 0; k < 3; ++k) {
    lo[k] = FLT_MAX;
    hi[k] = -FLT_MAX;
  }
  std::vector<const sub_surface*> todo{node};
  while (!todo.empty()) {
    const sub_surface* at = todo.back();
    todo.pop_back();
    if (at->subsurfs[0] || at->subsurfs[1]) {
      for (const sub_surface* c : at->subsurfs)
        if (c) todo.push_back(c);
      continue;
    }
    const auto* leaf = static_cast<const mesh_subsurface*>(at);
    const float* pnts = static_cast<const unstruct_surface*>(leaf->owner)->pnts;
    for (int i = 0; i < 3 * leaf->n_triangles; ++i)
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], pnts[3 * leaf->tris[i] + k]);
        hi[k] = std::max(hi[k], pnts[3 * leaf->tris[i] + k]);
      }
  }
}

// A closed box of six jittered lattices, each side its own points: six smooth pieces, whose
// trees the first build may halve on several workers (at n = 40 a piece is large enough that its
// top nodes are halved before its subtrees are shared out).
unstruct_surface* lattice_box(int n) {
  int state = 11;
  std::vector<float> pts;
  std::vector<int> tris;
  for (int side = 0; side < 6; ++side) {
    const int axis = side / 2, u = (axis + 1) % 3, v = (axis + 2) % 3;
    const int base = static_cast<int>(pts.size() / 3);
    for (int i = 0; i <= n; ++i)
      for (int j = 0; j <= n; ++j) {
        float q[3];
        q[axis] = side % 2 ? static_cast<float>(n) : 0.0f;
        q[u] = static_cast<float>(j) + (j > 0 && j < n ? (park_miller_next(state) % 101) / 400.0f : 0.0f);
        q[v] = static_cast<float>(i) + (i > 0 && i < n ? (park_miller_next(state) % 101) / 400.0f : 0.0f);
        pts.insert(pts.end(), q, q + 3);
      }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const int a = base + i * (n + 1) + j, w = n + 1;
        if (side % 2)
          tris.insert(tris.end(), {a, a + 1, a + w + 1, a, a + w + 1, a + w});
        else
          tris.insert(tris.end(), {a, a + w + 1, a + 1, a, a + w, a + w + 1});
      }
  }
  auto* p = static_cast<float*>(proj_malloc(sizeof(float) * pts.size()));
  std::memcpy(p, pts.data(), sizeof(float) * pts.size());
  auto* t = static_cast<int*>(proj_malloc(sizeof(int) * tris.size()));
  std::memcpy(t, tris.data(), sizeof(int) * tris.size());
  unstruct_surface* made[1];
  if (make_unstruct_surfaces(static_cast<int>(tris.size() / 3), t, static_cast<int>(pts.size() / 3), p, nullptr, -1,
                             made, 1) != 1)
    return nullptr;
  return made[0];
}

// A tree written out node by node, depth first: box, smallest size, and a leaf's corners (their
// point numbers in the piece that owns the leaf).
std::vector<float> tree_record(const sub_surface* node) {
  std::vector<float> out;
  std::vector<const sub_surface*> todo{node};
  while (!todo.empty()) {
    const sub_surface* at = todo.back();
    todo.pop_back();
    out.insert(out.end(), at->box_min, at->box_min + 3);
    out.insert(out.end(), at->box_max, at->box_max + 3);
    out.push_back(at->minms);
    if (!at->subsurfs[0] && !at->subsurfs[1]) {
      const auto* leaf = static_cast<const mesh_subsurface*>(at);
      for (int i = 0; i < 3 * leaf->n_triangles; ++i) out.push_back(static_cast<float>(leaf->tris[i]));
    }
    for (const sub_surface* c : at->subsurfs)
      if (c) todo.push_back(c);
  }
  return out;
}

TEST(SurfaceTree, EveryNodeBoxesTheCornersBelowItAndTheTreeIsTheSameOnFourWorkers) {
  set_messages_enabled(0);
  std::vector<float> records[2];
  for (int run = 0; run < 2; ++run) {
    unstruct_surface* s = lattice_box(40);
    ASSERT_NE(s, nullptr);
    // Sizes of the triangles' own, below the surface's: a halved node's smallest size is its
    // children's, which a build that leaves a node unfinished gets wrong.
    s->root.triangle_sizes = static_cast<float*>(proj_malloc(sizeof(float) * size_t(s->root.n_triangles)));
    for (int t = 0; t < s->root.n_triangles; ++t) s->root.triangle_sizes[t] = 0.5f + 0.01f * float((t * 37) % 101);
    const sub_surface* root = unstruct_surface_tree(s, run == 0 ? 1 : 4);
    ASSERT_NE(root, nullptr);
    std::vector<const sub_surface*> todo{root};
    int nodes = 0;
    while (!todo.empty()) {
      const sub_surface* node = todo.back();
      todo.pop_back();
      ++nodes;
      float lo[3], hi[3];
      corner_box(node, lo, hi);
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(node->box_min[k], lo[k]) << "node " << nodes << " axis " << k;
        ASSERT_EQ(node->box_max[k], hi[k]) << "node " << nodes << " axis " << k;
      }
      for (const sub_surface* c : node->subsurfs)
        if (c) todo.push_back(c);
    }
    EXPECT_GT(nodes, 6 * 2 * 40 * 40 / 10);
    records[run] = tree_record(root);
    delete_surface_record(s);
  }
  EXPECT_EQ(records[0], records[1]);
  set_messages_enabled(1);
}

}  // namespace
}  // namespace gridbrick
