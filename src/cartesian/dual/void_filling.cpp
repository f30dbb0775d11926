// Void filling of the dual mesh.
#include "cartesian/dual/void_filling.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cartesian/dual/element_apex_split.h"
#include "cartesian/convert/volume_elements.h"
#include "mesh/element.h"
#include "mesh/element_scan.h"
#include "mesh/element_type.h"
#include "mesh/orient.h"
#include "mesh/unstruct_mesh.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

bool face_is_open(base_vertex** face, int n) {
  element* on[2];
  return find_incident_elements(n, face, 2, on, nullptr) == 1;
}

// The side of the hexahedron (as hexa_side_elements numbers them) of each face in list order.
constexpr int k_side_of_face[6] = {4, 5, 2, 0, 3, 1};

// Faces of an element looked at by the passes of one face size: bit f set when its face f (in the
// face list's order) has that size and no other element. The kinds looked at have at most six
// faces; the bit is capped only so that no shift runs past the word.
struct open_face_search {
  int size;
  // For a hexahedron with eight distinct corners: the elements on each of its sides, found by two
  // incidence walks instead of a search per face (its faces come in the face list's order).
  int face = -1;
  int at = 0;
  int side_counts[6] = {0, 0, 0, 0, 0, 0};
  uint32_t open = 0;
};

int note_open_face(base_vertex** face, int n, void* user) {
  auto* c = static_cast<open_face_search*>(user);
  const int hexa_side = c->face < 0 ? -1 : c->face++;
  const int at = c->at++;
  if (n != c->size) return 0;
  const bool open = hexa_side >= 0 ? c->side_counts[k_side_of_face[hexa_side]] == 1 : face_is_open(face, n);
  if (open) c->open |= 1u << std::min(at, 31);
  return 0;
}

// The open faces of the size of an element the passes of that size look at (0 for the rest). It
// only reads the mesh.
uint32_t open_faces_of(element* e, int size) {
  const int t = e->type();
  const bool looked_at = size == 3 ? (t == TETRA_4 || t == PYRA_5 || t == PENTA_6)
                                   : (t == HEXA_8 || t == PYRA_5 || t == PENTA_6);
  if (!looked_at) return 0;
  open_face_search c{size};
  if (t == HEXA_8 && element_has_distinct_corners(e, 8)) {
    element* on[6][4];
    (void)hexa_side_elements(e, on, c.side_counts);
    c.face = 0;
  }
  (void)e->enumerate_faces(note_open_face, &c);
  return c.open;
}

// Every open face of the size adds 1 to the marks of its vertices. The searches, the cost, run on
// the workers; the marks are added afterwards on the calling thread, and being sums they come out
// the same in any order.
void count_open_faces(unstruct_mesh& mesh, int size, int threads) {
  const unsigned looked_at = size == 3 ? (1u << TETRA_4) | (1u << PYRA_5) | (1u << PENTA_6)
                                       : (1u << HEXA_8) | (1u << PYRA_5) | (1u << PENTA_6);
  const std::vector<element*> elements = elements_of_types(mesh, looked_at);
  std::vector<uint32_t> open(elements.size(), 0);
  auto search = [&](int first, int end) {
    for (int i = first; i < end; ++i) open[size_t(i)] = open_faces_of(elements[size_t(i)], size);
  };
  enumerate_chunks(static_cast<int>(elements.size()), element_scan_chunk, std::max(1, threads), search);
  struct marking {
    uint32_t open;
    int at = 0;
  };
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!open[i]) continue;
    marking m{open[i]};
    (void)elements[i]->enumerate_faces(
        [](base_vertex** face, int n, void* u) {
          auto& m = *static_cast<marking*>(u);
          if (m.open & (1u << std::min(m.at, 31)))
            for (int k = 0; k < n; ++k) face[k]->set_mark(face[k]->mark() + 1);
          ++m.at;
          return 0;
        },
        &m);
  }
}

// The vertices of the open faces around a centre vertex.
struct void_collector {
  int n = 0;
  base_vertex* v[8] = {};
  int max = 0;
  int aborted = 0;
  base_vertex* centre = nullptr;
  int face_type = TRI_3;
};

int collect_open_face_vertices(base_vertex** face, int n, void* user) {
  auto* c = static_cast<void_collector*>(user);
  if (c->aborted) return 0;
  bool has_centre = false;
  for (int i = 0; i < n && !has_centre; ++i) has_centre = face[i] == c->centre;
  if (!has_centre || !face_is_open(face, n)) return 0;
  if ((c->face_type == TRI_3 && n != 3) || (c->face_type == QUAD_4 && n != 4)) {
    c->aborted = 1;
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    bool seen = false;
    for (int j = 0; j < c->n && !seen; ++j) seen = c->v[j] == face[i];
    if (seen) continue;
    if (c->n + 1 > c->max) {
      c->aborted = 1;
      return 0;
    }
    c->v[c->n++] = face[i];
  }
  return 0;
}

