// The options the meshing modes give the shared Cartesian passes.
#include <gtest/gtest.h>

#include "cartesian/modes/core_options_of_mode.h"

namespace gridbrick {
namespace {

// A pass run on a fresh mesh (as the tests of the core run them) must do what a default run does.
TEST(CoreOptions, ADefaultRunGivesTheRecordsTheirDefaults) {
  EXPECT_TRUE(core_options_of_mode(mesher_settings{}) == core_options{});
}

TEST(CoreOptions, OnlyTheDefaultRoadMakesCutCellElementsAndOnlyThePlainBodyFitMeetsTheBox) {
  struct road {
    const char* name;
    int bodyfit, marching_cubes, hexcore, pure_cart, wrap_mode;
    bool cut_cell_elements, one_sided_volume, meets_box;
  } roads[] = {
      {"default", 0, 0, 0, 0, 0, true, false, false},
      {"body-fitted", 1, 0, 0, 0, 0, false, true, true},
      {"body-fitted on the pure Cartesian grid", 1, 0, 0, 1, 0, false, true, false},
      {"body-fitted marching cubes", 1, 1, 0, 0, 0, false, true, false},
      {"marching cubes", 0, 1, 0, 0, 0, false, true, false},
      {"hexa-core", 0, 0, 1, 0, 0, false, false, false},
      {"pure Cartesian", 0, 0, 0, 1, 0, true, false, false},
      {"geometry wrap", 0, 0, 0, 1, 1, false, false, false},
      {"shrink-wrap", 0, 0, 0, 0, 2, false, false, false},
  };
  for (const road& r : roads) {
    SCOPED_TRACE(r.name);
    mesher_settings s;
    s.bodyfit = r.bodyfit;
    s.marching_cubes = r.marching_cubes;
    s.hexcore = r.hexcore;
    s.pure_cart = r.pure_cart;
    s.wrap_mode = r.wrap_mode;
    const core_options o = core_options_of_mode(s);
    EXPECT_EQ(o.cut_cell_elements, r.cut_cell_elements);
    EXPECT_EQ(o.one_sided_volume, r.one_sided_volume);
    EXPECT_EQ(o.dual.meets_box, r.meets_box);
  }
}

}  // namespace
}  // namespace gridbrick
