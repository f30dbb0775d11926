// Laplace smoothing of structured hexahedral blocks and quadrilateral rings.
#include "smoothing/smooth/laplace_smoothing.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "geometry/curve_projection.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geoprim/point_ops.h"
#include "mesh/element_type.h"
#include "smoothing/smooth/hexa_smoothing.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

inline int lattice(int i, int j, int k) { return 9 * i + 3 * j + k; }
inline int lattice_of(const int at[3]) { return lattice(at[0], at[1], at[2]); }

struct point {
  double x[3] = {0.0, 0.0, 0.0};
  point operator+(const point& o) const { return {{x[0] + o.x[0], x[1] + o.x[1], x[2] + o.x[2]}}; }
  point operator-(const point& o) const { return {{x[0] - o.x[0], x[1] - o.x[1], x[2] - o.x[2]}}; }
  point operator*(double s) const { return {{x[0] * s, x[1] * s, x[2] * s}}; }
  double dot(const point& o) const { return x[0] * o.x[0] + x[1] * o.x[1] + x[2] * o.x[2]; }
  double length() const { return std::sqrt(dot(*this)); }
};

// The 3 x 3 x 3 block of nodes around the vertex: which hexahedron fills each of the eight cells,
// the nodes, and how far each axis is filled.
struct hexa_block {
  element* collected[8];
  int n_collected = 0;
  bool used[8] = {};
  element* cell[8] = {};  // cell (i, j, k) in {0, 1}^3 at 4 i + 2 j + k
  base_vertex* node[27] = {};
  int extent[3] = {1, 1, 1};
};

int corner_in(const element* h, const base_vertex* v) {
  for (int c = 0; c < 8; ++c)
    if (h->vert(c) == v) return c;
  return -1;
}

// The hexahedron of the block other than current whose face holds face[0] and face[3] as a
// diagonal. Every face of the block touches the centre vertex, so its neighbour across a shared
// face is one of the hexahedra collected around that vertex: searching them stays in the few
// records already read instead of walking the incidences of a corner node.
element* collected_across_face(const hexa_block& b, base_vertex* const face[4], const element* current, int* axis,
                               int* slot) {
  for (int s = 0; s < b.n_collected; ++s) {
    element* e = b.collected[s];
    if (e == current) continue;
    const int a = corner_in(e, face[0]);
    if (a < 0) continue;
    for (int i = 0; i < 3; ++i)
      if (e->vert(a ^ 7 ^ (1 << i)) == face[3]) {
        *axis = i;
        *slot = s;
        return e;
      }
  }
  return nullptr;
}

// Extends the block by one layer of cells along axis a; false when the block turned out not to
// be structured (the step then ends). A missing neighbour leaves the axis at extent 1.
bool extend_along(hexa_block& b, int a) {
  const int p = (a + 1) % 3, q = (a + 2) % 3;
  for (int cp = 0; cp < b.extent[p]; ++cp)
    for (int cq = 0; cq < b.extent[q]; ++cq) {
      int cell_at[3];
      cell_at[a] = 0;
      cell_at[p] = cp;
      cell_at[q] = cq;
      element* current = b.cell[4 * cell_at[0] + 2 * cell_at[1] + cell_at[2]];
      // The face of the cell at index 1 along a; the first and last nodes are diagonal.
      int face_at[4][3];
      base_vertex* face[4];
      for (int f = 0; f < 4; ++f) {
        face_at[f][a] = 1;
        face_at[f][p] = cp + (f & 1);
        face_at[f][q] = cq + (f >> 1);
        face[f] = b.node[lattice_of(face_at[f])];
        if (!face[f]) return false;
      }
      int axis = 0, slot = -1;
      element* next = collected_across_face(b, face, current, &axis, &slot);
      if (!next) return true;
      if (b.used[slot]) return false;
      for (int f = 0; f < 4; ++f) {
        const int c = corner_in(next, face[f]);
        if (c < 0) return false;
        int beyond[3] = {face_at[f][0], face_at[f][1], face_at[f][2]};
        beyond[a] = 2;
        const int ioff1 = lattice_of(beyond), ioff2 = c ^ (1 << axis);
        GB_ASSERT(ioff1 >= 0 && ioff1 < 27);
        GB_ASSERT(ioff2 >= 0 && ioff2 < 8);
        b.node[ioff1] = next->vert(ioff2);
      }
      b.used[slot] = true;
      int next_cell[3] = {cell_at[0], cell_at[1], cell_at[2]};
      next_cell[a] = 1;
      b.cell[4 * next_cell[0] + 2 * next_cell[1] + next_cell[2]] = next;
    }
  b.extent[a] = 2;
  return true;
}

