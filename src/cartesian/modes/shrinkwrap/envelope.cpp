#include "cartesian/modes/shrinkwrap/envelope.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cartesian/convert/convert_to_uns.h"
#include "cartesian/dual/vertex_passes.h"
#include "cartesian/convert/volume_elements.h"
#include "geometry/material_point.h"
#include "geoprim/search_tree.h"
#include "geoprim/triangle_intersect.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/mesh_io.h"
#include "quality/mesh_audit.h"
#include "quality/mesh_view.h"
#include "smoothing/hexa_repair/multiple_edges.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "smoothing/hexa_repair/repair_hooks.h"
#include "utils/family_table.h"
#include "utils/messages.h"
#include "utils/parallel_sort.h"
#include "utils/threads.h"

namespace gridbrick {

void quad_centroid(const element* e, vec3& out) {
  vec3 sum;
  for (int i = 0; i < 4; ++i) sum += e->vert(i)->position();
  out = sum * 0.25;
}

int boxes_nested(const double a[2][3], const double b[2][3]) {
  auto within = [](const double x[2][3], const double y[2][3]) {
    for (int k = 0; k < 3; ++k)
      if (!(x[0][k] > y[0][k] - 1e-10 && x[1][k] < y[1][k] + 1e-10)) return false;
    return true;
  };
  return within(a, b) || within(b, a) ? 1 : 0;
}

namespace {

void edge_box(const base_vertex* p, const base_vertex* q, double box[2][3]) {
  for (int k = 0; k < 3; ++k) {
    box[0][k] = FLT_MAX;
    box[1][k] = -FLT_MAX;
  }
  for (const base_vertex* v : {p, q}) {
    const vec3 x = v->position();
    for (int k = 0; k < 3; ++k) {
      box[0][k] = std::min(box[0][k], x[k]);
      box[1][k] = std::max(box[1][k], x[k]);
    }
  }
}

struct box_match {
  double box[2][3];
  int found = 0;
};

int edge_box_match(base_vertex** nodes, int n, void* user) {
  auto& m = *static_cast<box_match*>(user);
  if (m.found || n < 2) return 0;
  double b[2][3];
  edge_box(nodes[0], nodes[1], b);
  if (boxes_nested(b, m.box)) m.found = 1;
  return 0;
}

}  // namespace

int edge_neighbour_faces(base_vertex* p, base_vertex* q, element** list, int capacity) {
  int n = std::min(find_edge_elements(p, q, list, capacity), capacity);
  if (n != 1) return n;
  box_match match;
  edge_box(p, q, match.box);
  for (base_vertex* v : {p, q}) {
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
      if (e->topo_dim() != 2 || std::find(list, list + n, e) != list + n || n >= capacity) continue;
      match.found = 0;
      (void)e->enumerate_edges(edge_box_match, &match);
      if (match.found) list[n++] = e;
    }
  }
  return n;
}

void add_interface_triangle(unstruct_mesh& uns, base_vertex* v, int* counter) {
  int n_elements = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) ++n_elements;
  base_vertex** nb = nullptr;
  const int n = v->neighbor_vertices(&nb);
  if (n_elements == 4 && n == 4) {
    std::free(nb);
    return;
  }
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b) {
      element* on[2];
      if (find_edge_elements(nb[a], nb[b], on, 2) != 1) continue;
      element* tri = uns.new_element(TRI_3);
      base_vertex* corners[3] = {v, nb[a], nb[b]};
      tri->connect(corners, next_element_number(uns), on[0]->id());
      tri->set_extnum(-1);
      ++*counter;
      std::free(nb);
      return;
    }
  std::free(nb);
}

namespace {

constexpr int edge_next[4] = {1, 3, 0, 2};
constexpr int neighbour_capacity = 50;

struct flood {
  std::vector<element*> stack;
  int nquads = 0;
  int step = 0;
  long taken = 0;
  // The run asked whether to stop.
  const run_progress* run = nullptr;
};

std::vector<element*> all_quads(unstruct_mesh& uns) {
  std::vector<element*> quads;
  // Sized once: the list is made at the run's peak, where doubling would hold up to twice the room.
  quads.reserve(static_cast<std::size_t>(uns.n_elements(QUAD_4)));
  (void)uns.enumerate_elements(
      QUAD_4, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &quads);
  return quads;
}

bool interrupted(flood& f, const char* text) {
  if (f.run->interrupted(f.step, 10, text)) {
    message_printer()("Cartesian shrink wrap interrupted.\n");
    f.run->end_checks();
    return true;
  }
  ++f.step;
  return false;
}

// 1 when interrupted.
int flood_from(flood& f, element* seed) {
  f.stack.push_back(seed);
  element* list[neighbour_capacity];
  while (!f.stack.empty()) {
    if ((static_cast<long long>(f.step) * f.nquads) / 6 == f.taken && interrupted(f, "creating envelope")) return 1;
    element* face = f.stack.back();
    f.stack.pop_back();
    ++f.taken;
    if (face->mark() == 1) continue;
    face->set_mark(1);
    // A staircase face is a quad; one on the axis of a cylindrical grid is a triangle.
    const int corners = face->type() == QUAD_4 ? 4 : face->n_verts();
    for (int k = 0; k < corners; ++k) {
      base_vertex* q = corners == 4 ? face->vert(edge_next[k]) : face->vert((k + 1) % corners);
      const int n = edge_neighbour_faces(face->vert(k), q, list, neighbour_capacity);
      for (int i = 0; i < n; ++i)
        if (list[i]->mark() == 0) f.stack.push_back(list[i]);
    }
  }
  return 0;
}

// The first quad of the list (in list order) whose score beats every earlier one's, the score
// starting at worst: each chunk of quads keeps its own first best on the workers, and the chunks'
// bests are then taken in chunk order by the same strict test, which picks the quad one scan in
// list order picks at any thread count.
template <class Score>
element* first_best_quad(const std::vector<element*>& quads, int threads, double worst, Score score) {
  const int n = static_cast<int>(quads.size());
  const int chunks = chunk_count(n, envelope_seed_chunk);
  struct chunk_best {
    element* quad = nullptr;
    double score = 0;
  };
  std::vector<chunk_best> bests(static_cast<std::size_t>(chunks));
  auto scan = [&](int first, int end) {
    chunk_best b{nullptr, worst};
    for (int i = first; i < end; ++i) {
      const double s = score(quads[static_cast<std::size_t>(i)]);
      if (s > b.score) b = {quads[static_cast<std::size_t>(i)], s};
    }
    bests[static_cast<std::size_t>(first / envelope_seed_chunk)] = b;
  };
  enumerate_chunks(n, envelope_seed_chunk, threads, scan);
  chunk_best best{nullptr, worst};
  for (const chunk_best& b : bests)
    if (b.quad && b.score > best.score) best = b;
  return best.quad;
}

}  // namespace

