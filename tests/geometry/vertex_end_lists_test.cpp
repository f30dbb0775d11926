// The check of the vertices' lists of curve ends: sound lists pass, and each kind of broken link
// is reported without following pointers to records that are not in the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "geometry/curve.h"
#include "geometry/pre_point.h"
#include "vertex_end_lists_check.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {

// Drops every end link, so that tearing down a model whose lists were broken on purpose reads
// nothing stale.
void forget_all_links() {
  for (int i = 0; i < pj_n_curves(); ++i)
    if (curve_record* c = pj_curve(i))
      for (int end = 0; end < 2; ++end) {
        c->ends[end] = nullptr;
        c->next[end] = nullptr;
        c->next_index[end] = -1;
      }
  for (int i = 0; i < pj_n_pre_points(); ++i)
    if (pre_point* p = pj_pre_point(i)) {
      p->first_curve = nullptr;
      p->first_curve_end = -1;
    }
}

// Curve a joins v0 to v1, b starts at v1 with its end 1 free, and the ring has both ends at v2. So
// v0's list has one entry, and the lists of v1 and v2 have two each.
class VertexEndLists : public FreshModelTest {
 public:
  int a = -1, b = -1, closed = -1, va = -1, vb = -1, vc = -1;
  void SetUp() override {
    FreshModelTest::SetUp();
    const float pa[] = {0, 0, 0, 1, 0, 0};
    const float pb[] = {1, 0, 0, 1, 1, 0};
    // The fourth point repeats the first, so the ring closes by position while its point indices 0
    // and 3 stay different.
    const float pc[] = {2, 0, 0, 3, 0, 0, 3, 1, 0, 2, 0, 0};
    const int e1[] = {0, 1};
    const int e3[] = {0, 1, 1, 2, 2, 3};
    a = define_mesh_curve("a", 0, 2, 1, pa, e1, 0);
    b = define_mesh_curve("b", 0, 2, 1, pb, e1, 0);
    closed = define_mesh_curve("ring", 0, 4, 3, pc, e3, 0);
    const double p0[] = {0, 0, 0}, p1[] = {1, 0, 0}, p2[] = {2, 0, 0};
    va = pj_new_pre_point(p0, 0, "v0", -1);
    vb = pj_new_pre_point(p1, 0, "v1", -1);
    vc = pj_new_pre_point(p2, 0, "v2", -1);
    ASSERT_GE(closed, 0);
    ASSERT_GE(vc, 0);
    ASSERT_EQ(pj_set_curve_end(a, 0, va), 0);
    ASSERT_EQ(pj_set_curve_end(a, 1, vb), 0);
    ASSERT_EQ(pj_set_curve_end(b, 0, vb), 0);
    ASSERT_EQ(pj_set_curve_end(closed, 0, vc), 0);
    ASSERT_EQ(pj_set_curve_end(closed, 1, vc), 0);
  }
};

TEST_F(VertexEndLists, SoundListsPassThroughLinksUnlinksAndDeletions) {
  EXPECT_EQ(vertex_end_list_faults(), "");
  // The ring keeps its end 1 at v2, so one of two entries of the same curve has to go from the
  // list.
  ASSERT_EQ(pj_unset_curve_end(closed, 0), 0);
  EXPECT_EQ(vertex_end_list_faults(), "");
  // a's end 1 and b's end 0 were on this vertex; either one still naming it would be reported as
  // naming a vertex that is not in the model.
  pj_delete_pre_point(vb);
  EXPECT_EQ(vertex_end_list_faults(), "");
  // Here the other direction counts: if v0 still listed the deleted curve, the walk would report a
  // curve that is not in the model.
  pj_delete_curve(a, 0);
  EXPECT_EQ(vertex_end_list_faults(), "");
  g_out.clear();
  EXPECT_EQ(check_vertex_end_lists(capture), 0);
  EXPECT_EQ(g_out, "");
}

