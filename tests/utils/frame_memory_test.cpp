// The memory guard: the fixed message, GridbrickError and the new-handler holder.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <new>
#include <string>

#include "utils/gridbrick_error.h"
#include "utils/messages.h"

// Huge requests must answer null under AddressSanitizer too, as they do without it.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace gridbrick {
namespace {

std::string g_printed;

int capture(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  g_printed += buf;
  return n;
}

struct capture_scope {
  printer_fn saved = message_print_fn;
  capture_scope() {
    g_printed.clear();
    message_print_fn = &capture;
  }
  ~capture_scope() { message_print_fn = saved; }
};

TEST(MemoryGuard, FailedCheckedAllocationPrintsOnceAndThrows) {
  capture_scope c;
  const std::size_t huge = SIZE_MAX / 4;
  EXPECT_THROW(checked_malloc("test", huge), GridbrickError);
  EXPECT_EQ(g_printed, "Could not allocate sufficient memory in gridbrick\n");
  void* block = checked_malloc("test", 16);
  EXPECT_THROW(checked_realloc("test", block, huge), GridbrickError);
  std::free(block);
}

TEST(MemoryGuard, HolderInstallsAndRemovesTheNewHandler) {
  {
    new_handler_holder holder;
    EXPECT_EQ(std::get_new_handler(), &out_of_memory);
    capture_scope c;
    // The handler removes itself before throwing, so a second failure cannot come back to it.
    EXPECT_THROW(std::get_new_handler()(), GridbrickError);
    EXPECT_EQ(std::get_new_handler(), nullptr);
    EXPECT_EQ(g_printed, "Could not allocate sufficient memory in gridbrick\n");
  }
  EXPECT_EQ(std::get_new_handler(), nullptr);
  the_new_handler_holder = new new_handler_holder;
  delete the_new_handler_holder;
  EXPECT_EQ(the_new_handler_holder, nullptr);
}

TEST(MemoryGuard, ErrorPrintsThroughTheMessagePrinter) {
  capture_scope c;
  GridbrickError e("100% sure\n");
  EXPECT_EQ(g_printed, "100% sure\n");
  EXPECT_STREQ(e.what(), "100% sure\n");
}

TEST(MemoryGuard, AssertionThrows) {
  capture_scope c;
  EXPECT_THROW(GB_ASSERT(1 == 2), GridbrickError);
  EXPECT_NE(g_printed.find("1 == 2"), std::string::npos);
}

}  // namespace
}  // namespace gridbrick
