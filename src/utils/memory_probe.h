// A diagnostic of how much memory the process can obtain: blocks of 10 MB taken one after another
// and touched, with the running total printed. Bounded and freed again, so that it can be run in a
// process that goes on working.
#pragma once

namespace gridbrick {

// Takes blocks of 10 MB (mode 0 through checked_malloc, which ends the probe with GridbrickError
// when memory runs out; mode 1 through a non-throwing new) until limit_mb megabytes are held or an
// allocation fails, writing one byte in every 512 of each block and printing "%d " with the
// megabytes held after each. Mode 1 ends with "\nGot %d Mb in %d Mb chunks\n". Every block is
// freed before it returns (or throws). Other modes do nothing. The megabytes obtained.
int memory_probe(const char* context, int mode, int limit_mb);

}  // namespace gridbrick
