// Offset partners of boundary vertices: the face-normal rule at a convex corner and under a single
// face, and a vertex without a tagged face.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "cartesian/fitting/offset_layer.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"

namespace gridbrick {
namespace {

class OffsetPartner : public ::testing::Test {
 protected:
  void SetUp() override {
    mesh_ = std_mesh_create();
    for (int i = 0; i < 8; ++i) {
      c_[i] = mesh_->new_vertex();
      c_[i]->set_position(vec3(h_ * (i & 1), h_ * ((i >> 1) & 1), h_ * ((i >> 2) & 1)));
      c_[i]->set_dim(2);
      c_[i]->set_mark(0);
      c_[i]->set_extnum(-1);
    }
    element* hexa = mesh_->new_element(HEXA_8);
    hexa->connect(c_, 0, 1);
    hexa->set_mark(1);
  }
  void TearDown() override {
    std_mesh_delete(mesh_);
  }
  // A tagged (or untagged) shell on face k of the cube (bit-coded corners).
  void face(int k, bool tagged) {
    static constexpr int f[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 1, 4, 5}, {2, 3, 6, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
    base_vertex* v[4] = {c_[f[k][0]], c_[f[k][1]], c_[f[k][2]], c_[f[k][3]]};
    element* q = mesh_->new_element(QUAD_4);
    q->connect(v, ++number_, 2);
    q->set_mark(tagged ? 1 : 0);
  }
  vec3 partner_of(int corner) {
    EXPECT_GE(c_[corner]->extnum(), 0);
    if (c_[corner]->extnum() < 0) return vec3(1e9, 1e9, 1e9);
    vec3 p;
    partners_[static_cast<std::size_t>(c_[corner]->extnum())]->get_double(p);
    return p;
  }
  const double h_ = 2.0;
  std_mesh* mesh_ = nullptr;
  base_vertex* c_[8] = {};
  std::vector<base_vertex*> partners_;
  int number_ = 0;
};

TEST_F(OffsetPartner, ConvexCornerGoesHalfTheCellAlongTheSumOfTheInwardNormals) {
  for (int k = 0; k < 6; ++k) face(k, true);
  create_offset_vertex(*mesh_, c_[0], partners_);
  ASSERT_EQ(partners_.size(), 1u);
  const vec3 p = partner_of(0);
  const double s = h_ / 2 / std::sqrt(3.0);
  EXPECT_NEAR(p[0], s, 1e-12);
  EXPECT_NEAR(p[1], s, 1e-12);
  EXPECT_NEAR(p[2], s, 1e-12);
  EXPECT_EQ(partners_[0]->dim(), 2);
  EXPECT_EQ(c_[0]->mark(), 1);
  // A vertex with a partner is not given a second.
  create_offset_vertex(*mesh_, c_[0], partners_);
  EXPECT_EQ(partners_.size(), 1u);
}

TEST_F(OffsetPartner, UnderOneFaceThePartnerGoesOneAndAHalfTimesTheCentreDistance) {
  face(4, true);  // z = 0
  create_offset_vertex(*mesh_, c_[0], partners_);
  const vec3 p = partner_of(0);
  EXPECT_NEAR(p[0], 0, 1e-12);
  EXPECT_NEAR(p[1], 0, 1e-12);
  EXPECT_NEAR(p[2], 1.5 * h_ / 2, 1e-12);
}

// Where a body's face lies on a grid plane the dual mesh has shells collapsed to a line at a wall
// vertex, held by the layer's hexahedra, while the real wall beside them is held by other volume
// elements. The collapsed shell has no normal: counted, it was the only wall the marked hexahedra
// gave, its zero normal summed to no direction and the vertex got no partner (the layer left a
// slit). It gives none, and the real wall's holder decides.
TEST_F(OffsetPartner, AShellCollapsedToALineGivesNoDirectionAndTheRealWallDecides) {
  base_vertex* sliver[4] = {c_[0], c_[0], c_[4], c_[4]};
  element* q = mesh_->new_element(QUAD_4);
  q->connect(sliver, ++number_, 2);
  q->set_mark(1);
  // The real wall, in the plane z = 0 off the cube, held by a tetrahedron below it that is not
  // one of the layer's hexahedra.
  const vec3 at[3] = {vec3(0, -2, 0), vec3(-2, 0, 0), vec3(-0.5, -0.5, -2)};
  base_vertex* w[3];
  for (int i = 0; i < 3; ++i) {
    w[i] = mesh_->new_vertex();
    w[i]->set_position(at[i]);
    w[i]->set_dim(i < 2 ? 2 : 3);
    w[i]->set_mark(0);
    w[i]->set_extnum(-1);
  }
  base_vertex* tri[3] = {c_[0], w[0], w[1]};
  element* t = mesh_->new_element(TRI_3);
  t->connect(tri, ++number_, 2);
  t->set_mark(1);
  base_vertex* tet[4] = {c_[0], w[0], w[1], w[2]};
  element* holder = mesh_->new_element(TETRA_4);
  holder->connect(tet, 0, 1);
  holder->set_mark(0);
  create_offset_vertex_by_normals(*mesh_, c_[0], partners_);
  ASSERT_EQ(partners_.size(), 1u);
  // Down the wall's normal towards the tetrahedron, one and a half times its centre's distance
  // from the wall's centre (one wall).
  const vec3 centre_gap = vec3(-2.5 / 4, -2.5 / 4, -0.5) - vec3(-2.0 / 3, -2.0 / 3, 0);
  const vec3 p = partner_of(0);
  EXPECT_NEAR(p[0], 0, 1e-12);
  EXPECT_NEAR(p[1], 0, 1e-12);
  EXPECT_NEAR(p[2], -1.5 * centre_gap.length(), 1e-12);
}

// Where the dual mesh meets a curved wall with tetrahedra, a vertex's inner edges can run along
// the wall or behind it. Where their sum sends the partner back through the wall (across the solid
// behind it), or the vertex is beside one where the layer thins to nothing, no later turn mends the
// layer elements folding there: only edges on the wall's side count (here one is left, so the
// wall's normal gives the direction, straight up). Elsewhere the sum is kept, and the partner
// moves sideways with the tetrahedron's edges as it always did (where its layer element folds, the
// turn into the wall's visible cone after mends it).
TEST_F(OffsetPartner, InnerEdgesBehindTheWallGiveNoDirectionWhereNothingMendsThem) {
  const struct {
    const char* name;
    vec3 at[2];  // the tetrahedron's far corners, below the wall z = 0
    bool beside_thinning;
    bool straight_up;
  } cases[] = {
      {"edges just behind the wall, their sum off it", {vec3(-2, 0.5, -0.1), vec3(-0.5, -2, -0.1)}, false, false},
      {"their sum just behind the wall", {vec3(-2, 0.5, -1.5), vec3(-0.5, -2, -1.5)}, false, false},
      {"their sum just behind the wall, beside a thinned corner", {vec3(-2, 0.5, -1.5), vec3(-0.5, -2, -1.5)}, true, true},
      {"their sum back through the wall", {vec3(-0.2, 0.1, -2), vec3(0.1, -0.2, -2)}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    partners_.clear();
    number_ = 0;
    SetUp();
    face(4, true);  // z = 0, the hexahedron above it
    base_vertex* r[2];
    for (int i = 0; i < 2; ++i) {
      r[i] = mesh_->new_vertex();
      r[i]->set_position(c.at[i]);
      r[i]->set_dim(3);
      r[i]->set_mark(0);
      r[i]->set_extnum(-1);
    }
    base_vertex* tet[4] = {c_[0], r[1], r[0], c_[4]};
    element* t = mesh_->new_element(TETRA_4);
    t->connect(tet, 0, 1);
    t->set_mark(1);
    create_offset_vertex(*mesh_, c_[0], partners_, c.beside_thinning);
    ASSERT_EQ(partners_.size(), 1u);
    const vec3 p = partner_of(0);
    if (c.straight_up) {
      EXPECT_NEAR(p[0], 0, 1e-12);
      EXPECT_NEAR(p[1], 0, 1e-12);
      EXPECT_GT(p[2], 0);
    } else {
      EXPECT_LT(p[0], -0.1);
      EXPECT_LT(p[1], -0.1);
    }
  }
}

TEST_F(OffsetPartner, AVertexWithoutATaggedFaceGetsNone) {
  face(4, false);
  create_offset_vertex(*mesh_, c_[0], partners_);
  EXPECT_TRUE(partners_.empty());
  EXPECT_EQ(c_[0]->extnum(), -1);
  EXPECT_EQ(c_[0]->mark(), 1);
  // A volume vertex is never given one.
  c_[7]->set_dim(3);
  face(5, true);
  create_offset_vertex(*mesh_, c_[7], partners_);
  EXPECT_TRUE(partners_.empty());
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

// The buffer layer vertex: sums of the differences to the neighbours, 0.2 of those to volume
// vertices, else 0.15 of those to the others.
TEST(BufferLayerVertex, SumsOfNeighbourDifferences) {
  const struct {
    const char* name;
    std::vector<std::array<double, 4>> neighbours;  // x, y, z, dim
    std::array<double, 3> expect;
  } cases[] = {
      {"one volume neighbour at d", {{0, 0, 2, 3}}, {0, 0, 0.4}},
      {"five volume neighbours", {{1, 0, 1, 3}, {-1, 0, 1, 3}, {0, 1, 1, 3}, {0, -1, 1, 3}, {0, 0, 1, 3}}, {0, 0, 1.0}},
      {"surface neighbours are left out beside a volume one", {{4, 0, 0, 2}, {0, 0, 1, 3}}, {0, 0, 0.2}},
      {"only surface neighbours", {{2, 0, 0, 2}, {0, 2, 0, 1}}, {0.3, 0.3, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std_mesh* mesh = std_mesh_create();
    base_vertex* v = mesh->new_vertex();
    v->set_position(vec3(0, 0, 0));
    v->set_dim(2);
    v->set_mark(1);
    int number = 0;
    for (const auto& n : c.neighbours) {
      base_vertex* w = mesh->new_vertex();
      w->set_position(vec3(n[0], n[1], n[2]));
      w->set_dim(static_cast<int>(n[3]));
      base_vertex* ends[2] = {v, w};
      mesh->new_element(BAR_2)->connect(ends, number++, 1);
    }
    std::vector<base_vertex*> partners;
    create_layer_vertex(*mesh, v, partners);
    ASSERT_EQ(partners.size(), 1u);
    EXPECT_EQ(v->extnum(), 0);
    vec3 p;
    partners[0]->get_double(p);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(p[a], c.expect[static_cast<std::size_t>(a)], 1e-12);
    std_mesh_delete(mesh);
  }
}

TEST(BufferLayerVertex, UnmarkedOrLoneVerticesGetNone) {
  std_mesh* mesh = std_mesh_create();
  base_vertex* v = mesh->new_vertex();
  v->set_position(vec3(0, 0, 0));
  v->set_dim(2);
  v->set_extnum(-1);
  std::vector<base_vertex*> partners;
  v->set_mark(0);
  create_layer_vertex(*mesh, v, partners);
  v->set_mark(1);
  create_layer_vertex(*mesh, v, partners);  // marked but without neighbours
  EXPECT_TRUE(partners.empty());
  EXPECT_EQ(v->extnum(), -1);
  std_mesh_delete(mesh);
}

}  // namespace
}  // namespace gridbrick