// Collects around v over its incident elements (only tetrahedra, pyramids and prisms with
// volume_only); answers the family of the first element after which a vertex was held (-1 none).
int collect_void(base_vertex* v, void_collector& c, bool volume_only) {
  std::vector<element*> around;
  element* e = nullptr;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) around.push_back(e);
  int family = -1;
  for (element* el : around) {
    const int t = el->type();
    if (volume_only && t != TETRA_4 && t != PYRA_5 && t != PENTA_6) continue;
    (void)el->enumerate_faces(collect_open_face_vertices, &c);
    if (family < 0 && c.n > 0) family = el->id();
  }
  return family;
}

// Whether the void's vertices lie beyond every open face of the size (3 or 4) around the centre
// (as its holder's outward cycle): a true void. Three open triangles around a vertex may also be a
// convex corner of the volume's own surface (a graded cube's corner), whose fourth vertex lies
// behind them, and three open quadrilaterals the corner of one hexahedron at a convex corner of
// the domain (a box's corner), whose eighth vertex lies behind them; an element there would
// overlap its neighbours (or that hexahedron) and fold the surface over itself.
bool void_lies_beyond(base_vertex* centre, base_vertex* const* v, int n, int size = 3) {
  struct ctx {
    base_vertex* centre;
    base_vertex* const* v;
    int n;
    int size;
    bool beyond = true;
  } c{centre, v, n, size};
  element* e = nullptr;
  for (int i = vertex_incidence_first(centre, e); e && c.beyond; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 3) continue;
    (void)e->enumerate_oriented_faces(
        [](base_vertex** f, int m, void* u) {
          auto* c = static_cast<ctx*>(u);
          if (m != c->size || !c->beyond || std::count(f, f + m, c->centre) == 0) return 0;
          // The oriented faces run round their corners; the face search takes a quadrilateral in
          // the bit-coded order, with its diagonals at 0-3 and 1-2.
          base_vertex* coded[4] = {f[0], f[1], m == 4 ? f[3] : f[2], m == 4 ? f[2] : nullptr};
          if (!face_is_open(coded, m)) return 0;
          for (int k = 0; k < c->n; ++k) {
            if (std::count(f, f + m, c->v[k])) continue;
            const vec3 w = c->v[k]->position();
            double side = tetra_volume6(f[0]->position(), f[1]->position(), f[2]->position(), w);
            if (m == 4) side += tetra_volume6(f[0]->position(), f[2]->position(), f[3]->position(), w);
            if (side <= 0.0) c->beyond = false;
          }
          return 0;
        },
        &c);
  }
  return c.beyond;
}

// The base of the pyramid whose sides are the four open triangles around the apex, in cyclic
// order, turned so that each side runs opposite to the triangle's holder: a holder's outward
// triangle (a, b, apex) is the pyramid's side (b, a, apex), whose base edge runs from b to a.
// False unless the triangles' far edges close one cycle through four corners.
bool pyramid_base_of_open_sides(base_vertex* apex, base_vertex* base[4]) {
  struct ctx {
    base_vertex* apex;
    base_vertex* from[4];
    base_vertex* to[4];
    int n = 0;
    bool bad = false;
  } c{apex, {}, {}};
  element* e = nullptr;
  for (int i = vertex_incidence_first(apex, e); e && !c.bad; i = vertex_incidence_next(e, i)) {
    const int t = e->type();
    if (t != TETRA_4 && t != PYRA_5 && t != PENTA_6) continue;
    (void)e->enumerate_oriented_faces(
        [](base_vertex** f, int m, void* u) {
          auto* c = static_cast<ctx*>(u);
          if (m != 3 || c->bad) return 0;
          int at = 0;
          while (at < 3 && f[at] != c->apex) ++at;
          if (at == 3 || !face_is_open(f, 3)) return 0;
          if (c->n == 4) {
            c->bad = true;
            return 0;
          }
          // (a, b, apex) in the holder's turn.
          c->from[c->n] = f[(at + 2) % 3];
          c->to[c->n] = f[(at + 1) % 3];
          ++c->n;
          return 0;
        },
        &c);
  }
  if (c.bad || c.n != 4) return false;
  base[0] = c.from[0];
  for (int k = 1; k < 4; ++k) {
    int j = 0;
    while (j < 4 && c.from[j] != base[k - 1]) ++j;
    if (j == 4) return false;
    base[k] = c.to[j];
  }
  // The cycle closes on four distinct corners.
  int last = 0;
  while (last < 4 && c.from[last] != base[3]) ++last;
  if (last == 4 || c.to[last] != base[0]) return false;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < i; ++j)
      if (base[i] == base[j]) return false;
  return true;
}

