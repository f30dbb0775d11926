// Gradient node smoothing of hexahedral meshes, vertex-wise and with one common step.
#include "smoothing/smooth/hexa_smoothing.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "geometry/curve.h"
#include "geometry/curve_projection.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geoprim/point_ops.h"
#include "mesh/element_type.h"
#include "quality/hexa_quality.h"
#include "smoothing/hexa_repair/hexa_corner_measures.h"
#include "smoothing/optimiser/max_line.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// One copy for the whole process. A member may be null, and vertex_line_search tests each before
// calling it.
hexa_smoothing_hooks g_hooks;

// The index of each vertex in the pass's arrays. Vertex numbers are not rewritten (a mesh may
// need number = slot, the edits order by number): where the numbers are distinct and dense they
// index a table, otherwise a map by address answers.
class vertex_index {
 public:
  // Tries the table first and gives up on a negative number, a duplicate, or a highest number of 4
  // * count + 64 or more. For 1000 vertices, numbers up to 4063 still use the table. The index
  // holds only while the vertices and their numbers stay unchanged.
  void build(const std::vector<base_vertex*>& vertices) {
    by_number_.clear();
    by_address_.clear();
    int highest = -1;
    bool usable = true;
    for (const base_vertex* v : vertices) {
      if (v->number() < 0) usable = false;
      highest = std::max(highest, v->number());
    }
    if (usable && highest < 4 * int(vertices.size()) + 64) {
      by_number_.assign(std::size_t(highest + 1), -1);
      for (std::size_t i = 0; i < vertices.size() && usable; ++i) {
        int& slot = by_number_[std::size_t(vertices[i]->number())];
        if (slot >= 0) usable = false;
        slot = int(i);
      }
    } else {
      usable = false;
    }
    if (usable) return;
    // The lookup uses the table whenever it is not empty, so a table abandoned at a duplicate has
    // to be emptied before the map can answer.
    by_number_.clear();
    by_address_.reserve(vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) by_address_[vertices[i]] = int(i);
  }
  // Returns -1 for a vertex that has no entry.
  int operator()(const base_vertex* v) const {
    if (!by_number_.empty()) {
      const int n = v->number();
      return n >= 0 && n < int(by_number_.size()) ? by_number_[std::size_t(n)] : -1;
    }
    auto it = by_address_.find(v);
    return it == by_address_.end() ? -1 : it->second;
  }

 private:
  std::vector<int> by_number_;
  std::unordered_map<const base_vertex*, int> by_address_;
};

// A vertex displacement at step 1; zero means that the vertex stays where it is. The common step
// also uses the type as plain storage for positions.
struct direction {
  float d[3] = {0.0f, 0.0f, 0.0f};
  bool zero() const { return d[0] == 0.0f && d[1] == 0.0f && d[2] == 0.0f; }
  float length2() const { return d[0] * d[0] + d[1] * d[1] + d[2] * d[2]; }
};

// The state of one pass (one smoothing runs at a time).
struct smoothing_pass {
  unstruct_mesh* mesh = nullptr;
  // 0 selects the Jacobian ratio, any other value the aspect.
  int metric = 0;
  bool vertexwise = false;
  // The lowest quality of all hexahedra after the directions of the pass are computed; freezing
  // looks only at hexahedra within 0.01 of it.
  float worst = 1.0f;
  std::vector<base_vertex*> vertices;
  vertex_index index;
  std::vector<direction> directions;
  std::vector<element*> hexas;
  // Common step: the nodes of every hexahedron as vertex indices, and the single positions.
  std::vector<int> nodes;
  std::vector<direction> positions;
  std::vector<base_vertex*> moved;
  // Indices into hexas of those with mark 0, the only ones the common objective rates.
  std::vector<int> unfrozen;
  // Vertex-wise search: the vertex, its hexahedra and its corner in each.
  base_vertex* vertex = nullptr;
  int vertex_slot = -1;
  int n_around = 0;
  element* around[max_smoothing_hexas];
};

float quality(const smoothing_pass& s, element* h) {
  return s.metric == 0 ? float(element_ratio(h)) : cached_hexa_aspect(h);
}

