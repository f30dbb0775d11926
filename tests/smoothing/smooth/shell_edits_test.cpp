// The edits of the surface smoother on minimal shells: degree control, local repairs, the
// moving-node relocation, the quad patterns and the worst-element selection.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "smoothing/smooth/moving_node.h"
#include "smoothing/smooth/shell_degree.h"
#include "smoothing/smooth/shell_patterns.h"
#include "smoothing/smooth/shell_repairs.h"
#include "smoothing/smooth/shell_worst.h"
#include "smoothing/smooth/surface_smoothing.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "smooth/shell_fixture.h"

namespace gridbrick {
namespace {

constexpr double pi = 3.14159265358979323846;

int incident(const base_vertex* v, int type) {
  int n = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) n += e->type() == type;
  return n;
}

bool has_edge(base_vertex* a, base_vertex* b) {
  element* e;
  for (int i = vertex_incidence_first(a, e); e; i = vertex_incidence_next(e, i))
    if ((e->type() == TRI_3 || e->type() == QUAD_4) && e->has_edge(a, b)) return true;
  return false;
}

std::set<const base_vertex*> corners_of(const element* e) {
  std::set<const base_vertex*> s;
  for (int k = 0; k < e->n_verts(); ++k) s.insert(e->vert(k));
  return s;
}

// Every shell element of the mesh faces +z.
int flipped(std_mesh& m) { return stats_of(m).flipped; }

class ShellEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_log().clear();
    set_shell_hooks();
  }
  void TearDown() override { pj_delete_model(0); }
  model_dir dir;
};

// ---- degree control ----------------------------------------------------------------------------

TEST_F(ShellEdits, DegreeSwapNeedsTwoHighEndsOrALowApex) {
  struct swap_case {
    int da, db, dc;
    bool swapped;
  };
  for (const swap_case c : {swap_case{7, 7, 5, true}, swap_case{7, 6, 6, false}}) {
    SCOPED_TRACE(std::to_string(c.da) + " " + std::to_string(c.db) + " " + std::to_string(c.dc));
    std_mesh m;
    base_vertex* a = add_vertex(m, 0, 0, 0, 2);
    base_vertex* b = add_vertex(m, 2, 0, 0, 2);
    base_vertex* top = add_vertex(m, 1, 0.5, 0, 2);
    base_vertex* bottom = add_vertex(m, 1, -0.5, 0, 2);
    element* t = add_tri(m, a, b, top);
    add_tri(m, b, a, bottom);
    give_record(a, SHELL_NODE_CLOSED, c.da);
    give_record(b, SHELL_NODE_CLOSED, c.db);
    give_record(top, SHELL_NODE_CLOSED, c.dc);
    degree_pass_ctx ctx{&m, nullptr, 1e-4f, 0, 0};
    swap_for_degree(t, &ctx);
    EXPECT_EQ(has_edge(a, b), !c.swapped);
    EXPECT_EQ(has_edge(top, bottom), c.swapped);
    EXPECT_EQ(flipped(m), 0);
    drop_records(m);
  }
}

// A flat fan of nine triangles around a centre node.
struct nine_fan {
  std_mesh m;
  base_vertex* centre;
  std::vector<base_vertex*> rim;
  std::vector<element*> tris;
  nine_fan() {
    centre = add_vertex(m, 0.5, 0.5, 0, 2);
    for (int k = 0; k < 9; ++k) {
      const double a = 2 * pi * k / 9;
      rim.push_back(add_vertex(m, 0.5 + 0.4 * std::cos(a), 0.5 + 0.4 * std::sin(a), 0, 2));
    }
    for (int k = 0; k < 9; ++k) tris.push_back(add_tri(m, centre, rim[std::size_t(k)], rim[std::size_t((k + 1) % 9)]));
    give_record(centre, SHELL_NODE_SELECTED | SHELL_NODE_CLOSED, 9);
    for (base_vertex* r : rim) give_record(r, SHELL_NODE_SELECTED, 4);
  }
};

