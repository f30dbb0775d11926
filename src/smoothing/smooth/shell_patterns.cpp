// Quad-dominant shell patterns.
#include "smoothing/smooth/shell_patterns.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <vector>

#include "geometry/curve_projection.h"
#include "geometry/projection.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "quality/face_warp.h"
#include "quality/quad_face_quality.h"
#include "quality/quad_quality.h"
#include "smoothing/smooth/moving_node.h"
#include "smoothing/smooth/shell_nodes.h"
#include "smoothing/smooth/shell_repairs.h"
#include "smoothing/smooth/shell_worst.h"
#include "smoothing/smoother_mesh/edits/edge_collapse.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "utils/gridbrick_error.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

bool connected(const element* e) { return e->n_verts() > 0 && e->vert(0) != nullptr; }

struct shell_counts {
  int quads = 0, tris = 0, bars = 0, volume = 0;
};

shell_counts count_shell_elements(const base_vertex* v) {
  shell_counts c;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    switch (e->type()) {
      case QUAD_4: ++c.quads; break;
      case TRI_3: ++c.tris; break;
      case BAR_2: ++c.bars; break;
      case NODE: break;
      default: ++c.volume; break;
    }
  }
  return c;
}

int degree(const base_vertex* v) {
  const shell_counts c = count_shell_elements(v);
  return c.quads + c.tris;
}

// Positions of four cyclic corners (tensor order for the double-precision measures).
void tensor_points(const f3 cyc[4], vec3 out[4]) {
  for (int c = 0; c < 4; ++c) out[quad_cyclic(c)] = vec3(cyc[c][0], cyc[c][1], cyc[c][2]);
}

float quad_min_quality(const f3 cyc[4]) {
  vec3f p[4];
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 3; ++k) p[c][k] = cyc[c][k];
  vec3 t[4];
  tensor_points(cyc, t);
  return std::min(combined_element_quality(p, -1), float(quad_angle_quality(t)));
}

// The smaller of 0.25 and the worst quad quality the shell had when the patterns started (0
// without quads): no quad a pattern makes or reshapes may fall below it, so the patterns never
// lower a shell's worst quad below what it was, the bound the node moves keep too. The patterns
// run on the calling thread only.
float quad_floor = 0.0f;

float rated_quality(const f3 cyc[4]) {
  vec3f p[4];
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 3; ++k) p[c][k] = cyc[c][k];
  return quad_aspect_func ? quad_aspect_func(p, -1) : combined_element_quality(p, -1);
}

bool above_floor(const f3 cyc[4]) { return quad_floor <= 0.0f || rated_quality(cyc) >= quad_floor; }

float face_quality(const f3 cyc[4]) {
  vec3 t[4];
  tensor_points(cyc, t);
  return float(quad_face_quality(t));
}

float angle_quality(const f3 cyc[4]) {
  vec3 t[4];
  tensor_points(cyc, t);
  return float(quad_angle_quality(t));
}

void corner_points(base_vertex* const cyc[4], f3 out[4]) {
  for (int c = 0; c < 4; ++c) out[c] = pos3(cyc[c]);
}

// The element's nodes in cyclic order.
int cyclic_nodes(const element* e, base_vertex* out[4]) {
  if (e->type() == QUAD_4) {
    quad_cyclic_corners(e, out);
    return 4;
  }
  for (int k = 0; k < e->n_verts() && k < 4; ++k) out[k] = e->vert(k);
  return e->n_verts();
}

// 1 when the cycle runs the edge u -> w, -1 when w -> u, 0 when it has no such edge.
int edge_direction(base_vertex* const* cyc, int n, const base_vertex* u, const base_vertex* w) {
  for (int k = 0; k < n; ++k) {
    if (cyc[k] == u && cyc[(k + 1) % n] == w) return 1;
    if (cyc[k] == w && cyc[(k + 1) % n] == u) return -1;
  }
  return 0;
}

void reverse_cycle(base_vertex** cyc, int n) {
  for (int a = 1, b = n - 1; a < b; ++a, --b) std::swap(cyc[a], cyc[b]);
}

// Turns a new cycle to run like the element it replaces, which shares an edge with it; false when
// no edge is shared.
bool orient_like(const element* old, base_vertex** cyc, int n) {
  base_vertex* o[4];
  const int no = cyclic_nodes(old, o);
  for (int k = 0; k < no; ++k) {
    const int d = edge_direction(cyc, n, o[k], o[(k + 1) % no]);
    if (d == 0) continue;
    if (d < 0) reverse_cycle(cyc, n);
    return true;
  }
  return false;
}

f3 project_to_curves(const f3& p) {
  float out[3], tan[3];
  int id = -1;
  if (pj_project_to_curves_unlimited_f(p.x, out, tan, &id, nullptr)) return f3(out);
  return p;
}

f3 project_to_surfaces(const f3& p) {
  float out[3], n[3];
  int id = -1;
  if (pj_project_to_surfaces_f(p.x, FLT_MAX, out, n, &id)) return f3(out);
  return p;
}

// The node's ring of its recorded elements in order: ring[k] and ring[k + 1] bound elems[k].
struct ordered_ring {
  int n = 0;
  bool open = true;
  base_vertex* ring[MOVING_NODE_MAX + 1];
  element* elems[MOVING_NODE_MAX];
};

bool order_records(const moving_node& m, ordered_ring& out) {
  element* es[MOVING_NODE_MAX];
  base_vertex* pairs[MOVING_NODE_MAX][2];
  for (int i = 0; i < m.count; ++i) {
    element* e = m.rec[i].e;
    base_vertex* c[4];
    const int n = cyclic_nodes(e, c);
    int at = -1;
    for (int k = 0; k < n; ++k)
      if (c[k] == m.node) at = k;
    if (at < 0) return false;
    es[i] = e;
    pairs[i][0] = c[(at + 1) % n];
    pairs[i][1] = c[(at + n - 1) % n];
  }
  int open = 1;
  if (order_edge_ring(m.count, es, pairs, out.ring, out.elems, &open)) return false;
  out.n = m.count;
  out.open = open != 0;
  return true;
}

