// The host entries of the hexahedral repairs: bad arguments answer with a message and no change,
// a real split runs on the host's mesh, and the frame leaves the printer and singletons as it
// found them.
#include "app/host_repair.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "../smoothing/hexa_repair/repair_fixture.h"
#include "cartesian/cart_mesh.h"
#include "smoothing/hexa_repair/ysplit.h"
#include "utils/current_mesh.h"

namespace gridbrick {
namespace {

// Exercises the host entries of the hexahedral repairs on a one-cell block, with a printer that
// records text instead of showing it. The log is a function-local static, so it outlives each test
// and gathers whatever the entries print through host_printer. Each test therefore clears it
// before its calls and searches it afterwards, next to the return values and the mesh's element
// count.
std::string& host_log() {
  static std::string log;
  return log;
}

// Text past 1023 characters is cut in the log, while the returned count is still the full
// formatted length.
int host_printer(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  host_log() += buf;
  return n;
}

TEST(HostRepair, BadArgumentsAnswerWithAMessageAndChangeNothing) {
  repair_test::block cube(1, 1, 1);
  base_vertex* v0 = cube.v[0];
  base_vertex* v7 = cube.v[7];
  const printer_fn before = message_print_fn;
  struct bad_case {
    const char* name;
    int result;
    int expected;
  };
  host_log().clear();
  // The entries run here, in list order, while the array is initialised; the loop below only
  // compares stored results.
  const bad_case cases[] = {
      {"ysplit without a mesh", host_ysplit_vertices(nullptr, &v0, 1, host_printer), -1},
      {"ysplit with a negative count", host_ysplit_vertices(&cube.mesh, &v0, -1, host_printer), -1},
      {"ysplit without a list", host_ysplit_vertices(&cube.mesh, nullptr, 2, host_printer), -1},
      {"diagonal split without a mesh", host_split_hexas_at_diagonal(nullptr, v0, v7, host_printer), -1},
      {"diagonal split without a vertex", host_split_hexas_at_diagonal(&cube.mesh, v0, nullptr, host_printer), -1},
      {"collapse without a vertex", host_collapse_quad_edge(&cube.mesh, nullptr, v7, host_printer), 0},
  };
  for (const bad_case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  int lines = 0;
  // Each newline adds one, so six refused calls must print one line each.
  for (char ch : host_log()) lines += ch == '\n';
  EXPECT_EQ(lines, 6) << host_log();
  EXPECT_EQ(cube.mesh.n_elements(HEXA_8), 1);
  EXPECT_EQ(message_print_fn, before);
}

TEST(HostRepair, YSplitRunsOnTheHostsMeshAndTheFrameIsUndone) {
  repair_test::block cube(1, 1, 1, false);
  ysplit_check_inverted = 1;  // the entry switches the inverted-hexa check off itself
  const printer_fn before = message_print_fn;
  // The null at index 1 is reported, yet the split at the first vertex still goes ahead, turning
  // one hexahedron into four.
  base_vertex* list[2] = {cube.v[0], nullptr};
  host_log().clear();
  EXPECT_EQ(host_ysplit_vertices(&cube.mesh, list, 2, host_printer), 1);
  EXPECT_EQ(cube.mesh.n_elements(HEXA_8), 4);
  EXPECT_NE(host_log().find("vertex 1 of the list is null"), std::string::npos) << host_log();
  EXPECT_EQ(message_print_fn, before);
  EXPECT_EQ(current_uns_mesh, nullptr);
  EXPECT_EQ(cart_mesh, nullptr);
}

TEST(HostRepair, CollapseReportsAMissingQuadThroughTheHostsPrinter) {
  repair_test::block cube(1, 1, 1, false);
  host_log().clear();
  // Both vertices are valid here, and 0 is also the answer to a null vertex, so the message tells
  // the two cases apart.
  EXPECT_EQ(host_collapse_quad_edge(&cube.mesh, cube.v[0], cube.v[1], host_printer), 0);
  EXPECT_NE(host_log().find("could not find any QUAD element sharing the edge"), std::string::npos) << host_log();
}

}  // namespace
}  // namespace gridbrick
