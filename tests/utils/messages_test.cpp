/*
 * Checks that muting messages selects the silent printer, that enabling them brings the normal one
 * back, and that a false GB_ASSERT throws GridbrickError.
 */
#include <gtest/gtest.h>

#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

TEST(Messages, MutedPrinterIsSilent) {
  set_messages_enabled(0);
  EXPECT_EQ(message_printer(), &silent_printer);
  set_messages_enabled(1);
  EXPECT_EQ(message_printer(), message_print_fn);
}

TEST(MemoryGuard, AssertionThrowsGridbrickError) {
  EXPECT_THROW(GB_ASSERT(1 == 2), GridbrickError);
  EXPECT_NO_THROW(GB_ASSERT(1 == 1));
}

}  // namespace gridbrick