bool one_family(const moving_node& m) {
  for (int i = 1; i < m.count; ++i)
    if (m.rec[i].e->id() != m.rec[0].e->id()) return false;
  return m.count > 0;
}

int count_type(const moving_node& m, int type) {
  int n = 0;
  for (int i = 0; i < m.count; ++i) n += m.rec[i].type == type;
  return n;
}

// The bars at v (at most two); -1 when v has more.
int bars_at(base_vertex* v, element* bars[2]) {
  int n = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() != BAR_2) continue;
    if (n == 2) return -1;
    bars[n++] = e;
  }
  return n;
}

base_vertex* bar_far(const element* bar, const base_vertex* v) { return bar->vert(0) == v ? bar->vert(1) : bar->vert(0); }

bool contains(const element* e, const base_vertex* v) { return corner_index(e, v) >= 0; }

void replace_corner(element* e, base_vertex* from, base_vertex* to, int family) {
  base_vertex* c[4];
  const int n = cyclic_nodes(e, c);
  for (int k = 0; k < n; ++k)
    if (c[k] == from) c[k] = to;
  e->disconnect(0);
  reconnect_shell(e, c, family);
}

}  // namespace

bool boundary_triangle_pattern(moving_node& m, unstruct_mesh* mesh, int, float min_edge_len) {
  if (!m.selected_open || !m.full_open || m.count != 3) return false;
  if (count_type(m, TRI_3) != 1 || count_type(m, QUAD_4) != 2 || !one_family(m)) return false;
  base_vertex* v = m.node;
  const shell_counts sc = count_shell_elements(v);
  if (sc.tris != 1 || sc.quads != 2 || sc.bars != 2 || sc.volume != 0) return false;
  element* bars[2];
  if (bars_at(v, bars) != 2 || bars[0]->id() != bars[1]->id()) return false;
  ordered_ring r;
  if (!order_records(m, r) || !r.open) return false;
  base_vertex* c0 = r.ring[0];
  base_vertex* c3 = r.ring[3];
  element* tri = nullptr;
  for (int k = 0; k < 3; ++k)
    if (r.elems[k]->type() == TRI_3) tri = r.elems[k];
  if (!tri) return false;
  for (element* b : bars)
    if (bar_far(b, v) != c0 && bar_far(b, v) != c3) return false;
  element* quad_c3 = nullptr;
  for (int k = 0; k < 3; ++k) {
    element* e = r.elems[k];
    if (e->type() != QUAD_4) continue;
    if (!contains(e, c0) && !contains(e, c3)) return false;
    if (contains(e, c3)) quad_c3 = e;
  }
  // Never with the default min_edge_len (FLT_MAX): 3 x FLT_MAX is infinite.
  const float t = dist3(pos3(c0), pos3(c3));
  if (!(double(t) >= 3.0 * double(min_edge_len))) return false;
  if (!quad_c3) return false;
  const f3 here = pos3(v);
  const f3 at_node = project_to_curves(here + (pos3(c0) - here) * (1.0f / 3.0f));
  const f3 at_new = project_to_curves(here + (pos3(c3) - here) * (1.0f / 3.0f));
  base_vertex* nv = mesh->new_vertex();
  nv->set_dim(1);
  nv->set_position_single(at_new.x);
  v->set_position_single(at_node.x);
  const int family = tri->id();
  base_vertex* tc[3];
  (void)cyclic_nodes(tri, tc);
  int at = 0;
  while (tc[at] != v) ++at;
  base_vertex* a = tc[(at + 1) % 3];
  base_vertex* b = tc[(at + 2) % 3];
  // The new node sits beside the triangle corner that the quad at c3 shares.
  base_vertex* quad_nodes[4];
  if (contains(quad_c3, b)) {
    base_vertex* q[4] = {v, a, b, nv};
    for (int k = 0; k < 4; ++k) quad_nodes[k] = q[k];
  } else {
    base_vertex* q[4] = {v, nv, a, b};
    for (int k = 0; k < 4; ++k) quad_nodes[k] = q[k];
  }
  const int side = corner_index(quad_c3, c3), index = corner_index(quad_c3, v);
  GB_ASSERT(side != -1 && index != -1);
  delete_shell(mesh, tri);
  (void)connect_shell(mesh, QUAD_4, quad_nodes, family);
  replace_corner(quad_c3, v, nv, quad_c3->id());
  const int bar_family = bars[0]->id();
  for (element* bar : bars) {
    const bool to_c3 = bar_far(bar, v) == c3;
    base_vertex* n2[2] = {to_c3 ? nv : v, to_c3 ? c3 : c0};
    bar->disconnect(0);
    bar->connect(n2, bar->number(), bar_family);
  }
  element* nb = mesh->new_element(BAR_2);
  base_vertex* n3[2] = {v, nv};
  nb->connect(n3, nb->number(), bar_family);
  return true;
}

