// The relaxation of inner vertices by the shape of their elements: the shape measure of each
// volume type, and the moves of the inner vertex of a block of eight hexahedra put next to a face,
// an edge or a corner of the block, or held on a shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cartesian/fitting/shape_relaxation.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"

namespace gridbrick {
namespace {

class ShapeRelaxation : public ::testing::Test {
 protected:
  void SetUp() override {
    mesh_ = std_mesh_create();
  }
  void TearDown() override {
    std_mesh_delete(mesh_);
  }
  base_vertex* vertex(const vec3& p, int dim) {
    base_vertex* v = mesh_->new_vertex();
    v->set_position(p);
    v->set_dim(dim);
    return v;
  }
  element* make(int type, base_vertex** v) {
    element* e = mesh_->new_element(type);
    e->connect(v, number_++, 1);
    return e;
  }
  // A 2 x 2 x 2 block of unit hexahedra with quads on its outside; the centre vertex (answered)
  // is a volume vertex at `centre`.
  base_vertex* block(const vec3& centre) {
    base_vertex* g[27];
    auto at = [&](int i, int j, int k) -> base_vertex*& { return g[(i * 3 + j) * 3 + k]; };
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) {
          const bool inner = i == 1 && j == 1 && k == 1;
          at(i, j, k) = vertex(inner ? centre : vec3(i, j, k), inner ? 3 : 2);
        }
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k) {
          base_vertex* c[8];
          for (int m = 0; m < 8; ++m) c[m] = at(i + (m & 1), j + ((m >> 1) & 1), k + ((m >> 2) & 1));
          hexas_.push_back(make(HEXA_8, c));
        }
    for (int axis = 0; axis < 3; ++axis)
      for (int side : {0, 2})
        for (int a = 0; a < 2; ++a)
          for (int b = 0; b < 2; ++b) {
            base_vertex* q[4];
            for (int m = 0; m < 4; ++m) {
              int p[3];
              p[axis] = side;
              p[(axis + 1) % 3] = a + (m & 1);
              p[(axis + 2) % 3] = b + ((m >> 1) & 1);
              q[m] = at(p[0], p[1], p[2]);
            }
            (void)make(QUAD_4, q);
          }
    return at(1, 1, 1);
  }
  [[nodiscard]] double worst_hexa() const {
    double worst = 1.0;
    for (const element* e : hexas_) worst = std::min(worst, element_shape(e));
    return worst;
  }
  std_mesh* mesh_ = nullptr;
  std::vector<element*> hexas_;
  int number_ = 0;
};

TEST_F(ShapeRelaxation, ShapeOfEachVolumeType) {
  struct shape_case {
    const char* name;
    int type;
    std::vector<vec3> corners;
    double low, high;  // the shape lies in [low, high]
  };
  const double h = 0.70710678118654752;  // the apex of a pyramid of equilateral sides
  const shape_case cases[] = {
      {"regular tetrahedron", TETRA_4, {{0, 0, 0}, {1, 0, 0}, {0.5, 0.8660254037844386, 0}, {0.5, 0.28867513459481287, 0.816496580927726}}, 0.999, 1.001},
      {"tetrahedron turned inside out", TETRA_4, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, -1.0, -0.1},
      {"flat tetrahedron", TETRA_4, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 1e-9}}, 0.0, 1e-5},
      // The tetrahedron of an edge, its face's middle and the cube's.
      {"unit cube", HEXA_8, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}, 0.79, 0.81},
      {"hexahedron a hundredth thick", HEXA_8, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0.01}, {1, 0, 0.01}, {0, 1, 0.01}, {1, 1, 0.01}}, 0.0, 0.1},
      {"square pyramid", PYRA_5, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, h}}, 0.3, 1.0},
      {"pyramid with its apex on its base", PYRA_5, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0}}, -1.0, 1e-9},
      {"right prism", PENTA_6, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, 0.3, 1.0},
  };
  for (const shape_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<base_vertex*> v;
    for (const vec3& p : c.corners) v.push_back(vertex(p, 3));
    const element* e = make(c.type, v.data());
    const double s = element_shape(e);
    EXPECT_GE(s, c.low);
    EXPECT_LE(s, c.high);
  }
}

TEST_F(ShapeRelaxation, InnerVertexNearTheBlocksSidesMovesUntilItsHexahedraAreSound) {
  struct move_case {
    const char* name;
    vec3 centre;
    int dim;         // of the centre vertex
    bool moves;
  };
  const move_case cases[] = {
      {"next to a face", {1.0, 1.0, 0.02}, 3, true},
      {"next to an edge", {1.0, 0.03, 0.03}, 3, true},
      {"next to a corner", {0.04, 0.04, 0.04}, 3, true},
      {"off the middle but sound", {1.05, 0.95, 1.0}, 3, false},
      {"next to a face but on a surface", {1.0, 1.0, 0.02}, 2, false},
  };
  for (const move_case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    hexas_.clear();
    base_vertex* centre = block(c.centre);
    centre->set_dim(c.dim);
    const double before = worst_hexa();
    const int moves = relax_poor_element_vertices(*mesh_, 8);
    const vec3 p = centre->position();
    if (c.moves) {
      EXPECT_LT(before, k_poor_shape);
      EXPECT_GT(moves, 0);
      EXPECT_GT(worst_hexa(), 0.5);
      EXPECT_LT(p.dist(vec3(1, 1, 1)), 0.3) << p[0] << " " << p[1] << " " << p[2];
    } else {
      EXPECT_EQ(moves, 0);
      EXPECT_EQ(p.dist(c.centre), 0.0);
      EXPECT_EQ(worst_hexa(), before);
    }
  }
}

}  // namespace
}  // namespace gridbrick
