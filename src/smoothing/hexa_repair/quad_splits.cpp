// Quad splitting passes.
#include "smoothing/hexa_repair/quad_splits.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "geoprim/point_ops.h"
#include "mesh/element_type.h"
#include "quality/prism_quality.h"
#include "quality/quad_face_quality.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

constexpr double pi = 3.14159265358979323846;
// Thresholds are single-precision values compared after widening.
constexpr double low_quality = double(0.01f);

void read_quad(const element* quad, vec3 p[4]) {
  for (int i = 0; i < 4; ++i) quad->vert(i)->get_double(p[i]);
}

}  // namespace

// The corner number is a two-bit code: c ^ 1 and c ^ 2 are the neighbours of c and c ^ 3 is the
// opposite corner, so the cut runs along the diagonal from c to c ^ 3. For c = 1 the triangles are
// (1, 0, 2) and (1, 3, 2).
void split_quad_at_corner(unstruct_mesh& mesh, element* quad, int c) {
  const int family = quad->id();
  base_vertex* t0[3] = {quad->vert(c), quad->vert(c ^ 1), quad->vert(c ^ 3)};
  base_vertex* t1[3] = {quad->vert(c), quad->vert(c ^ 2), quad->vert(c ^ 3)};
  create_shell_element(mesh, TRI_3, t0, family);
  create_shell_element(mesh, TRI_3, t1, family);
  // The face search reads the quad's vertices, so it has to run before the quad itself is
  // disconnected and freed.
  delete_volume_elements_on_face(mesh, quad, nullptr);
  delete_mesh_element(mesh, quad, nullptr);
}

// A mark of 0 leaves the quad alone, so the marks must be settled before a walk with this
// callback. The cut starts at the corner with the largest angle, which divides that angle between
// the two triangles; on a tie the lowest corner number wins.
void split_marked_quad(element* quad, void* pass) {
  if (quad->mark() == 0) return;
  repair_pass* p = static_cast<repair_pass*>(pass);
  vec3 q[4];
  read_quad(quad, q);
  int best = 0;
  double best_angle = -1.0;
  for (int c = 0; c < 4; ++c) {
    const double a = quad_corner_angle(q, c);
    if (a > best_angle) {
      best_angle = a;
      best = c;
    }
  }
  split_quad_at_corner(*p->mesh, quad, best);
  ++p->count;
}

// Sets the mark but never clears it: a caller that wants only poor quads marked has to zero the
// marks first, as split_bad_quads does. The threshold must point to a float.
void mark_low_quality_quad(element* quad, void* threshold) {
  vec3 q[4];
  read_quad(quad, q);
  // The float is widened before the comparison: 0.01f becomes about 0.0099999998, so a quality of
  // exactly 0.01 in double is not below it and the quad stays unmarked.
  if (quad_face_quality(q) < double(*static_cast<const float*>(threshold))) quad->set_mark(1);
}

void mark_standalone_quad(element* quad, void*) {
  // The search may report volume elements as well as shells, and the array has four places, so the
  // loop is bounded by both the answer and 4. One element of dimension 3 is enough to leave the
  // mark as it was.
  element* found[4] = {};
  const int n = find_incident_elements(4, quad->verts(), 4, found, nullptr);
  for (int i = 0; i < n && i < 4; ++i)
    if (found[i]->topo_dim() == 3) return;
  quad->set_mark(1);
}

