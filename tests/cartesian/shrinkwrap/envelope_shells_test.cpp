// The envelope's shell repairs on small surfaces of quads: two cube skins that share one edge
// (four quads on it) get the edge's vertices copied per skin, and skins whose faces run either
// way are turned one way round with their normals out.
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

}  // namespace
}  // namespace gridbrick