element* nearest_quad(const std::vector<element*>& quads, const vec3& p, int threads) {
  return first_best_quad(quads, threads, -DBL_MAX, [&](const element* q) {
    vec3 c;
    quad_centroid(q, c);
    return -length2(c - p);
  });
}

element* outermost_quad(const std::vector<element*>& quads, int threads) {
  return first_best_quad(quads, threads, -FLT_MAX, [](const element* q) {
    vec3 c;
    quad_centroid(q, c);
    return static_cast<double>(static_cast<float>(c[0]));
  });
}

int build_envelope(CartMesh& mesh) {
  message_printer()("creating staircase envelope\n");
  std::vector<element*> quads = all_quads(*mesh.uns_mesh);
  flood f;
  f.nquads = static_cast<int>(quads.size());
  f.run = &mesh.progress;
  mesh.progress.begin_checks();
  auto unmark = [&](int first, int end) {
    for (int i = first; i < end; ++i) quads[static_cast<std::size_t>(i)]->set_mark(0);
  };
  enumerate_chunks(f.nquads, envelope_seed_chunk, mesh.n_threads, unmark);

  const int m = pj_n_material_points();
  for (int i = 0; i < std::max(m, 1); ++i) {
    element* seed = nullptr;
    if (m > 0) {
      const int family = pj_material_point_family(i);
      const char* name = family_name(family);
      if (!name) name = "";
      if (std::string_view(name) == "ORFN") continue;
      float at[3];
      pj_material_point_location(i, at);
      seed = nearest_quad(quads, vec3(at[0], at[1], at[2]), mesh.n_threads);
      if (!seed) {
        message_printer()("seed face could not be found for material family %s\n", name);
        continue;
      }
      message_printer()("seed face found for material family %s\n", name);
    } else {
      seed = outermost_quad(quads, mesh.n_threads);
      if (!seed) break;
    }
    if (flood_from(f, seed)) return 1;
  }

  // The parts no seed reached (cavities inside the geometry, inner walls) go.
  // Every QUAD_4 of the mesh is in the list, so an unmarked quad on a list is one that goes.
  std::vector<std::vector<element*>> unreached_in(
      static_cast<std::size_t>(chunk_count(f.nquads, envelope_seed_chunk)));
  auto gather = [&](int first, int end) {
    std::vector<element*>& out = unreached_in[static_cast<std::size_t>(first / envelope_seed_chunk)];
    for (int i = first; i < end; ++i)
      if (quads[static_cast<std::size_t>(i)]->mark() == 0) out.push_back(quads[static_cast<std::size_t>(i)]);
  };
  enumerate_chunks(f.nquads, envelope_seed_chunk, mesh.n_threads, gather);
  std::vector<element*>().swap(quads);
  std::vector<element*> unreached;
  for (const std::vector<element*>& part : unreached_in) unreached.insert(unreached.end(), part.begin(), part.end());
  std::vector<std::vector<element*>>().swap(unreached_in);
  delete_mesh_elements(
      *mesh.uns_mesh, unreached, [](const element* e, void*) { return e->type() == QUAD_4 && e->mark() == 0; },
      nullptr, mesh.n_threads);

  struct interface_pass {
    unstruct_mesh* mesh;
    int created;
  } ip{mesh.uns_mesh, 0};
  (void)mesh.uns_mesh->enumerate_vertices(
      [](base_vertex* v, void* u) {
        auto* p = static_cast<interface_pass*>(u);
        add_interface_triangle(*p->mesh, v, &p->created);
      },
      &ip);
  const int created = ip.created;
  if (created) message_printer()("Num. interface tris created  = %d\n", created);

  if (interrupted(f, "resolving multiple edges...")) return 1;
  repair_settings repair;
  repair.fix_multiple = mesh.settings.fix_multiple;
  repair.split_degen = mesh.split_degen;
  repair.surface_mesh_type = mesh.surface_mesh_type;
  fix_multiple_edges(*mesh.uns_mesh, repair);
  // The repair above fills the cells at the edges it found once; where two sheets of the
  // staircase still meet along an edge (cells touching only there), each sheet gets its own
  // copies of the edge's vertices.
  if (mesh.settings.fix_multiple) {
    const int copies = separate_crowded_edges(*mesh.uns_mesh);
    if (copies) message_printer()("Num. of vertices split at multiple edges = %d\n", copies);
  }

  if (interrupted(f, "deleting disconnected vertices")) return 1;
  delete_loose_vertices(*mesh.uns_mesh);
  mesh.progress.end_checks();
  return 0;
}

