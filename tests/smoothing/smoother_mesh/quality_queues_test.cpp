/*
 * Tests the queues that hold a mesh's poor elements, those with a ratio up to a threshold, with
 * the lowest ratio on top. A mesh is registered through init_element_ratios and gets one row with
 * a queue per element type; from then on connecting, moving and freeing keep the queues current.
 * Most tests rate elements by ratio_from_first_x, so a ratio is chosen simply by placing a node.
 * The rows and the rating rules are shared by all meshes, so a test has to leave no mesh
 * registered.
 */
#include "smoothing/smoother_mesh/quality_queues.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "smoother_mesh/queue_test_util.h"
#include "quality/prism_quality.h"
#include "smoothing/smoother_mesh/hexa_shape_ratio.h"

namespace gridbrick {
namespace {

using testing_queues::add_element;
using testing_queues::add_vertex;

// Rates an element by the x coordinate of its first node, counting the ratings.
int g_ratings = 0;
void ratio_from_first_x(const vec3* p, int, double* out) {
  ++g_ratings;
  *out = p[0].pt[0];
}

struct QueueMesh : ::testing::Test {
  // Held by pointer so that TearDown can destroy the mesh and then look at what is left
  // registered.
  std::unique_ptr<std_mesh> m = std::make_unique<std_mesh>();
  std::vector<base_vertex*> v;
  void SetUp() override {
    // The counter outlives a test, so it starts again from zero.
    g_ratings = 0;
    set_queue_locking(1);
  }
  void TearDown() override {
    m.reset();
    // Destroying a mesh unregisters it. A count other than 0 means that some other mesh of the
    // test has kept its row.
    EXPECT_EQ(n_mesh_queues(), 0);
  }
  // A triangle whose first node sits at x = ratio.
  element* tri(std_mesh& mesh, double ratio) {
    // New vertices are made for every triangle, so moving a node of one leaves the others alone
    // and no two are duplicates. The legs of length 1 keep the area above zero for tests that use
    // the default quality.
    base_vertex* a = add_vertex(mesh, ratio, 0, 0);
    base_vertex* b = add_vertex(mesh, ratio, 1, 0);
    base_vertex* c = add_vertex(mesh, ratio, 0, 1);
    return add_element(mesh, TRI_3, {a, b, c});
  }
  // A tetrahedron (rated by the custom rule also when its vertices move) at x = ratio.
  element* tet(std_mesh& mesh, double ratio) {
    base_vertex* a = add_vertex(mesh, ratio, 0, 0);
    base_vertex* b = add_vertex(mesh, ratio + 1, 0, 0);
    base_vertex* c = add_vertex(mesh, ratio, 1, 0);
    base_vertex* d = add_vertex(mesh, ratio, 0, 1);
    return add_element(mesh, TETRA_4, {a, b, c, d});
  }
  // Passes null for the four separate rules and rates by the custom function alone. The result is
  // 0 on success and 1 when no row is free.
  int init(std_mesh& mesh, float threshold = 1.0f, int only_if_none = 0) {
    return init_element_ratios(&mesh, nullptr, nullptr, nullptr, nullptr, threshold, &ratio_from_first_x,
                               only_if_none);
  }
};

TEST_F(QueueMesh, ThresholdIsInclusiveAndRatiosAreCached) {
  element* at = tri(*m, 1.0);
  element* above = tri(*m, 1.0001);
  element* low = tri(*m, 0.25);
  // The three triangles exist before the registration, so it is this call that rates and queues
  // them.
  ASSERT_EQ(init(*m), 0);
  heap_queue* q = mesh_queue(0, TRI_3);
  ASSERT_NE(q, nullptr);
  // Ratios 1.0 and 0.25 are in, the first being equal to the threshold; 1.0001 is out.
  EXPECT_EQ(q->n_mems, 2);
  EXPECT_NE(queue_record(at), nullptr);
  EXPECT_EQ(queue_record(above), nullptr);
  EXPECT_EQ(q->top->thing(), low);
  int before = g_ratings;
  EXPECT_FLOAT_EQ(float(element_ratio(low)), 0.25f);
  EXPECT_FLOAT_EQ(float(element_ratio(low)), 0.25f);
  EXPECT_EQ(g_ratings, before);  // cached
  element_ratio(above);
  element_ratio(above);
  EXPECT_EQ(g_ratings, before + 2);  // rated every time, never cached
  EXPECT_EQ(queue_record(above), nullptr);
  // queue_element keeps the cached value at or below the threshold, drops the record above it.
  queue_element(low, 0.5f);
  EXPECT_FLOAT_EQ(queue_record(low)->qdata.t, 0.25f);
  queue_element(low, 2.0f);
  EXPECT_EQ(queue_record(low), nullptr);
  EXPECT_EQ(q->n_mems, 1);
  q->check(1);
}

TEST_F(QueueMesh, ReRegistrationRebuildsOnlyForAHigherThresholdOrNewFunctions) {
  element* a = tri(*m, 0.6);
  ASSERT_EQ(init(*m, 0.7f), 0);
  EXPECT_NE(queue_record(a), nullptr);
  // A lower threshold changes nothing.
  EXPECT_EQ(init_element_ratios(m.get(), nullptr, nullptr, nullptr, nullptr, 0.5f, nullptr, 0), 0);
  EXPECT_NE(queue_record(a), nullptr);
  EXPECT_FLOAT_EQ(queue_ratio_threshold(), 0.7f);
  // A higher threshold rebuilds with the new rules (here the default triangle quality).
  EXPECT_EQ(init_element_ratios(m.get(), nullptr, nullptr, nullptr, nullptr, 1.0f, nullptr, 0), 0);
  EXPECT_FLOAT_EQ(queue_ratio_threshold(), 1.0f);
  ASSERT_NE(queue_record(a), nullptr);
  float pts[3][3];
  for (int i = 0; i < 3; ++i) a->vert(i)->get_single(pts[i]);
  EXPECT_FLOAT_EQ(queue_record(a)->qdata.t, float(default_triangle_ratio(pts[0], pts[1], pts[2])));
  // Registering the same mesh again reuses its row and does not take a second one.
  EXPECT_EQ(n_mesh_queues(), 1);
}

// Triangle rule that rates everything as hopeless.
double zero_triangle(const float*, const float*, const float*) { return 0.0; }

TEST_F(QueueMesh, RatingRulesGoBackToTheDefaultsWithTheLastQueue) {
  element* a = tri(*m, 0.6);
  std_mesh other;
  tri(other, 0.6);
  float pts[3][3];
  for (int i = 0; i < 3; ++i) a->vert(i)->get_single(pts[i]);
  const double plain = default_triangle_ratio(pts[0], pts[1], pts[2]);
  // Without a default above zero, the two rules could not be told apart below.
  ASSERT_GT(plain, 0.0);
  ASSERT_EQ(init_element_ratios(m.get(), nullptr, &zero_triangle, nullptr, nullptr, 1.0f, nullptr, 0), 0);
  ASSERT_EQ(init_element_ratios(&other, nullptr, &zero_triangle, nullptr, nullptr, 1.0f, nullptr, 0), 0);
  // The rules belong to all registered meshes together, so they stay in force while one of them
  // still has queues.
  remove_mesh_queues(m.get());
  EXPECT_EQ(queue_triangle_quality(pts[0], pts[1], pts[2]), 0.0) << "the other mesh's queues still use the rule";
  remove_mesh_queues(&other);
  EXPECT_EQ(queue_triangle_quality(pts[0], pts[1], pts[2]), plain);
}

TEST_F(QueueMesh, FixedRatiosOfNodesBarsAndMissingNodes) {
  ASSERT_EQ(init_element_ratios(m.get(), nullptr, nullptr, nullptr, nullptr, 1.0f, nullptr, 0), 0);
  base_vertex* a = add_vertex(*m, 0, 0, 0);
  base_vertex* b = add_vertex(*m, 3, 0, 0);
  EXPECT_EQ(compute_ratio(add_element(*m, NODE, {a})), 1.0f);
  EXPECT_EQ(compute_ratio(add_element(*m, BAR_2, {a, b})), 1.0f);
  EXPECT_EQ(compute_ratio(m->new_element(HEXA_8)), 1.0f);  // unconnected: no nodes
  ::testing::internal::CaptureStdout();
  // An element type it cannot rate gets 0, the worst ratio, and a message, whereas the unconnected
  // hexahedron above gets 1.
  EXPECT_EQ(compute_ratio(m->new_element(HEXA_20)), 0.0f);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "cannot handle HEXA_20 in compute_ratio\n");
  ::testing::internal::CaptureStdout();
  // The bar is reported as unknown here and still gets ratio 1.
  EXPECT_EQ(update_element_ratio(m->new_element(BAR_2)), 1.0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "unknown element type\n");
}

TEST_F(QueueMesh, DuplicateTriangleIsReportedAndStillQueued) {
  // The mesh is still empty here. Elements made from now on reach the queue by being connected,
  // without a further call.
  ASSERT_EQ(init(*m), 0);
  element* first = tri(*m, 0.5);
  ::testing::internal::CaptureStdout();
  // Uses the very same vertices as the first triangle; equal coordinates on other vertices are not
  // what is meant by a duplicate here.
  element* second = add_element(*m, TRI_3, {first->vert(0), first->vert(1), first->vert(2)});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "creating duplicate triangle!\n");
  EXPECT_NE(queue_record(second), nullptr);
  EXPECT_EQ(mesh_queue(0, TRI_3)->n_mems, 2);
}

