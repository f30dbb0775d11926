// Interstitial tetrahedra at prism layers: column merge, move to the top, diagonal flip.
#include "smoothing/smooth/interstitial_tets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "geoprim/orient_predicates.h"
#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "quality/prism_quality.h"
#include "quality/tet_quality.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

float shape_f(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
  float p[4][3];
  a->get_single(p[0]);
  b->get_single(p[1]);
  c->get_single(p[2]);
  d->get_single(p[3]);
  const float* pp[4] = {p[0], p[1], p[2], p[3]};
  return tet_shape_quality_f(pp);
}

double side_of(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* x) {
  return orient3d(a->position(), b->position(), c->position(), x->position());
}

// A tetrahedron on the four vertices with a positive volume.
void connect_positive(element* e, base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d, int number,
                      int family) {
  base_vertex* t[4] = {a, b, c, d};
  if (vec3_tet_volume6(a->position(), b->position(), c->position(), d->position()) < 0.0) std::swap(t[2], t[3]);
  e->connect(t, number, family);
}

// Orientation of a prism as its first corner tetrahedron turns.
bool prism_turns_positive(base_vertex* const n[6]) {
  return vec3_tet_volume6(n[0]->position(), n[1]->position(), n[2]->position(), n[3]->position()) > 0.0;
}

// A prism on the bottom triangle (b[0..2]) and the top one above it, turned like reference.
void connect_prism(element* e, base_vertex* const bottom[3], base_vertex* const top[3], bool positive, int number,
                   int family) {
  base_vertex* n[6] = {bottom[0], bottom[1], bottom[2], top[0], top[1], top[2]};
  if (prism_turns_positive(n) != positive) {
    std::swap(n[1], n[2]);
    std::swap(n[4], n[5]);
  }
  e->connect(n, number, family);
}

int local_index(const element* e, const base_vertex* v) {
  for (int k = 0; k < e->n_verts(); ++k)
    if (e->vert(k) == v) return k;
  return -1;
}

bool contains(const element* e, const base_vertex* v) { return local_index(e, v) >= 0; }

// The vertex above x in the prism (x must be one of its base nodes), or null.
base_vertex* above_in(const element* prism, const base_vertex* x) {
  const int li = local_index(prism, x);
  return li >= 0 && li < 3 ? prism->vert(li + 3) : nullptr;
}

// ---- column merge and move ------------------------------------------------------------------

struct column_walk {
  int layers = 0;
  // Level k: the column vertex and the three outer vertices; the prisms of layer k lie between
  // levels k and k + 1.
  std::vector<base_vertex*> col;
  std::vector<std::array<base_vertex*, 3>> outer;
  std::vector<std::array<element*, 3>> prisms;
  std::vector<element*> top_tets;
};

// The three prisms at c with c as a base vertex whose other base vertices are exactly the
// outer three; false when c holds anything else (besides the allowed tetrahedron and the layer
// below) or they differ.
bool layer_prisms(base_vertex* c, const std::array<base_vertex*, 3>& outer, const element* allowed_tet,
                  const std::array<element*, 3>* below, std::array<element*, 3>& out) {
  int n = 0;
  element* e = nullptr;
  for (int li = vertex_incidence_first(c, e); e; li = vertex_incidence_next(e, li)) {
    if (e == allowed_tet) continue;
    if (below && std::find(below->begin(), below->end(), e) != below->end()) continue;
    if (e->type() != PENTA_6 || li >= 3 || n == 3) return false;
    out[std::size_t(n++)] = e;
  }
  if (n != 3) return false;
  for (element* p : out)
    for (int k = 0; k < 3; ++k) {
      base_vertex* x = p->vert(k);
      if (x != c && x != outer[0] && x != outer[1] && x != outer[2]) return false;
    }
  return true;
}