bool joined(base_vertex* a, base_vertex* b) {
  element* e = nullptr;
  for (int i = vertex_incidence_first(a, e); e; i = vertex_incidence_next(e, i))
    if (e->has_edge(a, b)) return true;
  return false;
}

struct neighbor_list {
  std::vector<base_vertex*> v;
};

// Vertices per chunk of the mark passes over the vertex list.
constexpr int vertex_mark_chunk = 4096;

// One pass: counts the open faces of the size, then runs the filler over the vertices in list
// order. A filler takes only a vertex on open faces (one of a mark the count gave it), and the
// fills change no mark, so the vertices on no open face are passed over on the workers first.
int filling_pass(unstruct_mesh& mesh, int size, int (*filler)(unstruct_mesh&, base_vertex*), int threads) {
  std::vector<base_vertex*> vertices;
  vertices.reserve(static_cast<std::size_t>(std::max(0, mesh.n_vertices())));
  (void)mesh.enumerate_vertices(append_vertex, &vertices);
  const int n = static_cast<int>(vertices.size());
  threads = std::max(1, threads);
  auto unmark = [&](int first, int end) {
    for (int i = first; i < end; ++i) vertices[static_cast<std::size_t>(i)]->set_mark(0);
  };
  enumerate_chunks(n, vertex_mark_chunk, threads, unmark);
  count_open_faces(mesh, size, threads);
  std::vector<std::vector<base_vertex*>> open(static_cast<std::size_t>(chunk_count(n, vertex_mark_chunk)));
  auto pick = [&](int first, int end) {
    std::vector<base_vertex*>& mine = open[static_cast<std::size_t>(first / vertex_mark_chunk)];
    for (int i = first; i < end; ++i)
      if (vertices[static_cast<std::size_t>(i)]->mark() > 0) mine.push_back(vertices[static_cast<std::size_t>(i)]);
  };
  enumerate_chunks(n, vertex_mark_chunk, threads, pick);
  int filled = 0;
  for (const std::vector<base_vertex*>& part : open)
    for (base_vertex* v : part) filled += filler(mesh, v);
  return filled;
}

// Answers the number filled over all passes.
int repeat_passes(unstruct_mesh& mesh, int size, int (*filler)(unstruct_mesh&, base_vertex*), const char* line,
                  int threads) {
  int total = 0;
  for (;;) {
    const int filled = filling_pass(mesh, size, filler, threads);
    if (filled <= 0) break;
    message_printer()(line, filled);
    total += filled;
  }
  return total;
}

}  // namespace

int fill_valence3_void(unstruct_mesh& uns, base_vertex* v) {
  if (v->mark() != 3) return 0;
  void_collector c;
  c.max = 4;
  c.centre = v;
  const int family = collect_void(v, c, false);
  if (c.aborted || c.n != 4 || !void_lies_beyond(v, c.v, c.n)) return 0;
  return create_volume_element(uns, 4, c.v, family, 1) ? 1 : 0;
}

int fill_valence4_void(unstruct_mesh& uns, base_vertex* v) {
  if (v->dim() != 3 || v->mark() != 4) return 0;
  void_collector c;
  c.max = 5;
  c.centre = v;
  const int family = collect_void(v, c, true);
  // Four open triangles around a vertex are also the open sides of a lone pyramid on its apex
  // (its base on a neighbour): its corners lie behind them, and a pyramid made there would be a
  // second copy of it.
  if (c.aborted || c.n != 5 || !void_lies_beyond(v, c.v, c.n)) return 0;
  // The four open triangles are the pyramid's sides, so the centre is its apex. Chosen by the
  // best base instead, the apex may go to another corner, and the base then lies on two of those
  // triangles: a quad against two triangles, which no neighbour shares. The base runs round the
  // far edges of those triangles, in the turn opposite to their holders' (the cycle of the corners
  // is read from the triangles, not from their points: a void between graded cells can be so bent
  // that the corners' plane order crosses that cycle, and the pyramid then holds two sides no
  // neighbour has, turned inside out).
  base_vertex* p[5];
  if (!pyramid_base_of_open_sides(v, p)) return 0;
  p[4] = v;
  // Where the base is already two open triangles of elements beyond it (a quad cut by the fan of
  // a hexahedron across the void), the void is two tetrahedra on that cut.
  for (int d = 0; d < 2; ++d) {
    base_vertex* t0[3] = {p[d], p[d + 1], p[(d + 2) % 4]};
    base_vertex* t1[3] = {p[d], p[(d + 2) % 4], p[(d + 3) % 4]};
    if (!face_is_open(t0, 3) || !face_is_open(t1, 3)) continue;
    base_vertex* a[4] = {t0[0], t0[1], t0[2], v};
    base_vertex* b[4] = {t1[0], t1[1], t1[2], v};
    const int made = (create_volume_element(uns, 4, a, family, 1) ? 1 : 0) + (create_volume_element(uns, 4, b, family, 1) ? 1 : 0);
    return made > 0 ? 1 : 0;
  }
  return create_volume_element(uns, 5, p, family, 0) ? 1 : 0;
}