TEST_F(ShellEdits, DegreeNineNodeIsSplitUnlessABarOrAFrozenNeighbourStops) {
  ASSERT_EQ(load_model(square_wall_path()), 0) << shell_log();
  struct split_case {
    const char* name;
    bool third_bar;
    bool frozen_neighbour;
    bool split;
  };
  const split_case cases[] = {
      {"free", false, false, true},
      {"third bar", true, false, false},
      {"frozen neighbour", false, true, false},
  };
  for (const split_case& c : cases) {
    SCOPED_TRACE(c.name);
    nine_fan f;
    element_selector sel;
    if (c.third_bar)
      for (int k = 0; k < 3; ++k) add_bar(f.m, f.centre, f.rim[std::size_t(3 * k)]);
    if (c.frozen_neighbour) {
      f.tris[4]->set_id(2);
      sel.freeze_family(2);
    }
    const int before = f.m.n_vertices();
    degree_pass_ctx ctx{&f.m, c.frozen_neighbour ? &sel : nullptr, 1e-4f, 0, 0};
    split_high_degree(f.centre, &ctx);
    if (c.split) {
      ASSERT_EQ(f.m.n_vertices(), before + 1);
      base_vertex* added = all_vertices(f.m).back();
      EXPECT_LT(incident(f.centre, TRI_3), 9);
      EXPECT_LT(incident(added, TRI_3), 9);
      EXPECT_GE(incident(added, TRI_3), 3);
      EXPECT_EQ(flipped(f.m), 0);
    } else {
      EXPECT_EQ(f.m.n_vertices(), before);
      EXPECT_EQ(incident(f.centre, TRI_3), 9);
    }
    drop_records(f.m);
  }
}

TEST_F(ShellEdits, TwoFlatDegreeFiveNodesAreCollapsed) {
  std_mesh m;
  base_vertex* p = add_vertex(m, 0.4, 0.5, 0, 2);
  base_vertex* q = add_vertex(m, 0.6, 0.5, 0, 2);
  base_vertex* a = add_vertex(m, 0.5, 0.8, 0, 1);
  base_vertex* b = add_vertex(m, 0.5, 0.2, 0, 1);
  base_vertex* c1 = add_vertex(m, 0.2, 0.75, 0, 1);
  base_vertex* c2 = add_vertex(m, 0.2, 0.25, 0, 1);
  base_vertex* d1 = add_vertex(m, 0.8, 0.75, 0, 1);
  base_vertex* d2 = add_vertex(m, 0.8, 0.25, 0, 1);
  element* t = add_tri(m, p, q, a);
  add_tri(m, p, a, c1);
  add_tri(m, p, c1, c2);
  add_tri(m, p, c2, b);
  add_tri(m, p, b, q);
  add_tri(m, q, b, d2);
  add_tri(m, q, d2, d1);
  add_tri(m, q, d1, a);
  give_record(p, SHELL_NODE_SELECTED | SHELL_NODE_CLOSED, 5);
  give_record(q, SHELL_NODE_SELECTED | SHELL_NODE_CLOSED, 5);
  give_record(a, SHELL_NODE_SELECTED, 6);
  degree_pass_ctx ctx{&m, nullptr, 1e-4f, 0, 0};
  collapse_low_degree(t, &ctx);
  EXPECT_EQ(m.n_elements(TRI_3), 6);
  EXPECT_EQ(flipped(m), 0);
  drop_records(m);
}

TEST_F(ShellEdits, FlatnessNeedsAtMostTenAlignedTriangles) {
  struct flat_case {
    int n;
    double lift;
    bool flat;
  };
  for (const flat_case c : {flat_case{6, 0.0, true}, flat_case{11, 0.0, false}, flat_case{6, 1.5, false}}) {
    SCOPED_TRACE(c.n);
    std_mesh m;
    base_vertex* v = add_vertex(m, 0, 0, 0, 2);
    std::vector<base_vertex*> rim;
    for (int k = 0; k < c.n; ++k) {
      const double a = 2 * pi * k / c.n;
      rim.push_back(add_vertex(m, std::cos(a), std::sin(a), k == 0 ? c.lift : 0.0, 2));
    }
    for (int k = 0; k < c.n; ++k) add_tri(m, v, rim[std::size_t(k)], rim[std::size_t((k + 1) % c.n)]);
    EXPECT_EQ(shell_is_flat(v), c.flat);
  }
}

// ---- local repairs ------------------------------------------------------------------------------

TEST_F(ShellEdits, QuadWarpedLessThanTenDegreesIsLeftAlone) {
  std_mesh m;
  base_vertex* a = add_vertex(m, 0, 0, 0, 2);
  base_vertex* b = add_vertex(m, 1, 0, 0, 2);
  base_vertex* c = add_vertex(m, 1, 1, 0.05, 2);
  base_vertex* d = add_vertex(m, 0, 1, 0, 2);
  base_vertex* t = add_vertex(m, 0.5, -0.5, 0, 2);
  element* q = add_quad(m, a, b, c, d);
  element* tri = add_tri(m, b, a, t);
  const auto qc = corners_of(q), tc = corners_of(tri);
  repair_quad(q, &m);
  EXPECT_EQ(corners_of(q), qc);
  EXPECT_EQ(corners_of(tri), tc);
}

