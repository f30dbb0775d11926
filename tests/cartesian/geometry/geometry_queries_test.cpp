// Queries of the faceted geometry through the tree of triangle boxes: parity of crossings, the
// inside test, segment hits and the nearest point.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <unistd.h>

#include <cfloat>
#include <fstream>
#include <string>

#include "cartesian/dual/edge_crossings.h"
#include "cartesian/geometry/adt.h"
#include "cartesian/geometry/faceted_geometry.h"
#include "cartesian/geometry/triangle_occupancy.h"
#include "geoprim/park_miller.h"
#include "geoprim/point_ops.h"
#include "geoprim/primitives.h"
#include "geometry/model.h"
#include "geometry/surface_command.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

// Installs the geometry with its box and tree.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override { set_messages_enabled(0); }
  void TearDown() override { set_messages_enabled(1); }
  void install(std::vector<vec3> pts, std::vector<FacetTriangle> tris) {
    g_.install(std::move(pts), std::move(tris), 0);
    if (g_.n_tris() > 0) {
      ASSERT_EQ(g_.compute_bbox(), 0);
    }
    g_.compute_triangle_bboxes();
    g_.build_tree();
  }
  // The closed unit cube [0, 1]^3, each face split along a diagonal.
  void install_cube() {
    std::vector<vec3> pts;
    for (int c = 0; c < 8; ++c) pts.emplace_back(c & 1, (c >> 1) & 1, (c >> 2) & 1);
    const int quads[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    std::vector<FacetTriangle> tris;
    for (const auto& q : quads) {
      tris.push_back(FacetedGeometry::new_triangle(q[0], q[1], q[2], 1));
      tris.push_back(FacetedGeometry::new_triangle(q[0], q[2], q[3], 1));
    }
    install(std::move(pts), std::move(tris));
  }
  FacetedGeometry g_;
};

TEST_F(QueryTest, PointInsideIsStableInsideAndOutsideAClosedBox) {
  install_cube();
  const double inside[][3] = {{0.5, 0.5, 0.5}, {0.3, 0.6, 0.2}, {0.01, 0.99, 0.5}};
  const double outside[][3] = {{2, 0.5, 0.5}, {-1, -1, -1}, {0.5, 0.5, 1.2}};
  for (int round = 0; round < 2; ++round) {
    for (const auto& p : inside) EXPECT_EQ(g_.point_inside(p), 3);
    for (const auto& p : outside) EXPECT_EQ(g_.point_inside(p), 2);
  }
}

TEST_F(QueryTest, CrossingThroughAnEdgeIsUnusable) {
  install_cube();
  // The face z = 0 is split along (0,0,0)-(1,1,0); this segment passes exactly through it.
  const double through_edge[6] = {0.5, 0.5, 0.5, 0.5, 0.5, -1};
  EXPECT_EQ(g_.crossing_parity(through_edge, 0), 0);
  const double clean[6] = {0.25, 0.6, 0.5, 0.25, 0.6, -1};
  EXPECT_EQ(g_.crossing_parity(clean, 0), 3);
  const double twice[6] = {0.25, 0.6, 2, 0.25, 0.6, -1};
  EXPECT_EQ(g_.crossing_parity(twice, 0), 2);
  const double far[6] = {5, 5, 5, 6, 6, 6};
  EXPECT_EQ(g_.crossing_parity(far, 0), 2);
}

TEST_F(QueryTest, NoTrianglesMeansOutside) {
  install({}, {});
  const double p[3] = {0, 0, 0};
  EXPECT_EQ(g_.point_inside(p), 2);
}