int split_bad_quads(unstruct_mesh& mesh) {
  // One walk clears every quad's mark and lists the quads in mesh order; one pass over the list
  // then marks the poor ones (1) and lists them. The corners of the quads a few places ahead are
  // fetched while a quad is measured: the boundary vertices lie all over memory, and their
  // misses are most of the pass. The splits delete only the quad they split, so the poor list is
  // what a second walk would meet.
  std::vector<element*> quads;
  // The clamp to 0 keeps a negative count from turning into a huge size in the cast.
  quads.reserve(static_cast<std::size_t>(std::max(mesh.n_elements(QUAD_4), 0)));
  (void)mesh.enumerate_elements(
      QUAD_4,
      [](element* quad, void* u) {
        quad->set_mark(0);
        static_cast<std::vector<element*>*>(u)->push_back(quad);
      },
      &quads, 1);
  constexpr std::size_t ahead = 8;
  // The main loop fetches the quad eight places ahead, beginning with number 8 when i is 0, so
  // quads 0 to 7 have to be fetched here.
  for (std::size_t i = 0; i < quads.size() && i < ahead; ++i)
    for (int k = 0; k < 4; ++k) __builtin_prefetch(quads[i]->vert(k));
  float threshold = 0.01f;
  std::vector<element*> poor;
  for (std::size_t i = 0; i < quads.size(); ++i) {
    if (i + ahead < quads.size())
      for (int k = 0; k < 4; ++k) __builtin_prefetch(quads[i + ahead]->vert(k));
    mark_low_quality_quad(quads[i], &threshold);
    if (quads[i]->mark()) poor.push_back(quads[i]);
  }
  repair_pass pass{&mesh, 0, nullptr};
  // Splitting frees the poor quads, so from here on the full list holds stale pointers and must
  // not be read again.
  for (element* quad : poor) split_marked_quad(quad, &pass);
  if (pass.count) message_printer()("Num. of quads with det < %g split into tris = %d\n", low_quality, pass.count);
  return 0;
}

// Answers the first corner in corner order that reaches the limit, not the widest: with 155
// degrees at corner 0 and 170 at corner 3, corner 0 is taken. When no corner qualifies, out is
// left unwritten.
int find_bad_angle_corner(base_vertex* const nodes[4], int out[4]) {
  vec3 q[4];
  for (int i = 0; i < 4; ++i) nodes[i]->get_double(q[i]);
  // The subtracted value is pi / 6, which gives 5 pi / 6, about 2.618 radians. A corner exactly at
  // the limit counts as bad.
  const double limit = pi - 0.5235987755982988;
  for (int c = 0; c < 4; ++c) {
    if (quad_corner_angle(q, c) >= limit) {
      out[0] = c;
      out[1] = c ^ 1;
      out[2] = c ^ 2;
      out[3] = c ^ 3;
      return 1;
    }
  }
  return 0;
}

// Works without marks, testing and splitting in one step; the element handed over by the walk is
// freed here when it is split, so nothing may use it afterwards.
void split_bad_angle_quad(element* quad, void* pass) {
  int corner[4];
  if (!find_bad_angle_corner(quad->verts(), corner)) return;
  repair_pass* p = static_cast<repair_pass*>(pass);
  split_quad_at_corner(*p->mesh, quad, corner[0]);
  ++p->count;
}

int split_bad_angle_quads(unstruct_mesh& mesh) {
  repair_pass pass{&mesh, 0, nullptr};
  mesh.enumerate_elements(QUAD_4, split_bad_angle_quad, &pass, 1);
  if (pass.count) message_printer()("Num. of bad angle quad split into tris = %d\n", pass.count);
  return pass.count;
}

// Drops the count: the answer is 0 whether or not a quad was split.
int run_bad_angle_quad_split(unstruct_mesh& mesh) {
  (void)split_bad_angle_quads(mesh);
  return 0;
}

int split_quads_into_triangles(unstruct_mesh& mesh) {
  // With a minimum of 0, set_element_mark passes over quads with a negative number.
  int minimum = 0;
  mesh.enumerate_elements(QUAD_4, set_element_mark, &minimum, 1);
  repair_pass pass{&mesh, 0, nullptr};
  mesh.enumerate_elements(QUAD_4, split_marked_quad, &pass, 1);
  if (pass.count) message_printer()("Num. of quads split into tris = %d\n", pass.count);
  return 0;
}