TEST_F(ShellEdits, DuplicateQuadIsRemoved) {
  std_mesh m;
  base_vertex* a = add_vertex(m, 0, 0, 0, 2);
  base_vertex* b = add_vertex(m, 1, 0, 0, 2);
  base_vertex* c = add_vertex(m, 1, 1, 0, 2);
  base_vertex* d = add_vertex(m, 0, 1, 0, 2);
  element* q = add_quad(m, a, b, c, d);
  add_quad(m, a, b, c, d);
  EXPECT_TRUE(remove_quad_over_quad(q, &m));
  EXPECT_EQ(m.n_elements(QUAD_4), 1);
  EXPECT_EQ(count_of(shell_log(), "removing duplicate quad\n"), 1);
}

TEST_F(ShellEdits, QuadOverATriangleGivesWayToTheOtherHalf) {
  std_mesh m;
  base_vertex* a = add_vertex(m, 0, 0, 0, 2);
  base_vertex* b = add_vertex(m, 1, 0, 0, 2);
  base_vertex* c = add_vertex(m, 1, 1, 0, 2);
  base_vertex* d = add_vertex(m, 0, 1, 0, 2);
  element* q = add_quad(m, a, b, c, d);
  element* tri = add_tri(m, a, b, c);
  EXPECT_TRUE(remove_quad_over_triangle(q, &m));
  EXPECT_EQ(m.n_elements(QUAD_4), 0);
  EXPECT_EQ(corners_of(tri), (std::set<const base_vertex*>{a, c, d}));
  EXPECT_GT(normal_z(tri), 0.0);
}

TEST_F(ShellEdits, NearlyTriangularQuadCollapsesTheRightDiagonal) {
  struct flat_quad_case {
    const char* name;
    // Tensor-order corners c0, c1, c2, c3 (the cycle is c0, c1, c3, c2).
    double p[4][2];
    int diag_a, diag_b;  // the diagonal that must be collapsed
  };
  const flat_quad_case cases[] = {
      {"c3 on edge c0-c1", {{0, 0}, {1, 0}, {0, 1}, {0.5, 0.02}}, 0, 3},
      {"c1 on edge c3-c2", {{0, 0}, {0.5, 0.98}, {0, 1}, {1, 1}}, 1, 2},
  };
  for (const flat_quad_case& c : cases) {
    SCOPED_TRACE(c.name);
    std_mesh m;
    base_vertex* v[4];
    for (int k = 0; k < 4; ++k) v[k] = add_vertex(m, c.p[k][0], c.p[k][1], 0, 2);
    element* q = m.new_element(QUAD_4);
    q->connect(v, q->number(), 1);
    collapse_flat_quad(q, &m);
    // The quad degenerates with its diagonal and goes; the kept end stands at the diagonal's middle.
    EXPECT_EQ(m.n_elements(QUAD_4), 0);
    const double mx = 0.5 * (c.p[c.diag_a][0] + c.p[c.diag_b][0]), my = 0.5 * (c.p[c.diag_a][1] + c.p[c.diag_b][1]);
    bool at_middle = false;
    for (base_vertex* w : {v[c.diag_a], v[c.diag_b]})
      at_middle = at_middle || (std::fabs(w->position().pt[0] - mx) < 1e-6 && std::fabs(w->position().pt[1] - my) < 1e-6);
    EXPECT_TRUE(at_middle);
  }
}

TEST_F(ShellEdits, SliverTriangleAtOnePercentIsRepairedAtTwoItIsNot) {
  for (const double off : {0.008, 0.02}) {
    SCOPED_TRACE(off);
    std_mesh m;
    base_vertex* a = add_vertex(m, 0, 0, 0, 2);
    base_vertex* b = add_vertex(m, 1, 0, 0, 2);
    base_vertex* c = add_vertex(m, 1, 1, 0, 2);
    base_vertex* d = add_vertex(m, 0, 1, 0, 2);
    base_vertex* t = add_vertex(m, 0.5, -off, 0, 2);
    add_quad(m, a, b, c, d);
    element* tri = add_tri(m, b, a, t);
    const bool repaired = repair_sliver_triangle(tri, nullptr, &m);
    EXPECT_EQ(repaired, off < 0.01);
    if (repaired) {
      EXPECT_NE(corners_of(tri), (std::set<const base_vertex*>{a, b, t}));
      EXPECT_EQ(flipped(m), 0);
    }
  }
}

