// Quad inclusion into the tetrahedral mesh.
#include "smoothing/smooth/quad_inclusion.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "quality/pyramid_quality.h"
#include "smoothing/optimiser/max_line.h"
#include "smoothing/smooth/pyramid_measures.h"
#include "smoothing/smooth/vertex_relocation.h"
#include "smoothing/smoother_mesh/edits/edge_collapse.h"
#include "smoothing/smoother_mesh/edits/edge_recovery.h"
#include "smoothing/smoother_mesh/edits/local_improvement.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "smoothing/smoother_mesh/vertex_queries.h"

namespace gridbrick {

namespace {

// Ray parameter from V along n to the plane of (a, b, c); -FLT_MAX when parallel.
double ray_plane(const vec3& a, const vec3& b, const vec3& c, const vec3& V, const vec3& n) {
  const vec3 N = (b - a).cross(c - a);
  const double den = N.dot(n);
  if (den == 0.0) return -double(FLT_MAX);
  return N.dot(a - V) / den;
}

struct diagonal {
  base_vertex *d = nullptr, *e = nullptr, *p = nullptr, *q = nullptr;
  element* hexa = nullptr;
  element* first = nullptr;  // the first tetrahedron around the diagonal
};

// 1 with the diagonal when the tetrahedra around d-e form one open fan ending in p and q.
int try_diagonal(unstruct_mesh* mesh, base_vertex* d, base_vertex* e, base_vertex* p, base_vertex* q, diagonal& out,
                 bool* flat_removed) {
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* others[MAX_TETS];
  int n_others = 0, open_loop = 0, error = 0;
  *flat_removed = false;
  const int n = find_edge_neighbors(d, e, 1000, tets, ring, &n_others, others, &open_loop, &error);
  if (n == 0 || error) return 0;
  element* hexa = nullptr;
  int n_hexa = 0;
  for (int i = 0; i < n_others && i < MAX_TETS; ++i)
    if (others[i]->type() == HEXA_8) {
      hexa = others[i];
      ++n_hexa;
    }
  if (n_hexa > 1) {
    myprintf("this isn't right!\n");
    return 0;
  }
  if (open_loop != 1) return 0;
  const bool ends = (ring[0] == p && ring[n] == q) || (ring[0] == q && ring[n] == p);
  if (!ends) return 0;
  if (n == 1) {
    // A flat tetrahedron spans the face: it goes, and the other diagonal is tried.
    tets[0]->disconnect(0);
    mesh->free_element(tets[0]);
    *flat_removed = true;
    return 0;
  }
  out = diagonal{d, e, p, q, hexa, tets[0]};
  return 1;
}

bool fan_between(base_vertex* d, base_vertex* e, base_vertex* p, base_vertex* q) {
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* others[MAX_TETS];
  int n_others = 0, open_loop = 0, error = 0;
  const int n = find_edge_neighbors(d, e, 1000, tets, ring, &n_others, others, &open_loop, &error);
  if (n < 2 || error || open_loop != 1) return false;
  return (ring[0] == p && ring[n] == q) || (ring[0] == q && ring[n] == p);
}

}  // namespace

bool quad_has_triangle_pair(base_vertex* const c[4]) {
  return fan_between(c[0], c[3], c[1], c[2]) || fan_between(c[1], c[2], c[0], c[3]);
}

uint32_t vertex_checksum(const base_vertex* v) {
  uint32_t sum = uint32_t(v->number());
  vec3 p = v->position();
  uint32_t words[6];
  std::memcpy(words, p.pt, sizeof words);
  for (uint32_t w : words) sum += w;
  element* e = nullptr;
  int k = 0;
  for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li), ++k) {
    const int32_t n = e->number();
    const int b = k % 32;
    // A rotation by b; b = 0 (a shift by 32) leaves the number as it is.
    const uint32_t r = b == 0 ? uint32_t(n) : (uint32_t(n >> (32 - b)) | (uint32_t(n) << b));
    sum += r;
  }
  return sum;
}

int quad_face_taken(element* owner, base_vertex* const corners[4], int family_filter) {
  element* found[8];
  const int n = find_incident_elements(4, corners, 8, found, nullptr);
  for (int i = 0; i < n && i < 8; ++i)
    if (found[i] != owner && (family_filter < 0 || found[i]->id() == family_filter)) return 1;
  return 0;
}

