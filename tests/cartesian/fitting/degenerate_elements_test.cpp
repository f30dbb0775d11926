// Cells pressed flat that the closing step's judgement meets: a zero-area shell triangle (a node
// on its opposite edge, which no filled cavity can take: no piece on it has volume) and a cell
// pressed between its shells and its neighbours (positive, but thinner than a solver accepts). The
// first is merged away at its short edge, the second given up to the boundary; the mesh is then
// written whole, its volume kept.
#include "cartesian/fitting/degenerate_elements.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "cartesian/modes/bodyfit/mesh_closure.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "quality/mesh_audit.h"
#include "quality/mesh_view.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

// The unit cube as tetrahedra (family 1) from its centre to triangle shells (family 2) on its
// faces; the bottom face's triangles are the test's own.
class FlatCells : public ::testing::Test {
 protected:
  void SetUp() override {
    mesh_ = std_mesh_create();
    clear_family_table();
    for (int i = 0; family_max_number() < 2; ++i)
      (void)family_number(("CUBE_" + std::to_string(i)).c_str(), silent_printer, 1);
  }
  void TearDown() override {
    std_mesh_delete(mesh_);
    clear_family_table();
  }

  base_vertex* node(const vec3& p, int dim) {
    base_vertex* v = mesh_->new_vertex();
    v->set_position(p);
    v->set_dim(dim);
    return v;
  }

  // Corners by bit (x, y, z); the centre.
  void corners() {
    for (int b = 0; b < 8; ++b) corner_[b] = node(vec3(b & 1, (b >> 1) & 1, (b >> 2) & 1), 2);
    centre_ = node(vec3(0.5, 0.5, 0.5), 3);
  }

  // A shell on the outward triangle (a, b, c) and the tetrahedron from it to the centre.
  void cone(base_vertex* a, base_vertex* b, base_vertex* c) {
    base_vertex* t[3] = {a, b, c};
    mesh_->new_element(TRI_3)->connect(t, 0, 2);
    base_vertex* tet[4] = {a, c, b, centre_};
    mesh_->new_element(TETRA_4)->connect(tet, 0, 1);
  }

  // The five faces other than the bottom, each as two triangles.
  void sides() {
    const int faces[5][4] = {{4, 5, 7, 6}, {0, 1, 5, 4}, {0, 4, 6, 2}, {2, 6, 7, 3}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
      cone(corner_[f[0]], corner_[f[1]], corner_[f[2]]);
      cone(corner_[f[0]], corner_[f[2]], corner_[f[3]]);
    }
  }

  mesh_audit audit(bool quality) {
    mesh_view view;
    std::string why;
    EXPECT_EQ(mesh_view_from_mesh(*mesh_, view, &why), 0) << why;
    audit_options options;
    options.quality = quality;
    return audit_mesh(view, options);
  }

  std_mesh* mesh_ = nullptr;
  base_vertex* corner_[8] = {};
  base_vertex* centre_ = nullptr;
};

