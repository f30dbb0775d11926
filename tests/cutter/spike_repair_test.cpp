// Spike repair: two cubes of one region meeting corner to corner inside another region (a spike
// of two closed loops; on the grid, and with the far corners pushed out so the moving cube's
// diagonal can be swapped out; with walls that cut the cubes into more components than the
// repair keeps; with one cube widened, so that the narrower one moves; with a cell of a third
// region moving beside the high cube, so that a candidate edge removal, not the fan, repairs), a
// fin of two internal-wall triangles on a wall, a periodic node with two winding numbers, and the
// loop assembly's table of chains.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/edge_table.h"
#include "cutter/face_lookup.h"
#include "cutter/spike_repair.h"
#include "cutter/tet_arrays.h"
#include "cutter_fixture.h"
#include "mesh/element.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

class SpikeRepair : public testing::Test {
 protected:
  void SetUp() override {
    clear_family_table();
    the_cutter_state() = cutter_state{};
    the_cutter_state().printer = &test::capture_printer;
    the_cutter_state().mesh = box.mesh.get();
    test::captured().clear();
    outer = family_number("OUTER", nullptr, 1);
    inner = family_number("INNER", nullptr, 1);
    skin = family_number("SKIN", nullptr, 1);
    edge_table_delete();
    edge_table_build(*box.mesh, 1);
    tet_arrays_init(*box.mesh);
  }
  void TearDown() override {
    edge_table_delete();
    tet_arrays_free();
    the_cutter_state() = cutter_state{};
    clear_family_table();
  }
  // The grid cell with lowest corner (i, j, k) holding the tetrahedron's centroid.
  static bool in_cell(const element* t, int i, int j, int k) {
    double c[3] = {0, 0, 0};
    for (int m = 0; m < 4; ++m)
      for (int d = 0; d < 3; ++d) c[d] += t->vert(m)->position().pt[d] / 4.0;
    return c[0] > i && c[0] < i + 1 && c[1] > j && c[1] < j + 1 && c[2] > k && c[2] < k + 1;
  }
  // Cells [1,2]^3 and [2,3]^3 are INNER, all else OUTER, faces between them SKIN; the cells'
  // nodes are surface nodes.
  void make_cones() { make_cones_in(box); }
  void make_cones_in(test::cutter_box& box) {
    for (element* t : box.tets()) {
      const bool in = in_cell(t, 1, 1, 1) || in_cell(t, 2, 2, 2);
      set_tet_material(t, in ? inner : outer, nullptr, 0);
      if (in)
        for (int m = 0; m < 4; ++m) t->vert(m)->set_dim(2);
    }
    for (element* t : box.tets()) {
      if (t->id() != inner) continue;
      for (int a = 0; a < 4; ++a) {
        element* across[2];
        if (tet_face_neighbors(t, a, 2, across, nullptr, nullptr) < 1 || across[0]->id() == inner) continue;
        int f[3];
        tet_face_nodes(a, f);
        base_vertex* n[3] = {t->vert(f[0]), t->vert(f[1]), t->vert(f[2])};
        ASSERT_NE(create_face(*box.mesh, n, skin, 1), nullptr);
      }
    }
  }
  int count_cell(int i, int j, int k, int id) {
    int n = 0;
    for (element* t : box.tets()) n += in_cell(t, i, j, k) && t->id() == id;
    return n;
  }
  int outer = 0, inner = 0, skin = 0;
  test::cutter_box box{4, 0.0, 4.0};
};

TEST_F(SpikeRepair, ConesTipToTipOneMovesIntoTheSurroundingRegion) {
  make_cones();
  ASSERT_EQ(box.elements(TRI_3).size(), 24u);
  base_vertex* tip = box.at(2, 2, 2);
  EXPECT_EQ(is_spike(tip), 1);
  EXPECT_EQ(is_spike(box.at(1, 1, 1)), 0);
  // Winding numbers are the fill's: the repair must not leave its component numbers there.
  for (element* t : box.tets()) ASSERT_EQ(tet_winding(t), 0);
  EXPECT_EQ(fix_spikes(*box.mesh, 0), 1) << test::captured();
  EXPECT_NE(test::captured().find("1 spikes fixed\n"), std::string::npos) << test::captured();
  EXPECT_EQ(is_spike(tip), 0);
  // On the grid neither diagonal can be swapped out (flat ears): both stay, the cube is moved.
  EXPECT_NE(find_shared_element(tip, box.at(1, 1, 1), TETRA_4), nullptr);
  EXPECT_NE(find_shared_element(tip, box.at(3, 3, 3), TETRA_4), nullptr);
  const int low = count_cell(1, 1, 1, inner), high = count_cell(2, 2, 2, inner);
  EXPECT_TRUE((low == 6 && high == 0) || (low == 0 && high == 6)) << low << " " << high;
  EXPECT_EQ(count_cell(1, 1, 1, outer) + count_cell(2, 2, 2, outer), 6);
  // The surface is the remaining cube's skin only.
  EXPECT_EQ(box.elements(TRI_3).size(), 12u);
  for (element* t : box.tets()) EXPECT_EQ(tet_winding(t), 0);
}

