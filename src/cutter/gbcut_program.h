// The gbcut program: the cutter in batch or as a console on a model and a tetrahedral mesh.
#pragma once

namespace gridbrick {

// Exit status: batch 0, or 1 when the fill failed or the output could not be written; console 0
// at the end of its input (or the quit status); 1 for a bad command line or unreadable input; 2
// for out of memory or a broken invariant.
int gbcut_main(int argc, char** argv);

}  // namespace gridbrick
