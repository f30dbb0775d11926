// The error routine of the optimisation smoother.
#pragma once

namespace gridbrick {

// Constructs a GridbrickError with the message (which prints it through message_printer) and
// throws it. The code and line say where in the smoother the error arose; they are not printed.
[[noreturn]] void smoothing_error(int code, int line, const char* message);

}  // namespace gridbrick