bool two_triangle_node_pattern(moving_node& m, unstruct_mesh* mesh, int) {
  if (m.selected_open || m.full_open || m.count != 4) return false;
  if (count_type(m, TRI_3) != 2 || count_type(m, QUAD_4) != 2 || !one_family(m)) return false;
  base_vertex* v = m.node;
  const shell_counts sc = count_shell_elements(v);
  if (sc.tris != 2 || sc.quads != 2 || sc.volume != 0 || (sc.bars != 0 && sc.bars != 2)) return false;
  element* bars[2] = {nullptr, nullptr};
  const int nb = bars_at(v, bars);
  if (nb == 2 && bars[0]->id() != bars[1]->id()) return false;
  ordered_ring r;
  if (!order_records(m, r) || r.open || r.n != 4) return false;
  element* quads[2];
  element* tris[2];
  int nq = 0, nt = 0;
  for (int k = 0; k < 4; ++k) (r.elems[k]->type() == QUAD_4 ? quads[nq++] : tris[nt++]) = r.elems[k];
  int d[4];
  for (int k = 0; k < 4; ++k) {
    if (contains(quads[0], r.ring[k]) == contains(quads[1], r.ring[k])) return false;
    d[k] = degree(r.ring[k]);
  }
  const int family = quads[0]->id();
  int p1 = -1, p2 = -1;
  bool alternative = false;
  for (int j = 0; j < 2 && p1 < 0; ++j)
    if (d[j] == 5 && d[j + 1] == 4 && d[(j + 2) % 4] == 5 && d[(j + 3) % 4] == 4) {
      p1 = j + 1;
      p2 = (j + 3) % 4;
    }
  if (p1 < 0) {
    for (int k = 0; k < 4 && !alternative; ++k)
      if (r.ring[k]->dim() == 2 && d[k] < 4) alternative = true;
    if (!alternative) {
      int hist[6] = {};
      for (int k = 0; k < 4; ++k)
        if (d[k] >= 0 && d[k] < 6) ++hist[d[k]];
      if (hist[2] == 1 && hist[3] == 1 && hist[4] == 1 && hist[5] == 1) {
        for (int k = 0; k < 4; ++k)
          if (d[k] == 4) p1 = k;
        p2 = (p1 + 2) % 4;
        if (d[p2] != 2) return false;
      } else if (hist[2] == 2 && hist[3] == 2) {
        for (int k = 0; k < 4 && p1 < 0; ++k)
          if (d[k] == 2 && d[(k + 2) % 4] == 2) {
            p1 = k;
            p2 = (k + 2) % 4;
          }
        if (p1 < 0) return false;
      } else if (nb == 0) {
        alternative = true;
      }
    }
  }
  if (p1 >= 0) {
    base_vertex* P1 = r.ring[p1];
    base_vertex* P2 = r.ring[p2];
    if (nb == 2) {
      base_vertex* f0 = bar_far(bars[0], v);
      base_vertex* f1 = bar_far(bars[1], v);
      if (!((f0 == P1 && f1 == P2) || (f0 == P2 && f1 == P1))) return false;
    }
    base_vertex* nq[2][4];
    f3 pts[2][4];
    float new_face = FLT_MAX, old_face = FLT_MAX;
    for (int q = 0; q < 2; ++q) {
      base_vertex* c[4];
      quad_cyclic_corners(quads[q], c);
      f3 op[4];
      corner_points(c, op);
      old_face = std::min(old_face, face_quality(op));
      base_vertex* other = contains(quads[q], P1) ? P2 : P1;
      for (int k = 0; k < 4; ++k) nq[q][k] = c[k] == v ? other : c[k];
      corner_points(nq[q], pts[q]);
      if (!(angle_quality(pts[q]) > 0.02f) || !above_floor(pts[q])) return false;
      new_face = std::min(new_face, face_quality(pts[q]));
    }
    if (new_face < 0.1f && new_face < old_face) return false;
    for (element* t : tris) delete_shell(mesh, t);
    for (int q = 0; q < 2; ++q) {
      quads[q]->disconnect(0);
      reconnect_shell(quads[q], nq[q], family);
    }
    if (nb == 2) {
      const int bf = bars[0]->id();
      base_vertex* n2[2] = {P1, P2};
      bars[0]->disconnect(0);
      bars[0]->connect(n2, bars[0]->number(), bf);
      delete_shell(mesh, bars[1]);
    }
    return true;
  }
  if (!alternative) return false;
  for (int i = 0; i < 4; ++i) {
    if (!(d[i] == 5 && d[(i + 1) % 4] == 5 && d[(i + 2) % 4] == 4 && d[(i + 3) % 4] == 4)) continue;
    base_vertex* Ri = r.ring[i];
    base_vertex* Ri1 = r.ring[(i + 1) % 4];
    element* Q = nullptr;
    for (element* q : quads)
      if (contains(q, Ri) && contains(q, Ri1)) Q = q;
    if (!Q) return false;
    base_vertex* qc[4];
    quad_cyclic_corners(Q, qc);
    int at = 0;
    while (qc[at] != v) ++at;
    base_vertex* a = qc[(at + 2) % 4];
    base_vertex* first[4] = {r.ring[(i + 3) % 4], Ri, a, v};
    base_vertex* second[4] = {r.ring[(i + 2) % 4], Ri1, a, v};
    for (base_vertex** cyc : {first, second}) {
      const int dir = edge_direction(qc, 4, cyc[1], cyc[2]);
      if (dir == 0)
        shell_printer("couldn't orient quad!\n");
      else if (dir < 0)
        reverse_cycle(cyc, 4);
      f3 pts[4];
      corner_points(cyc, pts);
      if (face_quality(pts) < 0.1f || !(angle_quality(pts) > 0.02f) || !above_floor(pts)) return false;
    }
    for (element* t : tris) delete_shell(mesh, t);
    Q->disconnect(0);
    reconnect_shell(Q, first, family);
    (void)connect_shell(mesh, QUAD_4, second, family);
    return true;
  }
  return false;
}