TEST_F(QueueMesh, HooksFollowConnectMoveAndFree) {
  ASSERT_EQ(init(*m), 0);
  element* e = tet(*m, 0.5);
  heap_queue* q = mesh_queue(0, TETRA_4);
  EXPECT_EQ(q->n_mems, 1);
  // Nothing asks for a new rating: moving the vertex is enough to re-rate the tetrahedron attached
  // to it.
  e->vert(0)->set_position(vec3(0.125, 0, 0));
  EXPECT_FLOAT_EQ(queue_record(e)->qdata.t, 0.125f);
  e->vert(0)->set_position(vec3(4, 0, 0));  // above the threshold: leaves the queue
  EXPECT_EQ(queue_record(e), nullptr);
  EXPECT_EQ(q->n_mems, 0);
  // The record was dropped by the move before, so this one has to create it again.
  e->vert(0)->set_position(vec3(0.75, 0, 0));
  EXPECT_EQ(q->n_mems, 1);
  m->free_element(e);
  EXPECT_EQ(q->n_mems, 0);
  EXPECT_EQ(queue_record(e), nullptr);
}

TEST_F(QueueMesh, EachElementUsesItsOwnMeshsQueue) {
  auto other = std::make_unique<std_mesh>();
  element* a = tet(*m, 0.5);
  element* b = tet(*other, 0.5);
  ASSERT_EQ(init(*m), 0);
  ASSERT_EQ(init(*other), 0);
  // Rows follow the order of registration, so m has row 0 and other has row 1.
  heap_queue* qa = mesh_queue(0, TETRA_4);
  heap_queue* qb = mesh_queue(1, TETRA_4);
  EXPECT_EQ(qa->n_mems, 1);
  EXPECT_EQ(qb->n_mems, 1);
  element* a2 = tet(*m, 0.3);
  EXPECT_EQ(qa->n_mems, 2);
  EXPECT_EQ(qb->n_mems, 1);
  EXPECT_EQ(element_queue(a2), qa);
  // With 0.1 in place of 0.5, a passes a2 at 0.3 and becomes the top, while the other mesh's queue
  // keeps its own top.
  a->vert(0)->set_position(vec3(0.1, 0, 0));
  EXPECT_EQ(qa->top->thing(), a);
  EXPECT_EQ(qb->top->thing(), b);
  m->free_element(a2);
  EXPECT_EQ(qa->n_mems, 1);
  EXPECT_EQ(qb->n_mems, 1);
  // Removing the first mesh moves the second to row 0.
  remove_mesh_queues(m.get());
  EXPECT_EQ(n_mesh_queues(), 1);
  EXPECT_EQ(queue_mesh(0), other.get());
  // Only the row changes; the queue object stays where it was, so qb is still valid.
  EXPECT_EQ(mesh_queue(0, TETRA_4), qb);
  EXPECT_EQ(queue_record(a), nullptr);
  other.reset();  // its destructor unregisters it
  EXPECT_EQ(n_mesh_queues(), 0);
}

