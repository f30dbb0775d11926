// Node removal and its preparation.
#include "smoothing/smoother_mesh/edits/node_removal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/smoother_mesh/edits/edge_split.h"
#include "smoothing/smoother_mesh/edits/fan_removal.h"
#include "smoothing/smoother_mesh/edits/local_improvement.h"
#include "smoothing/smoother_mesh/mesh_edge.h"
#include "smoothing/smoother_mesh/vertex_ball.h"
#include "smoothing/smoother_mesh/vertex_queries.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

constexpr int k_prepare_cycles = 1000;

bool in_link(const vertex_ball& b, const base_vertex* u) {
  return std::find(b.link.begin(), b.link.end(), u) != b.link.end();
}

void set_link(vertex_ball& b, const std::vector<base_vertex*>& link) {
  b.link = link;
  b.link_count.assign(link.size(), 0);
  b.link_ok.assign(link.size(), 0);
}

void narrow_candidates(vertex_ball& b, int flags, bool use_bars) {
  if (use_bars)
    set_link(b, b.bar_ends);
  else if (!b.border.empty() && !(flags & NODE_ALL_BORDER_CANDIDATES))
    b.keep_border_candidates();
  b.filter_candidates();
}

// An apex across a face from the removed vertex would join two corners of one pyramid base or
// hexahedron face by a tetrahedron edge.
bool blocked_by_pyramid_diagonal(const vertex_ball& b, base_vertex* apex) {
  return vertices_face_diagonal(b.center, apex);
}

// The other three corners of each tetrahedron on a's list, in the order find_duplicate_tetra(a,
// ...) reads them, so that its test can be asked of many faces after one walk of the list.
void tetra_corners_at(const base_vertex* a, std::vector<std::array<base_vertex*, 3>>& out) {
  out.clear();
  element* e;
  for (int i = vertex_incidence_first(a, e); e; i = vertex_incidence_next(e, i))
    if (e->type() == TETRA_4) out.push_back({e->vert((i + 1) & 3), e->vert((i + 2) & 3), e->vert((i + 3) & 3)});
}

// find_duplicate_tetra(a, f[0], f[1], f[2], nullptr) != nullptr, on a's corners as gathered.
bool holds_tetra(const std::vector<std::array<base_vertex*, 3>>& corners, const std::array<base_vertex*, 3>& f) {
  auto on_face = [&](const base_vertex* x) { return x == f[0] || x == f[1] || x == f[2]; };
  for (const auto& t : corners)
    if (on_face(t[0]) && on_face(t[1]) && on_face(t[2])) return true;
  return false;
}

bool compare_edges_by_number(const std::array<base_vertex*, 2>& a, const std::array<base_vertex*, 2>& b) {
  if (a[0]->number() != b[0]->number()) return a[0]->number() < b[0]->number();
  if (a[1]->number() != b[1]->number()) return a[1]->number() < b[1]->number();
  GB_ASSERT(a[0] == b[0] && a[1] == b[1]);
  return false;
}

}  // namespace

bool vertex_ball::split_twin_edge(unstruct_mesh* mesh, int periodic_flag) {
  base_vertex* twin = center ? center->ptwin() : nullptr;
  if (!twin || twin == center || !in_link(*this, twin)) return false;
  float a[3], b[3];
  center->get_single(a);
  twin->get_single(b);
  base_vertex* nv = mesh->new_vertex();
  GB_ASSERT(nv != nullptr);
  const float mid[3] = {0.5f * (a[0] + b[0]), 0.5f * (a[1] + b[1]), 0.5f * (a[2] + b[2])};
  nv->set_position_single(mid);
  nv->set_dim(std::max(center->dim(), twin->dim()));
  if (split_insert_vertex(center, twin, nv, periodic_flag, mesh, 0) != 0) {
    myprintf("error in split_insert\n");
    // Nothing holds the vertex: it goes back rather than stay in the mesh unconnected.
    mesh->free_vertex(nv);
    return false;
  }
  classify_vertex_dim(nv);
  return true;
}

