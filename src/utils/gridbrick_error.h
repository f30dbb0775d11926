// GridbrickError, the checked allocation wrappers and the assertion macro for broken invariants.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace gridbrick {

// The base of the program's own failures: memory running out, a solver giving up, broken
// invariants. The constructor prints the text through message_printer ("%s"); the text is also
// kept in what(). Only main turns one into an exit status; code that recovers from a failed step
// catches the derived type it can recover from, never this base.
class GridbrickError : public std::runtime_error {
 public:
  explicit GridbrickError(const char* message);
  explicit GridbrickError(const std::string& message) : GridbrickError(message.c_str()) {}
};

// A broken invariant (GB_ASSERT): the program's state is wrong, so nothing may catch it and go on.
class invariant_error : public GridbrickError {
 public:
  using GridbrickError::GridbrickError;
};

// Memory ran out: a step may give up and free what it holds.
class out_of_memory_error : public GridbrickError {
 public:
  using GridbrickError::GridbrickError;
};

// Removes the new-handler (a failure while handling cannot come back here), prints
// "Could not allocate sufficient memory in gridbrick" and throws out_of_memory_error.
[[noreturn]] void out_of_memory();
// malloc/realloc that never answer null: on failure they call out_of_memory.
void* checked_malloc(const char* context, std::size_t size);
void* checked_realloc(const char* context, void* block, std::size_t size);

[[noreturn]] void assertion_failed(const char* expr, const char* file, int line);

// The new-handler holder: while it exists, a failing throwing allocation ends in out_of_memory.
// Destroying it removes the handler and clears the_new_handler_holder.
struct new_handler_holder {
  new_handler_holder();
  ~new_handler_holder();
  new_handler_holder(const new_handler_holder&) = delete;
  new_handler_holder& operator=(const new_handler_holder&) = delete;
};
extern new_handler_holder* the_new_handler_holder;

}  // namespace gridbrick

// Broken invariants: prints the expression, file and line, then throws invariant_error.
#define GB_ASSERT(expr) \
  ((expr) ? static_cast<void>(0) : ::gridbrick::assertion_failed(#expr, __FILE__, __LINE__))
