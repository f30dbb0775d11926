// The hexahedral improvement passes: the connectivity improvement takes out the hexahedra behind
// quads with a vertex no volume vertex neighbours, and the relaxation of inverted hexahedra moves
// their nodes towards the grid points of their cells only while such a grid is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cartesian/fitting/hexa_improvement.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "smoothing/optimiser/untangle_vertex.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

std::string g_printed;

int keep_printed(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_printed += text;
  return n;
}

class HexaImprovement : public ::testing::Test {
 protected:
  void SetUp() override {
    mesh_ = std_mesh_create();
    saved_printer_ = message_print_fn;
    message_print_fn = keep_printed;
    g_printed.clear();
  }
  void TearDown() override {
    message_print_fn = saved_printer_;
    std_mesh_delete(mesh_);
  }
  element* make(int type, base_vertex** v, int family) {
    element* e = mesh_->new_element(type);
    e->connect(v, number_++, family);
    return e;
  }
  // A block of n^3 unit hexahedra with quads on its outside; inner points are volume vertices.
  void block(int n) {
    std::vector<base_vertex*> g(static_cast<std::size_t>((n + 1) * (n + 1) * (n + 1)));
    auto at = [&](int i, int j, int k) -> base_vertex*& { return g[static_cast<std::size_t>((i * (n + 1) + j) * (n + 1) + k)]; };
    for (int i = 0; i <= n; ++i)
      for (int j = 0; j <= n; ++j)
        for (int k = 0; k <= n; ++k) {
          base_vertex* v = mesh_->new_vertex();
          v->set_position(vec3(i, j, k));
          const bool inner = i > 0 && i < n && j > 0 && j < n && k > 0 && k < n;
          v->set_dim(inner ? 3 : 2);
          at(i, j, k) = v;
        }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
          base_vertex* c[8];
          for (int m = 0; m < 8; ++m) c[m] = at(i + (m & 1), j + ((m >> 1) & 1), k + ((m >> 2) & 1));
          (void)make(HEXA_8, c, 1);
        }
    // The six sides, corners bit-coded in the two directions along the side.
    for (int axis = 0; axis < 3; ++axis)
      for (int side : {0, n})
        for (int a = 0; a < n; ++a)
          for (int b = 0; b < n; ++b) {
            base_vertex* q[4];
            for (int m = 0; m < 4; ++m) {
              int p[3];
              p[axis] = side;
              p[(axis + 1) % 3] = a + (m & 1);
              p[(axis + 2) % 3] = b + ((m >> 1) & 1);
              q[m] = at(p[0], p[1], p[2]);
            }
            (void)make(QUAD_4, q, 2);
          }
  }
  std_mesh* mesh_ = nullptr;
  printer_fn saved_printer_ = nullptr;
  int number_ = 0;
};

TEST_F(HexaImprovement, HexahedraAtBareBoundaryVerticesGo) {
  // In a 3 x 3 x 3 block the corner and edge vertices have no volume neighbour: the 8 corner and
  // 12 edge hexahedra go, the 6 face hexahedra and the centre stay.
  block(3);
  EXPECT_EQ(improve_connectivity(*mesh_), 0);
  EXPECT_EQ(mesh_->n_elements(HEXA_8), 7);
  EXPECT_NE(g_printed.find("Num. of hexas marked for improving connectivity = 20\n"), std::string::npos) << g_printed;
  // No shell is tagged, so no vertex gets a partner; the boundary vertices become volume ones.
  EXPECT_NE(g_printed.find("Num. of boundary nodes moved internal = 0\n"), std::string::npos) << g_printed;
}

TEST_F(HexaImprovement, LoneHexahedronGoes) {
  // No vertex of a single hexahedron has a volume neighbour.
  block(1);
  EXPECT_EQ(improve_connectivity(*mesh_), 0);
  EXPECT_EQ(mesh_->n_elements(HEXA_8), 0);
  EXPECT_NE(g_printed.find("Num. of hexas marked for improving connectivity = 1\n"), std::string::npos) << g_printed;
}

struct point_table {
  std::map<int, vec3> at;
};

vec3 point_of(const void* grid, int cell) { return static_cast<const point_table*>(grid)->at.at(cell); }

TEST_F(HexaImprovement, InvertedHexaNodesMoveTowardsTheirGridPointsOnlyWithAGrid) {
  // A unit cube with two corners exchanged is inverted; the grid points are the right places.
  base_vertex* c[8];
  point_table table;
  for (int m = 0; m < 8; ++m) {
    c[m] = mesh_->new_vertex();
    c[m]->set_position(vec3(m & 1, (m >> 1) & 1, (m >> 2) & 1));
    c[m]->set_dim(3);
  }
  for (int m = 0; m < 8; ++m) table.at[c[m]->number()] = c[m]->position();
  const vec3 p0 = c[0]->position(), p7 = c[7]->position();
  c[0]->set_position(p7);
  c[7]->set_position(p0);
  (void)make(HEXA_8, c, 1);
  struct grid_case {
    const char* name;
    bool grid;
    int n_cells;  // the grid's cell count
    bool moves;
  } cases[] = {
      {"no grid", false, 0, false},
      {"numbers beyond the grid's cells", true, 0, false},
      {"the grid", true, 1 << 20, true},
  };
  for (const grid_case& g : cases) {
    SCOPED_TRACE(g.name);
    c[0]->set_position(p7);
    g_printed.clear();
    cell_grid_points grid{g.n_cells, point_of, &table};
    EXPECT_EQ(relax_inverted_hexa_nodes(*mesh_, 2, g.grid ? &grid : nullptr), 0);
    EXPECT_NE(g_printed.find("relaxing invreted hexa nodes...\n"), std::string::npos);
    // Both rounds report the count, whether or not the first moved anything (without a grid
    // the second is not counted again, and reads the same).
    EXPECT_EQ(g_printed,
              "relaxing invreted hexa nodes...\nNum. of inverted Hexa elements = 1\n"
              "Num. of inverted Hexa elements = 1\n");
    EXPECT_EQ(untangle_relaxation, std::min(1.0f, 1.5f * std::min(1.0f, 1.5f * 0.002f)));
    // The first round blends 1.5 x 0.002 of the way, twice; the second round counts the same
    // inverted hexahedron and stops.
    const double keep = 1.0 - double(0.003f);
    const vec3 want = g.moves ? p0 + (p7 - p0) * (keep * keep) : p7;
    const vec3 got = c[0]->position();
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(got[a], want[a], 1e-12);
  }
}

}  // namespace
}  // namespace gridbrick
