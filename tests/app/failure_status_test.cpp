// Which failures a step may recover from and which reach the program's exit status.
#include <gtest/gtest.h>

#include "app/gridbrick.h"
#include "mesh/std_mesh.h"
#include "smoothing/hexa_repair/hexa_repair.h"
#include "smoothing/hexa_repair/inverted_hexas.h"
#include "smoothing/optimiser/smoothing_error.h"
#include "utils/gridbrick_error.h"
#include "../smoothing/hexa_repair/repair_fixture.h"

namespace gridbrick {
namespace {

int pass_breaks_an_invariant(unstruct_mesh&, int pass) {
  GB_ASSERT(pass < 1);
  return 0;
}

int pass_solver_fails(unstruct_mesh&, int) { smoothing_error(2, __LINE__, "singular system in smoother\n"); }

int pass_runs_out_of_memory(unstruct_mesh&, int) { out_of_memory(); }

// A pass runs only while hexahedra are inverted: one inner vertex of a block is pushed along the
// diagonal until a hexahedron around it turns over.
int untangle_three_passes(void*) {
  repair_test::block b(2, 2, 2, false);
  const vec3 start = repair_test::position(b.at(1, 1, 1));
  for (double t = 0.0; t < 2.0 && count_inverted_hexas(b.mesh) == 0; t += 0.01)
    b.at(1, 1, 1)->set_position(start + vec3(t, t, t));
  GB_ASSERT(count_inverted_hexas(b.mesh) > 0);
  return untangle_by_optimisation(b.mesh, 3);
}

struct pass_case {
  untangle_pass_fn pass;
  int status;
};

TEST(ExitStatus, OnlyRecoverableFailuresEndAStepQuietlyABrokenInvariantEndsTheProgramWithTwo) {
  const pass_case cases[] = {
      {pass_solver_fails, 1},         // the untangling gives up, the program goes on
      {pass_runs_out_of_memory, 1},   // likewise
      {pass_breaks_an_invariant, 2},  // never swallowed on the way to main
  };
  for (const pass_case& c : cases) {
    set_untangle_pass(c.pass);
    EXPECT_EQ(exit_status_of(&untangle_three_passes, nullptr), c.status);
  }
  set_untangle_pass(nullptr);
}

// A run that ends with a broken invariant and an ordinary one after it, in one process: the first
// must not leave its pass context behind for the second to drop (the leak checker of the
// sanitizer build reports it at exit otherwise).
TEST(ExitStatus, AnUntanglingEndedByABrokenInvariantLeavesNothingForTheNextRun) {
  const pass_case runs[] = {{pass_breaks_an_invariant, 2}, {nullptr, 0}};
  for (const pass_case& c : runs) {
    set_untangle_pass(c.pass);
    EXPECT_EQ(exit_status_of(&untangle_three_passes, nullptr), c.status);
  }
  set_untangle_pass(nullptr);
}

TEST(ExitStatus, ABodyResultPassesThrough) {
  int result = 7;
  EXPECT_EQ(exit_status_of([](void* c) { return *static_cast<int*>(c); }, &result), 7);
}

}  // namespace
}  // namespace gridbrick
