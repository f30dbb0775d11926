// Flat pyramids and tetrahedra with a corner on an edge of theirs, mended by splitting that edge.
#include "cartesian/modes/bodyfit/edge_point_split.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "cartesian/dual/element_apex_split.h"
#include "cartesian/fitting/cavity_fill.h"
#include "cartesian/octree/couplings.h"
#include "mesh/element_type.h"
#include "mesh/orient.h"
#include "smoothing/hexa_repair/repair_elements.h"

namespace gridbrick {

namespace {

// p sits on the open segment a-b: off its line by a negligible share of its length (the
// geometry's edge is read in single precision) and clear of both ends.
bool on_segment(const vec3& a, const vec3& b, const vec3& p) {
  const vec3 ab = b - a;
  const double len2 = ab.dot(ab);
  if (!(len2 > 0.0)) return false;
  const double t = (p - a).dot(ab) / len2;
  if (!(t > 1e-3 && t < 1.0 - 1e-3)) return false;
  const vec3 off = (p - a) - ab * t;
  return off.dot(off) <= 1e-10 * len2;
}

bool holds(const element* e, const base_vertex* v) {
  for (int i = 0; i < e->n_verts(); ++i)
    if (e->vert(i) == v) return true;
  return false;
}

// A cycle with p put between a and b where they follow each other, turned to start at p; empty
// when a and b do not follow each other in it.
std::vector<base_vertex*> cycle_through(base_vertex* const* cyc, int n, base_vertex* a, base_vertex* b,
                                        base_vertex* p) {
  for (int i = 0; i < n; ++i) {
    base_vertex* x = cyc[i];
    base_vertex* y = cyc[(i + 1) % n];
    if (!((x == a && y == b) || (x == b && y == a))) continue;
    std::vector<base_vertex*> out{p};
    for (int k = 1; k <= n; ++k) out.push_back(cyc[(i + k) % n]);
    return out;  // p, y, ..., x
  }
  return {};
}

// A piece towards the apex on an outward face cycle.
struct piece {
  int type;
  base_vertex* v[5];
};

bool add_piece(std::vector<piece>& out, base_vertex* const* f, int n, base_vertex* apex, const vec3& at) {
  auto positive = [&](const base_vertex* a, const base_vertex* b, const base_vertex* c) {
    return tetra_volume6(a->position(), c->position(), b->position(), at) > 0.0;
  };
  if (n == 3) {
    if (!positive(f[0], f[1], f[2])) return false;
    out.push_back({TETRA_4, {f[0], f[2], f[1], apex, nullptr}});
    return true;
  }
  if (!positive(f[0], f[1], f[2]) || !positive(f[0], f[2], f[3]) || !positive(f[0], f[1], f[3]) ||
      !positive(f[1], f[2], f[3]))
    return false;
  out.push_back({PYRA_5, {f[0], f[3], f[2], f[1], apex}});
  return true;
}

struct element_split {
  element* e;
  vec3 at;
  std::vector<piece> pieces;  // the apex slot is null until it is made
};

// The pieces of e split towards its corners' centre with p on its edge a-b; false when one would
// not be positive.
bool plan_edge_split(element* e, base_vertex* a, base_vertex* b, base_vertex* p, element_split& out) {
  out.e = e;
  out.pieces.clear();
  vec3 at = e->vert(0)->position();
  for (int i = 1; i < e->n_verts(); ++i) at = at + e->vert(i)->position();
  at = at * (1.0 / e->n_verts());
  out.at = at;
  const face_cycles fc = element_face_cycles(e);
  if (fc.n == 0) return false;
  for (int k = 0; k < fc.n; ++k) {
    base_vertex* f[4];
    for (int i = 0; i < fc.size[k]; ++i) f[i] = e->vert(fc.corner[k][i]);
    const std::vector<base_vertex*> through = cycle_through(f, fc.size[k], a, b, p);
    if (through.empty()) {
      if (!add_piece(out.pieces, f, fc.size[k], nullptr, at)) return false;
      continue;
    }
    for (std::size_t i = 1; i + 1 < through.size(); ++i) {
      base_vertex* t[3] = {through[0], through[i], through[i + 1]};
      if (!add_piece(out.pieces, t, 3, nullptr, at)) return false;
    }
  }
  return true;
}

struct edge_mend {
  element* flat;
  base_vertex *a, *b, *p;
};

// A pyramid with its apex on an edge of its base, or a tetrahedron with a corner on the edge of
// two others: no volume, and the corner on that edge; false when it is not.
bool flat_on_an_edge(element* e, edge_mend& m) {
  if (e->type() == PYRA_5) {
    base_vertex* apex = e->vert(4);
    for (int i = 0; i < 4; ++i) {
      base_vertex* a = e->vert(i);
      base_vertex* b = e->vert((i + 1) % 4);
      if (!on_segment(a->position(), b->position(), apex->position())) continue;
      m = {e, a, b, apex};
      return true;
    }
    return false;
  }
  if (e->type() != TETRA_4) return false;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j)
      for (int k = 0; k < 4; ++k) {
        if (k == i || k == j) continue;
        if (!on_segment(e->vert(i)->position(), e->vert(j)->position(), e->vert(k)->position())) continue;
        m = {e, e->vert(i), e->vert(j), e->vert(k)};
        return true;
      }
  return false;
}

}  // namespace