// The corner's own value: the local Jacobian ratio or the aspect at the corner.
float local_value(int metric, const vec3f p[8], int corner) {
  return metric == 0 ? hexa_corner_jacobian_ratio_f(p, corner) : hexa_aspect_of_points(p, corner);
}

// The rating of moved points, as the line search sees it. In the vertex-wise variant a move that
// deepens an inversion scores -1.
float trial_rating(int metric, bool vertexwise, const vec3f moved[8], const vec3f unmoved[8]) {
  // An unmoved ratio of -0.2 that becomes -0.3 scores -1, while -0.1 keeps its value, so the
  // search can still climb out of an inversion. The aspect is negated when the Jacobian ratio is
  // not positive: 0.4 becomes -0.4. unmoved is read only with metric 0 in the vertex-wise variant.
  if (metric == 0) {
    const float r = hexa_jacobian_ratio_f(moved);
    if (vertexwise && r < 0.0f && hexa_jacobian_ratio_f(unmoved) > r) return -1.0f;
    return r;
  }
  const float a = hexa_aspect_of_points(moved, -1);
  return a > 0.0f && hexa_jacobian_ratio_f(moved) <= 0.0f ? -a : a;
}

// Trial quality with every node moved by t times its direction.
float trial_quality(const smoothing_pass& s, element* h, float t) {
  vec3f unmoved[8], moved[8];
  for (int c = 0; c < 8; ++c) {
    base_vertex* v = h->vert(c);
    v->get_single(unmoved[c]);
    // A vertex outside the index (-1) is treated as fixed.
    const int i = s.index(v);
    for (int k = 0; k < 3; ++k) moved[c][k] = unmoved[c][k] + (i >= 0 ? t * s.directions[std::size_t(i)].d[k] : 0.0f);
  }
  return trial_rating(s.metric, s.vertexwise, moved, unmoved);
}

void single_points(const element* h, vec3f p[8]) {
  for (int c = 0; c < 8; ++c) h->vert(c)->get_single(p[c]);
}

// ---- directions ------------------------------------------------------------------------------

void compute_vertex_direction(smoothing_pass& s, base_vertex* v, direction& out) {
  // The direction is zeroed first, so each early return below leaves the vertex in place.
  // Otherwise the result comes from finite-difference gradients of the worst hexahedra at the
  // vertex, merged by combine_vertex_gradients.
  out = direction();
  // In the vertex-wise variant the vertex marks select what may move; vertex_line_search makes the
  // same test. The common step ignores them.
  if (s.vertexwise && v->mark() == 0) return;
  if (v->dim() == 0) return;
  element* hexa[max_smoothing_hexas];
  int corner[max_smoothing_hexas];
  int n = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    const int type = e->type();
    // One tetrahedron, prism or pyramid at the vertex is enough to hold it, since only hexahedra
    // are rated here. Surface elements and bars are merely skipped.
    if (type == TETRA_4 || type == PENTA_6 || type == PYRA_5) return;
    if (n == max_smoothing_hexas) {
      message_printer()("too many hexas\n");
      return;
    }
    if (type != HEXA_8) continue;
    hexa[n] = e;
    // The incidence index serves as the vertex's corner number in the hexahedron.
    corner[n++] = i;
  }
  if (n == 0) return;
  vec3f points[max_smoothing_hexas][8];
  float shortest = FLT_MAX, lowest = 2.0f;
  float q[max_smoothing_hexas];
  for (int h = 0; h < n; ++h) {
    single_points(hexa[h], points[h]);
    // Flipping one bit of the corner number gives its three edge neighbours: corner 5 has 4, 7 and
    // 1. Zero lengths are left out so that they cannot make the difference step zero.
    for (int b = 1; b <= 4; b <<= 1) {
      const float d = vec3f_dist(points[h][corner[h]], points[h][corner[h] ^ b]);
      if (d > 0.0f) shortest = std::min(shortest, d);
    }
    q[h] = quality(s, hexa[h]);
    lowest = std::min(lowest, q[h]);
  }
  // Every edge at the vertex has length zero: nothing to difference against.
  if (shortest == FLT_MAX) return;
  const float del = 0.01f * shortest;
  // 1% of a tiny length can round to zero in single precision, and the differences below divide by
  // del.
  if (del == 0.0f) return;
  vec3f gradients[max_smoothing_hexas];
  int count = 0;
  for (int h = 0; h < n; ++h) {
    // Only hexahedra within 0.005 of the worst at this vertex count: with a lowest value of 0.300,
    // one at 0.304 takes part and one at 0.310 does not. count packs the gradients of those that
    // do.
    if (q[h] > lowest + 0.005f) continue;
    // Copies of the corners are rated with the vertex moved: the vertex keeps its exact position
    // and no hook fires.
    vec3f* p = points[h];
    const int c = corner[h];
    const float base = local_value(s.metric, p, c);
    for (int d = 0; d < 3; ++d) {
      // The saved value is put back rather than del subtracted, because adding and subtracting in
      // single precision need not return the same number.
      const float kept = p[c][d];
      p[c][d] = kept + del;
      gradients[count][d] = (local_value(s.metric, p, c) - base) / del;
      p[c][d] = kept;
    }
    ++count;
  }
  (void)combine_vertex_gradients(v, count, gradients, shortest, out.d);
}