TEST_F(QueryTest, SegmentIntersectionsKeepTheNearestAndFarthestHit) {
  std::vector<vec3> pts;
  std::vector<FacetTriangle> tris;
  for (double x : {5.0, 3.0, 4.0, 7.0, 1.0}) {
    const int b = static_cast<int>(pts.size());
    pts.emplace_back(x, -1, -1);
    pts.emplace_back(x, 2, -1);
    pts.emplace_back(x, -1, 2);
    tris.push_back(FacetedGeometry::new_triangle(b, b + 1, b + 2, 0));
  }
  install(std::move(pts), std::move(tris));
  const float segment[6] = {0, 0.1f, 0.2f, 10, 0.1f, 0.2f};
  float hits[2][3], normals[2][3];
  ASSERT_EQ(g_.segment_intersections(segment, hits, normals, 1e-4f, 1), 2);
  EXPECT_FLOAT_EQ(hits[0][0], 1.0f);
  EXPECT_FLOAT_EQ(hits[1][0], 7.0f);
  EXPECT_FLOAT_EQ(std::fabs(normals[0][0]), 1.0f);
  float first[3];
  EXPECT_EQ(g_.first_segment_hit(segment, first), 1);
  const float miss[6] = {0, 5, 5, 10, 5, 5};
  EXPECT_EQ(g_.segment_intersections(miss, hits, normals, 1e-4f, 1), 0);
  // Within the tolerance every hit counts as the first one.
  EXPECT_EQ(g_.segment_intersections(segment, hits, normals, 100.0f, 1), 1);
  EXPECT_FLOAT_EQ(hits[0][0], 1.0f);
}

TEST_F(QueryTest, TouchTestsCountThePlaneAndTheEdges) {
  install_cube();
  const float in_plane[6] = {3, 3, 0, 4, 3, 0};
  EXPECT_EQ(g_.triangle_touches_segment(g_.tris[0].v, in_plane), 1);
  float hit[3];
  EXPECT_EQ(g_.triangle_segment_hit(g_.tris[0].v, in_plane, hit), 0);
  const float miss[6] = {3, 3, -1, 3, 3, 1};
  EXPECT_EQ(g_.triangle_touches_segment(g_.tris[0].v, miss), 0);
  const double through_d[6] = {0.7, 0.2, -1, 0.7, 0.2, 1};
  EXPECT_EQ(g_.triangle_touches_segment_d(g_.tris[0], through_d), 1);
  const int list[2] = {2, 0};
  const float through[6] = {0.7f, 0.2f, -1, 0.7f, 0.2f, 1};
  EXPECT_EQ(g_.any_triangle_touches_segment(list, 2, through), 1);
}

TEST_F(QueryTest, NearestTrianglePointRespectsTheBound) {
  install_cube();
  std::vector<int> all(g_.n_tris());
  for (int i = 0; i < g_.n_tris(); ++i) all[i] = i;
  const double p[3] = {0.25, 0.5, 2};
  double q[3], n[3];
  int index = -1;
  ASSERT_EQ(g_.nearest_triangle_point(g_.n_tris(), all.data(), p, 1e30, q, n, &index), 1);
  EXPECT_NEAR(q[2], 1.0, 1e-12);
  EXPECT_NEAR(q[0], 0.25, 1e-12);
  EXPECT_NEAR(std::fabs(n[2]), 1.0, 1e-12);
  EXPECT_GE(index, 2);
  EXPECT_LE(index, 3);  // the face z = 1
  EXPECT_EQ(g_.nearest_triangle_point(g_.n_tris(), all.data(), p, 0.5, q, n, &index), 0);
}