// ---- moving node --------------------------------------------------------------------------------

// A hexagon fan around (0.5, 0.5) whose centre is dragged across the edge of its first triangle.
struct folded_fan {
  std_mesh m;
  base_vertex* v;
  std::vector<base_vertex*> rim;
  explicit folded_fan(int n = 6) {
    v = add_vertex(m, 0.5, 0.5, 0, 2);
    for (int k = 0; k < n; ++k) {
      const double a = 2 * pi * (k + 0.5) / n;
      rim.push_back(add_vertex(m, 0.5 + 0.3 * std::cos(a), 0.5 + 0.3 * std::sin(a), 0, 2));
    }
    for (int k = 0; k < n; ++k) add_tri(m, v, rim[std::size_t(k)], rim[std::size_t((k + 1) % n)]);
  }
};

TEST_F(ShellEdits, FoldedTriangleIsMovedBack) {
  ASSERT_EQ(load_model(square_wall_path()), 0) << shell_log();
  folded_fan f;
  // Beyond the edge rim[0] - rim[1] (which lies at 0.26 from the centre along x).
  f.v->set_position(vec3(0.8, 0.5, 0));
  ASSERT_GT(flipped(f.m), 0);
  node_move_ctx ctx;
  ctx.mesh = &f.m;
  relocate_shell_node(f.v, ctx, 1);
  EXPECT_EQ(flipped(f.m), 0);
  EXPECT_NEAR(f.v->position().pt[2], 0.0, 1e-6);
}

// The fold would be undone by moving back across x = 0.75, the plane of the far face of a
// tetrahedron on the node: the move is refused (also after the retry's edits), the tetrahedron stays
// valid.
TEST_F(ShellEdits, MoveThroughATetrahedronBaseIsRefused) {
  ASSERT_EQ(load_model(square_wall_path()), 0) << shell_log();
  folded_fan f;
  f.v->set_position(vec3(0.8, 0.5, 0));
  base_vertex* a = add_vertex(f.m, 0.75, 0.3, -0.5, 3);
  base_vertex* b = add_vertex(f.m, 0.75, 0.7, -0.5, 3);
  base_vertex* c = add_vertex(f.m, 0.75, 0.5, 0.5, 3);
  element* t = f.m.new_element(TETRA_4);
  base_vertex* n[4] = {f.v, a, b, c};
  if (vertex_tet_quality(n[0], n[1], n[2], n[3]) < 0) std::swap(n[1], n[2]);
  t->connect(n, t->number(), 2);
  ASSERT_GT(vertex_tet_quality(t->vert(0), t->vert(1), t->vert(2), t->vert(3)), 0.0);
  node_move_ctx ctx;
  ctx.mesh = &f.m;
  relocate_shell_node(f.v, ctx, 1);
  EXPECT_GT(f.v->position().pt[0], 0.75);
  EXPECT_GT(vertex_tet_quality(t->vert(0), t->vert(1), t->vert(2), t->vert(3)), 0.0);
}

TEST_F(ShellEdits, MovingNodeRefusesMoreThanTwoHundredElements) {
  folded_fan f(201);
  moving_node* m = new moving_node;
  m->init(f.v, nullptr);
  EXPECT_EQ(m->count, 0);
  EXPECT_EQ(count_of(shell_log(), "too many triangles in moving_node::init\n"), 1);
  delete m;
}

// A closed fan whose rim node 0 stands far out: removing the spoke to it raises the worst
// triangle, so the clean-up swaps it; at more than 100 triangles the clean-up leaves the node.
TEST_F(ShellEdits, NodeEdgeCleanUpStopsAboveOneHundredTriangles) {
  for (const int n : {100, 101}) {
    SCOPED_TRACE(n);
    std_mesh m;
    base_vertex* c = add_vertex(m, 0, 0, 0, 2);
    std::vector<base_vertex*> rim;
    for (int k = 0; k < n; ++k) {
      const double a = 2 * pi * k / n, r = k == 0 ? 3.0 : 1.0;
      rim.push_back(add_vertex(m, r * std::cos(a), r * std::sin(a), 0, 2));
    }
    for (int k = 0; k < n; ++k) add_tri(m, c, rim[std::size_t(k)], rim[std::size_t((k + 1) % n)]);
    node_edge_cleanup(c, 0, &m, nullptr);
    EXPECT_EQ(has_edge(c, rim[0]), n > 100);
    EXPECT_EQ(flipped(m), 0);
  }
}

// ---- quad patterns ------------------------------------------------------------------------------

