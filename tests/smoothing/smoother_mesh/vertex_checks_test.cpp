#include "smoothing/smoother_mesh/vertex_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mesh/element.h"
#include "smoothing/smoother_mesh/face_orientation.h"
#include "smoothing/smoother_mesh/ring_geometry.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

namespace gridbrick {
namespace {

std::string& log_text() {
  static std::string text;
  return text;
}

int log_printer(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  log_text() += buf;
  return n;
}

struct Mesh {
  smoother_mesh m;
  std::vector<base_vertex*> v;
  Mesh() { log_text().clear(); }
  base_vertex* at(double x, double y, double z) {
    base_vertex* p = m.new_vertex();
    p->set_number(int(v.size()));
    p->set_position(vec3(x, y, z));
    v.push_back(p);
    return p;
  }
  element* add(int type, std::vector<base_vertex*> nodes) {
    element* e = m.new_element(type);
    e->connect(nodes.data(), m.n_elements(0), 1);
    return e;
  }
};

// The face (0,0,0) (1,0,0) (0,1,0) with the tetrahedra the test puts on it.
struct FaceFixture : Mesh {
  base_vertex *p, *q, *r;
  FaceFixture() : p(at(0, 0, 0)), q(at(1, 0, 0)), r(at(0, 1, 0)) {}
  element* tet(base_vertex* apex) { return add(TETRA_4, {p, q, r, apex}); }
};

TEST(FaceOrientation, OppositeSidesPassAndOneSideBeyondTheToleranceIsMarked) {
  struct Case {
    double z1;
    int want;
  };
  for (Case c : {Case{-1.0, 0}, Case{0.5, 1}, Case{1e-5, 0}, Case{2e-4, 1}}) {
    FaceFixture f;
    base_vertex* o[2] = {f.at(0, 0, 1), f.at(0.2, 0.2, c.z1)};
    element* e[2] = {f.tet(o[0]), f.tet(o[1])};
    int budget = 20;
    EXPECT_EQ(check_face_orientation1(f.p, f.q, f.r, 2, o, e, 1e-4, nullptr, &budget, log_printer, 1, nullptr,
                                      nullptr, nullptr),
              c.want)
        << c.z1;
    EXPECT_EQ(e[0]->mark(), c.want);
    EXPECT_EQ(e[1]->mark(), c.want);
    EXPECT_EQ(budget, 20 - c.want);
    if (c.want)
      EXPECT_EQ(log_text(),
                "cells near 0.000000 0.000000 0.000000 occupy the same volume\ncells " + std::to_string(e[0]->number()) +
                    " and " + std::to_string(e[1]->number()) + "\nface node numbers 0 1 2\nopposite vertices 3 4\n");
    else
      EXPECT_EQ(log_text(), "");
  }
}

TEST(FaceOrientation, ElementsThatDoNotHoldTheFaceAreAnInternalError) {
  FaceFixture f;
  base_vertex* o[2] = {f.at(0, 0, 1), f.at(0.2, 0.2, 0.5)};
  element* e[2] = {f.tet(o[0]), f.add(TETRA_4, {f.p, f.q, f.at(5, 5, 5), o[1]})};
  int budget = 20;
  EXPECT_EQ(check_face_orientation1(f.p, f.q, f.r, 2, o, e, 1e-4, nullptr, &budget, log_printer, 1, nullptr, nullptr,
                                    nullptr),
            0);
  EXPECT_EQ(log_text(), "internal error in check_face_orientation1\n");
  EXPECT_EQ(e[0]->mark(), 0);
}

TEST(FaceOrientation, ADoubledTetrahedronIsListedOnceAndBothAreBlamed) {
  FaceFixture f;
  base_vertex* apex = f.at(0, 0, 1);
  element* a = f.tet(apex);
  element* b = f.tet(apex);
  element* e[2] = {a, b};
  base_vertex* o[2] = {apex, apex};
  face_check_state state;
  int n_bad = 0;
  element** bad = nullptr;
  state.bad_count = &n_bad;
  state.bad_list = &bad;
  int budget = 20, n_dup = 0;
  element* dup[FACE_CHECK_MAX_DUPLICATES];
  for (int pass = 0; pass < 2; ++pass)
    EXPECT_EQ(check_face_orientation1(f.p, f.q, f.r, 2, o, e, 1e-4, nullptr, &budget, log_printer, 1, &n_dup, dup,
                                      &state),
              1);
  EXPECT_EQ(log_text(), "two elements at 0 1 2 3\ntwo elements at 0 1 2 3\n");
  ASSERT_EQ(n_dup, 1);
  EXPECT_EQ(dup[0], f.p->find_tetra(f.q, f.r, apex));
  ASSERT_EQ(n_bad, 4);
  EXPECT_EQ(bad[0], a);
  EXPECT_EQ(bad[1], b);
  std::free(bad);
}

TEST(FaceOrientation, AnOpenFaceIsReportedUnlessAShellCoversItAndTheBudgetCountsOnBelowZero) {
  FaceFixture f;
  base_vertex* apex = f.at(0, 0, 1);
  element* e[1] = {f.tet(apex)};
  base_vertex* o[1] = {apex};
  element* shell = f.add(TRI_3, {f.p, f.q, f.r});
  face_check_state state;
  int n_bad = 0;
  element** bad = nullptr;
  state.bad_count = &n_bad;
  state.bad_list = &bad;
  int budget = 1;
  EXPECT_EQ(check_face_orientation1(f.p, f.q, f.r, 1, o, e, 1e-4, shell, &budget, log_printer, 1, nullptr, nullptr,
                                    &state),
            0);
  EXPECT_EQ(budget, 1);
  EXPECT_EQ(log_text(), "");
  for (int k = 0; k < 2; ++k)
    EXPECT_EQ(check_face_orientation1(f.p, f.q, f.r, 1, o, e, 1e-4, nullptr, &budget, log_printer, 1, nullptr,
                                      nullptr, &state),
              0);
  EXPECT_EQ(budget, -1);
  EXPECT_EQ(log_text(), "face at 0 1 2 has one volume\nneighbor and no shell element\nvt1 loc = 0 0 0\n");
  EXPECT_EQ(n_bad, 2);
  state.skip_open_faces = 1;
  EXPECT_EQ(check_face_orientation1(f.p, f.q, f.r, 1, o, e, 1e-4, nullptr, &budget, log_printer, 1, nullptr, nullptr,
                                    &state),
            0);
  EXPECT_EQ(budget, -1);
  std::free(bad);
}

TEST(FaceOrientation, ACrowdedFaceHandsItsMostOpenTetrahedronToTheDuplicateList) {
  FaceFixture f;
  base_vertex* o[3] = {f.at(0.2, 0.2, -1), f.at(0.2, 0.2, 1), f.at(0.3, 0.3, 0.5)};
  element* e[3] = {f.tet(o[0]), f.tet(o[1]), f.tet(o[2])};
  // The first tetrahedron above the face gets a shell on one of its other faces: it is less open.
  f.add(TRI_3, {f.p, f.q, o[1]});
  EXPECT_EQ(face_contact_score(e[1]), 10 + 1);
  EXPECT_EQ(face_contact_score(e[2]), 1);
  EXPECT_EQ(pick_duplicate(2, &e[1]), e[2]);

  int budget = 20;
  EXPECT_EQ(check_face_orientation1(f.p, f.q, f.r, 3, o, e, 1e-4, nullptr, &budget, log_printer, 0, nullptr, nullptr,
                                    nullptr),
            1);
  EXPECT_EQ(log_text(), "3 elements at face near 0.000000 0.000000 0.000000\n");

  int n_dup = 0;
  element* dup[FACE_CHECK_MAX_DUPLICATES];
  EXPECT_EQ(check_face_orientation1(f.p, f.q, f.r, 3, o, e, 1e-4, nullptr, &budget, log_printer, 1, &n_dup, dup,
                                    nullptr),
            1);
  ASSERT_EQ(n_dup, 1);
  EXPECT_EQ(dup[0], e[2]);
  // Once listed it is no longer counted: one tetrahedron above is left and the face passes.
  EXPECT_EQ(check_face_orientation1(f.p, f.q, f.r, 3, o, e, 1e-4, nullptr, &budget, log_printer, 1, &n_dup, dup,
                                    nullptr),
            0);
  EXPECT_EQ(n_dup, 1);
}

TEST(FaceOrientation, ACrowdedFaceWithAPyramidNamesTheTypes) {
  FaceFixture f;
  base_vertex* o[3] = {f.at(0.2, 0.2, -1), f.at(0.2, 0.2, 1), f.at(1, 1, 0)};
  element* e[3] = {f.tet(o[0]), f.tet(o[1]), f.add(PYRA_5, {f.q, f.p, f.r, o[2], f.at(0.4, 0.4, 1)})};
  face_check_state state;
  int n_bad = 0;
  element** bad = nullptr;
  state.bad_count = &n_bad;
  state.bad_list = &bad;
  int budget = 20;
  EXPECT_EQ(check_face_orientation1(f.p, f.q, f.r, 3, o, e, 1e-4, nullptr, &budget, log_printer, 1, nullptr, nullptr,
                                    &state),
            1);
  EXPECT_EQ(log_text(), "3 elements at face 0 1 2, not all tets\n TETRA_4 TETRA_4 PYRA_5\n");
  ASSERT_EQ(n_bad, 1);
  EXPECT_EQ(bad[0], e[2]);
  std::free(bad);
}

TEST(VertexFace, ResultsByWhatLiesOnTheFace) {
  struct Case {
    std::vector<double> apex_z;  // one tetrahedron per entry
    bool triangle;
    int want;
    const char* message;
  };
  for (const Case& c : {Case{{1.0}, true, 0, ""}, Case{{1.0}, false, 1, "open face encountered at 0 1 2\n"},
                        Case{{1.0, -1.0}, false, 0, ""},
                        Case{{1.0, 0.5}, false, 3, "cells near 0.000000 0.000000 0.000000 occupy the same volume\n"},
                        Case{{1.0, -1.0, 0.5, -0.5, 0.25}, false, 2, "more than 4 tets at face 0 1 2\n"}}) {
    FaceFixture f;
    std::vector<element*> tets;
    for (double z : c.apex_z) tets.push_back(f.tet(f.at(0.2, 0.2, z)));
    if (c.triangle) f.add(TRI_3, {f.p, f.q, f.r});
    base_vertex* face[3] = {f.p, f.q, f.r};
    element* out[2] = {nullptr, nullptr};
    EXPECT_EQ(check_vertex_face(face, out, 0.01, log_printer), c.want) << c.apex_z.size();
    // The message, or its first line.
    EXPECT_EQ(log_text().substr(0, std::string(c.message).size()), c.message);
    if (*c.message == 0) {
      EXPECT_EQ(log_text(), "");
    }
    if (c.want != 1) {
      EXPECT_TRUE(out[0] == tets[0] || out[0] == tets.back());
    }
  }
}

// A vertex at the origin with the eight tetrahedra of an octahedron around it; their outer faces
// are covered by triangles. upper_only keeps the four above z = 0 (the vertex is then on an open
// boundary whose faces close around it).
struct Ball : Mesh {
  base_vertex* c;
  base_vertex* axis[6];
  explicit Ball(bool upper_only) {
    c = at(0, 0, 0);
    const double d[6][3] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int k = 0; k < 6; ++k) axis[k] = at(d[k][0], d[k][1], d[k][2]);
    for (int pole = 4; pole < (upper_only ? 5 : 6); ++pole)
      for (int k = 0; k < 4; ++k) {
        base_vertex* a = axis[k];
        base_vertex* b = axis[(k + 1) % 4];
        add(TETRA_4, {c, a, b, axis[pole]});
        add(TRI_3, {a, b, axis[pole]});
      }
  }
};

TEST(VertexOrientation, ClosedAndOpenBallsPassAndAnInvertedOneFails) {
  for (bool upper : {false, true}) {
    Ball b(upper);
    EXPECT_EQ(check_vertex_orientation(b.c, log_printer), 0) << upper;
    // The open half names each of its four open faces at the vertex.
    EXPECT_EQ(log_text().size(), upper ? 4 * std::string("open face encountered at 0 1 2\n").size() : 0);
  }
  Ball b(false);
  // Pushed out through the top: the tetrahedra under the top faces fold over them.
  b.c->set_position(vec3(0.1, 0.1, 1.5));
  EXPECT_EQ(check_vertex_orientation(b.c, nullptr), 1);
}

TEST(VertexOrientation, OpenFacesMustCloseIntoOneLoopAroundTheVertex) {
  // Pushed below its rim the vertex still has one loop of open faces: a boundary dent is fine.
  Ball b(true);
  b.c->set_position(vec3(0, 0, -0.5));
  EXPECT_EQ(check_vertex_orientation(b.c, nullptr), 0);
  // Two covered tetrahedra that touch only at the vertex: two loops.
  Mesh pinch;
  base_vertex* c = pinch.at(0, 0, 0);
  for (double s : {1.0, -1.0}) {
    base_vertex* a = pinch.at(s, 0, 0);
    base_vertex* d = pinch.at(0, s, 0);
    base_vertex* e = pinch.at(0, 0, s);
    pinch.add(TETRA_4, {c, a, d, e});
    pinch.add(TRI_3, {a, d, e});
  }
  EXPECT_EQ(check_vertex_orientation(c, nullptr), 1);
  // Without the second tetrahedron the one loop closes.
  element* e;
  (void)vertex_incidence_first(c, e);
  e->disconnect(0);
  pinch.m.free_element(e);
  EXPECT_EQ(check_vertex_orientation(c, nullptr), 0);
}

// The faces at a vertex may be read off the vertex's own list, in another order than the face
// search's (from the face's last vertex). Where the order shows, as in the report of two
// tetrahedra on one side of a face, they come in the face search's order.
TEST(VertexOrientation, TwoTetrahedraOnOneSideAreNamedInTheOrderOfTheFaceSearch) {
  Mesh m;
  base_vertex* c = m.at(0, 0, 0);
  base_vertex* a = m.at(1, 0, 0);
  base_vertex* b = m.at(0, 1, 0);
  base_vertex* x = m.at(0.2, 0.2, 1);
  base_vertex* y = m.at(0.3, 0.3, 0.5);
  base_vertex* z = m.at(5, 5, 5);
  element* A = m.add(TETRA_4, {z, a, b, x});
  element* B = m.add(TETRA_4, {c, a, b, y});
  A->replace_vertex(z, c);
  // c's list now starts with A, b's with B.
  ASSERT_EQ(c->first(), A);
  ASSERT_EQ(b->first(), B);
  EXPECT_EQ(check_vertex_orientation(c, log_printer), 1);
  // Named by their vertices off the face: y is B's, x is A's.
  const std::string search_order = "opposite vertices " + std::to_string(y->number()) + " " + std::to_string(x->number()) + "\n";
  const std::string list_order = "opposite vertices " + std::to_string(x->number()) + " " + std::to_string(y->number()) + "\n";
  EXPECT_NE(log_text().find(search_order), std::string::npos) << log_text();
  EXPECT_EQ(log_text().find(list_order), std::string::npos) << log_text();
}

// Every face at the vertex is met from both of its tetrahedra. Whether the vertex sits well inside
// its ball or folds some of its tetrahedra over their faces, the check reports what a search of
// each face from each tetrahedron, in the vertex's list order, reports: a face that fails is named
// from both sides, and one found clean from one side is clean from the other.
TEST(VertexOrientation, ReportsEachFaceFromEachOfItsTetrahedra) {
  const double places[][3] = {{0, 0, 0}, {0.2, -0.1, 0.3}, {0.1, 0.1, 1.5}, {0.9, 0.05, 0}, {-0.3, 0.6, -0.7}};
  for (const auto& x : places) {
    Ball b(false);
    b.c->set_position(vec3(x[0], x[1], x[2]));
    log_text().clear();
    int expected = 0;
    element* e;
    for (int i = vertex_incidence_first(b.c, e); e; i = vertex_incidence_next(e, i)) {
      base_vertex* a[3] = {e->vert((i + 1) % 4), e->vert((i + 2) % 4), e->vert((i + 3) % 4)};
      if (check_vertex_face(a, nullptr, 0.01, log_printer)) expected = 1;
      for (int k = 0; k < 3; ++k) {
        base_vertex* f[3] = {b.c, a[k], a[(k + 1) % 3]};
        const int r = check_vertex_face(f, nullptr, 0.01, log_printer);
        if (r != 0) expected = 1;
      }
    }
    const std::string searched = log_text();
    log_text().clear();
    EXPECT_EQ(check_vertex_orientation(b.c, log_printer), expected) << x[0] << " " << x[1] << " " << x[2];
    EXPECT_EQ(log_text(), searched) << x[0] << " " << x[1] << " " << x[2];
  }
}

TEST(VertexOrientation, WildCoordinatesAndCloseNeighboursFailAtOnce) {
  Ball b(false);
  b.c->set_position(vec3(0, 1e10, 0));
  EXPECT_EQ(check_vertex_orientation(b.c, log_printer), 1);
  EXPECT_EQ(log_text(), "bad value in check_vertex_orientation\n");
  b.c->set_position(vec3(1 + 1e-9, 0, 0));
  EXPECT_EQ(check_vertex_orientation(b.c, nullptr), 1);
}

TEST(EdgeDihedralSum, ClosedRingsOpenFansPyramidsAndSplitFans) {
  constexpr double kPi = 3.14159265358979;
  Ball closed(false);
  int not_loop = -1;
  EXPECT_FLOAT_EQ(edge_dihedral_sum(closed.c, closed.axis[4], &not_loop), float(2 * kPi));
  EXPECT_EQ(not_loop, 0);
  Ball open(true);
  EXPECT_NEAR(edge_dihedral_sum(open.c, open.axis[0], &not_loop), kPi, 1e-5);
  EXPECT_NEAR(edge_dihedral_sum(open.c, open.axis[4], &not_loop), 2 * kPi, 1e-5);

  // Two tetrahedra on one edge that share no face: two fans.
  Mesh split;
  base_vertex* a = split.at(0, 0, 0);
  base_vertex* b = split.at(0, 0, 1);
  split.add(TETRA_4, {a, b, split.at(1, 0, 0), split.at(1, 1, 0)});
  split.add(TETRA_4, {a, b, split.at(-1, 0, 0), split.at(-1, -1, 0)});
  EXPECT_FLOAT_EQ(edge_dihedral_sum(a, b, &not_loop), float(3 * kPi));
  EXPECT_EQ(not_loop, 1);

  // A pyramid on the edge from its apex to a base corner continues the fan of a tetrahedron.
  Mesh py;
  base_vertex* base[4] = {py.at(0, 0, 0), py.at(1, 0, 0), py.at(1, 1, 0), py.at(0, 1, 0)};
  base_vertex* apex = py.at(0.5, 0.5, 1);
  base_vertex* x = py.at(0.5, -1, 0.5);
  py.add(PYRA_5, {base[0], base[1], base[2], base[3], apex});
  py.add(TETRA_4, {apex, base[0], base[1], x});
  base_vertex* chain[3] = {x, base[1], base[3]};
  EXPECT_FLOAT_EQ(edge_dihedral_sum(apex, base[0], &not_loop), ring_dihedral_sum(apex, base[0], 2, chain));
  EXPECT_EQ(not_loop, 0);
  // The pyramid's base edge is not one its apex stands on.
  EXPECT_FLOAT_EQ(edge_dihedral_sum(base[0], base[1], nullptr), float(3 * kPi));
}

}  // namespace
}  // namespace gridbrick
