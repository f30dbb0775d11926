// The shell family reset of the body-fitted mode: a quadrilateral takes the family its sides agree
// on, but only for the side pairs 0 and 1, or 1 and 3.
#include <gtest/gtest.h>

#include <vector>

#include "cartesian/modes/bodyfit/bodyfit.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"

namespace gridbrick {
namespace {

class ShellFamilyReset : public ::testing::Test {
 protected:
  void SetUp() override {
    mesh_ = std_mesh_create();
  }
  void TearDown() override {
    std_mesh_delete(mesh_);
  }
  base_vertex* vertex(double x, double y) {
    base_vertex* v = mesh_->new_vertex();
    v->set_position(vec3(x, y, 0));
    v->set_dim(2);
    return v;
  }
  element* quad(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d, int family) {
    base_vertex* v[4] = {a, b, c, d};
    element* e = mesh_->new_element(QUAD_4);
    e->connect(v, number_++, family);
    return e;
  }
  // The unit quad of family 5 with one neighbouring quad of the given family on each side (-1:
  // none; a second family gives that side a second neighbour of another family).
  element* build(const int (&side_family)[4], int second_on_side = -1) {
    base_vertex* c[4] = {vertex(0, 0), vertex(1, 0), vertex(0, 1), vertex(1, 1)};
    element* q = quad(c[0], c[1], c[2], c[3], 5);
    // Outward offsets of the sides (0,1) (0,2) (3,1) (3,2).
    const int sides[4][2] = {{0, 1}, {0, 2}, {3, 1}, {3, 2}};
    const double out[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
    for (int s = 0; s < 4; ++s) {
      if (side_family[s] < 0) continue;
      for (int copy = 0; copy < (s == second_on_side ? 2 : 1); ++copy) {
        base_vertex* a = c[sides[s][0]];
        base_vertex* b = c[sides[s][1]];
        vec3 pa;
        vec3 pb;
        a->get_double(pa);
        b->get_double(pb);
        const double z = copy;  // the second neighbour stands up out of the plane
        base_vertex* a2 = mesh_->new_vertex();
        base_vertex* b2 = mesh_->new_vertex();
        a2->set_position(vec3(pa[0] + out[s][0] * (1 - z), pa[1] + out[s][1] * (1 - z), z));
        b2->set_position(vec3(pb[0] + out[s][0] * (1 - z), pb[1] + out[s][1] * (1 - z), z));
        quad(a, b, a2, b2, copy ? side_family[s] + 1 : side_family[s]);
      }
    }
    return q;
  }
  std_mesh* mesh_ = nullptr;
  int number_ = 0;
};

TEST_F(ShellFamilyReset, OnlyTheSidePairsZeroOneAndOneThreeDecide) {
  const struct {
    const char* name;
    int families[4];
    int second_on_side;
    int expect;
  } cases[] = {
      {"sides 0 and 1 agree", {7, 7, -1, -1}, -1, 7},
      {"sides 1 and 3 agree", {-1, 7, -1, 7}, -1, 7},
      {"sides 0 and 1 agree before 1 and 3", {7, 7, -1, 8}, -1, 7},
      {"only sides 0 and 3 agree", {7, -1, -1, 7}, -1, 5},
      {"only sides 1 and 2 agree", {-1, 7, 7, -1}, -1, 5},
      {"side 0 sees two families", {7, 7, -1, -1}, 0, 5},
      {"the agreed family is its own", {5, 5, 5, 5}, -1, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    element* q = build(c.families, c.second_on_side);
    int counter = 0;
    reset_shell_family_by_neighbours(q, counter);
    EXPECT_EQ(q->id(), c.expect);
    EXPECT_EQ(counter, c.expect != 5 ? 1 : 0);
  }
}

}  // namespace
}  // namespace gridbrick