namespace {

// A node's shell elements walked around it: nb[k] and nb[k + 1] are the node's edge neighbours in
// elems[k]; opp[k] is a quad's corner opposite the node (null for a triangle).
constexpr int ROW_FAN_MAX = 6;

struct node_fan {
  int n = 0;
  base_vertex* nb[ROW_FAN_MAX + 1];
  element* elems[ROW_FAN_MAX];
  base_vertex* opp[ROW_FAN_MAX];
};

// The node's shell elements, each with its two edge neighbours; false at a volume element, more than
// ROW_FAN_MAX shell elements, bars other than none or two, or elements of more than one family.
struct row_node_elems {
  int n = 0, bars = 0;
  element* e[ROW_FAN_MAX];
  base_vertex* a[ROW_FAN_MAX];
  base_vertex* b[ROW_FAN_MAX];
  base_vertex* o[ROW_FAN_MAX];
  element* bar[2];
};

bool gather_row_node(base_vertex* v, int family, row_node_elems& out) {
  out.n = out.bars = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    const int t = e->type();
    if (t == NODE) continue;
    if (t == BAR_2) {
      if (out.bars == 2) return false;
      out.bar[out.bars++] = e;
      continue;
    }
    if ((t != TRI_3 && t != QUAD_4) || out.n == ROW_FAN_MAX || e->id() != family) return false;
    base_vertex* c[4];
    const int nc = cyclic_nodes(e, c);
    int at = -1;
    for (int k = 0; k < nc; ++k)
      if (c[k] == v) at = k;
    if (at < 0) return false;
    out.e[out.n] = e;
    out.a[out.n] = c[(at + 1) % nc];
    out.b[out.n] = c[(at + nc - 1) % nc];
    out.o[out.n] = nc == 4 ? c[(at + 2) % 4] : nullptr;
    ++out.n;
  }
  return out.bars == 0 || out.bars == 2;
}

// Walks the node's elements from neighbour s through element `first` (an index into g) round the
// node; false when the ring is open or leaves elements out.
bool walk_fan(const row_node_elems& g, base_vertex* s, int first, node_fan& f) {
  f.n = 0;
  base_vertex* at = s;
  int k = first;
  bool used[ROW_FAN_MAX] = {};
  while (true) {
    if (f.n == g.n || used[k]) return false;
    used[k] = true;
    base_vertex* other = g.a[k] == at ? g.b[k] : g.b[k] == at ? g.a[k] : nullptr;
    if (!other) return false;
    f.nb[f.n] = at;
    f.elems[f.n] = g.e[k];
    f.opp[f.n] = g.o[k];
    ++f.n;
    at = other;
    if (at == s) break;
    int next = -1;
    for (int j = 0; j < g.n; ++j)
      if (!used[j] && (g.a[j] == at || g.b[j] == at)) {
        if (next >= 0) return false;
        next = j;
      }
    if (next < 0) return false;
    k = next;
  }
  f.nb[f.n] = s;
  return f.n == g.n;
}

// Runs a new cycle against the element on the other side of a shared edge; false when none is shared.
bool orient_against(const element* other, base_vertex** cyc, int n) {
  base_vertex* o[4];
  const int no = cyclic_nodes(other, o);
  for (int k = 0; k < no; ++k) {
    const int d = edge_direction(cyc, n, o[k], o[(k + 1) % no]);
    if (d == 0) continue;
    if (d > 0) reverse_cycle(cyc, n);
    return true;
  }
  return false;
}

constexpr int ROW_MAX_STEPS = 5;

// One row node to be split: its side neighbours, new positions and its quads and bars.
struct row_step {
  base_vertex* n = nullptr;     // the row node
  base_vertex* a = nullptr;     // side neighbour away from the travelling triangle
  base_vertex* b = nullptr;     // side neighbour on the travelling triangle's side
  element* back_a = nullptr;    // the quad on the row edge back to the previous node, on a's side
  row_node_elems g;
  f3 at_n, at_u;
};

// The bars of a row node must cross the row: one to each side neighbour.
bool bars_cross_row(const row_step& s) {
  if (s.g.bars == 0) return true;
  if (s.g.bar[0]->id() != s.g.bar[1]->id()) return false;
  const base_vertex* f0 = bar_far(s.g.bar[0], s.n);
  const base_vertex* f1 = bar_far(s.g.bar[1], s.n);
  return (f0 == s.a && f1 == s.b) || (f0 == s.b && f1 == s.a);
}

}  // namespace

