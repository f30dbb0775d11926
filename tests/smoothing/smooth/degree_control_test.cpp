// Vertex degree control and refinement at a vertex, on tetrahedral blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "mesh/element.h"
#include "smoothing/smooth/degree_control.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "smooth/tet_block.h"

namespace gridbrick {
namespace {

std::string& heard() {
  static std::string s;
  return s;
}
int listen(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  heard() += buf;
  return n;
}

int inverted_tets(unstruct_mesh& m) {
  int bad = 0;
  (void)m.enumerate_elements(
      TETRA_4,
      [](element* e, void* u) {
        if (vertex_tet_quality(e->vert(0), e->vert(1), e->vert(2), e->vert(3)) <= 0.0) *static_cast<int*>(u) += 1;
      },
      &bad);
  return bad;
}

TEST(DegreeControl, AVertexWithExactlyTheLimitIsLeftAlone) {
  // The centre of a 2x2x2 block of six-tetrahedron cubes has 24 tetrahedra.
  smoother_mesh m;
  const test::tet_box b = test::make_tet_block(m, 2, 0.0, 1);
  const int tets = m.n_elements(TETRA_4);
  heard().clear();
  EXPECT_EQ(limit_vertex_degree(&m, 24, 0, &listen, nullptr, nullptr), 1);
  EXPECT_EQ(m.n_elements(TETRA_4), tets);
  EXPECT_NE(heard().find("max vertex degree 24 at vertex " + std::to_string(b.at(1, 1, 1)->number()) + "\n"),
            std::string::npos)
      << heard();
}

TEST(DegreeControl, DegreesAboveTwoHundredFiftyFiveAreCountedTruly) {
  // A vertex at the centre of a triangulated sphere (poles, seven rings of twenty) joined to its
  // 280 triangles: a byte would count 24 and leave it alone.
  smoother_mesh m;
  base_vertex* centre = m.new_vertex();
  centre->set_position(vec3(0, 0, 0));
  centre->set_dim(3);
  auto at = [&](double polar, double lon) {
    base_vertex* v = m.new_vertex();
    v->set_position(vec3(std::sin(polar) * std::cos(lon), std::sin(polar) * std::sin(lon), std::cos(polar)));
    v->set_dim(3);
    return v;
  };
  const double pi = 3.14159265358979323846;
  base_vertex* north = at(0.0, 0.0);
  base_vertex* south = at(pi, 0.0);
  std::vector<std::vector<base_vertex*>> rings(7);
  for (int j = 0; j < 7; ++j)
    for (int i = 0; i < 20; ++i) rings[std::size_t(j)].push_back(at((j + 1) * pi / 8.0, i * 2.0 * pi / 20.0));
  int tets = 0;
  auto tet = [&](base_vertex* a, base_vertex* b, base_vertex* c) {
    base_vertex* t[4] = {centre, a, b, c};
    if (vec3_tet_volume6(t[0]->position(), t[1]->position(), t[2]->position(), t[3]->position()) < 0.0)
      std::swap(t[2], t[3]);
    m.new_element(TETRA_4)->connect(t, tets++, 1);
  };
  for (int i = 0; i < 20; ++i) {
    const std::size_t a = std::size_t(i), b = std::size_t((i + 1) % 20);
    tet(north, rings[0][a], rings[0][b]);
    tet(south, rings[6][b], rings[6][a]);
    for (std::size_t j = 0; j + 1 < 7; ++j) {
      tet(rings[j][a], rings[j + 1][a], rings[j + 1][b]);
      tet(rings[j][a], rings[j + 1][b], rings[j][b]);
    }
  }
  ASSERT_EQ(tets, 280);
  heard().clear();
  EXPECT_EQ(limit_vertex_degree(&m, 24, 0, &listen, nullptr, nullptr), 0) << "its degree is reduced";
  int degree = 0;
  element* e = nullptr;
  for (int li = vertex_incidence_first(centre, e); e; li = vertex_incidence_next(e, li)) degree += e->type() == TETRA_4;
  EXPECT_LT(degree, 280);
  EXPECT_NE(heard().find("max vertex degree 280 at vertex " + std::to_string(centre->number()) + "\n"),
            std::string::npos)
      << heard();
  EXPECT_EQ(inverted_tets(m), 0);
}

TEST(DegreeControl, AVertexMostlyAgainstTheBoundaryOnlySaysSo) {
  // Each box corner has few tetrahedra and at least a triangle for every four of them.
  smoother_mesh m;
  (void)test::make_tet_block(m, 1, 0.0, 1);
  heard().clear();
  EXPECT_EQ(limit_vertex_degree(&m, 1, 0, &listen, nullptr, nullptr), 1);
  EXPECT_NE(heard().find("tets but also "), std::string::npos) << heard();
  EXPECT_EQ(m.n_elements(TETRA_4), 6);
}

TEST(DegreeControl, AMeshWithoutTetrahedraHasNoVolumeNodes) {
  smoother_mesh m;
  base_vertex* v = m.new_vertex();
  v->set_position(vec3(0, 0, 0));
  heard().clear();
  EXPECT_EQ(limit_vertex_degree(&m, 24, 0, &listen, nullptr, nullptr), 1);
  EXPECT_EQ(heard(), "mesh contains no volume nodes\n");
}

TEST(DegreeControl, RefinementSplitsTheLongEdgeOfTheWorstTetrahedron) {
  // Stretched threefold along z, every tetrahedron has an edge more than twice its shortest.
  smoother_mesh m;
  const test::tet_box b = test::make_tet_block(m, 2, 0.0, 1);
  for (base_vertex* v : b.verts) {
    vec3 p = v->position();
    p.pt[2] *= 3.0;
    v->set_position(p);
  }
  const int tets = m.n_elements(TETRA_4);
  base_vertex* centre = b.at(1, 1, 1);
  base_vertex* made = refine_vertex(centre, &m, 0, nullptr, &listen, nullptr, 0.00001f);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->dim(), 3);
  EXPECT_GT(m.n_elements(TETRA_4), tets);
  EXPECT_EQ(inverted_tets(m), 0);
  // An unstretched block has no edge twice as long as another: nothing is split.
  smoother_mesh plain;
  const test::tet_box c = test::make_tet_block(plain, 2, 0.0, 1);
  EXPECT_EQ(refine_vertex(c.at(1, 1, 1), &plain, 0, nullptr, &listen, nullptr, 0.00001f), nullptr);
  EXPECT_EQ(plain.n_elements(TETRA_4), tets);
}

}  // namespace
}  // namespace gridbrick
