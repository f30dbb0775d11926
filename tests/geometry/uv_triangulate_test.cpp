// The loop triangulator: triangle counts, orientation and area of what it emits, holes, coincident
// nodes, collapsed and clockwise rings, the stopping callback, and the split of a self-touching
// ring.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include "geometry/uv_triangulate.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

// Rings built from point lists; every node's data points at the node's own (u,v) record.
struct ring_set {
  // A deque, since growing it at the back moves no element: the next and heads pointers into it
  // stay valid, which a vector would not ensure.
  std::deque<uv_node> nodes;
  std::deque<double> coords;
  std::vector<uv_node*> heads;

  // Reads pts as u, v pairs and links the nodes into a ring in the order given, which sets its
  // orientation. At least one pair is required, because closing the ring goes through last.
  void add(std::initializer_list<double> pts) {
    const std::vector<double> p(pts);
    uv_node* first = nullptr;
    uv_node* last = nullptr;
    for (size_t i = 0; i + 1 < p.size(); i += 2) {
      nodes.emplace_back();
      uv_node* n = &nodes.back();
      n->u = p[i];
      n->v = p[i + 1];
      coords.push_back(p[i]);
      coords.push_back(p[i + 1]);
      n->data = &coords[coords.size() - 2];
      if (last) last->next = n;
      else first = n;
      last = n;
    }
    last->next = first;
    heads.push_back(first);
  }
};

// Holds three corner pointers per triangle, in the order emitted. A negative stop_after lets the
// triangulation run to its end.
struct collected {
  std::vector<const double*> corners;
  int stop_after = -1;
};

// A nonzero answer asks the triangulator to stop: with stop_after 1 the first triangle makes 3 / 3
// >= 1 and gives 1.
int collect(void* a, void* b, void* c, void* user) {
  auto* t = static_cast<collected*>(user);
  t->corners.push_back(static_cast<const double*>(a));
  t->corners.push_back(static_cast<const double*>(b));
  t->corners.push_back(static_cast<const double*>(c));
  return t->stop_after >= 0 && static_cast<int>(t->corners.size() / 3) >= t->stop_after ? 1 : 0;
}

// Half the cross product of two edges, positive when a, b, c run counterclockwise: (0, 0), (1, 0),
// (0, 1) gives 0.5.
double signed_area(const double* a, const double* b, const double* c) {
  return 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
}

class UvTriangulate : public FreshModelTest {};

// A single ring of n nodes gives n - 2 triangles, so the L has 6 - 2 = 4. A hole adds two to that:
// 8 nodes in all give 8 + 2 - 2 = 8. The hole is listed clockwise, against the outer ring.
TEST_F(UvTriangulate, CountsOrientationAndAreaOfTheTriangles) {
  struct tri_case {
    const char* what;
    std::vector<std::vector<double>> rings;
    int triangles;
    double area;
  };
  const tri_case cases[] = {
      {"triangle", {{0, 0, 1, 0, 0, 1}}, 1, 0.5},
      {"square", {{0, 0, 1, 0, 1, 1, 0, 1}}, 2, 1.0},
      {"square with a hole", {{0, 0, 1, 0, 1, 1, 0, 1}, {.25, .25, .25, .75, .75, .75, .75, .25}}, 8, 0.75},
      {"L shape", {{0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2}}, 4, 3.0},
  };
  for (const tri_case& c : cases) {
    SCOPED_TRACE(c.what);
    ring_set r;
    for (const std::vector<double>& ring : c.rings) {
      uv_node* first = nullptr;
      uv_node* last = nullptr;
      for (size_t i = 0; i + 1 < ring.size(); i += 2) {
        r.nodes.emplace_back();
        uv_node* n = &r.nodes.back();
        n->u = ring[i];
        n->v = ring[i + 1];
        r.coords.push_back(ring[i]);
        r.coords.push_back(ring[i + 1]);
        n->data = &r.coords[r.coords.size() - 2];
        if (last) last->next = n;
        else first = n;
        last = n;
      }
      last->next = first;
      r.heads.push_back(first);
    }
    // Starting at -1 shows that both results are really written.
    int count = static_cast<int>(r.heads.size()), ntri = -1, removed = -1;
    collected t;
    ASSERT_EQ(triangulate_loops(&count, r.heads.data(), &ntri, &removed, collect, &t), 0);
    ASSERT_EQ(static_cast<int>(t.corners.size() / 3), c.triangles);
    EXPECT_EQ(ntri, c.triangles);
    EXPECT_EQ(removed, 0);
    double sum = 0.0;
    for (size_t i = 0; i < t.corners.size(); i += 3) {
      const double a = signed_area(t.corners[i], t.corners[i + 1], t.corners[i + 2]);
      // Checked one by one, as a flipped triangle could otherwise cancel out in the sum.
      EXPECT_GE(a, 0.0);
      sum += a;
    }
    EXPECT_NEAR(sum, c.area, 1e-12);
  }
}

