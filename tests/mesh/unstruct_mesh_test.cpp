// The unstruct_mesh base (generic lookups, masks, families, the model hooks), the journal
// recording points of the store and the display of std elements.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "mesh/element_draw.h"
#include "mesh/mesh_journal.h"
#include "mesh/model_hook.h"
#include "mesh_test_util.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

using namespace testing_mesh;

// A mesh that only enumerates a fixed list of vertices: the base class answers the lookups.
class listed_mesh : public unstruct_mesh {
 public:
  std::vector<base_vertex*> verts;
  // Returns the number of vertices passed to cb and ignores the last argument.
  int enumerate_vertices(vertex_enum_fn cb, void* user, int) override {
    for (base_vertex* v : verts) cb(v, user);
    return int(verts.size());
  }
};

// The generic lookup runs through the whole enumeration and keeps the latest match instead of
// stopping at the first. Here a and c both carry number 4, so c is the answer; a number that no
// vertex carries gives null.
TEST(UnstructMesh, GenericVertexLookupAnswersTheLastEnumerated) {
  listed_mesh m;
  double_vertex a, b, c;
  a.set_number(4);
  b.set_number(7);
  c.set_number(4);
  m.verts = {&a, &b, &c};
  EXPECT_EQ(m.lookup_vertex(4), &c);
  EXPECT_EQ(m.lookup_vertex(7), &b);
  EXPECT_EQ(m.lookup_vertex(9), nullptr);
  EXPECT_EQ(m.allows_element_type(0), 0);
  EXPECT_EQ(m.allows_element_type(1), 0);
  EXPECT_EQ(m.allows_element_type(TRI_3_X), 1);
  EXPECT_EQ(m.n_bcfields(), 0);
  EXPECT_EQ(m.compare_name("anything"), 1);
}

TEST(UnstructMesh, StubsReportTheMissingOperation) {
  listed_mesh m;
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(m.new_vertex(), GridbrickError);
  // The operation both prints its name and throws. The captured text is fetched after the throw,
  // which also ends the capture.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("not implemented unstruct_mesh::new_vertex(void)"),
            std::string::npos);
}

void collect_type(element* e, void* user) { static_cast<std::vector<int>*>(user)->push_back(e->type()); }

// Bit k of the mask selects element type k. 1u therefore asks for type 0, which no element here
// has, and 1u << HEXA_8 finds the hexahedron but not the quadrilateral.
TEST(UnstructMesh, MaskEnumeratesTheSelectedTypesOnly) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 1);
  add_element(m, HEXA_8, v);
  add_element(m, QUAD_4, {v[0], v[1], v[2], v[3]});
  std::vector<int> seen;
  m.enumerate_elements_mask(1u, collect_type, &seen, 0, 0);
  EXPECT_TRUE(seen.empty());
  m.enumerate_elements_mask(1u << HEXA_8, collect_type, &seen, 0, 0);
  EXPECT_EQ(seen, std::vector<int>{HEXA_8});
}

TEST(UnstructMesh, TextParametersAreCopied) {
  std_mesh m;
  std::string name = "solver";
  m.add_text_param(name.c_str(), "fluent");
  // The assignment may overwrite the buffer that was passed in, so a mesh that had kept the
  // pointer could now show other text.
  name = "changed";
  ASSERT_EQ(m.n_text_params(), 1);
  EXPECT_STREQ(m.text_param_name(0), "solver");
  EXPECT_STREQ(m.text_param_value(0), "fluent");
}

// A set is used because the order of enumeration does not matter to the test.
void collect_family(int id, const char* name, void* user) {
  static_cast<std::set<std::pair<int, std::string>>*>(user)->insert({id, name});
}

TEST(UnstructMesh, FamiliesComeFromTheRegistry) {
  std_mesh m;
  (void)add_family(41, "MESH_TEST_INLET", nullptr);
  std::set<std::pair<int, std::string>> seen;
  int highest = m.enumerate_families(collect_family, &seen);
  // Families stay in a registry outside the mesh, and another test adds number 42, so the highest
  // number can be above 41 depending on which tests ran before.
  EXPECT_GE(highest, 41);
  EXPECT_TRUE(seen.count({0, "ORFN"}));
  EXPECT_TRUE(seen.count({41, "MESH_TEST_INLET"}));
  EXPECT_EQ(m.family_id("MESH_TEST_INLET"), 41);
  EXPECT_STREQ(m.family_name(41), "MESH_TEST_INLET");
}

// What the model hooks were told. The hook lambdas capture nothing, so they reach these lists
// through static functions. The lists live as long as the program, which is why the test clears
// them before it starts.
struct model_calls {
  static int& ensure() { static int n = 0; return n; }
  static std::vector<std::pair<family_referrer_fn, unstruct_mesh*>>& added() {
    static std::vector<std::pair<family_referrer_fn, unstruct_mesh*>> v;
    return v;
  }
  static std::vector<std::pair<family_referrer_fn, unstruct_mesh*>>& removed() {
    static std::vector<std::pair<family_referrer_fn, unstruct_mesh*>> v;
    return v;
  }
};