// Three cells in a row, the middle one split along (1, 0) - (2, 1), sheared by `shear` per unit of y.
struct cell_row {
  std_mesh m;
  explicit cell_row(double shear, double height) {
    base_vertex* lo[4];
    base_vertex* hi[4];
    for (int i = 0; i < 4; ++i) {
      lo[i] = add_vertex(m, i, 0, 0, 1);
      hi[i] = add_vertex(m, i + shear * height, height, 0, 1);
    }
    add_quad(m, lo[0], lo[1], hi[1], hi[0]);
    add_tri(m, lo[1], lo[2], hi[2]);
    add_tri(m, lo[1], hi[2], hi[1]);
    add_quad(m, lo[2], lo[3], hi[3], hi[2]);
  }
};

TEST_F(ShellEdits, TwoRightTrianglesMergeIntoAQuadARhombusDoesNot) {
  struct merge_case {
    const char* name;
    double shear, height;
    bool merged;
  };
  const merge_case cases[] = {{"square", 0.0, 1.0, true}, {"60-degree rhombus", 0.5, 0.8660254, false}};
  for (const merge_case& c : cases) {
    SCOPED_TRACE(c.name);
    cell_row r(c.shear, c.height);
    apply_quad_patterns(&r.m, nullptr, 0, FLT_MAX, PATTERN_TWO_TRIANGLES);
    EXPECT_EQ(r.m.n_elements(TRI_3), c.merged ? 0 : 2);
    EXPECT_EQ(r.m.n_elements(QUAD_4), c.merged ? 3 : 2);
    EXPECT_EQ(flipped(r.m), 0);
  }
}

// Pendant triangles raise a node's degree without touching the shell around the pattern.
void add_pendants(std_mesh& m, base_vertex* v, int n, double dx, double dy) {
  const vec3 p = v->position();
  for (int k = 0; k < n; ++k) {
    base_vertex* a = add_vertex(m, p.pt[0] + dx * (3 + k), p.pt[1] + dy * (3 + k), 0, 2);
    base_vertex* b = add_vertex(m, p.pt[0] + dx * (3 + k) - dy * 0.3, p.pt[1] + dy * (3 + k) + dx * 0.3, 0, 2);
    add_tri(m, v, a, b);
  }
}

TEST_F(ShellEdits, NodeWithTwoTrianglesAndTwoQuadsOfDegrees5454Disappears) {
  std_mesh m;
  base_vertex* v = add_vertex(m, 0, 0, 0, 2);
  base_vertex* R[4] = {add_vertex(m, 0, -1, 0, 2), add_vertex(m, 1, 0, 0, 2), add_vertex(m, 0, 1, 0, 2),
                       add_vertex(m, -1, 0, 0, 2)};
  base_vertex* A = add_vertex(m, 1, -1, 0, 2);
  base_vertex* B = add_vertex(m, -1, 1, 0, 2);
  add_quad(m, v, R[0], A, R[1]);
  add_tri(m, v, R[1], R[2]);
  add_quad(m, v, R[2], B, R[3]);
  add_tri(m, v, R[3], R[0]);
  add_pendants(m, R[0], 3, 0, -1);
  add_pendants(m, R[1], 2, 1, 0);
  add_pendants(m, R[2], 3, 0, 1);
  add_pendants(m, R[3], 2, -1, 0);
  const int tris = m.n_elements(TRI_3);
  apply_quad_patterns(&m, nullptr, 0, FLT_MAX, PATTERN_TWO_TRIANGLE_NODE);
  EXPECT_EQ(incident(v, TRI_3) + incident(v, QUAD_4), 0);
  EXPECT_EQ(m.n_elements(TRI_3), tris - 2);
  EXPECT_EQ(m.n_elements(QUAD_4), 2);
  EXPECT_TRUE(has_edge(R[1], R[3]));
  EXPECT_EQ(flipped(m), 0);
}

// The quads are rated by chunks of a few thousand on the workers: the worst one counts wherever it
// stands in the list. A grid of 5,000 quads with one node pulled far out, near the first or the
// last quad made.
TEST_F(ShellEdits, TheQuadFloorIsTheWorstQuadWhereverItStands) {
  for (const int row : {5, 95}) {
    flat_shell s(100, 0.05, 11);
    base_vertex* pulled = s.node[std::size_t(25 + row * 101)];
    vec3 p = pulled->position();
    p.pt[0] += 0.45 / 100;
    p.pt[1] += 0.4 / 100;
    pulled->set_position(p);
    std::vector<element*> quads;
    (void)s.mesh.enumerate_elements(
        QUAD_4, [](element* e, void* user) { static_cast<std::vector<element*>*>(user)->push_back(e); }, &quads);
    ASSERT_EQ(quads.size(), 5000u);
    const element* worst = quads[0];
    for (const element* q : quads)
      if (quad_quality_of(q) < quad_quality_of(worst)) worst = q;
    ASSERT_EQ(corners_of(worst).count(pulled), 1u) << "the pulled node makes the worst quad";
    for (const int workers : {1, 2, 4}) {
      SCOPED_TRACE(testing::Message() << "row " << row << ", " << workers << " workers");
      EXPECT_EQ(worst_quad_rating(&s.mesh, workers), quad_quality_of(worst));
    }
  }
}

