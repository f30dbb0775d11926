// The optimisation smoother's error routine.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "smoothing/optimiser/smoothing_error.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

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

TEST(SmoothingError, PrintsTheMessageAndThrows) {
  // The print hook is global, so the earlier one is put back at the end for later tests.
  printer_fn saved = message_print_fn;
  message_print_fn = &capture;
  g_printed.clear();
  // Used as a format, "% s" in this text would be read as a conversion, so the output must show it
  // unchanged.
  EXPECT_THROW(smoothing_error(1, 10, "bad 50% step\n"), GridbrickError);
  EXPECT_EQ(g_printed, "bad 50% step\n");
  message_print_fn = saved;
}

}  // namespace
}  // namespace gridbrick