TEST_F(SpikeRepair, PeriodicNodeWithTwoWindingsIsLeftAlone) {
  make_cones();
  element* wound = nullptr;
  for (element* t : box.tets())
    if (in_cell(t, 2, 2, 2)) wound = t;
  set_tet_winding(wound, 1);
  EXPECT_EQ(fix_spikes(*box.mesh, 0), 0);
  EXPECT_NE(test::captured().find("can't fix spike point on periodic boundary\n"), std::string::npos)
      << test::captured();
  EXPECT_EQ(count_cell(1, 1, 1, inner) + count_cell(2, 2, 2, inner), 12);
  EXPECT_EQ(box.elements(TRI_3).size(), 24u);
  EXPECT_EQ(tet_winding(wound), 1);
}

TEST_F(SpikeRepair, FinOfInternalWallTrianglesIsDeleted) {
  const int wall = family_number("WALL", nullptr, 1);
  family_record(wall)->set_internal_wall(1);
  for (element* t : box.tets()) set_tet_material(t, outer, nullptr, 0);
  for (int i = 1; i < 3; ++i)
    for (int j = 1; j < 3; ++j) {
      base_vertex* a[3] = {box.at(i, j, 2), box.at(i + 1, j, 2), box.at(i + 1, j + 1, 2)};
      base_vertex* b[3] = {box.at(i, j, 2), box.at(i, j + 1, 2), box.at(i + 1, j + 1, 2)};
      ASSERT_NE(create_face(*box.mesh, a, wall, 1), nullptr);
      ASSERT_NE(create_face(*box.mesh, b, wall, 1), nullptr);
    }
  base_vertex* p = box.at(2, 2, 2);
  // The fin hangs above the wall from p alone: faces in the planes x = 2 and y = 2.
  base_vertex* f1[3] = {p, box.at(2, 2, 3), box.at(2, 3, 3)};
  base_vertex* f2[3] = {p, box.at(2, 2, 3), box.at(3, 2, 3)};
  ASSERT_NE(create_face(*box.mesh, f1, wall, 1), nullptr);
  ASSERT_NE(create_face(*box.mesh, f2, wall, 1), nullptr);
  for (element* f : box.elements(TRI_3))
    for (int m = 0; m < 3; ++m) f->vert(m)->set_dim(2);
  EXPECT_EQ(is_spike(p), 1);
  EXPECT_GE(fix_spikes(*box.mesh, 0), 1) << test::captured();
  EXPECT_EQ(find_face(f1[0], f1[1], f1[2]), nullptr);
  EXPECT_EQ(find_face(f2[0], f2[1], f2[2]), nullptr);
  EXPECT_EQ(box.elements(TRI_3).size(), 8u);
  EXPECT_EQ(is_spike(p), 0);
}