TEST_F(ShellEdits, TrianglesOnOppositeSidesOfAQuadBecomeTwoQuads) {
  std_mesh m;
  base_vertex* q[4] = {add_vertex(m, 0, 0, 0, 2), add_vertex(m, 1, 0, 0, 2), add_vertex(m, 1, 1, 0, 2),
                       add_vertex(m, 0, 1, 0, 2)};
  base_vertex* t1 = add_vertex(m, 0.5, -0.5, 0, 2);
  base_vertex* t2 = add_vertex(m, 0.5, 1.5, 0, 2);
  add_quad(m, q[0], q[1], q[2], q[3]);
  add_tri(m, q[1], q[0], t1);
  add_tri(m, q[3], q[2], t2);
  add_pendants(m, q[0], 3, -1, 0);
  add_pendants(m, q[1], 2, 1, 0);
  add_pendants(m, q[2], 3, 1, 0);
  add_pendants(m, q[3], 2, -1, 0);
  const int tris = m.n_elements(TRI_3);
  apply_quad_patterns(&m, nullptr, 0, FLT_MAX, PATTERN_OPPOSITE_TRIANGLES);
  EXPECT_EQ(m.n_elements(TRI_3), tris - 2);
  EXPECT_EQ(m.n_elements(QUAD_4), 2);
  EXPECT_TRUE(has_edge(q[1], q[3]));
  EXPECT_EQ(flipped(m), 0);
}

// A flat grid of unit quads, `width` cells by three, whose middle row is pinched over the strip
// from column 1 to column 1 + len: the nodes inside the strip are merged halfway up, which leaves a
// triangle at each end of the strip and a row of regular quad nodes between the two triangles.
struct pinched_row {
  std_mesh m;
  int width;
  std::vector<base_vertex*> row;  // the merged nodes, from the start node to the end node
  // bar_column > 0: bars up that grid column, through the row node there (a curve node).
  explicit pinched_row(int len, int bar_column = 0) : width(len + 2) {
    const int c0 = 1, c1 = 1 + len;
    std::vector<base_vertex*> at(std::size_t(4 * (width + 1)), nullptr);
    auto node = [&](int i, int j) -> base_vertex*& { return at[std::size_t(i + j * (width + 1))]; };
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i <= width; ++i) {
        if (i > c0 && i < c1 && j == 2) {
          node(i, j) = node(i, 1);
          continue;
        }
        const bool merged = i > c0 && i < c1 && j == 1;
        node(i, j) = add_vertex(m, i, merged ? 1.5 : j, 0, 2);
        if (merged) row.push_back(node(i, j));
      }
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < width; ++i) {
        if (j == 1 && i >= c0 && i < c1) continue;
        add_quad(m, node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1));
      }
    add_tri(m, node(c0, 1), node(c0 + 1, 1), node(c0, 2));
    add_tri(m, node(c1 - 1, 1), node(c1, 1), node(c1, 2));
    if (bar_column > 0) {
      for (int j = 0; j < 3; ++j)
        if (node(bar_column, j) != node(bar_column, j + 1)) add_bar(m, node(bar_column, j), node(bar_column, j + 1));
      node(bar_column, 1)->set_dim(1);
    }
  }
};

