// The point index of triangulated surfaces, the single-triangle edits and the array growth.
#include "geometry/tri_point_index.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "geometry/proj_malloc.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

uint32_t key_bits(float v) {
  // 0 and -0 compare equal, so they must hash alike.
  v += 0.0f;
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

bool same(float x, float y, float z, const float p[3]) { return x == p[0] && y == p[1] && z == p[2]; }

// Elements the block holds: the allocator knows the true size of every block, so a capacity can
// never disagree with the array it belongs to, whoever replaced the array.
template <class T>
int64_t block_capacity(const T* block) {
  return block ? static_cast<int64_t>(malloc_usable_size(const_cast<T*>(block)) / sizeof(T)) : 0;
}

template <class T>
T* grow_block(T* block, int64_t n) {
  return static_cast<T*>(proj_realloc(block, sizeof(T) * static_cast<uint64_t>(n > 0 ? n : 1)));
}

// The capacity to grow to when count does not fit: a tenth more, so that growth one item at a
// time costs amortised constant work.
int64_t grown(int64_t count) { return std::max<int64_t>(count + 1, count + count / 10); }

unstruct_surface* root_owner(mesh_subsurface* sub) {
  GB_ASSERT(sub && sub->owner && sub->owner->type == UNSTRUCT_SURFACE_TYPE);
  auto* s = static_cast<unstruct_surface*>(sub->owner);
  GB_ASSERT(&s->root == sub);
  return s;
}

}  // namespace

// ---- the position hash -----------------------------------------------------------------------

point_hash::~point_hash() { clear(); }

void point_hash::clear() {
  proj_free(slots_);
  slots_ = nullptr;
  mask_ = 0;
  count_ = 0;
}

uint32_t point_hash::home(const float p[3]) const {
  uint64_t h = key_bits(p[0]) * 0x9E3779B97F4A7C15ull;
  h ^= key_bits(p[1]) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= key_bits(p[2]) + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 29;
  return static_cast<uint32_t>(h) & mask_;
}

int point_hash::find(const float p[3]) const {
  if (!slots_) return -1;
  for (uint32_t i = home(p);; i = (i + 1) & mask_) {
    const slot& s = slots_[i];
    if (s.number < 0) return -1;
    if (same(s.x, s.y, s.z, p)) return s.number;
  }
}

void point_hash::grow() {
  slot* old = slots_;
  const uint32_t old_n = old ? mask_ + 1 : 0;
  const uint32_t n = old_n ? 2 * old_n : 16;
  slots_ = static_cast<slot*>(proj_malloc(sizeof(slot) * n));
  for (uint32_t i = 0; i < n; ++i) slots_[i] = slot{0, 0, 0, -1};
  mask_ = n - 1;
  for (uint32_t i = 0; i < old_n; ++i) {
    if (old[i].number < 0) continue;
    const float p[3] = {old[i].x, old[i].y, old[i].z};
    uint32_t j = home(p);
    while (slots_[j].number >= 0) j = (j + 1) & mask_;
    slots_[j] = old[i];
  }
  proj_free(old);
}

void point_hash::insert(const float p[3], int number) {
  if (!slots_ || 2 * static_cast<uint64_t>(count_ + 1) > static_cast<uint64_t>(mask_) + 1) grow();
  uint32_t i = home(p);
  while (slots_[i].number >= 0) i = (i + 1) & mask_;
  slots_[i] = slot{p[0], p[1], p[2], number};
  ++count_;
}