// A row of 150 small triangles along x (triangle t over [t, t + 0.5]) and a copy of triangle 100
// as triangle 150: lists longer than one run of boxes keep their order (the first of equal ones
// wins, across runs too), and boxes made once answer as the plain search for every point.
TEST_F(QueryTest, NearestTrianglePointOverLongListsAndBoxesMadeOnce) {
  std::vector<vec3> pts;
  std::vector<FacetTriangle> tris;
  for (int t = 0; t <= 150; ++t) {
    const double x = t < 150 ? t : 100;
    pts.emplace_back(x, 0, 0);
    pts.emplace_back(x + 0.5, 0, 0);
    pts.emplace_back(x, 0.5, 0);
    tris.push_back(FacetedGeometry::new_triangle(3 * t, 3 * t + 1, 3 * t + 2, t));
  }
  install(std::move(pts), std::move(tris));
  std::vector<int> forward(151), backward(151);
  for (int i = 0; i <= 150; ++i) {
    forward[std::size_t(i)] = i;
    backward[std::size_t(i)] = 150 - i;
  }
  struct long_case {
    const char* name;
    const std::vector<int>* list;
    double x;
    int index;
  };
  const long_case cases[] = {
      {"nearest in the second run", &forward, 70.1, 70},
      {"nearest in the third run", &forward, 130.1, 130},
      {"copy later in the list", &forward, 100.1, 100},
      {"copy first in the list", &backward, 100.1, 150},
  };
  for (const long_case& c : cases) {
    const double p[3] = {c.x, 0.1, 1.0};
    double q[3], n[3];
    int index = -1;
    ASSERT_EQ(g_.nearest_triangle_point(151, c.list->data(), p, 1e30, q, n, &index), 1) << c.name;
    EXPECT_EQ(index, c.index) << c.name;
    EXPECT_EQ(q[2], 0.0) << c.name;
  }
  // Boxes made once for a short list serve several points.
  const int few[5] = {3, 1, 4, 0, 2};
  FacetedGeometry::candidate_box_list boxes;
  g_.candidate_boxes(5, few, &boxes);
  ASSERT_EQ(boxes.count, 5);
  for (const double x : {-1.0, 0.2, 1.3, 2.9, 3.4, 9.0}) {
    const double p[3] = {x, 0.3, 0.5};
    double q1[3], n1[3], q2[3], n2[3];
    int i1 = -1, i2 = -1;
    ASSERT_EQ(g_.nearest_triangle_point(boxes, few, p, 1e30, q1, n1, &i1), 1) << x;
    ASSERT_EQ(g_.nearest_triangle_point(5, few, p, 1e30, q2, n2, &i2), 1) << x;
    EXPECT_EQ(i1, i2) << x;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(q1[k], q2[k]) << x << " " << k;
  }
}

// The closest point of triangle t to p and the float distance to it the searches compare.
float measured_distance(const FacetedGeometry& g, int t, const double p[3], double q[3], double n[3]) {
  const double* c[3] = {g.points[g.tris[t].v[0]].pt, g.points[g.tris[t].v[1]].pt, g.points[g.tris[t].v[2]].pt};
  closest_point_on_triangle(c[0][0], c[0][1], c[0][2], c[1][0], c[1][1], c[1][2], c[2][0], c[2][1], c[2][2], p[0], p[1],
                            p[2], q, n, nullptr, nullptr);
  float d2 = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float d = static_cast<float>(p[i]) - static_cast<float>(q[i]);
    d2 += d * d;
  }
  return d2;
}

// The nearest point as the plain walk in list order finds it: each triangle whose box is nearer
// than the best so far is measured (float distance), the first strictly nearer one kept.
struct walk_answer {
  int found = 0, index = -1;
  double q[3] = {}, n[3] = {};
};
walk_answer walk_in_list_order(const FacetedGeometry& g, const std::vector<int>& list, const double p[3],
                               double bound2) {
  walk_answer a;
  double best = bound2;
  for (const int t : list) {
    const double* c[3] = {g.points[g.tris[t].v[0]].pt, g.points[g.tris[t].v[1]].pt, g.points[g.tris[t].v[2]].pt};
    double lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(c[0][i], std::min(c[1][i], c[2][i]));
      hi[i] = std::max(c[0][i], std::max(c[1][i], c[2][i]));
    }
    if (!(vec3_box_dist2(p, lo, hi) < best)) continue;
    double q[3], n[3];
    const float d2 = measured_distance(g, t, p, q, n);
    if (d2 < best) {
      best = d2;
      a.found = 1;
      a.index = t;
      for (int i = 0; i < 3; ++i) a.q[i] = q[i];
      (void)vec3_normalize(n, a.n);
    }
  }
  return a;
}

