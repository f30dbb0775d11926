// The count of reference surface records, which lets the surface search take its shortcut only
// while no record exists that could turn a search into a refined one.
#include <gtest/gtest.h>

#include <memory>

#include "geometry/model.h"
#include "geometry/reference_surface.h"

namespace gridbrick {
namespace {

TEST(ReferenceSurfaceCount, ARecordCountsFromItsCreationToItsDestruction) {
  const int before = live_reference_surfaces();
  {
    auto a = std::make_unique<reference_surface>();
    EXPECT_EQ(live_reference_surfaces(), before + 1);
    auto b = std::make_unique<reference_surface>();
    EXPECT_EQ(live_reference_surfaces(), before + 2);
    a.reset();
    EXPECT_EQ(live_reference_surfaces(), before + 1);
  }
  EXPECT_EQ(live_reference_surfaces(), before);
}

}  // namespace
}  // namespace gridbrick