// ---- freezing --------------------------------------------------------------------------------

void freeze_harmful_directions(smoothing_pass& s, element* h) {
  // Each round rates the hexahedron after 1/128 of the full step. If it does not gain, it is
  // marked 1 and the line search leaves it out; if it loses more than 0.1%, the shortest nonzero
  // direction among its corners is dropped and the test repeated. At most eight directions can be
  // dropped, so the loop ends.
  for (;;) {
    h->set_mark(0);
    const float a = quality(s, h);
    if (a > s.worst + 0.01f) return;
    const float b = trial_quality(s, h, 0.0078125f);
    if (a >= b) h->set_mark(1);
    // With a = 0.2, b = 0.1999 is accepted and the hexahedron only stays marked; b = 0.1997 costs
    // one of its vertices its direction.
    if (b >= a - 0.001f * std::fabs(a)) return;
    int pick = -1;
    float smallest = FLT_MAX;
    for (int c = 0; c < 8; ++c) {
      const int i = s.index(h->vert(c));
      if (i < 0) continue;
      const float l = s.directions[std::size_t(i)].length2();
      if (l > 0.0f && l < smallest) {
        smallest = l;
        pick = i;
      }
    }
    if (pick < 0) return;
    s.directions[std::size_t(pick)] = direction();
  }
}

// ---- moves -----------------------------------------------------------------------------------

void move_vertex(base_vertex* v, const float p[3]) {
  // The projection works on a copy, so the caller's point is unchanged. The stored position is the
  // projected one and may differ from the point the line search rated.
  float q[3] = {p[0], p[1], p[2]};
  project_to_vertex_entity(v, q);
  v->set_position_single(q);
}

// The objective of the vertex-wise search: only the vertex moves.
double vertex_objective(int, double t, void* user) {
  const smoothing_pass& s = *static_cast<const smoothing_pass*>(user);
  const float* d = s.directions[std::size_t(s.vertex_slot)].d;
  // The objective is the lowest rating of the unfrozen hexahedra, capped at 1. If all of them are
  // frozen it is 1 for every t.
  float best = 1.0f;
  for (int h = 0; h < s.n_around; ++h) {
    element* e = s.around[h];
    if (e->mark() != 0) continue;
    vec3f unmoved[8], moved[8];
    single_points(e, unmoved);
    for (int c = 0; c < 8; ++c)
      for (int k = 0; k < 3; ++k) moved[c][k] = unmoved[c][k] + (e->vert(c) == s.vertex ? float(t) * d[k] : 0.0f);
    best = std::min(best, trial_rating(s.metric, true, moved, unmoved));
  }
  return best;
}

