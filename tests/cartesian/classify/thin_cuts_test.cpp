// The thin-cut treatment of the material-region pass on real model surfaces: the hexahedra that
// reach from a vertex on one surface of a cut to a neighbour on the other go, their faces with
// them, the hole is covered again and the smoothing of the region is asked for once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../smoothing/hexa_repair/repair_fixture.h"
#include "cartesian/classify/region_faces.h"
#include "model_plane.h"
#include "geometry/model.h"
#include "geometry/thin_cut.h"
#include "mesh/element_type.h"
#include "mesher_fixture.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

using repair_test::block;
using repair_test::elements_of;

int smoothings = 0;
int count_smoothing(void*, unstruct_mesh&) {
  ++smoothings;
  return 0;
}

class ThinCuts : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = message_print_fn;
    message_print_fn = test_models::capture_printer;
    set_messages_enabled(1);
    test_models::captured_log().clear();
    pj_delete_model(0);
    clear_family_table();
    // The block's hexahedra are of family 1 and its faces of family 2.
    ASSERT_EQ(family_number("VOLUME", silent_printer, 1), 1);
    ASSERT_EQ(family_number("SIDES", silent_printer, 1), 2);
    low_ = family_number("LOW", silent_printer, 1);
    high_ = family_number("HIGH", silent_printer, 1);
    smoothings = 0;
  }
  void TearDown() override {
    pj_delete_model(0);
    clear_family_table();
    message_print_fn = saved_;
  }
  // A model holding the cut between the two families, with their surfaces or without.
  void model(bool surfaces) const {
    pj_delete_model(0);
    ASSERT_TRUE(pj_model_ensure());
    const int pair[2] = {low_, high_};
    pj_add_thin_cut(pair);
    if (surfaces) {
      classify_test::add_model_plane(0.0f, "low", low_);
      classify_test::add_model_plane(1.0f, "high", high_);
    }
  }
  static const std::string& log() { return test_models::captured_log(); }
  // The faces of the 3 x 1 x 1 block: bottoms LOW, tops HIGH, and the end at x = 3 HIGH too, so
  // the vertices at that end's foot are on both surfaces of the cut.
  void paint(block& b) const {
    for (element* q : elements_of(b.mesh, QUAD_4)) {
      double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
      for (int i = 0; i < 4; ++i) {
        const vec3 p = repair_test::position(q->vert(i));
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
      }
      if (hi[2] == 0) q->set_id(low_);
      if (lo[2] == 1 || lo[0] == 3) q->set_id(high_);
    }
  }
  static std::vector<double> hexa_lows(block& b) {
    std::vector<double> out;
    for (element* h : elements_of(b.mesh, HEXA_8)) {
      double x = 1e9;
      for (int i = 0; i < 8; ++i) x = std::min(x, repair_test::position(h->vert(i))[0]);
      out.push_back(x);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  printer_fn saved_ = nullptr;
  int low_ = 0, high_ = 0;
};

TEST_F(ThinCuts, HexahedraReachingAcrossTheCutGoAndTheHoleIsCovered) {
  struct cut_case {
    const char* name;
    bool surfaces;        // the model has the cut's two surfaces
    std::vector<double> kept;  // the lowest x of each hexahedron left
    int quads;            // left after the faces of the removed ones went and the hole was covered
    bool projection_error;
  };
  const cut_case cases[] = {
      // The two feet at x = 3 project onto the low surface and have a neighbour on the high one
      // (up the end edge): the last hexahedron spans the cut. Its five faces go, and its
      // neighbour's open side gets one.
      {"surfaces of both families", true, {0, 1}, 14 - 5 + 1, false},
      // Without surfaces to project on, nothing can be told: each foot says so and nothing goes.
      {"no surfaces", false, {0, 1, 2}, 14, true},
  };
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_models::captured_log().clear();
    smoothings = 0;
    model(c.surfaces);
    block b(3, 1, 1);
    paint(b);
    EXPECT_EQ(treat_thin_cuts(b.mesh, count_smoothing, nullptr), 0);
    EXPECT_EQ(hexa_lows(b), c.kept);
    EXPECT_EQ(elements_of(b.mesh, QUAD_4).size(), static_cast<size_t>(c.quads)) << log();
    EXPECT_EQ(log().find("error in projection in mark_thincut_hexa") != std::string::npos, c.projection_error) << log();
    if (!c.projection_error) {
      EXPECT_NE(log().find("Num.of thincut hexa faces deleted = 5\n"), std::string::npos) << log();
    }
    EXPECT_NE(log().find("smoothing thin-cut region...\n"), std::string::npos);
    EXPECT_EQ(smoothings, 1);
    // Every face of every hexahedron left is shared or covered.
    for (element* h : elements_of(b.mesh, HEXA_8))
      for (int f = 0; f < 6; ++f) {
        base_vertex* face[4];
        hexa_face_by_index(h, f, face);
        element* on[4];
        EXPECT_EQ(elements_on_face(face, on), 2);
      }
  }
}

TEST_F(ThinCuts, WithoutTheSmoothingTheTreatmentSaysSoAndFails) {
  model(true);
  block b(3, 1, 1);
  paint(b);
  EXPECT_EQ(treat_thin_cuts(b.mesh, nullptr, nullptr), 1);
  EXPECT_NE(log().find("not available"), std::string::npos) << log();
}

}  // namespace
}  // namespace gridbrick