int fill_polyN7_void(unstruct_mesh& uns, base_vertex* v) {
  if (v->mark() != 3) return 0;
  void_collector c;
  c.max = 7;
  c.centre = v;
  c.face_type = QUAD_4;
  const int family = collect_void(v, c, false);
  if (c.aborted || c.n != 7 || !void_lies_beyond(v, c.v, c.n, 4)) return 0;
  auto collected = [&](base_vertex* w) {
    for (int i = 0; i < c.n; ++i)
      if (c.v[i] == w) return true;
    return false;
  };
  neighbor_list nb;
  (void)v->for_each_neighbor([](base_vertex*, base_vertex* w, void* u) { static_cast<neighbor_list*>(u)->v.push_back(w); },
                             &nb);
  base_vertex* a[3] = {nullptr, nullptr, nullptr};
  int na = 0;
  for (base_vertex* w : nb.v)
    if (na < 3 && collected(w)) a[na++] = w;
  base_vertex* b[3] = {nullptr, nullptr, nullptr};
  int nbv = 0;
  for (int i = 0; i < c.n; ++i) {
    base_vertex* w = c.v[i];
    if (w == v || w == a[0] || (na > 1 && w == a[1]) || (na > 2 && w == a[2])) continue;
    if (nbv < 3) b[nbv] = w;
    ++nbv;
  }
  if (na != 3 || nbv != 3) return 0;
  int bs = -1;
  for (int i = 0; i < 3; ++i)
    if (joined(b[i], b[(i + 1) % 3]) && joined(b[i], b[(i + 2) % 3])) bs = i;
  if (bs < 0) return 0;
  int as = -1;
  for (int i = 0; i < 3 && as < 0; ++i)
    if (!joined(a[i], b[bs])) as = i;
  if (as < 0) return 0;
  base_vertex* prism[6];
  int nv = 0;
  prism[nv++] = v;
  for (int i = 0; i < 3; ++i)
    if (i != as) prism[nv++] = a[i];
  prism[nv++] = a[as];
  for (int i = 0; i < 3; ++i)
    if (i != bs) prism[nv++] = b[i];
  GB_ASSERT(nv == 6 && "nv == 6");
  base_vertex* pyramid[5];
  nv = 0;
  for (int i = 0; i < 3; ++i)
    if (i != as) pyramid[nv++] = a[i];
  for (int i = 0; i < 3; ++i)
    if (i != bs) pyramid[nv++] = b[i];
  pyramid[nv++] = b[bs];
  GB_ASSERT(nv == 5 && "nv == 5");
  const bool made_prism = create_volume_element(uns, 6, prism, family, 1) != nullptr;
  const bool made_pyramid = create_volume_element(uns, 5, pyramid, family, 1) != nullptr;
  return made_prism || made_pyramid ? 1 : 0;
}

void fill_polyN7_voids(unstruct_mesh& mesh, int threads) {
  (void)repeat_passes(mesh, 4, fill_polyN7_void, "Num. of polyN7 voids filled = %d\n", threads);
}

