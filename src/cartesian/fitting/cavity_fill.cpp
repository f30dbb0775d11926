// Delete-and-fill: a cavity of volume elements replaced by pieces towards one new vertex.
#include "cartesian/fitting/cavity_fill.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

#include "cartesian/dual/vertex_passes.h"
#include "cartesian/octree/couplings.h"
#include "mesh/element_type.h"
#include "mesh/orient.h"
#include "quality/mesh_audit.h"
#include "smoothing/hexa_repair/repair_elements.h"

namespace gridbrick {

outward_face_cycles outward_faces_of(const element* e) {
  outward_face_cycles out;
  (void)const_cast<element*>(e)->enumerate_oriented_faces(
      [](base_vertex** f, int n, void* u) {
        auto* o = static_cast<outward_face_cycles*>(u);
        if (o->n == 6 || n < 3 || n > 4) return 0;
        face_cycle& c = o->f[o->n++];
        c.n = n;
        for (int i = 0; i < n; ++i) c.v[i] = f[i];
        return 0;
      },
      &out);
  return out;
}

namespace {

constexpr double k_pi = 3.14159265358979323846;

bool holds(const element* e, const base_vertex* v) {
  for (int i = 0; i < e->n_verts(); ++i)
    if (e->vert(i) == v) return true;
  return false;
}

// Whether one of the element's faces has exactly these n nodes.
bool has_face(element* e, base_vertex* const* nodes, int n) {
  struct probe {
    base_vertex* const* nodes;
    int n;
    bool found;
  } p{nodes, n, false};
  (void)e->enumerate_faces([](base_vertex** f, int m, void* u) {
    auto* q = static_cast<probe*>(u);
    if (q->found || m != q->n) return 0;
    for (int k = 0; k < m; ++k) {
      bool held = false;
      for (int i = 0; i < m && !held; ++i) held = f[i] == q->nodes[k];
      if (!held) return 0;
    }
    q->found = true;
    return 0;
  }, &p);
  return p.found;
}

// A face of the cavity: its cycle facing out of the cavity, and what lies beyond it.
struct cavity_face {
  base_vertex* v[4] = {};
  int n = 3;
  element* shell = nullptr;  // the shell on it (the cavity's side of the boundary), else null
  int cut = -1;              // a shell quad cut on the diagonal from corner 0 (0) or corner 1 (1)
  bool split = false;        // the cut is there already: two triangle shells cover the face
};

// One linear condition on the apex x: n . (x - a) > 0, n of unit length, scale its length
// (the six-fold volume of the piece is scale times the distance).
struct apex_condition {
  vec3 a, n;
  double scale = 0.0;
};

struct cavity_plan {
  std::vector<element*> elements;  // in the order they were taken in (the pieces are made in it)
  std::vector<element*> sorted;    // the same, sorted, to look up
  std::vector<cavity_face> faces;
  std::vector<base_vertex*> inner;  // vertices no face of the cavity holds: they go with it
  int family = 0;
  double size = 0.0;  // the longest distance between two corners of the cavity's faces (bounded)
};

bool in_cavity(const cavity_plan& c, const element* e) { return std::binary_search(c.sorted.begin(), c.sorted.end(), e); }

// The cycle of the element's face over these n nodes, facing out of the element; false when it
// has no such face.
bool outward_cycle_of(element* e, base_vertex* const* nodes, int n, base_vertex** out) {
  const outward_face_cycles fl = outward_faces_of(e);
  for (int k = 0; k < fl.n; ++k) {
    if (fl.f[k].n != n) continue;
    bool same = true;
    for (int i = 0; i < n && same; ++i) {
      bool held = false;
      for (int j = 0; j < n && !held; ++j) held = fl.f[k].v[j] == nodes[i];
      same = held;
    }
    if (!same) continue;
    for (int i = 0; i < n; ++i) out[i] = fl.f[k].v[i];
    return true;
  }
  return false;
}

// The faces turned to face out of the cavity as the elements beyond them say (a folded element
// of the cavity may run its corners the other way round): a face on an element outside takes the
// reverse of that element's cycle, and the turn spreads over the edges to the shell faces, each
// edge met once each way. False when the faces are not a closed surface or the turns disagree.
bool orient_faces_from_outside(std::vector<cavity_face>& faces, const std::vector<element*>& beyond) {
  const int nf = static_cast<int>(faces.size());
  for (int f = 0; f < nf; ++f) {
    element* x = beyond[static_cast<std::size_t>(f)];
    if (!x) continue;
    base_vertex* cyc[4];
    if (!outward_cycle_of(x, faces[static_cast<std::size_t>(f)].v, faces[static_cast<std::size_t>(f)].n, cyc)) return false;
    cavity_face& cf = faces[static_cast<std::size_t>(f)];
    // The reverse keeps the first corner, so a cut from corner 0 or 1 stays on its diagonal.
    for (int i = 0; i < cf.n; ++i) cf.v[i] = cyc[(cf.n - i) % cf.n];
  }
  // Each undirected edge with the faces on it and the way each runs along it.
  struct edge_use {
    base_vertex *lo, *hi;
    int face;
    bool forward;  // the face runs lo to hi
  };
  std::vector<edge_use> uses;
  for (int f = 0; f < nf; ++f) {
    const cavity_face& cf = faces[static_cast<std::size_t>(f)];
    for (int i = 0; i < cf.n; ++i) {
      base_vertex* a = cf.v[i];
      base_vertex* b = cf.v[(i + 1) % cf.n];
      uses.push_back({std::min(a, b), std::max(a, b), f, a < b});
    }
  }
  std::sort(uses.begin(), uses.end(), [](const edge_use& p, const edge_use& q) {
    return p.lo != q.lo ? p.lo < q.lo : p.hi != q.hi ? p.hi < q.hi : p.face < q.face;
  });
  std::vector<int> partner(uses.size(), -1);
  for (std::size_t i = 0; i < uses.size();) {
    std::size_t j = i;
    while (j < uses.size() && uses[j].lo == uses[i].lo && uses[j].hi == uses[i].hi) ++j;
    if (j - i != 2) return false;
    partner[i] = static_cast<int>(i + 1);
    partner[i + 1] = static_cast<int>(i);
    i = j;
  }
  std::vector<std::vector<int>> uses_of(static_cast<std::size_t>(nf));
  for (std::size_t i = 0; i < uses.size(); ++i) uses_of[static_cast<std::size_t>(uses[i].face)].push_back(static_cast<int>(i));
  // flip[f]: 0 unknown, 1 kept, 2 reversed; the faces on outside elements are kept.
  std::vector<int> flip(static_cast<std::size_t>(nf), 0);
  std::vector<int> queue;
  auto spread = [&]() {
    while (!queue.empty()) {
      const int f = queue.back();
      queue.pop_back();
      for (const int u : uses_of[static_cast<std::size_t>(f)]) {
        const edge_use& mine = uses[static_cast<std::size_t>(u)];
        const edge_use& theirs = uses[static_cast<std::size_t>(partner[static_cast<std::size_t>(u)])];
        const bool my_way = mine.forward == (flip[static_cast<std::size_t>(f)] == 1);
        // The neighbour runs the edge the other way: its flip follows.
        const int want = (theirs.forward == !my_way) ? 1 : 2;
        int& g = flip[static_cast<std::size_t>(theirs.face)];
        if (g == 0) {
          g = want;
          queue.push_back(theirs.face);
        } else if (g != want) {
          return false;
        }
      }
    }
    return true;
  };
  for (int f = 0; f < nf; ++f)
    if (beyond[static_cast<std::size_t>(f)]) {
      if (flip[static_cast<std::size_t>(f)] == 2) return false;
      if (flip[static_cast<std::size_t>(f)] == 1) continue;
      flip[static_cast<std::size_t>(f)] = 1;
      queue.push_back(f);
      if (!spread()) return false;
    }
  // A part of shells alone keeps the turn its elements gave it.
  for (int f = 0; f < nf; ++f)
    if (flip[static_cast<std::size_t>(f)] == 0) {
      flip[static_cast<std::size_t>(f)] = 1;
      queue.push_back(f);
      if (!spread()) return false;
    }
  for (int f = 0; f < nf; ++f) {
    if (flip[static_cast<std::size_t>(f)] != 2) continue;
    cavity_face& cf = faces[static_cast<std::size_t>(f)];
    base_vertex* cyc[4];
    for (int i = 0; i < cf.n; ++i) cyc[i] = cf.v[(cf.n - i) % cf.n];
    for (int i = 0; i < cf.n; ++i) cf.v[i] = cyc[i];
  }
  return true;
}

// The faces, inner vertices and family of the cavity; false when it cannot be filled as one:
// two families, a face on more than one other element or on nothing, a shell between two of
// its elements, faces that do not close, or a bar or shell that would lose its place. With
// from_outside, the faces are turned as the elements beyond them say, not as the cavity's own.
// With open_inside, a face on nothing (no element beyond it, no shell) faces a void the cavity
// takes in: it is no face of the cavity, and the faces left close only when the cavity's
// elements enclose the void (an opening onto the outside leaves an edge met one way only).
bool describe_cavity(cavity_plan& c, bool from_outside = false, bool open_inside = false) {
  c.faces.clear();
  c.inner.clear();
  c.family = c.elements.front()->id();
  std::vector<base_vertex*> corners;
  std::vector<element*> beyond;  // per face, the element outside the cavity on it (or null)
  for (element* e : c.elements) {
    if (e->id() != c.family || e->topo_dim() != 3) return false;
    const outward_face_cycles fl = outward_faces_of(e);
    if (fl.n == 0) return false;
    for (int k = 0; k < fl.n; ++k) {
      base_vertex* const* f = fl.f[k].v;
      const int n = fl.f[k].n;
      element* other = nullptr;
      int others = 0;
      element* x;
      for (int i = vertex_incidence_first(f[0], x); x; i = vertex_incidence_next(x, i)) {
        if (x == e || x->topo_dim() != 3 || !has_face(x, f, n)) continue;
        other = x;
        ++others;
      }
      if (others > 1) return false;
      element* shell = shell_on(f, n);
      // A shell quad split on a diagonal: the two triangles stay, the face is cut there.
      int split = -1;
      element* halves[2] = {nullptr, nullptr};
      if (!shell && others == 0 && n == 4) {
        for (int d = 0; d < 2 && split < 0; ++d) {
          base_vertex* t0[3] = {f[d], f[d + 1], f[(d + 2) % 4]};
          base_vertex* t1[3] = {f[d], f[(d + 2) % 4], f[(d + 3) % 4]};
          halves[0] = shell_on(t0, 3);
          halves[1] = shell_on(t1, 3);
          if (halves[0] && halves[1]) split = d;
        }
        if (split >= 0) shell = halves[0];
      }
      if (others == 1 && in_cavity(c, other)) {
        if (shell) return false;  // a wall inside the cavity
        continue;
      }
      if (others == 0 && !shell) {
        if (open_inside) continue;
        return false;  // open, or a face met by finer pieces
      }
      cavity_face cf;
      cf.n = n;
      for (int i = 0; i < n; ++i) cf.v[i] = f[i];
      cf.shell = others == 0 ? shell : nullptr;
      cf.cut = split;
      cf.split = split >= 0;
      if (others == 1 && shell) return false;  // a wall between the cavity and the rest
      c.faces.push_back(cf);
      beyond.push_back(others == 1 ? other : nullptr);
    }
    for (int i = 0; i < e->n_verts(); ++i) corners.push_back(e->vert(i));
  }
  if (from_outside && !orient_faces_from_outside(c.faces, beyond)) return false;
  // Every edge of the faces is met once in each direction: the faces close.
  struct directed {
    base_vertex *a, *b;
  };
  std::vector<directed> edges;
  std::vector<base_vertex*> on_faces;
  for (const cavity_face& f : c.faces)
    for (int i = 0; i < f.n; ++i) {
      edges.push_back({f.v[i], f.v[(i + 1) % f.n]});
      on_faces.push_back(f.v[i]);
    }
  auto less = [](const directed& p, const directed& q) { return p.a != q.a ? p.a < q.a : p.b < q.b; };
  std::sort(edges.begin(), edges.end(), less);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (i > 0 && edges[i].a == edges[i - 1].a && edges[i].b == edges[i - 1].b) return false;
    const directed back{edges[i].b, edges[i].a};
    if (!std::binary_search(edges.begin(), edges.end(), back, less)) return false;
  }
  std::sort(on_faces.begin(), on_faces.end());
  on_faces.erase(std::unique(on_faces.begin(), on_faces.end()), on_faces.end());
  std::unordered_set<const base_vertex*> met;
  for (base_vertex* v : corners) {
    if (!met.insert(v).second) continue;
    const bool kept = std::binary_search(on_faces.begin(), on_faces.end(), v);
    element* x;
    for (int i = vertex_incidence_first(v, x); x; i = vertex_incidence_next(x, i)) {
      if (x->topo_dim() == 3 && in_cavity(c, x)) continue;
      if (!kept) return false;  // an inner vertex something else holds
      // A bar along an edge of the cavity stays; one through it would lose its edge.
      if (x->topo_dim() == 1 && x->n_verts() == 2) {
        base_vertex* a = x->vert(0);
        base_vertex* b = x->vert(1);
        if (!std::binary_search(on_faces.begin(), on_faces.end(), a == v ? b : a)) continue;
        const directed d{a, b};
        if (!std::binary_search(edges.begin(), edges.end(), d, less)) return false;
      }
    }
    if (!kept) c.inner.push_back(v);
  }
  if (on_faces.empty()) return false;
  // The size: the diagonal of the box around the faces' corners.
  vec3 lo = on_faces.front()->position(), hi = lo;
  for (const base_vertex* v : on_faces)
    for (int a = 0; a < 3; ++a) {
      lo.pt[a] = std::min(lo.pt[a], v->position()[a]);
      hi.pt[a] = std::max(hi.pt[a], v->position()[a]);
    }
  const double longest2 = hi.dist2(lo);
  c.size = std::sqrt(longest2);
  return c.size > 0.0;
}

// The conditions of one face's pieces (towards an apex on the cavity's side).
void face_conditions(const cavity_face& f, std::vector<apex_condition>& out) {
  auto add = [&out](const vec3& a, const vec3& b, const vec3& c) {
    // tetra_volume6(a, c, b, x) = ((c - a) x (b - a)) . (x - a)
    const vec3 n = (c - a).cross(b - a);
    const double len = n.length();
    out.push_back({a, len > 0.0 ? n * (1.0 / len) : vec3(), len});
  };
  vec3 p[4];
  for (int i = 0; i < f.n; ++i) p[i] = f.v[i]->position();
  if (f.n == 3) {
    add(p[0], p[1], p[2]);
  } else if (f.cut == 0) {
    add(p[0], p[1], p[2]);
    add(p[0], p[2], p[3]);
  } else if (f.cut == 1) {
    add(p[1], p[2], p[3]);
    add(p[1], p[3], p[0]);
  } else {
    // The pyramid on the inward cycle r = (p0, p3, p2, p1): every corner tetrahedron positive,
    // (r[i+1] - r[i]) x (r[i+3] - r[i]) towards the apex, that is the outward triangle
    // (r[i], r[i+3], r[i+1]) of each corner.
    const vec3 r[4] = {p[0], p[3], p[2], p[1]};
    for (int i = 0; i < 4; ++i) add(r[i], r[(i + 3) % 4], r[(i + 1) % 4]);
  }
}

double least_distance(const std::vector<apex_condition>& cs, const vec3& x, int* worst) {
  double least = 1e300;
  for (int k = 0; k < static_cast<int>(cs.size()); ++k) {
    const double d = cs[static_cast<std::size_t>(k)].n.dot(x - cs[static_cast<std::size_t>(k)].a);
    if (d < least) {
      least = d;
      if (worst) *worst = k;
    }
  }
  return least;
}

// The apex farthest inside all conditions, from the start by steps along the worst condition's
// normal (shrinking), the best point met kept.
vec3 best_apex(const std::vector<apex_condition>& cs, const vec3& start, double size, double& best) {
  vec3 x = start, at = start;
  int worst = 0;
  best = least_distance(cs, x, &worst);
  double step = 0.25 * size;
  for (int it = 0; it < 800; ++it) {
    x = x + cs[static_cast<std::size_t>(worst)].n * step;
    const double d = least_distance(cs, x, &worst);
    if (d > best) {
      best = d;
      at = x;
    }
    step *= 0.99;
  }
  return at;
}

// Every piece's six-fold volume above the floor, and the faces seen once all round from the apex.
bool pieces_sound(const cavity_plan& c, const std::vector<apex_condition>& cs, const vec3& apex) {
  const double floor = 1e-6 * c.size * c.size * c.size;
  for (const apex_condition& k : cs)
    if (!(k.n.dot(apex - k.a) * k.scale > floor)) return false;
  // Each piece as the audit takes it: no face turned against the piece's centre, not collapsed.
  auto sound = [](const vec3* p, int kind) {
    bool corners = false;
    const double v6 = element_volume6(p, kind, &corners);
    return corners && element_least_face_pyramid(p, kind) > 0.0 && !element_collapsed(p, kind, v6);
  };
  for (const cavity_face& f : c.faces) {
    vec3 q[4];
    for (int i = 0; i < f.n; ++i) q[i] = f.v[i]->position();
    if (f.n == 3 || f.cut >= 0) {
      // The triangles (corners of the face's outward cycle): the face itself, or the two of the
      // cut from corner s.
      const int s = f.n == 3 ? 0 : f.cut;
      const int tris[2][3] = {{s, (s + 1) % 4, (s + 2) % 4}, {s, (s + 2) % 4, (s + 3) % 4}};
      for (int t = 0; t < (f.n == 3 ? 1 : 2); ++t) {
        const vec3 tet[4] = {q[tris[t][0]], q[tris[t][2]], q[tris[t][1]], apex};
        if (!sound(tet, TETRA_4)) return false;
      }
    } else {
      const vec3 pyr[5] = {q[0], q[3], q[2], q[1], apex};
      if (!sound(pyr, PYRA_5)) return false;
    }
  }
  double solid = 0.0;
  for (const cavity_face& f : c.faces) {
    for (int t = 0; t + 2 < f.n; ++t) {
      const vec3 a = f.v[0]->position() - apex, b = f.v[t + 2]->position() - apex, d = f.v[t + 1]->position() - apex;
      const double la = a.length(), lb = b.length(), ld = d.length();
      const double num = a.dot(b.cross(d));
      const double den = la * lb * ld + a.dot(b) * ld + a.dot(d) * lb + b.dot(d) * la;
      solid += 2.0 * std::atan2(num, den);
    }
  }
  return std::fabs(std::fabs(solid) - 4.0 * k_pi) < 0.5;
}

bool plan_apex(cavity_plan& c, vec3& apex) {
  std::vector<apex_condition> cs;
  auto gather = [&]() {
    cs.clear();
    for (const cavity_face& f : c.faces) face_conditions(f, cs);
    for (const apex_condition& k : cs)
      if (!(k.scale > 0.0)) return false;
    return true;
  };
  if (!gather()) {
    // A flat face of a shell quad may still be cut into two sound triangles.
    bool any = false;
    for (cavity_face& f : c.faces)
      if (f.shell && f.n == 4 && !f.split) {
        f.cut = 0;
        any = true;
      }
    if (!any || !gather()) return false;
  }
  // Starts: the centre of the faces' corners and the centre of each element.
  std::vector<vec3> starts;
  vec3 centre;
  int n = 0;
  for (const cavity_face& f : c.faces)
    for (int i = 0; i < f.n; ++i) {
      centre += f.v[i]->position();
      ++n;
    }
  starts.push_back(centre * (1.0 / n));
  for (std::size_t i = 0; i < c.elements.size() && i < 8; ++i) {
    vec3 m;
    c.elements[i]->centroid(m);
    starts.push_back(m);
  }
  for (int round = 0; round < 3; ++round) {
    double best = -1e300;
    vec3 at;
    for (const vec3& s : starts) {
      double d = 0.0;
      const vec3 x = best_apex(cs, s, c.size, d);
      if (d > best) {
        best = d;
        at = x;
      }
    }
    if (pieces_sound(c, cs, at)) {
      apex = at;
      return true;
    }
    // The shell quads go on the diagonal whose triangles see the best apex best.
    bool changed = false;
    for (cavity_face& f : c.faces) {
      if (!f.shell || f.n != 4 || f.split) continue;
      double score[3];
      for (int cut = -1; cut <= 1; ++cut) {
        cavity_face g = f;
        g.cut = cut;
        std::vector<apex_condition> one;
        face_conditions(g, one);
        double s = 1e300;
        for (const apex_condition& k : one) s = std::min(s, k.scale > 0.0 ? k.n.dot(at - k.a) : -1e300);
        score[cut + 1] = s;
      }
      int choice = f.cut;
      for (int cut = -1; cut <= 1; ++cut)
        if (score[cut + 1] > score[choice + 1]) choice = cut;
      if (choice != f.cut) {
        f.cut = choice;
        changed = true;
      }
    }
    if (!changed || !gather()) return false;
    starts.push_back(at);
  }
  return false;
}

void apply_plan(unstruct_mesh& uns, const cavity_plan& c, const vec3& at, cavity_fill_counts& counts) {
  // Shell quads cut on their diagonal become two triangles in the shell's own turn.
  for (const cavity_face& f : c.faces) {
    if (!f.shell || f.n != 4 || f.cut < 0 || f.split) continue;
    element* q = f.shell;
    base_vertex* cyc[4] = {q->vert(0), q->vert(1), q->vert(3), q->vert(2)};  // bit-coded corners
    int s = 0;
    while (s < 4 && cyc[s] != f.v[f.cut]) ++s;
    if (s == 4) continue;
    const int family = q->id();
    base_vertex* t0[3] = {cyc[s], cyc[(s + 1) % 4], cyc[(s + 2) % 4]};
    base_vertex* t1[3] = {cyc[s], cyc[(s + 2) % 4], cyc[(s + 3) % 4]};
    (void)delete_mesh_element(uns, q, nullptr);
    (void)create_shell_element(uns, TRI_3, t0, family);
    (void)create_shell_element(uns, TRI_3, t1, family);
  }
  for (element* e : c.elements) (void)delete_mesh_element(uns, e, nullptr);
  for (base_vertex* v : c.inner) delete_loose_vertex(v, &uns);
  base_vertex* apex = uns.new_vertex();
  apex->set_dim(3);
  apex->set_position(at);
  auto tetra = [&](base_vertex* a, base_vertex* b, base_vertex* d) {
    base_vertex* v[4] = {a, d, b, apex};  // the outward triangle turned inward, the apex last
    (void)create_mesh_element(uns, TETRA_4, v, c.family);
    ++counts.pieces;
  };
  for (const cavity_face& f : c.faces) {
    if (f.n == 3) {
      tetra(f.v[0], f.v[1], f.v[2]);
    } else if (f.cut == 0) {
      tetra(f.v[0], f.v[1], f.v[2]);
      tetra(f.v[0], f.v[2], f.v[3]);
    } else if (f.cut == 1) {
      tetra(f.v[1], f.v[2], f.v[3]);
      tetra(f.v[1], f.v[3], f.v[0]);
    } else {
      base_vertex* v[5] = {f.v[0], f.v[3], f.v[2], f.v[1], apex};
      (void)create_mesh_element(uns, PYRA_5, v, c.family);
      ++counts.pieces;
    }
  }
  ++counts.cavities;
  counts.removed += static_cast<int>(c.elements.size());
}

// The cavity's faces as the filler takes them (a split shell quad as its two triangles) and the
// pieces it gives back; false, the mesh untouched, when it gives none that fill the cavity soundly.
bool plan_filler_fill(const cavity_plan& c, const cavity_filler& filler, std::vector<base_vertex*>& wall_nodes,
                      cavity_pieces& pieces) {
  wall_nodes.clear();
  for (const cavity_face& f : c.faces) wall_nodes.insert(wall_nodes.end(), f.v, f.v + f.n);
  std::sort(wall_nodes.begin(), wall_nodes.end());
  wall_nodes.erase(std::unique(wall_nodes.begin(), wall_nodes.end()), wall_nodes.end());
  auto number = [&](base_vertex* v) {
    return static_cast<int>(std::lower_bound(wall_nodes.begin(), wall_nodes.end(), v) - wall_nodes.begin());
  };
  std::vector<cavity_wall_face> faces;
  for (const cavity_face& f : c.faces) {
    if (f.n == 4 && f.split) {
      const int s = f.cut;
      const int tris[2][3] = {{s, (s + 1) % 4, (s + 2) % 4}, {s, (s + 2) % 4, (s + 3) % 4}};
      for (const auto& t : tris) {
        cavity_wall_face w;
        for (int i = 0; i < 3; ++i) w.v[i] = number(f.v[t[i]]);
        faces.push_back(w);
      }
      continue;
    }
    cavity_wall_face w;
    w.n = f.n;
    for (int i = 0; i < f.n; ++i) w.v[i] = number(f.v[i]);
    faces.push_back(w);
  }
  // The nodes in the order of the cavity's faces, so the filler's input does not hang on where
  // the vertices lie in memory.
  std::vector<int> order(wall_nodes.size(), -1);
  std::vector<base_vertex*> ordered;
  for (cavity_wall_face& w : faces)
    for (int i = 0; i < w.n; ++i) {
      int& o = order[static_cast<std::size_t>(w.v[i])];
      if (o < 0) {
        o = static_cast<int>(ordered.size());
        ordered.push_back(wall_nodes[static_cast<std::size_t>(w.v[i])]);
      }
      w.v[i] = o;
    }
  wall_nodes = ordered;
  std::vector<vec3> at;
  at.reserve(wall_nodes.size());
  for (const base_vertex* v : wall_nodes) at.push_back(v->position());
  std::string why;
  return fill_cavity_with_filler(filler, at, faces, pieces, why);
}

void apply_filler_fill(unstruct_mesh& uns, const cavity_plan& c, const std::vector<base_vertex*>& wall_nodes,
                       const cavity_pieces& pieces, cavity_fill_counts& counts) {
  for (element* e : c.elements) (void)delete_mesh_element(uns, e, nullptr);
  for (base_vertex* v : c.inner) delete_loose_vertex(v, &uns);
  std::vector<base_vertex*> nodes = wall_nodes;
  for (const vec3& p : pieces.new_nodes) {
    base_vertex* v = uns.new_vertex();
    v->set_dim(3);
    v->set_position(p);
    nodes.push_back(v);
  }
  for (const int kind : {PYRA_5, TETRA_4}) {
    const std::vector<int>& list = kind == TETRA_4 ? pieces.tetras : pieces.pyramids;
    const std::size_t n = kind == TETRA_4 ? 4 : 5;
    for (std::size_t at = 0; at + n <= list.size(); at += n) {
      base_vertex* v[5];
      for (std::size_t i = 0; i < n; ++i) v[i] = nodes[static_cast<std::size_t>(list[at + i])];
      (void)create_mesh_element(uns, kind, v, c.family);
      ++counts.pieces;
    }
  }
  ++counts.cavities;
  ++counts.by_filler;
  counts.removed += static_cast<int>(c.elements.size());
}

bool touches(const element* e, const std::vector<base_vertex*>& sorted_vertices) {
  for (int i = 0; i < e->n_verts(); ++i)
    if (std::binary_search(sorted_vertices.begin(), sorted_vertices.end(), e->vert(i))) return true;
  return false;
}

// The cavity grown by one ring: its face neighbours (grow 1) or every element at a corner of its
// elements (grow 2 on), of the same family and at no coupled node.
void grow_cavity(cavity_plan& c, int grow, const std::vector<base_vertex*>& coupled) {
  std::vector<element*> added;
  for (element* e : c.elements) {
    if (grow == 1) {
      const outward_face_cycles fl = outward_faces_of(e);
      for (int k = 0; k < fl.n; ++k) {
        element* x;
        for (int i = vertex_incidence_first(fl.f[k].v[0], x); x; i = vertex_incidence_next(x, i))
          if (x != e && x->topo_dim() == 3 && holds_all(x, fl.f[k].v, fl.f[k].n)) added.push_back(x);
      }
    } else {
      for (int j = 0; j < e->n_verts(); ++j) {
        element* x;
        for (int i = vertex_incidence_first(e->vert(j), x); x; i = vertex_incidence_next(x, i))
          if (x->topo_dim() == 3) added.push_back(x);
      }
    }
  }
  for (element* x : added) {
    if (x->id() != c.family || touches(x, coupled) || in_cavity(c, x)) continue;
    c.elements.push_back(x);
    c.sorted.insert(std::lower_bound(c.sorted.begin(), c.sorted.end(), x), x);
  }
}

}  // namespace

