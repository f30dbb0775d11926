#include "smoothing/smoother_mesh/vertex_queries.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "mesh/element.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

namespace gridbrick {
namespace {

struct Mesh {
  smoother_mesh m;
  std::vector<base_vertex*> v;
  base_vertex* at(double x, double y, double z) {
    base_vertex* p = m.new_vertex();
    p->set_number(int(v.size()));
    p->set_position(vec3(x, y, z));
    v.push_back(p);
    return p;
  }
  element* add(int type, std::vector<base_vertex*> nodes, int family = 1) {
    element* e = m.new_element(type);
    e->connect(nodes.data(), m.n_elements(0), family);
    return e;
  }
};

// 2 x 2 x 2 hexahedra on the grid points (i, j, k), i, j, k in 0..2; families 1 below z = 1,
// 2 above.
struct HexBlock : Mesh {
  base_vertex* g[3][3][3];
  HexBlock() {
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) g[i][j][k] = at(i, j, k);
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          std::vector<base_vertex*> n(8);
          for (int c = 0; c < 8; ++c) n[c] = g[i + (c & 1)][j + ((c >> 1) & 1)][k + ((c >> 2) & 1)];
          add(HEXA_8, n, k + 1);
        }
  }
};

TEST(VertexQueries, EdgesDiagonalsAndRegionsOfAHexahedralBlock) {
  HexBlock b;
  base_vertex* mid = b.g[1][1][1];
  EXPECT_TRUE(vertices_share_edge(mid, b.g[2][1][1], -1));
  EXPECT_TRUE(vertices_share_edge(mid, b.g[1][1][2], 2));
  // The edge down to z = 0 lies only in family 1 hexahedra.
  EXPECT_FALSE(vertices_share_edge(mid, b.g[1][1][0], 2));
  EXPECT_TRUE(vertices_share_edge(mid, b.g[1][1][0], 1));
  EXPECT_FALSE(vertices_share_edge(mid, b.g[2][2][1], -1));
  EXPECT_TRUE(vertices_face_diagonal(mid, b.g[2][2][1]));
  EXPECT_FALSE(vertices_face_diagonal(mid, b.g[2][2][2]));  // across the body
  EXPECT_FALSE(vertices_face_diagonal(mid, mid));
  EXPECT_TRUE(vertex_in_region(b.g[0][0][0], 1));
  EXPECT_FALSE(vertex_in_region(b.g[0][0][0], 2));
  EXPECT_TRUE(vertex_in_region(b.g[0][0][0], -1));
  EXPECT_FALSE(vertex_on_shell(mid));
  EXPECT_TRUE(vertex_touches_types(mid, 1u << HEXA_8));
  float lo = 0, hi = 0;
  vertex_edge_length_range(mid, &lo, &hi);
  EXPECT_FLOAT_EQ(lo, 1.0f);
  EXPECT_FLOAT_EQ(hi, 1.0f);
  EXPECT_TRUE(vertex_link_closed(mid));
  EXPECT_FALSE(vertex_link_closed(b.g[1][1][0]));
}

TEST(VertexQueries, FamiliesCompareAsWholeNumbers) {
  // 300 and 44 agree in their low byte.
  Mesh g;
  base_vertex* a = g.at(0, 0, 0);
  base_vertex* b = g.at(1, 0, 0);
  g.add(TETRA_4, {a, b, g.at(0, 1, 0), g.at(0, 0, 1)}, 300);
  EXPECT_TRUE(vertices_share_edge(a, b, 300));
  EXPECT_FALSE(vertices_share_edge(a, b, 44));
  EXPECT_FALSE(vertex_in_region(a, 44));
}

