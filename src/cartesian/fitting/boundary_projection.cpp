// The shells of a body-fitted mesh end on the faceted geometry: the dual vertices are minimisers
// of their cells' tangent planes (outside a convex surface by up to a good part of a cell) and the
// morphed staircase is pulled onto the surface only a blend factor of the way per pass.
#include "cartesian/fitting/boundary_projection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/dual/folded_elements.h"
#include "cartesian/fitting/geometry_projection.h"
#include "cartesian/dual/qef_minimiser.h"
#include "cartesian/fitting/smoothing_driver.h"
#include "cartesian/fitting/vertex_relaxation.h"
#include "geoprim/orient_predicates.h"
#include "mesh/element.h"
#include "mesh/element_facts.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"
#include "quality/quad_face_quality.h"
#include "utils/family_table.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

// Sweeps over the vertices: a move refused next to a vertex that has not moved yet may pass once
// that one is on the geometry.
constexpr int k_sweeps = 4;
// Parts of the way tried when the whole move folds an element.
constexpr double k_steps[] = {1.0, 0.5, 0.25};
// Answers a memo may keep per shell candidate of a projection (about 20 on real surfaces).
constexpr std::size_t k_memo_per_candidate = 32;
// A vertex this close to the geometry (relative to its edges) is left where it is.
constexpr double k_close = 1e-9;

bool positive(const vec3& a, const vec3& b, const vec3& c, const vec3& d) { return orient3d(a, b, c, d) > 0.0; }

// The corners of v's element with v at x.
int element_corners(const element* e, const base_vertex* v, const vec3& x, vec3 out[8]) {
  const int n = std::min(e->n_verts(), 8);
  for (int i = 0; i < n; ++i) out[i] = e->vert(i) == v ? x : e->vert(i)->position();
  return n;
}

// An element already folded does not hold the vertex back: the move must only fold none of the
// others.
bool moves_keep_elements(const base_vertex* v, const vec3& x) {
  const vec3 p = v->position();
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 3) continue;
    vec3 c[8];
    (void)element_corners(e, v, x, c);
    if (volume_corners_positive(e->type(), c)) continue;
    (void)element_corners(e, v, p, c);
    if (volume_corners_positive(e->type(), c)) return false;
  }
  return true;
}

// Shells at v: any, and any of the box's "BOUNDARY" family (whose planes the vertex keeps).
void shells_at(const base_vertex* v, int boundary, bool* any, bool* on_box) {
  *any = false;
  *on_box = false;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 2) continue;
    *any = true;
    if (boundary >= 0 && e->id() == boundary) *on_box = true;
  }
}

double longest_edge(const base_vertex* v) {
  const vec3 p = v->position();
  // The largest squared distance, then one root: the root is monotonic and correctly rounded, so
  // this is the largest of the distances to the bit (the projection asks for it per vertex and
  // sweep, over every corner of every element at the vertex).
  double longest2 = 0.0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    for (int k = 0; k < e->n_verts(); ++k) longest2 = std::max(longest2, e->vert(k)->position().dist2(p));
  }
  return std::sqrt(longest2);
}

// The tree's scratch lists and the run's memo of answers, if any.
struct facet_search {
  box_item_list items;
  facet_point_memo* memo = nullptr;
  // Asked before memo and never written (a worker's view of the run's memo).
  const facet_point_memo* shared = nullptr;
};

// The nearest point of the faceted geometry within r of p (1), and its facet's unit normal,
// through the triangle tree; an answer the memo holds for the same point and radius is not asked
// again.
bool nearest_facet_point(const CartMesh& mesh, const vec3& p, double r, facet_search& found, std::vector<int>& list,
                         vec3* q, vec3* normal = nullptr) {
  facet_point_memo::answer a;
  if (!(found.shared && found.shared->find(p, r, &a)) && !(found.memo && found.memo->find(p, r, &a))) {
    int index = -1;
    a.found = mesh.geometry.nearest_point_within(p.pt, r, found.items, list, a.q.pt, a.n.pt, &index) != 0;
    if (found.memo) found.memo->keep(p, r, a);
  }
  *q = a.q;
  if (normal) *normal = a.n;
  return a.found;
}

// The other vertices of v's shell faces, each once (at most MAX_ELEMS).
int shell_neighbours(const base_vertex* v, const base_vertex* out[MAX_ELEMS]) {
  int n = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 2) continue;
    for (int k = 0; k < e->n_verts(); ++k) {
      const base_vertex* u = e->vert(k);
      if (u == v || std::find(out, out + n, u) != out + n || n == MAX_ELEMS) continue;
      out[n++] = u;
    }
  }
  return n;
}