// Grading weight of axis a: the mean of 2 K / (K + L) over the four grid lines along a through
// the block's edges (1 for even spacing).
float grading_weight(const point X[27], int a) {
  const int p = (a + 1) % 3, q = (a + 2) % 3;
  float sum = 0.0f;
  for (int ip = 0; ip <= 2; ip += 2)
    for (int iq = 0; iq <= 2; iq += 2) {
      int at[3];
      at[p] = ip;
      at[q] = iq;
      point line[3];
      for (int i = 0; i < 3; ++i) {
        at[a] = i;
        line[i] = X[lattice_of(at)];
      }
      const float K = float((line[1] - line[0]).length()), L = float((line[2] - line[1]).length());
      // A line of zero length has no grading to keep.
      sum += K + L > 0.0f ? 2.0f * K / (K + L) : 1.0f;
    }
  return 0.25f * sum;
}

// The new place of the block's centre: a graded transfinite interpolation blended with the
// elliptic (Winslow) point; false when the block is flat.
bool block_centre(const point X[27], point& out) {
  float W[3];
  for (int a = 0; a < 3; ++a) W[a] = grading_weight(X, a);
  auto at = [&](int i, int j, int k) -> const point& { return X[lattice(i, j, k)]; };
  auto step = [](int a, int s) {
    int d[3] = {1, 1, 1};
    d[a] += s;
    return lattice(d[0], d[1], d[2]);
  };
  point D[3];
  for (int a = 0; a < 3; ++a) D[a] = (X[step(a, 1)] - X[step(a, -1)]) * 0.5;
  double alpha[3], beta[3];
  point M[3];
  double Pw = 1.0;
  for (int a = 0; a < 3; ++a) {
    const int p = (a + 1) % 3, q = (a + 2) % 3;
    alpha[a] = D[p].dot(D[p]) * D[q].dot(D[q]) - D[p].dot(D[q]) * D[p].dot(D[q]);
    beta[a] = D[a].dot(D[p]) * D[a].dot(D[q]) - D[a].dot(D[a]) * D[p].dot(D[q]);
    auto diag = [&](int sp, int sq) {
      int d[3] = {1, 1, 1};
      d[p] += sp;
      d[q] += sq;
      return X[lattice_of(d)];
    };
    M[a] = (diag(1, 1) - diag(1, -1) - diag(-1, 1) + diag(-1, -1)) * 0.25;
    alpha[a] *= double(W[p]) * (2.0 - W[p]) * W[q] * (2.0 - W[q]);
    Pw *= double(W[a]) * (2.0 - W[a]);
  }
  const double S = alpha[0] + alpha[1] + alpha[2];
  if (!(std::fabs(S) > 0.0)) return false;
  point Y;
  for (int a = 0; a < 3; ++a) Y = Y + (X[step(a, 1)] * W[a] + X[step(a, -1)] * (2.0 - W[a])) * alpha[a] + M[a] * (2.0 * Pw * beta[a]);
  Y = Y * (1.0 / (2.0 * S));
  // Weights of index 0, 1, 2 along each axis for the interpolation.
  double w[3][3];
  for (int a = 0; a < 3; ++a) {
    w[a][0] = (2.0 - W[a]) / 2.0;
    w[a][1] = 0.0;
    w[a][2] = W[a] / 2.0;
  }
  point T;
  for (int a = 0; a < 3; ++a) T = T + X[step(a, 1)] * w[a][2] + X[step(a, -1)] * w[a][0];
  for (int a = 0; a < 3; ++a) {
    const int p = (a + 1) % 3, q = (a + 2) % 3;
    for (int ip = 0; ip <= 2; ip += 2)
      for (int iq = 0; iq <= 2; iq += 2) {
        int d[3];
        d[a] = 1;
        d[p] = ip;
        d[q] = iq;
        T = T - X[lattice_of(d)] * (w[p][ip] * w[q][iq]);
      }
  }
  for (int i = 0; i <= 2; i += 2)
    for (int j = 0; j <= 2; j += 2)
      for (int k = 0; k <= 2; k += 2) T = T + at(i, j, k) * (w[0][i] * w[1][j] * w[2][k]);
  out = T * 0.75 + Y * 0.25;
  return true;
}

