// Local repairs of triangles and quads.
#include "smoothing/smooth/shell_repairs.h"

#include <cmath>

#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "quality/face_warp.h"
#include "smoothing/smooth/shell_geometry.h"
#include "smoothing/smooth/shell_nodes.h"
#include "smoothing/smoother_mesh/edit_services.h"
#include "smoothing/smoother_mesh/edits/edge_collapse.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

// The rating goes through a run-wide function pointer that smooth_worst_shells sets from its
// options, so this may be called only after that assignment.
float shell_tri_aspect(base_vertex* a, base_vertex* b, base_vertex* c) {
  GB_ASSERT(tri_aspect_func != nullptr);
  const f3 x = pos3(a), y = pos3(b), z = pos3(c);
  return float(tri_aspect_func(x.x, y.x, z.x));
}

float shell_quad_aspect(base_vertex* const q[4]) {
  GB_ASSERT(quad_aspect_func != nullptr);
  vec3f p[4];
  for (int c = 0; c < 4; ++c) q[c]->get_single(p[c]);
  return quad_aspect_func(p, -1);
}

// quad_warp_angle takes the corners in tensor order, so the last two cyclic corners change places
// in the call. Passing p[0], p[1], p[2], p[3] straight through would describe a self-crossing
// quad.
float shell_quad_warp(base_vertex* const q[4]) {
  vec3 p[4];
  for (int c = 0; c < 4; ++c) q[c]->get_double(p[c]);
  return float(quad_warp_angle(&p[0], &p[1], &p[3], &p[2]));
}

element* connect_shell(unstruct_mesh* mesh, int type, base_vertex* const* nodes, int family) {
  element* e = mesh->new_element(type);
  reconnect_shell(e, nodes, family);
  return e;
}

// The element keeps its number and takes only new nodes and the family. Callers work in cyclic
// order throughout and the switch to tensor order for a QUAD_4 happens here alone, so nodes that
// are already in tensor order must not be passed in.
void reconnect_shell(element* e, base_vertex* const* nodes, int family) {
  if (e->type() == QUAD_4) {
    base_vertex* t[4];
    quad_tensor_nodes(nodes, t);
    e->connect(t, e->number(), family);
  } else {
    e->connect(nodes, e->number(), family);
  }
}

void delete_shell(unstruct_mesh* mesh, element* e) {
  // A null first node means the element is already disconnected, so both connected and
  // disconnected elements can be passed.
  if (e->vert(0)) e->disconnect(0);
  mesh->free_element(e);
}

namespace {

// The cyclic position of v in a quad's cyclic corners, -1 when absent.
int cyc_index(base_vertex* const q[4], const base_vertex* v) {
  for (int c = 0; c < 4; ++c)
    if (q[c] == v) return c;
  return -1;
}

f3 unit_normal(const element* e) {
  double n[3];
  surface_element_normal(e, n);
  return unit3(f3(float(n[0]), float(n[1]), float(n[2])));
}

float point_segment_distance(const f3& p, const f3& a, const f3& b) { return dist3(p, closest_on_segment(a, b, p)); }

// A node counts as frozen when at least one element on it has a type whose selector mode is 0.
// Without a selector nothing is frozen.
bool touches_frozen_type(const base_vertex* v, const element_selector* sel) {
  if (!sel) return false;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
    if (sel->type_mode(e->type()) == 0) return true;
  return false;
}

// The one TRI_3 and one QUAD_4 on the edge (a, b), nothing else; false otherwise.
bool triangle_and_quad_on_edge(base_vertex* a, base_vertex* b, element** tri, element** quad) {
  element* around[8];
  const int n = find_edge_elements(a, b, around, 8);
  // A bar on the edge counts as an element too, so an edge lying on a meshed curve gives three and
  // is refused. Two triangles or two quads pass this test but leave one output null, which the
  // final return turns into false.
  if (n != 2) return false;
  *tri = *quad = nullptr;
  for (int k = 0; k < 2; ++k) {
    if (around[k]->type() == TRI_3)
      *tri = around[k];
    else if (around[k]->type() == QUAD_4)
      *quad = around[k];
  }
  return *tri && *quad;
}

base_vertex* third_corner(const element* tri, const base_vertex* a, const base_vertex* b) {
  for (int k = 0; k < 3; ++k)
    if (tri->vert(k) != a && tri->vert(k) != b) return tri->vert(k);
  return nullptr;
}

collapse_opts collapse_with(float min_quality, int flags, const element_selector* sel) {
  collapse_opts o;
  o.min_quality = min_quality;
  o.flags = flags;
  if (sel) o.selector = sel;
  return o;
}

}  // namespace

