// Per-tetrahedron arrays: growth rule, numbering of unnumbered and duplicate tetrahedra, marker
// writes beyond the capacity, the winding reduction and the listed bit.
#include <gtest/gtest.h>

#include <set>

#include "cutter/cutter_state.h"
#include "cutter/tet_arrays.h"
#include "cutter_fixture.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {
namespace {

TEST(TetArrays, GrowthRuleTable) {
  // Each row reserves start entries, then asks for index n. An index below the capacity changes
  // nothing (299 in 300). Otherwise the new capacity is the largest of 128, twice the old one and
  // n + 1: 100 with n = 150 gives 200, with n = 500 gives 501.
  struct row {
    int start, n, expect;
  } rows[] = {{10, 10, 128}, {100, 150, 200}, {100, 500, 501}, {300, 299, 300}, {0, 0, 128}};
  for (const row& r : rows) {
    // The arrays are shared by the whole program, so each row must drop the previous row's
    // capacity first.
    tet_arrays_free();
    tet_arrays_reserve_exact(r.start);
    tet_arrays_grow(r.n);
    EXPECT_EQ(tet_arrays_capacity(), r.expect) << r.start << " " << r.n;
  }
  tet_arrays_free();
}

TEST(TetArrays, NumbersUnnumberedAndDuplicateTetrahedra) {
  test::cutter_box box(1);
  smoother_mesh& m = *box.mesh;
  // Every tetrahedron numbered 7: all but one get new numbers, and every number is unique.
  std::vector<element*> tets = box.tets();
  for (element* t : tets) t->set_number(7);
  tet_arrays_init(m);
  std::set<int> seen;
  for (element* t : tets) {
    EXPECT_GE(t->number(), 0);
    EXPECT_LT(t->number(), tet_arrays_capacity());
    EXPECT_TRUE(seen.insert(t->number()).second);
    EXPECT_EQ(get_next_tet(t), nullptr);
  }
  for (element* t : tets) t->set_number(-1);
  tet_arrays_init(m);
  // The second init may hand out the same numbers again, so the set must start empty.
  seen.clear();
  for (element* t : tets) EXPECT_TRUE(seen.insert(t->number()).second);
  // The set is ordered, so checking its smallest entry proves that no tetrahedron still has -1.
  EXPECT_GE(*seen.begin(), 0);
  tet_arrays_free();
}

TEST(TetArrays, MarkerBeyondCapacityGrowsChainLinkDoesNot) {
  test::cutter_box box(1);
  tet_arrays_init(*box.mesh);
  element* t = box.tets()[0];
  const int cap = tet_arrays_capacity();
  t->set_number(cap + 40);
  set_marker_tet(t, box.tets()[1]);
  EXPECT_GT(tet_arrays_capacity(), cap + 40);
  EXPECT_EQ(get_marker_tet(t), box.tets()[1]);
  // The capacity is read again because the marker write raised it; the old cap + 5 would now be in
  // range.
  t->set_number(tet_arrays_capacity() + 5);
  EXPECT_EQ(get_next_tet(t), nullptr);
  set_next_tet(t, nullptr);  // a null write out of range is allowed
  EXPECT_THROW(set_next_tet(t, box.tets()[1]), GridbrickError);
  tet_arrays_free();
}

TEST(TetArrays, WindingReductionTable) {
  // For n of 0 or below, v comes back unchanged. For positive n the result lies above -n/2 and up
  // to n/2: with n = 4, 3 becomes -1, and both 2 and -2 become 2.
  struct row {
    int v, n, expect;
  } rows[] = {{5, 0, 5}, {-3, -1, -3}, {1, 1, 0}, {-1, 1, 0}, {2, 4, 2}, {3, 4, -1}, {-2, 4, 2}, {-1, 4, -1}, {-2, 4, 2}};
  for (const row& r : rows) EXPECT_EQ(normalize_winding_n(r.v, r.n), r.expect) << r.v << " mod " << r.n;
}

TEST(TetArrays, ListedBitKeepsLowBitsOnly) {
  test::cutter_box box(1);
  element* t = box.tets()[0];
  // 0xdf has the low five bits and the two top bits set; after setting and clearing the mark only
  // the low five, 0x1f, remain.
  t->set_status(0xdf);
  set_tet_listed(t, 1);
  EXPECT_TRUE(tet_listed(t));
  set_tet_listed(t, 0);
  EXPECT_FALSE(tet_listed(t));
  EXPECT_EQ(t->status(), 0x1f);
}

TEST(CutterOptions, DefaultsAndClear) {
  cutter_options o;
  cutter_options_init(o);
  for (int v : {o.batch, o.auto_orphan, o.auto_volume, o.no_projection, o.do_repair, o.fix_spikes, o.prepare_surface,
                o.keep_all_faces})
    EXPECT_EQ(v, -1);
  EXPECT_EQ(o.threads, 1);
  EXPECT_EQ(o.interactive, 1);
  EXPECT_EQ(o.max_bar_elements, 0);
  EXPECT_EQ(o.delete_added_points, 0);
  EXPECT_EQ(o.printer, &myprintf);
  EXPECT_EQ(o.bbox, nullptr);
  cutter_options_clear(o);
  for (int v : {o.batch, o.auto_volume, o.no_projection, o.do_repair, o.fix_spikes, o.prepare_surface,
                o.keep_all_faces, o.threads, o.interactive, o.max_bar_elements, o.delete_added_points, o.edge_flag})
    EXPECT_EQ(v, 0);
  // The one flag that clearing leaves at 1, hence its absence from the zero list above.
  EXPECT_EQ(o.auto_orphan, 1);
  EXPECT_EQ(o.printer, nullptr);
}

}  // namespace
}  // namespace gridbrick
