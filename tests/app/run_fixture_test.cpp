// The end-to-end run fixture leaves no family behind: its tests build input meshes and read the
// written files in this process, and the family table is process-wide, so the next test of the
// program must find family 1 free to name its own input's family 1.
#include <gtest/gtest.h>

#include "mesh/std_mesh.h"
#include "program_run.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

// One test's life of the fixture, driven by hand so that two follow each other in one process.
class run_fixture_life : public test::gridbrick_run_test {
 public:
  run_fixture_life() : gridbrick_run_test("gb_run_fixture") {}
  void TestBody() override {}
  void begin() { SetUp(); }
  void end() { TearDown(); }
};

TEST(RunFixture, EachTestFindsFamilyOneFreeWhateverTheOneBeforeNamed) {
  struct leftover_case {
    const char* what;
    bool inside_fixture;  // the family comes from a test of the fixture, else from one without it
  } cases[] = {{"a test of the fixture", true}, {"a test without the fixture", false}};
  for (const leftover_case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      run_fixture_life before;
      if (c.inside_fixture) before.begin();
      std_mesh* m = std_mesh_create();
      m->set_family_name(1, "FARFIELD");
      std_mesh_delete(m);
      ASSERT_EQ(family_number("FARFIELD", nullptr, 0), 1);
      if (c.inside_fixture) before.end();
    }
    run_fixture_life next;
    next.begin();
    EXPECT_EQ(family_table_size(), 0);
    std_mesh* m = std_mesh_create();
    m->set_family_name(1, "SKIN");
    EXPECT_EQ(m->family_id("SKIN"), 1);
    std_mesh_delete(m);
    next.end();
    EXPECT_EQ(family_table_size(), 0) << "the fixture takes away what its test named";
  }
}

}  // namespace
}  // namespace gridbrick