TEST_F(QueueMesh, OnlyIfNoneLeavesASecondMeshUnqueued) {
  auto other = std::make_unique<std_mesh>();
  tri(*m, 0.5);
  ASSERT_EQ(init(*m), 0);
  // With only_if_none set and m already registered, the call does nothing for the second mesh but
  // still reports success.
  ASSERT_EQ(init(*other, 1.0f, 1), 0);
  EXPECT_EQ(mesh_queue_index(other.get()), -1);
  element* b = tri(*other, 0.5);
  EXPECT_EQ(queue_record(b), nullptr);
  EXPECT_EQ(mesh_queue(0, TRI_3)->n_mems, 1);  // not in the other mesh's queue
  // Asking for a ratio explicitly must not slip the element into the queue of the mesh that does
  // have one.
  update_element_ratio(b);
  element_ratio(b);
  EXPECT_EQ(mesh_queue(0, TRI_3)->n_mems, 1);
  other.reset();
}

TEST_F(QueueMesh, RebuiltQueueStillLosesFreedElements) {
  element* a = tri(*m, 0.5);
  element* b = tri(*m, 0.25);
  ASSERT_EQ(init(*m), 0);
  heap_queue* q = mesh_queue(0, TRI_3);
  // Break the queue: a record whose parent does not hold it.
  squeue_data* rec = queue_record(a);
  q->remove(&rec->qdata);
  // After remove, the record is out of the heap and b is its top. Pointing parent at b makes the
  // record look queued, although b has no such child.
  rec->qdata.parent = q->top;
  ::testing::internal::CaptureStderr();
  check_mesh_queues(m.get());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "queue 8 corrupt rebuilding\n");
  // The queue is looked up again after the rebuild and not reached through the earlier pointer.
  q = mesh_queue(0, TRI_3);
  EXPECT_EQ(q->n_mems, 2);
  // The rebuilt queue must still be tied to the mesh's hooks: freeing b takes it out and leaves a
  // on top.
  m->free_element(b);
  EXPECT_EQ(q->n_mems, 1);
  EXPECT_EQ(q->top->thing(), a);
  ::testing::internal::CaptureStderr();
  check_mesh_queues(m.get());
  // A second check prints nothing, so the rebuild has left the queue consistent.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(QueueMesh, TwentyFirstRegistrationIsRefused) {
  std::vector<std::unique_ptr<std_mesh>> meshes;
  ASSERT_EQ(init(*m), 0);
  // Counts from 1 because m already holds the first row; the loop fills the remaining ones.
  for (int i = 1; i < MAX_QUEUE_MESHES; ++i) {
    meshes.push_back(std::make_unique<std_mesh>());
    ASSERT_EQ(init(*meshes.back()), 0);
  }
  std_mesh extra;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(init(extra), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "cannot keep element quality queues for more than 20 meshes at once\n");
  // The refusal leaves the meshes already registered in place.
  EXPECT_EQ(n_mesh_queues(), MAX_QUEUE_MESHES);
  EXPECT_EQ(mesh_queue_index(&extra), -1);
  meshes.clear();
}