TEST(VertexQueries, ShellsBarsPrismsAndPyramids) {
  Mesh g;
  base_vertex* lone = g.at(9, 9, 9);
  float lo = 0, hi = 1;
  vertex_edge_length_range(lone, &lo, &hi);
  EXPECT_EQ(lo, std::numeric_limits<float>::max());
  EXPECT_EQ(hi, 0.0f);
  EXPECT_TRUE(vertex_link_closed(lone));

  // A prism with caps at z = 0 and z = 2 and a bar of length 3 at its node 0.
  base_vertex* p[6] = {g.at(0, 0, 0), g.at(1, 0, 0), g.at(0, 1, 0), g.at(0, 0, 2), g.at(1, 0, 2), g.at(0, 1, 2)};
  g.add(PENTA_6, {p[0], p[1], p[2], p[3], p[4], p[5]});
  EXPECT_FLOAT_EQ(vertex_max_edge_length(p[0]), 1.0f);  // the cap edges only, not the side of 2
  g.add(BAR_2, {p[0], g.at(-3, 0, 0)});
  vertex_edge_length_range(p[0], &lo, &hi);
  EXPECT_FLOAT_EQ(lo, 1.0f);
  EXPECT_FLOAT_EQ(hi, 3.0f);
  EXPECT_TRUE(vertices_face_diagonal(p[0], p[4]));
  EXPECT_TRUE(vertices_face_diagonal(p[3], p[2]));
  EXPECT_FALSE(vertices_face_diagonal(p[0], p[3]));
  EXPECT_TRUE(vertices_share_edge(p[0], p[3], -1));
  EXPECT_TRUE(vertex_on_shell(p[0]));  // a prism counts as a shell
  EXPECT_FALSE(vertex_link_closed(p[0]));

  base_vertex* q[5] = {g.at(5, 0, 0), g.at(6, 0, 0), g.at(6, 1, 0), g.at(5, 1, 0), g.at(5.5, 0.5, 1)};
  g.add(PYRA_5, {q[0], q[1], q[2], q[3], q[4]});
  EXPECT_TRUE(vertices_face_diagonal(q[0], q[2]));
  EXPECT_FALSE(vertices_face_diagonal(q[4], q[2]));
  EXPECT_FALSE(vertex_on_shell(q[0]));
  base_vertex* face[3] = {q[0], q[1], q[4]};
  EXPECT_TRUE(face_in_volume(face));
  g.add(TRI_3, {q[0], q[1], q[2]});
  base_vertex* flat[3] = {q[0], q[1], q[2]};
  EXPECT_FALSE(face_in_volume(flat));
  EXPECT_TRUE(vertex_on_shell(q[0]));
}

TEST(VertexQueries, TheLinkOfAnInnerVertexOfTetrahedraIsClosedAndOfABoundaryVertexOpen) {
  // An octahedron split into eight tetrahedra at its centre.
  Mesh g;
  base_vertex* c = g.at(0, 0, 0);
  base_vertex* ax[6] = {g.at(1, 0, 0), g.at(0, 1, 0), g.at(-1, 0, 0), g.at(0, -1, 0), g.at(0, 0, 1), g.at(0, 0, -1)};
  for (int pole = 4; pole < 6; ++pole)
    for (int k = 0; k < 4; ++k) g.add(TETRA_4, {c, ax[k], ax[(k + 1) % 4], ax[pole]});
  EXPECT_TRUE(vertex_link_closed(c));
  EXPECT_FALSE(vertex_link_closed(ax[4]));
  // Numbers, not addresses, order the pairs: renumbering keeps the answer.
  for (std::size_t k = 0; k < g.v.size(); ++k) g.v[k]->set_number(int(100 - k));
  EXPECT_TRUE(vertex_link_closed(c));
  // Enough elements at one vertex to outgrow the first pair array.
  Mesh fan;
  base_vertex* hub = fan.at(0, 0, 0);
  base_vertex* top = fan.at(0, 0, 1);
  base_vertex* bottom = fan.at(0, 0, -1);
  std::vector<base_vertex*> rim;
  for (int k = 0; k < 40; ++k) rim.push_back(fan.at(std::cos(k * 0.157), std::sin(k * 0.157), 0));
  for (int k = 0; k < 40; ++k) {
    fan.add(TETRA_4, {hub, rim[k], rim[(k + 1) % 40], top});
    fan.add(TETRA_4, {hub, rim[(k + 1) % 40], rim[k], bottom});
  }
  EXPECT_TRUE(vertex_link_closed(hub));
}

}  // namespace
}  // namespace gridbrick