void vertex_line_search(smoothing_pass& s, base_vertex* v) {
  if (v->mark() == 0) return;
  // vertex_objective receives only the pass, so the vertex, its index and its hexahedra have to be
  // in place before max_line runs.
  s.vertex = v;
  s.vertex_slot = s.index(v);
  s.n_around = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() != HEXA_8) continue;
    // With more hexahedra than the array holds the vertex is not moved, as a search over a part of
    // them could spoil the rest.
    if (s.n_around == max_smoothing_hexas) return;
    s.around[s.n_around++] = e;
  }
  double y0 = 0.0, best = 0.0;
  const float step = float(max_line(0.0, 1.0, &y0, &best, 0.001, 0, 1, vertex_objective, &s));
  if (step == 0.0f && v->dim() == 3 && y0 < 0.0) {
    // No step helps an inverted volume vertex: the Cartesian smoother's volume relaxation moves it
    // towards the mean of its hexahedra instead (the mesher registers it at start-up).
    if (g_hooks.set_smoothing_mode) g_hooks.set_smoothing_mode(g_hooks.context, 3);
    if (g_hooks.relax_vertex) g_hooks.relax_vertex(g_hooks.context, v, 1.0);
  }
  if (step > 0.0f) {
    float p[3];
    v->get_single(p);
    const float* d = s.directions[std::size_t(s.vertex_slot)].d;
    for (int k = 0; k < 3; ++k) p[k] += step * d[k];
    move_vertex(v, p);
  }
  // Done even for a zero step, since the relaxation hook may have moved the vertex. Later vertices
  // of the same pass then see current positions and values.
  for (int h = 0; h < s.n_around; ++h) refresh_hexa_queue_values(s.around[h]);
}

// The objective of the common step: every unfrozen hexahedron with all nodes moved.
double common_objective(int, double t, void* user) {
  const smoothing_pass& s = *static_cast<const smoothing_pass*>(user);
  const float ft = float(t);
  float best = 1.0f;
  for (const int h : s.unfrozen) {
    vec3f moved[8];
    // Positions and node indices were gathered beforehand, so an evaluation needs no vertex
    // lookups. The indices are used unchecked: every corner of a hexahedron must be among the
    // pass's vertices.
    const int* nodes = &s.nodes[8 * std::size_t(h)];
    for (int c = 0; c < 8; ++c) {
      const float* p = s.positions[std::size_t(nodes[c])].d;
      const float* d = s.directions[std::size_t(nodes[c])].d;
      for (int k = 0; k < 3; ++k) moved[c][k] = p[k] + ft * d[k];
    }
    // The moved points stand in for the unmoved ones too, which trial_rating does not read when
    // its vertex-wise flag is false.
    best = std::min(best, trial_rating(s.metric, false, moved, moved));
  }
  return best;
}

// Finds one step length for all vertices, then moves them together. Returns 0 when the best step
// is zero, with no vertex touched, and 1 otherwise.
int common_step_line_search(smoothing_pass& s) {
  s.positions.resize(s.vertices.size());
  for (std::size_t i = 0; i < s.vertices.size(); ++i) s.vertices[i]->get_single(s.positions[i].d);
  s.nodes.resize(8 * s.hexas.size());
  s.unfrozen.clear();
  for (std::size_t h = 0; h < s.hexas.size(); ++h) {
    for (int c = 0; c < 8; ++c) s.nodes[8 * h + std::size_t(c)] = s.index(s.hexas[h]->vert(c));
    // The marks stay as they are during the search.
    if (s.hexas[h]->mark() == 0) s.unfrozen.push_back(int(h));
  }
  double y0 = 0.0, y1 = 0.0;
  const double t = max_line(0.0, 1.0, &y0, &y1, 0.001, 0, 1, common_objective, &s);
  message_printer()("determinant improved from %f to %f (%f movement)\n", y0, y1, t);
  if (t == 0.0) return 0;
  const float ft = float(t);
  std::vector<base_vertex*>& moved = s.moved;
  moved.clear();
  {
    // Every hexahedron is re-rated below once all vertices have moved; rating each at the move of
    // each of its eight nodes would only be overwritten.
    queue_position_hold hold;
    for (std::size_t i = 0; i < s.vertices.size(); ++i) {
      base_vertex* v = s.vertices[i];
      const direction& d = s.directions[i];
      float p[3];
      for (int k = 0; k < 3; ++k) p[k] = s.positions[i].d[k] + ft * d.d[k];
      // The search rated points before this projection, so the improved value in the message need
      // not be the quality reached by vertices on curves and surfaces.
      project_to_vertex_entity(v, p);
      // A vertex that neither moves nor is projected elsewhere keeps its exact position.
      const float* was = s.positions[i].d;
      if (p[0] == was[0] && p[1] == was[1] && p[2] == was[2]) continue;
      v->set_position_single(p);
      moved.push_back(v);
    }
  }
  // The other queued elements at the moved vertices (boundary faces, neighbours of other types).
  for (base_vertex* v : moved) update_vertex_ratios(v, HEXA_8);
  for (element* h : s.hexas) refresh_hexa_queue_values(h);
  return 1;
}

