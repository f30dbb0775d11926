// Vertex degree control and refinement at a vertex, on tetrahedral blocks.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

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
