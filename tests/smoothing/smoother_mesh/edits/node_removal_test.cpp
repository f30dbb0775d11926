#include "smoothing/smoother_mesh/edits/node_removal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh/element_type.h"
#include "smoother_mesh/edits/mesh_validity.h"
#include "smoother_mesh/tet_block_fixture.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/vertex_ball.h"

namespace gridbrick {
namespace {

struct Block {
  test::tet_block b;
  smoother_mesh m;
  std::vector<base_vertex*> v;
  Block(int n, double jitter, unsigned seed) : b(n, jitter, seed) {
    for (const vec3& p : b.pts) {
      v.push_back(m.new_vertex());
      v.back()->set_position(p);
    }
    for (int t = 0; t < b.n_tets(); ++t) {
      base_vertex* q[4];
      for (int i = 0; i < 4; ++i) q[i] = v[std::size_t(b.tets[std::size_t(4 * t + i)])];
      m.new_element(TETRA_4)->connect(q, t, 1);
    }
  }
  double volume() {
    double s = 0;
    for (element* e : test::elements_of(m, TETRA_4)) s += test::signed_volume6(e) / 6;
    return s;
  }
  bool remove(base_vertex* x, int depth = 2, int flags = 0, const tet_quality_ops& ops = tet_quality_ops()) {
    return remove_node(x, depth, nullptr, 0.3f, &ops, nullptr, nullptr, flags, &m, 1e-5f, 0);
  }
};

TEST(VertexBall, AnInnerBallIsClosedAndABoundaryBallIsOpen) {
  Block k(3, 0.0, 1);
  vertex_ball inner, outer;
  ASSERT_TRUE(inner.build(k.v[std::size_t(k.b.index(1, 1, 1))]));
  EXPECT_TRUE(inner.border.empty());
  EXPECT_GT(inner.n_faces(), 0);
  ASSERT_TRUE(outer.build(k.v[std::size_t(k.b.index(1, 1, 0))]));
  EXPECT_FALSE(outer.border.empty());
}

// check_apexes keeps its ratings for node removal to read: every candidate it leaves ok has the
// rating of each face without it, exactly as vertex_tet_quality gives it; a face holding the
// candidate has none. Inner and boundary balls, jittered and not, a tighter limit.
TEST(VertexBall, TheApexCheckKeepsTheRatingOfEveryFaceOfAnAcceptedCandidate) {
  struct ball_case {
    int i, j, l;
    double jitter;
    double limit;
  };
  for (const ball_case& c : {ball_case{1, 1, 1, 0.0, 1e-5}, ball_case{2, 1, 2, 0.25, 1e-5},
                             ball_case{1, 2, 0, 0.25, 1e-5}, ball_case{2, 1, 2, 0.25, 0.02}}) {
    SCOPED_TRACE(c.limit);
    Block k(4, c.jitter, 3);
    vertex_ball ball;
    ASSERT_TRUE(ball.build(k.v[std::size_t(k.b.index(c.i, c.j, c.l))]));
    std::vector<int> ok(std::size_t(ball.n_link()), 1);
    ball.check_apexes(ok.data(), 1, c.limit);
    ASSERT_EQ(ball.apex_ratings.size(), std::size_t(ball.n_link() * ball.n_faces()));
    int accepted = 0;
    for (int i = 0; i < ball.n_link(); ++i) {
      if (!ok[std::size_t(i)]) continue;
      ++accepted;
      base_vertex* a = ball.link[std::size_t(i)];
      for (int f = 0; f < ball.n_faces(); ++f) {
        const auto& face = ball.faces[std::size_t(f)];
        const double kept = ball.apex_ratings[std::size_t(i * ball.n_faces() + f)];
        if (face[0] == a || face[1] == a || face[2] == a)
          EXPECT_EQ(kept, -1.0) << i << " " << f;
        else
          EXPECT_EQ(kept, std::fabs(vertex_tet_quality(a, face[0], face[1], face[2]))) << i << " " << f;
      }
    }
    EXPECT_GT(accepted, 0);
  }
}

TEST(NodeRemoval, RemovingInnerVerticesKeepsValidityAndVolume) {
  Block k(5, 0.1, 5);
  const double volume = k.volume();
  int removed = 0;
  for (int i = 1; i < 5; i += 2)
    for (int j = 1; j < 5; j += 2)
      for (int l = 1; l < 5; l += 2) {
        base_vertex* x = k.v[std::size_t(k.b.index(i, j, l))];
        if (!k.remove(x)) continue;
        ++removed;
        EXPECT_EQ(x->first(), nullptr);
        ASSERT_EQ(test::validity(k.m, k.v), "") << "after removing vertex " << x->number();
      }
  EXPECT_GE(removed, 6);
  EXPECT_NEAR(k.volume(), volume, 1e-9);
}

TEST(NodeRemoval, DepthZeroAndKeptSurfaceVerticesAreLeftAlone) {
  Block k(3, 0.1, 2);
  const auto before = test::snapshot(k.m);
  EXPECT_FALSE(k.remove(k.v[std::size_t(k.b.index(1, 1, 1))], 0));
  EXPECT_EQ(test::snapshot(k.m), before);
  // A triangle at the vertex makes it a surface vertex.
  base_vertex* s = k.v[std::size_t(k.b.index(1, 1, 0))];
  base_vertex* tri[3] = {s, k.v[std::size_t(k.b.index(2, 1, 0))], k.v[std::size_t(k.b.index(1, 2, 0))]};
  k.m.new_element(TRI_3)->connect(tri, 0, 2);
  const auto with_tri = test::snapshot(k.m);
  EXPECT_FALSE(k.remove(s, 2, NODE_KEEP_SURFACE));
  EXPECT_EQ(test::snapshot(k.m), with_tri);
}

// A vertex splitting a tetrahedron into four, with that tetrahedron also left in the mesh (an
// overlap): the fan from any corner would make the big tetrahedron again, so the vertex stays;
// without the overlap it goes, and the fan is the big tetrahedron.
TEST(NodeRemoval, AFanThatWouldRepeatAnExistingTetrahedronIsNotMade) {
  for (const bool overlap : {true, false}) {
    SCOPED_TRACE(overlap);
    smoother_mesh m;
    std::vector<base_vertex*> v;
    for (const vec3& p : {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(0.25, 0.25, 0.25)}) {
      v.push_back(m.new_vertex());
      v.back()->set_position(p);
    }
    base_vertex* big[4] = {v[0], v[1], v[2], v[3]};
    int number = 0;
    for (int k = 0; k < 4; ++k) {
      base_vertex* q[4] = {v[0], v[1], v[2], v[3]};
      q[k] = v[4];
      m.new_element(TETRA_4)->connect(q, number++, 1);
    }
    if (overlap) m.new_element(TETRA_4)->connect(big, number++, 1);
    const auto before = test::snapshot(m);
    tet_quality_ops ops;
    const bool removed = remove_node(v[4], 1, nullptr, 0.3f, &ops, nullptr, nullptr, 0, &m, 1e-5f, 0);
    EXPECT_EQ(removed, !overlap);
    if (overlap) {
      EXPECT_EQ(test::snapshot(m), before);
    } else {
      EXPECT_EQ(m.n_elements(TETRA_4), 1);
      EXPECT_EQ(v[4]->first(), nullptr);
    }
  }
}

// With the default rating the removal takes ratings it has already computed in place of asking
// again (the apex scores, the edge removals that follow). It must remove exactly what rating
// every tetrahedron through the ops removes: the same answers, the same meshes.
TEST(NodeRemoval, TheDefaultRatingRemovesAsTheRatingThroughTheOps) {
  struct removal_case {
    double jitter;
    unsigned seed;
    int depth;
  };
  for (const removal_case& c : {removal_case{0.1, 5, 2}, removal_case{0.25, 3, 1}, removal_case{0.3, 9, 3}}) {
    SCOPED_TRACE(c.seed);
    Block fast(5, c.jitter, c.seed), slow(5, c.jitter, c.seed);
    tet_quality_ops through_call;
    through_call.tet_quality = &test::rating_by_call;
    int removed = 0;
    for (int i = 1; i < 5; ++i)
      for (int j = 1; j < 5; ++j)
        for (int l = 1; l < 5; l += 2) {
          const std::size_t at = std::size_t(fast.b.index(i, j, l));
          const bool r = fast.remove(fast.v[at], c.depth);
          ASSERT_EQ(r, slow.remove(slow.v[at], c.depth, 0, through_call)) << i << " " << j << " " << l;
          removed += r;
        }
    EXPECT_GT(removed, 0);
    EXPECT_EQ(test::element_positions(fast.m), test::element_positions(slow.m));
    EXPECT_EQ(test::validity(fast.m, fast.v), "");
  }
}

}  // namespace
}  // namespace gridbrick
