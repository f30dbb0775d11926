// The multiple-edge merge through the real edge collapse, on shells only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hexa_repair/repair_fixture.h"
#include "smoothing/hexa_repair/multiple_edges.h"
#include "smoothing/hexa_repair/repair_elements.h"

namespace gridbrick {
namespace {

using repair_test::add_element;
using repair_test::add_vertex;

// The boundary quadrilaterals of two unit cubes that touch only along the edge x = 1, y = 1:
// four quadrilaterals share that edge.
struct touching_shells {
  std_mesh mesh;
  base_vertex* low = nullptr;
  base_vertex* high = nullptr;
  // Bits 0, 1 and 2 of the corner number c give x, y and z, so c = 3 is (1, 1, 0) and c = 7 is (1,
  // 1, 1), the two ends of the shared edge.
  touching_shells() {
    std::vector<base_vertex*> a, b;
    for (int c = 0; c < 8; ++c) a.push_back(add_vertex(mesh, c & 1, (c >> 1) & 1, (c >> 2) & 1, 2));
    for (int c = 0; c < 8; ++c) {
      // Corners 0 and 4 of the second cube lie at those same two places, so it takes the first
      // cube's vertices there; new ones would leave two separate edges with two quadrilaterals
      // each.
      if (c == 0)
        b.push_back(a[3]);
      else if (c == 4)
        b.push_back(a[7]);
      else
        b.push_back(add_vertex(mesh, 1 + (c & 1), 1 + ((c >> 1) & 1), (c >> 2) & 1, 2));
    }
    for (const auto* n : {&a, &b})
      for (int k = 0; k < 3; ++k)
        for (int s = 0; s < 2; ++s) {
          const int* f = hexa_face_corners[k][s];
          add_element(mesh, QUAD_4, {(*n)[f[0]], (*n)[f[1]], (*n)[f[2]], (*n)[f[3]]}, 2);
        }
    low = a[3];
    high = a[7];
  }
};

TEST(MultipleEdgeMerge, FourQuadsOnTheEdgeRefuseTheCollapseAndTheVertexGoesBack) {
  touching_shells two;
  const vec3 low = two.low->position(), high = two.high->position();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(merge_multiple_edges(two.mesh), 0);
  const std::string said = ::testing::internal::GetCapturedStdout();
  const std::string l = std::to_string(two.low->number()), h = std::to_string(two.high->number());
  // The message may name either end as the one to be merged; the test leaves the direction open.
  const bool named = said.find("couldn't merge vertices from " + h + " into " + l + "\n") != std::string::npos ||
                     said.find("couldn't merge vertices from " + l + " into " + h + "\n") != std::string::npos;
  EXPECT_TRUE(named) << said;
  EXPECT_EQ(said.find("Num. of multiple edges fixed"), std::string::npos) << said;
  EXPECT_EQ(two.low->position().dist(low), 0.0);
  EXPECT_EQ(two.high->position().dist(high), 0.0);
  // Six faces from each cube make 12, so the count shows that no quadrilateral was dropped.
  EXPECT_EQ(two.mesh.n_elements(QUAD_4), 12);
}

}  // namespace
}  // namespace gridbrick
