// Local improvement around a vertex and the edge removal with periodic image.
#include "smoothing/smoother_mesh/edits/local_improvement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "geoprim/orient_predicates.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/find_edge_neighbors.h"
#include "quality/tet_quality.h"
#include "smoothing/smoother_mesh/edits/boundary_swap.h"
#include "smoothing/smoother_mesh/edits/edge_swap.h"
#include "smoothing/smoother_mesh/mesh_edge.h"
#include "smoothing/smoother_mesh/ring_geometry.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

constexpr double k_two_pi = 6.283185307179586;

// What remove_edge_any gathers about one edge before it changes anything. It keeps two of these,
// the edge itself and its periodic image, and present stays false for the second when an end has
// no twin.
struct edge_ring {
  bool present = false;
  base_vertex* ends[2] = {nullptr, nullptr};
  int n_tets = 0;
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 1];
  int open = 0;
  // Ring vertices in use: n_tets for a closed ring, n_tets + 1 for an open one, 0 without
  // tetrahedra. Four tetrahedra give 4 or 5.
  int count = 0;
  int n_tris = 0;
  element* tris[2] = {nullptr, nullptr};
  base_vertex* apex[2] = {nullptr, nullptr};
  double angle = 0.0;
  // Ring index of the chosen fan apex; -1 until remove_edge_any_helper has found one.
  int start = -1;
};

bool is_node(const element* e, const base_vertex* v) {
  for (int i = 0; i < e->n_verts(); ++i)
    if (e->vert(i) == v) return true;
  return false;
}

// The ring of one edge and its triangles; false when the edge cannot be removed this way.
bool gather(edge_ring& r) {
  element* others[MAX_TETS];
  int n_others = 0, err = 0;
  r.n_tets = find_edge_neighbors(r.ends[0], r.ends[1], MAX_TETS, r.tets, r.ring, &n_others, others, &r.open, &err);
  if (err || r.open == 2) return false;
  r.count = r.n_tets + (r.n_tets > 0 ? r.open : 0);
  for (int k = 0; k < r.n_tets; ++k)
    if (!r.tets[k]->ismutable()) return false;
  r.n_tris = 0;
  for (int k = 0; k < n_others; ++k) {
    element* e = others[k];
    // Apart from the tetrahedra of the ring, an edge may carry mutable triangles and nothing else;
    // a bar or another kind of element makes the removal refuse.
    if (!e->ismutable() || e->type() != TRI_3) return false;
    if (r.n_tris >= 2) return false;
    r.tris[r.n_tris++] = e;
  }
  // Triangles must come as none or a pair: two triangles sharing the edge can be swapped to the
  // other diagonal of their quadrilateral, one alone cannot.
  if (r.n_tris == 1) return false;
  for (int k = 0; k < r.n_tris; ++k) {
    for (int i = 0; i < 3 && !r.apex[k]; ++i) {
      base_vertex* x = r.tris[k]->vert(i);
      if (x != r.ends[0] && x != r.ends[1]) r.apex[k] = x;
    }
    if (!r.apex[k]) return false;
  }
  // An open ring of n tetrahedra has n + 1 vertices: n dihedral angles.
  r.angle = r.n_tets > 0 && r.open ? double(ring_dihedral_sum(r.ends[0], r.ends[1], r.n_tets, r.ring)) : k_two_pi;
  return true;
}

using quad = std::array<base_vertex*, 4>;

// Ordering by vertex number gives one key per set of four vertices, so the same tetrahedron is
// recognised whatever order its nodes were listed in.
quad sorted(base_vertex* const n[4]) {
  quad q{n[0], n[1], n[2], n[3]};
  std::sort(q.begin(), q.end(), [](base_vertex* a, base_vertex* b) { return a->number() < b->number(); });
  return q;
}