// The bottom's edge from corner 0 to corner 1 has a node a thousandth of the way along it on the
// bottom's side (a hair below the plane, so the cell on the zero-area triangle is positive), and
// the side face's triangle takes the edge whole: a zero-area triangle closes the gap. The rest of
// the bottom is triangles, or a quad (a pyramid's base) on the short edge.
TEST_F(FlatCells, ACellOnAZeroAreaShellIsMergedAwayAtItsShortEdge) {
  struct merge_case {
    const char* name;
    bool quad;
  };
  const merge_case cases[] = {{"the bottom as triangles", false}, {"a quad on the short edge", true}};
  for (const merge_case& c : cases) {
    SCOPED_TRACE(c.name);
    std_mesh_delete(mesh_);
    mesh_ = std_mesh_create();
    corners();
    base_vertex* on_edge = node(vec3(0.001, 0, -1e-12), 2);
    sides();
    if (c.quad) {
      // The outward cycle (on_edge, 0, 2, 3): its pyramid and its shell, corner-bit coded.
      base_vertex* pyramid[5] = {on_edge, corner_[3], corner_[2], corner_[0], centre_};
      mesh_->new_element(PYRA_5)->connect(pyramid, 0, 1);
      base_vertex* quad[4] = {on_edge, corner_[0], corner_[3], corner_[2]};
      mesh_->new_element(QUAD_4)->connect(quad, 0, 2);
    } else {
      cone(on_edge, corner_[0], corner_[2]);
      cone(on_edge, corner_[2], corner_[3]);
    }
    cone(on_edge, corner_[3], corner_[1]);
    cone(corner_[1], corner_[0], on_edge);
    const mesh_audit before = audit(false);
    ASSERT_EQ(before.non_positive.n + before.collapsed.n, 1);

    EXPECT_EQ(refuse_invalid_mesh(*mesh_), 0);
    const mesh_audit after = audit(false);
    EXPECT_EQ(after.non_positive.n, 0);
    EXPECT_EQ(after.collapsed.n, 0);
    EXPECT_EQ(after.negative_face_pyramids.n, 0);
    EXPECT_EQ(after.open_faces.n, 0);
    EXPECT_EQ(after.overshared_faces.n, 0);
    EXPECT_EQ(after.unused_nodes.n, 0);
    // The node on the edge joined corner 0: the bottom is two triangles again, the cube whole.
    EXPECT_EQ(after.n_nodes, 9);
    EXPECT_EQ(after.n_volume, 12);
    EXPECT_EQ(after.by_type[TETRA_4], 12);
    EXPECT_EQ(after.n_shells, 12);
    EXPECT_NEAR(after.volume, 1.0, 1e-9);
  }
}

// Corner 1 sits a millionth below the bottom plane; the cone's tetrahedra take the bottom on the
// diagonal 0-3, the shells on the diagonal 1-2, and a flat tetrahedron lies between the two.
TEST_F(FlatCells, AFlatCellBetweenItsShellsAndItsNeighboursIsGivenUpToTheBoundary) {
  corners();
  corner_[1]->set_position(vec3(1, 0, -1e-6));
  sides();
  base_vertex* c0 = corner_[0];
  base_vertex* c1 = corner_[1];
  base_vertex* c2 = corner_[2];
  base_vertex* c3 = corner_[3];
  base_vertex* below[2][3] = {{c0, c2, c3}, {c0, c3, c1}};  // outward triangles of the cone's cells
  for (base_vertex** t : below) {
    base_vertex* tet[4] = {t[0], t[2], t[1], centre_};
    mesh_->new_element(TETRA_4)->connect(tet, 0, 1);
  }
  base_vertex* shells[2][3] = {{c0, c2, c1}, {c2, c3, c1}};
  for (base_vertex** s : shells) mesh_->new_element(TRI_3)->connect(s, 0, 2);
  // Its base (0, 1, 2) turns towards corner 3: positive, a millionth thick.
  base_vertex* flat[4] = {c0, c1, c2, c3};
  element* cell = mesh_->new_element(TETRA_4);
  cell->connect(flat, 0, 1);
  const mesh_audit before = audit(true);
  ASSERT_EQ(before.non_positive.n + before.collapsed.n, 0);
  ASSERT_GT(element_solver_aspect(cell), k_solver_aspect_bar);
  ASSERT_EQ(before.aspect_ratio.past.n, 1);

  EXPECT_EQ(refuse_invalid_mesh(*mesh_), 0);
  const mesh_audit after = audit(true);
  EXPECT_EQ(after.open_faces.n, 0);
  EXPECT_EQ(after.overshared_faces.n, 0);
  EXPECT_EQ(after.unused_nodes.n, 0);
  EXPECT_EQ(after.aspect_ratio.past.n, 0);
  EXPECT_EQ(after.n_volume, before.n_volume - 1);
  EXPECT_EQ(after.n_shells, before.n_shells);
  EXPECT_NEAR(after.volume, before.volume, 1e-6);
}