element* find_surface_quad(base_vertex* v, base_vertex* a, base_vertex* b, const element* exclude) {
  element* e = nullptr;
  for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li)) {
    if (e->type() != QUAD_4 || e == exclude) continue;
    bool has_a = false, has_b = false;
    for (int k = 0; k < 4; ++k) {
      has_a = has_a || e->vert(k) == a;
      has_b = has_b || e->vert(k) == b;
    }
    if (has_a && has_b) return e;
  }
  return nullptr;
}

void improve_quad_corners(base_vertex* const corners[4], unstruct_mesh* mesh, int display) {
  // The corners stay; the poor tetrahedra around each are edited by face and edge removal.
  static const tet_quality_ops ops;
  for (int k = 0; k < 4; ++k)
    (void)improve_vertex_tets(corners[k], display ? 18 : 16, mesh, &ops, nullptr, nullptr, 1, 0.1f, 1e-10f, 0);
}

base_vertex* split_edge_at_point(unstruct_mesh* mesh, base_vertex* d, base_vertex* e, const double point[3],
                                 double limit, int* next_number) {
  element* around[2 * MAX_TETS];
  const int n = find_edge_elements(d, e, around, 2 * MAX_TETS);
  if (n <= 0 || n > 2 * MAX_TETS) return nullptr;
  const vec3 m(point[0], point[1], point[2]);
  for (int i = 0; i < n; ++i) {
    element* t = around[i];
    if (t->type() == TRI_3) continue;
    if (t->type() != TETRA_4) return nullptr;
    vec3 q[4];
    for (int k = 0; k < 4; ++k) q[k] = t->vert(k)->position();
    const double whole = vec3_tet_volume6(q[0], q[1], q[2], q[3]);
    for (base_vertex* replaced : {e, d}) {
      vec3 c[4];
      for (int k = 0; k < 4; ++k) c[k] = t->vert(k) == replaced ? m : q[k];
      const vec3* cp[4] = {&c[0], &c[1], &c[2], &c[3]};
      const tet_quality_ops ops;
      const double qual = ops.points_quality(cp);
      // Each part must turn the way its tetrahedron does, and not be too flat.
      if ((whole > 0.0) != (qual > 0.0) || std::fabs(qual) < limit) return nullptr;
    }
  }
  base_vertex* v = mesh->new_vertex();
  v->set_position(m);
  v->set_dim(3);
  v->set_mark(1);
  v->set_extnum(-1);
  for (int i = 0; i < n; ++i) {
    element* t = around[i];
    const int nv = t->n_verts();
    base_vertex* nodes[4];
    for (int k = 0; k < nv; ++k) nodes[k] = t->vert(k);
    const int number = t->number(), family = t->id(), type = t->type();
    t->disconnect(0);
    base_vertex* a[4];
    base_vertex* b[4];
    for (int k = 0; k < nv; ++k) {
      a[k] = nodes[k] == e ? v : nodes[k];
      b[k] = nodes[k] == d ? v : nodes[k];
    }
    t->connect(a, number, family);
    mesh->new_element(type)->connect(b, (*next_number)++, family);
  }
  return v;
}

namespace {

// The face of a hexahedron that is gone, joined to the vertex at its centroid: a pyramid when
// another element has the face, else two tetrahedra on the face's diagonal that is a mesh edge.
void build_face_to_centroid(base_vertex* const c[4], base_vertex* centre, int family, unstruct_mesh* mesh,
                            pyramid_context& ctx) {
  element* found[8];
  const int n = find_incident_elements(4, c, 8, found, nullptr);
  if (n > 0) {
    base_vertex* nodes[5] = {c[0], c[1], c[3], c[2], centre};
    const vec3 nb = (c[3]->position() - c[0]->position()).cross(c[2]->position() - c[1]->position());
    if (nb.dot(centre->position() - c[0]->position()) < 0.0) std::swap(nodes[1], nodes[3]);
    mesh->new_element(PYRA_5)->connect(nodes, ctx.next_number++, family);
    return;
  }
  base_vertex* four[4] = {c[0], c[1], c[2], c[3]};
  if (element* flat = find_duplicate_tetra(four[0], four[1], four[2], four[3], nullptr)) {
    flat->disconnect(0);
    mesh->free_element(flat);
  }
  int diagonal = -1;
  if (vertices_share_edge(c[0], c[3], -1))
    diagonal = 0;
  else if (vertices_share_edge(c[1], c[2], -1))
    diagonal = 1;
  if (diagonal < 0) {
    myprintf("internal error in build face\n");
    return;
  }
  base_vertex* d = diagonal == 0 ? c[0] : c[1];
  base_vertex* e = diagonal == 0 ? c[3] : c[2];
  for (base_vertex* side : {diagonal == 0 ? c[1] : c[0], diagonal == 0 ? c[2] : c[3]}) {
    base_vertex* t[4] = {d, e, side, centre};
    if (vec3_tet_volume6(t[0]->position(), t[1]->position(), t[2]->position(), t[3]->position()) < 0.0)
      std::swap(t[0], t[1]);
    mesh->new_element(TETRA_4)->connect(t, ctx.next_number++, family);
  }
}

}  // namespace