// (1, 0) comes twice and one copy is merged away, leaving 5 - 2 - 1 = 2 triangles. In the second
// ring the three nodes coincide, nothing is left to triangulate, and the answer is 3.
TEST_F(UvTriangulate, CoincidentNodesAreMergedAndAPointRingCollapses) {
  ring_set r;
  r.add({0, 0, 1, 0, 1, 0, 1, 1, 0, 1});
  int count = 1, ntri = 0, removed = 0;
  collected t;
  ASSERT_EQ(triangulate_loops(&count, r.heads.data(), &ntri, &removed, collect, &t), 0);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(ntri, 5 - 2 - removed);
  ring_set p;
  p.add({0.5, 0.5, 0.5, 0.5, 0.5, 0.5});
  count = 1;
  EXPECT_EQ(triangulate_loops(&count, p.heads.data(), &ntri, &removed, collect, &t), 3);
}

// Each ring has signed area -1, so neither can serve as the outer one. The message is looked for
// on stdout, hence the capture.
TEST_F(UvTriangulate, TwoClockwiseRingsHaveNoPositiveArea) {
  ring_set r;
  r.add({0, 0, 0, 1, 1, 1, 1, 0});
  r.add({2, 0, 2, 1, 3, 1, 3, 0});
  int count = 2, ntri = 0, removed = 0;
  collected t;
  g_out.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(triangulate_loops(&count, r.heads.data(), &ntri, &removed, collect, &t), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("no loop has positive area"), std::string::npos);
  EXPECT_TRUE(t.corners.empty());
}

TEST_F(UvTriangulate, ACallbackThatStopsEndsEverything) {
  ring_set r;
  r.add({0, 0, 1, 0, 1, 1, 0, 1});
  int count = 1, ntri = 0, removed = 0;
  collected t;
  t.stop_after = 1;
  EXPECT_EQ(triangulate_loops(&count, r.heads.data(), &ntri, &removed, collect, &t), 1);
  // The whole square would give two triangles; three corners show that none was sent after the
  // stop.
  EXPECT_EQ(t.corners.size(), 3u);
}

TEST_F(UvTriangulate, ANodeOnTheEdgeIsTakenAsApex) {
  // The node (0.5, 0) lies on the chord between (0, 0) and (1, 0) of the ring's other side.
  ring_set r;
  r.add({0, 0, 0.5, 0, 1, 0, 1, 1, 0, 1});
  int count = 1, ntri = 0, removed = 0;
  collected t;
  ASSERT_EQ(triangulate_loops(&count, r.heads.data(), &ntri, &removed, collect, &t), 0);
  // Five nodes give 5 - 2 = 3, so the collinear node is kept as a corner and not merged away.
  EXPECT_EQ(ntri, 3);
}

TEST_F(UvTriangulate, AFigureEightRingIsSplitInTwo) {
  // The waist node (0.5, 0.5) of the right lobe lies on the left lobe's segment.
  ring_set r;
  r.add({0, 0, 0.5, 0.5, 1, 0, 1, 1, 0.5, 0.5000001, 0, 1});
  std::vector<uv_node*> heads = r.heads;
  // Leaves room for the heads of the loops that splitting adds.
  heads.resize(4);
  int count = 1, used = 0;
  std::vector<uv_node> spares(4);
  // The two waist nodes are 1e-7 apart, well within the 1e-3 passed in. Each split adds a loop and
  // takes one node from spares, which is why used equals added.
  const int added = stitch_fix_over_crossing(&count, heads.data(), 1e-3, spares.data(), 4, &used);
  EXPECT_GE(added, 1);
  EXPECT_EQ(count, 1 + added);
  EXPECT_EQ(used, added);
  // A plain square is left alone.
  ring_set s;
  s.add({0, 0, 1, 0, 1, 1, 0, 1});
  count = 1;
  used = 0;
  EXPECT_EQ(stitch_fix_over_crossing(&count, s.heads.data(), 1e-3, spares.data(), 4, &used), 0);
  EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace gridbrick