// Where v goes at an edge or a corner of the geometry: the point nearest, in least squares, to
// the facet planes nearest to v and to its shell neighbours (one plane where the surface is
// smooth; two or three at an edge or a corner), about v's place. Its nearest facet point is the
// whole way off a crease, and a move there bends the shell faces across the crease; this one
// lies on the crease. 1 with x when that point is on the geometry and not v's nearest point.
// facing (n_facing unit normals, or none): only the planes within 45 degrees of one of them count.
bool crease_point(const CartMesh& mesh, const base_vertex* v, double edge, const vec3& nearest, facet_search& found,
                  std::vector<int>& list, vec3* x, const vec3* facing = nullptr, int n_facing = 0) {
  double ata[9] = {};
  double atb[3] = {};
  int planes = 0;
  const auto add_plane = [&](const vec3& from) {
    vec3 q, n;
    if (!nearest_facet_point(mesh, from, 2.0 * edge, found, list, &q, &n)) return;
    if (facing && std::none_of(facing, facing + n_facing, [&n](const vec3& f) { return std::fabs(f.dot(n)) >= 0.707; }))
      return;
    const double d = n.dot(q);
    for (int a = 0; a < 3; ++a) {
      atb[a] += n[a] * d;
      for (int b = 0; b < 3; ++b) ata[3 * a + b] += n[a] * n[b];
    }
    ++planes;
  };
  add_plane(v->position());
  const base_vertex* seen[MAX_ELEMS];
  const int n_seen = shell_neighbours(v, seen);
  for (int k = 0; k < n_seen; ++k) add_plane(seen[k]->position());
  if (planes < 2) return false;
  double at[3] = {v->position()[0], v->position()[1], v->position()[2]};
  if (solve_qef_svd(ata, atb, at) != 0) return false;
  *x = vec3(at[0], at[1], at[2]);
  if ((*x - nearest).length() <= k_close * edge) return false;
  vec3 back;
  return nearest_facet_point(mesh, *x, 2.0 * edge, found, list, &back) && (back - *x).length() <= k_close * edge;
}

// Where the shell turns at v (two of its shell faces more than 30 degrees apart) over a crease
// of the geometry (the facets nearest to v and to its shell neighbours as far apart), v is the
// shell's own corner there and belongs on the crease: its nearest facet point would leave the
// turn on one side of the crease and cut the other side's corner off.
constexpr double k_bend_cos = 0.866;  // 30 degrees

vec3 shell_normal(const element* e) {
  const int n = e->n_verts();
  if (n == 3) return (e->vert(1)->position() - e->vert(0)->position()).cross(e->vert(2)->position() - e->vert(0)->position());
  // Quadrilaterals in the bit-coded corner order: 0 and 3 are diagonal.
  return (e->vert(3)->position() - e->vert(0)->position()).cross(e->vert(2)->position() - e->vert(1)->position());
}

// v's shell faces' unit normals (at most MAX_ELEMS); 1 when two of them are more than 30
// degrees apart.
bool shell_turns_at(const base_vertex* v, vec3 normals[MAX_ELEMS], int* n_normals) {
  int& n = *n_normals;
  n = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 2 || e->n_verts() < 3 || e->n_verts() > 4 || n == MAX_ELEMS) continue;
    const vec3 m = shell_normal(e);
    const double len = m.length();
    if (!(len > 0.0)) continue;
    normals[n++] = m * (1.0 / len);
  }
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b)
      if (std::fabs(normals[a].dot(normals[b])) < k_bend_cos) return true;
  return false;
}

bool crease_under(const CartMesh& mesh, const base_vertex* v, double edge, facet_search& found, std::vector<int>& list) {
  vec3 q, n;
  if (!nearest_facet_point(mesh, v->position(), 2.0 * edge, found, list, &q, &n)) return false;
  const base_vertex* seen[MAX_ELEMS];
  const int n_seen = shell_neighbours(v, seen);
  for (int k = 0; k < n_seen; ++k) {
    vec3 qu, nu;
    if (nearest_facet_point(mesh, seen[k]->position(), 2.0 * edge, found, list, &qu, &nu) && n.dot(nu) < k_bend_cos)
      return true;
  }
  return false;
}

struct coupled_vertices {
  std::vector<const base_vertex*> items;
  [[nodiscard]] bool holds(const base_vertex* v) const { return std::binary_search(items.begin(), items.end(), v); }
};

void collect_coupled(coupling_info* ci, void* user) {
  auto* c = static_cast<coupled_vertices*>(user);
  for (int i = 0, n = ci->n_coarse_entries(); i < n; ++i)
    if (ci->coarse[i]) c->items.push_back(ci->coarse[i]);
  for (int i = 0, n = ci->n_fine_entries(); i < n; ++i)
    if (ci->fine[i]) c->items.push_back(ci->fine[i]);
}


}  // namespace

bool volume_corners_positive(int type, const vec3* p) {
  switch (type) {
    case TETRA_4:
    case PYRA_5:
    case PENTA_6: {
      const int (*rows)[4] = nullptr;
      const int n = element_corner_tetrahedra(type, &rows);
      for (int k = 0; k < n; ++k)
        if (!positive(p[rows[k][0]], p[rows[k][1]], p[rows[k][2]], p[rows[k][3]])) return false;
      return true;
    }
    case HEXA_8: {
      // Each corner with its three edge neighbours (bit-coded: a xor 1, 2, 4), turned to a
      // right-handed triple where the corner has an odd number of set bits.
      for (int a = 0; a < 8; ++a) {
        const bool odd = ((a & 1) ^ ((a >> 1) & 1) ^ ((a >> 2) & 1)) != 0;
        const vec3& u = p[a ^ (odd ? 2 : 1)];
        const vec3& w = p[a ^ (odd ? 1 : 2)];
        if (!positive(p[a], u, w, p[a ^ 4])) return false;
      }
      return true;
    }
    default:
      return true;
  }
}