TEST(UnstructMesh, ConstructionReachesTheModelThroughItsHooks) {
  model_calls::ensure() = 0;
  model_calls::added().clear();
  model_calls::removed().clear();
  mesh_model_hooks hooks;
  // Counts the call, then returns 1 as the value of the comma expression.
  hooks.ensure_model = [] { return ++model_calls::ensure(), 1; };
  hooks.add_family_referrer = [](family_referrer_fn cb, unstruct_mesh* m) { model_calls::added().push_back({cb, m}); };
  hooks.remove_family_referrer = [](family_referrer_fn cb, unstruct_mesh* m) {
    model_calls::removed().push_back({cb, m});
  };
  register_mesh_model_hooks(&hooks);
  unstruct_mesh* seen = nullptr;
  {
    // The mesh lives in an inner scope so that its destructor runs while the hooks are still
    // registered; otherwise its removal would not reach the list checked below.
    std_mesh m;
    seen = &m;
    EXPECT_EQ(model_calls::ensure(), 1);
    ASSERT_EQ(model_calls::added().size(), 1u);
    EXPECT_EQ(model_calls::added()[0].second, &m);
    EXPECT_EQ(model_calls::added()[0].first, &unstruct_mesh::readd_families);
  }
  register_mesh_model_hooks(nullptr);
  ASSERT_EQ(model_calls::removed().size(), 1u);
  // seen no longer points to a live mesh; its address is compared and not followed.
  EXPECT_EQ(model_calls::removed()[0].second, seen);
}

TEST(UnstructMesh, StandInModelReportsAMissingReferrer) {
  ::testing::internal::CaptureStderr();
  mesh_remove_family_referrer(&unstruct_mesh::readd_families, nullptr);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("no such family referrer entry"), std::string::npos);
  std_mesh m;
  (void)add_family(42, "MESH_TEST_OUTLET", nullptr);
  stand_in_model_renew();  // re-adds the families of every live mesh; nothing breaks
  EXPECT_EQ(m.family_id("MESH_TEST_OUTLET"), 42);
}

// ---- journal recording points ----------------------------------------------------------------

struct fake_journal {
  // Set to 1 by the test to imitate an undo or redo in progress, when changes must not be
  // recorded.
  static int& replaying() { static int r = 0; return r; }
  static std::vector<std::string>& log() { static std::vector<std::string> l; return l; }
};

// Fills in just the entries the test needs and leaves the others at their defaults. The bar is
// connected when it is freed, yet the log gets a single "delete", since no entry here logs a
// disconnection.
mesh_journal_ops make_journal() {
  mesh_journal_ops ops;
  ops.replaying = [] { return fake_journal::replaying(); };
  // Reads the old id from the element itself, so the store has to call this before it writes the
  // new one. For the change from 3 to 9 the log gets "id 3->9".
  ops.record_change_id = [](std_mesh*, element* e, int id) {
    fake_journal::log().push_back("id " + std::to_string(e->id()) + "->" + std::to_string(id));
  };
  ops.record_create = [](std_mesh*, element*) { fake_journal::log().push_back("create"); };
  ops.record_delete = [](std_mesh*, element*) { fake_journal::log().push_back("delete"); };
  return ops;
}

TEST(Journal, IdChangeIsRecordedOnceAndNotWhileReplaying) {
  // Static because the store is handed a pointer to the table, which must stay valid until
  // set_mesh_journal(nullptr).
  static const mesh_journal_ops ops = make_journal();
  std_mesh m;
  auto v = lattice(m, 1, 0, 0);
  element* bar = add_element(m, BAR_2, {v[0], v[1]}, 3);
  // Building the bar ran without this journal, but the log is static and may hold entries from an
  // earlier run of the test.
  fake_journal::log().clear();
  set_mesh_journal(&ops);
  bar->set_id(9);
  fake_journal::replaying() = 1;
  bar->set_id(10);
  fake_journal::replaying() = 0;
  m.free_element(bar);
  set_mesh_journal(nullptr);
  bar = m.new_element(BAR_2);  // no journal: nothing recorded
  EXPECT_EQ(fake_journal::log(), (std::vector<std::string>{"id 3->9", "delete"}));
  EXPECT_EQ(mesh_journal_recording(), nullptr);
}

TEST(Journal, TheFirstMeshIsTheJournalMeshUntilDestroyed) {
  // Other tests' meshes are gone by now; this one is the first alive.
  auto* a = new std_mesh;
  auto* b = new std_mesh;
  EXPECT_EQ(std_mesh_journal_mesh(), a);
  delete a;
  // The role does not pass on to b, which is still alive. It stays empty until the next mesh is
  // built, so c gets it.
  EXPECT_EQ(std_mesh_journal_mesh(), nullptr);
  auto* c = new std_mesh;
  EXPECT_EQ(std_mesh_journal_mesh(), c);
  delete b;
  delete c;
}

// ---- display ---------------------------------------------------------------------------------

TEST(Display, HexahedronCornersGoToDrawingInCyclicOrder) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 1);
  element* h = add_element(m, HEXA_8, v);
  h->display(-1, 0);
  ASSERT_EQ(draw_last_type(), HEXA_8);
  const float* p = draw_last_positions();
  // The lattice counts its corners row by row, while drawing goes round each face. Corners 2 and 3
  // change places, and so do 6 and 7: drawn corner 2 is expected at v[3].
  static const int order[8] = {0, 1, 3, 2, 4, 5, 7, 6};
  for (int i = 0; i < 8; ++i) {
    vec3 expect;
    v[std::size_t(order[i])]->get_double(expect);
    EXPECT_EQ(p[3 * i], float(expect[0]));
    EXPECT_EQ(p[3 * i + 1], float(expect[1]));
    EXPECT_EQ(p[3 * i + 2], float(expect[2]));
  }
  element* loose = m.new_element(QUAD_4);
  // Draws a triangle first as a marker. If the unconnected quadrilateral were drawn, the last type
  // would change to QUAD_4.
  draw_element(TRI_3, p, 0);
  loose->display(-1, 0);
  EXPECT_EQ(draw_last_type(), TRI_3);  // an unconnected element draws nothing
}

}  // namespace
}  // namespace gridbrick
