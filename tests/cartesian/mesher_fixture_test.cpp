// The mesher test fixture leaves no family behind: the family table is process-wide, so a test
// that names family 1 itself must find the number free whatever the test before it read or named.
#include <gtest/gtest.h>

#include "mesher_fixture.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

// One test's life of the fixture, driven by hand so that two follow each other in one process.
class fixture_life : public test_models::MesherTest {
 public:
  void TestBody() override {}
  void begin() { SetUp(); }
  void end() { TearDown(); }
};

TEST(MesherFixture, EachTestFindsTheFamilyNumbersFreeWhateverTheOneBeforeLeft) {
  struct leftover_case {
    const char* what;
    bool inside_fixture;  // the families come from a test of the fixture, else from one without it
    bool reads_model;     // a model read, else a family named directly
  } cases[] = {{"a model read by a test of the fixture", true, true},
               {"a family named by a test of the fixture", true, false},
               {"a family named by a test without the fixture", false, false}};
  // One triangle of family FLOOR.
  const char* model =
      "set_triangulation_tolerance 0.001\ndefine_surface name floor family FLOOR\n"
      "unstruct_mesh n_points 3 n_triangles 1\n0 0 0\n1 0 0\n0 1 0\n0 1 2\nreturn\n";
  for (const leftover_case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      fixture_life before;
      if (c.inside_fixture) before.begin();
      if (c.reads_model)
        ASSERT_EQ(test_models::read_model_text(model), 0) << test_models::captured_log();
      else
        ASSERT_EQ(add_family(1, "FLOOR", nullptr), 0);
      ASSERT_GT(family_table_size(), 0);
      if (c.inside_fixture) before.end();
    }
    fixture_life next;
    next.begin();
    EXPECT_EQ(family_table_size(), 0);
    EXPECT_EQ(add_family(1, "WALL", nullptr), 0);
    EXPECT_EQ(family_number("WALL", nullptr, 0), 1) << test_models::captured_log();
    next.end();
    EXPECT_EQ(family_table_size(), 0) << "the fixture takes away what its test named";
  }
}

}  // namespace
}  // namespace gridbrick