namespace {

// The corners of a surface element in their cyclic order: a QUAD_4 keeps its grid face's
// bit-coded corners, so its cycle is 0, 1, 3, 2.
int cyclic_corners(const element* e, base_vertex* out[4]) {
  if (e->type() == QUAD_4) {
    out[0] = e->vert(0);
    out[1] = e->vert(1);
    out[2] = e->vert(3);
    out[3] = e->vert(2);
    return 4;
  }
  for (int i = 0; i < 3; ++i) out[i] = e->vert(i);
  return 3;
}

// Whether the element runs the edge from a to b (rather than from b to a).
bool runs_edge(const element* e, const base_vertex* a, const base_vertex* b) {
  base_vertex* c[4];
  const int n = cyclic_corners(e, c);
  for (int i = 0; i < n; ++i)
    if (c[i] == a) return c[(i + 1) % n] == b;
  return false;
}

// Swapping corners 1 and 2 reverses the cycle of a triangle and of a bit-coded quad alike.
void reverse_surface_element(element* e) {
  base_vertex* v[4];
  const int n = e->n_verts();
  for (int i = 0; i < n; ++i) v[i] = e->vert(i);
  std::swap(v[1], v[2]);
  const int number = e->number(), id = e->id(), extnum = e->extnum(), mark = e->mark();
  e->disconnect(0);
  e->connect(v, number, id);
  e->set_extnum(extnum);
  e->set_mark(mark);
}

}  // namespace

int orient_envelope_outward(unstruct_mesh& mesh) {
  std::vector<element*> faces;
  mesh.enumerate_elements_mask((1u << QUAD_4) | (1u << TRI_3),
                               [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                               &faces, 0, 0);
  if (faces.empty()) return 0;
  std::vector<element*> sorted(faces);
  std::sort(sorted.begin(), sorted.end());
  auto index_of = [&](const element* e) {
    return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), e) - sorted.begin());
  };
  // By sorted position: whether the face is turned (-1 not reached yet) and its shell.
  std::vector<int8_t> turn(faces.size(), -1);
  std::vector<element*> shell, stack;
  int turned = 0;
  for (element* seed : faces) {
    if (turn[index_of(seed)] >= 0) continue;
    shell.clear();
    stack.assign(1, seed);
    turn[index_of(seed)] = 0;
    // Faces across an edge that exactly two faces share run it opposite ways once turned; an edge
    // of more faces (or of one) says nothing.
    while (!stack.empty()) {
      element* f = stack.back();
      stack.pop_back();
      shell.push_back(f);
      const int tf = turn[index_of(f)];
      base_vertex* c[4];
      const int n = cyclic_corners(f, c);
      for (int i = 0; i < n; ++i) {
        element* on[3];
        if (find_edge_elements(c[i], c[(i + 1) % n], on, 3) != 2) continue;
        element* g = on[0] == f ? on[1] : on[0];
        if (g->topo_dim() != 2 || (g->type() != QUAD_4 && g->type() != TRI_3)) continue;
        int8_t& tg = turn[index_of(g)];
        if (tg >= 0) continue;
        tg = static_cast<int8_t>(tf ^ (runs_edge(g, c[i], c[(i + 1) % n]) ? 1 : 0));
        stack.push_back(g);
      }
    }
    // The shell's enclosed volume, signed, as its faces will run: negative means normals in.
    const vec3 origin = shell.front()->vert(0)->position();
    double volume = 0.0;
    for (const element* f : shell) {
      base_vertex* c[4];
      const int n = cyclic_corners(f, c);
      const bool flip = turn[index_of(f)] == 1;
      const vec3 p0 = c[0]->position() - origin;
      for (int k = 1; k + 1 < n; ++k) {
        vec3 p1 = c[k]->position() - origin, p2 = c[k + 1]->position() - origin;
        if (flip) std::swap(p1, p2);
        volume += p0.dot(p1.cross(p2));
      }
    }
    const int8_t outward = volume < 0.0 ? 1 : 0;
    for (element* f : shell)
      if ((turn[index_of(f)] ^ outward) == 1) {
        reverse_surface_element(f);
        ++turned;
      }
  }
  return turned;
}

