/*
 * Checks the overlap queries for a tetrahedron against the mesh around it, and the edits that
 * close an open edge ring, remove a flat tetrahedron and free a curve vertex. Points owns the mesh
 * and makes its vertices and elements; Fan builds an open ring on top of it. Query tetrahedra are
 * bare arrays of four vertices and are never connected, so one query cannot become an obstacle for
 * the next.
 */
#include "smoothing/smoother_mesh/tet_overlap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh/element_type.h"
#include "mesh/find_edge_neighbors.h"
#include "smoother_mesh/edits/mesh_validity.h"
#include "smoothing/smoother_mesh/edits/gap_filling.h"
#include "smoothing/smoother_mesh/ring_geometry.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

namespace gridbrick {
namespace {

struct Points {
  smoother_mesh m;
  std::vector<base_vertex*> v;
  // Dimension 3 marks an inner node, 2 one on the shell and 1 one on a curve; the edits below
  // decide by it.
  base_vertex* add(double x, double y, double z, int dim = 3) {
    base_vertex* p = m.new_vertex();
    p->set_position(vec3(x, y, z));
    p->set_dim(dim);
    v.push_back(p);
    return p;
  }
  // Swaps the last two corners when the volume is negative, so callers may give the corners in any
  // order and still get a positive element.
  element* tet(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d, int id = 1) {
    base_vertex* n[4] = {a, b, c, d};
    if (test::signed_volume6(n) < 0) std::swap(n[2], n[3]);
    element* e = m.new_element(TETRA_4);
    e->connect(n, e->number(), id);
    return e;
  }
  element* bar(base_vertex* a, base_vertex* b) {
    base_vertex* n[2] = {a, b};
    element* e = m.new_element(BAR_2);
    e->connect(n, e->number(), 1);
    return e;
  }
};

// The query lists the corners in reverse, so the match must not depend on their order.
TEST(TetOverlap, ATetrahedronOnTheSameFourVerticesOverlaps) {
  Points p;
  base_vertex* a = p.add(0, 0, 0);
  base_vertex* b = p.add(1, 0, 0);
  base_vertex* c = p.add(0, 1, 0);
  base_vertex* d = p.add(0, 0, 1);
  element* t = p.tet(a, b, c, d);
  base_vertex* q[4] = {d, c, b, a};
  EXPECT_EQ(tet_overlaps_mesh(q), t);
}

TEST(TetOverlap, AFaceNeighbourOverlapsOnlyOnTheSameSide) {
  struct Case {
    double apex_z;
    bool overlaps;
  };
  // The existing apex is at height 1. An apex at -1 lies across the shared face; 0.5 and 2 lie on
  // its side, one lower and one higher than the existing apex.
  for (const Case& k : {Case{-1.0, false}, Case{0.5, true}, Case{2.0, true}}) {
    Points p;
    base_vertex* a = p.add(0, 0, 0);
    base_vertex* b = p.add(1, 0, 0);
    base_vertex* c = p.add(0, 1, 0);
    base_vertex* d = p.add(0.2, 0.2, 1);
    p.tet(a, b, c, d);
    base_vertex* e = p.add(0.3, 0.3, k.apex_z);
    base_vertex* q[4] = {a, b, c, e};
    EXPECT_EQ(tet_overlaps_mesh(q) != nullptr, k.overlaps) << k.apex_z;
  }
}

// The first cone is the positive octant and the second the negative one. The three directions of
// the third have positive coordinates only, so it lies wholly inside the first.
TEST(TetOverlap, CornerConesApartOrInterpenetrating) {
  Points p;
  base_vertex* v = p.add(0, 0, 0);
  base_vertex* a[3] = {p.add(1, 0, 0), p.add(0, 1, 0), p.add(0, 0, 1)};
  base_vertex* apart[3] = {p.add(-1, 0, 0), p.add(0, -1, 0), p.add(0, 0, -1)};
  base_vertex* into[3] = {p.add(1, 1, 1), p.add(1, 0.2, 0.2), p.add(0.2, 1, 0.2)};
  EXPECT_FALSE(corner_cones_overlap(v, a, apart));
  EXPECT_TRUE(corner_cones_overlap(v, a, into));
  // Sharing only v and lying in the same octant cannot be told apart by a face plane.
  p.tet(v, a[0], a[1], a[2]);
  base_vertex* q[4] = {v, into[0], into[1], into[2]};
  EXPECT_NE(tet_overlaps_mesh(q), nullptr);
  base_vertex* r[4] = {v, apart[0], apart[1], apart[2]};
  EXPECT_EQ(tet_overlaps_mesh(r), nullptr);
}

// Seen along the edge, x spans 0 to 90 degrees, y 180 to 270 and z 45 to 135, so x and z share 45
// degrees. The swapped call shows that the order of the pairs does not matter.
TEST(TetOverlap, WingsOfTwoTrianglePairsOnOneEdge) {
  Points p;
  base_vertex* e[2] = {p.add(0, 0, 0), p.add(0, 0, 1)};
  base_vertex* x[2] = {p.add(1, 0, 0.5), p.add(0, 1, 0.5)};    // quarter wedge
  base_vertex* y[2] = {p.add(-1, 0, 0.5), p.add(0, -1, 0.5)};  // the opposite quarter
  base_vertex* z[2] = {p.add(1, 1, 0.5), p.add(-1, 1, 0.5)};   // straddles x's wing
  EXPECT_EQ(wings_overlap(e, x, y), 0);
  EXPECT_EQ(wings_overlap(e, x, z), 1);
  EXPECT_EQ(wings_overlap(e, z, x), 1);
}

TEST(TetOverlap, HexahedronCornerAndFaceDiagonal) {
  Points p;
  base_vertex* c[8];
  // The bits of k are the coordinates, which is the store's corner order: 3 is (1, 1, 0) and 7 is
  // (1, 1, 1), opposite corner 0.
  for (int k = 0; k < 8; ++k) c[k] = p.add(k & 1, k >> 1 & 1, k >> 2 & 1);
  element* h = p.m.new_element(HEXA_8);
  h->connect(c, h->number(), 1);
  // A tetrahedron outside the hexahedron at its corner 0 does not overlap it ...
  base_vertex* out[4] = {c[0], p.add(-1, 0, 0), p.add(0, -1, 0), p.add(0, 0, -1)};
  EXPECT_EQ(tet_overlaps_mesh(out), nullptr);
  // ... one through its opposite corner does, and so does one lying on a face diagonal inside.
  base_vertex* through[4] = {c[0], c[7], p.add(-1, 0, 0), p.add(0, -1, 0)};
  EXPECT_EQ(tet_overlaps_mesh(through), h);
  // Corners 0 and 3 span the diagonal of the bottom face, which is no edge of the hexahedron; the
  // other two nodes are inside it.
  base_vertex* inside[4] = {c[0], c[3], p.add(0.5, 0.5, 0.5), p.add(0.6, 0.3, 0.5)};
  EXPECT_EQ(tet_overlaps_mesh(inside), h);
  // Against a face of the hexahedron, outside it: no overlap.
  base_vertex* against[4] = {c[0], c[1], c[2], p.add(0.5, 0.5, -1)};
  EXPECT_EQ(tet_overlaps_mesh(against), nullptr);
}

// Tetrahedra (e0, e1, r_k, r_k+1) of an open fan around the z axis through angle (degrees).
struct Fan : Points {
  base_vertex* e0;
  base_vertex* e1;
  std::vector<base_vertex*> ring;
  // n tetrahedra need n + 1 ring vertices, as the ring does not close. With n = 3 and 270 degrees
  // they stand at 0, 90, 180 and 270.
  Fan(int n, double degrees) {
    e0 = add(0, 0, 0, 2);
    e1 = add(0, 0, 1, 2);
    for (int k = 0; k <= n; ++k) {
      const double t = degrees * M_PI / 180.0 * k / n;
      ring.push_back(add(std::cos(t), std::sin(t), 0.5, 2));
    }
    for (int k = 0; k < n; ++k) tet(e0, e1, ring[std::size_t(k)], ring[std::size_t(k + 1)]);
  }
  // Counts the tetrahedra around the axis edge. The vertex array has two places more than the
  // element array because an open ring has more vertices than tetrahedra.
  int ring_size() {
    element* tets[MAX_TETS];
    base_vertex* r[MAX_TETS + 2];
    element* others[MAX_TETS];
    int no = 0, open = 0, err = 0;
    return find_edge_neighbors(e0, e1, 1000, tets, r, &no, others, &open, &err);
  }
};

TEST(GapFilling, ClosesAWideOpenRingOnly) {
  struct Case {
    int n;
    double degrees;
    bool closed;
  };
  // pi + 0.1 is about 185.7 degrees.
  for (const Case& k : {Case{3, 270.0, true}, Case{2, 180.0, false}, Case{2, 185.0, false}}) {
    Fan f(k.n, k.degrees);
    element* t = fill_edge_gap(f.e0, f.e1, 0.0f, 0, &f.m);
    EXPECT_EQ(t != nullptr, k.closed) << k.degrees;
    if (!t) continue;
    // The n tetrahedra of the fan plus the new one.
    EXPECT_EQ(f.ring_size(), k.n + 1);
    EXPECT_EQ(test::validity(f.m, f.v), "");
  }
}

TEST(GapFilling, AFlatTetrahedronWithAnInnerNodeIsKept) {
  Points p;
  base_vertex* a = p.add(0, 0, 0, 2);
  base_vertex* b = p.add(1, 0, 0, 2);
  base_vertex* c = p.add(0, 1, 0, 2);
  // The height of 1e-4 makes the element nearly flat, so only the dimension of d decides between
  // the two calls.
  base_vertex* d = p.add(0.3, 0.3, 1e-4, 3);
  element* t = p.tet(a, b, c, d);
  EXPECT_FALSE(remove_flat_tet(t));
  d->set_dim(2);
  // All on the shell now: the edge (a, b) has the open ring of one flat tetrahedron folded onto
  // itself, so it goes back to the store.
  EXPECT_TRUE(remove_flat_tet(t));
  EXPECT_EQ(test::elements_of(p.m, TETRA_4).size(), 0u);
}

// Two bars stay and v keeps dimension 1. With one or three, all bars go and v becomes a shell
// vertex of dimension 2.
TEST(GapFilling, FreeingACurveVertexKeepsExactlyTwoBars) {
  for (int bars : {1, 2, 3}) {
    Points p;
    base_vertex* v = p.add(0, 0, 0, 1);
    for (int k = 0; k < bars; ++k) p.bar(v, p.add(k + 1, 0, 0, 1));
    free_vertex_for_removal(v, &p.m);
    const std::size_t left = test::elements_of(p.m, BAR_2).size();
    EXPECT_EQ(left, bars == 2 ? 2u : 0u) << bars;
    EXPECT_EQ(v->dim(), bars == 2 ? 1 : 2) << bars;
  }
}

}  // namespace
}  // namespace gridbrick