namespace {

// The vertices the projection moves: of dimension 1 or 2, on a shell but on none of the box's, in
// none of the given couplings' vertices; in vertex order.
coupled_vertices coupled_of(unstruct_mesh& uns) {
  coupled_vertices coupled;
  uns.enumerate_couplings(collect_coupled, &coupled);
  std::sort(coupled.items.begin(), coupled.items.end());
  return coupled;
}

std::vector<base_vertex*> shell_candidates(unstruct_mesh& uns, const coupled_vertices& fixed) {
  const int boundary = family_number("BOUNDARY", nullptr, 0);
  std::vector<base_vertex*> all;
  (void)uns.enumerate_vertices(append_vertex, &all);
  std::vector<base_vertex*> candidates;
  for (base_vertex* v : all) {
    if (v->dim() < 1 || v->dim() > 2 || fixed.holds(v)) continue;
    bool any = false;
    bool on_box = false;
    shells_at(v, boundary, &any, &on_box);
    if (any && !on_box) candidates.push_back(v);
  }
  return candidates;
}

std::vector<base_vertex*> shell_candidates(unstruct_mesh& uns) { return shell_candidates(uns, coupled_of(uns)); }

// Where the refinement level changes at the shell, the shell's vertices are in hanging-node
// couplings. A vertex hanging on a coarse edge or face (a fine entry that is no coarse one)
// follows its coarse corners; a coarse corner of a 2-to-1 cell coupling moves, its hanging nodes
// put back on the coarse edges and faces it spans. The corners of other couplings stay.
struct coupling_links {
  coupled_vertices fixed;
  std::vector<std::pair<const base_vertex*, coupling_info*>> coarse;  // sorted by vertex

  [[nodiscard]] bool carries(const base_vertex* v) const {
    const auto at = std::lower_bound(coarse.begin(), coarse.end(), std::make_pair(v, static_cast<coupling_info*>(nullptr)));
    return at != coarse.end() && at->first == v;
  }
};

bool replaceable(const coupling_info* ci, int ratio) {
  if (ci->kind != 0 || ratio != 2 || !ci->coarse || !ci->fine || ci->ncoarse[0] * ci->ncoarse[1] != 4) return false;
  const int nf = ci->nfine[0] * ci->nfine[1];
  return nf == 9 || nf == 6;
}

bool is_coarse(const coupling_info* ci, const base_vertex* v) {
  for (int i = 0, n = ci->n_coarse_entries(); i < n; ++i)
    if (ci->coarse[i] == v) return true;
  return false;
}

coupling_links links_of(unstruct_mesh& uns, int ratio) {
  struct gather {
    int ratio;
    std::vector<coupling_info*> all;
  } g{ratio, {}};
  uns.enumerate_couplings([](coupling_info* ci, void* u) { static_cast<gather*>(u)->all.push_back(ci); }, &g);
  coupling_links links;
  for (coupling_info* ci : g.all) {
    const bool moves = replaceable(ci, ratio);
    for (int i = 0, n = ci->n_coarse_entries(); i < n; ++i) {
      if (!ci->coarse[i]) continue;
      if (moves) links.coarse.emplace_back(ci->coarse[i], ci);
      else links.fixed.items.push_back(ci->coarse[i]);
    }
    for (int i = 0, n = ci->n_fine_entries(); i < n; ++i)
      if (ci->fine[i] && !is_coarse(ci, ci->fine[i])) links.fixed.items.push_back(ci->fine[i]);
  }
  std::sort(links.fixed.items.begin(), links.fixed.items.end());
  std::sort(links.coarse.begin(), links.coarse.end());
  return links;
}

// A coarse corner's move to x with its couplings' hanging nodes put back, kept when no volume
// element around the moved vertices that was positive folds and none of their shell faces is
// spoilt; else every position is restored.
struct carried_move {
  std::vector<coupling_info*> couplings;
  std::vector<std::pair<base_vertex*, vec3>> saved;
  std::vector<element*> around;
  std::vector<char> was_positive;
};

bool volume_positive(const element* e) {
  vec3 c[8];
  const int n = std::min(e->n_verts(), 8);
  for (int k = 0; k < n; ++k) c[k] = e->vert(k)->position();
  return volume_corners_positive(e->type(), c);
}

bool move_carrying_hanging_nodes(base_vertex* v, const vec3& x, const coupling_links& links, carried_move& m) {
  if (move_spoils_faces(v, x.pt) != 0) return false;
  m.couplings.clear();
  m.saved.clear();
  m.around.clear();
  m.was_positive.clear();
  for (auto at = std::lower_bound(links.coarse.begin(), links.coarse.end(),
                                  std::make_pair(static_cast<const base_vertex*>(v), static_cast<coupling_info*>(nullptr)));
       at != links.coarse.end() && at->first == v; ++at)
    m.couplings.push_back(at->second);
  m.saved.emplace_back(v, v->position());
  for (coupling_info* ci : m.couplings)
    for (int i = 0, n = ci->n_fine_entries(); i < n; ++i) {
      base_vertex* u = ci->fine[i];
      if (!u || is_coarse(ci, u)) continue;
      if (std::none_of(m.saved.begin(), m.saved.end(), [u](const auto& s) { return s.first == u; }))
        m.saved.emplace_back(u, u->position());
    }
  for (const auto& s : m.saved) {
    element* e;
    for (int i = vertex_incidence_first(s.first, e); e; i = vertex_incidence_next(e, i))
      if (e->topo_dim() == 3 && std::find(m.around.begin(), m.around.end(), e) == m.around.end()) m.around.push_back(e);
  }
  for (const element* e : m.around) m.was_positive.push_back(volume_positive(e) ? 1 : 0);
  v->set_position(x);
  const int one = 1;
  for (coupling_info* ci : m.couplings) place_coupled_nodes_2to1(ci, &one);
  bool sound = true;
  for (std::size_t k = 0; sound && k < m.around.size(); ++k) sound = !m.was_positive[k] || volume_positive(m.around[k]);
  for (std::size_t k = 1; sound && k < m.saved.size(); ++k) {
    base_vertex* u = m.saved[k].first;
    sound = u->dim() == 3 || move_spoils_faces(u, u->position().pt) == 0;
  }
  if (!sound)
    for (auto s = m.saved.rbegin(); s != m.saved.rend(); ++s) s->first->set_position(s->second);
  return sound;
}

// The nearest point found for a candidate at the position and edge it was asked for: a later
// sweep that finds both unchanged (most vertices, once on the geometry) needs no tree query.
struct last_answer {
  vec3 p;
  double edge = -1.0;
  bool found = false;
  vec3 q;
  // Moved the whole way onto its nearest facet point: asked again from there, the tree gives
  // that point back (to rounding, far inside k_close), so the vertex stays where it is.
  bool on_geometry = false;