// The tetrahedra the swap of the ring from r.start would make, tested as the swap tests them (none
// flat, none existing) and against those of the other edge, so that a swap decided here cannot
// be refused later.
bool fan_admissible(const edge_ring& r, std::vector<quad>& made) {
  const int n_ring = r.count;
  // A fan over n ring vertices has n - 2 triangles, and each is joined to both ends of the edge: a
  // ring of 5 gives 3 triangles and 6 tetrahedra.
  const int n_fan = n_ring - 2;
  if (n_ring >= MAX_TETS || 2 * std::max(n_fan, 0) > MAX_TETS) return false;
  if (r.open && r.start != 0 && r.start != r.n_tets) return false;
  // The new edges of a fan all leave its start vertex, so the start has to be the apex of one of
  // the two triangles for a new edge to join both apexes.
  if (r.n_tris == 2 && !is_node(r.tris[0], r.ring[r.start]) && !is_node(r.tris[1], r.ring[r.start])) return false;
  for (base_vertex* e : r.ends)
    for (int f = 0; f < n_fan; ++f) {
      // The indices wrap around the ring: with 5 vertices and start 1 the triangles are (1, 2, 3),
      // (1, 3, 4) and (1, 4, 0).
      base_vertex* n[4] = {r.ring[r.start], r.ring[(r.start + 1 + f) % n_ring], r.ring[(r.start + 2 + f) % n_ring], e};
      // Exchanging two nodes turns a negative tetrahedron positive, so the predicate below refuses
      // the flat ones. That all of them lie on the proper side was settled by
      // remove_edge_any_helper.
      if (vertex_tet_quality(n[0], n[1], n[2], n[3]) < 0.0) std::swap(n[2], n[3]);
      vec3 p[4];
      for (int i = 0; i < 4; ++i) n[i]->get_double(p[i]);
      if (orient3d(p[0], p[1], p[2], p[3]) <= 0.0) return false;
      if (find_duplicate_tetra(n[0], n[1], n[2], n[3], nullptr)) return false;
      const quad q = sorted(n);
      // The list is shared by the calls for both edges, so a tetrahedron planned for the first
      // edge also blocks the same one for its image.
      if (std::find(made.begin(), made.end(), q) != made.end()) return false;
      made.push_back(q);
    }
  return true;
}

double ops_quality(const tet_quality_ops* ops, base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
  return ops && ops->tet_quality ? ops->tet_quality(a, b, c, d) : vertex_tet_quality(a, b, c, d);
}

}  // namespace

// Tries ring vertices as apex and rates each fan by its worst tetrahedron. The best rating starts
// at 0, so a fan with a flat or inverted tetrahedron cannot win, and of equal fans the first is
// kept.
int remove_edge_any_helper(base_vertex* e1, base_vertex* e2, int count, int n_tets, base_vertex* const* ring, int open,
                           int n_tris, element* const* tris, base_vertex* preferred, float limit,
                           const tet_quality_ops* ops) {
  if (n_tris != 0 && n_tris != 2) return -1;
  if (count < 3) return -1;
  // Sign of an existing ring tetrahedron. The fan tetrahedra put the apex in the place of one end
  // and keep the order of the rest, so multiplying by this sign makes a properly oriented one
  // positive whichever way the ring runs.
  const double l = ops_quality(ops, e1, e2, ring[0], ring[1]) < 0 ? -1.0 : 1.0;
  // Small closed rings without triangles repeat themselves: with 3 vertices each apex gives the
  // same triangle, so 1 is tried; with 4, opposite apexes give the same fan, so 2 are tried; from
  // 5 on all are tried.
  const int n = (open || n_tris) ? count : (n_tets >= 5 ? n_tets : n_tets - 2);
  double best = 0.0;
  int best_i = -1;
  for (int i = 0; i < n; ++i) {
    if (open && i != 0 && i != count - 1) continue;
    // An apex next to preferred gives a fan without a new edge at preferred, which lets
    // clear_edge_step remove nearby edges without adding neighbours to the other end. A closed
    // ring of three has a single fan, so the restriction is dropped there.
    if (preferred && !(!open && n_tets == 3)) {
      base_vertex* next = ring[(i + 1) % count];
      base_vertex* prev = ring[(i + count - 1) % count];
      if (next != preferred && prev != preferred) continue;
    }
    if (n_tris && !is_node(tris[0], ring[i]) && !is_node(tris[1], ring[i])) continue;
    double worst = 1.0;
    bool complete = true;
    for (int j = 0; j < count - 2 && complete; ++j) {
      base_vertex* r = ring[(i + j + 1) % count];
      base_vertex* s = ring[(i + j + 2) % count];
      const double q0 = ops_quality(ops, e1, ring[i], r, s) * l;
      const double q1 = ops_quality(ops, ring[i], e2, r, s) * l;
      // A fan is dropped at its first tetrahedron that does not beat the best worst value so far.
      // The limit is always held against vertex_tet_quality, even when ops supplies another
      // rating.
      if (!(q0 > best && q1 > best) || vertex_tet_quality(e1, ring[i], r, s) * l < limit ||
          vertex_tet_quality(ring[i], e2, r, s) * l < limit) {
        complete = false;
        break;
      }
      worst = std::min({worst, q0, q1});
    }
    if (complete && worst > best) {
      best = worst;
      best_i = i;
    }
  }
  return best_i;
}

