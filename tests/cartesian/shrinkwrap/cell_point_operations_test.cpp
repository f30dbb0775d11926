// The shrink-wrap operations on cell points: quads drawn towards the points of their cut side
// cells (whole, or edge by edge through the cells around each grid edge), a vertex moved to the
// mean of its cells' points, and the dual face a vertex's quads give.
#include "cartesian/modes/shrinkwrap/cell_point_operations.h"

#include <algorithm>
#include <vector>

#include "cartesian/dual/cell_points.h"
#include "cell_grid_fixture.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {
namespace {

class CellPointOps : public test_models::CellGridTest {
 protected:
  void SetUp() override {
    CellGridTest::SetUp();
    block(2, 4, INTERSECTED);
  }
  // The cell's point: a vertex off the grid, at a place of its own.
  base_vertex* give_point(Hex* h) {
    base_vertex* p = vertex(vec3(h->ijk[0] + 1, h->ijk[1] + 2, h->ijk[2] + 3), 3);
    points_.set(h, p);
    return p;
  }
  static vec3 halfway(const vec3& a, const vec3& b) { return a * 0.5 + b * 0.5; }
  static void expect_at(const base_vertex* v, const vec3& p) {
    for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(v->position()[a], p[a]) << "axis " << a;
  }
  cell_point_table points_;
};

struct pull_case {
  const char* name;
  int low_status, high_status;
  bool low_point, high_point;
  int puller;  // 0 low, 1 high, -1 none
};

TEST_F(CellPointOps, QuadIsPulledHalfwayToItsFirstCutSideWithAPoint) {
  const pull_case cases[] = {
      {"both cut: the low side", INTERSECTED, INTERSECTED, true, true, 0},
      {"low side in the flow", FLOW, INTERSECTED, true, true, 1},
      {"low side without a point", INTERSECTED, INTERSECTED, false, true, 1},
      {"no side qualifies", SOLID, INTERSECTED, true, false, -1},
  };
  for (const pull_case& c : cases) {
    SCOPED_TRACE(c.name);
    Hex* side[2] = {at(0, 0, 0), at(1, 0, 0)};
    side[0]->set_status(c.low_status);
    side[1]->set_status(c.high_status);
    base_vertex* p[2] = {nullptr, nullptr};
    for (int s = 0; s < 2; ++s) {
      side[s]->set_mark(0);
      points_.set(side[s], nullptr);
      if (s == 0 ? c.low_point : c.high_point) p[s] = give_point(side[s]);
    }
    element* q = face_quad(face_number(side[0], side[1]));
    vec3 before[4];
    for (int k = 0; k < 4; ++k) before[k] = q->vert(k)->position();
    pull_quad_to_cell_point(*mesh_, points_, q);
    for (int k = 0; k < 4; ++k)
      expect_at(q->vert(k), c.puller < 0 ? before[k] : halfway(before[k], p[c.puller]->position()));
    for (int s = 0; s < 2; ++s) EXPECT_EQ(side[s]->mark(), s == c.puller ? 1 : 0) << "side " << s;
  }
}

TEST_F(CellPointOps, VertexGoesToTheMeanOfItsDistinctCutCellsPoints) {
  Hex* a = at(0, 0, 0);
  Hex* b = at(1, 0, 0);
  Hex* c = at(0, 1, 0);
  const vec3 pa = give_point(a)->position(), pb = give_point(b)->position();
  (void)give_point(c);
  c->set_status(FLOW);  // its point does not count
  base_vertex* v = vertex(vec3(4, 4, 0));
  base_vertex* corners[4] = {v, nullptr, nullptr, nullptr};
  (void)face_quad(face_number(a, b), corners);
  (void)face_quad(face_number(a, c), corners);
  // An envelope triangle at the vertex names no grid face.
  element* t = uns_->new_element(TRI_3);
  base_vertex* tri[3] = {v, vertex(vec3(9, 9, 9)), vertex(vec3(9, 8, 9))};
  t->connect(tri, next_++, 1);
  t->set_extnum(-1);
  move_vertex_to_cell_points(*mesh_, points_, v);
  // a sits on both quads and counts once.
  expect_at(v, halfway(pa, pb));
  for (Hex* h : {a, b}) h->set_status(SOLID);
  const vec3 now = v->position();
  move_vertex_to_cell_points(*mesh_, points_, v);
  expect_at(v, now);
}

struct edge_pull_case {
  const char* name;
  bool low_point, high_point;
  int high_mark;  // the high side's mark beforehand
  int puller;     // 0 low, 1 high, -1 none
};

// The quad on the face between the low and the high cell: each side cell is around all four grid
// edges of the face, so the first edge (corners 0 and 1) takes the first unmarked cell with a
// point, which is then marked and pulls no other edge.
TEST_F(CellPointOps, QuadEdgesArePulledByTheFirstUnmarkedCellAroundThem) {
  const edge_pull_case cases[] = {
      {"only the high side has a point", false, true, 0, 1},
      {"the high side is marked already", true, true, 1, 0},
      {"no cell has a point", false, false, 0, -1},
  };
  for (const edge_pull_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < mesh_->n_cells; ++i) mesh_->cells[i]->set_mark(0);
    Hex* side[2] = {at(0, 0, 0), at(1, 0, 0)};
    base_vertex* p[2] = {nullptr, nullptr};
    for (int s = 0; s < 2; ++s) {
      points_.set(side[s], nullptr);
      if (s == 0 ? c.low_point : c.high_point) p[s] = give_point(side[s]);
    }
    side[1]->set_mark(c.high_mark);
    element* q = face_quad(face_number(side[0], side[1]));
    vec3 before[4];
    for (int k = 0; k < 4; ++k) before[k] = q->vert(k)->position();
    pull_quad_edges_to_cell_points(*mesh_, points_, q);
    for (int k = 0; k < 4; ++k) {
      const bool moves = c.puller >= 0 && k < 2;
      expect_at(q->vert(k), moves ? halfway(before[k], p[c.puller]->position()) : before[k]);
    }
    if (c.puller >= 0) {
      EXPECT_EQ(side[c.puller]->mark(), 1);
    }
  }
}