void hexa_to_centroid_pyramids(element* hexa, unstruct_mesh* mesh, pyramid_context& ctx) {
  base_vertex* h[8];
  vec3 g;
  for (int k = 0; k < 8; ++k) {
    h[k] = hexa->vert(k);
    g = g + h[k]->position();
  }
  g = g * (1.0 / 8.0);
  const int family = hexa->id();
  hexa->disconnect(0);
  mesh->free_element(hexa);
  base_vertex* centre = mesh->new_vertex();
  centre->set_position(g);
  centre->set_dim(3);
  centre->set_mark(1);
  centre->set_extnum(-1);
  static constexpr int faces[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 1, 4, 5}, {2, 3, 6, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
  for (const auto& f : faces) {
    base_vertex* const c[4] = {h[f[0]], h[f[1]], h[f[2]], h[f[3]]};
    build_face_to_centroid(c, centre, family, mesh, ctx);
  }
}

namespace {

// Makes p-q an edge of the mesh and frees the flat tetrahedron (d, e, p, q) when there is one
// (it is left between the two triangulations of the face). 1 when p-q was made.
int recover_other_diagonal(const diagonal& dg, unstruct_mesh* mesh, pyramid_context& ctx) {
  const int made = recover_edge(dg.p, dg.q, mesh, ctx.printer, -1, 0x300010, 1e-5f, nullptr, 0, 0);
  if (element* flat = find_duplicate_tetra(dg.d, dg.e, dg.p, dg.q, nullptr)) {
    flat->disconnect(0);
    mesh->free_element(flat);
  }
  return made;
}

}  // namespace

void include_quad(element* owner, base_vertex* const corners[4], pyramid_context& ctx, int depth, int display) {
  unstruct_mesh* mesh = ctx.mesh;
  if (depth > 2) {
    myprintf("failed to include face");
    for (int k = 0; k < 4; ++k) myprintf(" %d", corners[k]->number());
    myprintf("\n");
    return;
  }
  if (quad_face_taken(owner, corners, ctx.family_filter)) return;
  improve_quad_corners(corners, mesh, display);

  diagonal dg;
  bool found = false;
  for (int attempt = 0; attempt < 2 && !found; ++attempt) {
    bool flat = false;
    found = try_diagonal(mesh, corners[0], corners[3], corners[1], corners[2], dg, &flat) != 0;
    if (!found) found = try_diagonal(mesh, corners[1], corners[2], corners[0], corners[3], dg, &flat) != 0;
    if (!found && !flat) break;
  }
  if (!found) {
    // Force a diagonal: an existing one first (c0-c3 before c1-c2), else the first that edge
    // recovery makes; both of its triangles must then become faces of the tetrahedra. A face with
    // a corner outside the tetrahedra has no fill to recover anything in.
    bool filled = true;
    for (int k = 0; k < 4; ++k) filled = filled && vertex_touches_types(corners[k], 1u << TETRA_4);
    int i = vertices_share_edge(corners[0], corners[3], -1)   ? 0
            : vertices_share_edge(corners[1], corners[2], -1) ? 1
                                                              : -1;
    for (int k = 0; k < 2 && i < 0 && filled; ++k)
      if (recover_edge(corners[k], corners[3 - k], mesh, ctx.printer, -1, 0x300010, 1e-5f, nullptr, 0, 0)) i = k;
    if (i >= 0 && filled) {
      base_vertex* f1[3] = {corners[i], corners[3 - i], corners[1 - i]};
      base_vertex* f2[3] = {corners[i], corners[3 - i], corners[i + 2]};
      bool flat = false;
      found = recover_face(nullptr, f1, 0, mesh, ctx.printer, 1e-5f, nullptr, 0) &&
              recover_face(nullptr, f2, 0, mesh, ctx.printer, 1e-5f, nullptr, 0) &&
              try_diagonal(mesh, corners[i], corners[3 - i], corners[1 - i], corners[i + 2], dg, &flat) != 0;
    }
  }
  if (!found) {
    ctx.printer("unable to include quad %d (%d %d %d %d)\n", owner->number(), corners[0]->number(),
                corners[3]->number(), corners[1]->number(), corners[2]->number());
    return;
  }
  const int family = dg.first->id();
  float cf[4][3];
  for (int k = 0; k < 4; ++k) corners[k]->get_single(cf[k]);
  const float u[3] = {cf[2][0] - cf[1][0], cf[2][1] - cf[1][1], cf[2][2] - cf[1][2]};
  const float w[3] = {cf[3][0] - cf[0][0], cf[3][1] - cf[0][1], cf[3][2] - cf[0][2]};
  vec3 n(double(u[1] * w[2] - u[2] * w[1]), double(u[2] * w[0] - u[0] * w[2]), double(u[0] * w[1] - u[1] * w[0]));
  if (dg.hexa) {
    base_vertex* off = nullptr;
    for (int k = 0; k < 8 && !off; ++k) {
      base_vertex* x = dg.hexa->vert(k);
      if (x != corners[0] && x != corners[1] && x != corners[2] && x != corners[3]) off = x;
    }
    if (!off) {
      ctx.printer("this isn't right either\n");
      return;
    }
    if (n.dot(off->position() - corners[0]->position()) > 0.0) n = n * -1.0;
  } else {
    element* tets[MAX_TETS];
    base_vertex* ring[MAX_TETS + 2];
    element* others[MAX_TETS];
    int n_others = 0, open_loop = 0, error = 0;
    const int nt = find_edge_neighbors(dg.d, dg.e, 1000, tets, ring, &n_others, others, &open_loop, &error);
    if (nt >= 1) {
      vec3 R = (dg.e->position() - dg.d->position()).cross(ring[0]->position() - dg.d->position());
      if (R.dot(ring[1]->position() - dg.d->position()) < 0.0) R = R * -1.0;
      if (n.dot(R) < 0.0) n = n * -1.0;
    }
  }
  const double len = n.length();
  n = len < double(FLT_MIN) ? vec3() : n * (1.0 / len);
  const double de = dg.d->position().dist(dg.e->position());
  const double S = n.dot(dg.p->position() - dg.d->position());
  // A face folded towards the tetrahedra along d-e leaves the apex little room over that
  // diagonal (it must clear the face's raised corners p and q): the mesh is given the other
  // diagonal p-q, the flat tetrahedron left between the two triangulations goes, and the
  // inclusion starts again on p-q. When p-q cannot be made, the apex is tried on d-e after all.
  // (Bit 2 of the recovery is its periodic bit, so display does not add it.)
  if (S > 0.1 * de) {
    if (recover_other_diagonal(dg, mesh, ctx)) {
      include_quad(owner, corners, ctx, depth + 1, display);
      return;
    }
  }
  base_vertex* a = nullptr;
  if (std::fabs(S) <= 0.1 * de) {
    float mean[3] = {0, 0, 0};
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < 3; ++c) mean[c] += cf[k][c] / 4.0f;
    const double at[3] = {mean[0], mean[1], mean[2]};
    a = split_edge_at_point(mesh, dg.d, dg.e, at, 1e-5, &ctx.next_number);
  }
  if (!a) {
    const vec3 mid = (dg.d->position() + dg.e->position()) * 0.5;
    a = split_edge_at_point(mesh, dg.d, dg.e, mid.pt, 0.0, &ctx.next_number);
    if (!a) {
      ctx.printer("error inserting point\n");
      return;
    }
  }
  const vec3 V = a->position();
  double Y = double(FLT_MAX);
  element* e = nullptr;
  std::vector<std::pair<element*, int>> height_models;
  for (int li = vertex_incidence_first(a, e); e; li = vertex_incidence_next(e, li)) {
    if (e->type() != TETRA_4) continue;
    if (ctx.best_ratio != 0) height_models.emplace_back(e, li);
    const vec3 f0 = e->vert((li + 1) % 4)->position();
    const vec3 f1 = e->vert((li + 2) % 4)->position();
    const vec3 f2 = e->vert((li + 3) % 4)->position();
    const double t = ray_plane(f0, f1, f2, V, n);
    if (t != -double(FLT_MAX)) Y = std::min(Y, std::fabs(t));
    // A surface quad lying on the opposite face bounds the apex by its own corner triangles.
    if (element* sq = find_surface_quad(e->vert((li + 1) % 4), e->vert((li + 2) % 4), e->vert((li + 3) % 4), owner)) {
      const vec3 c[4] = {sq->vert(0)->position(), sq->vert(1)->position(), sq->vert(3)->position(),
                         sq->vert(2)->position()};
      for (int k = 0; k < 4; ++k) {
        const double tk = ray_plane(c[k], c[(k + 1) % 4], c[(k + 2) % 4], V, n);
        if (tk > 0.0) Y = std::min(Y, tk);
      }
    }
  }
  if (Y >= 1.7014118346046923e38) {
    ctx.printer("something is wrong here\n");
    return;
  }
  double A = 0.0;
  const vec3 P = dg.p->position(), Q = dg.q->position(), D = dg.d->position(), E = dg.e->position();
  const vec3 clear[4][3] = {{P, Q, D}, {P, Q, E}, {D, E, P}, {D, E, Q}};
  for (const auto& tri : clear) A = std::max(A, ray_plane(tri[0], tri[1], tri[2], V, n));
  if (Y <= A) {
    if (S <= 0.0) {
      myprintf("can't find offset\n");
      return;
    }
    collapse_opts opts;
    opts.min_quality = 1e-6f;
    opts.which_pos = 0;
    if (display) opts.flags |= 2;
    base_vertex* kept = check_collapse(dg.d, a, mesh, &opts, nullptr);
    if (!kept) {
      collapse_opts o2 = opts;
      kept = check_collapse(dg.e, a, mesh, &o2, nullptr);
    }
    if (!kept) {
      myprintf("failed to delete node\n");
      return;
    }
    if (depth == 0) {
      // The apex is gone and d-e is whole again: the retry is on p-q when the recovery makes
      // it, else on d-e once more.
      (void)recover_other_diagonal(dg, mesh, ctx);
      include_quad(owner, corners, ctx, depth + 1, display);
    } else if (owner->type() == HEXA_8) {
      hexa_to_centroid_pyramids(owner, mesh, ctx);
    } else {
      myprintf("this isn't working the second time\n");
    }
    return;
  }
  const float h = float((A + Y) / 2.0);
  a->set_position(V + n * double(h));
  base_vertex* nodes[5] = {corners[0], corners[1], corners[3], corners[2], a};
  vec3 pp[5];
  for (int k = 0; k < 5; ++k) pp[k] = nodes[k]->position();
  // The base runs so that the apex is on its positive side, whatever way the face was listed.
  const vec3 nb = (pp[2] - pp[0]).cross(pp[3] - pp[1]);
  if (nb.dot(pp[4] - pp[0]) < 0.0) std::swap(nodes[1], nodes[3]);
  element* pyr = mesh->new_element(PYRA_5);
  pyr->connect(nodes, ctx.next_number++, family);
  if (ctx.best_ratio != 0) {
    // The height between A and h where the worst of the apex's elements, by the code's measure,
    // is best.
    ratio_callback_scope measure(pyramid_measure(std::abs(ctx.best_ratio) % 100, true));
    vertex_model node;
    node.v = a;
    for (const auto& hm : height_models) {
      model_element m;
      m.el = hm.first;
      m.kind = TETRA_4;
      m.local = hm.second;
      node.el.push_back(m);
    }
    model_element pm;
    pm.el = pyr;
    pm.kind = PYRA_5;
    pm.local = 4;
    node.el.push_back(pm);
    line_search_context lctx{&node, V, n};
    double v0 = 0.0, best = 0.0;
    const double lo = std::min(A, double(h)), hi = std::max(A, double(h));
    const double t = max_line(lo, hi, &v0, &best, 0.001 * std::fabs(double(h) - A) + 1e-30, 0, int(node.el.size()),
                              &line_search_quality, &lctx);
    if (t > 0.0 && t < Y) a->set_position(V + n * t);
  }
  if (ctx.collect) {
    bool listed = false;
    for (element* x : ctx.pyramids) listed = listed || x == pyr;
    if (!listed) ctx.pyramids.push_back(pyr);
  }
}

}  // namespace gridbrick
