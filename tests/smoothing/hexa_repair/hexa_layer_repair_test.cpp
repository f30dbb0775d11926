// Multiple edges, prism splits of hexahedron layers, hexahedron subdivision and max-angle
// smoothing.
#include <gtest/gtest.h>

#include <cmath>

#include "smoothing/hexa_repair/element_geometry.h"
#include "smoothing/hexa_repair/hexa_diagonal_split.h"
#include "smoothing/hexa_repair/hexa_subdivision.h"
#include "smoothing/hexa_repair/max_angle_smoothing.h"
#include "smoothing/hexa_repair/multiple_edges.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "mesh/orient.h"
#include "repair_fixture.h"

namespace gridbrick {
namespace {

using repair_test::add_element;
using repair_test::add_vertex;
using repair_test::block;
using repair_test::elements_of;
using repair_test::position;

// Two unit cubes with their boundary quads, touching only along the edge x = 1, y = 1.
struct edge_touching_cubes {
  std_mesh mesh;
  base_vertex* low = nullptr;
  base_vertex* high = nullptr;
  edge_touching_cubes() {
    std::vector<base_vertex*> a, b;
    // The bits of c are the x, y and z of the corner, so corner 3 is (1, 1, 0) and corner 7 is (1,
    // 1, 1).
    for (int c = 0; c < 8; ++c) a.push_back(add_vertex(mesh, c & 1, (c >> 1) & 1, (c >> 2) & 1, 2));
    for (int c = 0; c < 8; ++c) {
      // The second cube reuses the first one's vertices at (1, 1, 0) and (1, 1, 1). New vertices
      // at those places would only coincide, and the mesh would have no shared edge to repair.
      if (c == 0) b.push_back(a[3]);
      else if (c == 4) b.push_back(a[7]);
      else b.push_back(add_vertex(mesh, 1 + (c & 1), 1 + ((c >> 1) & 1), (c >> 2) & 1, 2));
    }
    for (auto* v : {&a, &b}) {
      add_element(mesh, HEXA_8, *v, 1);
      const auto& n = *v;
      for (int k = 0; k < 3; ++k)
        for (int s = 0; s < 2; ++s) {
          const int* f = hexa_face_corners[k][s];
          add_element(mesh, QUAD_4, {n[f[0]], n[f[1]], n[f[2]], n[f[3]]}, 2);
        }
    }
    low = a[3];
    high = a[7];
  }
};

TEST(HexaRepairMultipleEdges, CountsEachQuadOnTheEdgeAndTheBodyFittedBranchClearsThem) {
  edge_touching_cubes two;
  // Each cube has two quads on the shared edge, and the count goes up once per quad and not once
  // per edge: 2 + 2 = 4.
  EXPECT_EQ(count_multiple_edges(two.mesh), 4);
  block single(2, 2, 2);
  EXPECT_EQ(count_multiple_edges(single.mesh), 0);
  repair_settings settings;
  settings.bodyfit = 1;
  fix_multiple_edges(two.mesh, settings);
  EXPECT_EQ(count_multiple_edges(two.mesh), 0);
  // This branch removes the bad edge by giving up both hexahedra that meet there.
  EXPECT_EQ(two.mesh.n_elements(HEXA_8), 0);
}

TEST(HexaRepairMultipleEdges, ARefusedMergePutsTheMovedVertexBack) {
  edge_touching_cubes two;
  const vec3 before = position(two.low);
  // Without an edge collapse every merge is refused.
  EXPECT_EQ(merge_multiple_edges(two.mesh), 0);
  // The distance is compared with exactly 0, so the old position has to be put back and not merely
  // approximated.
  EXPECT_EQ(position(two.low).dist(before), 0.0);
  EXPECT_EQ(two.mesh.n_elements(QUAD_4), 12);
}

TEST(HexaRepairMultipleEdges, UncoveredFacesGetShellsOfTheElementsFamily) {
  // The last argument leaves out the boundary quads, so the quads counted below are those that the
  // repair adds.
  block row(3, 1, 1, false);
  element* middle = nullptr;
  // The hexahedron starting at x = 1 has a neighbour on both x sides, which leaves its two y and
  // two z faces open.
  for (element* h : elements_of(row.mesh, HEXA_8))
    if (position(h->vert(0)).pt[0] == 1.0) middle = h;
  ASSERT_NE(middle, nullptr);
  repair_pass pass{&row.mesh, 0, nullptr};
  add_uncovered_faces(middle, &pass);
  EXPECT_EQ(row.mesh.n_elements(QUAD_4), 4);
  for (element* q : elements_of(row.mesh, QUAD_4)) {
    // With a null user pointer in the pass, a new shell takes the family of the element it covers.
    EXPECT_EQ(q->id(), 1);
    EXPECT_EQ(q->mark(), 1);
  }
  add_uncovered_faces(middle, &pass);
  EXPECT_EQ(row.mesh.n_elements(QUAD_4), 4);  // already covered faces get none
  // A lone quad hangs on free edges.
  std_mesh m;
  add_element(m, QUAD_4, {add_vertex(m, 0, 0, 0), add_vertex(m, 1, 0, 0), add_vertex(m, 0, 1, 0), add_vertex(m, 1, 1, 0)}, 2);
  repair_pass del{&m, 0, nullptr};
  (void)m.enumerate_elements(QUAD_4, delete_shell_with_free_edge, &del);
  EXPECT_EQ(del.count, 1);
}

// The shells of a block whose walls are covered on one side only: their families, marks and
// corners in walk order, and every vertex's dimension, as one comparable list.
std::vector<double> shell_fingerprint(std_mesh& m) {
  // Values go in as exact doubles and in walk order, so two lists match only if the shells were
  // also created in the same order, with the same corner order.
  std::vector<double> out;
  for (element* q : elements_of(m, QUAD_4)) {
    out.push_back(q->id());
    out.push_back(q->mark());
    for (int k = 0; k < 4; ++k)
      for (double x : position(q->vert(k)).pt) out.push_back(x);
  }
  (void)m.enumerate_vertices([](base_vertex* v, void* u) { static_cast<std::vector<double>*>(u)->push_back(v->dim()); },
                             &out);
  return out;
}

// A block of more hexahedra than one chunk of the face searches, its x = 0 side already covered
// by shells of family 2 and the rest open; vertices start at dimension 3.
struct half_covered_block : block {
  half_covered_block() : block(12, 8, 6, false) {
    (void)mesh.enumerate_vertices([](base_vertex* v, void*) { v->set_dim(3); }, nullptr);
    // Corners are bit-coded as in the hexahedra: y changes first, then z. These 8 * 6 = 48 quads
    // must be recognised as covering the side, or it would get a second layer of shells.
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        add_element(mesh, QUAD_4, {at(0, j, k), at(0, j + 1, k), at(0, j, k + 1), at(0, j + 1, k + 1)}, 2);
  }
};

TEST(HexaRepairMultipleEdges, CoveringAllUncoveredFacesOnWorkersMakesTheShellsOfTheOneThreadWalk) {
  const int voted = -1;
  const struct {
    const char* name;
    const int* family;
  } cases[] = {{"each element's own family", nullptr}, {"families voted by the shells around", &voted}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    half_covered_block walked;
    // The walk on one thread provides the reference. The pass carries the family pointer, where
    // null means the element's own family.
    repair_pass pass{&walked.mesh, 0, c.family};
    (void)walked.mesh.enumerate_elements(HEXA_8, add_uncovered_faces, &pass);
    const std::vector<double> expected = shell_fingerprint(walked.mesh);
    // Every open side of the block: 2 (y) + 2 (z) sides and the x = nx one.
    const int open = 2 * 12 * 6 + 2 * 12 * 8 + 8 * 6;
    // The open sides come to 144 + 192 + 48 = 384 quads, which makes 432 with the covered side.
    ASSERT_EQ(walked.mesh.n_elements(QUAD_4), 8 * 6 + open);
    for (int threads : {1, 2, 4, 8}) {
      SCOPED_TRACE(threads);
      // Covering changes the mesh, so each thread count gets a fresh block.
      half_covered_block b;
      EXPECT_EQ(cover_uncovered_faces(b.mesh, 1u << HEXA_8, c.family, threads), open);
      // The shells have to come out in the same order whatever the number of threads, since later
      // walks depend on that order.
      EXPECT_EQ(shell_fingerprint(b.mesh), expected);
    }
  }
}

TEST(HexaRepairDiagonalSplit, ARowOfHexasBecomesSixPrisms) {
  block row(3, 1, 1);
  // The two vertices are opposite corners of the end face x = 0. The cut runs through the opposite
  // face of each hexahedron into the next one until the row ends.
  const int r = split_hexas_at_diagonal(row.mesh, row.at(0, 0, 0), row.at(0, 1, 1));
  EXPECT_EQ(r, 5);  // three hexas and the two end quads
  EXPECT_EQ(row.mesh.n_elements(HEXA_8), 0);
  EXPECT_EQ(row.mesh.n_elements(PENTA_6), 6);
  EXPECT_EQ(row.mesh.n_elements(TRI_3), 4);
  // The row has 14 boundary quads; the two end quads become triangles and the 12 along the sides
  // stay whole.
  EXPECT_EQ(row.mesh.n_elements(QUAD_4), 12);
  double volume = 0.0;
  for (element* p : elements_of(row.mesh, PENTA_6)) {
    vec3 q[6];
    element_positions(p, q);
    // The first triangle and one node of the second must form a positive tetrahedron, which fixes
    // the node order of the prism.
    EXPECT_GT(tetra_volume6(q[0], q[1], q[2], q[3]), 0.0);
    volume += element_volume(p);
  }
  EXPECT_NEAR(volume, 3.0, 1e-12);
}

TEST(HexaRepairDiagonalSplit, RefusalsLeaveTheMeshAsItWas) {
  block row(3, 1, 1);
  EXPECT_EQ(split_hexas_at_diagonal(row.mesh, row.at(0, 0, 0), row.at(0, 1, 0)), -1);  // an edge
  EXPECT_EQ(split_hexas_at_diagonal(row.mesh, row.at(0, 0, 0), row.at(1, 1, 1)), -1);  // no quad
  // A pyramid on the far end face stops the split.
  base_vertex* apex = add_vertex(row.mesh, 4, 0.5, 0.5);
  // The base of a pyramid is listed around the square, unlike the bit-coded quads and hexahedra.
  add_element(row.mesh, PYRA_5, {row.at(3, 0, 0), row.at(3, 1, 0), row.at(3, 1, 1), row.at(3, 0, 1), apex}, 1);
  EXPECT_EQ(split_hexas_at_diagonal(row.mesh, row.at(0, 0, 0), row.at(0, 1, 1)), -1);
  // The blocking pyramid sits at the end of the row, so the whole chain has to be examined before
  // the first hexahedron is cut. Otherwise the counts here would already have changed.
  EXPECT_EQ(row.mesh.n_elements(HEXA_8), 3);
  EXPECT_EQ(row.mesh.n_elements(PENTA_6), 0);
  EXPECT_EQ(row.mesh.n_elements(TRI_3), 0);
  EXPECT_EQ(row.mesh.n_elements(QUAD_4), 14);
}

TEST(HexaRepairDiagonalSplit, QuadCollapseMovesAlongTheChainAndReportsMissingQuads) {
  block b(1, 1, 1, false);
  // The block was built without quads, so there is nothing to collapse and the call returns 0.
  EXPECT_EQ(collapse_quad_edge(b.mesh, b.v[0], b.v[1]), 0);
  base_vertex* pair[2] = {b.v[0], b.v[1]};
  base_vertex* out[2];
  std_mesh m;
  element* q = add_element(m, QUAD_4, {b.v[0], b.v[1], b.v[2], b.v[3]}, 2);
  ASSERT_EQ(opposite_quad_edge(q, pair, out), 0);
  // The result keeps the pairing: out[0] is joined to pair[0] by a side of the quad, and out[1] to
  // pair[1].
  EXPECT_EQ(out[0], b.v[2]);
  EXPECT_EQ(out[1], b.v[3]);
  // In bit-coded order corners 0 and 3 are diagonal, so they form no edge and have no opposite
  // one.
  base_vertex* diagonal[2] = {b.v[0], b.v[3]};
  EXPECT_EQ(opposite_quad_edge(q, diagonal, out), 1);
  // The quad belongs to m but uses vertices of b, so it is detached from them before it is freed.
  q->disconnect(0);
  m.free_element(q);
}

TEST(HexaRepairSubdivision, SixOrientedTetrasAndThePrismTetraSplitFillTheCube) {
  block cube(1, 1, 1, false);
  element* h = elements_of(cube.mesh, HEXA_8)[0];
  split_hexa_six_tetras(cube.mesh, h, 0);
  ASSERT_EQ(cube.mesh.n_elements(TETRA_4), 6);
  for (element* t : elements_of(cube.mesh, TETRA_4)) EXPECT_NEAR(element_volume(t), 1.0 / 6.0, 1e-12);
  block other(1, 1, 1, false);
  element* g = elements_of(other.mesh, HEXA_8)[0];
  // These are the corners with the x bit clear, the face x = 0, given in bit-coded order.
  const int face[4] = {0, 2, 4, 6};
  EXPECT_EQ(split_hexa_prisms_tetras(other.mesh, g, face, 0), 0);
  EXPECT_EQ(other.mesh.n_elements(PENTA_6), 4);
  EXPECT_EQ(other.mesh.n_elements(TETRA_4), 4);
  // The cube uses vertex numbers 0 to 7, so 8 and 9 are the two points that the split adds, placed
  // on the x line through the centre.
  EXPECT_NEAR(position(other.mesh.lookup_vertex(8)).dist(vec3(0.4, 0.5, 0.5)), 0.0, 1e-12);
  EXPECT_NEAR(position(other.mesh.lookup_vertex(9)).dist(vec3(0.6, 0.5, 0.5)), 0.0, 1e-12);
  double volume = 0.0;
  for (int type : {PENTA_6, TETRA_4})
    for (element* e : elements_of(other.mesh, type)) {
      EXPECT_GT(element_volume(e), 0.0);
      volume += element_volume(e);
    }
  // With each volume positive, a sum of 1 rules out a piece that is missing or counted twice.
  EXPECT_NEAR(volume, 1.0, 1e-12);
  block edges(1, 1, 1, false);
  hexa_edge_tetras(edges.mesh, elements_of(edges.mesh, HEXA_8)[0]);
  EXPECT_EQ(edges.mesh.n_elements(TETRA_4), 24);
  for (element* t : elements_of(edges.mesh, TETRA_4)) EXPECT_GE(element_volume(t), 0.0);
}

TEST(HexaRepairMaxAngle, FlatBoundaryCornerMovesAwayFromTheFaceDiagonal) {
  block right(2, 2, 2);
  const vec3 before = position(right.at(1, 0, 0));
  smooth_max_angles(right.mesh, 3.12413936106985, 3);
  // The angles at this vertex are right angles, far below the limit just under pi, so it may not
  // move at all.
  EXPECT_EQ(position(right.at(1, 0, 0)).dist(before), 0.0);
  // Corner 1 of the hexa [0, 1]^3 in the flat plane of its neighbours along y.
  block flat(1, 1, 1, false);
  // Corner 1 is at (1, 0, 0), and its neighbours 0 and 3 are now at (1, -1, 0) and (1, 1, 0). The
  // edges to them point in opposite directions, so the face angle is pi.
  flat.v[0]->set_position(vec3(1, -1, 0));
  element* h = elements_of(flat.mesh, HEXA_8)[0];
  base_vertex* face[3];
  EXPECT_NEAR(corner_max_face_angle(h, 1, face), 3.14159265358979323846, 1e-12);
  // The third vertex returned is the one diagonally across the face, from which the smoothing
  // pushes the corner away.
  EXPECT_EQ(face[2], flat.v[2]);
  const vec3 p = position(flat.v[1]), d = position(flat.v[2]);
  smooth_max_angles(flat.mesh, 3.12413936106985, 1);
  // One pass stretches the diagonal by 2 percent: from d = (0, 1, 0), the corner (1, 0, 0) goes to
  // (1.02, -0.02, 0).
  EXPECT_NEAR(position(flat.v[1]).dist(d + (p - d) * 1.02), 0.0, 1e-12);
}

}  // namespace
}  // namespace gridbrick
