// Counting and diagonal repair of inverted hexahedra.
#include "smoothing/hexa_repair/inverted_hexas.h"

#include "mesh/element_scan.h"
#include "mesh/element_type.h"
#include "smoothing/hexa_repair/element_geometry.h"
#include "smoothing/hexa_repair/hexa_corner_measures.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Clears the hexahedron's mark and sets it when the hexahedron counts as inverted; answers 1 then.
int mark_inverted(element* hexa) {
  hexa->set_mark(0);
  // Tested after the mark is cleared, so a family 0 hexahedron does not keep a mark from an
  // earlier count.
  if (hexa->id() == 0) return 0;
  vec3 p[8];
  element_positions(hexa, p);
  for (int c = 0; c < 8; ++c)
    if (hexa_corner_det(p, c) <= 0.0) {
      hexa->set_mark(1);
      return 1;
    }
  return 0;
}

// Stricter than mark_inverted: a determinant of exactly 0 does not count, nor does a negative
// corner whose three neighbours are not negative. Family 0 is included here. The return at the
// first such edge counts a hexahedron once.
void count_tangled(element* hexa, void* count) {
  hexa->set_mark(0);
  vec3 p[8];
  element_positions(hexa, p);
  double det[8];
  for (int c = 0; c < 8; ++c) det[c] = hexa_corner_det(p, c);
  for (const auto& edge : hexa_edge_corners)
    if (det[edge[0]] < 0.0 && det[edge[1]] < 0.0) {
      hexa->set_mark(1);
      ++*static_cast<int*>(count);
      return;
    }
}

}  // namespace

int count_inverted_hexas(unstruct_mesh& mesh, int threads) {
  // Each hexahedron's mark is its own: the workers write no shared word.
  const int n = static_cast<int>(
      count_over_elements(elements_of_types(mesh, 1u << HEXA_8), threads, [](element* e) { return mark_inverted(e); }));
  if (n) message_printer()("Num. of inverted Hexa elements = %d\n", n);
  return n;
}

int count_tangled_hexas(unstruct_mesh& mesh) {
  int n = 0;
  mesh.enumerate_elements(HEXA_8, count_tangled, &n, 1);
  if (n) message_printer()("Num. of tangled Hexa elements = %d\n", n);
  return n;
}

namespace {

// The centre of element_diagonal_center from the local copy of the positions, which always
// equals the nodes' current positions here.
vec3 diagonal_center(const vec3 p[8]) {
  // The mean of the four diagonal midpoints, each weighted by its diagonal's length; i and i ^ 7
  // pair the corners as (0, 7), (1, 6), (2, 5) and (3, 4).
  double sum[3] = {0.0, 0.0, 0.0}, weight = 0.0;
  for (int i = 0; i < 4; ++i) {
    const double w = p[i].dist(p[i ^ 7]);
    for (int k = 0; k < 3; ++k) sum[k] += w * (p[i].pt[k] + p[i ^ 7].pt[k]) / 2.0;
    weight += w;
  }
  // With every diagonal of length 0 there is nothing to divide by, so the plain mean of the
  // corners serves instead.
  if (!(weight > 0.0)) {
    vec3 mean;
    for (int i = 0; i < 8; ++i) mean += p[i];
    return vec3_div(mean, 8.0);
  }
  return vec3(sum[0] / weight, sum[1] / weight, sum[2] / weight);
}

}  // namespace

void diagonal_smooth_hexa(element* hexa, void*) {
  vec3 p[8];
  element_positions(hexa, p);
  for (int i = 0; i < 4; ++i) {
    const int a = i, b = i ^ 7;
    const float da = float(hexa_corner_det(p, a)), db = float(hexa_corner_det(p, b));
    // A diagonal is worked on only when its ends disagree in sign or one is 0; two negative ends
    // are left alone just like two positive ones.
    if (da * db > 0.0f) continue;
    // Later diagonals see the centre moved by earlier ones.
    const vec3 m = diagonal_center(p);
    const int x = da <= 0.0f ? a : b, y = x == a ? b : a;
    // The bad corner goes a fifth of the way to the mirror image of the other end through the
    // centre. On one axis, with x at 3, y at 1 and m at 0, the image is -1 and x lands at 2.2.
    // Both p and the vertex are updated, so the two stay equal.
    p[x] = p[x] * 0.8 + (m * 2.0 - p[y]) * 0.2;
    hexa->vert(x)->set_position(p[x]);
  }
}

void diagonal_smooth_quad(base_vertex* const* nodes, int count) {
  if (count != 4) return;
  vec3 p[4];
  for (int i = 0; i < 4; ++i) nodes[i]->get_double(p[i]);
  for (int i = 0; i < 2; ++i) {
    // The diagonals are (0, 3) and (1, 2); the parity factor brings the measures of the four
    // corners to a common sign convention.
    const int a = i, b = i ^ 3;
    vec3 m;
    quad_center(p, m);
    const float da = float(quad_corner_measure(a, p) * hexa_corner_parity[a]);
    const float db = float(quad_corner_measure(b, p) * hexa_corner_parity[b]);
    if (da * db > 0.0f) continue;
    const int x = da <= 0.0f ? a : b, y = x == a ? b : a;
    p[x] = p[x] * 0.8 + (m * 2.0 - p[y]) * 0.2;
    nodes[x]->set_position(p[x]);
  }
}

void fix_inverted_hexas(unstruct_mesh& mesh, int threads) {
  int n = count_inverted_hexas(mesh, threads);
  if (n > 0) message_printer()("Fixing inverted hexas by diagonal smoothing...\n");
  for (int rep = 0; rep < 5 && n > 0; ++rep) {
    // The sweep visits every hexahedron, marked or not, and moves vertices that neighbours share,
    // so only a fresh count tells whether it helped.
    mesh.enumerate_elements(HEXA_8, diagonal_smooth_hexa, nullptr, 1);
    const int m = count_inverted_hexas(mesh, threads);
    const bool stalled = m >= n;
    // Stored before the break so that the warning below judges the latest count. Counts of 12, 7
    // and 7 end the loop after the second sweep.
    n = m;
    if (stalled) break;
  }
  if (n > 0) message_printer()("Warning: could not fix all iverted hexas\n");
}

}  // namespace gridbrick
