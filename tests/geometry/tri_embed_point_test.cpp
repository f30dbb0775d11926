// Embedding a point into the X6 square: the projection answers a vertex by itself and otherwise
// the triangle under the point; a point next to a corner moves that corner (unless it is a curve
// end of the surface's loops), one next to an edge splits the edge, one inside splits the triangle.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "geometry/pre_point.h"
#include "geometry/tri_embed_point.h"
#include "geometry/tri_point_index.h"
#include "geometry/trim_loop.h"

#include "x6_support.h"

namespace gridbrick {
namespace {

class EmbedPoint : public X6Test {
 protected:
  // Embeds p at its projection within tol; the vertex it became.
  int embed(std::vector<float> p, float tol = 0.01f) {
    float at[3], normal[3];
    embed_projection rec;
    EXPECT_NE(project_point_for_embedding(p.data(), sq, tol, at, normal, &rec), 0);
    return embed_point_in_triangulation(p.data(), sq, rec, tol, capture);
  }
};

TEST_F(EmbedPoint, AVertexProjectsOntoItselfAndOtherPointsNeedATolerance) {
  const float centre[3] = {0.5f, 0.5f, 0}, near[3] = {0.3f, 0.1f, 0};
  float at[3], normal[3];
  embed_projection rec;
  ASSERT_NE(project_point_for_embedding(centre, sq, 0.0f, at, normal, &rec), 0);
  EXPECT_EQ(at[0], 0.5f);
  const int* q = rec.corners;
  const int k = q[0] == 4 ? 0 : q[1] == 4 ? 1 : 2;
  ASSERT_EQ(q[k], 4);
  EXPECT_EQ(rec.u, k == 1 ? 1.0 : 0.0);
  EXPECT_EQ(rec.v, k == 2 ? 1.0 : 0.0);
  EXPECT_EQ(project_point_for_embedding(near, sq, 0.0f, at, normal, &rec), 0);
  EXPECT_EQ(at[0], 0.0f);
  ASSERT_NE(project_point_for_embedding(near, sq, 0.01f, at, normal, &rec), 0);
  EXPECT_FLOAT_EQ(at[0], 0.3f);
  EXPECT_EQ(nearest_triangle_vertex(near, sq), 1);
}

TEST_F(EmbedPoint, PicksCornerEdgeOrTriangle) {
  EXPECT_EQ(embed({0.505f, 0.495f, 0}), 4);  // within tol of the centre: it moves
  EXPECT_EQ(sq->npnts, 9);
  EXPECT_EQ(sq->n_tris(), 8);
  EXPECT_EQ(embed({0.5f, 0.25f, 0}), 9);  // on the edge 1-4: two triangles split
  EXPECT_EQ(sq->n_tris(), 10);
  EXPECT_EQ(embed({0.35f, 0.1f, 0}), 10);  // inside triangle (0 1 4) now (9 1 0): one split
  EXPECT_EQ(sq->n_tris(), 12);
  EXPECT_EQ(x6_fan_faults(sq), "");
}

TEST_F(EmbedPoint, ACurveEndCornerIsNotMovedButSplit) {
  const std::vector<float> pts = {0, 0, 0, 0.5f, 0, 0};
  const std::vector<int> e = {0, 1};
  const int edge = define_mesh_curve("edge", 0, 2, 1, pts.data(), e.data(), 0);
  const double a[3] = {0, 0, 0}, b[3] = {0.5, 0, 0};
  ASSERT_EQ(pj_set_curve_end(edge, 0, pj_new_pre_point(a, 0, "v0", -1)), 0);
  ASSERT_EQ(pj_set_curve_end(edge, 1, pj_new_pre_point(b, 0, "v1", -1)), 0);
  auto l = std::make_unique<loop>();
  l->surface = sq;
  auto c = std::make_unique<coedge>();
  c->lp = l.get();
  coedge_link_curve(*c, pj_curve(edge));
  l->coedges.push_back(std::move(c));
  loop_list list;
  list.push_back(std::move(l));
  surface_set_loops(sq, std::move(list));
  EXPECT_EQ(embed({0.01f, 0.01f, 0}), 9);
  const float corner[3] = {0, 0, 0};
  EXPECT_EQ(surface_find_point(sq, corner), 0);
  EXPECT_GT(sq->n_tris(), 8);
  EXPECT_EQ(x6_fan_faults(sq), "");
}

}  // namespace
}  // namespace gridbrick
