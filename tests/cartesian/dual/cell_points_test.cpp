// The cell-point table (points by cell, merged cells sharing one point) and the merge of
// neighbouring cell points where the node flags show a fold through a cell.
#include "cartesian/dual/cell_points.h"

#include <vector>

#include "cartesian/fitting/vertex_operations.h"
#include "cell_grid_fixture.h"

namespace gridbrick {
namespace {

class CellPoints : public test_models::CellGridTest {
 protected:
  // One point per cell at the cell's corner, in the table.
  void give_points() {
    for (int i = 0; i < mesh_->n_cells; ++i) {
      Hex* h = mesh_->cells[i];
      points_.set(h, vertex(vec3(h->ijk[0], h->ijk[1], h->ijk[2]), 3));
    }
  }
  cell_point_table points_;
};

TEST_F(CellPoints, MergedCellsFollowTheirGroupThroughLaterMerges) {
  block(2, 4, INTERSECTED);
  Hex* a = at(0, 0, 0);
  Hex* b = at(1, 0, 0);
  Hex* c = at(0, 1, 0);
  EXPECT_EQ(points_.find(a), nullptr);
  base_vertex* pa = vertex(vec3(0, 0, 0));
  base_vertex* pb = vertex(vec3(1, 0, 0));
  base_vertex* pc = vertex(vec3(0, 1, 0));
  points_.set(a, pa);
  points_.set(b, pb);
  points_.set(c, pc);
  points_.merge_into(a, b);
  EXPECT_EQ(points_.find(a), pb);
  // b's group (a with it) goes to c: a must not keep the point that b gave up.
  points_.merge_into(b, c);
  EXPECT_EQ(points_.find(a), pc);
  EXPECT_EQ(points_.find(b), pc);
  base_vertex* q = vertex(vec3(5, 5, 5));
  points_.replace(a, q);
  for (const Hex* h : {a, b, c}) EXPECT_EQ(points_.find(h), q);
  // A cell set anew leaves the group.
  points_.set(b, pb);
  EXPECT_EQ(points_.find(b), pb);
  EXPECT_EQ(points_.find(a), q);
  EXPECT_EQ(points_.find(at(1, 1, 1)), nullptr);
  points_.clear();
  EXPECT_EQ(points_.find(a), nullptr);
}

TEST_F(CellPoints, CollectedFromThePlacedDualVerticesOfMarkedCellsOnly) {
  block(2, 4, INTERSECTED);
  std::vector<base_vertex*> placed;
  for (int i = 0; i < mesh_->n_cells; ++i) {
    Hex* h = mesh_->cells[i];
    const bool marked = i % 3 != 0;
    h->set_mark(marked ? 1 : 0);
    base_vertex* v = marked ? vertex(vec3(i, 0, 0), 3) : nullptr;
    // An unmarked cell's link word holds something else (here its list position).
    h->link = marked ? reinterpret_cast<uintptr_t>(v) : static_cast<uintptr_t>(i + 1);
    placed.push_back(v);
  }
  collect_cell_points(*mesh_, points_);
  for (int i = 0; i < mesh_->n_cells; ++i) EXPECT_EQ(points_.find(mesh_->cells[i]), placed[i]) << i;
}

// Cells along x at j = k = 0: nodes off the plane j = 0 carry flag 8 (the other side of the
// surface), so the four y edges of each cell change sign and the cells merge across their high
// x side; the merged-away point of the middle cell must not stay in the last cell's entry.
TEST_F(CellPoints, FoldedCellsMergeAcrossTheirSideAndTheChainFollows) {
  block(3, 4, INTERSECTED);
  give_points();
  flag_nodes(8, [](const int ijk[3]) { return ijk[1] > 0; });
  Hex* x = at(0, 0, 0);
  Hex* y = at(1, 0, 0);
  Hex* z = at(2, 0, 0);
  base_vertex* px = points_.find(x);
  base_vertex* py = points_.find(y);
  EXPECT_EQ(merge_cell_points_across_faces(*mesh_, y, points_), 0);
  EXPECT_EQ(points_.find(z), py);
  EXPECT_EQ(merge_cell_points_across_faces(*mesh_, x, points_), 0);
  EXPECT_EQ(points_.find(y), px);
  EXPECT_EQ(points_.find(z), px);
  // Neighbours across the other sides were left alone.
  EXPECT_NE(points_.find(at(0, 1, 0)), px);
  EXPECT_NE(points_.find(at(0, 0, 1)), px);
}

struct merge_case {
  const char* name;
  int flag;        // the flag of the chosen nodes
  int far_z_only;  // 1: only the nodes with j > 0 and k = 0 (two y edges change sign)
  int with_point;  // the cell has a point
  bool merges;
};

TEST_F(CellPoints, MergeNeedsMoreThanTwoSignChangesInAGroupAndAPoint) {
  const merge_case cases[] = {
      {"four y edges change sign", 8, 0, 1, true},
      {"two y edges only", 8, 1, 1, false},
      {"flag 7 is still below", 7, 0, 1, false},
      {"cell without a point", 8, 0, 0, false},
  };
  for (const merge_case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    points_.clear();
    block(2, 4, INTERSECTED);
    give_points();
    const int flag = c.flag, far = c.far_z_only;
    flag_nodes(static_cast<uint8_t>(flag), [far](const int ijk[3]) { return ijk[1] > 0 && (!far || ijk[2] == 0); });
    Hex* cell = at(0, 0, 0);
    Hex* next = at(1, 0, 0);
    base_vertex* own = points_.find(cell);
    base_vertex* theirs = points_.find(next);
    if (!c.with_point) points_.set(cell, nullptr);
    EXPECT_EQ(merge_cell_points_across_faces(*mesh_, cell, points_), 0);
    EXPECT_EQ(points_.find(next), c.merges ? own : theirs);
  }
}

}  // namespace
}  // namespace gridbrick