// ---- passes ----------------------------------------------------------------------------------

void collect_vertices(smoothing_pass& s) {
  // Runs once for all passes, which keep the vertex and element pointers gathered here. Nothing
  // called during a pass, a hook included, may therefore add or delete elements or vertices.
  s.vertices.clear();
  s.vertices.reserve(std::size_t(s.mesh->n_vertices()));
  (void)s.mesh->enumerate_vertices(append_vertex,
                                   &s.vertices);
  s.index.build(s.vertices);
  s.hexas.clear();
  (void)s.mesh->enumerate_elements(HEXA_8, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                                   &s.hexas);
}

// The order matters: freezing needs all directions and the worst value, and the searches need the
// marks and the reduced directions. In the vertex-wise variant the directions stem from the start
// of the pass, although vertices moved earlier have already changed the positions.
void run_pass(smoothing_pass& s) {
  s.directions.assign(s.vertices.size(), direction());
  for (std::size_t i = 0; i < s.vertices.size(); ++i) compute_vertex_direction(s, s.vertices[i], s.directions[i]);
  s.worst = 1.0f;
  for (element* h : s.hexas) s.worst = std::min(s.worst, quality(s, h));
  for (element* h : s.hexas) freeze_harmful_directions(s, h);
  if (s.vertexwise) {
    for (base_vertex* v : s.vertices) vertex_line_search(s, v);
  } else {
    (void)common_step_line_search(s);
  }
  s.directions.clear();
  s.positions.clear();
  s.moved.clear();
  if (s.hexas.empty()) message_printer()("no hexas!\n");
}

void smooth(unstruct_mesh& mesh, int passes, int metric, bool vertexwise) {
  if (vertexwise)
    (void)mesh.enumerate_elements(HEXA_8, [](element* e, void*) { e->set_mark(0); }, nullptr);
  // The passes read the ratio and aspect of each hexahedron, so these are set up first; if that
  // fails, the mesh is left unsmoothed.
  if (init_element_ratios(&mesh, message_printer(), nullptr, nullptr, nullptr, 1.0f, nullptr, 0) != 0) return;
  smoothing_pass s;
  s.mesh = &mesh;
  s.metric = metric;
  s.vertexwise = vertexwise;
  collect_vertices(s);
  for (int pass = 0; pass < passes; ++pass) run_pass(s);
}

}  // namespace

// Replaces the whole set, so a member left null in hooks also removes the one registered before.
void set_hexa_smoothing_hooks(const hexa_smoothing_hooks& hooks) { g_hooks = hooks; }

const hexa_smoothing_hooks& smoothing_hooks() { return g_hooks; }

void hex_smooth_mesh(unstruct_mesh& mesh, int passes, int metric) { smooth(mesh, passes, metric, true); }
// The metric comes from the argument here as well; the difference from hex_smooth_mesh is the
// single step length shared by all vertices.
void hex_aspect_smooth_mesh(unstruct_mesh& mesh, int passes, int metric) { smooth(mesh, passes, metric, false); }

// Stores both values from the current positions. The sign rule for the aspect must match
// trial_rating, because freezing compares the stored value with a trial one.
void refresh_hexa_queue_values(element* hexa) {
  vec3f p[8];
  single_points(hexa, p);
  const float r = hexa_jacobian_ratio_f(p);
  update_queued_ratio(hexa, r);
  float a = hexa_aspect_of_points(p, -1);
  if (a > 0.0f && r <= 0.0f) a = -a;
  set_hexa_aspect(hexa, a);
}