TEST_F(VertexEndLists, EachBrokenLinkIsReported) {
  struct Case {
    const char* what;
    // A lambda without captures converts to this function pointer type, so each case gets the
    // fixture as a parameter and reaches its ids through the public members.
    void (*corrupt)(VertexEndLists&);
    const char* expected;
  } cases[] = {
      {"end names a vertex whose list lacks it",
       [](VertexEndLists& t) { pj_curve(t.b)->ends[1] = pj_pre_point(t.va); },
       "end 1 of curve b is not on the list of its vertex v0"},
      {"end moved to another vertex without moving its list entry",
       [](VertexEndLists& t) { pj_curve(t.b)->ends[0] = pj_pre_point(t.va); },
       "vertex v1 lists end 0 of curve b, whose vertex is v0"},
      {"list runs in a circle",
       [](VertexEndLists& t) {
         // v0's first entry now leads to itself: the first visit marks end 0 of a, the second
         // finds the mark and stops.
         curve_record* c = pj_curve(t.a);
         c->next[0] = c;
         c->next_index[0] = 0;
       },
       "end 0 of curve a is listed again at vertex v0"},
      {"free end keeps a link",
       [](VertexEndLists& t) { pj_curve(t.b)->next[1] = pj_curve(t.a); },
       "free end 1 of curve b still links to a next curve end"},
      {"list entry with a bad end index",
       [](VertexEndLists& t) { pj_pre_point(t.va)->first_curve_end = 2; },
       "vertex v0 lists curve a with end index 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round builds and tears down a model of its own, so the damage of one case cannot show
    // up in the next.
    SetUp();
    c.corrupt(*this);
    std::string faults = vertex_end_list_faults();
    // A substring is looked for because one broken link can show from both sides: moving end 0 of
    // b to v0 is reported by the walk of v1's list and again by the pass over the curves.
    EXPECT_NE(faults.find(c.expected), std::string::npos) << faults;
    g_out.clear();
    EXPECT_EQ(check_vertex_end_lists(capture), 1);
    EXPECT_EQ(g_out, faults);
    forget_all_links();
    TearDown();
  }
}

TEST_F(VertexEndLists, RecordsOutsideTheModelAreReportedWithoutBeingRead) {
  // Addresses of something that is no curve or vertex at all: reading through them would be
  // caught by the sanitizer.
  alignas(16) static char not_a_record[8];
  pj_pre_point(vb)->first_curve = reinterpret_cast<curve_record*>(not_a_record);
  pj_curve(closed)->ends[0] = reinterpret_cast<pre_point*>(not_a_record);
  std::string faults = vertex_end_list_faults();
  EXPECT_NE(faults.find("vertex v1 lists a curve that is not in the model"), std::string::npos) << faults;
  EXPECT_NE(faults.find("end 0 of curve ring names a vertex that is not in the model"), std::string::npos) << faults;
  // The two ends that were on v1's list are now on none.
  EXPECT_NE(faults.find("end 1 of curve a is not on the list of its vertex v1"), std::string::npos) << faults;
  EXPECT_NE(faults.find("end 0 of curve b is not on the list of its vertex v1"), std::string::npos) << faults;
  forget_all_links();
}

TEST_F(VertexEndLists, TheReportStopsAtTheLimitAndSaysHowManyThereWere) {
  // Five linked ends are cleared while the vertices keep their lists. Each gives a fault in the
  // walk and another in the pass over the curves, ten in all; b's end 1 was free before and gives
  // none.
  for (int i = 0; i < 3; ++i) pj_curve(i)->ends[0] = pj_curve(i)->ends[1] = nullptr;
  std::string faults = vertex_end_list_faults(2);
  // Two fault lines and the line with the total.
  EXPECT_EQ(std::count(faults.begin(), faults.end(), '\n'), 3) << faults;
  EXPECT_NE(faults.find("faults in all)"), std::string::npos) << faults;
  forget_all_links();
}

}  // namespace
}  // namespace gridbrick
