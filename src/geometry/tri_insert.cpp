// Point insertion on edges and in triangles, and edge recovery by diagonal swaps.
#include "geometry/tri_insert.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/tri_point_index.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

std::atomic<bool> g_said_no_triangles{false};

constexpr int k_max_edge_triangles = 30;

bool holds(const int* q, int p) { return q[0] == p || q[1] == p || q[2] == p; }

float dotf(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float length(const float* a) { return std::sqrt(dotf(a, a)); }
void unit(float* a) {
  const float l = length(a);
  if (l < FLT_MIN) {
    a[0] = a[1] = a[2] = 0.0f;
    return;
  }
  for (int k = 0; k < 3; ++k) a[k] /= l;
}

// The surface changed shape: whatever was derived from its triangles goes.
void triangulation_changed(unstruct_surface* s) {
  drop_feature_curve(s);
  s->planar = -1;
  unstruct_surface_free_trees(s);
}

// A new point at the end of the point array (the caller knows p is not a point yet).
int append_point(unstruct_surface* s, const float p[3]) {
  const int c = s->npnts;
  point_index* x = unstruct_surface_current_index(s);
  unstruct_surface_reserve_points(s, c + 1);
  std::memcpy(s->pnts + 3 * c, p, 3 * sizeof(float));
  s->npnts = c + 1;
  if (x) GB_ASSERT(x->add_point(p) == c);
  return c;
}

// A new triangle slot at the end, with the tag and value of triangle `from`.
int append_triangle(unstruct_surface* s, const int corners[3], int from) {
  const int m = s->root.n_triangles;
  point_index* x = unstruct_surface_current_index(s);
  GB_ASSERT(!x || x->n_tris_alloc > m);
  s->root.n_triangles = m + 1;
  if (x) ++x->n_tris;
  if (s->triangle_pids) s->triangle_pids[m] = s->triangle_pids[from];
  if (s->root.triangle_sizes) s->root.triangle_sizes[m] = s->root.triangle_sizes[from];
  pj_surface_set_triangle(&s->root, m, corners);
  return m;
}

void reset_triangle(unstruct_surface* s, int t, int a, int b, int c) {
  const int q[3] = {a, b, c};
  pj_surface_delete_triangle(&s->root, t);
  pj_surface_set_triangle(&s->root, t, q);
}

// Triangle l leaves the list for good (the later triangles move up one slot, with their tags and
// values); the index is built again when next needed.
void compact_away(unstruct_surface* s, int l) {
  const int m = s->root.n_triangles;
  int* T = s->root.tris;
  std::memmove(T + 3 * l, T + 3 * (l + 1), sizeof(int) * 3 * static_cast<size_t>(m - l - 1));
  T[3 * (m - 1)] = T[3 * (m - 1) + 1] = T[3 * (m - 1) + 2] = -1;
  if (s->triangle_pids) std::memmove(s->triangle_pids + l, s->triangle_pids + l + 1, sizeof(int) * static_cast<size_t>(m - l - 1));
  if (s->root.triangle_sizes)
    std::memmove(s->root.triangle_sizes + l, s->root.triangle_sizes + l + 1,
                 sizeof(float) * static_cast<size_t>(m - l - 1));
  s->root.n_triangles = m - 1;
  unstruct_surface_drop_point_index(s);
  triangulation_changed(s);
}

// t becomes (a, b, c) and l goes for good.
void set_and_remove(unstruct_surface* s, int t, int a, int b, int c, int l) {
  pj_surface_delete_triangle(&s->root, l);
  reset_triangle(s, t, a, b, c);
  compact_away(s, l);
}

int scan_for_triangle(unstruct_surface* s, const int corners[3], bool exact_order) {
  auto matches = [&](const int* q) {
    if (exact_order) return q[0] == corners[0] && q[1] == corners[1] && q[2] == corners[2];
    return holds(q, corners[0]) && holds(q, corners[1]) && holds(q, corners[2]);
  };
  if (point_index* x = unstruct_surface_current_index(s)) {
    int found = -1;
    x->for_each_triangle(corners[0], [&](int t) {
      if (matches(s->root.tris + 3 * t)) found = t;
      return found >= 0;
    });
    return found;
  }
  int found = -1;
  for (int t = 0; t < s->root.n_triangles; ++t) {
    if (!matches(s->root.tris + 3 * t)) continue;
    if (found < 0)
      found = t;
    else
      myprintf("surface has repeated triangle\n");
  }
  return found;
}

}  // namespace

void reset_insert_point_warnings() { g_said_no_triangles = false; }