// The triangle of the list at the least float distance from p, the first of equal ones.
int least_measured_distance(const FacetedGeometry& g, const std::vector<int>& list, const double p[3]) {
  int at = -1;
  float least = 0.0f;
  for (const int t : list) {
    double q[3], n[3];
    const float d2 = measured_distance(g, t, p, q, n);
    if (at < 0 || d2 < least) {
      at = t;
      least = d2;
    }
  }
  return at;
}

// Triangles near 1000, where floats step by 2^-14: flat ones on the three axis planes (at
// fractions of a step), tilted ones and copies (equal distances).
std::pair<std::vector<vec3>, std::vector<FacetTriangle>> far_flat_soup(int& state) {
  const double step = 0x1p-14, base = 1000.0;
  std::vector<vec3> pts;
  std::vector<FacetTriangle> tris;
  auto draw = [&state](int n) { return park_miller_next(state) % n; };
  auto add = [&](const vec3& a, const vec3& b, const vec3& c) {
    const int at = static_cast<int>(pts.size());
    pts.push_back(a);
    pts.push_back(b);
    pts.push_back(c);
    tris.push_back(FacetedGeometry::new_triangle(at, at + 1, at + 2, 1));
  };
  for (int t = 0; t < 90; ++t) {
    const double u = base + draw(8) * 0.125, v = base + draw(8) * 0.125, w = base + draw(3) * step * 0.5;
    const double s = 0.125 + draw(2) * 0.0625;
    switch (t % 5) {
      case 0: add(vec3(u, v, w), vec3(u + s, v, w), vec3(u, v + s, w)); break;
      case 1: add(vec3(w, u, v), vec3(w, u + s, v), vec3(w, u, v + s)); break;
      case 2: add(vec3(u, w, v), vec3(u + s, w, v), vec3(u, w, v + s)); break;
      case 3: add(vec3(u, v, w), vec3(u + s, v, w + step * draw(4)), vec3(u, v + s, w - step)); break;
      default: {
        const int copy = draw(static_cast<int>(tris.size()));
        const FacetTriangle& c = tris[static_cast<std::size_t>(copy)];
        add(pts[static_cast<std::size_t>(c.v[0])], pts[static_cast<std::size_t>(c.v[1])],
            pts[static_cast<std::size_t>(c.v[2])]);
      }
    }
  }
  return {std::move(pts), std::move(tris)};
}

// Far from the origin (float steps of 2^-14 near 1000) the float distance of a point a fraction of
// a step off a flat triangle rounds to zero or to one step while its box's double distance does
// not: the walk then passes over triangles the float distance would call nearer, and which one it
// ends on depends on the list order. Flat triangles on three axis planes, copies (equal distances)
// and tilted ones; points at fractions of a float step off them; lists short, of one run of boxes
// and of several, in several orders, by both entries (boxes made per call and made once): every
// answer is the walk's, bit for bit.
TEST_F(QueryTest, NearestTrianglePointAnswersAsTheWalkInListOrder) {
  const double step = 0x1p-14, base = 1000.0;
  int state = 17;
  auto draw = [&state](int n) { return park_miller_next(state) % n; };
  auto [pts, tris] = far_flat_soup(state);
  install(std::move(pts), std::move(tris));
  const int n_tris = g_.n_tris();
  int order_dependent = 0, answered = 0;
  for (int query = 0; query < 3000; ++query) {
    double p[3];
    for (double& c : p) c = base + draw(10) * 0.0625 + (draw(9) - 4) * step * 0.375;
    // One list order of a few, of one run and of several runs of boxes.
    const int length = query % 3 == 0 ? 1 + draw(12) : query % 3 == 1 ? 40 + draw(25) : 64 + draw(n_tris - 63);
    std::vector<int> list;
    for (int k = 0; k < length; ++k) list.push_back(query % 2 ? (query + 7 * k) % n_tris : draw(n_tris));
    const double bound2 = query % 7 == 0 ? 4 * step * step : DBL_MAX;
    const walk_answer want = walk_in_list_order(g_, list, p, bound2);
    double q[3], n[3];
    int index = -1;
    const int found = g_.nearest_triangle_point(length, list.data(), p, bound2, q, n, &index);
    ASSERT_EQ(found, want.found) << query;
    if (found) {
      ++answered;
      ASSERT_EQ(index, want.index) << query;
      for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(q[i], want.q[i]) << query;
        ASSERT_EQ(n[i], want.n[i]) << query;
      }
      // The walk ending elsewhere than on the least float distance (the first of equal ones): it
      // passed over that triangle.
      order_dependent += least_measured_distance(g_, list, p) != want.index;
    }
    if (length <= FacetedGeometry::candidate_box_list::capacity) {
      FacetedGeometry::candidate_box_list boxes;
      g_.candidate_boxes(length, list.data(), &boxes);
      int once = -1;
      ASSERT_EQ(g_.nearest_triangle_point(boxes, list.data(), p, bound2, q, n, &once), want.found) << query;
      if (want.found) {
        ASSERT_EQ(once, want.index) << query;
      }
    }
  }
  EXPECT_GT(answered, 2000);
  EXPECT_GT(order_dependent, 5);
}