// Follows the column of v upwards from the interstitial tetrahedron; false when the stack does not
// have the expected shape (or is taller than max_prism_layers).
bool walk_column(element* tet, int vi, column_walk& w) {
  base_vertex* v = tet->vert(vi);
  std::array<base_vertex*, 3> outer = {tet->vert((vi + 1) % 4), tet->vert((vi + 2) % 4), tet->vert((vi + 3) % 4)};
  std::array<element*, 3> layer{};
  if (!layer_prisms(v, outer, tet, nullptr, layer)) return false;
  w.col.push_back(v);
  w.outer.push_back(outer);
  for (;;) {
    if (w.layers >= max_prism_layers) return false;
    base_vertex* c = w.col.back();
    base_vertex* up = above_in(layer[0], c);
    if (!up) return false;
    for (element* p : layer)
      if (above_in(p, c) != up) return false;
    std::array<base_vertex*, 3> next_outer{};
    for (int k = 0; k < 3; ++k) {
      base_vertex* x = w.outer.back()[std::size_t(k)];
      base_vertex* a = nullptr;
      for (element* p : layer) {
        base_vertex* ax = above_in(p, x);
        if (ax && a && ax != a) return false;
        if (ax) a = ax;
      }
      if (!a) return false;
      next_outer[std::size_t(k)] = a;
    }
    w.prisms.push_back(layer);
    ++w.layers;
    w.col.push_back(up);
    w.outer.push_back(next_outer);
    int next_prisms = 0, tets = 0;
    element* e = nullptr;
    for (int li = vertex_incidence_first(up, e); e; li = vertex_incidence_next(e, li)) {
      if (e->type() == PENTA_6) {
        if (std::find(layer.begin(), layer.end(), e) == layer.end()) ++next_prisms;
      } else if (e->type() == TETRA_4) {
        ++tets;
      } else {
        myprintf("unexpected type\n");
        return false;
      }
    }
    if (next_prisms == 0 && tets > 0) {
      e = nullptr;
      for (int li = vertex_incidence_first(up, e); e; li = vertex_incidence_next(e, li))
        if (e->type() == TETRA_4) w.top_tets.push_back(e);
      return true;
    }
    if (next_prisms != 3 || tets != 0) return false;
    const std::array<element*, 3> below = layer;
    if (!layer_prisms(up, next_outer, nullptr, &below, layer)) return false;
  }
}

// The prisms of every layer become one prism on the outer triangles (the first of each layer is
// reused with the family given, the other two freed).
void merge_column_prisms(const column_walk& w, unstruct_mesh* mesh, int family) {
  for (int k = 0; k < w.layers; ++k) {
    const auto& ps = w.prisms[std::size_t(k)];
    base_vertex* ref[6];
    for (int j = 0; j < 6; ++j) ref[j] = ps[0]->vert(j);
    const bool positive = prism_turns_positive(ref);
    const int number = ps[0]->number();
    for (element* p : ps) p->disconnect(0);
    mesh->free_element(ps[1]);
    mesh->free_element(ps[2]);
    connect_prism(ps[0], w.outer[std::size_t(k)].data(), w.outer[std::size_t(k + 1)].data(), positive, number,
                  family);
  }
}

// Column merge: the top column vertex joins the first outer top vertex that every tetrahedron at it
// allows; else the tetrahedron moves to the top. True when one of them was done.
bool merge_or_move_column(element* tet, unstruct_mesh* mesh) {
  for (int vi = 0; vi < 4; ++vi) {
    column_walk w;
    if (!walk_column(tet, vi, w)) continue;
    base_vertex* top = w.col.back();
    const auto& outer_top = w.outer.back();
    const int family = tet->id(), number = tet->number();
    for (base_vertex* o : outer_top) {
      bool allowed = true;
      for (element* t : w.top_tets) {
        if (contains(t, o)) continue;
        base_vertex* n[4] = {t->vert(0), t->vert(1), t->vert(2), t->vert(3)};
        const float before = shape_f(n[0], n[1], n[2], n[3]);
        n[local_index(t, top)] = o;
        const float after = shape_f(n[0], n[1], n[2], n[3]);
        if ((before > 0.0f) != (after > 0.0f) || (before < 0.0f) != (after < 0.0f) ||
            std::fabs(after) < std::min(1e-6f, std::fabs(before))) {
          allowed = false;
          break;
        }
      }
      if (!allowed) continue;
      tet->disconnect(0);
      mesh->free_element(tet);
      merge_column_prisms(w, mesh, family);
      for (element* t : w.top_tets) {
        const int tn = t->number();
        base_vertex* n[4] = {t->vert(0), t->vert(1), t->vert(2), t->vert(3)};
        const bool has_o = contains(t, o);
        n[local_index(t, top)] = o;
        t->disconnect(0);
        if (has_o)
          mesh->free_element(t);
        else
          t->connect(n, tn, family);
      }
      return true;
    }
    // The move to the top: the column vertex must stand on the same side of the outer triangle at
    // the bottom as at the top, and the tetrahedron there must not be flat.
    const auto& outer0 = w.outer.front();
    const double s0 = side_of(outer0[0], outer0[1], outer0[2], w.col.front());
    const double s1 = side_of(outer_top[0], outer_top[1], outer_top[2], top);
    if (!((s0 > 0.0 && s1 > 0.0) || (s0 < 0.0 && s1 < 0.0))) continue;
    if (std::fabs(shape_f(outer_top[0], outer_top[1], outer_top[2], top)) < 1e-6f) continue;
    tet->disconnect(0);
    merge_column_prisms(w, mesh, family);
    connect_positive(tet, outer_top[0], outer_top[1], outer_top[2], top, number, family);
    return true;
  }
  return false;
}