// The row is numbered from the start triangle's far corner: N0 is the corner away from the push
// and M0 the other one, so the start triangle is (N0, M0, N1) with N1 the start node itself (four
// quads and the triangle). The nodes after it are regular quad nodes up to the end node, which has
// four quads and a triangle opposite the row; Nk is that triangle's corner on M0's side. Each of
// N1 ... N(k-1), start and end node included, is split across the row, which opens a strip of
// quads behind the travelling triangle; at the end node the travelling triangle and the end
// triangle share the edge (N(k-1), Nk) and become one quad. Numbered so, the first row node both
// carries the start triangle and is the start node; only the nodes after it must be quad-only. The
// end node must be reached within five steps from the start node. Row nodes with bars take them
// only as a curve crossing the row (one bar to each side neighbour), and only when bars may move.
// Every check, quality guards included, runs before the mesh is touched.
bool triangle_row_pattern(moving_node& m, unstruct_mesh* mesh, const element_selector* selector) {
  base_vertex* start = m.node;
  if (m.full_open || m.count != 5) return false;
  if (count_type(m, TRI_3) != 1 || count_type(m, QUAD_4) != 4 || !one_family(m)) return false;
  const int family = m.rec[0].e->id();
  const bool bars_move = selector_type_mode(selector, BAR_2) != 0;
  row_step steps[ROW_MAX_STEPS + 1];
  int k = 0;  // number of split row nodes
  row_step& s0 = steps[k++];
  s0.n = start;
  if (!gather_row_node(start, family, s0.g) || s0.g.n != 5) return false;
  int t = -1;
  for (int j = 0; j < s0.g.n; ++j)
    if (s0.g.e[j]->type() == TRI_3) t = j;
  if (t < 0) return false;
  element* start_tri = s0.g.e[t];
  // M0 follows the start node in the triangle's own order; the walk leaves N0 through the triangle.
  base_vertex* n0 = s0.g.b[t];
  base_vertex* m0 = s0.g.a[t];
  node_fan f;
  if (!walk_fan(s0.g, n0, t, f) || f.n != 5) return false;
  for (int j = 1; j < 5; ++j)
    if (f.elems[j]->type() != QUAD_4) return false;
  s0.b = f.nb[2];
  s0.a = f.nb[4];
  s0.back_a = f.elems[4];
  base_vertex* next = f.nb[3];
  base_vertex* prev_b = nullptr;  // the previous side neighbour on b's side
  base_vertex* end_far = nullptr;  // Nk
  base_vertex* end_other = nullptr;
  element* end_tri = nullptr;
  if (s0.g.bars && !bars_move) return false;
  if (!bars_cross_row(s0)) return false;
  prev_b = s0.b;
  base_vertex* prev = start;
  for (int step = 1; step <= ROW_MAX_STEPS && !end_tri; ++step) {
    row_step& s = steps[k++];
    s.n = next;
    if (!gather_row_node(next, family, s.g)) return false;
    if (s.g.bars && !bars_move) return false;
    // The quad on the row edge back to prev whose corner opposite the node is prev's b.
    int first = -1;
    for (int j = 0; j < s.g.n; ++j)
      if (s.g.e[j]->type() == QUAD_4 && s.g.o[j] == prev_b && (s.g.a[j] == prev || s.g.b[j] == prev)) first = j;
    if (first < 0 || !walk_fan(s.g, prev, first, f)) return false;
    s.b = f.nb[1];
    s.a = f.nb[f.n - 1];
    s.back_a = f.elems[f.n - 1];
    int tris = 0;
    for (int j = 0; j < f.n; ++j) tris += f.elems[j]->type() == TRI_3;
    if (f.n == 4 && tris == 0) {
      next = f.nb[2];
    } else if (f.n == 5 && tris == 1 && f.elems[2]->type() == TRI_3) {
      // The end node: its triangle lies opposite the row.
      end_tri = f.elems[2];
      end_far = f.nb[2];
      end_other = f.nb[3];
    } else {
      return false;
    }
    if (!bars_cross_row(s)) return false;
    prev_b = s.b;
    prev = s.n;
  }
  if (!end_tri) return false;
  // The row must not run into itself or its own sides.
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j)
      if (i != j && steps[i].n == steps[j].n) return false;
    for (int j = 0; j < k; ++j)
      for (const base_vertex* x : {steps[j].a, steps[j].b, n0, m0, end_far, end_other})
        if (x == steps[i].n) return false;
  }
  // New positions: one and two thirds across the row between the side neighbours.
  for (int i = 0; i < k; ++i) {
    row_step& s = steps[i];
    const f3 pa = pos3(s.a), pb = pos3(s.b);
    const f3 p1 = pa + (pb - pa) * (1.0f / 3.0f);
    const f3 p2 = pa + (pb - pa) * (2.0f / 3.0f);
    const bool on_curve = s.n->dim() == 1;
    s.at_n = on_curve ? project_to_curves(p1) : project_to_surfaces(p1);
    s.at_u = on_curve ? project_to_curves(p2) : project_to_surfaces(p2);
  }
  // A corner's position after the push, in an element of the old mesh.
  auto moved = [&](const element* e, base_vertex* c) {
    for (int i = 0; i < k; ++i)
      if (steps[i].n == c) return contains(e, steps[i].b) ? steps[i].at_u : steps[i].at_n;
    return pos3(c);
  };
  // Every quad the push leaves: the row nodes' old quads, the strip and the closing quad.
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < steps[i].g.n; ++j) {
      element* e = steps[i].g.e[j];
      if (e->type() != QUAD_4) continue;
      base_vertex* c[4];
      quad_cyclic_corners(e, c);
      f3 p[4];
      for (int q = 0; q < 4; ++q) p[q] = moved(e, c[q]);
      if (!(quad_min_quality(p) > 0.02f) || !above_floor(p)) return false;
    }
  for (int i = 0; i < k; ++i) {
    const f3 p[4] = {i == 0 ? pos3(n0) : steps[i - 1].at_n, i == 0 ? pos3(m0) : steps[i - 1].at_u, steps[i].at_u,
                     steps[i].at_n};
    if (!(quad_min_quality(p) > 0.02f) || !above_floor(p)) return false;
  }
  {
    const row_step& e = steps[k - 1];
    const f3 p[4] = {e.at_n, e.at_u, pos3(end_far), pos3(end_other)};
    if (!(quad_min_quality(p) > 0.02f) || !above_floor(p)) return false;
  }
  // Push the triangle along the row.
  element* travelling = start_tri;
  base_vertex* m_prev = m0;
  base_vertex* n_prev = n0;
  for (int i = 0; i < k; ++i) {
    row_step& s = steps[i];
    base_vertex* u = mesh->new_vertex();
    u->set_dim(s.n->dim());
    u->set_position_single(s.at_u.x);
    s.n->set_position_single(s.at_n.x);
    for (int j = 0; j < s.g.n; ++j) {
      element* e = s.g.e[j];
      if (e->type() == QUAD_4 && contains(e, s.b)) replace_corner(e, s.n, u, e->id());
    }
    if (s.g.bars) {
      for (element* bar : s.g.bar)
        if (bar_far(bar, s.n) == s.b) {
          base_vertex* n2[2] = {u, s.b};
          const int bf = bar->id();
          bar->disconnect(0);
          bar->connect(n2, bar->number(), bf);
        }
      element* nb = mesh->new_element(BAR_2);
      base_vertex* n3[2] = {s.n, u};
      nb->connect(n3, nb->number(), s.g.bar[0]->id());
    }
    // The travelling triangle (previous node, previous u or M0, node).
    GB_ASSERT(contains(travelling, n_prev) && contains(travelling, m_prev) && contains(travelling, s.n));
    base_vertex* strip[4] = {n_prev, m_prev, u, s.n};
    // The strip quad lies across the row edge (previous node, node) from the quad kept on a's side.
    const bool oriented = orient_against(s.back_a, strip, 4);
    GB_ASSERT(oriented);
    (void)connect_shell(mesh, QUAD_4, strip, family);
    base_vertex* tri[3] = {s.n, u, i + 1 < k ? steps[i + 1].n : end_far};
    // The rebuilt triangle runs the edge (node, u) against the strip quad behind it.
    if (edge_direction(strip, 4, s.n, u) > 0) std::swap(tri[0], tri[1]);
    travelling->disconnect(0);
    reconnect_shell(travelling, tri, family);
    n_prev = s.n;
    m_prev = u;
  }
  base_vertex* closing[4] = {n_prev, m_prev, end_far, end_other};
  (void)orient_like(end_tri, closing, 4);
  delete_shell(mesh, travelling);
  delete_shell(mesh, end_tri);
  (void)connect_shell(mesh, QUAD_4, closing, family);
  return true;
}