void collect_coupled(coupling_info* ci, void* user) {
  auto* out = static_cast<std::vector<base_vertex*>*>(user);
  for (int i = 0, n = ci->n_coarse_entries(); i < n; ++i)
    if (ci->coarse[i]) out->push_back(ci->coarse[i]);
  for (int i = 0, n = ci->n_fine_entries(); i < n; ++i)
    if (ci->fine[i]) out->push_back(ci->fine[i]);
}

bool holds_all(const element* e, base_vertex* const* nodes, int n) {
  for (int k = 0; k < n; ++k)
    if (!holds(e, nodes[k])) return false;
  return true;
}

element* shell_on(base_vertex* const* nodes, int n) {
  element* e;
  for (int i = vertex_incidence_first(nodes[0], e); e; i = vertex_incidence_next(e, i))
    if (e->topo_dim() == 2 && e->n_verts() == n && holds_all(e, nodes, n)) return e;
  return nullptr;
}

cavity_fill_counts fill_element_cavities(unstruct_mesh& uns, const std::vector<element*>& elements, int rings,
                                         std::vector<element*>* left, const cavity_filler* filler,
                                         const cavity_fill_options& options) {
  cavity_fill_counts counts;
  std::vector<base_vertex*> coupled;
  uns.enumerate_couplings(collect_coupled, &coupled);
  std::sort(coupled.begin(), coupled.end());
  coupled.erase(std::unique(coupled.begin(), coupled.end()), coupled.end());
  // The elements of the list a filled cavity took (their storage may hold new pieces after).
  std::unordered_set<const element*> gone;
  constexpr std::size_t k_most = 160;
  std::vector<element*> refused;
  for (element* seed : elements) {
    if (gone.count(seed)) continue;
    bool filled = false;
    if (!touches(seed, coupled)) {
      cavity_plan c;
      c.elements.push_back(seed);
      c.sorted.push_back(seed);
      c.family = seed->id();
      for (int ring = 0; ring <= rings && !filled; ++ring) {
        if (ring > 0) grow_cavity(c, ring, coupled);
        if (c.elements.size() > k_most) break;
        vec3 apex;
        if (!describe_cavity(c, false, options.open_inside) || !plan_apex(c, apex)) continue;
        for (element* e : c.elements) gone.insert(e);
        apply_plan(uns, c, apex, counts);
        filled = true;
      }
    }
    if (!filled) refused.push_back(seed);
  }
  // What no one vertex fills goes to the filler, the smallest cavity first. Each try runs the
  // filler as a process of its own (some tens of milliseconds): a mesh folded in thousands of
  // places is not mended this way, the tries stop after a bounded number.
  constexpr int k_most_filler_runs = 200;
  int filler_runs = 0;
  for (element* seed : refused) {
    if (gone.count(seed)) continue;
    bool filled = false;
    if (filler && filler_runs < k_most_filler_runs && !touches(seed, coupled)) {
      cavity_plan c;
      c.elements.push_back(seed);
      c.sorted.push_back(seed);
      c.family = seed->id();
      std::vector<base_vertex*> wall_nodes;
      for (int ring = 1; ring <= rings && !filled; ++ring) {
        grow_cavity(c, ring, coupled);
        if (c.elements.size() > k_most) break;
        cavity_pieces pieces;
        if (!describe_cavity(c, true, options.open_inside) || filler_runs >= k_most_filler_runs) continue;
        ++filler_runs;
        if (!plan_filler_fill(c, *filler, wall_nodes, pieces)) continue;
        for (element* e : c.elements) gone.insert(e);
        apply_filler_fill(uns, c, wall_nodes, pieces, counts);
        filled = true;
      }
    }
    if (!filled && left) left->push_back(seed);
  }
  // An element of the list a later cavity took is not left.
  if (left) left->erase(std::remove_if(left->begin(), left->end(), [&](const element* e) { return gone.count(e) > 0; }),
                        left->end());
  return counts;
}

}  // namespace gridbrick