TEST_F(QueryTest, BoxTouchesGeometryOnlyWhenTheTriangleItselfMeetsIt) {
  std::vector<vec3> pts = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0)};
  install(std::move(pts), {FacetedGeometry::new_triangle(0, 1, 2, 0)});
  const double beside[6] = {0.05, 0.6, -0.1, 0.3, 0.9, 0.1};  // in the triangle's box, not on it
  EXPECT_EQ(g_.tree_box_touches(beside), 0);
  const double on[6] = {0.6, 0.1, -0.1, 0.9, 0.3, 0.1};
  EXPECT_EQ(g_.tree_box_touches(on), 1);
}

TEST_F(QueryTest, TreeReturnsTriangleIndicesInTreeOrder) {
  install_cube();
  box_item_list list;
  const double everything[6] = {-1, -1, -1, 2, 2, 2};
  g_.query_tree(everything, list);
  ASSERT_EQ(list.size(), g_.n_tris());
  EXPECT_EQ(list[0], 0);  // the root is the first triangle inserted
  bool in_index_order = true;
  for (int i = 0; i < list.size(); ++i) in_index_order = in_index_order && list[i] == i;
  EXPECT_FALSE(in_index_order);
}

// Small triangles with corners on a lattice of step 1/16 in [0, 1]^3 (so that query boxes on the
// same lattice touch triangle boxes exactly), kept out of the corner region x, y, z > 0.75.
std::pair<std::vector<vec3>, std::vector<FacetTriangle>> lattice_soup(int seed, int count) {
  int state = seed;
  auto step = [&state](int n) { return park_miller_next(state) % n; };
  std::vector<vec3> pts;
  std::vector<FacetTriangle> tris;
  for (int t = 0; t < count; ++t) {
    int base[3];
    do {
      for (int& b : base) b = step(15);
    } while (base[0] >= 11 && base[1] >= 11 && base[2] >= 11);
    for (int c = 0; c < 3; ++c)
      pts.emplace_back((base[0] + step(2)) / 16.0, (base[1] + step(2)) / 16.0, (base[2] + step(2)) / 16.0);
    tris.push_back(FacetedGeometry::new_triangle(3 * t, 3 * t + 1, 3 * t + 2, 1));
  }
  return {std::move(pts), std::move(tris)};
}