namespace {

bool is_envelope_face(const element* e) { return e->type() == QUAD_4 || e->type() == TRI_3; }

// The faces around v fall into fans, faces joined across the edges at v that exactly two faces
// share. A vertex of one fan is a manifold vertex; at a vertex of several, the fans meet only
// there and along the crowded edges through it. Each fan past the first takes a copy of v.
int split_vertex_fans(unstruct_mesh& mesh, base_vertex* v, const std::vector<std::pair<element*, element*>>& sheets,
                      std::vector<std::pair<base_vertex*, base_vertex*>>& made_copies) {
  std::vector<element*> around;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
    if (is_envelope_face(e)) around.push_back(e);
  const std::size_t n = around.size();
  std::vector<std::size_t> fan(n);
  for (std::size_t i = 0; i < n; ++i) fan[i] = i;
  auto root = [&](std::size_t i) {
    while (fan[i] != i) i = fan[i] = fan[fan[i]];
    return i;
  };
  for (std::size_t i = 0; i < n; ++i) {
    base_vertex* c[4];
    const int k = cyclic_corners(around[i], c);
    for (int j = 0; j < k; ++j) {
      if (c[j] != v) continue;
      for (base_vertex* w : {c[(j + 1) % k], c[(j + k - 1) % k]}) {
        element* on[3];
        if (find_edge_elements(v, w, on, 3) != 2) continue;
        element* other = on[0] == around[i] ? on[1] : on[0];
        const auto at = std::find(around.begin(), around.end(), other);
        if (at != around.end()) fan[root(i)] = root(static_cast<std::size_t>(at - around.begin()));
      }
    }
  }
  // Across an edge of four faces, the two that make one sheet with each other.
  for (const auto& [f, g] : sheets) {
    const auto at_f = std::find(around.begin(), around.end(), f);
    const auto at_g = std::find(around.begin(), around.end(), g);
    if (at_f == around.end() || at_g == around.end()) continue;
    fan[root(static_cast<std::size_t>(at_f - around.begin()))] = root(static_cast<std::size_t>(at_g - around.begin()));
  }
  // The fan of the first face keeps v; the others, in the order of their first faces, get copies.
  std::vector<std::pair<std::size_t, base_vertex*>> copies;
  int made = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = root(i);
    if (r == root(0)) continue;
    base_vertex* copy = nullptr;
    for (const auto& [fr, c] : copies)
      if (fr == r) copy = c;
    if (!copy) {
      copy = mesh.new_vertex();
      copy->set_position(v->position());
      copy->set_dim(v->dim());
      copies.emplace_back(r, copy);
      made_copies.emplace_back(v, copy);
      ++made;
    }
    around[i]->replace_vertex(v, copy);
  }
  return made;
}

vec3 face_normal(const element* f) {
  base_vertex* c[4];
  const int k = cyclic_corners(f, c);
  vec3 n;
  const vec3 o = c[0]->position();
  for (int i = 1; i + 1 < k; ++i) n += (c[i]->position() - o).cross(c[i + 1]->position() - o);
  return n;
}

vec3 face_centroid(const element* f) {
  vec3 sum;
  for (int i = 0; i < f->n_verts(); ++i) sum += f->vert(i)->position();
  return sum * (1.0 / f->n_verts());
}

// The four faces on the edge (a, b) in their order round it; each face is paired with a neighbour
// so that the two bound a wedge outside the wrapped volume (their normals point into it), which
// keeps the wrapped volume one across the edge, or with wrapped set a wedge of the wrapped volume,
// which parts the wrapped parts touching there.
void pair_sheets_at_edge(base_vertex* a, base_vertex* b, element* const on[4], bool wrapped,
                         std::vector<std::pair<element*, element*>>& sheets) {
  const vec3 pa = a->position();
  vec3 axis = b->position() - pa;
  const double len = std::sqrt(axis.dot(axis));
  if (!(len > 0.0)) return;
  axis = axis * (1.0 / len);
  vec3 dir[4];
  for (int i = 0; i < 4; ++i) {
    const vec3 d = face_centroid(on[i]) - pa;
    dir[i] = d - axis * d.dot(axis);
  }
  const vec3 u = dir[0], w = axis.cross(u);
  int order[4] = {0, 1, 2, 3};
  double angle[4];
  for (int i = 0; i < 4; ++i) angle[i] = std::atan2(dir[i].dot(w), dir[i].dot(u));
  for (double& x : angle)
    if (x < 0.0) x += 2.0 * 3.14159265358979323846;
  std::sort(order, order + 4, [&](int x, int y) { return angle[x] < angle[y]; });
  // For the pairing (0, 1), (2, 3) against (1, 2), (3, 0): the wedge between two faces is outside
  // when each one's normal points towards the other face, wrapped when away from it.
  auto into = [&](int from, int to) {
    const double d = face_normal(on[from]).dot(dir[to]);
    return (wrapped ? d < 0.0 : d > 0.0) ? 1 : 0;
  };
  int first = 0, second = 0;
  for (int s = 0; s < 4; ++s) {
    const int x = order[s], y = order[(s + 1) % 4];
    (s % 2 == 0 ? first : second) += into(x, y) + into(y, x);
  }
  if (first == second) return;  // no side to tell: the edge is left to the vertex fans alone
  const int start = first > second ? 0 : 1;
  for (int s = start; s < 4; s += 2) sheets.emplace_back(on[order[s]], on[order[(s + 1) % 4]]);
}

}  // namespace