// The cubes' far corners pushed outwards along the diagonal: the six tetrahedra of the cube that
// moves are a fan around its diagonal, and that diagonal can now be swapped out (on the grid its
// ring's ears are flat). The edge goes first, and the repair then moves what is left at the tip.
// Each cube has a stray face on its diagonal (a family without the internal-wall flag, so no
// surface); a plain removal refuses an edge with one face, the fan takes its faces off first.
TEST_F(SpikeRepair, FanAroundTheMovingCubesDiagonalIsRemovedFirst) {
  make_cones();
  base_vertex* tip = box.at(2, 2, 2);
  base_vertex* low = box.at(1, 1, 1);
  base_vertex* high = box.at(3, 3, 3);
  low->set_internal(vec3(0.8, 0.8, 0.8));
  high->set_internal(vec3(3.2, 3.2, 3.2));
  base_vertex* stray_low[3] = {low, box.at(2, 1, 1), tip};
  base_vertex* stray_high[3] = {tip, box.at(3, 2, 2), high};
  ASSERT_NE(create_face(*box.mesh, stray_low, skin, 1), nullptr);
  ASSERT_NE(create_face(*box.mesh, stray_high, skin, 1), nullptr);
  ASSERT_NE(find_shared_element(tip, low, TETRA_4), nullptr);
  ASSERT_NE(find_shared_element(tip, high, TETRA_4), nullptr);
  EXPECT_EQ(is_spike(tip), 1);
  EXPECT_EQ(fix_spikes(*box.mesh, 0), 1) << test::captured();
  EXPECT_EQ(is_spike(tip), 0);
  const bool low_gone = find_shared_element(tip, low, TETRA_4) == nullptr;
  const bool high_gone = find_shared_element(tip, high, TETRA_4) == nullptr;
  EXPECT_NE(low_gone, high_gone) << "exactly the moving cube's diagonal is swapped out";
  // The staying cube keeps its stray face; the moved one's went with its diagonal.
  base_vertex** kept = low_gone ? stray_high : stray_low;
  base_vertex** taken = low_gone ? stray_low : stray_high;
  EXPECT_NE(find_face(kept[0], kept[1], kept[2]), nullptr);
  EXPECT_EQ(find_face(taken[0], taken[1], taken[2]), nullptr);
  for (element* t : box.tets()) {
    EXPECT_GT(vertex_tet_quality_abs(t->vert(0), t->vert(1), t->vert(2), t->vert(3)), 0.001f);
    EXPECT_EQ(tet_winding(t), 0);
  }
  // At the tip only the staying cube's six tetrahedra are left in its region.
  element* e = nullptr;
  int inner_at_tip = 0;
  for (int i = vertex_incidence_first(tip, e); e; i = vertex_incidence_next(e, i))
    inner_at_tip += e->type() == TETRA_4 && e->id() == inner;
  EXPECT_EQ(inner_at_tip, 6);
}

// Internal walls on the six faces along each cube's diagonal split each cube into six pieces at
// the tip: with the surrounding region, thirteen components, more than the repair keeps.
TEST_F(SpikeRepair, MoreThanTenComponentsAreReportedUnhandled) {
  make_cones();
  const int wall = family_number("WALL", nullptr, 1);
  family_record(wall)->set_internal_wall(1);
  base_vertex* tip = box.at(2, 2, 2);
  for (int lo : {1, 2}) {
    base_vertex* end = lo == 1 ? box.at(1, 1, 1) : box.at(3, 3, 3);
    for (int b = 1; b < 7; ++b) {
      base_vertex* n[3] = {tip, end, box.at(lo + (b & 1), lo + (b >> 1 & 1), lo + (b >> 2 & 1))};
      ASSERT_NE(create_face(*box.mesh, n, wall, 1), nullptr);
    }
  }
  ASSERT_EQ(box.elements(TRI_3).size(), 36u);
  ASSERT_EQ(is_spike(tip), 1);
  int fixed = 0, unhandled = 0;
  EXPECT_EQ(fix_spike_node(tip, *box.mesh, 1, 0, &fixed, &unhandled), 0);
  EXPECT_EQ(fixed, 0);
  EXPECT_EQ(unhandled, 1);
  const std::string report = "unhandled case in fix_spike_node # " + std::to_string(tip->number()) + "\nlocation: 2 2 2\n";
  EXPECT_NE(test::captured().find(report), std::string::npos) << test::captured();
  // Nothing was changed at the node.
  EXPECT_EQ(count_cell(1, 1, 1, inner) + count_cell(2, 2, 2, inner), 12);
  EXPECT_EQ(box.elements(TRI_3).size(), 36u);
  for (element* t : box.tets()) EXPECT_EQ(tet_winding(t), 0);
}

