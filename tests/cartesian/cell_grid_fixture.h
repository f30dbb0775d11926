// A block of equal cells with its faces, node and cell tables, and an unstructured mesh beside it
// for the vertices and quads the cell-point operations work on.
#pragma once

#include <gtest/gtest.h>

#include "cartesian/octree/cell_faces.h"
#include "cartesian/octree/hex.h"
#include "cartesian/octree/initial_grid.h"
#include "mesh/std_mesh.h"
#include "mesher_fixture.h"

namespace gridbrick {
namespace test_models {

class CellGridTest : public MesherTest {
 protected:
  void SetUp() override {
    MesherTest::SetUp();
    for (int a = 0; a < 3; ++a) mesh_->resolved.axis_extent[a] = 1 << 20;
    uns_ = std_mesh_create();
    mesh_->uns_mesh = uns_;
    next_ = n_vertices_ = 0;
  }
  void TearDown() override {
    mesh_->uns_mesh = nullptr;
    std_mesh_delete(uns_);
    MesherTest::TearDown();
  }
  // n^3 cells of extent s, in the start grid's order (z fastest), all of the given status.
  void block(int n, int s, int status) {
    s_ = s;
    n_ = n;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) cell(i * s, j * s, k * s, s, s, s)->set_status(status);
    make_start_faces(*mesh_);
    mesh_->build_node_table();
    ASSERT_EQ(mesh_->build_cell_table(), 0);
  }
  // The cell at block position (i, j, k).
  Hex* at(int i, int j, int k) const { return mesh_->cells[(i * n_ + j) * n_ + k]; }
  // The external number of the grid face between two cells (-1 when they share none).
  int face_number(const Hex* low, const Hex* high) const {
    int running = 0;
    for (int d = 0; d < 3; ++d) {
      for (int f = 0; f < mesh_->n_faces[d]; ++f) {
        const HexFace* face = mesh_->faces[d][f];
        if (face && face->adj[0] == low && face->adj[1] == high) return running + f;
      }
      running += mesh_->n_faces[d];
    }
    return -1;
  }
  base_vertex* vertex(const vec3& p, int dim = 2) {
    base_vertex* v = uns_->new_vertex();
    v->set_position(p);
    v->set_dim(dim);
    ++n_vertices_;
    return v;
  }
  // A QUAD_4 on the grid face with that number, its corners at the face's grid corners in the
  // face's corner order. A corner vertex comes from corners when given, else it is the grid
  // node's vertex of the conversion's node table (made and entered there when missing).
  element* face_quad(int number, base_vertex* corners[4] = nullptr, int family = 1) {
    int d = 0, f = number;
    while (f >= mesh_->n_faces[d]) f -= mesh_->n_faces[d++];
    int c[4][3];
    mesh_->face_corner_ijk(mesh_->faces[d][f], d, c);
    base_vertex* v[4];
    for (int k = 0; k < 4; ++k) {
      if (corners && corners[k]) {
        v[k] = corners[k];
        continue;
      }
      bool inserted = false;
      const int number = mesh_->node_table.find_or_insert(ijk_key(c[k]), n_vertices_, &inserted);
      v[k] = inserted ? vertex(vec3(c[k][0], c[k][1], c[k][2])) : uns_->lookup_vertex(number);
      EXPECT_EQ(uns_->lookup_vertex(number), v[k]);
    }
    element* e = uns_->new_element(QUAD_4);
    e->connect(v, next_++, family);
    e->set_extnum(number);
    return e;
  }
  // Sets the flag byte of every node record that pick(ijk) chooses.
  template <class Pick>
  void flag_nodes(uint8_t flag, Pick pick) {
    for (HexNode& node : mesh_->tables().nodes)
      if (pick(node.ijk)) node.flags = flag;
  }
  std_mesh* uns_ = nullptr;
  int s_ = 0, n_ = 0, next_ = 0, n_vertices_ = 0;
};

}  // namespace test_models
}  // namespace gridbrick
