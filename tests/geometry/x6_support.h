// The X6 model (a triangulated square "sq" of 3 x 3 points and a two-segment mesh curve "m" across
// it) for the tests of triangulation edits, and the checker of the point index's fan lists.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "geometry/curve.h"
#include "geometry/surface.h"
#include "geometry/tri_point_index.h"

#include "model_test_support.h"

namespace gridbrick {

// What is wrong with the fans and the position hash of the surface's index (empty: nothing).
inline std::string x6_fan_faults(unstruct_surface* s) {
  const point_index* x = s->point_index;
  if (!x) return "no index";
  std::string out;
  auto say = [&](const std::string& w) { out += w + "; "; };
  if (x->n_pnts != s->npnts || x->n_tris != s->root.n_triangles) say("counts differ");
  std::vector<int> seen(static_cast<size_t>(3 * x->n_tris), 0);
  for (int p = 0; p < x->n_pnts; ++p) {
    int steps = 0;
    for (int k = x->first_triangle[p]; k >= 0; k = x->next_triangle[k]) {
      if (k >= 3 * x->n_tris || ++steps > 3 * x->n_tris) {
        say("broken list at point " + std::to_string(p));
        break;
      }
      const int t = k / 3;
      const int* q = s->root.tris + 3 * t;
      if (q[0] != p && q[1] != p && q[2] != p) say("triangle " + std::to_string(t) + " in the fan of " + std::to_string(p));
      ++seen[static_cast<size_t>(k)];
    }
    if (x->hash.find(s->pnts + 3 * p) != p) say("point " + std::to_string(p) + " not hashed at its position");
  }
  for (int t = 0; t < x->n_tris; ++t) {
    const int* q = s->root.tris + 3 * t;
    const bool empty = q[0] < 0 && q[1] < 0 && q[2] < 0;
    int listed = seen[static_cast<size_t>(3 * t)] + seen[static_cast<size_t>(3 * t + 1)] + seen[static_cast<size_t>(3 * t + 2)];
    if (listed != (empty ? 0 : 3)) say("triangle " + std::to_string(t) + " listed " + std::to_string(listed) + " times");
  }
  if (x->hash.size() != x->n_pnts) say("hash holds " + std::to_string(x->hash.size()) + " entries");
  return out;
}

// The triangles around point p, ascending.
inline std::vector<int> x6_fan(const unstruct_surface* s, int p) {
  std::vector<int> f;
  s->point_index->for_each_triangle(p, [&](int t) {
    f.push_back(t);
    return false;
  });
  std::sort(f.begin(), f.end());
  return f;
}

class X6Test : public FreshModelTest {
 protected:
  void SetUp() override {
    FreshModelTest::SetUp();
    const std::string path = std::string(GB_TEST_DATA_DIR) + "/geodef/x6.geodef";
    ASSERT_EQ(read_model(path.c_str(), 0.0, capture, 0, 0, 0, nullptr), 0) << g_out;
    sq_id = pj_surface_index("sq");
    m_id = pj_curve_index("m");
    ASSERT_GE(sq_id, 0);
    ASSERT_GE(m_id, 0);
    sq = pj_unstruct_surface(sq_id, 0);
    m = pj_mesh_curve(m_id, 0);
    ASSERT_NE(sq, nullptr);
    ASSERT_NE(m, nullptr);
  }
  // The corners of triangle t.
  std::vector<int> tri(int t) const { return {sq->root.tris + 3 * t, sq->root.tris + 3 * t + 3}; }
  int sq_id = -1, m_id = -1;
  unstruct_surface* sq = nullptr;
  mesh_curve* m = nullptr;
};

}  // namespace gridbrick
