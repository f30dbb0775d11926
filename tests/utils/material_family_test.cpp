// The family made for the volume when the model names no material.
#include "utils/material_family.h"

#include <gtest/gtest.h>

#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

TEST(MaterialFamily, TakesTheFirstFreeSuffixAndCountsSkippedOnes) {
  clear_family_table();
  EXPECT_EQ(create_material_family(), 1);
  ASSERT_NE(family_name_or_null(1), nullptr);
  EXPECT_STREQ(family_name_or_null(1), "CREATED_MATERIAL_1");
  (void)add_family(5, "WALL", silent_printer);
  // Highest in use is 5; suffix 1 is taken, so the number is 5 + 1 + 1.
  EXPECT_EQ(create_material_family(), 7);
  EXPECT_STREQ(family_name_or_null(7), "CREATED_MATERIAL_2");
  clear_family_table();
}

}  // namespace
}  // namespace gridbrick
