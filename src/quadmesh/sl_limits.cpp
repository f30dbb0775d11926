// The run clock of the surface mesher and its time limit.
#include <atomic>
#include <ctime>

#include "quadmesh/sl_base.h"
#include "quadmesh/sl_search.h"
#include "quadmesh/sl_shell.h"

namespace gridbrick {

namespace {
// Worker threads test the limit too; the start time is one atomic word (-1: not started).
std::atomic<long long> clock_start{-1};
}  // namespace

int SL_time_limit(double seconds) {
  long long start = clock_start.load();
  if (start < 0 || seconds < 0) {
    clock_start.store(static_cast<long long>(SL_time_now()));
    return 0;
  }
  double elapsed = SL_time_diff(SL_time_now(), static_cast<std::time_t>(start));
  if (elapsed >= seconds) {
    SL_prnt(3, "time limit exceeded (%.0f s)\n", elapsed);
    return 1;
  }
  return 0;
}

}  // namespace gridbrick
