// The untangling step and the smoother errors it catches.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "mesh/std_mesh.h"
#include "smoothing/hexa_repair/hexa_repair.h"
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

int pass_throws_on_second(unstruct_mesh&, int pass) {
  if (pass == 1) smoothing_error(3, __LINE__, "singular system in smoother\n");
  return 0;
}

int pass_succeeds(unstruct_mesh&, int) { return 0; }

TEST(SmoothingError, UntanglingCatchesTheErrorAndGivesUp) {
  printer_fn saved = message_print_fn;
  message_print_fn = &capture;
  g_printed.clear();
  std_mesh mesh;
  set_untangle_pass(pass_throws_on_second);
  EXPECT_EQ(untangle_by_optimisation(mesh, 5), 1);
  EXPECT_NE(g_printed.find("Untangling mesh by optimization\n"), std::string::npos);
  EXPECT_NE(g_printed.find("singular system in smoother\n"), std::string::npos);
  set_untangle_pass(pass_succeeds);
  EXPECT_EQ(untangle_by_optimisation(mesh, 3), 0);
  set_untangle_pass(nullptr);
  EXPECT_EQ(untangle_by_optimisation(mesh, 3), 1);
  message_print_fn = saved;
}

int pass_breaks_an_invariant(unstruct_mesh&, int) {
  GB_ASSERT(1 + 1 == 3);
  return 0;
}

TEST(SmoothingError, UntanglingLetsABrokenInvariantThrough) {
  std_mesh mesh;
  set_untangle_pass(pass_breaks_an_invariant);
  EXPECT_THROW((void)untangle_by_optimisation(mesh, 2), invariant_error);
  set_untangle_pass(nullptr);
}

}  // namespace
}  // namespace gridbrick
