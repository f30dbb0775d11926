// Start-up and teardown of the singletons, and the embedding entries.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdarg>
#include <new>
#include <string>

#include "app/gridbrick.h"
#include "app/singletons.h"
#include "cartesian/cart_mesh.h"
#include "utils/current_mesh.h"
#include "utils/display.h"
#include "utils/gridbrick_error.h"
#include "utils/interrupt.h"
#include "utils/messages.h"
#include "utils/params.h"

namespace gridbrick {
namespace {

// Checks how the global objects of the program live and die, first through init_singletons and
// free_singletons directly, then through the entries a host program calls. The entries get
// host_printer, which gathers their messages in g_host_out for the tests to search. The globals
// outlive a test, so what one leaves behind is there for the next.
std::string g_host_out;

int host_printer(const char* format, ...) {
  char buf[4096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  g_host_out += buf;
  return n;
}

// Puts printf back from the destructor, so message_print_fn is restored even when a failed ASSERT
// leaves the test early.
struct restore_printer {
  ~restore_printer() { message_print_fn = &std::printf; }
};

TEST(Singletons, StartUpCreatesAllAndTeardownLeavesTheDisplay) {
  init_singletons();
  EXPECT_NE(the_host_holder, nullptr);
  EXPECT_NE(params, nullptr);
  // ASSERT rather than EXPECT, because the lines below dereference cart_mesh.
  ASSERT_NE(cart_mesh, nullptr);
  EXPECT_TRUE(cart_mesh->geometry.empty());
  EXPECT_FALSE(cart_mesh->geometry.has_tree());
  EXPECT_NE(the_new_handler_holder, nullptr);
  EXPECT_EQ(std::get_new_handler(), &out_of_memory);
  EXPECT_NE(the_display_holder, nullptr);
  EXPECT_EQ(cart_mesh->resolved.max_level_allowed, 20);

  // Settings, geometry, tree and params are all changed from their start values, so the checks
  // after the second start-up can tell a fresh instance from a kept one.
  cart_mesh->settings.transition_ratio = 3;
  cart_mesh->geometry.install({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)},
                              {FacetedGeometry::new_triangle(0, 1, 2, 0)}, 0);
  cart_mesh->geometry.build_tree();
  params->cleanup = 1;
  init_singletons();  // a second start-up replaces every instance and resets the settings
  EXPECT_EQ(cart_mesh->settings.transition_ratio, 2);
  EXPECT_TRUE(cart_mesh->geometry.empty());
  EXPECT_FALSE(cart_mesh->geometry.has_tree());
  EXPECT_EQ(params->cleanup, 0);

  int fake_mesh_storage = 0;
  // Only the pointer value matters here: teardown has to drop it without reading or freeing the
  // mesh, since it points at a local int.
  current_uns_mesh = reinterpret_cast<unstruct_mesh*>(&fake_mesh_storage);
  free_singletons();
  EXPECT_EQ(current_uns_mesh, nullptr);
  EXPECT_EQ(the_host_holder, nullptr);
  EXPECT_EQ(params, nullptr);
  EXPECT_EQ(cart_mesh, nullptr);
  EXPECT_EQ(the_new_handler_holder, nullptr);
  EXPECT_EQ(std::get_new_handler(), nullptr);
  EXPECT_NE(the_display_holder, nullptr);
  free_singletons();  // nothing left to destroy
}

TEST(Singletons, LargestLevelFollowsTheRatio) {
  struct {
    int ratio, level;
  } cases[] = {{2, 20}, {3, 13}, {4, 10}, {8, 6}, {1, -1}};
  // Every level in the table keeps ratio^level below 2^21 = 2097152, and one more would not: 3^13
  // = 1594323 but 3^14 = 4782969, and 8^6 = 262144 but 8^7 = 2097152. Ratio 1 never grows with the
  // level, so it answers -1.
  for (const auto& c : cases) EXPECT_EQ(max_level_for_ratio(c.ratio), c.level) << c.ratio;
}

TEST(Embedding, RunArgsUsesTheHostsPrinter) {
  restore_printer r;
  g_host_out.clear();
  const char* argv[] = {"host", "-geodef", "m.geodef", "-lay", "8"};
  EXPECT_EQ(gridbrick_run_args(5, argv, &host_printer), 1);
  // Asking for 8 layers prints the limit but does not end the run, which goes on to fail at the
  // surface file.
  EXPECT_NE(g_host_out.find("Maximum blayers supported = 6\n"), std::string::npos);
  EXPECT_NE(g_host_out.find("error opening surface file"), std::string::npos);
  // The run failed, so the singletons are gone.
  EXPECT_EQ(cart_mesh, nullptr);
}

TEST(Embedding, RunHostSetsTheHostMeshAndInterpreterUntilTeardown) {
  restore_printer r;
  g_host_out.clear();
  // Tcl wants this call before the first interpreter is created.
  Tcl_FindExecutable(nullptr);
  Tcl_Interp* interp = Tcl_CreateInterp();
  int fake_mesh_storage = 0;
  auto* mesh = reinterpret_cast<unstruct_mesh*>(&fake_mesh_storage);
  const char* bad[] = {"host", "-nonsense"};
  EXPECT_EQ(gridbrick_run_host(interp, mesh, 2, bad, &host_printer), 1);
  EXPECT_NE(g_host_out.find("Usage: gridbrick"), std::string::npos);
  // A bad command line ends before the run: the singletons and the host's objects stay.
  EXPECT_EQ(host_interp, interp);
  EXPECT_EQ(current_uns_mesh, mesh);
  // These arguments parse, so the run starts, fails and tears down, which clears both host
  // pointers.
  const char* good[] = {"host", "-geodef", "m.geodef"};
  EXPECT_EQ(gridbrick_run_host(interp, mesh, 3, good, &host_printer), 1);
  EXPECT_EQ(host_interp, nullptr);
  EXPECT_EQ(current_uns_mesh, nullptr);
  // Teardown only forgot the interpreter; it still belongs to the test, which deletes it.
  Tcl_DeleteInterp(interp);
}

TEST(Embedding, FacetingRefusesABadSurfaceList) {
  restore_printer r;
  g_host_out.clear();
  EXPECT_EQ(gridbrick_facet_surfaces(-1, nullptr, &host_printer), 1);
  EXPECT_EQ(gridbrick_facet_surfaces(3, nullptr, &host_printer), 1);
  EXPECT_NE(g_host_out.find("invalid list"), std::string::npos);
  EXPECT_NE(cart_mesh, nullptr);  // faceting does not tear down
  // An empty list gives no triangles: refused with the reason, and no tree is built over no box.
  g_host_out.clear();
  // A null list is accepted when the count is 0, so this call gets past the list check that
  // stopped the two above.
  EXPECT_EQ(gridbrick_facet_surfaces(0, nullptr, &host_printer), 1);
  EXPECT_NE(g_host_out.find("there is nothing to mesh"), std::string::npos) << g_host_out;
  EXPECT_FALSE(cart_mesh->geometry.has_tree());
  free_singletons();
}

}  // namespace
}  // namespace gridbrick