// The row node at column 3 carries a curve across the row: its bar to the upper side goes to the
// new node, a bar joins the two, unless the selector freezes bars.
TEST_F(ShellEdits, TrianglePushSplitsACurveCrossingTheRow) {
  for (const bool frozen : {false, true}) {
    SCOPED_TRACE(frozen);
    pinched_row r(5, 3);
    base_vertex* crossing = r.row[1];
    element_selector s;
    if (frozen) s.freeze_type(BAR_2);
    apply_quad_patterns(&r.m, &s, 0, FLT_MAX, PATTERN_TRIANGLE_ROW);
    EXPECT_EQ(flipped(r.m), 0);
    EXPECT_EQ(r.m.n_elements(TRI_3), frozen ? 2 : 0);
    EXPECT_EQ(r.m.n_elements(BAR_2), frozen ? 2 : 3);
    EXPECT_EQ(incident(crossing, BAR_2), 2);
    if (frozen) continue;
    // The curve runs bottom, node, new node, top: the bars still form one chain up the column.
    base_vertex* up = nullptr;
    element* e;
    for (int i = vertex_incidence_first(crossing, e); e; i = vertex_incidence_next(e, i))
      if (e->type() == BAR_2) {
        base_vertex* far = e->vert(0) == crossing ? e->vert(1) : e->vert(0);
        if (far->position().pt[1] > 1.5) up = far;
      }
    ASSERT_NE(up, nullptr);
    EXPECT_NEAR(up->position().pt[1], 2.0, 1e-6);
    EXPECT_EQ(up->dim(), 1);
    EXPECT_EQ(incident(up, BAR_2), 2);
  }
}

// Signed area in the xy plane over all triangles and quads.
double shell_area(std_mesh& m) {
  double area = 0;
  auto add = [](element* e, void* u) {
    const int n = e->n_verts();
    const int cyc[4] = {0, 1, 3, 2};
    double a = 0;
    for (int k = 0; k < n; ++k) {
      const vec3 p = e->vert(n == 4 ? cyc[k] : k)->position();
      const vec3 q = e->vert(n == 4 ? cyc[(k + 1) % n] : (k + 1) % n)->position();
      a += p.pt[0] * q.pt[1] - q.pt[0] * p.pt[1];
    }
    *static_cast<double*>(u) += 0.5 * a;
  };
  (void)m.enumerate_elements(TRI_3, add, &area);
  (void)m.enumerate_elements(QUAD_4, add, &area);
  return area;
}

// The two end triangles of the pinched strip meet as one quad once the start triangle has been
// pushed along the row; the grid comes back whole. Beyond five steps the row is not followed.
TEST_F(ShellEdits, TriangleIsPushedAlongARowOfQuadsToTheNextTriangle) {
  struct row_case {
    int len;
    bool pushed;
  };
  for (const row_case c : {row_case{3, true}, row_case{5, true}, row_case{7, true}, row_case{8, false}}) {
    SCOPED_TRACE(c.len);
    pinched_row r(c.len);
    const int quads = r.m.n_elements(QUAD_4), verts = r.m.n_vertices();
    ASSERT_EQ(r.m.n_elements(TRI_3), 2);
    apply_quad_patterns(&r.m, nullptr, 0, FLT_MAX, PATTERN_TRIANGLE_ROW);
    EXPECT_EQ(flipped(r.m), 0);
    EXPECT_NEAR(shell_area(r.m), 3.0 * r.width, 1e-4);
    if (!c.pushed) {
      EXPECT_EQ(r.m.n_elements(TRI_3), 2);
      EXPECT_EQ(r.m.n_elements(QUAD_4), quads);
      EXPECT_EQ(r.m.n_vertices(), verts);
      continue;
    }
    EXPECT_EQ(r.m.n_elements(TRI_3), 0);
    EXPECT_EQ(r.m.n_elements(QUAD_4), 3 * r.width);
    EXPECT_EQ(r.m.n_vertices(), verts + int(r.row.size()));
    // The row nodes go back to their grid line, the new nodes onto the one above; every quad is a
    // unit square again.
    for (base_vertex* v : r.row) EXPECT_NEAR(v->position().pt[1], 1.0, 1e-6);
    EXPECT_GT(stats_of(r.m).worst_quad, 0.99f);
  }
}

// A curve node between two quads with one triangle in between, its bars along y = 0.
struct boundary_triangle {
  std_mesh m;
  base_vertex* v;
  boundary_triangle() {
    v = add_vertex(m, 1, 0, 0, 1);
    base_vertex* c0 = add_vertex(m, 0, 0, 0, 1);
    base_vertex* c3 = add_vertex(m, 2, 0, 0, 1);
    base_vertex* c1 = add_vertex(m, 0.7, 1, 0, 2);
    base_vertex* c2 = add_vertex(m, 1.3, 1, 0, 2);
    base_vertex* oa = add_vertex(m, 0, 1, 0, 2);
    base_vertex* ob = add_vertex(m, 2, 1, 0, 2);
    add_quad(m, c0, v, c1, oa);
    add_tri(m, v, c2, c1);
    add_quad(m, v, c3, ob, c2);
    add_bar(m, c0, v);
    add_bar(m, v, c3);
  }
};