TEST(SpikeLoops, ChainsAndLoops) {
  smoother_mesh mesh;
  std::vector<base_vertex*> v;
  for (int i = 0; i < 8; ++i) v.push_back(mesh.new_vertex());
  struct loop_case {
    const char* what;
    std::vector<int> edges;
    std::vector<std::pair<int, int>> loops;  // node count, open flag
  };
  const loop_case cases[] = {
      {"closed triangle", {0, 1, 1, 2, 2, 0}, {{3, 0}}},
      {"open chain found from its middle", {1, 2, 0, 1, 2, 3}, {{4, 1}}},
      {"two closed loops sharing a node", {0, 1, 1, 2, 2, 0, 0, 3, 3, 4, 4, 0}, {{3, 0}, {3, 0}}},
      {"a closed loop and an open chain", {0, 1, 1, 2, 2, 0, 5, 6}, {{3, 0}, {2, 1}}},
  };
  for (const loop_case& c : cases) {
    std::vector<base_vertex*> e;
    for (int i : c.edges) e.push_back(v[std::size_t(i)]);
    base_vertex* nodes[64];
    int counts[10], starts[10], open[10];
    const int n = assemble_loops(int(e.size() / 2), e.data(), nodes, counts, 10, starts, open);
    ASSERT_EQ(n, int(c.loops.size())) << c.what;
    for (int l = 0; l < n; ++l) {
      EXPECT_EQ(counts[l], c.loops[std::size_t(l)].first) << c.what;
      EXPECT_EQ(open[l], c.loops[std::size_t(l)].second) << c.what;
    }
  }
  // An eleventh loop is refused.
  std::vector<base_vertex*> many;
  for (int l = 0; l < 11; ++l) {
    base_vertex* a = mesh.new_vertex();
    base_vertex* b = mesh.new_vertex();
    many.insert(many.end(), {a, b});
  }
  base_vertex* nodes[64];
  int counts[10], starts[10], open[10];
  test::captured().clear();
  the_cutter_state().printer = &test::capture_printer;
  EXPECT_EQ(assemble_loops(11, many.data(), nodes, counts, 10, starts, open), -1);
  EXPECT_NE(test::captured().find("too many loops in assemble_loops\n"), std::string::npos);
  the_cutter_state() = cutter_state{};
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

// The triple-product angle sum at the tip of the tetrahedra of cell (i, j, k), as the repair
// measures it.
float cell_angle_sum(const test::cutter_box& box, base_vertex* tip, int i, int j, int k) {
  float sum = 0.0f;
  for (element* t : box.tets()) {
    double c[3] = {0, 0, 0};
    for (int m = 0; m < 4; ++m)
      for (int d = 0; d < 3; ++d) c[d] += t->vert(m)->position().pt[d] / 4.0;
    if (!(c[0] > i && c[0] < i + 1 && c[1] > j && c[1] < j + 1 && c[2] > k && c[2] < k + 1)) continue;
    vec3 u[3];
    int n = 0;
    bool at_tip = false;
    for (int m = 0; m < 4; ++m) {
      if (t->vert(m) == tip) {
        at_tip = true;
        continue;
      }
      if (n < 3) {
        const vec3 d = t->vert(m)->position() - tip->position();
        u[n++] = d * (1.0 / d.length());
      }
    }
    if (at_tip) sum += float(std::fabs(u[0].cross(u[1]).dot(u[2])));
  }
  return sum;
}

// One cube of the cones is widened at the tip (a near node pulled off the grid): the narrower cube,
// the one with the smaller angle sum, moves into the surrounding region, whichever of the two it is.
TEST_F(SpikeRepair, ConeWithTheSmallerAngleSumMoves) {
  struct widen_case {
    const char* what;
    int node[3];
    vec3 to;
    int stays;  // lowest corner of the cube that keeps its region
  };
  const widen_case cases[] = {
      {"low cube widened", {2, 1, 1}, vec3(2.1, 0.95, 0.95), 1},
      {"high cube widened", {2, 3, 3}, vec3(1.9, 3.05, 3.05), 2},
  };
  for (const widen_case& c : cases) {
    SCOPED_TRACE(c.what);
    test::cutter_box cube{4, 0.0, 4.0};
    edge_table_delete();
    tet_arrays_free();
    edge_table_build(*cube.mesh, 1);
    tet_arrays_init(*cube.mesh);
    the_cutter_state().mesh = cube.mesh.get();
    cube.at(c.node[0], c.node[1], c.node[2])->set_internal(c.to);
    for (element* t : cube.tets())
      ASSERT_GT(orient3d(t->vert(0)->position(), t->vert(1)->position(), t->vert(2)->position(),
                         t->vert(3)->position()),
                0.0);
    make_cones_in(cube);
    base_vertex* tip = cube.at(2, 2, 2);
    const int moves = c.stays == 1 ? 2 : 1;
    ASSERT_LT(cell_angle_sum(cube, tip, moves, moves, moves), cell_angle_sum(cube, tip, c.stays, c.stays, c.stays));
    ASSERT_EQ(is_spike(tip), 1);
    test::captured().clear();
    EXPECT_EQ(fix_spikes(*cube.mesh, 0), 1) << test::captured();
    EXPECT_EQ(is_spike(tip), 0);
    int kept = 0, moved_inner = 0, moved_outer = 0;
    for (element* t : cube.tets()) {
      kept += in_cell(t, c.stays, c.stays, c.stays) && t->id() == inner;
      moved_inner += in_cell(t, moves, moves, moves) && t->id() == inner;
      moved_outer += in_cell(t, moves, moves, moves) && t->id() == outer;
    }
    EXPECT_EQ(kept, 6);
    EXPECT_EQ(moved_inner, 0);
    EXPECT_EQ(moved_outer, 6);
    for (element* t : cube.tets()) EXPECT_EQ(tet_winding(t), 0);
    edge_table_delete();
    tet_arrays_free();
    for (element* f : cube.elements(TRI_3)) {
      f->disconnect(0);
      cube.mesh->free_element(f);
    }
  }
  the_cutter_state().mesh = box.mesh.get();
  edge_table_build(*box.mesh, 1);
  tet_arrays_init(*box.mesh);
}

// The high cube moves together with a cell of another region beside it (cell [2,3]x[2,3]x[1,2],
// OTHER): two ids move, so the fan case does not apply. The high cube's far corner is pushed out
// along the diagonal, and the edge from the tip to it, which only moving tetrahedra surround and
// which carries no face, is a candidate that can be removed: it goes first (the candidate on the
// faced edge between the two moving regions is refused), then the repair moves what is left.
TEST_F(SpikeRepair, CandidateEdgeRemovalRepairsWhenTwoRegionsMove) {
  const int other = family_number("OTHER", nullptr, 1);
  base_vertex* tip = box.at(2, 2, 2);
  base_vertex* far = box.at(3, 3, 3);
  far->set_internal(vec3(3.2, 3.2, 3.2));
  // The staying cube is the widest at the tip.
  box.at(2, 1, 1)->set_internal(vec3(2.1, 0.95, 0.95));
  for (element* t : box.tets()) {
    const bool in = in_cell(t, 1, 1, 1) || in_cell(t, 2, 2, 2);
    const bool side = in_cell(t, 2, 2, 1);
    set_tet_material(t, in ? inner : side ? other : outer, nullptr, 0);
    if (in || side)
      for (int m = 0; m < 4; ++m) t->vert(m)->set_dim(2);
  }
  for (element* t : box.tets())
    for (int a = 0; a < 4; ++a) {
      element* across[2];
      if (tet_face_neighbors(t, a, 2, across, nullptr, nullptr) < 1 || across[0]->id() == t->id()) continue;
      if (t->id() == outer) continue;
      if (t->id() == other && across[0]->id() == inner) continue;  // made once, from the inner side
      int f[3];
      tet_face_nodes(a, f);
      base_vertex* n[3] = {t->vert(f[0]), t->vert(f[1]), t->vert(f[2])};
      if (!find_face(n[0], n[1], n[2])) {
        ASSERT_NE(create_face(*box.mesh, n, skin, 1), nullptr);
      }
    }
  // Where the high cube, the side cell and the outer region meet the nodes lie on a curve
  // (dimension 1); the low cube and the side cell touch along the edge below the tip, whose lower
  // node is held (dimension 0): only the tip is a spike.
  for (base_vertex* v : {box.at(3, 2, 2), box.at(2, 3, 2), box.at(3, 3, 2)}) v->set_dim(1);
  box.at(2, 2, 1)->set_dim(0);
  for (base_vertex* v : {box.at(3, 2, 2), box.at(2, 3, 2), box.at(3, 3, 2), box.at(2, 2, 1)}) ASSERT_EQ(is_spike(v), 0);
  ASSERT_NE(find_shared_element(tip, far, TETRA_4), nullptr);
  ASSERT_EQ(is_spike(tip), 1);
  EXPECT_GE(fix_spikes(*box.mesh, 0), 1) << test::captured();
  EXPECT_EQ(is_spike(tip), 0) << test::captured();
  // The tip's edge to the far corner went; the low cube keeps its region.
  EXPECT_EQ(find_shared_element(tip, far, TETRA_4), nullptr);
  EXPECT_EQ(count_cell(1, 1, 1, inner), 6) << test::captured();
  for (element* t : box.tets()) {
    EXPECT_GT(vertex_tet_quality_abs(t->vert(0), t->vert(1), t->vert(2), t->vert(3)), 0.001f);
    EXPECT_EQ(tet_winding(t), 0);
  }
}

}  // namespace
}  // namespace gridbrick