int remove_edge_any(base_vertex* e1, base_vertex* e2, base_vertex* preferred, int options, unstruct_mesh* mesh,
                    float limit, const tet_quality_ops* ops) {
  edge_ring edge[2];
  edge[0].present = true;
  edge[0].ends[0] = e1;
  edge[0].ends[1] = e2;
  if (e1->ptwin() && e2->ptwin()) {
    edge[1].present = true;
    edge[1].ends[0] = e1->ptwin();
    edge[1].ends[1] = e2->ptwin();
  }
  for (int k = 0; k < 2; ++k) {
    edge_ring& r = edge[k];
    if (!r.present) continue;
    if (!gather(r)) return 0;
    // The edge itself must exist, while an image edge without elements is merely passed over in
    // the loops below.
    if (k == 0 && r.n_tets == 0 && r.n_tris == 0) return 0;
    if ((options & ANY_NO_BOUNDARY) && r.n_tris) return 0;
    if (2 * r.n_tets - 4 > MAX_TETS) {
      myprintf("too many tets in remove_edge_any\n");
      return 0;
    }
  }
  for (edge_ring& r : edge) {
    if (!r.present || r.n_tets == 0) continue;
    r.start = remove_edge_any_helper(r.ends[0], r.ends[1], r.count, r.n_tets, r.ring, r.open, r.n_tris, r.tris,
                                     preferred, limit, ops);
    if (r.start < 0) return 0;
  }
  if (edge[1].present && edge[0].n_tets > 0 && edge[1].n_tets > 0) {
    for (const edge_ring& r : edge)
      if (!r.open) {
        myprintf("loop around periodic nodes %d %d is not open\n", r.ends[0]->number(), r.ends[1]->number());
        return 0;
      }
    const edge_ring &a = edge[0], &b = edge[1];
    // The open chains must end at twin vertices, in the same or the opposite direction, since each
    // swap joins the two ends of its chain and the new edges have to match across the periodic
    // boundary.
    base_vertex* a0 = a.ring[0]->ptwin();
    base_vertex* a1 = a.ring[a.count - 1]->ptwin();
    const bool same = a0 == b.ring[0] && a1 == b.ring[b.count - 1];
    const bool reverse = a0 == b.ring[b.count - 1] && a1 == b.ring[0];
    if (!same && !reverse) return 0;
  }
  if (edge[0].n_tris == 2 && boundary_swap_rejected(e1, e2, edge[0].apex, edge[0].tris)) return 0;
  if (edge[0].open && !(options & ANY_SKIP_FLAT_BORDER)) {
    const double sum = edge[0].angle + (edge[1].present ? edge[1].angle : 0.0);
    // The bounds are 0.9 pi and 1.1 pi. A border edge may go when the material around it, both
    // periodic sides added, spans about a half turn: two sides of 1.57 pass, a lone right-angled
    // corner of 1.57 is refused because the swap would change the shape of the domain.
    if (sum < 2.827433388230814 || sum > 3.455751918948773) return 0;
  }
  // Both swaps are decided before the first is made.
  std::vector<quad> made;
  for (const edge_ring& r : edge)
    if (r.present && r.n_tets > 0 && !fan_admissible(r, made)) return 0;
  for (int k = 0; k < 2; ++k) {
    edge_ring& r = edge[k];
    if (!r.present || (r.n_tets == 0 && r.n_tris == 0)) continue;
    if (r.start < 0) continue;
    if (do_edge_swap(r.n_tets, r.open, r.start, r.ends, r.ring, r.tets, r.n_tris, r.tris, mesh, 0, 0) != 1) {
      if (k == 1) myprintf("internal error in remove edge any\n");
      return 0;
    }
  }
  return 1;
}