int vertex_ball::prepare(base_vertex* protect, int flags, unstruct_mesh* mesh, int depth, float edge_limit,
                         const tet_quality_ops* ops, element_quality_fn tet_cb, triangle_vertex_quality_fn face_cb,
                         float limit, int extra) {
  if (protect && !in_link(*this, protect)) return 1;
  if (center->dim() < 2 && bars.size() != 2) return 3;
  narrowed_with_bars = center->dim() < 2;
  narrow_candidates(*this, flags, narrowed_with_bars);
  check_apexes(link_ok.data(), 1, limit);
  const bool periodic = center->ptwin() != nullptr;
  if (periodic)
    for (int i = 0; i < n_link(); ++i)
      if (!link[std::size_t(i)]->ptwin()) link_ok[std::size_t(i)] = 0;
  const bool valid = std::find(link_ok.begin(), link_ok.end(), 1) != link_ok.end();
  if (valid && !periodic) {
    checked = true;
    return 0;
  }
  base_vertex* c = center;
  if (!build(c)) return 3;
  // Valence reduction: the rarest link vertices first, the farthest of each count first.
  int mn = 10000, mx = 0;
  for (int k : link_count) {
    mn = std::min(mn, k);
    mx = std::max(mx, k);
  }
  float pc[3];
  c->get_single(pc);
  // Copies: clearing an edge may change the mesh, and the ball is built again for the next cycle.
  std::vector<base_vertex*>& all_link = scratch_verts;
  all_link.assign(link.begin(), link.end());
  std::vector<int>& counts = scratch_ints;
  counts.assign(link_count.begin(), link_count.end());
  for (int k = mn; k <= mx; ++k) {
    std::vector<base_vertex*>& with_k = scratch_verts2;
    with_k.clear();
    for (std::size_t i = 0; i < all_link.size(); ++i)
      if (counts[i] == k) with_k.push_back(all_link[i]);
    sort_by_distance_desc(pc, int(with_k.size()), with_k.data());
    for (base_vertex* u : with_k)
      if (clear_edge(c, u, flags, mesh, ops, nullptr, nullptr, 0.0f, limit, extra)) return 2;
  }
  if (valid) return 0;
  std::vector<std::array<base_vertex*, 3>>& all_faces = scratch_faces;
  all_faces.assign(faces.begin(), faces.end());
  for (const auto& f : all_faces)
    for (int k = 0; k < 3; ++k)
      if (swap_three_ring_edge(f[std::size_t(k)], f[std::size_t((k + 1) % 3)], flags & NODE_PERIODIC, mesh, limit) != 0)
        return 2;
  if (depth <= 1) return 3;
  for (base_vertex* u : all_link)
    if (remove_node(u, depth - 1, c, edge_limit, ops, tet_cb, face_cb, flags, mesh, limit, 0)) return 2;
  return 3;
}

namespace {

// Balls are reused from call to call (their arrays keep their room), one per nesting level of the
// removals, so that a removal allocates nothing once the arrays have grown.
thread_local std::vector<std::unique_ptr<vertex_ball>> g_balls;
thread_local std::size_t g_balls_used = 0;

struct ball_lease {
  vertex_ball* ball;
  ball_lease() {
    if (g_balls_used == g_balls.size()) g_balls.push_back(std::make_unique<vertex_ball>());
    ball = g_balls[g_balls_used++].get();
  }
  ~ball_lease() { --g_balls_used; }
  ball_lease(const ball_lease&) = delete;
  ball_lease& operator=(const ball_lease&) = delete;
};

}  // namespace

int prepare_node_removal(base_vertex* v, int depth, base_vertex* protect, float edge_limit, const tet_quality_ops* ops,
                         element_quality_fn tet_cb, triangle_vertex_quality_fn face_cb, int flags, unstruct_mesh* mesh,
                         float limit, int extra) {
  ball_lease lease;
  vertex_ball& ball = *lease.ball;
  int splits = 0;
  for (int cycle = 0; cycle < k_prepare_cycles;) {
    if (!ball.build(v)) return 3;
    if ((flags & NODE_KEEP_SURFACE) && !ball.tris.empty()) return 5;
    if (splits < k_prepare_cycles && ball.split_twin_edge(mesh, flags & NODE_PERIODIC)) {
      ++splits;
      continue;
    }
    const int r = ball.prepare(protect, flags, mesh, depth, edge_limit, ops, tet_cb, face_cb, limit, extra);
    ++cycle;
    if (r != 2) return r;
  }
  return 2;
}