  // The vertex's nearest facet point within twice its longest edge, asked of the tree only when
  // the vertex or that edge moved since the last answer; the edge, 0 or less for a vertex on no
  // element.
  double refresh(const CartMesh& mesh, const base_vertex* v, facet_search& search, std::vector<int>& list) {
    const vec3 at = v->position();
    const double e = longest_edge(v);
    if (!(e > 0.0)) return e;
    if (!(edge == e && p[0] == at[0] && p[1] == at[1] && p[2] == at[2])) {
      p = at;
      edge = e;
      found = nearest_facet_point(mesh, at, 2.0 * e, search, list, &q);
    }
    return e;
  }
};

// Candidates per chunk of the rehearsal: a few hundred tree queries, enough to pay for a chunk's
// hand-over, few enough to spread uneven vertices over the workers.
constexpr int k_ahead_chunk = 64;

// The queries a sweep asks, asked beforehand on the workers: each candidate's steps are rehearsed
// from the positions at the sweep's start as far as they only read the mesh (its nearest facet
// point, the crease test and crease point where its shell turns, the crease point where the whole
// move is refused), every answer kept in the chunk's memo and the memos joined into the run's.
// The answer of a query depends on its point and radius alone, so the sweep, moving the vertices
// one by one, finds each query it asks again unchanged and asks the tree only where an earlier
// move changed a point or an edge: what it does is the same at any thread count.
// move_refused(v, x): the sweep's test of a move, when it only reads the mesh; else false.
template <class MoveRefused>
void rehearse_sweep(const CartMesh& mesh, const std::vector<base_vertex*>& candidates, std::vector<last_answer>& answers,
                    facet_point_memo& memo, int threads, const MoveRefused& move_refused) {
  const int n = static_cast<int>(candidates.size());
  std::vector<facet_point_memo> chunks(static_cast<std::size_t>(chunk_count(n, k_ahead_chunk)));
  auto body = [&](int first, int end) {
    facet_search found{{}, &chunks[static_cast<std::size_t>(first / k_ahead_chunk)], &memo};
    std::vector<int> list;
    for (int c = first; c < end; ++c) {
      last_answer& last = answers[static_cast<std::size_t>(c)];
      if (last.on_geometry) continue;
      const base_vertex* v = candidates[static_cast<std::size_t>(c)];
      const double edge = last.refresh(mesh, v, found, list);
      if (!(edge > 0.0) || !last.found) continue;
      const vec3 p = last.p;
      vec3 facing[MAX_ELEMS];
      int n_facing = 0;
      vec3 x;
      if (shell_turns_at(v, facing, &n_facing) && crease_under(mesh, v, edge, found, list))
        (void)crease_point(mesh, v, edge, p, found, list, &x, facing, n_facing);
      if ((last.q - p).length() > k_close * edge && move_refused(v, last.q))
        (void)crease_point(mesh, v, edge, last.q, found, list, &x);
    }
  };
  enumerate_chunks(n, k_ahead_chunk, threads, body);
  for (const facet_point_memo& m : chunks) memo.absorb(m);
}

}  // namespace