void sort_by_value_desc(int n, float* values, base_vertex** pointers) {
  for (int i = 0; i + 1 < n; ++i) {
    int m = i;
    for (int j = i + 1; j < n; ++j)
      if (values[j] > values[m]) m = j;
    std::swap(values[i], values[m]);
    std::swap(pointers[i], pointers[m]);
  }
}

void sort_by_distance_desc(const float point[3], int n, base_vertex** vertices) {
  std::vector<float> d(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    float p[3];
    vertices[i]->get_single(p);
    const float x = p[0] - point[0], y = p[1] - point[1], z = p[2] - point[2];
    d[std::size_t(i)] = std::sqrt(x * x + y * y + z * z);
  }
  sort_by_value_desc(n, d.data(), vertices);
}

// Each pass first lists faces and edges as vertex tuples and then tries to remove them. Vertices
// are stored rather than elements because the removals replace elements while the lists are still
// in use.
int improve_vertex_tets(base_vertex* v, int flags, unstruct_mesh* mesh, const tet_quality_ops* ops,
                        element_quality_fn tet_cb, triangle_vertex_quality_fn face_cb, int depth, float limit,
                        float min_asp, int extra) {
  tet_quality_ops defaults;
  if (!ops) ops = &defaults;
  // Each pass asks every face and edge around v again, most of them unchanged since the pass
  // before; edge and face refusals are remembered across the passes (nothing here moves a vertex).
  const fan_refusal_scope refusals(mesh);
  int result = 0;
  std::vector<base_vertex*> links;
  std::vector<std::array<base_vertex*, 2>> edges;
  std::vector<std::array<base_vertex*, 3>> faces;
  // The cap bounds the work if removals keep making room for each other; usually the unchanged
  // pass below ends the loop.
  for (int pass = 0; pass < 20; ++pass) {
    links.clear();
    edges.clear();
    faces.clear();
    element* e;
    for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a)) {
      if (e->type() != TETRA_4) continue;
      // The incidence position a is the index of v in the tetrahedron, so these three are the face
      // opposite v.
      base_vertex* f[3] = {e->vert((a + 1) % 4), e->vert((a + 2) % 4), e->vert((a + 3) % 4)};
      // A limit of exactly 1 takes all tetrahedra at v. Otherwise those rated at or below it
      // count: with 0.3, one of 0.2 is taken and one of 0.5 is left out.
      if (limit != 1.0f) {
        const double q = std::fabs(ops->tet_quality(e->vert(0), e->vert(1), e->vert(2), e->vert(3)));
        if (!(double(limit) >= q)) continue;
      }
      for (base_vertex* u : f)
        if (std::find(links.begin(), links.end(), u) == links.end()) links.push_back(u);
      for (int k = 0; k < 3; ++k) {
        base_vertex* p = f[k];
        base_vertex* q = f[(k + 1) % 3];
        (void)order_by_number(p, q);
        const std::array<base_vertex*, 2> pair{p, q};
        // The pair was put in number order, so an edge shared by two tetrahedra compares equal and
        // is listed once.
        if (std::find(edges.begin(), edges.end(), pair) == edges.end()) edges.push_back(pair);
      }
      faces.push_back({f[0], f[1], f[2]});
    }
    bool changed = false;
    for (const auto& f : faces) {
      const int r = remove_face_func(f[0], f[1], f[2], limit, ops, face_cb, tet_cb, flags, depth, mesh, min_asp, extra);
      // A fatal error ends the work at once; removals already made stay in the mesh.
      if (r < 0) return -1;
      changed = changed || r != 0;
    }
    for (const auto& p : edges) {
      const int r = remove_edge_func(p[0], p[1], limit, ops, face_cb, tet_cb, flags, depth, mesh, min_asp, extra);
      if (r < 0) return -1;
      changed = changed || r != 0;
      changed = remove_face_func(p[0], p[1], v, limit, ops, face_cb, tet_cb, flags, depth, mesh, min_asp, extra) != 0 ||
                changed;
    }
    for (base_vertex* u : links) {
      const int r = remove_edge_func(v, u, limit, ops, face_cb, tet_cb, flags, depth, mesh, min_asp, extra);
      if (r < 0) return -1;
      changed = changed || r != 0;
    }
    if (!changed) break;
    result = 1;
  }
  return result;
}