void point_hash::erase(const float p[3], int number) {
  if (!slots_) return;
  uint32_t i = home(p);
  for (;; i = (i + 1) & mask_) {
    if (slots_[i].number < 0) return;
    if (slots_[i].number == number && same(slots_[i].x, slots_[i].y, slots_[i].z, p)) break;
  }
  // Backward-shift deletion keeps every probe run unbroken without tombstones.
  for (uint32_t j = i;;) {
    j = (j + 1) & mask_;
    if (slots_[j].number < 0) break;
    const float q[3] = {slots_[j].x, slots_[j].y, slots_[j].z};
    const uint32_t k = home(q);
    const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  slots_[i].number = -1;
  --count_;
}

// ---- the index ---------------------------------------------------------------------------------

point_index* point_index::init(int n, int m) {
  auto* x = proj_make<point_index>();
  x->n_pnts = x->n_pnts_alloc = n;
  x->n_tris = x->n_tris_alloc = m;
  x->first_triangle = static_cast<int*>(proj_malloc(sizeof(int) * static_cast<uint64_t>(n > 0 ? n : 1)));
  x->next_triangle = static_cast<int*>(proj_malloc(sizeof(int) * 3 * static_cast<uint64_t>(m > 0 ? m : 1)));
  std::fill(x->first_triangle, x->first_triangle + n, -1);
  std::fill(x->next_triangle, x->next_triangle + 3 * static_cast<int64_t>(m), -1);
  return x;
}

void point_index::clear() {
  proj_free(first_triangle);
  proj_free(next_triangle);
  first_triangle = next_triangle = nullptr;
  n_pnts = n_pnts_alloc = n_tris = n_tris_alloc = 0;
  hash.clear();
}

void point_index::add_triangle(const int* tris, int t) {
  GB_ASSERT(t >= 0 && t < n_tris);
  for (int k = 0; k < 3; ++k) {
    const int p = tris[3 * t + k];
    if (p < 0) continue;
    GB_ASSERT(p < n_pnts);
    next_triangle[3 * t + k] = first_triangle[p];
    first_triangle[p] = 3 * t + k;
  }
}

void point_index::remove_triangle(const int* tris, int t) {
  GB_ASSERT(t >= 0 && t < n_tris);
  for (int k = 0; k < 3; ++k) {
    const int p = tris[3 * t + k];
    if (p < 0 || p >= n_pnts) continue;
    // The corner slot of t that is in p's list (not necessarily slot k: corners may have been
    // reordered since t was linked).
    int prev = -1;
    int at = first_triangle[p];
    while (at >= 0 && at / 3 != t) {
      prev = at;
      at = next_triangle[at];
    }
    if (at < 0) continue;
    if (prev < 0)
      first_triangle[p] = next_triangle[at];
    else
      next_triangle[prev] = next_triangle[at];
    next_triangle[at] = -1;
  }
}

int point_index::add_point(const float p[3]) {
  GB_ASSERT(n_pnts < n_pnts_alloc);
  GB_ASSERT(hash.find(p) < 0);
  first_triangle[n_pnts] = -1;
  hash.insert(p, n_pnts);
  return n_pnts++;
}

int point_index::find_triangle(const unstruct_surface* s, int a, int b, int c) const {
  int found = -1;
  for_each_triangle(a, [&](int t) {
    const int* q = s->root.tris + 3 * t;
    int o[2], n = 0;
    for (int k = 0; k < 3; ++k)
      if (q[k] != a && n < 2) o[n++] = q[k];
    if (n == 2 && ((o[0] == b && o[1] == c) || (o[0] == c && o[1] == b))) found = t;
    return found >= 0;
  });
  return found;
}

// ---- the index of a surface ----------------------------------------------------------------------

point_index* unstruct_surface_current_index(unstruct_surface* s) {
  point_index* x = s->point_index;
  if (!x) return nullptr;
  if (x->n_pnts == s->npnts && x->n_tris == s->root.n_triangles) return x;
  unstruct_surface_drop_point_index(s);
  return nullptr;
}

void unstruct_surface_drop_point_index(unstruct_surface* s) {
  proj_destroy(s->point_index);
  s->point_index = nullptr;
}

point_index* unstruct_surface_build_point_index(unstruct_surface* s) {
  if (point_index* x = unstruct_surface_current_index(s)) return x;
  const int n = s->npnts;
  const int m = s->root.n_triangles;
  point_index* x = point_index::init(n, m);
  s->point_index = x;

  std::vector<int> map(static_cast<size_t>(n));
  int kept_points = 0;
  for (int j = 0; j < n; ++j) {
    const float* p = s->pnts + 3 * j;
    const int known = x->hash.find(p);
    if (known >= 0) {
      map[static_cast<size_t>(j)] = known;
      continue;
    }
    const int i = kept_points++;
    map[static_cast<size_t>(j)] = i;
    if (i != j) {
      std::memmove(s->pnts + 3 * i, p, 3 * sizeof(float));
      if (s->point_numbers) s->point_numbers[i] = s->point_numbers[j];
    }
    x->hash.insert(s->pnts + 3 * i, i);
  }
  s->npnts = x->n_pnts = kept_points;

  int* T = s->root.tris;
  int kept = 0;
  for (int t = 0; t < m; ++t) {
    int c[3];
    bool in_range = true;
    for (int k = 0; k < 3; ++k) {
      const int v = T[3 * t + k];
      in_range = in_range && v >= 0 && v < n;
      c[k] = in_range ? map[static_cast<size_t>(v)] : -1;
    }
    if (!in_range || c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) continue;
    std::memcpy(T + 3 * kept, c, sizeof c);
    if (s->triangle_pids) s->triangle_pids[kept] = s->triangle_pids[t];
    if (s->root.triangle_sizes) s->root.triangle_sizes[kept] = s->root.triangle_sizes[t];
    x->add_triangle(T, kept);
    ++kept;
  }
  if (kept < m) {
    myprintf("removing %d degenerate triangles from surface %s\n", m - kept, s->name ? s->name : "");
    std::fill(T + 3 * static_cast<int64_t>(kept), T + 3 * static_cast<int64_t>(m), -1);
    std::fill(x->next_triangle + 3 * static_cast<int64_t>(kept), x->next_triangle + 3 * static_cast<int64_t>(m), -1);
    s->root.n_triangles = x->n_tris = kept;
  }
  // The search trees list triangles by their corners: they stay good unless something was merged
  // or dropped.
  if (kept < m || kept_points < n) {
    drop_feature_curve(s);
    unstruct_surface_free_trees(s);
  }
  return x;
}

int surface_find_point(unstruct_surface* s, const float p[3]) {
  return unstruct_surface_build_point_index(s)->hash.find(p);
}

int unstruct_surface_triangles_with_edge(unstruct_surface* s, int a, int b, int max, int* out) {
  if (a == b) return 0;
  const point_index* x = unstruct_surface_build_point_index(s);
  int n = 0;
  x->for_each_triangle(a, [&](int t) {
    if (n >= max) return true;
    const int* q = s->root.tris + 3 * t;
    if (q[0] == b || q[1] == b || q[2] == b) out[n++] = t;
    return false;
  });
  return n;
}

int unstruct_surface_edge_triangle(unstruct_surface* s, int a, int b) {
  int t = -1;
  return unstruct_surface_triangles_with_edge(s, a, b, 1, &t) ? t : -1;
}

// ---- single-triangle edits ---------------------------------------------------------------------

void pj_surface_set_triangle(mesh_subsurface* sub, int t, const int corners[3]) {
  unstruct_surface* s = root_owner(sub);
  GB_ASSERT(t >= 0 && t < sub->n_triangles);
  point_index* x = unstruct_surface_current_index(s);
  int* q = sub->tris + 3 * t;
  if (x && (q[0] >= 0 || q[1] >= 0 || q[2] >= 0)) x->remove_triangle(sub->tris, t);
  std::memcpy(q, corners, 3 * sizeof(int));
  if (x) x->add_triangle(sub->tris, t);
}

void pj_surface_delete_triangle(mesh_subsurface* sub, int t) {
  unstruct_surface* s = root_owner(sub);
  GB_ASSERT(t >= 0 && t < sub->n_triangles);
  if (point_index* x = unstruct_surface_current_index(s)) x->remove_triangle(sub->tris, t);
  int* q = sub->tris + 3 * t;
  q[0] = q[1] = q[2] = -1;
}

void unstruct_surface_set_point(unstruct_surface* s, int i, const float p[3]) {
  GB_ASSERT(i >= 0 && i < s->npnts);
  float* at = s->pnts + 3 * i;
  if (point_index* x = unstruct_surface_current_index(s)) {
    const int there = x->hash.find(p);
    if (there >= 0 && there != i) {
      myprintf("already a point at that location\n");
      GB_ASSERT(there == i);
    }
    x->hash.erase(at, i);
    std::memcpy(at, p, 3 * sizeof(float));
    x->hash.insert(at, i);
  } else {
    std::memcpy(at, p, 3 * sizeof(float));
  }
  drop_feature_curve(s);
}

// ---- growth ------------------------------------------------------------------------------------

void unstruct_surface_reserve_points(unstruct_surface* s, int count) {
  const int64_t cap = block_capacity(s->pnts) / 3;
  if (cap < count) {
    const int64_t n = grown(count);
    s->pnts = grow_block(s->pnts, 3 * n);
    std::fill(s->pnts + 3 * static_cast<int64_t>(s->npnts), s->pnts + 3 * n, 0.0f);
  }
  if (s->point_numbers && block_capacity(s->point_numbers) < count) {
    const int64_t n = grown(count);
    s->point_numbers = grow_block(s->point_numbers, n);
    std::fill(s->point_numbers + s->npnts, s->point_numbers + n, -1);
  }
  point_index* x = unstruct_surface_current_index(s);
  if (x && x->n_pnts_alloc < count) {
    const int64_t n = grown(count);
    x->first_triangle = grow_block(x->first_triangle, n);
    std::fill(x->first_triangle + x->n_pnts, x->first_triangle + n, -1);
    x->n_pnts_alloc = static_cast<int>(n);
  }
}

void unstruct_surface_reserve_triangles(unstruct_surface* s, int count) {
  const int used = s->root.n_triangles;
  if (block_capacity(s->root.tris) / 3 < count) {
    const int64_t n = grown(count);
    s->root.tris = grow_block(s->root.tris, 3 * n);
    std::fill(s->root.tris + 3 * static_cast<int64_t>(used), s->root.tris + 3 * n, -1);
  }
  if (s->triangle_pids && block_capacity(s->triangle_pids) < count) {
    const int64_t n = grown(count);
    const int tag = used > 0 ? s->triangle_pids[used - 1] : 0;
    s->triangle_pids = grow_block(s->triangle_pids, n);
    std::fill(s->triangle_pids + used, s->triangle_pids + n, tag);
  }
  if (s->root.triangle_sizes && block_capacity(s->root.triangle_sizes) < count) {
    const int64_t n = grown(count);
    s->root.triangle_sizes = grow_block(s->root.triangle_sizes, n);
    std::fill(s->root.triangle_sizes + used, s->root.triangle_sizes + n, -1.0f);
  }
  point_index* x = unstruct_surface_current_index(s);
  if (x && x->n_tris_alloc < count) {
    const int64_t n = grown(count);
    x->next_triangle = grow_block(x->next_triangle, 3 * n);
    std::fill(x->next_triangle + 3 * static_cast<int64_t>(x->n_tris), x->next_triangle + 3 * n, -1);
    x->n_tris_alloc = static_cast<int>(n);
  }
}

}  // namespace gridbrick