bool two_triangle_four_quad_pattern(moving_node& m, unstruct_mesh* mesh) {
  base_vertex* v = m.node;
  if (v->dim() != 2 || m.full_open || m.selected_open || m.count != 6) return false;
  if (count_type(m, TRI_3) != 2 || count_type(m, QUAD_4) != 4 || !one_family(m)) return false;
  ordered_ring r;
  if (!order_records(m, r) || r.open || r.n != 6) return false;
  int rot = -1;
  for (int s = 0; s < 6 && rot < 0; ++s) {
    bool fits = true;
    for (int k = 0; k < 6 && fits; ++k)
      fits = (r.elems[(s + k) % 6]->type() == TRI_3) == (k == 0 || k == 3);
    if (fits) rot = s;
  }
  if (rot < 0) return false;
  element* E[6];
  base_vertex* R[6];
  for (int k = 0; k < 6; ++k) {
    E[k] = r.elems[(rot + k) % 6];
    R[k] = r.ring[(rot + k) % 6];
  }
  const f3 here = pos3(v);
  const f3 at_new = project_to_surfaces(here + (pos3(R[2]) - here) * (1.0f / 3.0f));
  const f3 at_node = project_to_surfaces(here + (pos3(R[5]) - here) * (1.0f / 3.0f));
  // The quads with the new positions: E1 and E2 move to the new node; E4, E5 keep the node.
  for (int k : {1, 2, 4, 5}) {
    base_vertex* c[4];
    quad_cyclic_corners(E[k], c);
    f3 pts[4];
    for (int j = 0; j < 4; ++j) {
      pts[j] = c[j] == v ? (k == 1 || k == 2 ? at_new : at_node) : pos3(c[j]);
    }
    if (!(quad_min_quality(pts) > 0.02f) || !above_floor(pts)) return false;
  }
  base_vertex* first[4] = {v, R[0], R[1], nullptr};
  base_vertex* second[4] = {v, nullptr, R[3], R[4]};
  base_vertex* nv = mesh->new_vertex();
  nv->set_dim(2);
  nv->set_position_single(at_new.x);
  first[3] = nv;
  second[1] = nv;
  for (base_vertex** cyc : {first, second}) {
    f3 pts[4];
    for (int j = 0; j < 4; ++j) pts[j] = cyc[j] == v ? at_node : pos3(cyc[j]);
    if (!(quad_min_quality(pts) > 0.02f) || !above_floor(pts)) {
      mesh->free_vertex(nv);
      return false;
    }
  }
  const int family = E[0]->id();
  if (!orient_like(E[0], first, 4) || !orient_like(E[3], second, 4)) {
    mesh->free_vertex(nv);
    return false;
  }
  v->set_position_single(at_node.x);
  delete_shell(mesh, E[0]);
  delete_shell(mesh, E[3]);
  (void)connect_shell(mesh, QUAD_4, first, family);
  (void)connect_shell(mesh, QUAD_4, second, family);
  for (int k : {1, 2}) replace_corner(E[k], v, nv, E[k]->id());
  return true;
}

bool triangle_pair_edge_collapse(base_vertex* v1, base_vertex* v2, unstruct_mesh* mesh, int display,
                                 const element_selector* selector) {
  for (base_vertex* w : {v1, v2}) {
    const shell_counts c = count_shell_elements(w);
    if (c.tris != 2 || c.quads + c.bars != 4) return false;
  }
  element* around[8];
  const int n = find_edge_elements(v1, v2, around, 8);
  int n_tri = 0;
  for (int k = 0; k < n; ++k) {
    if (around[k]->type() == BAR_2) continue;
    if (around[k]->type() != TRI_3) return false;
    ++n_tri;
    base_vertex* x = nullptr;
    for (int j = 0; j < 3; ++j)
      if (around[k]->vert(j) != v1 && around[k]->vert(j) != v2) x = around[k]->vert(j);
    if (!x) return false;
    const shell_counts c = count_shell_elements(x);
    if (2 * c.quads + c.tris + 2 * c.bars != 9) return false;
  }
  if (n_tri != 2) return false;
  collapse_opts opts;
  opts.min_quality = 0.1f;
  opts.flags = display ? 0x1200000a : 0x12000008;
  if (selector) opts.selector = selector;
  return check_collapse(v1, v2, mesh, &opts, nullptr) != nullptr;
}