namespace {

int separate_pass(unstruct_mesh& mesh, bool wrapped) {
  std::vector<element*> faces;
  mesh.enumerate_elements_mask((1u << QUAD_4) | (1u << TRI_3),
                               [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                               &faces, 0, 0);
  // Turned first, so that each face's normal says on which side the wrapped volume lies.
  (void)orient_envelope_outward(mesh);
  std::vector<base_vertex*> ends;
  std::vector<std::pair<element*, element*>> sheets;
  for (element* f : faces) {
    base_vertex* c[4];
    const int k = cyclic_corners(f, c);
    for (int i = 0; i < k; ++i) {
      element* on[5];
      const int m = find_edge_elements(c[i], c[(i + 1) % k], on, 5);
      if (m <= 2) continue;
      ends.push_back(c[i]);
      ends.push_back(c[(i + 1) % k]);
      // Each edge once, from the lowest face on it.
      if (m == 4 && *std::min_element(on, on + 4) == f) pair_sheets_at_edge(c[i], c[(i + 1) % k], on, wrapped, sheets);
    }
  }
  // In the order first met, each once.
  std::vector<base_vertex*> seen(ends);
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  auto index_of = [&](const base_vertex* v) {
    return static_cast<std::size_t>(std::lower_bound(seen.begin(), seen.end(), v) - seen.begin());
  };
  std::vector<uint8_t> done(seen.size(), 0);
  std::vector<std::pair<base_vertex*, base_vertex*>> copies;  // (vertex, its copy)
  for (base_vertex* v : ends) {
    if (done[index_of(v)]) continue;
    done[index_of(v)] = 1;
    (void)split_vertex_fans(mesh, v, sheets, copies);
  }
  // The fans at the two ends of an edge may part its faces differently (a vertex on more than one
  // crowded edge): then some edge is left on one face. Such vertices get their copies back, until
  // no edge of one face is left; at worst the edge stays as crowded as it came.
  std::vector<uint8_t> undone(seen.size(), 0);
  for (bool again = true; again;) {
    again = false;
    std::vector<base_vertex*> at_free;
    for (const auto& [v, copy] : copies)
      for (base_vertex* w : {v, copy}) {
        if (undone[index_of(v)]) continue;
        element* e;
        for (int i = vertex_incidence_first(w, e); e; i = vertex_incidence_next(e, i)) {
          if (!is_envelope_face(e)) continue;
          base_vertex* c[4];
          const int k = cyclic_corners(e, c);
          for (int j = 0; j < k; ++j) {
            element* on[2];
            if (c[j] != w && c[(j + 1) % k] != w) continue;
            if (find_edge_elements(c[j], c[(j + 1) % k], on, 2) == 1) at_free.push_back(v);
          }
        }
      }
    for (base_vertex* v : at_free) {
      if (undone[index_of(v)]) continue;
      undone[index_of(v)] = 1;
      again = true;
      for (const auto& [o, copy] : copies) {
        if (o != v) continue;
        std::vector<element*> on_copy;
        element* e;
        for (int i = vertex_incidence_first(copy, e); e; i = vertex_incidence_next(e, i)) on_copy.push_back(e);
        for (element* f : on_copy) f->replace_vertex(copy, v);
      }
    }
  }
  int made = 0;
  for (const auto& [v, copy] : copies) made += undone[index_of(v)] ? 0 : 1;
  return made;
}

}  // namespace

int remove_folded_pockets(unstruct_mesh& mesh) {
  std::vector<element*> tris;
  mesh.enumerate_elements(TRI_3, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                          &tris);
  auto holds = [](const element* e, const base_vertex* v) {
    for (int k = 0; k < e->n_verts(); ++k)
      if (e->vert(k) == v) return true;
    return false;
  };
  int removed = 0;
  // Two triangles on one set of corners whose edges are on them alone: a closed pillow of no
  // volume (a step at a hanging node on a cylindrical grid's axis closed twice) goes whole.
  std::unordered_set<const element*> gone;
  for (element* t : tris) {
    if (gone.count(t)) continue;
    element* twin = nullptr;
    element* e;
    for (int i = vertex_incidence_first(t->vert(0), e); e && !twin; i = vertex_incidence_next(e, i))
      if (e != t && e->type() == TRI_3 && holds(e, t->vert(1)) && holds(e, t->vert(2))) twin = e;
    if (!twin) continue;
    bool closed = true;
    for (int k = 0; k < 3 && closed; ++k) {
      element* on[3];
      closed = find_edge_elements(t->vert(k), t->vert((k + 1) % 3), on, 3) == 2;
    }
    if (!closed) continue;
    gone.insert(t);
    gone.insert(twin);
    (void)delete_mesh_element(mesh, t, nullptr);
    (void)delete_mesh_element(mesh, twin, nullptr);
    ++removed;
  }
  // Only the triangle and the quad of a pocket go, so no later triangle of the list is gone.
  for (element* t : tris) {
    if (gone.count(t)) continue;
    // The quad at the triangle's first corner that holds its other two as well.
    element* quad = nullptr;
    element* e;
    for (int i = vertex_incidence_first(t->vert(0), e); e && !quad; i = vertex_incidence_next(e, i))
      if (e->type() == QUAD_4 && holds(e, t->vert(1)) && holds(e, t->vert(2))) quad = e;
    if (!quad) continue;
    base_vertex* c[4];
    (void)cyclic_corners(quad, c);
    int d = 0;
    while (d < 4 && holds(t, c[d])) ++d;
    if (d == 4) continue;
    base_vertex* x = c[(d + 1) % 4];
    base_vertex* y = c[(d + 2) % 4];
    base_vertex* z = c[(d + 3) % 4];
    // The corner between the two shared edges lies on these two faces alone: they close on
    // each other there.
    int at_y = 0;
    for (int i = vertex_incidence_first(y, e); e; i = vertex_incidence_next(e, i)) ++at_y;
    if (at_y != 2) continue;
    const int family = quad->id(), extnum = quad->extnum();
    base_vertex* rest[3] = {x, z, c[d]};
    (void)delete_mesh_element(mesh, t, nullptr);
    (void)delete_mesh_element(mesh, quad, nullptr);
    element* made = mesh.new_element(TRI_3);
    made->connect(rest, next_element_number(mesh), family);
    made->set_extnum(extnum);
    ++removed;
  }
  if (removed) delete_loose_vertices(mesh);
  return removed;
}

int separate_crowded_edges(unstruct_mesh& mesh) {
  // The edges of chains of them part best keeping the wrapped volume one; a lone edge (two cut
  // regions touching only there) parts only by parting them.
  const int kept_one = separate_pass(mesh, false);
  return kept_one + separate_pass(mesh, true);
}

namespace {

// The crossing shells of the envelope as the audit finds them (every pair), by element.
std::vector<element*> crossing_shells(unstruct_mesh& mesh, long* pairs, std::vector<long>* first = nullptr) {
  std::vector<element*> out;
  *pairs = 0;
  if (first) first->clear();
  mesh_view view;
  std::string error;
  if (mesh_view_from_mesh(mesh, view, &error) != 0) return out;
  audit_options options;
  options.envelope = true;
  options.keep = 1 << 20;
  const mesh_audit a = audit_mesh(view, options);
  *pairs = a.self_intersections.n;
  if (a.self_intersections.n == 0) return out;
  if (first)
    for (std::size_t i = 0; i < a.self_intersections.first.size() && i < 8; ++i)
      first->push_back(a.self_intersections.first[i] + 1);
  std::vector<element*> in_order;
  (void)enumerate_elements_in_write_order(
      &mesh, nullptr, nullptr, 0, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
      &in_order);
  std::vector<long> at = a.self_intersections.first;
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  for (long i : at)
    if (i >= 0 && i < static_cast<long>(in_order.size())) out.push_back(in_order[static_cast<std::size_t>(i)]);
  return out;
}

}  // namespace

namespace {

// The envelope's faces as triangles (a quad as the fan of its cyclic corners, as the audit cuts
// it) in a box tree that follows the moves of single vertices, for the crossings near one vertex.
class crossing_index {
 public:
  explicit crossing_index(unstruct_mesh& mesh) {
    std::vector<element*> faces;
    mesh.enumerate_elements_mask((1u << QUAD_4) | (1u << TRI_3),
                                 [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                                 &faces, 0, 0);
    for (element* f : faces) {
      base_vertex* c[4];
      const int k = cyclic_corners(f, c);
      for (int t = 0; t + 2 < k; ++t) {
        tri x;
        x.face = f;
        x.v[0] = c[0];
        x.v[1] = c[t + 1];
        x.v[2] = c[t + 2];
        fit(x);
        tris_.push_back(x);
      }
    }
    for (std::size_t i = 0; i < tris_.size(); ++i)
      if (i == 0 || tris_[i].face != tris_[i - 1].face) face_first_.emplace_back(tris_[i].face, static_cast<int>(i));
    std::sort(face_first_.begin(), face_first_.end());
    // The corners' numbers: their places among the corners, sorted.
    for (const tri& t : tris_) verts_.insert(verts_.end(), t.v, t.v + 3);
    std::sort(verts_.begin(), verts_.end());
    verts_.erase(std::unique(verts_.begin(), verts_.end()), verts_.end());
    for (tri& t : tris_)
      for (int i = 0; i < 3; ++i)
        t.id[i] = static_cast<int>(std::lower_bound(verts_.begin(), verts_.end(), t.v[i]) - verts_.begin());
    items_.resize(tris_.size());
    for (std::size_t i = 0; i < tris_.size(); ++i) items_[i] = &tris_[i];
    if (!items_.empty()) tree_.build(static_cast<int>(items_.size()), items_.data(), box_of);
  }

  // The crossing pairs the faces at v take part in (a pair of two of them once).
  long crossings_at(const base_vertex* v) {
    around_.clear();
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
      if (e->type() == QUAD_4 || e->type() == TRI_3) around_.push_back(e);
    std::vector<const tri*> own;
    for (element* f : around_) {
      const auto [first, count] = tris_of(f);
      for (int i = 0; i < count; ++i) own.push_back(&tris_[static_cast<std::size_t>(first + i)]);
    }
    long n = 0;
    for (std::size_t a = 0; a < own.size(); ++a) {
      vec3 pa[3];
      if (!points(*own[a], pa)) continue;
      // Against the faces at v (their boxes in the tree may be stale while v is tried elsewhere).
      for (std::size_t b = a + 1; b < own.size(); ++b) {
        vec3 pb[3];
        if (own[b]->face == own[a]->face || !points(*own[b], pb)) continue;
        if (surface_triangles_cross(own[a]->id, pa, own[b]->id, pb)) ++n;
      }
      float mn[3], mx[3];
      box_now(*own[a], mn, mx);
      hits_.clear();
      tree_.query(mn, mx, [](search_item item, void* data) { static_cast<std::vector<const tri*>*>(data)->push_back(static_cast<const tri*>(item)); },
                  &hits_);
      for (const tri* u : hits_) {
        if (std::find(around_.begin(), around_.end(), u->face) != around_.end()) continue;
        vec3 pu[3];
        if (!points(*u, pu)) continue;
        if (surface_triangles_cross(own[a]->id, pa, u->id, pu)) ++n;
      }
    }
    return n;
  }

  // After v moved for good: the boxes of the triangles at it follow.
  void moved(const base_vertex* v) {
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
      if (e->type() != QUAD_4 && e->type() != TRI_3) continue;
      const auto [first, count] = tris_of(e);
      for (int k = 0; k < count; ++k) {
        tri& t = tris_[static_cast<std::size_t>(first + k)];
        float mn[3], mx[3];
        box_now(t, mn, mx);
        tree_.move_item(&t, mn, mx);
        for (int d = 0; d < 3; ++d) {
          t.mn[d] = mn[d];
          t.mx[d] = mx[d];
        }
      }
    }
  }