// Combines the gradients into one displacement that respects the vertex's curve or surface. g is
// overwritten by the projected gradients. On false out is zero, which is why
// compute_vertex_direction can ignore the result.
bool combine_vertex_gradients(const base_vertex* v, int count, vec3f* g, float length, float out[3]) {
  out[0] = out[1] = out[2] = 0.0f;
  if (count == 0) return false;
  float p[3];
  v->get_single(p);
  // On a curve only the tangential part of a gradient can be followed, so each is replaced by its
  // component along the tangent at the foot of the vertex.
  if (v->dim() == 1) {
    float foot[3], tangent[3], t[3];
    int id = -1;
    if (!pj_project_to_curves_unlimited_f(p, foot, tangent, &id, nullptr)) return false;
    if (vec3f_normalize(tangent, t) != 0) return false;
    for (int i = 0; i < count; ++i) {
      const float s = g[i][0] * t[0] + g[i][1] * t[1] + g[i][2] * t[2];
      for (int k = 0; k < 3; ++k) g[i][k] = s * t[k];
    }
  } else if (v->dim() == 2) {
    // The normal is taken where the vertex would land: it is moved by length along the longest
    // gradient and projected to the surfaces. Removing the normal part then leaves tangential
    // gradients: with normal (0, 0, 1), (1, 2, 3) becomes (1, 2, 0).
    int longest = -1;
    float most = 0.0f;
    for (int i = 0; i < count; ++i) {
      const float l = g[i][0] * g[i][0] + g[i][1] * g[i][1] + g[i][2] * g[i][2];
      if (l > most) {
        most = l;
        longest = i;
      }
    }
    if (longest < 0) return false;
    float u[3], q[3], foot[3], normal[3], n[3];
    if (vec3f_normalize(g[longest], u) != 0) return false;
    for (int k = 0; k < 3; ++k) q[k] = p[k] + length * u[k];
    int id = -1;
    if (!pj_project_to_surfaces_f(q, FLT_MAX, foot, normal, &id)) return false;
    if (vec3f_normalize(normal, n) != 0) return false;
    for (int i = 0; i < count; ++i) {
      const float s = g[i][0] * n[0] + g[i][1] * n[1] + g[i][2] * n[2];
      for (int k = 0; k < 3; ++k) g[i][k] -= s * n[k];
    }
  }
  // A zero gradient belongs to a hexahedron that no small move improves, so there is no direction
  // in which all of them gain.
  for (int i = 0; i < count; ++i)
    if (g[i][0] == 0.0f && g[i][1] == 0.0f && g[i][2] == 0.0f) return false;
  float d[3];
  (void)best_common_direction(count, g, d);
  float unit[3];
  if (vec3f_normalize(d, unit) != 0) return false;
  // s becomes the smallest slope along the common direction, so the least improving hexahedron
  // sets the size of the move. Slopes 0.5 and 0.2 with length 2 give a displacement of 0.4.
  float s = FLT_MAX;
  for (int i = 0; i < count; ++i) s = std::min(s, g[i][0] * unit[0] + g[i][1] * unit[1] + g[i][2] * unit[2]);
  for (int k = 0; k < 3; ++k) out[k] = length * s * unit[k];
  return true;
}

// Vertices of dimension 0 and 3 pass through unchanged. The foot goes to q first, so p keeps its
// value when a projection fails, and a surface vertex stays as it is when no surfaces are loaded.
void project_to_vertex_entity(const base_vertex* v, float p[3]) {
  float q[3], extra[3];
  int id = -1;
  if (v->dim() == 1) {
    if (pj_project_to_curves_unlimited_f(p, q, extra, &id, nullptr))
      for (int k = 0; k < 3; ++k) p[k] = q[k];
  } else if (v->dim() == 2 && pj_n_surfaces() > 0) {
    if (pj_project_to_surfaces_f(p, FLT_MAX, q, extra, &id))
      for (int k = 0; k < 3; ++k) p[k] = q[k];
  }
}

}  // namespace gridbrick
