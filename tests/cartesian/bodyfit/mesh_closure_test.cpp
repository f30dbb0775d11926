// The closing step's mend of what the audit finds broken: the elements it names (inverted, with an
// open face) are replaced by filled cavities, a void inside the mesh filled with the elements round
// it; what no cavity closes round is left for the refusal.
#include "cartesian/modes/bodyfit/mesh_closure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "quality/mesh_audit.h"
#include "quality/mesh_view.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

// A block of 3 x 3 x 3 unit hexahedra (family 1) with quad shells (family 2) on its outer faces.
class AuditedMend : public ::testing::Test {
 protected:
  void SetUp() override { mesh_ = std_mesh_create(); }
  void TearDown() override { std_mesh_delete(mesh_); }

  void block() {
    for (int k = 0; k <= 3; ++k)
      for (int j = 0; j <= 3; ++j)
        for (int i = 0; i <= 3; ++i) {
          base_vertex* v = mesh_->new_vertex();
          v->set_position(vec3(i, j, k));
          v->set_dim(i == 0 || j == 0 || k == 0 || i == 3 || j == 3 || k == 3 ? 2 : 3);
          nodes_[i][j][k] = v;
        }
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
          base_vertex* c[8];
          for (int b = 0; b < 8; ++b) c[b] = nodes_[i + (b & 1)][j + ((b >> 1) & 1)][k + ((b >> 2) & 1)];
          mesh_->new_element(HEXA_8)->connect(c, 0, 1);
        }
    for (int axis = 0; axis < 3; ++axis) {
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      for (int side = 0; side < 2; ++side)
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) {
            base_vertex* q[4];
            for (int c = 0; c < 4; ++c) {
              int at[3];
              at[axis] = 3 * side;
              at[u] = a + (c & 1);
              at[v] = b + ((c >> 1) & 1);
              q[c] = nodes_[at[0]][at[1]][at[2]];
            }
            mesh_->new_element(QUAD_4)->connect(q, 0, 2);
          }
    }
  }

  // The element of that dimension whose centre is at p.
  element* element_at(const vec3& p, int dim) {
    struct pick {
      vec3 p;
      int dim;
      element* found = nullptr;
    } w{p, dim};
    (void)mesh_->enumerate_elements(0, [](element* e, void* u) {
      auto* q = static_cast<pick*>(u);
      vec3 m;
      e->centroid(m);
      if (!q->found && e->topo_dim() == q->dim && m.dist(q->p) < 1e-9) q->found = e;
    }, &w);
    return w.found;
  }

  std_mesh* mesh_ = nullptr;
  base_vertex* nodes_[4][4][4] = {};
};

TEST_F(AuditedMend, BrokenElementsTheAuditNamesAreReplacedByFilledCavities) {
  enum class fault { void_inside, shell_gone, node_pushed };
  struct mend_case {
    const char* name;
    fault made;
    bool mended;
  };
  const mend_case cases[] = {
      // Six elements with an open face onto the hole a hexahedron left.
      {"a hexahedron gone inside", fault::void_inside, true},
      // The opening is onto the outside: no cavity closes round it, the refusal names it.
      {"a shell gone on the boundary", fault::shell_gone, false},
      // The inner node (1, 1, 1) past the far corners of its cells: inverted elements.
      {"an inner node pushed through its cells", fault::node_pushed, true},
  };
  for (const mend_case& c : cases) {
    SCOPED_TRACE(c.name);
    std_mesh_delete(mesh_);
    mesh_ = std_mesh_create();
    block();
    if (c.made == fault::void_inside) (void)delete_mesh_element(*mesh_, element_at(vec3(1.5, 1.5, 1.5), 3), nullptr);
    if (c.made == fault::shell_gone) (void)delete_mesh_element(*mesh_, element_at(vec3(3, 1.5, 1.5), 2), nullptr);
    if (c.made == fault::node_pushed) nodes_[1][1][1]->set_position(vec3(2.3, 2.2, 2.1));
    mesh_view view;
    std::string why;
    ASSERT_EQ(mesh_view_from_mesh(*mesh_, view, &why), 0) << why;
    audit_options options;
    options.keep = 3;
    mesh_audit a = audit_mesh(view, options);
    ASSERT_GT(a.open_faces.n + a.non_positive.n, 0);
    const long elements_before = a.n_elements;
    const int mended = mend_audited_elements(*mesh_, view, a, options, nullptr);
    if (!c.mended) {
      EXPECT_EQ(mended, 0);
      EXPECT_EQ(a.n_elements, elements_before);
      EXPECT_EQ(a.open_faces.n, 1);
      continue;
    }
    EXPECT_GT(mended, 0);
    // The audit kept with the mesh is that of the mended mesh.
    const mesh_audit fresh = audit_mesh(view, options);
    for (const mesh_audit* m : {static_cast<const mesh_audit*>(&a), &fresh}) {
      EXPECT_EQ(m->non_positive.n, 0);
      EXPECT_EQ(m->collapsed.n, 0);
      EXPECT_EQ(m->negative_face_pyramids.n, 0);
      EXPECT_EQ(m->open_faces.n, 0);
      EXPECT_EQ(m->same_side_faces.n, 0);
      EXPECT_EQ(m->orphan_shells.n, 0);
      EXPECT_EQ(m->unused_nodes.n, 0);
      // The walls did not move: the whole block, the void filled.
      EXPECT_NEAR(m->volume, 27.0, 1e-9);
    }
  }
}