// ---- diagonal flip through a two-prism stack ------------------------------------------------

struct flip_layer {
  base_vertex* q[4];  // q0-q2 the old diagonal, q1-q3 the new one
  element* a;         // the prism on q0 q1 q2
  element* b;         // the prism on q0 q2 q3
};

// The prism of the pair holding x as a base node.
element* prism_with(element* a, element* b, const base_vertex* x) {
  if (local_index(a, x) >= 0 && local_index(a, x) < 3) return a;
  if (local_index(b, x) >= 0 && local_index(b, x) < 3) return b;
  return nullptr;
}

bool base_has(const element* p, const base_vertex* x) {
  const int li = local_index(p, x);
  return li >= 0 && li < 3;
}

float triangle_q(base_vertex* a, base_vertex* b, base_vertex* c) {
  float p[3][3];
  a->get_single(p[0]);
  b->get_single(p[1]);
  c->get_single(p[2]);
  return triangle_quality(p[0], p[1], p[2]);
}

double prism_q_of(base_vertex* const n[6]) {
  vec3 p[6];
  for (int i = 0; i < 6; ++i) p[i] = n[i]->position();
  return prism_quality(p, -1);
}

// The quality of the prism the flip would make, turned like the reference prism and rated on the
// reference's side (positive when it is as sound as a sound reference).
double prism_q(base_vertex* const bottom[3], base_vertex* const top[3], const element* reference) {
  base_vertex* ref[6];
  for (int i = 0; i < 6; ++i) ref[i] = reference->vert(i);
  base_vertex* n[6] = {bottom[0], bottom[1], bottom[2], top[0], top[1], top[2]};
  if (prism_turns_positive(n) != prism_turns_positive(ref)) {
    std::swap(n[1], n[2]);
    std::swap(n[4], n[5]);
  }
  const double q = prism_q_of(n);
  return prism_q_of(ref) < 0.0 ? -q : q;
}