int split_edges_at_flat_element_corners(unstruct_mesh& uns) {
  std::vector<edge_mend> found;
  for (const int type : {PYRA_5, TETRA_4})
    (void)uns.enumerate_elements(type, [](element* e, void* u) {
      edge_mend m{};
      if (flat_on_an_edge(e, m)) static_cast<std::vector<edge_mend>*>(u)->push_back(m);
    }, &found);
  // The faces through a coupled node stay whole: the coupling holds them.
  std::vector<base_vertex*> coupled;
  uns.enumerate_couplings(collect_coupled, &coupled);
  std::sort(coupled.begin(), coupled.end());
  int mended = 0;
  std::vector<element*> gone;
  for (const edge_mend& m : found) {
    if (std::find(gone.begin(), gone.end(), m.flat) != gone.end()) continue;
    if (std::binary_search(coupled.begin(), coupled.end(), m.a) || std::binary_search(coupled.begin(), coupled.end(), m.b))
      continue;
    // What holds the edge: volume elements to split, shells and bars to cut, the wall triangle
    // on the edge and the apex to drop.
    std::vector<element*> around;
    element* x;
    for (int i = vertex_incidence_first(m.a, x); x; i = vertex_incidence_next(x, i))
      if (x != m.flat && holds(x, m.b)) around.push_back(x);
    std::vector<element_split> splits;
    std::vector<element*> shells, bars, slivers;
    bool sound = true;
    for (element* e : around) {
      const bool with_p = holds(e, m.p);
      if (e->topo_dim() == 3) {
        element_split s;
        if (with_p || std::find(gone.begin(), gone.end(), e) != gone.end() || !plan_edge_split(e, m.a, m.b, m.p, s)) {
          sound = false;
          break;
        }
        splits.push_back(std::move(s));
      } else if (e->topo_dim() == 2) {
        base_vertex* cyc[4];
        for (int i = 0; i < e->n_verts() && i < 4; ++i)
          cyc[i] = e->vert(e->type() == QUAD_4 ? (i == 2 ? 3 : i == 3 ? 2 : i) : i);
        if (with_p && e->n_verts() == 3) slivers.push_back(e);
        else if (!with_p && e->n_verts() <= 4 && !cycle_through(cyc, e->n_verts(), m.a, m.b, m.p).empty())
          shells.push_back(e);
        else sound = false;
      } else if (e->topo_dim() == 1 && e->n_verts() == 2) {
        bars.push_back(e);
      }
    }
    if (!sound || splits.empty()) continue;
    // The wall triangle on the edge is the flat element's own face.
    for (element* s : slivers)
      if (!holds(m.flat, s->vert(0)) || !holds(m.flat, s->vert(1)) || !holds(m.flat, s->vert(2)))
        sound = false;
    if (!sound) continue;
    for (element_split& s : splits) {
      const int family = s.e->id();
      base_vertex* apex = uns.new_vertex();
      apex->set_dim(3);
      apex->set_position(s.at);
      (void)delete_mesh_element(uns, s.e, nullptr);
      gone.push_back(s.e);
      for (piece& pc : s.pieces) {
        pc.v[pc.type == TETRA_4 ? 3 : 4] = apex;
        (void)create_mesh_element(uns, pc.type, pc.v, family);
      }
    }
    for (element* q : shells) {
      const int family = q->id();
      base_vertex* cyc[4];
      const int n = q->n_verts();
      for (int i = 0; i < n; ++i) cyc[i] = q->vert(q->type() == QUAD_4 ? (i == 2 ? 3 : i == 3 ? 2 : i) : i);
      const std::vector<base_vertex*> through = cycle_through(cyc, n, m.a, m.b, m.p);
      if (through.empty()) continue;
      (void)delete_mesh_element(uns, q, nullptr);
      for (std::size_t i = 1; i + 1 < through.size(); ++i) {
        base_vertex* t[3] = {through[0], through[i], through[i + 1]};
        (void)create_shell_element(uns, TRI_3, t, family);
      }
    }
    for (element* bar : bars) {
      const int family = bar->id();
      base_vertex* ends[2] = {bar->vert(0), bar->vert(1)};
      (void)delete_mesh_element(uns, bar, nullptr);
      for (base_vertex* end : ends) {
        base_vertex* half[2] = {end, m.p};
        bool there = false;
        element* y;
        for (int i = vertex_incidence_first(end, y); y && !there; i = vertex_incidence_next(y, i))
          there = y->topo_dim() == 1 && y->n_verts() == 2 && holds(y, m.p);
        if (!there) (void)create_shell_element(uns, BAR_2, half, family);
      }
    }
    for (element* s : slivers) (void)delete_mesh_element(uns, s, nullptr);
    (void)delete_mesh_element(uns, m.flat, nullptr);
    gone.push_back(m.flat);
    ++mended;
  }
  return mended;
}

}  // namespace gridbrick