  // The faces of every crossing pair, each once, in the order of the triangles.
  std::vector<element*> crossing_faces() {
    std::vector<element*> out;
    std::unordered_set<const element*> seen;
    for (const tri& t : tris_) add_crossings(t, out, seen);
    return out;
  }
  // The same for the pairs that a triangle of the given faces is in.
  std::vector<element*> crossing_faces(const std::vector<element*>& among) {
    std::vector<element*> out;
    std::unordered_set<const element*> seen, asked;
    for (element* f : among) {
      if (!asked.insert(f).second) continue;
      const auto [first, count] = tris_of(f);
      for (int i = 0; i < count; ++i) add_crossings(tris_[static_cast<std::size_t>(first + i)], out, seen, true);
    }
    return out;
  }

 private:
  struct tri {
    element* face;
    base_vertex* v[3];
    int id[3];
    float mn[3], mx[3];
  };

  // The faces of the pairs t crosses (with every pair once: only the later triangle of a pair,
  // unless both_ways, as when t is one of some faces asked about).
  void add_crossings(const tri& t, std::vector<element*>& out, std::unordered_set<const element*>& seen,
                     bool both_ways = false) {
    vec3 pt[3];
    if (!points(t, pt)) return;
    hits_.clear();
    tree_.query(t.mn, t.mx, [](search_item item, void* data) { static_cast<std::vector<const tri*>*>(data)->push_back(static_cast<const tri*>(item)); },
                &hits_);
    for (const tri* u : hits_) {
      if ((!both_ways && u <= &t) || u->face == t.face) continue;
      vec3 pu[3];
      if (!points(*u, pu) || !surface_triangles_cross(t.id, pt, u->id, pu)) continue;
      for (element* f : {t.face, u->face})
        if (seen.insert(f).second) out.push_back(f);
    }
  }