int find_triangle_with_vertices(unstruct_surface* s, int a, int b, int c) {
  const int q[3] = {a, b, c};
  return scan_for_triangle(s, q, false);
}

int find_triangle(unstruct_surface* s, const int corners[3]) { return scan_for_triangle(s, corners, true); }

int insert_point(unstruct_surface* s, int i1, int i2, const float p[3]) {
  if (i1 == i2) {
    myprintf("i1 == i2 in insert_point\n");
    return -1;
  }
  const int n_before = s->root.n_triangles;
  int c = surface_find_point(s, p);
  if (c >= 0 && (c == i1 || c == i2 || find_triangle_with_vertices(s, i1, i2, c) >= 0)) return -1;

  // The edge's triangles are known before anything is stored: an edge without triangles leaves
  // no point behind.
  int edge[k_max_edge_triangles];
  const int n = unstruct_surface_triangles_with_edge(s, i1, i2, k_max_edge_triangles, edge);
  if (n == 0) {
    if (!g_said_no_triangles.exchange(true)) myprintf("no triangles use that edge!\n");
    return -1;
  }
  if (c < 0) c = append_point(s, p);
  unstruct_surface_reserve_triangles(s, n_before + n);
  for (int i = 0; i < n; ++i) {
    const int e = edge[i];
    const int* q = s->root.tris + 3 * e;
    int f = -1;
    for (int k = 0; k < 3 && f < 0; ++k)
      if (q[k] != i1 && q[k] != i2) f = q[k];
    GB_ASSERT(f != -1);
    const int added[3] = {c, f, i1};
    (void)append_triangle(s, added, e);
    reset_triangle(s, e, c, f, i2);
  }
  triangulation_changed(s);
  return c;
}

int insert_point_in_triangle(unstruct_surface* s, const int corners[3], const float p[3]) {
  (void)unstruct_surface_build_point_index(s);
  const int t = find_triangle(s, corners);
  if (t < 0) {
    myprintf("no such triangle\n");
    return -1;
  }
  int k = surface_find_point(s, p);
  // A corner of the triangle would make two of the three pieces degenerate.
  if (k == corners[0] || k == corners[1] || k == corners[2]) return -1;
  if (k < 0) k = append_point(s, p);
  const int m = s->root.n_triangles;
  unstruct_surface_reserve_triangles(s, m + 2);
  const int t0 = corners[0], t1 = corners[1], t2 = corners[2];
  const int first[3] = {k, t1, t2}, second[3] = {t0, k, t2};
  (void)append_triangle(s, first, t);
  (void)append_triangle(s, second, t);
  reset_triangle(s, t, t0, t1, k);
  triangulation_changed(s);
  return k;
}

float edge_swap_measure(const float* P, int i0, int i1, int i2, int i3, float* area1, float* area2) {
  const float* p0 = P + 3 * i0;
  const float* p1 = P + 3 * i1;
  const float* p2 = P + 3 * i2;
  const float* p3 = P + 3 * i3;
  float d0[3], d2[3], d3[3], n1[3], n2[3], a2[3];
  sub(p0, p1, d0);
  sub(p2, p1, d2);
  sub(p3, p1, d3);
  cross(d0, d3, n1);  // (P1, P0, P3)
  cross(d3, d2, n2);  // (P1, P3, P2)
  *area1 = length(n2);
  cross(d0, d2, a2);
  *area2 = length(a2);
  unit(n1);
  unit(n2);
  return dotf(n1, n2);
}