boundary_projection_counts project_boundary_onto_geometry(const CartMesh& mesh, unstruct_mesh& uns,
                                                          facet_point_memo* memo) {
  boundary_projection_counts counts;
  if (!mesh.geometry.has_tree()) return counts;
  const coupling_links links = links_of(uns, mesh.settings.transition_ratio);
  const std::vector<base_vertex*> candidates = shell_candidates(uns, links.fixed);
  // The searches ahead of a sweep hand their answers over through a memo, and the sweeps ask the
  // same points again at other radii: the run's memo, else one of this projection.
  const int threads = std::max(1, mesh.n_threads);
  facet_point_memo own;
  if (!memo) memo = &own;
  memo->bound(k_memo_per_candidate * candidates.size());
  facet_search found{{}, memo};
  std::vector<int> list;
  carried_move carried;
  // A move of v to x when it keeps the elements around it and its shell faces sound; made then.
  const auto move_if_sound = [&](base_vertex* v, const vec3& x) {
    if (links.carries(v)) return move_carrying_hanging_nodes(v, x, links, carried);
    if (!moves_keep_elements(v, x) || move_spoils_faces(v, x.pt) != 0) return false;
    v->set_position(x);
    return true;
  };
  const auto move_refused = [&links](const base_vertex* v, const vec3& x) {
    return !links.carries(v) && (!moves_keep_elements(v, x) || move_spoils_faces(const_cast<base_vertex*>(v), x.pt) != 0);
  };
  std::vector<last_answer> answers(candidates.size());
  for (int sweep = 0; sweep < k_sweeps; ++sweep) {
    // With workers, the queries the sweep asks are answered beforehand on them.
    if (threads > 1) rehearse_sweep(mesh, candidates, answers, *memo, threads, move_refused);
    int changed = 0;
    counts.refused = 0;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      last_answer& last = answers[c];
      if (last.on_geometry) continue;
      base_vertex* v = candidates[c];
      const double edge = last.refresh(mesh, v, found, list);
      if (!(edge > 0.0) || !last.found) continue;
      const vec3 p = last.p;
      const vec3 q = last.q;
      // A shell corner over a crease goes onto it first (on the geometry already or not).
      vec3 facing[MAX_ELEMS];
      int n_facing = 0;
      if (shell_turns_at(v, facing, &n_facing) && crease_under(mesh, v, edge, found, list)) {
        vec3 x;
        // The crease of the planes the shell faces at v face: an edge where the shell turns once,
        // a corner where it turns twice.
        if (crease_point(mesh, v, edge, p, found, list, &x, facing, n_facing) && (x - p).length() > k_close * edge &&
            move_if_sound(v, x)) {
          ++counts.moved;
          ++changed;
          continue;
        }
      }
      if ((q - p).length() <= k_close * edge) continue;
      bool done = false;
      for (const double t : k_steps) {
        vec3 x = p + (q - p) * t;
        // The whole way refused: onto the crease, else part of the way.
        const bool moved = move_if_sound(v, x) ||
                           (t == 1.0 && crease_point(mesh, v, edge, q, found, list, &x) && move_if_sound(v, x));
        if (!moved) continue;
        last.on_geometry = t == 1.0;
        ++(t == 1.0 ? counts.moved : counts.partly);
        ++changed;
        done = true;
        break;
      }
      if (!done) ++counts.refused;
    }
    if (changed == 0) break;
  }
  return counts;
}

int free_two_to_one_coarse_corners(unstruct_mesh& uns, int transition_ratio) {
  std::vector<coupling_info*> all;
  uns.enumerate_couplings([](coupling_info* ci, void* u) { static_cast<std::vector<coupling_info*>*>(u)->push_back(ci); },
                          &all);
  for (coupling_info* ci : all)
    if (replaceable(ci, transition_ratio))
      for (int i = 0, n = ci->n_coarse_entries(); i < n; ++i)
        if (ci->coarse[i]) ci->coarse[i]->set_mark(1);
  // A corner shared with a coupling whose nodes nothing puts back stays, as does every hanging node.
  for (coupling_info* ci : all) {
    const bool free = replaceable(ci, transition_ratio);
    for (int i = 0, n = ci->n_coarse_entries(); i < n; ++i)
      if (ci->coarse[i] && !free) ci->coarse[i]->set_mark(0);
    for (int i = 0, n = ci->n_fine_entries(); i < n; ++i)
      if (ci->fine[i] && (!free || !is_coarse(ci, ci->fine[i]))) ci->fine[i]->set_mark(0);
  }
  std::vector<const base_vertex*> free_corners;
  for (const coupling_info* ci : all)
    for (int i = 0, n = ci->n_coarse_entries(); i < n; ++i)
      if (ci->coarse[i] && ci->coarse[i]->mark() == 1) free_corners.push_back(ci->coarse[i]);
  std::sort(free_corners.begin(), free_corners.end());
  return static_cast<int>(std::unique(free_corners.begin(), free_corners.end()) - free_corners.begin());
}