void project_and_move(base_vertex* v, const double p[3]) {
  float q[3] = {float(p[0]), float(p[1]), float(p[2])};
  project_to_vertex_entity(v, q);
  v->set_position_single(q);
}

}  // namespace

element* hexa_across_face(base_vertex* const face[4], const element* current, int* axis, int* side) {
  element* e;
  for (int a = vertex_incidence_first(face[0], e); e; a = vertex_incidence_next(e, a)) {
    if (e == current || e->type() != HEXA_8) continue;
    for (int i = 0; i < 3; ++i)
      if (e->vert(a ^ 7 ^ (1 << i)) == face[3]) {
        *axis = i;
        *side = (a >> i) & 1;
        return e;
      }
  }
  return nullptr;
}

bool laplace_hexa_vertex(base_vertex* v) {
  hexa_block b;
  int c0 = -1;
  element* e;
  for (int c = vertex_incidence_first(v, e); e; c = vertex_incidence_next(e, c)) {
    if (!e->ismutable()) return false;
    if (e->type() != HEXA_8) continue;
    if (b.n_collected == 8) return false;
    if (b.n_collected == 0) c0 = c;
    b.collected[b.n_collected++] = e;
  }
  const int wanted = v->dim() == 3 ? 8 : v->dim() == 2 ? 4 : v->dim() == 1 ? 2 : -1;
  if (b.n_collected != wanted) return false;
  element* h0 = b.collected[0];
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) b.node[lattice(i, j, k)] = h0->vert((k + 2 * j + 4 * i) ^ c0 ^ 7);
  b.used[0] = true;
  b.cell[0] = h0;
  for (int a = 0; a < 3; ++a)
    if (!extend_along(b, a)) return false;
  point X[27];
  for (int i = 0; i < 27; ++i)
    if (b.node[i]) {
      float p[3];
      b.node[i]->get_single(p);
      for (int k = 0; k < 3; ++k) X[i].x[k] = p[k];
    }
  // A missing layer is the mirror image of the one on the other side.
  int filled[3] = {b.extent[0], b.extent[1], b.extent[2]};
  for (int a = 0; a < 3; ++a) {
    if (filled[a] == 2) continue;
    const int p = (a + 1) % 3, q = (a + 2) % 3;
    for (int ip = 0; ip <= filled[p]; ++ip)
      for (int iq = 0; iq <= filled[q]; ++iq) {
        int d[3];
        d[p] = ip;
        d[q] = iq;
        d[a] = 0;
        const point x0 = X[lattice_of(d)];
        d[a] = 1;
        const point x1 = X[lattice_of(d)];
        d[a] = 2;
        X[lattice_of(d)] = x1 * 2.0 - x0;
      }
    filled[a] = 2;
  }
  point centre;
  if (!block_centre(X, centre)) return false;
  project_and_move(v, centre.x);
  return true;
}

