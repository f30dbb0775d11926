// Hanging-node moves of the material-region pass onto a real model surface: which vertices move,
// how far (the share capped at a half) and that nothing moves without a surface to project on.
#include <gtest/gtest.h>

#include <vector>

#include "cartesian/classify/region_faces.h"
#include "model_plane.h"
#include "geometry/model.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

// Two unit hexahedra side by side in x; the vertices at x = 1 belong to both.
class HangingNodeMoves : public ::testing::Test {
 protected:
  void SetUp() override {
    pj_delete_model(0);
    clear_family_table();
    ASSERT_TRUE(pj_model_ensure());
    for (int k = 0; k <= 1; ++k)
      for (int j = 0; j <= 1; ++j)
        for (int i = 0; i <= 2; ++i) {
          base_vertex* v = mesh_.new_vertex();
          v->set_position(vec3(i, j, k));
          v->set_dim(3);
          v_.push_back(v);
        }
    for (int i0 = 0; i0 < 2; ++i0) {
      base_vertex* n[8];
      for (int c = 0; c < 8; ++c) n[c] = at(i0 + (c & 1), (c >> 1) & 1, (c >> 2) & 1);
      element* h = mesh_.new_element(HEXA_8);
      h->connect(n, i0, 1);
    }
  }
  void TearDown() override {
    pj_delete_model(0);
    clear_family_table();
  }
  base_vertex* at(int i, int j, int k) { return v_[static_cast<std::size_t>(i + 3 * (j + 2 * k))]; }
  static vec3 pos(const base_vertex* v) {
    vec3 p;
    v->get_double(p);
    return p;
  }
  int move_all(float factor) {
    region_faces_pass pass;
    pass.mesh = &mesh_;
    pass.factor = factor;
    (void)mesh_.enumerate_vertices(move_hanging_node, &pass);
    return pass.count;
  }

  std_mesh mesh_;
  std::vector<base_vertex*> v_;
};

TEST_F(HangingNodeMoves, VerticesOfOneHexaMoveTheirShareTowardsTheSurface) {
  classify_test::add_model_plane(2.0f, "roof");
  at(0, 0, 0)->set_dim(2);  // a surface vertex stays
  struct moved_case {
    float factor;
    double share;  // of the way up to z = 2
  };
  for (const moved_case& c : {moved_case{0.3f, double(0.3f)}, moved_case{0.8f, 0.5}}) {
    SCOPED_TRACE(c.factor);
    std::vector<vec3> before;
    for (base_vertex* v : v_) before.push_back(pos(v));
    // Seven vertices have one hexahedron and volume dimension: x = 0 or 2, less the surface one.
    EXPECT_EQ(move_all(c.factor), 7);
    for (std::size_t i = 0; i < v_.size(); ++i) {
      const vec3 b = before[i], p = pos(v_[i]);
      const bool moves = (b[0] == 0 || b[0] == 2) && v_[i] != at(0, 0, 0);
      EXPECT_EQ(p[0], b[0]);
      EXPECT_EQ(p[1], b[1]);
      EXPECT_NEAR(p[2], moves ? b[2] + c.share * (2.0 - b[2]) : b[2], 1e-12) << i;
    }
  }
}

TEST_F(HangingNodeMoves, NothingMovesWithoutASurfaceOrAShare) {
  EXPECT_EQ(move_all(0.3f), 0);
  classify_test::add_model_plane(2.0f, "roof");
  EXPECT_EQ(move_all(0.0f), 0);
  for (int k = 0; k <= 1; ++k) EXPECT_EQ(pos(at(0, 0, k))[2], k);
}

}  // namespace
}  // namespace gridbrick