namespace {

// A vertex's move: a shell vertex onto (part of the way to) its nearest facet point, or an inner
// vertex making room for one.
struct vertex_move {
  base_vertex* v;
  vec3 from, to;
};

void undo(const std::vector<vertex_move>& moves) {
  for (auto m = moves.rbegin(); m != moves.rend(); ++m) m->v->set_position(m->from);
}

// The shell move of v onto its nearest facet point, when v is off the geometry.
bool nearest_point_move(const CartMesh& mesh, base_vertex* v, facet_search& found, std::vector<int>& list,
                        vertex_move* m) {
  const vec3 p = v->position();
  const double edge = longest_edge(v);
  vec3 q;
  if (!(edge > 0.0) || !nearest_facet_point(mesh, p, 2.0 * edge, found, list, &q)) return false;
  if ((q - p).length() <= k_close * edge) return false;
  *m = {v, p, q};
  return true;
}

// The same when the move spoils none of v's shell faces.
bool nearest_move(const CartMesh& mesh, base_vertex* v, facet_search& found, std::vector<int>& list, vertex_move* m) {
  return nearest_point_move(mesh, v, found, list, m) && move_spoils_faces(v, m->to.pt) == 0;
}

// The point of the geometry nearest to half way between u and the centre of its shell neighbours:
// u slid along the surface, away from a corner of its quads that has come to lie on their far side.
bool slid_along_geometry(const CartMesh& mesh, const base_vertex* u, facet_search& found, std::vector<int>& list,
                         vec3* q) {
  const base_vertex* nb[MAX_ELEMS];
  const int n = shell_neighbours(u, nb);
  if (n == 0) return false;
  vec3 centre(0.0, 0.0, 0.0);
  for (int k = 0; k < n; ++k) centre = centre + nb[k]->position();
  const vec3 p = u->position();
  const vec3 half = p + (centre * (1.0 / n) - p) * 0.5;
  return nearest_facet_point(mesh, half, 2.0 * longest_edge(u), found, list, q);
}

// A move of v onto its nearest facet point that spoils one of its shell faces: the quad at v with
// a corner of nearly 180 degrees (three corners in a row) folds once v is on the geometry. The
// other corners of v's quads that fold then (shell candidates, sorted) go with it, those off the
// geometry onto their nearest facet points, those on it slid along it (one alone, else all); those
// moves when none of the moved vertices' shell faces is spoilt then.
bool joint_shell_moves(const CartMesh& mesh, base_vertex* v, const vertex_move& m,
                       const std::vector<base_vertex*>& sorted, facet_search& found, std::vector<int>& list,
                       std::vector<vertex_move>& moves) {
  moves.assign(1, m);
  v->set_position(m.to);
  std::vector<base_vertex*> corners;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() != QUAD_4) continue;
    vec3 c[4];
    for (int k = 0; k < 4; ++k) c[k] = e->vert(k)->position();
    if (quad_face_quality(c) >= 0.0) continue;
    for (int k = 0; k < 4; ++k) {
      base_vertex* u = e->vert(k);
      if (u != v && std::find(corners.begin(), corners.end(), u) == corners.end() &&
          std::binary_search(sorted.begin(), sorted.end(), u))
        corners.push_back(u);
    }
  }
  // The corners off the geometry first: where they end decides where the others slide.
  for (base_vertex* u : corners) {
    vertex_move mu;
    if (!nearest_point_move(mesh, u, found, list, &mu)) continue;
    moves.push_back(mu);
    u->set_position(mu.to);
  }
  const auto unspoilt = [&moves]() {
    return std::none_of(moves.begin(), moves.end(),
                        [](const vertex_move& x) { return move_spoils_faces(x.v, x.to.pt) != 0; });
  };
  const std::size_t placed = moves.size();
  std::vector<vertex_move> slides;
  for (base_vertex* u : corners) {
    vec3 q;
    if (std::any_of(moves.begin(), moves.end(), [u](const vertex_move& x) { return x.v == u; }) ||
        !slid_along_geometry(mesh, u, found, list, &q))
      continue;
    slides.push_back({u, u->position(), q});
  }
  // The corners on the geometry slide one alone (the one in the middle of the row), else all.
  bool kept = placed > 1 && unspoilt();
  for (std::size_t k = 0; !kept && k < slides.size(); ++k) {
    moves.resize(placed);
    moves.push_back(slides[k]);
    slides[k].v->set_position(slides[k].to);
    kept = unspoilt();
    if (!kept) slides[k].v->set_position(slides[k].from);
  }
  if (!kept && slides.size() > 1) {
    moves.resize(placed);
    for (const vertex_move& x : slides) {
      moves.push_back(x);
      x.v->set_position(x.to);
    }
    kept = unspoilt();
  }
  undo(moves);
  return kept;
}

bool element_positive(const element* e) { return volume_positive(e); }

bool splittable(const element* e) { return e->type() == HEXA_8 || e->type() == PENTA_6 || e->type() == PYRA_5; }

// What the moves need of the mesh around them: the hanging-node vertices (which stay on their
// coarse faces) and the volume elements positive before the moves.
struct move_context {
  unstruct_mesh* mesh;  // the mesh the splits are made in
  const coupled_vertices* coupled;
  std::vector<element*> around;
  // Inner vertices moved to make room, undone with the moves.
  std::vector<vertex_move> room;
};

