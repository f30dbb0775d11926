// The envelope's shell repairs on small surfaces of quads: two cube skins that share one edge
// (four quads on it) get the edge's vertices copied per skin, skins whose faces run either way
// are turned one way round with their normals out, a triangle folded flat onto a quad goes, and
// a corner pulled through the far wall of a thin box goes back between the walls.
#include "cartesian/modes/shrinkwrap/envelope.h"

#include <array>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/find_edge_neighbors.h"
#include "mesh/std_mesh.h"

namespace gridbrick {
namespace {

struct mesh_deleter {
  void operator()(std_mesh* m) const { std_mesh_delete(m); }
};

class EnvelopeShells : public ::testing::Test {
 protected:
  EnvelopeShells() : mesh_(std_mesh_create()) {}
  base_vertex* at(int x, int y, int z) {
    base_vertex*& v = points_[{x, y, z}];
    if (!v) {
      v = mesh_->new_vertex();
      v->set_position(vec3(x, y, z));
      v->set_dim(2);
    }
    return v;
  }
  // The six faces of the unit cube at (x, y, z), in bit-coded corner order, normals out; turned
  // against that: 1 every other face, 2 all of them.
  void cube(int x, int y, int z, int turned = 0) {
    static const int sides[6][4][3] = {
        {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}},
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 0}, {1, 1, 1}},
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}}, {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1}}};
    for (int s = 0; s < 6; ++s) {
      base_vertex* v[4];
      for (int k = 0; k < 4; ++k) v[k] = at(x + sides[s][k][0], y + sides[s][k][1], z + sides[s][k][2]);
      if (turned == 2 || (turned == 1 && s % 2 == 1)) std::swap(v[1], v[2]);
      mesh_->new_element(QUAD_4)->connect(v, number_++, 1);
    }
  }
  std::vector<element*> quads() {
    std::vector<element*> out;
    (void)mesh_->enumerate_elements(
        QUAD_4, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &out);
    return out;
  }
  // Per edge of the quads (cycle 0, 1, 3, 2): how many faces hold it, and how many of those pairs
  // run it the same way; the signed volume the faces enclose.
  struct edge_census {
    int not_two = 0;
    int same_way = 0;
    double volume = 0;
  };
  edge_census census() {
    edge_census c;
    std::map<std::pair<base_vertex*, base_vertex*>, int> runs;  // +1 a to b, -1 b to a, lower first
    std::map<std::pair<base_vertex*, base_vertex*>, int> uses;
    for (element* q : quads()) {
      base_vertex* cyc[4] = {q->vert(0), q->vert(1), q->vert(3), q->vert(2)};
      const vec3 o = cyc[0]->position();
      for (int k = 1; k < 3; ++k) c.volume += o.dot((cyc[k]->position()).cross(cyc[k + 1]->position())) / 6;
      for (int k = 0; k < 4; ++k) {
        base_vertex* a = cyc[k];
        base_vertex* b = cyc[(k + 1) % 4];
        const bool forward = a < b;
        const auto key = forward ? std::make_pair(a, b) : std::make_pair(b, a);
        runs[key] += forward ? 1 : -1;
        ++uses[key];
      }
    }
    for (const auto& [key, n] : uses) {
      if (n != 2) ++c.not_two;
      if (n == 2 && runs[key] != 0) ++c.same_way;
    }
    return c;
  }
  // The skin of the box [0, nx] x [0, ny] x [0, nz] in unit quads, normals out.
  void box_skin(int nx, int ny, int nz) {
    const int n[3] = {nx, ny, nz};
    for (int axis = 0; axis < 3; ++axis) {
      const int u = (axis + 1) % 3, w = (axis + 2) % 3;
      for (int side = 0; side < 2; ++side)
        for (int i = 0; i < n[u]; ++i)
          for (int j = 0; j < n[w]; ++j) {
            base_vertex* v[4];
            for (int k = 0; k < 4; ++k) {
              int p[3];
              p[axis] = side * n[axis];
              p[u] = i + (k & 1);
              p[w] = j + (k >> 1);
              v[k] = at(p[0], p[1], p[2]);
            }
            // Corners (u, w) bit-coded: normal along +axis; the low side turns it round.
            if (side == 0) std::swap(v[1], v[2]);
            mesh_->new_element(QUAD_4)->connect(v, number_++, 1);
          }
    }
  }
  // Edges of the quads and triangles that are not on exactly two of them.
  int edges_not_on_two() {
    std::map<std::pair<base_vertex*, base_vertex*>, int> uses;
    std::vector<element*> faces;
    mesh_->enumerate_elements_mask((1u << QUAD_4) | (1u << TRI_3),
                                   [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                                   &faces, 0, 0);
    for (element* f : faces) {
      std::vector<base_vertex*> cyc;
      if (f->type() == QUAD_4)
        cyc = {f->vert(0), f->vert(1), f->vert(3), f->vert(2)};
      else
        cyc = {f->vert(0), f->vert(1), f->vert(2)};
      for (std::size_t k = 0; k < cyc.size(); ++k) {
        base_vertex* a = cyc[k];
        base_vertex* b = cyc[(k + 1) % cyc.size()];
        ++uses[a < b ? std::make_pair(a, b) : std::make_pair(b, a)];
      }
    }
    int n = 0;
    for (const auto& [key, count] : uses) n += count != 2 ? 1 : 0;
    return n;
  }
  std::unique_ptr<std_mesh, mesh_deleter> mesh_;
  std::map<std::array<int, 3>, base_vertex*> points_;
  int number_ = 0;
};