bool remove_node(base_vertex* v, int depth, base_vertex* protect, float edge_limit, const tet_quality_ops* ops,
                 element_quality_fn tet_cb, triangle_vertex_quality_fn face_cb, int flags, unstruct_mesh* mesh,
                 float limit, int extra) {
  if (depth <= 0) return false;
  tet_quality_ops defaults;
  const tet_quality_ops* q = ops ? ops : &defaults;
  const bool self_twin = v->ptwin() == v;
  base_vertex* t = self_twin ? nullptr : v->ptwin();
  base_vertex* pair[2] = {v, t};

  bool ready = false;
  for (int attempt = 0; attempt < 2 && !ready; ++attempt) {
    if (attempt == 1 && !protect)
      for (base_vertex* x : pair)
        if (x) (void)improve_vertex_tets(x, flags, mesh, &defaults, nullptr, nullptr, 1, 1.0f, 1e-10f, 0);
    bool failed = false;
    for (base_vertex* x : pair) {
      if (!x) continue;
      const int r = prepare_node_removal(x, attempt == 0 ? 0 : depth, protect, edge_limit, ops, tet_cb, face_cb, flags,
                                         mesh, limit, extra);
      if (r == 5) return false;
      if (r == 3) failed = true;
    }
    ready = !failed;
  }
  if (!ready) return false;

  ball_lease lease0, lease1;
  vertex_ball* both[2] = {lease0.ball, lease1.ball};
  const int n_balls = t ? 2 : 1;
  // lease0 takes the ball of this nesting level, the one prepare_node_removal(v) has just used,
  // and nothing has changed the mesh since it answered: where it answered from the ball as built
  // and narrowed it as below, the ball and its check are reused, not made again.
  const bool reuse = n_balls == 1 && lease0.ball->checked && lease0.ball->center == v &&
                     lease0.ball->narrowed_with_bars == !lease0.ball->bars.empty();
  for (int b = 0; b < n_balls && !reuse; ++b) {
    if (!both[b]->build(pair[b])) return false;
    if ((flags & NODE_KEEP_SURFACE) && !both[b]->tris.empty()) return false;
    narrow_candidates(*both[b], flags, !both[b]->bars.empty());
  }
  vertex_ball& vb = *both[0];
  if (self_twin) {
    for (int i = vb.n_link() - 1; i >= 0; --i)
      if (vb.link[std::size_t(i)]->ptwin() != vb.link[std::size_t(i)]) {
        vb.link.erase(vb.link.begin() + i);
        vb.link_count.erase(vb.link_count.begin() + i);
        vb.link_ok.erase(vb.link_ok.begin() + i);
      }
  } else if (t) {
    // Position i of both lists holds a pair of twins.
    std::vector<base_vertex*> mine, theirs;
    for (base_vertex* u : vb.link)
      if (u->ptwin() && in_link(*both[1], u->ptwin())) {
        mine.push_back(u);
        theirs.push_back(u->ptwin());
      }
    set_link(vb, mine);
    set_link(*both[1], theirs);
  }
  const int n = vb.n_link();
  std::vector<int>& ok = both[0]->scratch_ok;
  if (reuse) {
    ok.assign(vb.link_ok.begin(), vb.link_ok.end());
  } else {
    ok.assign(std::size_t(n), 1);
    for (int b = 0; b < n_balls; ++b) both[b]->check_apexes(ok.data(), 0, limit);
  }

  int chosen = -1;
  double best = 0.0;
  // check_apexes rated every candidate left ok on every face without it: the check below reads
  // those ratings, and with the default rating so does the score.
  const bool default_rating = q->tet_quality == &vertex_tet_quality;
  std::vector<std::array<base_vertex*, 3>>& corners = both[0]->scratch_corners;
  for (int i = 0; i < n; ++i) {
    if (!ok[std::size_t(i)]) continue;
    if (blocked_by_pyramid_diagonal(vb, vb.link[std::size_t(i)])) continue;
    double score = 2.0;
    bool rejected = false;
    for (int b = 0; b < n_balls && !rejected; ++b) {
      const vertex_ball& ball = *both[b];
      if (b == 1 && ball.faces.empty()) continue;
      base_vertex* c = ball.link[std::size_t(i)];
      tetra_corners_at(c, corners);
      const double* rated = ball.apex_ratings.data() + std::size_t(i) * ball.faces.size();
      for (std::size_t k = 0; k < ball.faces.size(); ++k) {
        const auto& f = ball.faces[k];
        if (f[0] == c || f[1] == c || f[2] == c) continue;
        if (holds_tetra(corners, f)) {
          myprintf("avoiding duplicate tet!\n");
          rejected = true;
          break;
        }
        const double w = default_rating ? rated[k] : std::fabs(q->tet_quality(c, f[0], f[1], f[2]));
        if (double(limit) >= rated[k]) {
          myprintf("should have caught this earlier!\n");
          rejected = true;
          break;
        }
        score = std::min(score, w);
      }
    }
    if (!rejected && score > best) {
      best = score;
      chosen = i;
    }
  }
  if (chosen < 0) return false;
  base_vertex* apexes[2] = {vb.link[std::size_t(chosen)], n_balls == 2 ? both[1]->link[std::size_t(chosen)] : nullptr};
  for (int b = 0; b < n_balls; ++b) both[b]->remesh(apexes[b], flags & NODE_PERIODIC, mesh);

  if (!protect) {
    // The removals around the new tetrahedra share many rings, so refusals are kept across them.
    const fan_refusal_scope refusals(mesh);
    std::vector<std::array<base_vertex*, 2>>& edges = both[0]->scratch_edges;
    edges.clear();
    for (int b = 0; b < n_balls; ++b)
      for (const auto& f : both[b]->faces)
        for (int k = 0; k < 3; ++k) {
          base_vertex* x = f[std::size_t(k)];
          base_vertex* y = f[std::size_t((k + 1) % 3)];
          (void)order_by_number(x, y);
          edges.push_back({x, y});
        }
    std::sort(edges.begin(), edges.end(), compare_edges_by_number);
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    for (const auto& e : edges)
      (void)remove_edge_func(e[0], e[1], edge_limit, q, face_cb, tet_cb, flags, 5, mesh, limit, extra);
    for (int b = 0; b < n_balls; ++b)
      for (base_vertex* c : both[b]->link)
        if (c != apexes[b]) (void)remove_edge_func(apexes[b], c, edge_limit, q, face_cb, tet_cb, flags, 5, mesh, limit, extra);
  }
  return true;
}

}  // namespace gridbrick