// A tetrahedron folded by a shell move (a piece of an earlier split, whose apex lies close under
// the shell) is mended by no split: its inner vertices (on no shell, in no coupling) go to the
// centre of their elements, each where that folds nothing positive. True when no tetrahedron
// around the moves is folded then.
bool inner_apices_make_room(move_context& ctx, const std::vector<element*>& folded) {
  for (const element* e : folded) {
    for (int k = 0; k < e->n_verts(); ++k) {
      base_vertex* u = e->vert(k);
      bool any = false;
      bool on_box = false;
      shells_at(u, -1, &any, &on_box);
      if (any || u->dim() != 3 || ctx.coupled->holds(u)) continue;
      if (std::any_of(ctx.room.begin(), ctx.room.end(), [u](const vertex_move& r) { return r.v == u; })) continue;
      vec3 centre(0.0, 0.0, 0.0);
      int n = 0;
      element* a;
      for (int i = vertex_incidence_first(u, a); a; i = vertex_incidence_next(a, i)) {
        if (a->topo_dim() != 3) continue;
        vec3 mid(0.0, 0.0, 0.0);
        for (int j = 0; j < a->n_verts(); ++j) mid = mid + a->vert(j)->position();
        centre = centre + mid * (1.0 / a->n_verts());
        ++n;
      }
      if (n == 0) continue;
      centre = centre * (1.0 / n);
      if (!moves_keep_elements(u, centre)) continue;
      ctx.room.push_back({u, u->position(), centre});
      u->set_position(centre);
    }
  }
  return std::none_of(ctx.around.begin(), ctx.around.end(),
                      [](const element* e) { return !splittable(e) && !element_positive(e); });
}

// Makes the moves and lists the volume elements around them that were positive and fold (each
// once); false, with the moves undone, when one of those is a tetrahedron that stays folded after
// its inner vertices made room.
bool move_and_list_folded(const std::vector<vertex_move>& moves, move_context& ctx, std::vector<element*>& held) {
  ctx.around.clear();
  ctx.room.clear();
  for (const vertex_move& m : moves) {
    element* e;
    for (int i = vertex_incidence_first(m.v, e); e; i = vertex_incidence_next(e, i)) {
      if (e->topo_dim() != 3 || std::find(ctx.around.begin(), ctx.around.end(), e) != ctx.around.end()) continue;
      if (element_positive(e)) ctx.around.push_back(e);
    }
  }
  for (const vertex_move& m : moves) m.v->set_position(m.to);
  held.clear();
  bool tetra_folded = false;
  for (element* e : ctx.around) {
    if (element_positive(e)) continue;
    held.push_back(e);
    tetra_folded = tetra_folded || !splittable(e);
  }
  if (tetra_folded && !inner_apices_make_room(ctx, held)) {
    undo(ctx.room);
    undo(moves);
    return false;
  }
  if (tetra_folded) {
    // The inner moves may have mended or folded others: list again.
    held.clear();
    for (element* e : ctx.around)
      if (!element_positive(e)) held.push_back(e);
  }
  return true;
}

// The moves made, with the elements they fold split together; else undone.
bool touches_coupling(const element* e, const coupled_vertices& coupled) {
  for (int k = 0; k < e->n_verts(); ++k)
    if (coupled.holds(e->vert(k))) return true;
  return false;
}

// A split element with a vertex in a hanging-node coupling would leave the coupling's faces no
// longer those of its elements: such moves are not made.
bool move_with_splits(const std::vector<vertex_move>& moves, move_context& ctx, std::vector<element*>& held) {
  if (!move_and_list_folded(moves, ctx, held)) return false;
  const bool coupled = std::any_of(held.begin(), held.end(), [&ctx](const element* e) { return touches_coupling(e, *ctx.coupled); });
  if (held.empty() || (!coupled && split_elements_together(*ctx.mesh, held))) return true;
  undo(ctx.room);
  undo(moves);
  return false;
}

// Whether the geometry is smooth under v and its shell neighbours: the facets nearest to them
// all within k_smooth_cos of the one nearest to v. At an edge or a corner a vertex goes onto the
// crease or stays: part of the way to one side's nearest point pulls it across the crease.
constexpr double k_smooth_cos = 0.866;  // 30 degrees

bool smooth_under(const CartMesh& mesh, const base_vertex* v, facet_search& found, std::vector<int>& list) {
  const double edge = longest_edge(v);
  vec3 q, n;
  if (!nearest_facet_point(mesh, v->position(), 2.0 * edge, found, list, &q, &n)) return false;
  const base_vertex* seen[MAX_ELEMS];
  const int n_seen = shell_neighbours(v, seen);
  for (int k = 0; k < n_seen; ++k) {
    vec3 qu, nu;
    if (!nearest_facet_point(mesh, seen[k]->position(), 2.0 * edge, found, list, &qu, &nu)) return false;
    if (n.dot(nu) < k_smooth_cos) return false;
  }
  return true;
}

// Parts of the way tried with splits when the whole move of a vertex alone fails.
constexpr double k_split_steps[] = {0.5, 0.25};
// A vertex off by less than this share of its edges (rounding) is not moved part of the way.
constexpr double k_partial_least = 0.01;

}  // namespace

