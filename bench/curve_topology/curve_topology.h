// The parts of the curve topology benchmark; each prints its own figures and returns 0 on
// success.
#pragma once

namespace gridbrick {

// Scattered vertices, half of them with a twin closer than the merge tolerance, merged by the
// sweep: prints vertices, merges and seconds.
int run_merge_part(int n_vertices, int repeats);

}  // namespace gridbrick