bool two_triangles_into_quad(base_vertex* v1, base_vertex* v2, unstruct_mesh* mesh) {
  element* around[8];
  const int n = find_edge_elements(v1, v2, around, 8);
  element* tris[2];
  int n_tri = 0;
  for (int k = 0; k < n; ++k) {
    if (around[k]->type() == BAR_2) continue;
    if (around[k]->type() != TRI_3 || n_tri == 2) return false;
    tris[n_tri++] = around[k];
  }
  if (n_tri != 2 || tris[0]->id() != tris[1]->id()) return false;
  base_vertex* t[2];
  for (int k = 0; k < 2; ++k) {
    t[k] = nullptr;
    for (int j = 0; j < 3; ++j)
      if (tris[k]->vert(j) != v1 && tris[k]->vert(j) != v2) t[k] = tris[k]->vert(j);
    if (!t[k]) return false;
  }
  if (t[0] == t[1]) return false;
  base_vertex* cyc[4] = {v1, t[0], v2, t[1]};
  f3 pts[4];
  corner_points(cyc, pts);
  vec3 tp[4];
  tensor_points(pts, tp);
  if (face_quality(pts) < 0.9f || !above_floor(pts)) return false;
  if (quad_warp_cosine(&tp[0], &tp[1], &tp[2], &tp[3]) < 0.9) return false;
  for (int k = 0; k < 4; ++k) {
    const f3 a = unit3(pts[(k + 1) % 4] - pts[k]);
    const f3 b = unit3(pts[(k + 2) % 4] - pts[(k + 1) % 4]);
    const float c = dot3(a, b);
    if (c * c > 0.1f) return false;
  }
  if (!orient_like(tris[0], cyc, 4)) {
    shell_printer("couldn't orient quad\n");
    return false;
  }
  const int family = tris[0]->id();
  delete_shell(mesh, tris[0]);
  delete_shell(mesh, tris[1]);
  (void)connect_shell(mesh, QUAD_4, cyc, family);
  return true;
}

bool opposite_triangles_pattern(element* quad, unstruct_mesh* mesh) {
  base_vertex* q[4];
  quad_cyclic_corners(quad, q);
  element* tri_on[4] = {};
  for (int k = 0; k < 4; ++k) {
    element* around[8];
    const int n = find_edge_elements(q[k], q[(k + 1) % 4], around, 8);
    element* t = nullptr;
    int others = 0;
    for (int j = 0; j < n; ++j) {
      if (around[j] == quad) continue;
      ++others;
      if (around[j]->type() == TRI_3 && around[j]->id() == quad->id()) t = around[j];
    }
    if (others == 1 && t) tri_on[k] = t;
  }
  int k = -1;
  for (int j = 0; j < 2 && k < 0; ++j)
    if (tri_on[j] && tri_on[j + 2]) k = j;
  if (k < 0) return false;
  int d[4];
  for (int j = 0; j < 4; ++j) d[j] = degree(q[j]);
  // c: the corner of the first triangle's edge with the larger degree.
  const int c = d[(k + 1) % 4] > d[k] ? (k + 1) % 4 : k;
  if (!(d[c] == 5 && d[(c + 1) % 4] == 4 && d[(c + 2) % 4] == 5 && d[(c + 3) % 4] == 4)) return false;
  auto apex = [&](element* t, base_vertex* a, base_vertex* b) {
    for (int j = 0; j < 3; ++j)
      if (t->vert(j) != a && t->vert(j) != b) return t->vert(j);
    return static_cast<base_vertex*>(nullptr);
  };
  // Each half (c - 1, c, c + 1) and (c + 1, c + 2, c - 1) takes the triangle on its edge.
  auto half = [&](int centre, base_vertex* out[4]) {
    base_vertex* h[3] = {q[(centre + 3) % 4], q[centre], q[(centre + 1) % 4]};
    const int e_before = (centre + 3) % 4;  // the edge (centre - 1, centre)
    if (tri_on[e_before]) {
      out[0] = h[0];
      out[1] = apex(tri_on[e_before], h[0], h[1]);
      out[2] = h[1];
      out[3] = h[2];
    } else {
      out[0] = h[0];
      out[1] = h[1];
      out[2] = apex(tri_on[centre], h[1], h[2]);
      out[3] = h[2];
    }
  };
  base_vertex* A[4];
  base_vertex* B[4];
  half(c, A);
  half((c + 2) % 4, B);
  for (base_vertex* x : {A[0], A[1], A[2], A[3], B[0], B[1], B[2], B[3]})
    if (!x) return false;
  // The new quads are guarded like those of the other patterns: flat enough and not degenerate
  // (triangles beyond a crease would give quads bent across it).
  for (base_vertex** cyc : {A, B}) {
    f3 pts[4];
    corner_points(cyc, pts);
    if (face_quality(pts) < 0.1f || !(angle_quality(pts) > 0.02f) || !above_floor(pts)) return false;
  }
  const int family = quad->id();
  delete_shell(mesh, tri_on[k]);
  delete_shell(mesh, tri_on[k + 2]);
  quad->disconnect(0);
  reconnect_shell(quad, A, family);
  (void)connect_shell(mesh, QUAD_4, B, family);
  return true;
}

bool quad_between_curves(element* quad, unstruct_mesh* mesh, int display, const element_selector* selector) {
  base_vertex* q[4];
  quad_cyclic_corners(quad, q);
  for (int s = 0; s < 2; ++s) {
    if (q[s]->dim() == 1 && q[s + 1]->dim() == 2 && q[(s + 2) % 4]->dim() == 1 && q[(s + 3) % 4]->dim() == 2) {
      collapse_opts opts;
      opts.min_quality = 0.1f;
      opts.flags = display ? 0x200000a : 0x2000008;
      if (selector) opts.selector = selector;
      return check_collapse(q[s + 1], q[(s + 3) % 4], mesh, &opts, nullptr) != nullptr;
    }
  }
  return false;
}

