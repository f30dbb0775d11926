// Folded hexahedra at a hanging-node face: the coarse node moves with its hanging nodes so that the
// coupling holds, or nothing moves when the nodes that would have to follow may not.
#include "cartesian/fitting/coupled_unfolding.h"

#include <vector>

#include "cartesian/fitting/boundary_projection.h"
#include "mesh/element_type.h"
#include "mesher_fixture.h"

namespace gridbrick {
namespace {

bool positive(const element* e) {
  vec3 c[8];
  for (int i = 0; i < 8; ++i) c[i] = e->vert(i)->position();
  return volume_corners_positive(HEXA_8, c);
}

// A coarse hexahedron [0, 2]^2 x [-2, 0] under four fine ones [0, 2]^2 x [0, 1], the face z = 0
// coupled 2 x 2 against 3 x 3 (nodes bit-coded, x fastest). The fine top is a surface (dimension
// 2, it may not move); every other node is a volume node.
class CoupledUnfolding : public test_models::MesherMeshTest {
 protected:
  element* hexa(base_vertex* const c[8]) {
    base_vertex* corners[8];
    for (int i = 0; i < 8; ++i) corners[i] = c[i];
    element* h = mesh_->uns_mesh->new_element(HEXA_8);
    h->connect(corners, 0, 1);
    return h;
  }
  void build() {
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        face_[j * 3 + i] = vertex(i, j, 0, 3);
        top_[j * 3 + i] = vertex(i, j, 1, 2);
      }
    base_vertex* bottom[4] = {vertex(0, 0, -2, 3), vertex(2, 0, -2, 3), vertex(0, 2, -2, 3), vertex(2, 2, -2, 3)};
    base_vertex* const coarse_face[4] = {face_[0], face_[2], face_[6], face_[8]};
    base_vertex* const c[8] = {bottom[0], bottom[1], bottom[2], bottom[3], coarse_face[0], coarse_face[1], coarse_face[2], coarse_face[3]};
    elements_.push_back(hexa(c));
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        const int a = j * 3 + i;
        base_vertex* const f[8] = {face_[a], face_[a + 1], face_[a + 3], face_[a + 4],
                                   top_[a],  top_[a + 1],  top_[a + 3],  top_[a + 4]};
        elements_.push_back(hexa(f));
      }
    for (int k = 0; k < 4; ++k) coarse_[k] = coarse_face[k];
    for (int k = 0; k < 9; ++k) fine_[k] = face_[k];
    ASSERT_EQ(mesh_->uns_mesh->add_coupling(2, 2, coarse_, 3, 3, fine_), 1);
  }
  // The hanging nodes where their coarse edges' midpoints and the face centre put them.
  void expect_coupling_holds(const char* name) {
    auto mid = [](base_vertex* a, base_vertex* b) { return (a->position() + b->position()) * 0.5; };
    const vec3 centre = (face_[0]->position() + face_[2]->position() + face_[6]->position() + face_[8]->position()) * 0.25;
    const vec3 want[9] = {face_[0]->position(), mid(face_[0], face_[2]), face_[2]->position(),
                          mid(face_[0], face_[6]), centre, mid(face_[2], face_[8]),
                          face_[6]->position(), mid(face_[6], face_[8]), face_[8]->position()};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR((face_[k]->position() - want[k]).length(), 0.0, 1e-12) << name << " node " << k;
  }
  // The coarse corner (2, 2, 0) lifted over the fine top, its hanging nodes with it: the fine
  // hexahedron at that corner has a negative corner there.
  void lift_corner(double z) {
    face_[8]->set_position(vec3(2, 2, z));
    face_[5]->set_position(vec3(2, 1, z / 2));
    face_[7]->set_position(vec3(1, 2, z / 2));
    face_[4]->set_position(vec3(1, 1, z / 4));
  }

  base_vertex* face_[9] = {};
  base_vertex* top_[9] = {};
  // The coupling keeps these lists, not copies of them.
  base_vertex* coarse_[4] = {};
  base_vertex* fine_[9] = {};
  std::vector<element*> elements_;
};

TEST_F(CoupledUnfolding, CoarseNodeMovesWithItsHangingNodesOrNothingMoves) {
  const struct {
    const char* name;
    double lift;
    int dim_of_hanging_edge_node;  // the node at (2, 1): 2 puts it on a surface
    int coarse_dim;                // the lifted coarse node
    int unfolded, left;
  } cases[] = {
      {"nothing folded", 0.0, 3, 3, 0, 0},
      {"coarse node back under the top", 1.2, 3, 3, 1, 0},
      // A hanging node that would have to follow lies on the surface.
      {"follower on the surface", 1.2, 2, 3, 0, 1},
      // The coarse node is a surface node itself.
      {"coarse node on the surface", 1.2, 3, 2, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std_mesh_delete(static_cast<std_mesh*>(mesh_->uns_mesh));
    mesh_->uns_mesh = std_mesh_create();
    elements_.clear();
    build();
    if (c.lift > 0.0) lift_corner(c.lift);
    face_[5]->set_dim(c.dim_of_hanging_edge_node);
    face_[8]->set_dim(c.coarse_dim);
    std::vector<vec3> before;
    for (base_vertex* v : face_) before.push_back(v->position());
    for (base_vertex* v : top_) before.push_back(v->position());
    const coupled_unfolding_counts counts = unfold_at_couplings(*mesh_->uns_mesh);
    EXPECT_EQ(counts.unfolded, c.unfolded);
    EXPECT_EQ(counts.left, c.left);
    int folded = 0;
    for (const element* e : elements_) folded += positive(e) ? 0 : 1;
    EXPECT_EQ(folded, c.left);
    // The surface never moves; the coupling holds whatever moved.
    for (int k = 0; k < 9; ++k) EXPECT_EQ((top_[k]->position() - before[9 + static_cast<std::size_t>(k)]).length(), 0.0);
    expect_coupling_holds(c.name);
    // Not mended: nothing moved.
    if (c.unfolded == 0) {
      for (int k = 0; k < 9; ++k) EXPECT_EQ((face_[k]->position() - before[static_cast<std::size_t>(k)]).length(), 0.0);
    } else {
      EXPECT_LT(face_[8]->position()[2], 1.0);
    }
  }
}

}  // namespace
}  // namespace gridbrick
