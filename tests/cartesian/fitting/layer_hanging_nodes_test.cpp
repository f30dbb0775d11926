// The buffer layer over hanging surface nodes, on a small surface in the plane z = 0: a coarse
// shell a-b-c-d meets two fine shells along a-b (hanging node h in its middle, from the coupling
// of the coarse hexahedron's side face), and four fine shells tile the bottom face of a coarse
// hexahedron beside it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cartesian/fitting/layer_hanging_nodes.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"

namespace gridbrick {
namespace {

class LayerHangingNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    mesh_ = std_mesh_create();
    // Side coupling: coarse face a, b, a2, b2 (x = 0..2, z = 0..2 on y = 0), fine 3 x 3.
    a_ = vertex(0, 0, 0, 2);
    h_ = vertex(1, 0, 0, 2);
    b_ = vertex(2, 0, 0, 2);
    base_vertex* a2 = vertex(0, 0, 2, 3);
    base_vertex* b2 = vertex(2, 0, 2, 3);
    couple({a_, b_, a2, b2}, 3, 3,
           {a_, h_, b_, vertex(0, 0, 1, 3), vertex(1, 0, 1, 3), vertex(2, 0, 1, 3), a2, vertex(1, 0, 2, 3), b2});
    // The coarse shell on y = -2..0, the fine ones on y = 0..1.
    base_vertex* c = vertex(0, -2, 0, 2);
    base_vertex* d = vertex(2, -2, 0, 2);
    base_vertex* p0 = vertex(0, 1, 0, 2);
    base_vertex* p1 = vertex(1, 1, 0, 2);
    base_vertex* p2 = vertex(2, 1, 0, 2);
    coarse_ = quad({c, d, a_, b_}, 1);
    fine_[0] = quad({a_, h_, p0, p1}, 1);
    fine_[1] = quad({h_, b_, p1, p2}, 1);
    // A coarse hexahedron of family 3 over x = 4..6, y = 0..2, z = 0..2 whose bottom face is tiled
    // by four fine shells (3 x 3 fine nodes q).
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) q_[j][i] = vertex(4 + i, j, 0, 2);
    base_vertex* top[4] = {vertex(4, 0, 2, 3), vertex(6, 0, 2, 3), vertex(4, 2, 2, 3), vertex(6, 2, 2, 3)};
    base_vertex* hexa[8] = {q_[0][0], q_[0][2], q_[2][0], q_[2][2], top[0], top[1], top[2], top[3]};
    element* e = mesh_->new_element(HEXA_8);
    e->connect(hexa, number_++, 3);
    std::vector<base_vertex*> fine;
    for (auto& row : q_)
      for (base_vertex* v : row) fine.push_back(v);
    couple({q_[0][0], q_[0][2], q_[2][0], q_[2][2]}, 3, 3, fine);
  }
  void TearDown() override { std_mesh_delete(mesh_); }
  base_vertex* vertex(double x, double y, double z, int dim) {
    base_vertex* v = mesh_->new_vertex();
    v->set_position(vec3(x, y, z));
    v->set_dim(dim);
    v->set_extnum(-1);
    return v;
  }
  element* quad(std::vector<base_vertex*> v, int family) {
    element* e = mesh_->new_element(QUAD_4);
    e->connect(v.data(), number_++, family);
    return e;
  }
  void couple(std::vector<base_vertex*> coarse, int fi, int fj, std::vector<base_vertex*> fine) {
    lists_.push_back(std::make_unique<std::vector<base_vertex*>>(std::move(coarse)));
    base_vertex** c = lists_.back()->data();
    lists_.push_back(std::make_unique<std::vector<base_vertex*>>(std::move(fine)));
    (void)mesh_->add_coupling(2, 2, c, fi, fj, lists_.back()->data());
  }
  // A layer vertex for v at p (the inward place before the swap).
  void partner(base_vertex* v, const vec3& p) {
    v->set_extnum(static_cast<int>(partners_.size()));
    partners_.push_back(vertex(p[0], p[1], p[2], 2));
  }
  base_vertex* partner_of(base_vertex* v) { return partners_[static_cast<std::size_t>(v->extnum())]; }
  std::vector<coupling_info*> couplings() {
    std::vector<coupling_info*> out;
    mesh_->enumerate_couplings([](coupling_info* c, void* u) { static_cast<std::vector<coupling_info*>*>(u)->push_back(c); },
                               &out);
    return out;
  }

  std_mesh* mesh_ = nullptr;
  int number_ = 0;
  base_vertex* a_ = nullptr;
  base_vertex* h_ = nullptr;
  base_vertex* b_ = nullptr;
  base_vertex* q_[3][3] = {};
  element* coarse_ = nullptr;
  element* fine_[2] = {};
  std::vector<std::unique_ptr<std::vector<base_vertex*>>> lists_;
  std::vector<base_vertex*> partners_;
};