TEST_F(QueryTest, OneWalkAroundACellGivesEachEdgeWhatItsOwnQueryGives) {
  auto [pts, tris] = lattice_soup(7, 400);
  install(std::move(pts), std::move(tris));
  int with_hits = 0;
  for (int i = 0; i < 14; ++i)
    for (int j = 0; j < 14; ++j)
      for (int k = 0; k < 14; k += 3) {
        // Cells of two lattice steps, some shifted by a third of a step: edges on triangle planes
        // and edges between them.
        const float shift = (i + j) % 3 == 0 ? 1.0f / 48 : 0.0f;
        float corners[8][3];
        for (int c = 0; c < 8; ++c) {
          corners[c][0] = (i + 2.0f * (c & 1)) / 16 + shift;
          corners[c][1] = (j + 2.0f * ((c >> 1) & 1)) / 16;
          corners[c][2] = (k + 2.0f * ((c >> 2) & 1)) / 16;
        }
        box_item_list nodes;
        g_.tree_nodes_around(corners[0], 8, nodes);
        for (const auto& e : cell_edge_corners) {
          float seg[6];
          for (int a = 0; a < 3; ++a) {
            seg[a] = corners[e[0]][a];
            seg[3 + a] = corners[e[1]][a];
          }
          for (int all_hits : {0, 1}) {
            float p1[2][3] = {}, n1[2][3] = {}, p2[2][3] = {}, n2[2][3] = {};
            const int a = g_.segment_intersections(seg, p1, n1, 1e-6f, all_hits);
            const int b = g_.segment_intersections_among(nodes, seg, p2, n2, 1e-6f, all_hits);
            ASSERT_EQ(a, b) << i << " " << j << " " << k;
            for (int h = 0; h < a; ++h)
              for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(p1[h][c], p2[h][c]);
                ASSERT_EQ(n1[h][c], n2[h][c]);
              }
            with_hits += a > 0;
          }
        }
      }
  EXPECT_GT(with_hits, 200);
}

TEST_F(QueryTest, NearestPointWithinARadiusIsTheOneTheWholeBoxGives) {
  // Lattice triangles share corners and planes, so many points have several nearest triangles at
  // one distance: the answer must be the same triangle, not only the same distance.
  auto [pts, tris] = lattice_soup(3, 400);
  install(std::move(pts), std::move(tris));
  box_item_list found;
  std::vector<int> list;
  int near_answers = 0, far_answers = 0, none = 0;
  int state = 9;
  for (int q = 0; q < 1200; ++q) {
    double p[3];
    // Lattice points (on triangles), points a little off them, and points anywhere near the model.
    const int kind = q % 3;
    for (double& c : p) {
      const double lattice = (park_miller_next(state) % 20 - 2) / 16.0;
      c = kind == 0 ? lattice
                    : kind == 1 ? lattice + (park_miller_next(state) % 7 - 3) / 1024.0
                                : (park_miller_next(state) % 2000 - 300) / 1400.0;
    }
    for (const double r : {1.0 / 64, 1.0 / 16, 0.25, 1.0}) {
      const double box[6] = {p[0] - r, p[1] - r, p[2] - r, p[0] + r, p[1] + r, p[2] + r};
      box_item_list all;
      g_.query_tree(box, all);
      std::vector<int> whole(all.begin(), all.end());
      double q1[3] = {}, n1[3] = {}, q2[3] = {}, n2[3] = {};
      int i1 = -1, i2 = -1;
      const int a = whole.empty() ? 0
                                  : g_.nearest_triangle_point(static_cast<int>(whole.size()), whole.data(), p, r * r,
                                                              q1, n1, &i1);
      const int b = g_.nearest_point_within(p, r, found, list, q2, n2, &i2);
      ASSERT_EQ(a, b) << p[0] << " " << p[1] << " " << p[2] << " r " << r;
      if (a == 0) {
        ++none;
        continue;
      }
      ASSERT_EQ(i1, i2) << p[0] << " " << p[1] << " " << p[2] << " r " << r;
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(q1[c], q2[c]);
        ASSERT_EQ(n1[c], n2[c]);
      }
      const double d = std::sqrt((q1[0] - p[0]) * (q1[0] - p[0]) + (q1[1] - p[1]) * (q1[1] - p[1]) +
                                 (q1[2] - p[2]) * (q1[2] - p[2]));
      ++(d <= r / 8 ? near_answers : far_answers);
    }
  }
  // Both ways through are taken: answers within the small box and answers only the whole box has.
  EXPECT_GT(near_answers, 400);
  EXPECT_GT(far_answers, 80);
  EXPECT_GT(none, 40);
}