TEST_F(CellPointOps, QuadThatLostAFaceEdgeIsABrokenInvariant) {
  Hex* low = at(0, 0, 0);
  Hex* high = at(1, 0, 0);
  (void)give_point(high);
  element* q = face_quad(face_number(low, high));
  // Corners 1 and 3 swapped: the face edge (0, 1) is now the quad's diagonal.
  base_vertex* v[4] = {q->vert(0), q->vert(3), q->vert(2), q->vert(1)};
  q->disconnect(0);
  q->connect(v, 0, 1);
  q->set_extnum(face_number(low, high));
  EXPECT_THROW(pull_quad_edges_to_cell_points(*mesh_, points_, q), GridbrickError);
}

struct dual_face_case {
  const char* name;
  std::vector<int> lows;  // block index i * 4 + j * 2 + k of each quad's low cell
  std::vector<int> axes;  // the axis of each quad's face
  int marked;             // mark given to the first quad beforehand
  int answer;
  int made;  // 0 nothing, 3 TRI_3, 4 QUAD_4
};

TEST_F(CellPointOps, DualFaceFromTheCutCellPointsOfAVertexsQuads) {
  const dual_face_case cases[] = {
      {"three quads give a triangle", {0, 1, 2}, {0, 0, 0}, 0, 1, 3},
      {"four quads give a quad", {0, 1, 2, 3}, {0, 0, 0, 0}, 0, 1, 4},
      {"a cell on two quads counts once", {0, 0, 1, 2}, {0, 1, 0, 0}, 0, 1, 3},
      {"two quads make nothing", {0, 1}, {0, 0}, 0, 0, 0},
      {"five points make nothing", {0, 1, 2, 3, 4}, {0, 0, 0, 0, 1}, 0, 0, 0},
      {"a marked quad answers its mark", {0, 1, 2}, {0, 0, 0}, 2, 2, 0},
  };
  for (const dual_face_case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    points_.clear();
    std::vector<base_vertex*> cell_points;
    for (int i = 0; i < mesh_->n_cells; ++i) cell_points.push_back(give_point(mesh_->cells[i]));
    base_vertex* v = vertex(vec3(0, 0, 0));
    base_vertex* corners[4] = {v, nullptr, nullptr, nullptr};
    std::vector<base_vertex*> expected;
    for (std::size_t q = 0; q < c.lows.size(); ++q) {
      const int l = c.lows[q];
      Hex* low = at(l / 4, (l / 2) % 2, l % 2);
      const int ijk[3] = {l / 4, (l / 2) % 2, l % 2};
      int up[3] = {ijk[0], ijk[1], ijk[2]};
      up[c.axes[q]] += 1;
      Hex* high = at(up[0], up[1], up[2]);
      element* e = face_quad(face_number(low, high), corners, 20 + static_cast<int>(q));
      if (q == 0) e->set_mark(c.marked);
      base_vertex* p = cell_points[static_cast<std::size_t>(l)];
      if (std::find(expected.begin(), expected.end(), p) == expected.end()) expected.push_back(p);
    }
    // The family comes from the last of v's quads in its element order.
    int family = -1;
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) family = e->id();
    const int tris = uns_->n_elements(TRI_3), quads = uns_->n_elements(QUAD_4);
    EXPECT_EQ(dual_face_from_cell_points(*mesh_, points_, v), c.answer);
    EXPECT_EQ(uns_->n_elements(TRI_3), tris + (c.made == 3 ? 1 : 0));
    EXPECT_EQ(uns_->n_elements(QUAD_4), quads + (c.made == 4 ? 1 : 0));
    if (c.made == 0) continue;
    // The new face sits on the points, with the last quad's family and mark 1.
    element* face = nullptr;
    for (int i = vertex_incidence_first(expected[0], e); e; i = vertex_incidence_next(e, i)) face = e;
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(face->n_verts(), c.made);
    for (int k = 0; k < c.made; ++k)
      EXPECT_NE(std::find(expected.begin(), expected.end(), face->vert(k)), expected.end()) << k;
    EXPECT_EQ(face->id(), family);
    EXPECT_EQ(face->mark(), 1);
  }
}

}  // namespace
}  // namespace gridbrick