TEST_F(QueueMesh, PrismWarpWeightReRatesPrisms) {
  base_vertex* p[6] = {add_vertex(*m, 0, 0, 0), add_vertex(*m, 1, 0, 0), add_vertex(*m, 0, 1, 0),
                       add_vertex(*m, 0, 0, 1), add_vertex(*m, 1, 0, 1), add_vertex(*m, 0, 1, 1.5)};
  add_element(*m, PENTA_6, {p[0], p[1], p[2], p[3], p[4], p[5]});
  ASSERT_EQ(init(*m), 0);
  int before = g_ratings;
  // Setting the weight already in force re-rates nothing.
  set_prism_warp_weight(m.get(), prism_warp_weight());
  EXPECT_EQ(g_ratings, before);
  float old = prism_warp_weight();
  set_prism_warp_weight(m.get(), 0.25f);
  // One more rating, for the one prism in the mesh.
  EXPECT_EQ(g_ratings, before + 1);
  // The weight is read without naming a mesh and outlasts this test, so the old value is put back.
  set_prism_warp_weight(m.get(), old);
}

TEST_F(QueueMesh, HexaAspectIsCachedWithoutQueueing) {
  std::vector<base_vertex*> c;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) c.push_back(add_vertex(*m, 2 + i, j, k));
  // The loops run fastest in x, then y, then z, which is the corner order connect is given. The
  // first node sits at x = 2, so the custom rule rates the cube 2.
  element* h = add_element(*m, HEXA_8, {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]});
  ASSERT_EQ(init(*m), 0);
  EXPECT_EQ(queue_record(h), nullptr);  // ratio 2 is above the threshold
  // A unit cube has aspect 1. The value is kept in a record of the element, and that record does
  // not make it a member of the queue.
  EXPECT_FLOAT_EQ(hexa_aspect(h, -1), 1.0f);
  set_hexa_aspect(h, 0.5f);
  EXPECT_FLOAT_EQ(cached_hexa_aspect(h), 0.5f);
  EXPECT_EQ(mesh_queue(0, HEXA_8)->n_mems, 0);
  // Falling below the threshold queues the existing record.
  c[0]->set_position(vec3(0.5, 0, 0));
  EXPECT_EQ(mesh_queue(0, HEXA_8)->n_mems, 1);
  // The aspect set by hand survives the move, so queueing the element reuses its record and renews
  // the ratio alone.
  EXPECT_FLOAT_EQ(cached_hexa_aspect(h), 0.5f);
}

TEST(CornerOrder, QuadsAndHexasBecomeCyclic) {
  vec3 p[8];
  // Each point carries its own index as x, so the result shows directly where it came from.
  for (int i = 0; i < 8; ++i) p[i] = vec3(i, 0, 0);
  corner_order_to_cyclic(QUAD_4, p);
  // Swapping the last two corners turns the row-by-row order into a walk around the quad: 0, 1, 3,
  // 2.
  EXPECT_EQ(p[2].pt[0], 3);
  EXPECT_EQ(p[3].pt[0], 2);
  for (int i = 0; i < 8; ++i) p[i] = vec3(i, 0, 0);
  corner_order_to_cyclic(HEXA_8, p);
  const double want[8] = {0, 1, 3, 2, 4, 5, 7, 6};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i].pt[0], want[i]);
  // Runs on the array as the hexahedron left it. A tetrahedron has no such corner order to change,
  // so the expected values stay the same.
  corner_order_to_cyclic(TETRA_4, p);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i].pt[0], want[i]);
}

}  // namespace
}  // namespace gridbrick