TEST_F(EnvelopeShells, CubesMeetingAlongAnEdgeGetOneCopyOfEachEndOfIt) {
  cube(0, 0, 0);
  cube(1, 1, 0);
  element* on[8];
  ASSERT_EQ(find_edge_elements(at(1, 1, 0), at(1, 1, 1), on, 8), 4);
  EXPECT_EQ(separate_crowded_edges(*mesh_), 2);
  EXPECT_EQ(census().not_two, 0);
  // Nothing left to part.
  EXPECT_EQ(separate_crowded_edges(*mesh_), 0);
}

TEST_F(EnvelopeShells, SkinsAreTurnedOneWayRoundWithNormalsOut) {
  struct turn_case {
    const char* name;
    int turned;
    int cubes;
  };
  const turn_case cases[] = {
      {"outward", 0, 1}, {"inward", 2, 1}, {"mixed", 1, 1}, {"two skins, one inward, one mixed", 2, 2}};
  for (const turn_case& c : cases) {
    mesh_.reset(std_mesh_create());
    points_.clear();
    for (int k = 0; k < c.cubes; ++k) cube(3 * k, 0, 0, k == 0 ? c.turned : 1);
    (void)orient_envelope_outward(*mesh_);
    const edge_census after = census();
    EXPECT_EQ(after.same_way, 0) << c.name;
    EXPECT_NEAR(after.volume, c.cubes, 1e-12) << c.name;
  }
}

TEST_F(EnvelopeShells, ATriangleFoldedFlatOntoAQuadGoesWithItsHalf) {
  // The cube's top as one triangle and a quad over the other half that a fourth corner y bends,
  // with a triangle folded back onto the quad's corners x, y, z: y is on those two faces alone.
  cube(0, 0, 0);
  element* top = nullptr;
  for (element* q : quads()) {
    bool up = true;
    for (int k = 0; k < 4; ++k) up = up && q->vert(k)->position()[2] == 1.0;
    if (up) top = q;
  }
  ASSERT_NE(top, nullptr);
  top->disconnect(0);
  mesh_->free_element(top);
  base_vertex* x = at(0, 0, 1);
  base_vertex* z = at(1, 1, 1);
  base_vertex* d = at(1, 0, 1);
  base_vertex* y = mesh_->new_vertex();
  y->set_position(vec3(0.6, 0.3, 1.0));
  base_vertex* half[3] = {x, z, at(0, 1, 1)};
  mesh_->new_element(TRI_3)->connect(half, number_++, 1);
  base_vertex* bent[4] = {d, x, z, y};  // cycle d, x, y, z in the bit-coded order
  mesh_->new_element(QUAD_4)->connect(bent, number_++, 1);
  base_vertex* folded[3] = {z, y, x};
  mesh_->new_element(TRI_3)->connect(folded, number_++, 1);
  ASSERT_EQ(edges_not_on_two(), 0);
  auto live_vertices = [&]() {
    int n = 0;
    (void)mesh_->enumerate_vertices([](base_vertex*, void* u) { ++*static_cast<int*>(u); }, &n);
    return n;
  };
  const int vertices = live_vertices();
  EXPECT_EQ(remove_folded_pockets(*mesh_), 1);
  EXPECT_EQ(edges_not_on_two(), 0);
  EXPECT_EQ(live_vertices(), vertices - 1);  // y
  EXPECT_EQ(mesh_->n_elements(QUAD_4), 5);
  EXPECT_EQ(mesh_->n_elements(TRI_3), 2);
  // A closed skin has none.
  EXPECT_EQ(remove_folded_pockets(*mesh_), 0);
  // Two triangles on one set of corners, each edge on them alone, go both; the skin stays.
  base_vertex* pillow[3] = {at(3, 0, 0), at(4, 0, 0), at(3, 1, 0)};
  mesh_->new_element(TRI_3)->connect(pillow, number_++, 1);
  std::swap(pillow[1], pillow[2]);
  mesh_->new_element(TRI_3)->connect(pillow, number_++, 1);
  EXPECT_EQ(remove_folded_pockets(*mesh_), 1);
  EXPECT_EQ(mesh_->n_elements(TRI_3), 2);
  EXPECT_EQ(edges_not_on_two(), 0);
  EXPECT_EQ(live_vertices(), vertices - 1);
}

TEST_F(EnvelopeShells, ACornerPulledThroughTheFarWallGoesBackBetweenTheWalls) {
  // A thin box whose top's middle corner the smoothing pulled through the bottom, from a kept
  // place that lies through it too (where the staircase of a wall thinner than a cell crossed
  // already): going back there mends nothing, the middle of its neighbours does.
  box_skin(4, 4, 1);
  vertex_positions staircase;
  staircase.keep_all(*mesh_, 1);
  base_vertex* v = at(2, 2, 1);
  ASSERT_NE(staircase.find(v), nullptr);
  *staircase.find(v) = vec3(2, 2, -0.3);
  v->set_position(vec3(2, 2, -0.5));
  std::vector<long> first;
  EXPECT_EQ(undo_envelope_crossings(*mesh_, staircase, 1e300, &first), 0);
  EXPECT_TRUE(first.empty());
  EXPECT_GT(v->position()[2], 0.0);
  EXPECT_LT(v->position()[2], 1.0 + 1e-12);
  EXPECT_EQ(edges_not_on_two(), 0);
}

}  // namespace
}  // namespace gridbrick