// Tries the edge itself first, then the edges from v and w to the ring vertices, each of which can
// shorten the ring around (v, w). It returns after the first such removal because the gathered
// ring is then out of date.
int clear_edge_step(base_vertex* v, base_vertex* w, int flags, unstruct_mesh* mesh, const tet_quality_ops* ops,
                    element_quality_fn tet_cb, triangle_vertex_quality_fn face_cb, float edge_limit, float limit,
                    int extra) {
  if (remove_edge_any(v, w, nullptr, flags, mesh, limit, ops)) return 4;
  element* tets[MAX_TETS];
  element* others[MAX_TETS];
  base_vertex* ring[MAX_TETS + 1];
  int n_others = 0, open = 0, err = 0;
  const int n = find_edge_neighbors(v, w, MAX_TETS, tets, ring, &n_others, others, &open, &err);
  // remove_edge_any also answers 0 for an edge that does not exist, so that case is told apart
  // here and counts as cleared.
  if (n == 0 && n_others == 0 && !err) return 4;
  for (int k = 0; k < n_others; ++k) {
    const int t = others[k]->type();
    if (t == BAR_2 || t == HEXA_8 || t == TRI_3 || t == PENTA_6 || t == PYRA_5) return 3;
  }
  // A closed ring cannot have fewer than three tetrahedra, so a ring of three leaves nothing to
  // shorten.
  if (open || n < 4) return 3;
  GB_ASSERT(n <= MAX_TETS);
  float pv[3], pw[3];
  v->get_single(pv);
  w->get_single(pw);
  const float d[3] = {pw[0] - pv[0], pw[1] - pv[1], pw[2] - pv[2]};
  float t[MAX_TETS];
  float mean = 0.0f;
  for (int k = 0; k < n; ++k) {
    float pr[3];
    ring[k]->get_single(pr);
    // Position of the ring vertex along the direction from v to w, scaled by the edge length. The
    // scale is common to the whole ring and does not affect the order.
    t[k] = (pr[0] - pv[0]) * d[0] + (pr[1] - pv[1]) * d[1] + (pr[2] - pv[2]) * d[2];
    mean += t[k];
  }
  mean /= float(n);
  // Distance from the mean position: values 2, 3, 10, 1 have mean 4 and become 2, 1, 6, 3, so the
  // vertex at 10 is tried first.
  for (int k = 0; k < n; ++k) t[k] = std::fabs(mean - t[k]);
  // From here on ring is sorted by that distance and no longer runs around the edge or matches
  // tets.
  sort_by_value_desc(n, t, ring);
  for (int k = 0; k < n; ++k) {
    if (remove_edge_any(v, ring[k], w, flags, mesh, limit, ops)) return 2;
    if (remove_edge_any(w, ring[k], v, flags, mesh, limit, ops)) return 2;
  }
  if (ops) {
    for (int k = 0; k < n; ++k) {
      if (remove_edge_func(v, ring[k], edge_limit, ops, face_cb, tet_cb, flags | FAN_AT_MOST_FOUR, 1, mesh, limit,
                           extra) != 0)
        return 2;
      if (remove_edge_func(w, ring[k], edge_limit, ops, face_cb, tet_cb, flags | FAN_AT_MOST_FOUR, 1, mesh, limit,
                           extra) != 0)
        return 2;
    }
  }
  return 3;
}