// The search of one box by a tree walk that skips subtrees farther than the best so far must
// give what the walk over the box's list gives, bit for bit: the same triangle among equally near
// ones (lattice triangles sharing planes), and the same where the float distance rounds below the
// triangle's box distance so that the list's walk passes over nearer triangles (far from the
// origin). Boxes of several sizes, bounds at and beyond them, with and without the seed of a
// smaller box's answer.
TEST_F(QueryTest, SteeredSearchOfABoxIsTheWalkOverTheBoxsList) {
  struct soup_case {
    const char* name;
    double centre, spread;     // where the points are drawn
    double halves[3];          // box half-sides
  } cases[] = {
      {"lattice", 0.4, 0.6, {1.0 / 64, 1.0 / 16, 0.25}},
      {"far from the origin", 1000.5, 0.6, {0x1p-16, 0x1p-12, 0.125}},
  };
  for (const soup_case& c : cases) {
    SCOPED_TRACE(c.name);
    int state = 23;
    if (c.centre < 1.0) {
      auto [pts, tris] = lattice_soup(5, 400);
      install(std::move(pts), std::move(tris));
    } else {
      auto [pts, tris] = far_flat_soup(state);
      install(std::move(pts), std::move(tris));
    }
    box_item_list found;
    std::vector<int> list;
    int answered = 0, box_beyond_answer = 0;
    for (int query = 0; query < 900; ++query) {
      double p[3];
      for (double& x : p) {
        const double at = c.centre + ((park_miller_next(state) % 2001) / 1000.0 - 1.0) * c.spread;
        // Half the points on the lattice of the triangles' planes, or a fraction of a float off.
        x = query % 2 ? std::round(at * 16.0) / 16.0 + (park_miller_next(state) % 5 - 2) * 0x1p-16 : at;
      }
      double seed2 = DBL_MAX;
      for (const double half : c.halves) {
        for (const double bound2 : {DBL_MAX, 4.0 * half * half, 0.5 * half * half}) {
          const double box[6] = {p[0] - half, p[1] - half, p[2] - half, p[0] + half, p[1] + half, p[2] + half};
          box_item_list all;
          g_.query_tree(box, all);
          const std::vector<int> whole(all.begin(), all.end());
          double q1[3] = {}, n1[3] = {}, q2[3] = {}, n2[3] = {};
          int i1 = -1, i2 = -1;
          const int want = whole.empty() ? 0
                                         : g_.nearest_triangle_point(static_cast<int>(whole.size()), whole.data(), p,
                                                                     bound2, q1, n1, &i1);
          double measured = -1.0;
          const double seed = bound2 == DBL_MAX ? seed2 : bound2;
          const int got = g_.nearest_in_box(p, half, bound2, seed, &measured, q2, n2, &i2, found, list);
          ASSERT_EQ(got, want) << "query " << query << " half " << half << " bound2 " << bound2;
          if (!want) {
            EXPECT_EQ(i2, -1);
            continue;
          }
          ++answered;
          ASSERT_EQ(i2, i1) << "query " << query << " half " << half << " bound2 " << bound2;
          for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(q2[i], q1[i]);
            ASSERT_EQ(n2[i], n1[i]);
          }
          double qq[3], nn[3];
          EXPECT_EQ(measured, double(g_.measure_triangle(i1, p, qq, nn)));
          box_beyond_answer += g_.triangle_box_dist2(i1, p) > measured;
          if (bound2 == DBL_MAX) seed2 = measured;
        }
      }
    }
    EXPECT_GT(answered, 1000);
    // The far case must reach answers whose own box is farther than their measured distance.
    if (c.centre > 1.0) {
      EXPECT_GT(box_beyond_answer, 20);
    }
  }
}

