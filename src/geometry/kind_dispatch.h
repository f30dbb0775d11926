// The messages of the per-kind dispatchers of curves and surfaces, printed in one place.
#pragma once

namespace gridbrick {

// A kind lacks the operation: prints "<operation> not implemented for this type".
void kind_not_implemented(const char* operation);
// The same for an operation without which the run cannot go on: prints and raises the error.
[[noreturn]] void kind_not_implemented_fatal(const char* operation);

}  // namespace gridbrick