// The triangle and the quad on edge (a, b) form a pentagon, which is split again so that the quad
// takes in the triangle's apex t and the triangle moves to the other side. Nothing is changed
// until the new quad has proved less warped and no worse in aspect.
bool walk_triangle(base_vertex* a, base_vertex* b, unstruct_mesh*) {
  element* tri;
  element* quad;
  if (!triangle_and_quad_on_edge(a, b, &tri, &quad) || tri->id() != quad->id()) return false;
  base_vertex* t = third_corner(tri, a, b);
  if (!t) return false;
  base_vertex* q[4];
  quad_cyclic_corners(quad, q);
  int ia = cyc_index(q, a), ib = cyc_index(q, b);
  if (ia < 0 || ib < 0) return false;
  // The code below needs b to follow a in the quad's cycle. With ia = 2 and ib = 1 the first test
  // fails and the second holds, so the ends swap to ia = 1, ib = 2, which gives q2 = q[3] and q3 =
  // q[0]. Ends that are not neighbours in the cycle are refused.
  if ((ia + 1) % 4 != ib) {
    if ((ib + 1) % 4 != ia) return false;
    std::swap(a, b);
    std::swap(ia, ib);
  }
  base_vertex* q2 = q[(ia + 2) % 4];
  base_vertex* q3 = q[(ia + 3) % 4];
  const float old_aspect = shell_quad_aspect(q);
  const float old_warp = shell_quad_warp(q);
  // The pentagon a, t, b, q2, q3 runs like the quad; both candidates keep that direction.
  base_vertex* cand_quad[2][4] = {{a, t, b, q2}, {q3, a, t, b}};
  // Entry k is what remains of the pentagon once cand_quad[k] is cut off, so the two arrays must
  // keep the same order.
  base_vertex* cand_tri[2][3] = {{q2, q3, a}, {b, q2, q3}};
  int winner = -1;
  float best_warp = old_warp;
  for (int k = 0; k < 2; ++k) {
    const float asp = shell_quad_aspect(cand_quad[k]);
    // Aspect is only a gate here: the candidate must reach the old quad's value and at least
    // 0.001. Among those that pass, the lowest warp wins, and it must be strictly below the old
    // warp.
    if (asp < old_aspect || asp < 0.001f) continue;
    const float w = shell_quad_warp(cand_quad[k]);
    if (w < best_warp) {
      best_warp = w;
      winner = k;
    }
  }
  if (winner < 0) return false;
  // Squaring the cosine makes the test blind to opposite orientation of the two elements. The
  // limit of 0.8 allows about 26 degrees between the planes: 20 degrees gives 0.88 and passes, 30
  // degrees gives 0.75 and is refused.
  const float c = dot3(unit_normal(tri), unit_normal(quad));
  if (c * c < 0.8f) return false;
  const int family = tri->id();
  tri->disconnect(0);
  quad->disconnect(0);
  reconnect_shell(quad, cand_quad[winner], family);
  reconnect_shell(tri, cand_tri[winner], family);
  return true;
}

bool remove_quad_over_triangle(element* quad, unstruct_mesh* mesh) {
  base_vertex* q[4];
  quad_cyclic_corners(quad, q);
  // Looks for a triangle on three consecutive corners, which therefore covers half of the quad.
  // For a triangle on corners 0, 1, 2 (i = 0) the quad goes and the triangle moves to 0, 2, 3, so
  // neither element uses corner 1 any longer.
  for (int i = 0; i < 4; ++i) {
    element* tri = find_triangle_of(q[i], q[(i + 1) % 4], q[(i + 2) % 4]);
    if (!tri || tri->id() != quad->id()) continue;
    const int family = tri->id();
    // The triangle takes the half of the quad it did not cover, turned the way the quad runs.
    base_vertex* half[3] = {q[i], q[(i + 2) % 4], q[(i + 3) % 4]};
    tri->disconnect(0);
    delete_shell(mesh, quad);
    reconnect_shell(tri, half, family);
    return true;
  }
  return false;
}