// A unit hexahedron with a second one a millionth thick on its top face, quad shells all round:
// the sound one is no degenerate element, the flat one goes and the top face becomes the wall.
TEST_F(FlatCells, AHexahedronPressedOntoItsNeighbourIsGivenUpAndTheSoundOneStays) {
  base_vertex* n[2][2][3];
  const double heights[3] = {0.0, 1.0, 1.0 + 1e-6};
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) n[i][j][k] = node(vec3(i, j, heights[k]), 2);
  element* cells[2];
  for (int layer = 0; layer < 2; ++layer) {
    base_vertex* c[8];
    for (int b = 0; b < 8; ++b) c[b] = n[b & 1][(b >> 1) & 1][layer + ((b >> 2) & 1)];
    cells[layer] = mesh_->new_element(HEXA_8);
    cells[layer]->connect(c, 0, 1);
    // Its four sides, corner-bit coded like the hexahedron's own faces.
    for (int axis = 0; axis < 2; ++axis)
      for (int side = 0; side < 2; ++side) {
        base_vertex* q[4];
        for (int b = 0; b < 4; ++b) {
          const int along = b & 1, up = (b >> 1) & 1;
          q[b] = axis == 0 ? n[side][along][layer + up] : n[along][side][layer + up];
        }
        mesh_->new_element(QUAD_4)->connect(q, 0, 2);
      }
  }
  for (const int k : {0, 2}) {
    base_vertex* q[4] = {n[0][0][k], n[1][0][k], n[0][1][k], n[1][1][k]};
    mesh_->new_element(QUAD_4)->connect(q, 0, 2);
  }
  const mesh_audit before = audit(true);
  ASSERT_EQ(before.non_positive.n + before.collapsed.n + before.open_faces.n, 0);
  ASSERT_EQ(before.aspect_ratio.past.n, 1);
  EXPECT_EQ(degenerate_volume_elements(*mesh_), std::vector<element*>{cells[1]});

  EXPECT_EQ(refuse_invalid_mesh(*mesh_), 0);
  const mesh_audit after = audit(true);
  EXPECT_EQ(after.open_faces.n, 0);
  EXPECT_EQ(after.unused_nodes.n, 0);
  EXPECT_EQ(after.orphan_shells.n, 0);
  EXPECT_EQ(after.aspect_ratio.past.n, 0);
  EXPECT_EQ(after.n_nodes, 8);
  EXPECT_EQ(after.n_volume, 1);
  EXPECT_EQ(after.n_shells, 6);
  EXPECT_NEAR(after.volume, 1.0, 1e-12);
}

// A column of unit hexahedra long enough to be shared out over several workers' chunks, every
// seventh pressed to a millionth of its height: the flat ones are found, in the mesh's order, and
// the same list comes back at one worker and at four.
TEST_F(FlatCells, FlatCellsOfAColumnAreListedInOrderAtAnyWorkerCount) {
  constexpr int layers = 1500;
  std::vector<double> heights{0.0};
  for (int k = 0; k < layers; ++k) heights.push_back(heights.back() + (k % 7 == 3 ? 1e-6 : 1.0));
  std::vector<std::array<base_vertex*, 4>> rings;
  for (const double z : heights) rings.push_back({node(vec3(0, 0, z), 2), node(vec3(1, 0, z), 2),
                                                  node(vec3(0, 1, z), 2), node(vec3(1, 1, z), 2)});
  std::vector<element*> flat;
  for (int k = 0; k < layers; ++k) {
    base_vertex* c[8];
    for (int b = 0; b < 8; ++b) c[b] = rings[size_t(k + ((b >> 2) & 1))][size_t(b & 3)];
    element* cell = mesh_->new_element(HEXA_8);
    cell->connect(c, 0, 1);
    if (k % 7 == 3) flat.push_back(cell);
  }
  // The pressed cells in the order the mesh's own walk visits them.
  struct walk {
    std::unordered_set<const element*> pressed;
    std::vector<element*> in_order;
  } w{{flat.begin(), flat.end()}, {}};
  (void)mesh_->enumerate_elements(0, [](element* e, void* u) {
    auto& q = *static_cast<walk*>(u);
    if (q.pressed.count(e)) q.in_order.push_back(e);
  }, &w);
  ASSERT_EQ(w.in_order.size(), flat.size());
  ASSERT_GT(flat.size(), 200u);
  EXPECT_EQ(degenerate_volume_elements(*mesh_, 1), w.in_order);
  EXPECT_EQ(degenerate_volume_elements(*mesh_, 4), w.in_order);
}

}  // namespace
}  // namespace gridbrick