TEST_F(ShellEdits, BoundaryTrianglePatternNeedsAShortMinimumEdge) {
  struct boundary_case {
    float min_edge_len;
    bool applied;
  };
  for (const boundary_case c : {boundary_case{FLT_MAX, false}, boundary_case{0.1f, true}}) {
    SCOPED_TRACE(c.min_edge_len);
    boundary_triangle b;
    apply_quad_patterns(&b.m, nullptr, 0, c.min_edge_len, PATTERN_BOUNDARY_TRIANGLE);
    EXPECT_EQ(b.m.n_elements(TRI_3), c.applied ? 0 : 1);
    EXPECT_EQ(b.m.n_elements(QUAD_4), c.applied ? 3 : 2);
    EXPECT_EQ(b.m.n_elements(BAR_2), c.applied ? 3 : 2);
    EXPECT_EQ(flipped(b.m), 0);
  }
}

// ---- worst-element selection --------------------------------------------------------------------

// n separate skinny triangles (quality about 0.1) whose nodes are fixed points.
void skinny_triangles(std_mesh& m, int n) {
  for (int k = 0; k < n; ++k) {
    base_vertex* a = add_vertex(m, 2 * k, 0, 0, 0);
    base_vertex* b = add_vertex(m, 2 * k + 1, 0, 0, 0);
    base_vertex* c = add_vertex(m, 2 * k + 1, 0.1, 0, 0);
    add_tri(m, a, b, c);
  }
}

TEST_F(ShellEdits, WorstElementPassTakesItsShareOfTheQueue) {
  struct share_case {
    int n;
    const char* expect;
  };
  for (const share_case c : {share_case{200, "20 quads/triangles selected\n"}, share_case{5, "1 quads/triangles selected\n"}}) {
    SCOPED_TRACE(c.n);
    shell_log().clear();
    std_mesh m;
    skinny_triangles(m, c.n);
    shell_smooth_opts o;
    o.printer = &shell_capture;
    o.mode = 0;
    o.iterations = 1;
    smooth_shells(&m, o);
    EXPECT_EQ(count_of(shell_log(), c.expect), 1) << shell_log();
  }
}

TEST_F(ShellEdits, AllTrianglesAboveTheThresholdAreSaidSo) {
  std_mesh m;
  base_vertex* a = add_vertex(m, 0, 0, 0, 0);
  base_vertex* b = add_vertex(m, 1, 0, 0, 0);
  base_vertex* c = add_vertex(m, 0.5, 0.8660254, 0, 0);
  add_tri(m, a, b, c);
  shell_smooth_opts o;
  o.printer = &shell_capture;
  o.mode = 0;
  smooth_shells(&m, o);
  EXPECT_EQ(count_of(shell_log(), "worst triangle aspect > 0.300000\n"), 1) << shell_log();
  EXPECT_EQ(count_of(shell_log(), "iteration "), 0);
}

TEST_F(ShellEdits, TriangleWedgedAtACurveIsCollapsed) {
  std_mesh m;
  base_vertex* b0 = add_vertex(m, 0, 0, 0, 0);
  base_vertex* v1 = add_vertex(m, 1, 0, 0, 1);
  base_vertex* v2 = add_vertex(m, 1.1, 0, 0, 1);
  base_vertex* b3 = add_vertex(m, 2.1, 0, 0, 0);
  base_vertex* u0 = add_vertex(m, 0, 1, 0, 2);
  base_vertex* apex = add_vertex(m, 1.05, 1, 0, 2);
  base_vertex* u3 = add_vertex(m, 2.1, 1, 0, 2);
  base_vertex* w0 = add_vertex(m, 0, 2, 0, 2);
  base_vertex* w1 = add_vertex(m, 1.05, 2, 0, 2);
  base_vertex* w3 = add_vertex(m, 2.1, 2, 0, 2);
  add_quad(m, b0, v1, apex, u0);
  add_quad(m, v2, b3, u3, apex);
  add_quad(m, u0, apex, w1, w0);
  add_quad(m, apex, u3, w3, w1);
  add_tri(m, v1, v2, apex);
  add_bar(m, b0, v1);
  add_bar(m, v1, v2);
  add_bar(m, v2, b3);
  EXPECT_TRUE(collapse_boundary_triangle_edge(v1, v2, &m, 0, nullptr));
  EXPECT_EQ(m.n_elements(TRI_3), 0);
  EXPECT_EQ(m.n_elements(QUAD_4), 4);
  EXPECT_EQ(flipped(m), 0);
}

}  // namespace
}  // namespace gridbrick