int split_caps_holding_vertices(const CartMesh& mesh, unstruct_mesh& uns, facet_point_memo* memo) {
  if (!mesh.geometry.has_tree()) return 0;
  std::vector<base_vertex*> candidates = shell_candidates(uns);
  std::vector<base_vertex*> sorted = candidates;
  std::sort(sorted.begin(), sorted.end());
  const coupled_vertices coupled = coupled_of(uns);
  move_context ctx{&uns, &coupled, {}, {}};
  if (memo) memo->bound(k_memo_per_candidate * candidates.size());
  facet_search found{{}, memo};
  std::vector<int> list;
  std::vector<element*> held;
  std::vector<vertex_move> moves;
  int placed = 0;
  for (base_vertex* v : candidates) {
    vertex_move m;
    if (!nearest_point_move(mesh, v, found, list, &m)) continue;
    if (move_spoils_faces(v, m.to.pt) != 0) {
      if (joint_shell_moves(mesh, v, m, sorted, found, list, moves) && move_with_splits(moves, ctx, held))
        placed += static_cast<int>(moves.size());
      continue;
    }
    moves.assign(1, m);
    // The elements v's move folds; undone at once.
    if (move_and_list_folded(moves, ctx, held)) {
      undo(ctx.room);
      v->set_position(m.from);
    }
    // The caps' other shell corners off the geometry go with v: split for v alone, a cap's pieces
    // fold on the next corner's move.
    for (const element* e : held) {
      for (int k = 0; k < e->n_verts(); ++k) {
        base_vertex* u = e->vert(k);
        vertex_move mu;
        const bool listed = std::any_of(moves.begin(), moves.end(), [u](const vertex_move& x) { return x.v == u; });
        if (listed || !std::binary_search(sorted.begin(), sorted.end(), u)) continue;
        if (nearest_move(mesh, u, found, list, &mu)) moves.push_back(mu);
      }
    }
    if (moves.size() > 1 && move_with_splits(moves, ctx, held)) {
      placed += static_cast<int>(moves.size());
      continue;
    }
    moves.resize(1);
    if (move_with_splits(moves, ctx, held)) {
      ++placed;
      continue;
    }
    // No split mends the whole move: part of the way, with the elements that folds split, where
    // the geometry is smooth. An inflated layer under the shell is kept whole.
    if (mesh.inflate_type || (m.to - m.from).length() < k_partial_least * longest_edge(v) ||
        !smooth_under(mesh, v, found, list))
      continue;
    for (const double t : k_split_steps) {
      moves[0].to = m.from + (m.to - m.from) * t;
      if (move_spoils_faces(v, moves[0].to.pt) == 0 && move_with_splits(moves, ctx, held)) {
        ++placed;
        break;
      }
    }
  }
  return placed;
}

namespace {

std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

}  // namespace

std::size_t facet_point_memo::key_hash::operator()(const key& k) const {
  std::uint64_t h = 1469598103934665603ull;
  for (const std::uint64_t b : k) h = (h ^ b) * 1099511628211ull;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

facet_point_memo::key facet_point_memo::key_of(const vec3& p) { return {bits_of(p[0]), bits_of(p[1]), bits_of(p[2])}; }

namespace {

// The share of a radius, squared, within which the search of that radius surely finds the nearest
// facet point: 0.9 of the radius leaves the closest point far inside the search's box and its
// measured distance far below the bound, whatever the roundings.
constexpr double k_inner_share2 = 0.81;

double dist2_of(const vec3& q, const vec3& p) {
  double d2 = 0.0;
  for (int i = 0; i < 3; ++i) d2 += (q[i] - p[i]) * (q[i] - p[i]);
  return d2;
}

}  // namespace

bool facet_point_memo::find(const vec3& p, double r, answer* a) const {
  const auto at = points_.find(key_of(p));
  if (at == points_.end()) return false;
  const known& k = at->second;
  if (k.found && (r >= k.found_within || k.d2 <= k_inner_share2 * r * r)) {
    *a = {true, k.q, k.n};
    return true;
  }
  if (r <= k.none_within) {
    *a = answer{};
    return true;
  }
  return false;
}

void facet_point_memo::keep(const vec3& p, double r, const answer& a) {
  known& k = points_[key_of(p)];
  if (!a.found) {
    k.none_within = std::max(k.none_within, r);
    return;
  }
  if (!k.found || r < k.found_within) k.found_within = r;
  k.found = true;
  k.q = a.q;
  k.n = a.n;
  k.d2 = dist2_of(a.q, p);
}

void facet_point_memo::absorb(const facet_point_memo& other) {
  for (const auto& [k, o] : other.points_) {
    known& mine = points_[k];
    mine.none_within = std::max(mine.none_within, o.none_within);
    if (!o.found) continue;
    if (!mine.found || o.found_within < mine.found_within) mine.found_within = o.found_within;
    mine.found = true;
    mine.q = o.q;
    mine.n = o.n;
    mine.d2 = o.d2;
  }
}

void facet_point_memo::bound(std::size_t n) {
  if (points_.size() > n) points_.clear();
}

}  // namespace gridbrick