// Shells tiling the coarse hexahedron's face count as held by its family only; a shell reaching
// past the coarse cell (or of the side coupling's shells, whose nodes are no face's interior) does not.
TEST_F(LayerHangingNodes, ShellsTilingACoarseFaceAreHeldByItsHexahedron) {
  const hanging_node_index index(*mesh_);
  element* tile = quad({q_[0][0], q_[0][1], q_[1][0], q_[1][1]}, 1);
  EXPECT_TRUE(index.on_coarse_face_of(tile, 3));
  EXPECT_TRUE(index.on_coarse_face_of(tile, -1));
  EXPECT_FALSE(index.on_coarse_face_of(tile, 2));
  element* past = quad({q_[1][1], q_[1][2], vertex(7, 1, 0, 2), q_[2][2]}, 1);
  EXPECT_FALSE(index.on_coarse_face_of(past, 3));
  EXPECT_FALSE(index.on_coarse_face_of(fine_[0], -1));
  const std::vector<base_vertex*>* between = index.chain(b_, a_);
  ASSERT_NE(between, nullptr);
  ASSERT_EQ(between->size(), 1u);
  EXPECT_EQ((*between)[0], h_);
  EXPECT_EQ(index.chain(a_, q_[0][0]), nullptr);
}

// The fine nodes off the coarse ones (on a coarse edge or inside a coarse cell) are hanging, the
// coarse corners not; a coarse node leads the couplings it is a corner of, whose fine nodes are
// placed again alone when it moves; a tile's coarse volume is the hexahedron whose face it tiles.
TEST_F(LayerHangingNodes, IndexTellsHangingNodesAndTheCouplingsTheirCoarseNodesLead) {
  const hanging_node_index index(*mesh_);
  for (base_vertex* v : {h_, q_[0][1], q_[1][0], q_[1][1], q_[2][1]}) EXPECT_TRUE(index.is_hanging(v));
  for (base_vertex* v : {a_, b_, q_[0][0], q_[2][2], coarse_->vert(0)}) EXPECT_FALSE(index.is_hanging(v));
  std::vector<const coupling_info*> led;
  index.couplings_with_coarse_node(a_, led);
  ASSERT_EQ(led.size(), 1u);
  EXPECT_EQ(led[0]->fine[1], h_);
  index.couplings_with_coarse_node(q_[2][2], led);
  ASSERT_EQ(led.size(), 2u);
  EXPECT_EQ(led[1]->fine[4], q_[1][1]);
  std::vector<const coupling_info*> none;
  index.couplings_with_coarse_node(h_, none);
  EXPECT_TRUE(none.empty());
  element* tile = quad({q_[1][1], q_[1][2], q_[2][1], q_[2][2]}, 1);
  const element* hexa = index.coarse_volume_of(tile, 3);
  ASSERT_NE(hexa, nullptr);
  EXPECT_EQ(hexa->type(), HEXA_8);
  EXPECT_EQ(hexa->vert(3), q_[2][2]);
  EXPECT_EQ(index.coarse_volume_of(tile, 2), nullptr);
  // One coupling placed: a-b's hanging node follows, the face's stay.
  partner(a_, vec3(0, 0, 1));
  partner(b_, vec3(2, 0, 1));
  partner(h_, vec3(5, 5, 5));
  for (auto& row : q_)
    for (base_vertex* v : row) partner(v, vec3(7, 7, 7));
  place_coupling_layer_vertices(led[0], partners_);
  EXPECT_EQ((partner_of(h_)->position() - vec3(1, 0, 1)).length(), 0.0);
  EXPECT_EQ(partner_of(q_[1][1])->position()[0], 7.0);
}