namespace {

// Each vertex's mark: 1 when it is a corner of a triangle, 2 of a quad, 3 of both. A vertex
// reads only its own elements and writes only its own mark, so the vertices are marked by chunks
// on the workers (a walk over the elements writes each vertex from several of them, missing the
// cache at every corner). The vertices marked 3 are then listed in enumeration order.
struct mark_job {
  std::vector<base_vertex*> all;
  std::vector<uint8_t> both;
};


void mark_shell_corners(int first, int end, int, void* user) {
  auto* j = static_cast<mark_job*>(user);
  for (int i = first; i < end; ++i) {
    base_vertex* v = j->all[std::size_t(i)];
    int mark = 0;
    element* e;
    for (int c = vertex_incidence_first(v, e); e && mark != 3; c = vertex_incidence_next(e, c)) {
      if (e->type() == TRI_3) mark |= 1;
      if (e->type() == QUAD_4) mark |= 2;
    }
    v->set_mark(mark);
    j->both[std::size_t(i)] = mark == 3 ? 1 : 0;
  }
}

void collect_element(element* e, void* user) { static_cast<std::vector<element*>*>(user)->push_back(e); }
// The worst rating of the quads, by chunks on the workers: each chunk keeps its own worst, and the
// smallest of floats does not depend on the order they are taken in.
struct floor_job {
  std::vector<element*> quads;
  std::vector<float> worst;  // by chunk
};
constexpr int k_floor_chunk = 4096;

void lower_floor(int first, int end, int index, void* user) {
  auto* j = static_cast<floor_job*>(user);
  float w = FLT_MAX;
  for (int i = first; i < end; ++i) {
    const element* e = j->quads[std::size_t(i)];
    if (!connected(e)) continue;
    base_vertex* c[4];
    quad_cyclic_corners(e, c);
    f3 p[4];
    corner_points(c, p);
    w = std::min(w, rated_quality(p));
  }
  j->worst[std::size_t(index)] = w;
}

}  // namespace

float worst_quad_rating(unstruct_mesh* mesh, int workers) {
  floor_job j;
  (void)mesh->enumerate_elements(QUAD_4, &collect_element, &j.quads);
  const int n = int(j.quads.size());
  j.worst.assign(std::size_t(chunk_count(n, k_floor_chunk)), FLT_MAX);
  enumerate_chunks(n, k_floor_chunk, &lower_floor, &j, workers);
  float worst = FLT_MAX;
  for (const float w : j.worst) worst = std::min(worst, w);
  return worst;
}

namespace {
struct floor_scope {
  explicit floor_scope(float f) { quad_floor = f; }
  ~floor_scope() { quad_floor = 0.0f; }
  floor_scope(const floor_scope&) = delete;
  floor_scope& operator=(const floor_scope&) = delete;
};

}  // namespace

void apply_quad_patterns(unstruct_mesh* mesh, const element_selector* selector, int display, float min_edge_len,
                         int set, int workers) {
  const float worst = worst_quad_rating(mesh, workers);
  const floor_scope floor_guard(worst == FLT_MAX ? 0.0f : std::min(worst, 0.25f));
  mark_job marks;
  marks.all.reserve(std::size_t(std::max(0, mesh->n_vertices())));
  (void)mesh->enumerate_vertices(append_vertex, &marks.all);
  marks.both.assign(marks.all.size(), 0);
  enumerate_chunks(int(marks.all.size()), 4096, &mark_shell_corners, &marks, workers);
  if (set & 0x7) {
    std::vector<base_vertex*> nodes;
    for (std::size_t i = 0; i < marks.all.size(); ++i)
      if (marks.both[i]) nodes.push_back(marks.all[i]);
    // Large: kept off the stack.
    thread_local moving_node m;
    for (base_vertex* v : nodes) {
      // A node an earlier pattern left without shell elements has nothing to match.
      m.init(v, selector);
      if (m.count == 0) continue;
      if ((set & PATTERN_BOUNDARY_TRIANGLE) && boundary_triangle_pattern(m, mesh, display, min_edge_len)) continue;
      if ((set & PATTERN_TWO_TRIANGLE_NODE) && two_triangle_node_pattern(m, mesh, display)) continue;
      if (set & PATTERN_TRIANGLE_ROW) {
        if (triangle_row_pattern(m, mesh, selector)) continue;
        (void)two_triangle_four_quad_pattern(m, mesh);
      }
    }
  }
  if (set & 0x68) {
    std::vector<element*> tris;
    (void)mesh->enumerate_elements(TRI_3, &collect_element, &tris);
    for (element* t : tris) {
      for (int k = 0; k < 3; ++k) {
        if (!connected(t) || t->type() != TRI_3) break;
        base_vertex* a = t->vert(k);
        base_vertex* b = t->vert((k + 1) % 3);
        if (a->mark() != 3 || b->mark() != 3) continue;
        if ((set & PATTERN_BOUNDARY_EDGE) && collapse_boundary_triangle_edge(a, b, mesh, display, selector)) break;
        if ((set & PATTERN_TRIANGLE_PAIR_EDGE) && triangle_pair_edge_collapse(a, b, mesh, display, selector)) break;
        if ((set & PATTERN_TWO_TRIANGLES) && two_triangles_into_quad(a, b, mesh)) break;
      }
    }
  }
  if (set & 0x90) {
    std::vector<element*> quads;
    (void)mesh->enumerate_elements(QUAD_4, &collect_element, &quads);
    for (element* q : quads) {
      if (!connected(q) || q->type() != QUAD_4) continue;
      bool all3 = true, all2 = true;
      for (int k = 0; k < 4; ++k) {
        all3 = all3 && q->vert(k)->mark() == 3;
        all2 = all2 && q->vert(k)->mark() == 2;
      }
      if ((set & PATTERN_OPPOSITE_TRIANGLES) && all3 && opposite_triangles_pattern(q, mesh)) continue;
      if ((set & PATTERN_QUAD_BETWEEN_CURVES) && all2) (void)quad_between_curves(q, mesh, display, selector);
    }
  }
}

}  // namespace gridbrick