bool flip_edge(element* tet, int j, int k, unstruct_mesh* mesh) {
  base_vertex* vj = tet->vert(j);
  base_vertex* vk = tet->vert(k);
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* others[MAX_TETS];
  int n_others = 0, open_loop = 0, error = 0;
  const int n = find_edge_neighbors(vj, vk, 1000, tets, ring, &n_others, others, &open_loop, &error);
  if (error || n != 1 || tets[0] != tet || open_loop != 1 || n_others != 2) return false;
  if (others[0]->type() != PENTA_6 || others[1]->type() != PENTA_6) return false;
  base_vertex* r[2];
  int nr = 0;
  for (int i = 0; i < 4; ++i)
    if (i != j && i != k) r[nr++] = tet->vert(i);
  element* first = others[0];
  if (!base_has(first, vj)) return false;
  std::vector<flip_layer> layers;
  flip_layer L;
  L.q[0] = vj;
  L.q[2] = vk;
  L.q[1] = r[0];
  L.q[3] = r[1];
  L.a = prism_with(others[0], others[1], r[0]);
  L.b = prism_with(others[0], others[1], r[1]);
  if (!L.a || !L.b || L.a == L.b) return false;
  for (;;) {
    if (int(layers.size()) >= max_prism_layers) return false;
    if (!base_has(L.a, L.q[0]) || !base_has(L.a, L.q[2]) || !base_has(L.b, L.q[0]) || !base_has(L.b, L.q[2]))
      return false;
    base_vertex* up[4];
    up[0] = above_in(L.a, L.q[0]);
    up[2] = above_in(L.a, L.q[2]);
    up[1] = above_in(L.a, L.q[1]);
    up[3] = above_in(L.b, L.q[3]);
    if (!up[0] || !up[1] || !up[2] || !up[3]) return false;
    if (above_in(L.b, L.q[0]) != up[0] || above_in(L.b, L.q[2]) != up[2]) return false;
    layers.push_back(L);
    int nn = find_edge_neighbors(up[0], up[2], 1000, tets, ring, &n_others, others, &open_loop, &error);
    if (error) return false;
    bool triangle = false;
    int np = 0;
    element* next[4] = {};
    for (int i = 0; i < n_others; ++i) {
      if (others[i]->type() == TRI_3) triangle = true;
      if (others[i]->type() == PENTA_6) {
        if (np < 4) next[np] = others[i];
        ++np;
      }
    }
    if (triangle) return false;
    flip_layer N;
    for (int i = 0; i < 4; ++i) N.q[i] = up[i];
    if (nn > 0) {
      // The top: tetrahedra around the diagonal and no prism but the pair's.
      if (np != 2) return false;
      // a0..a3 the top quad, b0 and b2 the corners below a0 and a2.
      base_vertex* a0 = up[0];
      base_vertex* a1 = up[1];
      base_vertex* a2 = up[2];
      base_vertex* a3 = up[3];
      base_vertex* b0 = L.q[0];
      base_vertex* b2 = L.q[2];
      // The new triangulation of every layer and of the top.
      for (const flip_layer& f : layers) {
        base_vertex* t0[3] = {f.q[0], f.q[1], f.q[3]};
        base_vertex* t1[3] = {f.q[2], f.q[3], f.q[1]};
        if (triangle_q(t0[0], t0[1], t0[2]) < 0.05f || triangle_q(t1[0], t1[1], t1[2]) < 0.05f) return false;
        base_vertex* u0[3] = {above_in(f.a, f.q[0]), above_in(f.a, f.q[1]), above_in(f.b, f.q[3])};
        base_vertex* u1[3] = {above_in(f.a, f.q[2]), above_in(f.b, f.q[3]), above_in(f.a, f.q[1])};
        if (!(prism_q(t0, u0, f.a) > 1e-4) || !(prism_q(t1, u1, f.a) > 1e-4)) return false;
      }
      if (triangle_q(a0, a3, a1) < 0.05f || triangle_q(a2, a1, a3) < 0.05f) return false;
      const double sa3 = side_of(a0, a1, a2, a3), sb0 = side_of(a0, a1, a2, b0);
      const bool valid = !((sa3 > 0.0 && sb0 < 0.0) || (sa3 < 0.0 && sb0 > 0.0)) &&
                         std::fabs(shape_f(a0, a1, a2, a3)) > 1e-6f;
      element* rebuilt = nullptr;
      if (valid) {
        const double x0 = side_of(a0, a3, a1, a2), y0 = side_of(a0, a3, a1, b0);
        const double x1 = side_of(a2, a1, a3, a0), y1 = side_of(a2, a1, a3, b2);
        if ((x0 > 0.0 && y0 > 0.0) || (x0 < 0.0 && y0 < 0.0)) return false;
        if ((x1 > 0.0 && y1 > 0.0) || (x1 < 0.0 && y1 < 0.0)) return false;
      } else {
        rebuilt = retriangulate_top_diagonal(a0, a2, mesh);
        if (!rebuilt) return false;
      }
      // Every layer's two prisms turn to the new diagonal.
      for (const flip_layer& f : layers) {
        base_vertex* ra[6];
        for (int i = 0; i < 6; ++i) ra[i] = f.a->vert(i);
        const bool positive = prism_turns_positive(ra);
        base_vertex* bottom0[3] = {f.q[0], f.q[1], f.q[3]};
        base_vertex* top0[3] = {above_in(f.a, f.q[0]), above_in(f.a, f.q[1]), above_in(f.b, f.q[3])};
        base_vertex* bottom1[3] = {f.q[2], f.q[3], f.q[1]};
        base_vertex* top1[3] = {above_in(f.a, f.q[2]), above_in(f.b, f.q[3]), above_in(f.a, f.q[1])};
        const int na = f.a->number(), fa = f.a->id(), nb = f.b->number(), fb = f.b->id();
        f.a->disconnect(0);
        f.b->disconnect(0);
        connect_prism(f.a, bottom0, top0, positive, na, fa);
        connect_prism(f.b, bottom1, top1, positive, nb, fb);
      }
      const int number = tet->number(), family = tet->id();
      tet->disconnect(0);
      if (rebuilt) {
        rebuilt->disconnect(0);
        mesh->free_element(rebuilt);
        mesh->free_element(tet);
      } else {
        connect_positive(tet, a0, a1, a2, a3, number, family);
      }
      return true;
    }
    // No tetrahedron: exactly four prisms, the two beyond the pair being the next layer.
    if (np != 4) return false;
    element* beyond[2];
    int nt = 0;
    for (element* p : next)
      if (p != L.a && p != L.b && nt < 2) beyond[nt++] = p;
    GB_ASSERT(nt == 2);
    N.a = prism_with(beyond[0], beyond[1], N.q[1]);
    N.b = prism_with(beyond[0], beyond[1], N.q[3]);
    if (!N.a || !N.b || N.a == N.b) return false;
    L = N;
  }
}