bool remove_quad_over_quad(element* quad, unstruct_mesh* mesh) {
  base_vertex* q[4];
  quad_cyclic_corners(quad, q);
  // Two corners are enough: a quad sharing at least three of the four corners can miss only one,
  // so it must touch corner 0 or corner 3.
  for (int corner : {0, 3}) {
    element* e;
    for (int i = vertex_incidence_first(q[corner], e); e; i = vertex_incidence_next(e, i)) {
      if (e == quad || e->type() != QUAD_4) continue;
      int shared = 0;
      for (int k = 0; k < 4; ++k) shared += corner_index(e, q[k]) >= 0;
      if (shared == 4) {
        shell_printer("removing duplicate quad\n");
        delete_shell(mesh, e);
        return true;
      }
      // A refused merge has changed nothing, so the walk over the incidences may go on. A
      // successful one rewires them, hence the immediate return.
      if (shared == 3 && merge_quads_sharing_corner(quad, e, mesh)) return true;
    }
  }
  return false;
}

// The shared corners are o, opposite the unshared corner in both quads, and its neighbours n1 and
// n2. Dropping o leaves one quad: (u, n1, o, n2) and (w, n2, o, n1) become (u, n1, w, n2). All
// refusals come before the first disconnect.
bool merge_quads_sharing_corner(element* qa, element* qb, unstruct_mesh* mesh) {
  base_vertex* a[4];
  base_vertex* b[4];
  quad_cyclic_corners(qa, a);
  quad_cyclic_corners(qb, b);
  int ua = -1, ub = -1;
  for (int c = 0; c < 4 && ua < 0; ++c)
    if (cyc_index(b, a[c]) < 0) ua = c;
  for (int c = 0; c < 4 && ub < 0; ++c)
    if (cyc_index(a, b[c]) < 0) ub = c;
  if (ua < 0 || ub < 0) return false;
  base_vertex* o = a[(ua + 2) % 4];
  if (b[(ub + 2) % 4] != o) return false;
  base_vertex* n1 = a[(ua + 1) % 4];
  base_vertex* n2 = a[(ua + 3) % 4];
  // The edges from n1 and n2 to o vanish in the merge, so a bar on either of them would lose its
  // face edge.
  if (find_edge_bar(n1, o) || find_edge_bar(n2, o)) return false;
  base_vertex* m1 = b[(ub + 1) % 4];
  base_vertex* m2 = b[(ub + 3) % 4];
  if (!((m1 == n1 && m2 == n2) || (m1 == n2 && m2 == n1))) return false;
  base_vertex* merged[4] = {a[ua], n1, b[ub], n2};
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j)
      if (merged[i] == merged[j]) return false;
  const int family = qa->id();
  qa->disconnect(0);
  delete_shell(mesh, qb);
  reconnect_shell(qa, merged, family);
  // The merged quad may now lie over a triangle or another quad, so the overlap repairs run on it
  // at once. They can recurse into this function, but each merge frees a quad, so the chain ends.
  // The first of them may free qa itself, so a caller must not read qa after a true result.
  if (!remove_quad_over_triangle(qa, mesh)) (void)remove_quad_over_quad(qa, mesh);
  return true;
}

void collapse_flat_quad(element* quad, unstruct_mesh* mesh) {
  // Library (tensor) order: the cycle is c0, c1, c3, c2.
  base_vertex* c[4];
  for (int k = 0; k < 4; ++k) c[k] = quad->vert(k);
  f3 p[4];
  for (int k = 0; k < 4; ++k) p[k] = pos3(c[k]);
  // For corner k: its two far edges and the diagonal it does not lie on.
  static const int far_edges[4][2][2] = {
      {{1, 3}, {3, 2}}, {{3, 2}, {2, 0}}, {{0, 1}, {1, 3}}, {{2, 0}, {0, 1}}};
  // Entry k is also the length scale for corner k. Corners 0 and 3 share diagonal 1-2, corners 1
  // and 2 share diagonal 0-3.
  static const int other_diag[4][2] = {{1, 2}, {0, 3}, {0, 3}, {1, 2}};
  float d[4], e[4];
  for (int k = 0; k < 4; ++k) {
    d[k] = std::min(point_segment_distance(p[k], p[far_edges[k][0][0]], p[far_edges[k][0][1]]),
                    point_segment_distance(p[k], p[far_edges[k][1][0]], p[far_edges[k][1][1]]));
    e[k] = dist3(p[other_diag[k][0]], p[other_diag[k][1]]);
  }
  collapse_opts opts = collapse_with(-1.0f, 0x2000008, nullptr);
  // A corner is flat when it lies closer to a far edge than a tenth of the other diagonal, for
  // example under 0.2 for a diagonal of 2. The collapse joins that corner to the opposite one, and
  // the pair 0-3 is tried first.
  if (d[0] < 0.1f * e[0] || d[3] < 0.1f * e[3])
    (void)check_collapse(c[0], c[3], mesh, &opts, nullptr);
  else if (d[1] < 0.1f * e[1] || d[2] < 0.1f * e[2])
    (void)check_collapse(c[1], c[2], mesh, &opts, nullptr);
}