int split_standalone_quads(unstruct_mesh& mesh) {
  // mark_standalone_quad only sets marks, so one left by an earlier pass would get a quad with a
  // volume element split as well.
  clear_element_marks(mesh, QUAD_4);
  mesh.enumerate_elements(QUAD_4, mark_standalone_quad, nullptr, 1);
  repair_pass pass{&mesh, 0, nullptr};
  mesh.enumerate_elements(QUAD_4, split_marked_quad, &pass, 1);
  if (pass.count) message_printer()("Num. of stand alone quads split into tris = %d\n", pass.count);
  return pass.count;
}

namespace {

// -1 when the triangle is too poor to make; else 1 when its apex angle (at node 2) is sharp or
// flat, 0 otherwise.
int constrained_triangle_wanted(base_vertex* const t[3]) {
  // The quality measure takes single-precision points, while the angle below is computed from the
  // double positions.
  float f[3][3];
  for (int i = 0; i < 3; ++i) t[i]->get_single(f[i]);
  if (triangle_quality(f[0], f[1], f[2]) / 0.866025 < 0.1) return -1;
  vec3 a, b, c;
  t[0]->get_double(a);
  t[1]->get_double(b);
  t[2]->get_double(c);
  // Both edges start at node 2, so the angle is the one facing the side from node 0 to node 1,
  // which split_constrained_quad makes the quad's diagonal.
  vec3 u = a - c, w = b - c;
  double uu[3], ww[3];
  (void)vec3_normalize_flt_tol(u.pt, uu);
  (void)vec3_normalize_flt_tol(w.pt, ww);
  double d = uu[0] * ww[0] + uu[1] * ww[1] + uu[2] * ww[2];
  // Rounding can push the cosine slightly past 1 or -1, where acos would give NaN.
  if (d > 1.0) d = 1.0;
  if (d < -1.0) d = -1.0;
  const double angle = std::acos(d);
  // pi / 4: an apex below 45 or above 135 degrees answers 1, while one of 90 degrees answers 0.
  const double quarter = 0.7853981633974483;
  return (angle < quarter || angle > pi - quarter) ? 1 : 0;
}

}  // namespace

void split_constrained_quad(element* e, void* pass) {
  if (e->type() != QUAD_4) return;
  int i = -1;
  // k = 0 tests the diagonal 0-3 and k = 1 the diagonal 1-2. The first with both ends of dimension
  // below 2 is used; the other is not tried when its triangles are refused later.
  for (int k = 0; k < 2 && i < 0; ++k)
    if (e->vert(k)->dim() < 2 && e->vert(3 - k)->dim() < 2) i = k;
  if (i < 0) return;
  const int a = 1 - i;
  // The diagonal comes first, so that node 2 is the apex the test measures. For i = 0 the
  // triangles are (0, 3, 1) and (0, 3, 2), for i = 1 they are (1, 2, 0) and (1, 2, 3).
  base_vertex* t0[3] = {e->vert(i), e->vert(3 - i), e->vert(a)};
  base_vertex* t1[3] = {e->vert(i), e->vert(3 - i), e->vert(3 - a)};
  const int w0 = constrained_triangle_wanted(t0);
  if (w0 < 0) return;
  const int w1 = constrained_triangle_wanted(t1);
  // One triangle of too low quality vetoes the split, and two ordinary apexes give no reason for
  // it: a square has 90 degrees at both and stays whole.
  if (w1 < 0 || (w0 == 0 && w1 == 0)) return;
  repair_pass* p = static_cast<repair_pass*>(pass);
  const int family = e->id();
  create_shell_element(*p->mesh, TRI_3, t0, family);
  create_shell_element(*p->mesh, TRI_3, t1, family);
  delete_volume_elements_on_face(*p->mesh, e, nullptr);
  delete_mesh_element(*p->mesh, e, nullptr);
  ++p->count;
}

int split_constrained_quads(unstruct_mesh& mesh) {
  repair_pass pass{&mesh, 0, nullptr};
  mesh.enumerate_elements(QUAD_4, split_constrained_quad, &pass, 1);
  if (pass.count) message_printer()("Num. constrained elements split = %d\n", pass.count);
  return pass.count;
}

}  // namespace gridbrick
