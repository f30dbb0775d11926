// The edge table of triangulations, the plane-section walk and the safeguarded root finder.
#include "geometry/edge_table.h"

#include <cmath>

namespace gridbrick {

namespace {
// Stores triangulation edges in a hash table, follows a plane from triangle to triangle through
// it, and separately finds roots of a function. An edge's key is the same for both directions, so
// neighbouring triangles meet in one record. The records lie in a vector in order of first sight,
// and the slots hold only indices into it. A table must be filled before the section walk, which
// looks up each crossed edge to find the triangle beyond.
uint64_t pack(int a, int b) {
  uint32_t lo = static_cast<uint32_t>(a < b ? a : b), hi = static_cast<uint32_t>(a < b ? b : a);
  return (uint64_t(hi) << 32) | lo;
}
uint64_t mix(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  return k;
}
}  // namespace

void edge_table::reserve(size_t n) {
  edges_.reserve(n);
  // The slot count is a power of two, so a mask can replace the modulo, and at least twice n: 100
  // edges get 256 slots.
  size_t cap = 16;
  while (cap < 2 * n) cap <<= 1;
  if (cap > slots_.size()) {
    std::vector<edge_key> keep;
    keep.swap(edges_);
    slots_.assign(cap, -1);
    edges_.reserve(n);
    // Edges go back in their old order, so their indices survive the rebuild. Records and slots
    // must grow together, because slot_of compares keys through edges_.
    for (const edge_key& e : keep) {
      size_t s = slot_of(pack(e.lo, e.hi));
      slots_[s] = static_cast<int>(edges_.size());
      edges_.push_back(e);
    }
  }
}

// Returns the slot holding the key, or the empty one where it belongs. Needs a non-empty slot
// array; the probing ends because at least half of the slots stay free.
size_t edge_table::slot_of(uint64_t key) const {
  size_t mask = slots_.size() - 1;
  size_t s = static_cast<size_t>(mix(key)) & mask;
  while (slots_[s] >= 0) {
    const edge_key& e = edges_[static_cast<size_t>(slots_[s])];
    if (pack(e.lo, e.hi) == key) return s;
    s = (s + 1) & mask;
  }
  return s;
}

void edge_table::grow() { reserve(edges_.size() * 2 + 16); }

edge_key& edge_table::add(int a, int b, int owner) {
  // Growing comes before the slot lookup, since a rebuild moves the slots. A reference returned
  // earlier may dangle after a later add, as the vector can reallocate.
  if (slots_.empty() || 2 * (edges_.size() + 1) > slots_.size()) grow();
  uint64_t key = pack(a, b);
  size_t s = slot_of(key);
  if (slots_[s] < 0) {
    slots_[s] = static_cast<int>(edges_.size());
    edge_key e;
    e.lo = a < b ? a : b;
    e.hi = a < b ? b : a;
    edges_.push_back(e);
  }
  edge_key& e = edges_[static_cast<size_t>(slots_[s])];
  if (e.count < 4) e.owners[e.count++] = owner;
  return e;
}

const edge_key* edge_table::find(int a, int b) const {
  if (slots_.empty()) return nullptr;
  size_t s = slot_of(pack(a, b));
  return slots_[s] < 0 ? nullptr : &edges_[static_cast<size_t>(slots_[s])];
}

edge_key* edge_table::find(int a, int b) {
  return const_cast<edge_key*>(static_cast<const edge_table*>(this)->find(a, b));
}

void edge_table::add_triangles(int n, const int* tris) {
  // A closed surface has three edges for every two triangles; open borders add more, which add()
  // makes room for.
  reserve(static_cast<size_t>(n) * 3 / 2 + 16);
  for (int t = 0; t < n; ++t)
    for (int j = 0; j < 3; ++j) add(tris[3 * t + j], tris[3 * t + (j + 1) % 3], t);
}

int trace_plane_section(const float* origin, const float* N, int b, int c, int q, const edge_table& table,
                        const float* P, float limit2, const int* tris, int max_count, float* out) {
  float no = N[0] * origin[0] + N[1] * origin[1] + N[2] * origin[2];
  auto value = [&](int i) { return N[0] * P[3 * i] + N[1] * P[3 * i + 1] + N[2] * P[3 * i + 2] - no; };
  for (int i = 0; i < max_count; ++i) {
    float A = value(q);
    // The plane enters through (b, c) with c on the positive side, so it leaves through the edge
    // from q to whichever end lies opposite in sign.
    int r = A < 0 ? c : b;
    float t = value(r);
    float* X = out + 3 * i;
    if (A == t) {
      for (int k = 0; k < 3; ++k) X[k] = P[3 * r + k];
    } else {
      // With A = -1 and t = 3, f is 0.25: the crossing lies a quarter of the way from q to r.
      float f = A / (A - t);
      for (int k = 0; k < 3; ++k) X[k] = P[3 * q + k] + f * (P[3 * r + k] - P[3 * q + k]);
    }
    float d[3] = {X[0] - origin[0], X[1] - origin[1], X[2] - origin[2]};
    float x0 = N[1] * d[2] - N[2] * d[1], x1 = N[2] * d[0] - N[0] * d[2], x2 = N[0] * d[1] - N[1] * d[0];
    // For a unit normal this is the squared distance from origin within the plane; the point that
    // passes the limit is still counted.
    if (x0 * x0 + x1 * x1 + x2 * x2 > limit2) return i + 1;
    int third = r == c ? b : c;  // the vertex of the current triangle off the crossed edge (q, r)
    const edge_key* e = table.find(q, r);
    if (!e) return 0;
    int next = -1;
    for (int o = 0; o < e->count && o < 4; ++o) {
      const int* tr = tris + 3 * e->owners[o];
      if (tr[0] != third && tr[1] != third && tr[2] != third) {
        next = e->owners[o];
        break;
      }
    }
    // No triangle lies beyond the edge, so the walk ends at a border with its last point kept.
    if (next < 0) return i + 1;
    const int* tr = tris + 3 * next;
    int nq = -1;
    for (int k = 0; k < 3; ++k)
      if (tr[k] != q && tr[k] != r) nq = tr[k];
    if (nq < 0) return i + 1;
    // The crossed edge's ends become (b, c) with c on the positive side, as the step expects.
    if (A < 0) {
      b = q;
      c = r;
    } else {
      b = r;
      c = q;
    }
    q = nq;
  }
  return max_count;
}

namespace {
// Widens [a, b] outwards until f changes sign; false after the tries.
bool bracket(void* ctx, root_eval_fn f, double* a, double* b, int tries) {
  double fa, fb, d;
  f(ctx, *a, &fa, &d);
  f(ctx, *b, &fb, &d);
  for (int i = 0; i < tries; ++i) {
    if (fa * fb < 0) return true;
    double w = 1.6 * (*b - *a);
    // The end with the smaller |f| moves, by 1.6 times the current width: [0, 1] becomes [-1.6, 1]
    // or [0, 2.6].
    if (std::fabs(fa) < std::fabs(fb)) {
      *a -= w;
      f(ctx, *a, &fa, &d);
    } else {
      *b += w;
      f(ctx, *b, &fb, &d);
    }
  }
  return fa * fb < 0;
}
}  // namespace

// A positive count makes the search lenient: it returns its latest estimate when the steps run
// out, where a count of zero or less reports failure after 100.
double safe_newton_root(void* ctx, root_eval_fn f, double fallback, double a, double b, double tol, int count,
                        int* failed) {
  *failed = 0;
  if (!ctx || !f) {
    *failed = 1;
    return fallback;
  }
  int g = count == 1 ? 2 : count;
  int limit = g > 100 ? g : 100;
  double fa, fb, d;
  f(ctx, a, &fa, &d);
  f(ctx, b, &fb, &d);
  if ((fa > 0 && fb > 0) || (fa < 0 && fb < 0)) {
    // Here tol bounds the function value, while in the loop it bounds the step in x.
    if (std::fabs(fa) < tol) return a;
    if (std::fabs(fb) < tol) return b;
    if (!bracket(ctx, f, &a, &b, count <= 0 ? 20 : 2)) {
      *failed = 1;
      return fallback;
    }
    if (a == b) return a;
    f(ctx, a, &fa, &d);
    f(ctx, b, &fb, &d);
  }
  if (fa == 0) return a;
  if (fb == 0) return b;
  // r is the end where f is negative and t the one where it is positive, so rising and falling
  // functions share the loop.
  double r = fa < 0 ? a : b, t = fa < 0 ? b : a;
  double x0 = (a + b) / 2, dold = std::fabs(b - a), dx = dold, prev = x0, fx, dfx;
  f(ctx, x0, &fx, &dfx);
  for (int it = 0; it < limit; ++it) {
    double x1, base;
    // Bisects when the Newton step would leave the bracket or exceed half of dold. For x*x - 2 on
    // [0, 2], x0 = 1 passes both tests and Newton gives 1.5.
    if (((x0 - t) * dfx - fx) * ((x0 - r) * dfx - fx) > 0 || std::fabs(2 * fx) > std::fabs(dold * dfx)) {
      dold = dx;
      dx = (t - r) / 2;
      x1 = r + dx;
      base = r;
    } else {
      dold = dx;
      dx = fx / dfx;
      x1 = x0 - dx;
      base = x0;
    }
    // The step was too small to change x in double precision.
    if (x1 == base) return x1;
    if (std::fabs(dx) < tol) return x1;
    if (count > 0 && it >= g && std::fabs(dx) > std::fabs(dold)) return x0;
    prev = x0;
    x0 = x1;
    f(ctx, x0, &fx, &dfx);
    // Replacing the end of the same sign keeps the root between r and t.
    if (fx < 0) r = x0;
    else t = x0;
  }
  if (count > 0) return x0;
  (void)prev;
  *failed = 1;
  return fallback;
}

}  // namespace gridbrick