namespace {

// Cramer's rule in single precision for d = alpha u + beta v + gamma n; false when singular.
bool wedge_coordinates(const float* u, const float* v, const float* n, const float* d, float* alpha, float* beta) {
  float vn[3], dn[3];
  cross(v, n, vn);
  const float det = dotf(u, vn);
  if (det * det <= 1e-10f * dotf(u, u) * dotf(v, v) * dotf(n, n)) return false;
  cross(d, n, dn);
  *alpha = dotf(d, vn) / det;
  *beta = dotf(u, dn) / det;
  return true;
}

// A wedge at a whose far corner w may turn out to be b itself.
struct fallback {
  int t, l, c, e, w;
  bool allowed;  // folded wedges want q1 > 0.5, flat ones q2 < 0.5
};

// One attempt from a: 1 the edge exists (or was made), 0 the triangulation changed (start over),
// -1 nothing can be done from a.
int include_edge_from(unstruct_surface* s, int a, int b) {
  const float* P = s->pnts;
  const int n_points = s->npnts;
  float d[3];
  sub(P + 3 * b, P + 3 * a, d);
  point_index* x = unstruct_surface_build_point_index(s);
  // Scratch kept between calls: one edge recovery makes many attempts.
  thread_local std::vector<int> around, across;
  thread_local std::vector<fallback> pending;
  around.clear();
  pending.clear();
  // The triangles at a in slot order, as a scan of the whole list would meet them.
  x->for_each_triangle(a, [&](int t) {
    around.push_back(t);
    return false;
  });
  std::sort(around.begin(), around.end());
  const int* T = s->root.tris;
  for (size_t i = 0; i < around.size(); ++i) {
    const int t = around[i];
    const int* q = T + 3 * t;
    int r = 0;
    while (q[r] != a) ++r;
    const int c = q[(r + 1) % 3], e = q[(r + 2) % 3];
    if (c < 0 || c >= n_points || e < 0 || e >= n_points) {
      myprintf("triangle index out of range\n");
      break;
    }
    if (c == b || e == b) return 1;
    float u[3], v[3], n[3], alpha, beta;
    sub(P + 3 * c, P + 3 * a, u);
    sub(P + 3 * e, P + 3 * a, v);
    cross(u, v, n);
    if (!wedge_coordinates(u, v, n, d, &alpha, &beta) || !(alpha > 0.0f && beta > 0.0f)) continue;

    // The neighbour across c-e, or a copy of t in its way.
    across.clear();
    x->for_each_triangle(c, [&](int o) {
      if (o != t && holds(T + 3 * o, e)) across.push_back(o);
      return false;
    });
    std::sort(across.begin(), across.end());
    int l = -1, w = -1;
    for (int o : across) {
      const int* z = T + 3 * o;
      if (holds(q, z[0]) && holds(q, z[1]) && holds(q, z[2])) {
        pj_surface_delete_triangle(&s->root, o);
        compact_away(s, o);
        return 0;
      }
      l = o;
      for (int k = 0; k < 3; ++k)
        if (z[k] != c && z[k] != e) w = z[k];
      break;
    }
    if (l < 0) break;
    float A_l, A_acw;
    const float q1 = edge_swap_measure(P, a, c, w, e, &A_l, &A_acw);
    if (q1 < 0.9f) {
      // t and l fold against each other.
      if (std::fabs(A_l) < FLT_MIN || std::fabs(A_acw) < FLT_MIN) {
        set_and_remove(s, t, a, w, e, l);
        return 0;
      }
      pending.push_back({t, l, c, e, w, q1 > 0.5f});
      continue;
    }
    float A_wae, A_l2;
    const float q2 = edge_swap_measure(P, c, w, e, a, &A_wae, &A_l2);
    if (q2 >= 0.9f) {
      reset_triangle(s, t, a, w, c);
      reset_triangle(s, l, a, w, e);
      triangulation_changed(s);
      return 0;
    }
    if (std::fabs(A_wae) < FLT_MIN) {
      set_and_remove(s, t, a, c, w, l);
      return 0;
    }
    if (std::fabs(A_l2) < FLT_MIN) {
      set_and_remove(s, t, a, w, e, l);
      return 0;
    }
    pending.push_back({t, l, c, e, w, q2 < 0.5f});
  }
  // Last resort, latest wedge first: the far corner w sits on b itself.
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    float gap[3];
    sub(P + 3 * b, P + 3 * it->w, gap);
    if (it->allowed && length(gap) < 1.1920929e-7f) {
      reset_triangle(s, it->t, a, it->c, b);
      reset_triangle(s, it->l, a, it->e, b);
      triangulation_changed(s);
      return 1;
    }
  }
  return -1;
}

}  // namespace

int include_edge(unstruct_surface* s, int a, int b, int /*show*/) {
  const char* name = s->name ? s->name : "";
  if (a < 0 || b < 0 || a >= s->npnts || b >= s->npnts || a == b) {
    myprintf("unable to include edge %d %d in surface %s\n", a, b, name);
    return 0;
  }
  // Swaps that undo each other would go on for ever; a bound of a few swaps per triangle is far
  // above what any recoverable edge needs.
  const long bound = 4L * std::max(s->root.n_triangles, 1);
  for (long changes = 0; changes <= bound; ++changes) {
    int r = include_edge_from(s, a, b);
    if (r == 1) return 1;
    if (r == 0) continue;
    r = include_edge_from(s, b, a);
    if (r == 1) return 1;
    if (r == 0) continue;
    break;
  }
  myprintf("unable to include edge %d %d in surface %s\n", a, b, name);
  return 0;
}

}  // namespace gridbrick