TEST_F(QueryTest, OccupancyClearsOnlyBoxesTheTreeFindsNothingIn) {
  auto [pts, tris] = lattice_soup(11, 300);
  install(std::move(pts), std::move(tris));
  const triangle_occupancy occupancy(g_);
  int state = 5;
  int cleared = 0;
  for (int q = 0; q < 4000; ++q) {
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = (park_miller_next(state) % 20 - 2) / 16.0;
      hi[a] = lo[a] + (park_miller_next(state) % 3) / 16.0;
    }
    box_item_list found;
    const double box[6] = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
    g_.query_tree(box, found);
    if (!found.empty()) {
      ASSERT_FALSE(occupancy.clear(lo, hi)) << lo[0] << " " << lo[1] << " " << lo[2];
    } else {
      cleared += occupancy.clear(lo, hi);
    }
  }
  // The empty corner and the space around the model are cleared without the tree.
  const double corner_lo[3] = {0.82, 0.82, 0.82}, corner_hi[3] = {0.9, 0.9, 0.9};
  EXPECT_TRUE(occupancy.clear(corner_lo, corner_hi));
  const double far_lo[3] = {5, 0, 0}, far_hi[3] = {6, 1, 1};
  EXPECT_TRUE(occupancy.clear(far_lo, far_hi));
  EXPECT_GT(cleared, 100);
  // A box that only touches a triangle's box (closed overlap) is not cleared; nor a NaN box.
  const FacetTriangle& t = g_.tris[0];
  const double touch_lo[3] = {t.bbox_max[0], t.bbox_min[1], t.bbox_min[2]};
  const double touch_hi[3] = {t.bbox_max[0] + 0.5, t.bbox_max[1], t.bbox_max[2]};
  EXPECT_FALSE(occupancy.clear(touch_lo, touch_hi));
  const double nan_lo[3] = {NAN, 0.9, 0.9}, nan_hi[3] = {0.9, 0.9, 0.9};
  EXPECT_FALSE(occupancy.clear(nan_lo, nan_hi));
  // Without triangles every box goes to the tree.
  EXPECT_FALSE(triangle_occupancy().clear(far_lo, far_hi));
}

TEST(SurfaceProximity, ParallelPlatesSeeEachOtherAtTheirDistance) {
  set_messages_enabled(0);
  pj_delete_model(0);
  clear_family_table();
  set_triangulation_tolerance(0.0f, 1);
  char dir[] = "/tmp/cart_proximity.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/plates.geodef";
  // Two unit squares 0.5 apart in different families; a third square of the lower plate's family
  // far to the side, nearer to nothing.
  std::ofstream(path) << "set_triangulation_tolerance 0.001\n"
                         "define_surface name low family LOW tetra_size 0.5\n"
                         "unstruct_mesh n_points 4 n_triangles 2\n"
                         "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 1 2\n0 2 3\n"
                         "define_surface name high family HIGH tetra_size 0.5\n"
                         "unstruct_mesh n_points 4 n_triangles 2\n"
                         "0 0 0.5\n1 0 0.5\n1 1 0.5\n0 1 0.5\n0 1 2\n0 2 3\n"
                         "return\n";
  FacetedGeometry g;
  ASSERT_EQ(load_and_facet_model(&g, path.c_str()), 0);
  ASSERT_EQ(g.n_tris(), 4);
  for (const FacetTriangle& t : g.tris) EXPECT_EQ(t.proximity, FLT_MAX);
  EXPECT_EQ(g.compute_proximity(), 0);
  for (const FacetTriangle& t : g.tris) EXPECT_NEAR(t.proximity, 0.5f, 1e-6f) << t.owner;
  std::remove(path.c_str());
  rmdir(dir);
  pj_delete_model(0);
  clear_family_table();
  set_messages_enabled(1);
}

}  // namespace
}  // namespace gridbrick
