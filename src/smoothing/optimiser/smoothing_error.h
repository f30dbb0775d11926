// The error routine of the optimisation smoother.
#pragma once

#include "utils/gridbrick_error.h"

namespace gridbrick {

// A fault in the smoother's data or a system it cannot solve: the untangling step gives up on it.
class optimiser_error : public GridbrickError {
 public:
  using GridbrickError::GridbrickError;
};

// Constructs an optimiser_error with the message (which prints it through message_printer) and
// throws it. The code and line say where in the smoother the error arose; they are not printed.
[[noreturn]] void smoothing_error(int code, int line, const char* message);

}  // namespace gridbrick
