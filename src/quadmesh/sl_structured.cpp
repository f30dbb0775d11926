// Structured sides: the four sides of a loop re-sampled with divisions chosen from their turning,
// and the grid of quadrilaterals that fills a four-sided loop.
#include <cmath>
#include <vector>

#include "geoprim/sl_helpers.h"
#include "quadmesh/sl_base.h"
#include "quadmesh/sl_shell.h"
#include "quadmesh/sl_special.h"
#include "quadmesh/sl_steps.h"

namespace gridbrick {

namespace {

// Re-samples the sides of a four-cornered loop and fills a loop with a grid of quadrilaterals.
// SL_structured_edges makes sure there are four corners and lets SL_edge_bunching measure the
// turning of each side, turn it into divisions here and space the points evenly; it can then add
// the sides as 2-node elements. SL_structured_patch works on its own: it needs a loop whose sides
// already match, and it only numbers the interior nodes, without creating them.
int divisions(double T, const SL_params* p) {
  double span = p->structured_max_turning - p->structured_min_turning;
  // Equal turning limits would divide by zero; the huge quotient pushes the result to the upper
  // limit instead. The clamping below must therefore come before the conversion to int. With
  // turning limits 0 and 90 and divisions 3 to 9, T = 30 gives 5.
  double q = std::fabs(span) < 5e-16 ? 1e14 : (T - p->structured_min_turning) / span;
  double m =
      std::trunc(p->structured_min_divisions + (p->structured_max_divisions - p->structured_min_divisions) * q + 0.5);
  if (m < p->structured_min_divisions) m = p->structured_min_divisions;
  if (m > p->structured_max_divisions) m = p->structured_max_divisions;
  return int(m);
}

}  // namespace

void SL_edge_bunching(const int* loop, double** xyz, const int* vx, int* m1, int* m2,
                      std::vector<std::vector<double>>* sides, const SL_params* p) {
  if (!vx) SL_prnt(-4, "no vertices\n");
  int n = loop[0];
  if (n <= 2) SL_prnt(-4, "element too small\n");
  if (vx[0] != 4) SL_prnt(-4, "%d vertices (should be 4)\n", vx[0]);
  if (vx[1] != 0) SL_prnt(-4, "vx[1] = %d (should be 0)\n", vx[1]);
  if (vx[4] >= n) SL_prnt(-4, "vx[4] = %d (should be < %d)\n", vx[4], n);
  if (p->print_level > 1) SL_prnt(2, "vx = %d-%d-%d-%d-%d\n", vx[0], vx[1], vx[2], vx[3], vx[4]);
  // Side k runs over the loop positions first[k] .. first[k] + count[k] - 1 (cyclically).
  int first[4], count[4];
  double turning[4];
  for (int k = 0; k < 4; k++) {
    first[k] = vx[k + 1];
    // Neighbouring sides share their corner, so both ends count. With n = 12 and corners at 0, 3,
    // 6, 9 each side has 4 points, and the last one runs over 9, 10, 11 and back to 0.
    count[k] = k < 3 ? vx[k + 2] - vx[k + 1] + 1 : n - vx[4] + 1;
    if (count[k] <= 0) SL_prnt(-4, "error: m0 = %d\n", count[k]);
    turning[k] = 0;
    for (int j = 1; j + 1 < count[k]; j++) {
      const double* a = xyz[loop[1 + (first[k] + j - 1) % n]];
      const double* b = xyz[loop[1 + (first[k] + j) % n]];
      const double* c = xyz[loop[1 + (first[k] + j + 1) % n]];
      turning[k] += (3.1415926 - SL_vertex_angle(a, b, c)) * 57.29577951;
    }
  }
  if (p->print_level > 1)
    SL_prnt(2, "curvature = %.1f-%.1f-%.1f-%.1f\n", turning[0], turning[1], turning[2], turning[3]);
  *m1 = divisions(SL_max(turning[0], turning[2]), p);
  *m2 = divisions(SL_max(turning[1], turning[3]), p);
  if (p->print_level != 0) SL_prnt(2, "structured edge bunching %d x %d\n", *m1, *m2);
  if (!sides) return;
  sides->assign(4, {});
  for (int k = 0; k < 4; k++) {
    int m = (k % 2 == 0) ? *m1 : *m2;
    // m is a number of points, not of intervals: the spacing below divides by m - 1, so a length
    // of 9 with m = 4 puts points at 0, 3, 6 and 9.
    if (m <= 1) SL_prnt(-4, "error: m = %d\n", m);
    if (count[k] == 1) {
      if (p->print_level > 1) SL_prnt(1, "edge %d is degenerated\n", k + 1);
      continue;
    }
    std::vector<const double*> poly;
    for (int j = 0; j < count[k]; j++) poly.push_back(xyz[loop[1 + (first[k] + j) % n]]);
    std::vector<double> s(poly.size(), 0.0);
    for (std::size_t j = 1; j < poly.size(); j++) s[j] = s[j - 1] + SL_dist(poly[j - 1], poly[j]);
    std::vector<double>& out = (*sides)[std::size_t(k)];
    std::size_t seg = 1;
    for (int j = 0; j < m; j++) {
      double target = s.back() * j / (m - 1);
      double q[3];
      // The end points are copied rather than interpolated, so adjacent sides meet in exactly the
      // same corner coordinates.
      if (j == 0) {
        SL_copy3(poly.front(), q);
      } else if (j == m - 1) {
        SL_copy3(poly.back(), q);
      } else {
        while (seg + 1 < s.size() && s[seg] < target) seg++;
        double len = s[seg] - s[seg - 1];
        double u = len > 0 ? (target - s[seg - 1]) / len : 0;
        SL_lerp(u, poly[seg - 1], poly[seg], q);
      }
      out.insert(out.end(), q, q + 3);
    }
  }
}

void SL_structured_edges(int* nn, double*** xyz, int* ne, int*** el, int* nef, int* vx, const SL_params* p, int prod,
                         int error) {
  if (!(p->projection_mode == 0 || p->projection_mode == 2) || error) return;
  if (prod == 4 && vx && vx[0] == 3) {
    // A three-cornered loop gets its third corner twice. Side 3 then has a single point, stays
    // empty after the re-sampling and yields no bars.
    vx[0] = 4;
    vx[4] = vx[3];
  }
  int m1 = 0, m2 = 0;
  std::vector<std::vector<double>> sides;
  SL_edge_bunching((*el)[0], *xyz, vx, &m1, &m2, &sides, p);
  if (p->structured_side_bars == 0) return;
  for (const auto& side : sides) {
    // Each bar gets two nodes of its own, so neighbouring bars do not share one: a side of 4
    // points gives 3 bars and 6 nodes.
    for (std::size_t j = 0; j + 3 < side.size(); j += 3) {
      int pair[2];
      for (int e = 0; e < 2; e++) {
        if (SL_dproc(xyz, *nn + 1)) SL_exit(3);
        double* node = SL_dloc(3);
        if (!node) SL_exit(3);
        SL_copy3(&side[j + 3 * std::size_t(e)], node);
        (*xyz)[*nn] = node;
        pair[e] = (*nn)++;
      }
      SL_insert_element(ne, el, nef, 2, pair, *nn);
    }
  }
}

int SL_structured_patch(int a, int b, int c, int* position, int*** el, int* ne, int loop_index) {
  int* loop = (*el)[loop_index];
  if (a < 1 || b < 1 || !loop || loop[0] != 2 * a + 2 * b)
    SL_prnt(-4, "somewhat mysterious (structured patch %d x %d)\n", a, b);
  // Grid point (i, j), 0 <= i <= a, 0 <= j <= b: the loop runs along the bottom, up the right,
  // back along the top and down the left; the interior is numbered from c row by row.
  auto node = [&](int i, int j) {
    // The bottom row must be tested first: at (0, 0) the left-side formula would read one past the
    // end of the loop. For a = 3 and b = 2 the interior points (1, 1) and (2, 1) get c and c + 1.
    if (j == 0) return loop[1 + i];
    if (i == a) return loop[1 + a + j];
    if (j == b) return loop[1 + a + b + (a - i)];
    if (i == 0) return loop[1 + 2 * a + 2 * b - j];
    return c + (j - 1) * (a - 1) + (i - 1);
  };
  int count = a * b;
  std::vector<int*> made;
  for (int j = 0; j < b; j++)
    for (int i = 0; i < a; i++) {
      int* e = SL_iloc(5);
      if (!e) SL_exit(3);
      e[0] = 4;
      e[1] = node(i, j);
      e[2] = node(i + 1, j);
      e[3] = node(i + 1, j + 1);
      e[4] = node(i, j + 1);
      made.push_back(e);
    }
  // All but one of the elements go into the slots from *position on, whose old entries are freed.
  // The loop's own slot must lie outside that range, because the loop is freed separately, after
  // node() has finished reading it.
  int end = *position + count - 1;
  if (end > *ne) {
    if (SL_iproc(el, end)) SL_exit(3);
    for (int k = *ne; k < end; k++) (*el)[k] = nullptr;
    *ne = end;
  }
  int** list = *el;
  for (int k = 0; k + 1 < count; k++) {
    std::free(list[*position + k]);
    list[*position + k] = made[std::size_t(k)];
  }
  std::free(loop);
  list[loop_index] = made.back();
  // Compared before *position moves. With the loop at 4, *position 5 and 6 elements, slots 4 to 9
  // are filled and the answer is 10; a loop elsewhere gives just the next index.
  bool before = loop_index == *position - 1;
  *position += count - 1;
  return before ? loop_index + count : loop_index + 1;
}

}  // namespace gridbrick