void laplace_quad_vertex(base_vertex* v, quad_quality_fn quality) {
  if (v->dim() <= 1) return;
  base_vertex* edge[4][2];
  base_vertex* diagonal[4];
  int n = 0;
  element* e;
  for (int c = vertex_incidence_first(v, e); e; c = vertex_incidence_next(e, c)) {
    if (!e->ismutable()) return;
    if (e->type() != QUAD_4) continue;
    if (n == 4) return;
    edge[n][0] = e->vert(c ^ 1);
    edge[n][1] = e->vert(c ^ 2);
    diagonal[n++] = e->vert(c ^ 3);
  }
  if (n != 4) return;
  // The ring e0, d0, e1, d1, e2, d2, e3, d3 around the vertex.
  base_vertex* ring[9];
  bool taken[4] = {true, false, false, false};
  int len = 0;
  ring[len++] = edge[0][0];
  ring[len++] = diagonal[0];
  ring[len++] = edge[0][1];
  for (int step = 0; step < 3; ++step) {
    int found = -1;
    for (int i = 0; i < 4 && found < 0; ++i)
      if (!taken[i] && (edge[i][0] == ring[len - 1] || edge[i][1] == ring[len - 1])) found = i;
    if (found < 0) return;
    taken[found] = true;
    base_vertex* joined = ring[len - 1];
    ring[len++] = diagonal[found];
    ring[len++] = edge[found][0] == joined ? edge[found][1] : edge[found][0];
  }
  float P[3], E[4][3];
  v->get_single(P);
  for (int i = 0; i < 4; ++i) ring[2 * i]->get_single(E[i]);
  const float dA = std::min(vec3f_dist(E[0], P), vec3f_dist(P, E[2]));
  const float dB = std::min(vec3f_dist(E[3], P), vec3f_dist(P, E[1]));
  if (!(dA > 0.0f && dB > 0.0f)) return;
  float next[3];
  for (int k = 0; k < 3; ++k)
    next[k] = ((E[1][k] + E[3][k]) / 2.0f * (1.0f / dB) + (E[0][k] + E[2][k]) / 2.0f * (1.0f / dA)) / (1.0f / dA + 1.0f / dB);
  if (pj_n_surfaces() > 0) {
    float q[3], normal[3];
    int id = -1;
    if (pj_project_to_surfaces_f(next, FLT_MAX, q, normal, &id))
      for (int k = 0; k < 3; ++k) next[k] = q[k];
  }
  if (quality) {
    float before = 0.25f, after = 1.0f;
    for (int i = 0; i < 4; ++i) {
      vec3f corners[4];
      ring[2 * i]->get_single(corners[0]);
      ring[2 * i + 1]->get_single(corners[1]);
      ring[(2 * i + 2) % 8]->get_single(corners[2]);
      for (int k = 0; k < 3; ++k) corners[3][k] = P[k];
      before = std::min(before, quality(corners, -1));
      for (int k = 0; k < 3; ++k) corners[3][k] = next[k];
      after = std::min(after, quality(corners, -1));
    }
    if (after < before) return;
  }
  v->set_position_single(next);
}

void laplace_smooth_mesh(unstruct_mesh& mesh, int iterations, const element_selector*, int, int, printer_fn printer) {
  (void)init_element_ratios(&mesh, printer ? printer : message_printer(), nullptr, nullptr, nullptr, 1.0f, nullptr, 1);
  const bool hexas = mesh.n_elements(HEXA_8) > 0;
  if (!hexas) {
    for (int it = 0; it < iterations; ++it) {
      (void)mesh.enumerate_vertices([](base_vertex* v, void*) { laplace_quad_vertex(v, nullptr); }, nullptr);
      if (printer) printer("iteration %d complete\n", it + 1);
    }
    return;
  }
  // Every hexahedron is rated afresh at the end, so the sweeps hold the queue's position hook;
  // the other queued elements at the moved vertices are re-rated after the sweeps.
  std::vector<base_vertex*> moved;
  {
    queue_position_hold hold;
    for (int it = 0; it < iterations; ++it) {
      (void)mesh.enumerate_vertices(
          [](base_vertex* v, void* u) {
            if (laplace_hexa_vertex(v)) static_cast<std::vector<base_vertex*>*>(u)->push_back(v);
          },
          &moved);
      if (printer) printer("iteration %d complete\n", it + 1);
    }
  }
  if (iterations > 1) {
    // Each vertex once, in the order of its first move.
    std::vector<std::pair<base_vertex*, std::size_t>> order(moved.size());
    for (std::size_t i = 0; i < moved.size(); ++i) order[i] = {moved[i], i};
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                order.end());
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    moved.resize(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) moved[i] = order[i].first;
  }
  for (base_vertex* v : moved) update_vertex_ratios(v, HEXA_8);
  // Another mesh's queues leave this one unqueued: there is nothing of its own to refresh.
  if (mesh_queue_index(&mesh) < 0) return;
  (void)mesh.enumerate_elements(HEXA_8, [](element* h, void*) { refresh_hexa_queue_values(h); }, nullptr);
}

}  // namespace gridbrick