bool clear_edge(base_vertex* v, base_vertex* w, int flags, unstruct_mesh* mesh, const tet_quality_ops* ops,
                element_quality_fn tet_cb, triangle_vertex_quality_fn face_cb, float edge_limit, float limit, int extra) {
  int r;
  // A result of 2 means the mesh changed, so the ring is gathered again; the loop ends when the
  // step reports 3 or 4.
  do {
    r = clear_edge_step(v, w, flags, mesh, ops, tet_cb, face_cb, edge_limit, limit, extra);
  } while (r == 2);
  return r == 4;
}

int swap_three_ring_edge(base_vertex* e0, base_vertex* e1, int, unstruct_mesh* mesh, float limit) {
  element* tets[MAX_TETS];
  element* others[MAX_TETS];
  base_vertex* ring[MAX_TETS + 1];
  int n_others = 0, open = 0, err = 0;
  const int n = find_edge_neighbors(e0, e1, MAX_TETS, tets, ring, &n_others, others, &open, &err);
  if (err || open != 0 || n != 3) return 0;
  for (int k = 0; k < 3; ++k)
    if (!tets[k]->ismutable()) return 0;
  for (int k = 0; k < n_others; ++k) {
    const int t = others[k]->type();
    if (t == PENTA_6 || t == TRI_3 || t == BAR_2) return 0;
  }
  vec3 r0, r1, r2, a, b;
  ring[0]->get_double(r0);
  ring[1]->get_double(r1);
  ring[2]->get_double(r2);
  e0->get_double(a);
  e1->get_double(b);
  const vec3 nrm = (r1 - r0).cross(r2 - r0);
  // The ends must lie strictly on opposite sides of the ring triangle: signed values 2 and -1
  // pass, while 2 and 1 would give overlapping tetrahedra and a 0 a flat one.
  if (nrm.dot(a - r0) * nrm.dot(b - r0) >= 0) return 0;
  const vec3* p0[4] = {&r0, &r1, &r2, &a};
  const vec3* p1[4] = {&r0, &r1, &r2, &b};
  const double q0 = tet_shape_quality(p0), q1 = tet_shape_quality(p1);
  // Both tetrahedra list the ring triangle in the same order with ends on opposite sides, so their
  // orientations differ and absolute values are compared.
  if (!(double(limit) < std::fabs(q0) && double(limit) < std::fabs(q1))) return 0;
  base_vertex* ends[2] = {e0, e1};
  // Start 0 serves as well as another, since three ring vertices make one triangle, and no
  // triangles are passed because an edge with one was refused above.
  return do_edge_swap(3, 0, 0, ends, ring, tets, 0, nullptr, mesh, 0, 0);
}

}  // namespace gridbrick