  static void box_of(search_item item, float mn[3], float mx[3]) {
    const tri* t = static_cast<const tri*>(item);
    for (int d = 0; d < 3; ++d) {
      mn[d] = t->mn[d];
      mx[d] = t->mx[d];
    }
  }
  static void box_now(const tri& t, float mn[3], float mx[3]) {
    for (int d = 0; d < 3; ++d) {
      mn[d] = FLT_MAX;
      mx[d] = -FLT_MAX;
    }
    for (const base_vertex* w : t.v) {
      const vec3 x = w->position();
      for (int d = 0; d < 3; ++d) {
        mn[d] = std::min(mn[d], std::nextafter(static_cast<float>(x[d]), -FLT_MAX));
        mx[d] = std::max(mx[d], std::nextafter(static_cast<float>(x[d]), FLT_MAX));
      }
    }
  }
  static void fit(tri& t) { box_now(t, t.mn, t.mx); }
  // The corners' positions; false for a triangle of no area (the audit passes those over).
  static bool points(const tri& t, vec3 p[3]) {
    for (int i = 0; i < 3; ++i) p[i] = t.v[i]->position();
    return !triangle_degenerate(p[0], p[1], p[2]);
  }
  // The face's triangles: their first place and count.
  std::pair<int, int> tris_of(const element* f) const {
    const auto it = std::lower_bound(face_first_.begin(), face_first_.end(), std::make_pair(f, -1));
    if (it == face_first_.end() || it->first != f) return {0, 0};
    int count = 0;
    for (std::size_t i = static_cast<std::size_t>(it->second); i < tris_.size() && tris_[i].face == f; ++i) ++count;
    return {it->second, count};
  }

  std::vector<tri> tris_;
  std::vector<search_item> items_;
  search_tree tree_;
  std::vector<const base_vertex*> verts_;
  std::vector<std::pair<const element*, int>> face_first_;  // by face, its first triangle
  std::vector<element*> around_;
  std::vector<const tri*> hits_;
};

// Whether every face at v keeps some area (the audit calls a face of none degenerate).
bool faces_keep_area(const base_vertex* v) {
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() != QUAD_4 && e->type() != TRI_3) continue;
    base_vertex* c[4];
    const int k = cyclic_corners(e, c);
    bool area = false;
    for (int t = 0; t + 2 < k && !area; ++t)
      area = !triangle_degenerate(c[0]->position(), c[t + 1]->position(), c[t + 2]->position());
    if (!area) return false;
  }
  return true;
}

}  // namespace