void repair_quad(element* quad, unstruct_mesh* mesh) {
  base_vertex* q[4];
  quad_cyclic_corners(quad, q);
  // A disconnected quad has null corners, and the warp below reads all four positions.
  for (int c = 0; c < 4; ++c)
    if (!q[c]) return;
  if (shell_quad_warp(q) < 10.0f) return;
  // Each successful repair reconnects or frees the quad, which makes q stale, so the function must
  // return after the first one that applies.
  for (int c = 0; c < 4; ++c)
    if (walk_triangle(q[c], q[(c + 1) % 4], mesh)) return;
  if (remove_quad_over_triangle(quad, mesh)) return;
  if (remove_quad_over_quad(quad, mesh)) return;
  collapse_flat_quad(quad, mesh);
}

bool repair_sliver_triangle(element* tri, const element_selector* sel, unstruct_mesh*) {
  // Both elements get new nodes, so a node that touches a frozen type rules the repair out. The
  // quad's corners get the same test once the quad is known.
  for (int k = 0; k < 3; ++k)
    if (touches_frozen_type(tri->vert(k), sel)) return false;
  int longest = 0;
  float best = -1.0f;
  for (int k = 0; k < 3; ++k) {
    const float l = dist3(pos3(tri->vert(k)), pos3(tri->vert((k + 1) % 3)));
    if (l > best) {
      best = l;
      longest = k;
    }
  }
  base_vertex* a = tri->vert(longest);
  base_vertex* b = tri->vert((longest + 1) % 3);
  base_vertex* t = tri->vert((longest + 2) % 3);
  // Only a triangle whose height over its longest side is at most one percent of that side goes
  // on: with a side of 5 the apex must lie within 0.05 of it.
  if (point_segment_distance(pos3(t), pos3(a), pos3(b)) > 0.01f * best) return false;
  element* t2;
  element* quad;
  if (!triangle_and_quad_on_edge(a, b, &t2, &quad) || t2 != tri || quad->id() != tri->id()) return false;
  base_vertex* q[4];
  quad_cyclic_corners(quad, q);
  for (int c = 0; c < 4; ++c)
    if (touches_frozen_type(q[c], sel)) return false;
  const int ia = cyc_index(q, a), ib = cyc_index(q, b);
  // Position of the edge's first end in the quad's own direction, so that e0, e1, q2, q3 run like
  // the quad whichever way the triangle runs.
  int i0;
  if ((ia + 1) % 4 == ib)
    i0 = ia;
  else if ((ib + 1) % 4 == ia)
    i0 = ib;
  else
    return false;
  base_vertex* e0 = q[i0];
  base_vertex* e1 = q[(i0 + 1) % 4];
  base_vertex* q2 = q[(i0 + 2) % 4];
  base_vertex* q3 = q[(i0 + 3) % 4];
  // The pair is judged by its weaker member. With a triangle at 0.02 and a quad at 0.6 a split has
  // to beat 0.02; if the two splits reach 0.35 and 0.28, the first is taken.
  const float worst = std::min(shell_tri_aspect(tri->vert(0), tri->vert(1), tri->vert(2)), shell_quad_aspect(q));
  // The pentagon e0, t, e1, q2, q3 runs like the quad.
  base_vertex* cand_quad[2][4] = {{t, e1, q2, q3}, {e0, t, q2, q3}};
  // The first split cuts the pentagon from t to q3, the second from t to q2. Either way the old
  // long edge disappears and t becomes a regular corner of both elements.
  base_vertex* cand_tri[2][3] = {{q3, e0, t}, {t, e1, q2}};
  int winner = -1;
  float best_value = worst;
  for (int k = 0; k < 2; ++k) {
    const float v = std::min(shell_quad_aspect(cand_quad[k]),
                             shell_tri_aspect(cand_tri[k][0], cand_tri[k][1], cand_tri[k][2]));
    if (v > best_value) {
      best_value = v;
      winner = k;
    }
  }
  if (winner < 0) return false;
  const int family = tri->id();
  tri->disconnect(0);
  quad->disconnect(0);
  reconnect_shell(quad, cand_quad[winner], family);
  reconnect_shell(tri, cand_tri[winner], family);
  return true;
}

}  // namespace gridbrick
