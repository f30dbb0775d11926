// GridbrickError, the checked allocation wrappers and the assertion macro for broken invariants.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace gridbrick {

// Thrown when memory runs out, by the optimisation smoother and by broken invariants.
// The constructor prints the text through message_printer.
class GridbrickError : public std::runtime_error {
 public:
  explicit GridbrickError(const char* message);
  explicit GridbrickError(const std::string& message) : GridbrickError(message.c_str()) {}
};

[[noreturn]] void out_of_memory();
void* checked_malloc(const char* context, std::size_t size);
void* checked_realloc(const char* context, void* block, std::size_t size);

[[noreturn]] void assertion_failed(const char* expr, const char* file, int line);

}  // namespace gridbrick

// Broken invariants: prints the expression, file and line, then throws GridbrickError.
#define GB_ASSERT(expr) \
  ((expr) ? static_cast<void>(0) : ::gridbrick::assertion_failed(#expr, __FILE__, __LINE__))
