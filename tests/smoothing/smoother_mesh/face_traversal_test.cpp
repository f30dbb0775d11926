/*
 * Runs the face traversal over small hand-built meshes and checks the calls its visitor receives.
 * Fixture creates vertices and elements, and run() hands Recorder::visit to traverse_faces, which
 * turns the pointers of a visited face into vertex numbers. The recorded calls are sorted before
 * they are compared, so the expectations can index them whatever order the traversal used. The
 * cases go from shared and lone triangles over quad, prism and pyramid faces to collapsed corners
 * and an overfull face, and end with the same traversal on a std_mesh.
 */
#include "smoothing/smoother_mesh/face_traversal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <tuple>
#include <vector>

#include "mesh/element.h"
#include "mesh/std_mesh.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

namespace gridbrick {
namespace {

struct Call {
  int p, q1, q2, count;
  std::vector<int> thirds;
  std::vector<element*> elements;
  element* surface;
  // The element and surface pointers are left out of the order, since addresses differ from run to
  // run. Two calls that differ only there count as equal for sorting.
  bool operator<(const Call& o) const {
    return std::tie(p, q1, q2, count, thirds) < std::tie(o.p, o.q1, o.q2, o.count, o.thirds);
  }
};

struct Recorder {
  // Guards calls, because a traversal with several threads may enter visit concurrently.
  std::mutex lock;
  std::vector<Call> calls;
  static void visit(base_vertex* p, base_vertex* q1, base_vertex* q2, int count, base_vertex* const* thirds,
                    element* const* elements, element* surface, void* user) {
    auto* r = static_cast<Recorder*>(user);
    Call c{p->number(), q1->number(), q2->number(), count, {}, {}, surface};
    // Copies both arrays entry by entry, so a record does not depend on them after visit returns.
    // With count 0 neither array is read.
    for (int i = 0; i < count; ++i) {
      c.thirds.push_back(thirds[i]->number());
      c.elements.push_back(elements[i]);
    }
    // The record is complete by now, so the lock covers nothing but the append to the shared
    // vector.
    std::lock_guard<std::mutex> g(r->lock);
    r->calls.push_back(c);
  }
  // Sorts in place and takes no lock, so it may be called only once the traversal has returned.
  std::vector<Call> sorted() {
    std::sort(calls.begin(), calls.end());
    return calls;
  }
};

struct Fixture {
  smoother_mesh m;
  std::vector<base_vertex*> v;
  explicit Fixture(int n) {
    // The tests count on new vertices being numbered 0, 1, 2 and so on, so that v[i] has number i
    // and indices can be compared with recorded numbers.
    for (int i = 0; i < n; ++i) v.push_back(m.new_vertex());
  }
  element* add(int type, std::initializer_list<int> idx) {
    // Room for the eight nodes of a hexahedron; a longer index list would write past the end.
    base_vertex* n[8];
    int k = 0;
    for (int i : idx) n[k++] = v[i];
    element* e = m.new_element(type);
    e->connect(n, 0, 1);
    return e;
  }
  std::vector<Call> run(int quads, int threads = 1) {
    Recorder r;
    m.traverse_faces(&Recorder::visit, threads, &r, quads);
    return r.sorted();
  }
};

TEST(FaceTraversal, TwoTetrahedraAndATriangleOnTheirSharedFace) {
  Fixture f(5);
  element* t0 = f.add(TETRA_4, {1, 2, 3, 0});
  element* t1 = f.add(TETRA_4, {3, 2, 1, 4});
  element* tri = f.add(TRI_3, {3, 1, 2});
  // One and four threads have to pass the same expectations, whatever order the calls arrive in.
  for (int threads : {1, 4}) {
    std::vector<Call> calls = f.run(0, threads);
    ASSERT_EQ(calls.size(), 7u);  // 8 tetrahedron faces, one shared
    int shared = 0;
    for (const Call& c : calls) {
      // The face comes from its lowest-numbered vertex, with the other two in ascending order,
      // although t0, t1 and tri list it in different orders.
      EXPECT_LT(c.p, c.q1);
      EXPECT_LT(c.q1, c.q2);
      if (c.count == 2) {
        ++shared;
        EXPECT_EQ(std::tie(c.p, c.q1, c.q2), std::make_tuple(1, 2, 3));
        EXPECT_EQ(c.surface, tri);
        // The order of the two sides is left open, so a copy is sorted for the comparison. The
        // original order is still needed to pair thirds with elements.
        std::vector<int> th = c.thirds;
        std::sort(th.begin(), th.end());
        EXPECT_EQ(th, (std::vector<int>{0, 4}));
        // Entry i of both arrays describes the same tetrahedron: vertex 0 is the fourth node of t0
        // and vertex 4 that of t1.
        for (int i = 0; i < 2; ++i) EXPECT_EQ(c.elements[i], c.thirds[i] == 0 ? t0 : t1);
      } else {
        EXPECT_EQ(c.count, 1);
        EXPECT_EQ(c.surface, nullptr);
      }
    }
    EXPECT_EQ(shared, 1);
  }
}

TEST(FaceTraversal, ALoneTriangleComesWithItsOwnNodesAndNoVolume) {
  Fixture f(3);
  element* tri = f.add(TRI_3, {2, 0, 1});
  std::vector<Call> calls = f.run(1);
  ASSERT_EQ(calls.size(), 1u);
  // Without a volume element the nodes keep the order given to connect, so p is 2 and not the
  // lowest number. Count 0 means there are no thirds.
  EXPECT_EQ(std::tie(calls[0].p, calls[0].q1, calls[0].q2, calls[0].count), std::make_tuple(2, 0, 1, 0));
  EXPECT_EQ(calls[0].surface, tri);
}

TEST(FaceTraversal, QuadFacesOnlyWhenAskedForAndAtEveryCornerWithHigherNeighbours) {
  {
    Fixture f(8);
    f.add(HEXA_8, {0, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_TRUE(f.run(0).empty());
    std::vector<Call> calls = f.run(1);
    ASSERT_EQ(calls.size(), 6u);  // bit-coded numbering: each face at its lowest corner only
    for (const Call& c : calls) {
      ASSERT_EQ(c.count, 1);
      // The third node is p's edge neighbour off the face: p xor the remaining axis bit.
      int axis = 7 ^ (c.p ^ c.q1) ^ (c.p ^ c.q2);
      // For the face seen from p = 0 with q1 = 1 and q2 = 2, axis is 7 ^ 1 ^ 2 = 4, so the third
      // node must be vertex 4.
      EXPECT_EQ(c.thirds[0], c.p ^ axis);
    }
  }
  {
    // Corner 3 (number 1) has both face neighbours (numbers 2 and 3) above it: reported there too.
    Fixture f(4);
    // The numbers 2 and 3 sit at corners 1 and 2, whose neighbours are the numbers 0 and 1.
    // Neither corner has a higher neighbour, which leaves two calls, from numbers 0 and 1.
    element* q = f.add(QUAD_4, {0, 2, 3, 1});
    EXPECT_TRUE(f.run(0).empty());
    std::vector<Call> calls = f.run(1);
    ASSERT_EQ(calls.size(), 2u);
    for (const Call& c : calls) {
      EXPECT_EQ(c.count, 0);
      EXPECT_EQ(c.surface, q);
    }
  }
}

TEST(FaceTraversal, PrismCapsTakeThePartnerInTheOtherCapAsThird) {
  Fixture f(6);
  f.add(PENTA_6, {3, 4, 5, 0, 1, 2});  // numbers of the bottom cap are the higher ones
  std::vector<Call> calls = f.run(0);
  ASSERT_EQ(calls.size(), 2u);
  // Top cap (0, 1, 2) at vertex 0: below it node 3. Bottom cap (3, 4, 5) at 3: above it 0.
  EXPECT_EQ(std::tie(calls[0].p, calls[0].thirds[0]), std::make_tuple(0, 3));
  EXPECT_EQ(std::tie(calls[1].p, calls[1].thirds[0]), std::make_tuple(3, 0));
  // The quad sides add one call apiece. On the side with vertices 0, 1, 4 and 3, for example,
  // vertex 0 is the one corner whose two neighbours are both higher.
  EXPECT_EQ(f.run(1).size(), 2u + 3u);
}

TEST(FaceTraversal, PyramidApexAndBaseCorners) {
  Fixture f(5);
  f.add(PYRA_5, {0, 1, 2, 3, 4});
  EXPECT_EQ(f.run(0).size(), 4u);
  std::vector<Call> calls = f.run(1);
  ASSERT_EQ(calls.size(), 5u);
  int base = 0;
  // The apex has the highest number, so it can never be p. A call without it among q1 and q2 must
  // therefore be the base, whose third node is the apex.
  for (const Call& c : calls)
    if (c.q1 != 4 && c.q2 != 4) {
      ++base;
      EXPECT_EQ(c.thirds[0], 4);
    }
  EXPECT_EQ(base, 1);
}

TEST(FaceTraversal, CollapsedCornersUseTheDiagonalOrAreReportedDegenerate) {
  {
    // Corner 1 merged into corner 0: the face (0, 1, 3, 2) at vertex 0 reads (3, 2).
    Fixture f(8);
    f.add(HEXA_8, {0, 0, 2, 3, 4, 5, 6, 7});
    ::testing::internal::CaptureStdout();
    std::vector<Call> calls = f.run(1);
    // A corner that can fall back on the diagonal is not worth a message; the degenerate case
    // below is.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    bool found = false;
    for (const Call& c : calls) found |= c.p == 0 && c.q1 == 2 && c.q2 == 3;
    EXPECT_TRUE(found);
  }
  {
    Fixture f(8);
    // Three corners are the same vertex, so even the diagonal leaves only vertex 3 as a second
    // distinct node and no triangle can be formed.
    f.add(QUAD_4, {0, 0, 0, 3});
    ::testing::internal::CaptureStdout();
    (void)f.run(1);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("degenerate quad encountered\n"), std::string::npos);
  }
}

TEST(FaceTraversal, FiveVolumeElementsOnOneFacePassFourOn) {
  Fixture f(8);
  // Five tetrahedra share the face (0, 1, 2), one more than a call can carry.
  for (int apex = 3; apex < 8; ++apex) f.add(TETRA_4, {0, 1, 2, apex});
  ::testing::internal::CaptureStdout();
  std::vector<Call> calls = f.run(0);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "more than 4 elements at face near 0.000000 0.000000 0.000000\n");
  int big = 0;
  for (const Call& c : calls)
    if (c.p == 0 && c.q1 == 1 && c.q2 == 2) {
      ++big;
      EXPECT_EQ(c.count, 4);
      // The tetrahedron with apex 3, the first one added, is the one left out.
      EXPECT_EQ(c.thirds, (std::vector<int>{7, 6, 5, 4}));  // the order met around vertex 0
    }
  EXPECT_EQ(big, 1);
}

TEST(FaceTraversal, RunsOnTheStandardMeshToo) {
  std_mesh m;
  base_vertex* v[5];
  for (int i = 0; i < 5; ++i) {
    v[i] = m.new_vertex();
    // The recorder identifies vertices by number, so they are set here to match the array indices.
    v[i]->set_number(i);
  }
  base_vertex* a[4] = {v[1], v[2], v[3], v[0]};
  base_vertex* b[4] = {v[3], v[2], v[1], v[4]};
  m.new_element(TETRA_4)->connect(a, 0, 1);
  m.new_element(TETRA_4)->connect(b, 1, 1);
  Recorder r;
  traverse_mesh_faces(m, &Recorder::visit, 1, &r, 0);
  std::vector<Call> calls = r.sorted();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.count == 2; }), 1);
}

}  // namespace
}  // namespace gridbrick