void fill_voids(unstruct_mesh& mesh, int threads) {
  fill_polyN7_voids(mesh, threads);
  // The last polyN7 pass filled nothing on this mesh. When the valence passes leave it as it is,
  // the second polyN7 sweep would count the same open quads and fill nothing again: its vertex
  // marks (the open-quad counts) are put back in place of that full sweep over the elements.
  std::vector<int> quad_marks;
  (void)mesh.enumerate_vertices([](base_vertex* v, void* u) { static_cast<std::vector<int>*>(u)->push_back(v->mark()); },
                                &quad_marks);
  int filled = repeat_passes(mesh, 3, fill_valence3_void, "Num. of valence3 voids filled = %d\n", threads);
  filled += repeat_passes(mesh, 3, fill_valence4_void, "Num. of valence4 voids filled = %d\n", threads);
  if (filled > 0) {
    fill_polyN7_voids(mesh, threads);
    return;
  }
  struct restore {
    const std::vector<int>* marks;
    std::size_t at;
  } r{&quad_marks, 0};
  (void)mesh.enumerate_vertices(
      [](base_vertex* v, void* u) {
        auto* r = static_cast<restore*>(u);
        v->set_mark((*r->marks)[r->at++]);
      },
      &r);
}

namespace {

// Whether the cycle g of three is (a, b, c) turned round.
bool same_triangle(base_vertex* const* g, const base_vertex* a, const base_vertex* b, const base_vertex* c) {
  for (int r = 0; r < 3; ++r)
    if (g[r] == a && g[(r + 1) % 3] == b && g[(r + 2) % 3] == c) return true;
  return false;
}

// The one element other than self holding the triangle (a, b, c) as a face with its cycle
// reversed, else null; null as well when any other element holds it the same way (the cut would
// crowd the face).
element* opposite_triangle_holder(element* self, base_vertex* a, base_vertex* b, base_vertex* c) {
  base_vertex* t[3] = {a, b, c};
  constexpr int max_holders = 4;
  element* on[max_holders];
  const int n = elements_holding(t, 3, on, max_holders);
  if (n > max_holders) return nullptr;
  element* found = nullptr;
  for (int i = 0; i < n; ++i) {
    if (on[i] == self) continue;
    const face_cycles f = element_face_cycles(on[i]);
    for (int k = 0; k < f.n; ++k) {
      if (f.size[k] != 3) continue;
      base_vertex* g[3];
      for (int m = 0; m < 3; ++m) g[m] = on[i]->vert(f.corner[k][m]);
      if (same_triangle(g, a, b, c)) return nullptr;
      if (!same_triangle(g, a, c, b)) continue;
      if (found) return nullptr;
      found = on[i];
    }
  }
  return found;
}

// Whether an element other than self has the four corners as one of its quad faces.
bool quad_held_elsewhere(element* self, base_vertex* const* q) {
  constexpr int max_holders = 8;
  element* on[max_holders];
  const int n = elements_holding(q, 4, on, max_holders);
  if (n > max_holders) return true;  // more than any sound mesh has: left alone
  for (int i = 0; i < n; ++i) {
    if (on[i] == self) continue;
    const face_cycles f = element_face_cycles(on[i]);
    for (int k = 0; k < f.n; ++k) {
      if (f.size[k] != 4) continue;
      int same = 0;
      for (int m = 0; m < 4; ++m)
        for (int r = 0; r < 4; ++r) same += on[i]->vert(f.corner[k][m]) == q[r];
      if (same == 4) return true;
    }
  }
  return false;
}

}  // namespace

int close_split_quad_gaps(unstruct_mesh& mesh) {
  std::vector<element*> candidates;
  (void)mesh.enumerate_elements(
      0,
      [](element* e, void* u) {
        if (e->topo_dim() == 3 && e->type() != TETRA_4) static_cast<std::vector<element*>*>(u)->push_back(e);
      },
      &candidates);
  int split = 0;
  split_plan plan;
  for (element* e : candidates) {
    const face_cycles faces = element_face_cycles(e);
    quad_cut cuts[6];
    int n = 0;
    for (int k = 0; k < faces.n; ++k) {
      if (faces.size[k] != 4) continue;
      const int* q = faces.corner[k];
      base_vertex* v[4];
      for (int i = 0; i < 4; ++i) v[i] = e->vert(q[i]);
      if (quad_held_elsewhere(e, v)) continue;
      for (int d = 0; d < 2; ++d) {
        // The diagonal from corner d to corner d + 2, and the triangles on its two sides.
        if (!opposite_triangle_holder(e, v[d], v[d + 1], v[d + 2]) ||
            !opposite_triangle_holder(e, v[d], v[d + 2], v[(d + 3) % 4]))
          continue;
        quad_cut& cut = cuts[n++];
        cut.e = e;
        for (int i = 0; i < 4; ++i) cut.corner[i] = q[(d + 1 + i) % 4];  // first: off the diagonal
        break;
      }
    }
    if (n > 0 && choose_matching_split(e, cuts, n, plan)) {
      apply_split(mesh, e, plan);
      ++split;
    }
  }
  return split;
}

}  // namespace gridbrick
