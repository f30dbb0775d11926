/*
 * Tests the mesh checker and the repair steps for overlapping tetrahedra on small blocks. Built
 * copies a tet_block into a smoother_mesh, a test then adds duplicates or separate tetrahedra, and
 * run_check collects the checker's text in the shared buffer behind test::printed(). What a repair
 * leaves is judged by element count, total volume and test::validity. The later tests call
 * remove_duplicate, find_interior_point and remesh_vertex_ball directly, without the checker.
 */
#include "smoothing/smoother_mesh/mesh_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "edits/mesh_validity.h"
#include "mesh/element_type.h"
#include "smoothing/smoother_mesh/overlap_repair.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "tet_block_fixture.h"

namespace gridbrick {
namespace {

using test::tet_block;

// A store filled from a block; extra tetrahedra may be added by node indices.
struct Built {
  smoother_mesh m;
  // Indexed like the block's points, so that the node indices in its tets array can be used here
  // unchanged.
  std::vector<base_vertex*> v;
  explicit Built(const tet_block& b) {
    for (const vec3& p : b.pts) {
      base_vertex* x = m.new_vertex();
      x->set_position(p);
      v.push_back(x);
    }
    // The block stores its tetrahedra as one flat array with four indices apiece, so number t
    // begins at 4 * t. Numbering from 100 in block order lets a test find a given tetrahedron
    // again by its number.
    for (int t = 0; t < b.n_tets(); ++t) add(&b.tets[std::size_t(4 * t)], 100 + t);
  }
  // Starts with no vertices; a test that uses it fills v itself before calling add or tri.
  Built() = default;
  element* add(const int* q, int number, int id = 1) {
    base_vertex* n[4] = {v[std::size_t(q[0])], v[std::size_t(q[1])], v[std::size_t(q[2])], v[std::size_t(q[3])]};
    element* e = m.new_element(TETRA_4);
    e->connect(n, number, id);
    return e;
  }
  element* tri(int a, int b, int c) {
    base_vertex* n[3] = {v[std::size_t(a)], v[std::size_t(b)], v[std::size_t(c)]};
    element* e = m.new_element(TRI_3);
    e->connect(n, 0, 1);
    return e;
  }
  // Sums signed volumes, so an inverted tetrahedron would lower the total and a doubled one counts
  // twice.
  double volume() {
    double s = 0;
    for (element* e : test::elements_of(m, TETRA_4)) s += test::signed_volume6(e) / 6;
    return s;
  }
  // The tetrahedra as sorted node-number quadruples, for comparing two meshes.
  std::vector<std::array<int, 4>> tets() {
    std::vector<std::array<int, 4>> out;
    for (element* e : test::elements_of(m, TETRA_4)) {
      std::array<int, 4> a{e->vert(0)->number(), e->vert(1)->number(), e->vert(2)->number(), e->vert(3)->number()};
      // Turns the quadruple until its lowest number is in front, without sorting the rest: (5, 2,
      // 7, 3) becomes (2, 7, 3, 5). A change in the cyclic order of the nodes therefore still
      // shows up as a difference.
      std::rotate(a.begin(), std::min_element(a.begin(), a.end()), a.end());
      out.push_back(a);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

int run_check(smoother_mesh& m, int repair = 1, int threads = 1, int skip_open = 1) {
  // The buffer is shared by all runs, so it is emptied first and afterwards holds the text of this
  // run alone.
  test::printed().clear();
  mesh_check_opts o;
  o.printer = &test::keep_printer;
  o.repair = repair;
  o.threads = threads;
  o.skip_open_faces = skip_open;
  return check_smoother_mesh(&m, o);
}

TEST(MeshCheck, ACleanBlockChecksCleanAndAMeshWithoutTetrahedraSaysNothing) {
  Built b(tet_block(3, 0.1));
  EXPECT_EQ(run_check(b.m), 0);
  EXPECT_EQ(test::printed(), "no orientation errors\n");
  // With no tetrahedra the checker does not even print its line about having found no errors.
  Built empty;
  EXPECT_EQ(run_check(empty.m), 0);
  EXPECT_EQ(test::printed(), "");
}

TEST(MeshCheck, DoubledTetrahedraAreDeletedAndTheMeshThenChecksClean) {
  tet_block blk(3, 0.1);
  const int n = blk.n_tets();
  // An inner one is crowded at all four faces (three elements each), which is repaired without a
  // message; the first one lies in the block's corner, where two faces are held by the pair alone.
  for (int which : {n / 2, 0}) {
    Built b(blk);
    // Has to be measured before the duplicate goes in, which would be counted a second time.
    const double volume = b.volume();
    b.add(&blk.tets[std::size_t(4 * which)], 9999);
    const int result = run_check(b.m);
    if (which == 0) {
      // The result stays 1 because faults were reported, although they are repaired within the
      // same call. Only the second run_check below returns 0.
      EXPECT_EQ(result, 1);
      EXPECT_NE(test::printed().find("two elements at"), std::string::npos) << test::printed();
    } else {
      EXPECT_EQ(result, 0);
    }
    EXPECT_NE(test::printed().find("no orientation errors\n"), std::string::npos) << test::printed();
    EXPECT_EQ(b.m.n_elements(TETRA_4), n);
    EXPECT_NEAR(b.volume(), volume, 1e-9);
    EXPECT_EQ(test::validity(b.m, b.v), "");
    EXPECT_EQ(run_check(b.m), 0);
    EXPECT_EQ(test::printed(), "no orientation errors\n");
  }
}

TEST(MeshCheck, RepairZeroOnlyReports) {
  tet_block blk(2);
  Built b(blk);
  b.add(&blk.tets[0], 9999);
  // Taken after the duplicate is added, so the comparison shows that reporting alone leaves the
  // mesh untouched.
  const auto before = test::snapshot(b.m);
  EXPECT_EQ(run_check(b.m, 0), 1);
  EXPECT_EQ(test::snapshot(b.m), before);
}

TEST(MeshCheck, TwentyFiveFaultsPrintTwentyGroupsAndCountTheRest) {
  // Seven separate tetrahedra: 28 open faces, three of them covered by a triangle.
  Built b;
  for (int t = 0; t < 7; ++t) {
    // Steps of 3 keep the unit-sized tetrahedra apart, so they share no face and no vertex.
    const double x = 3.0 * t;
    for (const vec3& p : {vec3(x, 0, 0), vec3(x + 1, 0, 0), vec3(x, 1, 0), vec3(x, 0, 1)}) {
      b.v.push_back(b.m.new_vertex());
      b.v.back()->set_position(p);
    }
    const int q[4] = {4 * t, 4 * t + 1, 4 * t + 2, 4 * t + 3};
    b.add(q, t);
  }
  b.tri(0, 1, 2);
  b.tri(4, 5, 6);
  b.tri(8, 9, 10);
  // Open faces have to be asked for with a last argument of 0; under the default of 1 the clean
  // block passes with its bare outer faces. Here 28 - 3 = 25 faults remain, 20 of them printed and
  // 5 counted.
  EXPECT_EQ(run_check(b.m, 0, 1, 0), 1);
  const std::string& out = test::printed();
  // A printed group contains both of these phrases, hence the same count for each.
  EXPECT_EQ(test::count_of(out, "has one volume\n"), 20);
  EXPECT_EQ(test::count_of(out, "neighbor and no shell element\n"), 20);
  EXPECT_NE(out.find(".... and 5 more error messages ...\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("no orientation errors"), std::string::npos);
}

TEST(MeshCheck, OneAndFourThreadsGiveTheSameMessagesAndTheSameMesh) {
  tet_block blk(5, 0.15, 11);
  std::string text[2];
  std::vector<std::array<int, 4>> tets[2];
  int result[2];
  for (int run = 0; run < 2; ++run) {
    Built b(blk);
    for (int k : {7, 300, 301, 555}) b.add(&blk.tets[std::size_t(4 * k)], 5000 + k);
    result[run] = run_check(b.m, 1, run == 0 ? 1 : 4);
    // A copy is needed, since the next round clears the shared buffer.
    text[run] = test::printed();
    tets[run] = b.tets();
    EXPECT_EQ(test::validity(b.m, b.v), "");
  }
  EXPECT_EQ(result[0], result[1]);
  // The text must match as a whole, so the order of messages may not depend on how threads share
  // the work.
  EXPECT_EQ(text[0], text[1]);
  EXPECT_EQ(tets[0], tets[1]);
  EXPECT_EQ(tets[0].size(), std::size_t(blk.n_tets()));
}

TEST(OverlapRepair, ADuplicatePairNothingTouchesGoesWholeElseTheTwinStays) {
  tet_block one(1);
  Built loose(one);
  // Keep only one tetrahedron and double it.
  std::vector<element*> all = test::elements_of(loose.m, TETRA_4);
  // Sorting by number puts tetrahedron 100 first, the one built from the block's first four
  // indices. Those same indices are used for its double below.
  std::sort(all.begin(), all.end(), [](element* a, element* b) { return a->number() < b->number(); });
  for (std::size_t k = 1; k < all.size(); ++k) {
    all[k]->disconnect(0);
    loose.m.free_element(all[k]);
  }
  loose.add(&one.tets[0], 77);
  ASSERT_EQ(loose.m.n_elements(TETRA_4), 2);
  remove_duplicate(all[0], &loose.m);
  // No other element touches the pair, so both go and nothing stays behind.
  EXPECT_EQ(loose.m.n_elements(TETRA_4), 0);

  tet_block blk(3);
  Built inner(blk);
  const int n = blk.n_tets();
  element* twin = inner.add(&blk.tets[std::size_t(4 * (n / 2))], 77);
  remove_duplicate(twin, &inner.m);
  // Inside the block one of the two has to remain, or there would be a hole in the mesh.
  EXPECT_EQ(inner.m.n_elements(TETRA_4), n);
  EXPECT_EQ(test::validity(inner.m, inner.v), "");
}

TEST(OverlapRepair, TheInteriorPointIsTheDeepestOneAndEmptyRegionsAreRefused) {
  // The unit cube's six faces, normals inwards.
  std::vector<cavity_plane> cube = {{{1, 0, 0}, 0},  {{-1, 0, 0}, 1}, {{0, 1, 0}, 0},
                                    {{0, -1, 0}, 1}, {{0, 0, 1}, 0},  {{0, 0, -1}, 1}};
  // Starts outside the cube, so the values checked below must come from the call. The expected
  // centre is 0.5 away from all six planes.
  double x[3] = {-1, -1, -1};
  ASSERT_EQ(find_interior_point(6, cube.data(), x), 1);
  for (double c : x) EXPECT_NEAR(c, 0.5, 1e-12);
  // x >= 2 and x <= 1 together leave nothing.
  cube[1] = {{-1, 0, 0}, 1};
  cube[0] = {{1, 0, 0}, -2};
  EXPECT_EQ(find_interior_point(6, cube.data(), x), 0);
  // The first three planes still contain the contradictory pair in x, so there is again no
  // interior.
  EXPECT_EQ(find_interior_point(3, cube.data(), x), 0);
}

TEST(OverlapRepair, AVertexBallIsRemeshedAroundANewVertexKeepingTheVolume) {
  tet_block blk(4, 0.1, 3);
  Built b(blk);
  const double volume = b.volume();
  base_vertex* centre = b.v[std::size_t(blk.index(2, 2, 2))];
  const int before = b.m.n_vertices();
  ASSERT_EQ(remesh_vertex_ball(centre, &b.m, 0), 1);
  // The new vertex is added to the store while the old centre is not freed, so the count grows by
  // one.
  EXPECT_EQ(b.m.n_vertices(), before + 1);
  EXPECT_NEAR(b.volume(), volume, 1e-9);
  std::vector<base_vertex*> verts = b.v;
  // Vertices are numbered from 0, so the former count is the number of the vertex just created.
  // The validity check needs it in the list together with the old ones.
  verts.push_back(b.m.lookup_vertex(before));
  EXPECT_EQ(test::validity(b.m, verts), "");
}

}  // namespace
}  // namespace gridbrick