struct repair_counts {
  int up = 0;
  int remain = 0;
};

void repair_one(element* tet, unstruct_mesh* mesh, repair_counts& counts) {
  if (tet->type() != TETRA_4 || !tet->vert(0) || !tet->vert(0)->first()) return;
  for (int k = 0; k < 4; ++k)
    if (!prism_base_vertex(tet->vert(k))) return;
  if (merge_or_move_column(tet, mesh)) {
    ++counts.up;
    return;
  }
  for (int j = 0; j < 4; ++j)
    for (int k = j + 1; k < 4; ++k)
      if (flip_edge(tet, j, k, mesh)) {
        ++counts.up;
        return;
      }
  ++counts.remain;
}

}  // namespace

int prism_base_vertex(base_vertex* v) {
  element* e = nullptr;
  for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li))
    if (e->type() == PENTA_6 && li < 3) return 1;
  return 0;
}

element* retriangulate_top_diagonal(base_vertex* d, base_vertex* e, unstruct_mesh* mesh) {
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* others[MAX_TETS];
  int n_others = 0, open_loop = 0, error = 0;
  const int n = find_edge_neighbors(d, e, 1000, tets, ring, &n_others, others, &open_loop, &error);
  if (error || n < 1 || open_loop != 1) return nullptr;
  int prisms = 0;
  for (int i = 0; i < n_others; ++i) prisms += others[i]->type() == PENTA_6;
  if (prisms != 2) return nullptr;
  std::vector<base_vertex*> r(ring, ring + n + 1);
  auto valid = [&](const std::vector<base_vertex*>& rr) {
    const double s = side_of(d, e, rr[0], rr[std::size_t(n)]) > 0.0 ? 1.0 : -1.0;
    for (int k = 1; k < n; ++k) {
      base_vertex* rk = rr[std::size_t(k)];
      base_vertex* rk1 = rr[std::size_t(k + 1)];
      if (double(shape_f(d, rk1, rr[0], rk)) * s < 1e-6) return false;
      if (double(shape_f(rk, rr[0], e, rk1)) * s < 1e-6) return false;
    }
    return true;
  };
  if (!valid(r)) {
    std::reverse(r.begin(), r.end());
    if (!valid(r)) return nullptr;
  }
  const int family = tets[0]->id();
  std::vector<element*> reuse(tets, tets + n);
  std::vector<int> numbers;
  for (element* t : reuse) {
    numbers.push_back(t->number());
    t->disconnect(0);
  }
  std::size_t next = 0;
  auto take = [&](int* number) {
    if (next < reuse.size()) {
      *number = numbers[next];
      return reuse[next++];
    }
    element* x = mesh->new_element(TETRA_4);
    *number = x->number();
    return x;
  };
  int number = 0;
  element* first = take(&number);
  connect_positive(first, d, e, r[0], r[std::size_t(n)], number, family);
  for (int k = 1; k < n; ++k) {
    base_vertex* rk = r[std::size_t(k)];
    base_vertex* rk1 = r[std::size_t(k + 1)];
    element* x = take(&number);
    connect_positive(x, e, rk1, r[0], rk, number, family);
    x = take(&number);
    connect_positive(x, d, rk1, r[0], rk, number, family);
  }
  return first;
}

void fix_interstitial_tets(unstruct_mesh* mesh, int count, element* const* elements, int, printer_fn printer,
                           float) {
  if (!mesh || mesh->n_elements(PENTA_6) == 0) return;
  printer_fn p = printer ? printer : &myprintf;
  repair_counts counts;
  for (int i = 0; i < count; ++i) repair_one(elements[i], mesh, counts);
  if (counts.up) p("%d interstitial tets up to the tetra mesh\n", counts.up);
  if (counts.remain) p("%d interstitial tets remain\n", counts.remain);
}

}  // namespace gridbrick
