// Element edges pressed to a point: two unit hexahedra side by side with quad shells on the
// block's faces, the far one's corners pressed onto their neighbours a float's rounding away. The
// merge makes the pressed hexahedron what it is (a prism, or a fan of its faces where no element
// of fewer corners has those faces) and leaves the block whole, its volume kept.
#include "cartesian/fitting/collapsed_edges.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "quality/mesh_audit.h"
#include "quality/mesh_view.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

class CollapsedEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_family_table();
    for (int i = 0; family_max_number() < 2; ++i)
      (void)family_number(("BLOCK_" + std::to_string(i)).c_str(), silent_printer, 1);
  }
  void TearDown() override {
    if (mesh_) std_mesh_delete(mesh_);
    clear_family_table();
  }

  // The block [0, 2] x [0, 1] x [0, 1]: node (i, j, k) at i + 3 (j + 2 k); the pressed nodes, by
  // index, are moved onto the given points.
  void block(const std::vector<std::pair<int, vec3>>& pressed) {
    if (mesh_) std_mesh_delete(mesh_);
    mesh_ = std_mesh_create();
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) {
          base_vertex* v = mesh_->new_vertex();
          v->set_position(vec3(i, j, k));
          v->set_dim(2);
          node_[i + 3 * (j + 2 * k)] = v;
        }
    for (const auto& [index, at] : pressed) node_[index]->set_position(at);
    for (int h = 0; h < 2; ++h) {
      base_vertex* c[8];
      for (int b = 0; b < 8; ++b) c[b] = at(h + (b & 1), (b >> 1) & 1, (b >> 2) & 1);
      mesh_->new_element(HEXA_8)->connect(c, 0, 1);
    }
    // Shells on the block's faces, corner-bit coded like the hexahedra's faces.
    auto shell = [this](base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
      base_vertex* q[4] = {a, b, c, d};
      mesh_->new_element(QUAD_4)->connect(q, 0, 2);
    };
    for (int h = 0; h < 2; ++h) {
      for (int s = 0; s < 2; ++s) {
        shell(at(h, s, 0), at(h + 1, s, 0), at(h, s, 1), at(h + 1, s, 1));
        shell(at(h, 0, s), at(h + 1, 0, s), at(h, 1, s), at(h + 1, 1, s));
      }
    }
    for (int i : {0, 2}) shell(at(i, 0, 0), at(i, 1, 0), at(i, 0, 1), at(i, 1, 1));
  }
  base_vertex* at(int i, int j, int k) const { return node_[i + 3 * (j + 2 * k)]; }

  mesh_audit audit() {
    mesh_view view;
    std::string why;
    EXPECT_EQ(mesh_view_from_mesh(*mesh_, view, &why), 0) << why;
    return audit_mesh(view, audit_options{});
  }

  std_mesh* mesh_ = nullptr;
  base_vertex* node_[12] = {};
};

constexpr double k_rounding = 1e-9;

TEST_F(CollapsedEdges, ThePressedHexahedronIsMadeAgainAndTheBlockStaysWhole) {
  struct press_case {
    const char* name;
    std::vector<std::pair<int, vec3>> pressed;
    int joined;
    long hexas, prisms, pyramids, tetras;
  };
  // Node (2, 1, 1) is 11, (2, 1, 0) is 5, (2, 0, 0) is 2, (2, 0, 1) is 8.
  const press_case cases[] = {
      // One edge: seven corners, two triangles and four quads, the faces of no element of fewer
      // corners; a fan of them to a new vertex keeps each face whole.
      {"one edge", {{11, vec3(2, 1, 3e-10)}}, 1, 1, 0, 4, 2},
      // Both edges across the far face: that face goes, the hexahedron is a prism.
      {"the far face to an edge", {{5, vec3(2, 3e-10, 0)}, {11, vec3(2, 3e-10, 1)}}, 2, 1, 1, 0, 0},
  };
  for (const press_case& c : cases) {
    SCOPED_TRACE(c.name);
    block(c.pressed);
    const double volume = audit().volume;
    const collapsed_edge_counts n = merge_collapsed_edges(*mesh_, k_rounding);
    EXPECT_EQ(n.joined, c.joined);
    EXPECT_EQ(n.remade, 1);
    const mesh_audit a = audit();
    EXPECT_EQ(audit_failures(a), std::vector<std::string>{});
    EXPECT_EQ(a.by_type[HEXA_8], c.hexas);
    EXPECT_EQ(a.by_type[PENTA_6], c.prisms);
    EXPECT_EQ(a.by_type[PYRA_5], c.pyramids);
    EXPECT_EQ(a.by_type[TETRA_4], c.tetras);
    EXPECT_NEAR(a.volume, volume, 1e-8);
    // The shells on the pressed faces are triangles now; the far face, gone to an edge, has none.
    EXPECT_EQ(a.by_type[QUAD_4] + a.by_type[TRI_3], c.joined == 1 ? 10 : 9);
  }
}

// An edge longer than the rounding stays: the block keeps both hexahedra and every node.
TEST_F(CollapsedEdges, AnEdgeLongerThanTheRoundingStays) {
  block({{11, vec3(2, 1, 2 * k_rounding)}});
  EXPECT_EQ(merge_collapsed_edges(*mesh_, k_rounding).joined, 0);
  const mesh_audit a = audit();
  EXPECT_EQ(a.by_type[HEXA_8], 2);
  EXPECT_EQ(a.by_type[QUAD_4], 10);
}

}  // namespace
}  // namespace gridbrick