// The mend takes the broken elements from the audit at hand when it kept all their numbers, else
// from one that keeps more: the same elements are mended either way.
TEST_F(AuditedMend, TheSameElementsAreMendedWhateverNumbersTheAuditKept) {
  long mended_by_keep[2] = {}, elements_by_keep[2] = {};
  const int keeps[2] = {3, 64};  // the six open faces around the hole, and more than those
  for (int k = 0; k < 2; ++k) {
    std_mesh_delete(mesh_);
    mesh_ = std_mesh_create();
    block();
    (void)delete_mesh_element(*mesh_, element_at(vec3(1.5, 1.5, 1.5), 3), nullptr);
    mesh_view view;
    std::string why;
    ASSERT_EQ(mesh_view_from_mesh(*mesh_, view, &why), 0) << why;
    audit_options options;
    options.keep = keeps[k];
    mesh_audit a = audit_mesh(view, options);
    ASSERT_EQ(a.open_faces.first.size() < static_cast<std::size_t>(a.open_faces.n), k == 0);
    mended_by_keep[k] = mend_audited_elements(*mesh_, view, a, options, nullptr);
    elements_by_keep[k] = a.n_elements;
    EXPECT_EQ(a.open_faces.n, 0);
  }
  EXPECT_GT(mended_by_keep[0], 0);
  EXPECT_EQ(mended_by_keep[0], mended_by_keep[1]);
  EXPECT_EQ(elements_by_keep[0], elements_by_keep[1]);
}

TEST_F(AuditedMend, ShellsOnNoFaceOfAVolumeElementGoBeforeTheMeshIsJudged) {
  struct orphan_case {
    const char* name;
    bool own_node;  // a corner no other element holds, which must go with it
  };
  const orphan_case cases[] = {
      // Across the diagonal of an inner hexahedron: its nodes are held, its face is no element's.
      {"a quad across a cell", false},
      // A triangle reaching a node of its own inside a cell.
      {"a triangle with a node of its own", true},
  };
  // The block's two families get names, so that the audit judges the mesh whole.
  clear_family_table();
  for (int i = 0; family_max_number() < 2; ++i) (void)family_number(("BLOCK_" + std::to_string(i)).c_str(), silent_printer, 1);
  for (const orphan_case& c : cases) {
    SCOPED_TRACE(c.name);
    std_mesh_delete(mesh_);
    mesh_ = std_mesh_create();
    block();
    if (!c.own_node) {
      base_vertex* q[4] = {nodes_[1][1][1], nodes_[2][2][1], nodes_[2][2][2], nodes_[1][1][2]};
      mesh_->new_element(QUAD_4)->connect(q, 0, 2);
    } else {
      base_vertex* v = mesh_->new_vertex();
      v->set_position(vec3(1.5, 1.5, 1.5));
      v->set_dim(3);
      base_vertex* t[3] = {nodes_[1][1][1], nodes_[2][1][1], v};
      mesh_->new_element(TRI_3)->connect(t, 0, 2);
    }
    EXPECT_EQ(refuse_invalid_mesh(*mesh_), 0);
    mesh_view view;
    std::string why;
    ASSERT_EQ(mesh_view_from_mesh(*mesh_, view, &why), 0) << why;
    const mesh_audit a = audit_mesh(view, audit_options{});
    EXPECT_EQ(a.orphan_shells.n, 0);
    EXPECT_EQ(a.unused_nodes.n, 0);
    EXPECT_EQ(a.n_elements, 27 + 54);
  }
  clear_family_table();
}

}  // namespace
}  // namespace gridbrick