// The hanging nodes' layer vertices follow their coarse nodes': h's (pulled lopsidedly) goes to the
// middle of a's and b's, the face centre's to the mean of the four corners'.
TEST_F(LayerHangingNodes, HangingLayerVerticesFollowTheirCoarseNodes) {
  partner(a_, vec3(0, 0, 0.2));
  partner(b_, vec3(2, 0, 0.4));
  partner(h_, vec3(1, 0.3, 0.9));
  const double lift[3][3] = {{0.1, 0, 0.3}, {0, 0, 0}, {0.5, 0, 0.7}};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) partner(q_[j][i], q_[j][i]->position() + vec3(0, 0, lift[j][i] + (i % 2 || j % 2 ? 9 : 0)));
  place_hanging_layer_vertices(*mesh_, partners_);
  const vec3 lh = partner_of(h_)->position();
  EXPECT_DOUBLE_EQ(lh[0], 1.0);
  EXPECT_DOUBLE_EQ(lh[1], 0.0);
  EXPECT_DOUBLE_EQ(lh[2], 0.3);
  EXPECT_DOUBLE_EQ(partner_of(q_[1][1])->position()[2], 0.4);
  EXPECT_DOUBLE_EQ(partner_of(q_[0][1])->position()[2], 0.2);
  EXPECT_DOUBLE_EQ(partner_of(q_[1][2])->position()[2], 0.5);
  EXPECT_DOUBLE_EQ(partner_of(a_)->position()[2], 0.2);
}

// The coarse layer element's side face on a-b meets the two fine ones on a-h and h-b: one coupling,
// coarse a, b and their layer vertices against a, h, b and theirs. Without either fine side, or
// without the coarse shell, nothing is coupled.
TEST_F(LayerHangingNodes, CoarseSideFaceIsCoupledToTheFineOnes) {
  for (base_vertex* v : {a_, h_, b_, coarse_->vert(0), coarse_->vert(1), fine_[0]->vert(2), fine_[0]->vert(3),
                         fine_[1]->vert(3)})
    partner(v, v->position() + vec3(0, 0, 0.5));
  const hanging_node_index index(*mesh_);
  struct layer_case {
    std::vector<element*> shells;
    int made;
  };
  const std::vector<layer_case> cases = {
      {{coarse_, fine_[0], fine_[1]}, 1}, {{fine_[1], coarse_, fine_[0]}, 1}, {{coarse_, fine_[0]}, 0}, {{fine_[0], fine_[1]}, 0}};
  for (const layer_case& c : cases) {
    const std::size_t before = couplings().size();
    ASSERT_EQ(couple_layer_sides(*mesh_, index, c.shells, partners_), c.made);
    ASSERT_EQ(couplings().size(), before + static_cast<std::size_t>(c.made));
    if (c.made == 0) continue;
    const coupling_info* made = couplings().front();
    ASSERT_EQ(made->ncoarse[0] * made->ncoarse[1], 4);
    ASSERT_EQ(made->nfine[0], 3);
    ASSERT_EQ(made->nfine[1], 2);
    base_vertex* const* f = made->fine;
    base_vertex* const* k = made->coarse;
    EXPECT_TRUE((k[0] == a_ && k[1] == b_) || (k[0] == b_ && k[1] == a_));
    EXPECT_EQ(k[2], partner_of(k[0]));
    EXPECT_EQ(k[3], partner_of(k[1]));
    EXPECT_EQ(f[0], k[0]);
    EXPECT_EQ(f[1], h_);
    EXPECT_EQ(f[2], k[1]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f[3 + i], partner_of(f[i]));
    (void)mesh_->remove_coupling(couplings().front());
  }
}

}  // namespace
}  // namespace gridbrick