void vertex_positions::keep_all(unstruct_mesh& mesh, int threads) {
  places_.clear();
  places_.reserve(static_cast<std::size_t>(mesh.n_vertices()));
  (void)mesh.enumerate_vertices(
      [](base_vertex* v, void* u) {
        static_cast<std::vector<std::pair<const base_vertex*, vec3>>*>(u)->emplace_back(v, v->position());
      },
      &places_);
  // Every vertex is listed once, so the order by address is the one order whatever the sort.
  sort_on_threads(places_.data(), places_.size(),
                  [](const auto& a, const auto& b) { return std::less<const base_vertex*>()(a.first, b.first); }, threads);
}

const vec3* vertex_positions::find(const base_vertex* v) const {
  const auto it = std::lower_bound(places_.begin(), places_.end(), v, [](const auto& a, const base_vertex* key) {
    return std::less<const base_vertex*>()(a.first, key);
  });
  return it != places_.end() && it->first == v ? &it->second : nullptr;
}

vec3* vertex_positions::find(const base_vertex* v) {
  return const_cast<vec3*>(static_cast<const vertex_positions*>(this)->find(v));
}

long undo_envelope_crossings(unstruct_mesh& mesh, const vertex_positions& staircase, double reach,
                             std::vector<long>* first) {
  if (first) first->clear();
  // Held by pointer so that it goes before the audit below, which builds a tree of its own.
  auto owned = std::make_unique<crossing_index>(mesh);
  crossing_index& index = *owned;
  std::vector<element*> crossing = index.crossing_faces();
  if (crossing.empty()) return 0;
  // A kept place farther than reach is that of a vertex deleted since, whose address a vertex the
  // smoothing's splits made took again: such a vertex has no kept place, as one they made.
  auto kept_place = [&](const base_vertex* v, vec3& at) {
    const vec3* kept = staircase.find(v);
    if (!kept || (*kept - v->position()).length() > reach) return false;
    at = *kept;
    return true;
  };
  // Only a crossing face or a face at a moved vertex can cross after a move.
  auto still_crossing = [&](const std::vector<base_vertex*>& moved) {
    std::vector<element*> among = crossing;
    for (const base_vertex* v : moved) {
      element* e;
      for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
        if (is_envelope_face(e)) among.push_back(e);
    }
    crossing = index.crossing_faces(among);
  };
  auto corners_of_crossing = [&]() {
    std::vector<base_vertex*> corners;
    std::unordered_set<const base_vertex*> seen;
    for (element* e : crossing)
      for (int k = 0; k < e->n_verts(); ++k)
        if (seen.insert(e->vert(k)).second) corners.push_back(e->vert(k));
    return corners;
  };
  // First in bulk: the corners of the crossing faces go back half way towards their staircase
  // places, then all the way.
  for (const double kept : {0.5, 0.0}) {
    std::vector<base_vertex*> moved;
    for (base_vertex* v : corners_of_crossing()) {
      vec3 home;
      if (!kept_place(v, home)) continue;
      v->set_position(home + (v->position() - home) * kept);
      index.moved(v);
      moved.push_back(v);
    }
    still_crossing(moved);
    if (crossing.empty()) return 0;
  }
  // Then vertex by vertex, where the staircase itself crossed or a vertex has no kept place: each
  // corner of a crossing face tries its kept place, the middle of its neighbours and the way
  // there, and keeps the first place where the faces at it cross fewer others (never one that
  // leaves a face without area). Rounds go on while they mend something.
  for (int round = 0; round < 20 && !crossing.empty(); ++round) {
    std::vector<base_vertex*> moved;
    for (base_vertex* v : corners_of_crossing()) {
      const long before = index.crossings_at(v);
      if (before == 0) continue;
      const vec3 from = v->position();
      vec3 middle;
      base_vertex** around = nullptr;
      const int n = v->neighbor_vertices(&around);
      for (int i = 0; i < n; ++i) middle += around[i]->position();
      std::free(around);
      std::vector<vec3> tries;
      vec3 home;
      const bool has_home = kept_place(v, home);
      if (has_home) tries.push_back(home);
      if (n > 0) {
        middle = middle * (1.0 / n);
        for (const double t : {0.5, 1.0, 0.25, 0.75}) tries.push_back(from + (middle - from) * t);
      }
      if (has_home)
        for (const double t : {0.5, 0.25, 0.75}) tries.push_back(from + (home - from) * t);
      // The middle of the faces' middles: the star's own centre, off the plane of a fold.
      vec3 centre;
      int faces_at = 0;
      element* e;
      for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
        if (is_envelope_face(e)) {
          centre += face_centroid(e);
          ++faces_at;
        }
      if (faces_at > 0) tries.push_back(centre * (1.0 / faces_at));
      bool kept = false;
      for (const vec3& to : tries) {
        v->set_position(to);
        if (faces_keep_area(v) && index.crossings_at(v) < before) {
          kept = true;
          break;
        }
      }
      if (!kept) {
        v->set_position(from);
        continue;
      }
      index.moved(v);
      moved.push_back(v);
    }
    if (moved.empty()) break;
    still_crossing(moved);
  }
  if (crossing.empty()) return 0;
  // What is left is named as the audit finds it, by file position.
  owned.reset();
  long pairs = 0;
  (void)crossing_shells(mesh, &pairs, first);
  return pairs;
}
}  // namespace gridbrick
