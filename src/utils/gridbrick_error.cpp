// GridbrickError and the memory guard: one message, then the exception.
#include "utils/gridbrick_error.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "utils/messages.h"

namespace gridbrick {

// Each failure raised here passes through this constructor, so its text is printed before the
// exception unwinds; a null message becomes empty text, since std::runtime_error needs a real
// string. The checked wrappers call out_of_memory directly, while the holder installs it as
// new-handler.
GridbrickError::GridbrickError(const char* message) : std::runtime_error(message ? message : "") {
  message_printer()("%s", message ? message : "");
}

void out_of_memory() {
  // A failure while handling must not come back here.
  std::set_new_handler(nullptr);
  throw out_of_memory_error("Could not allocate sufficient memory in gridbrick\n");
}

void* checked_malloc(const char*, std::size_t size) {
  // A zero size asks for one byte, because malloc(0) may answer null, which would look like
  // exhaustion here.
  void* p = std::malloc(size ? size : 1);
  if (!p) out_of_memory();
  return p;
}

void* checked_realloc(const char*, void* block, std::size_t size) {
  void* p = std::realloc(block, size ? size : 1);
  // On failure the old block is still allocated and remains the caller's.
  if (!p) out_of_memory();
  return p;
}

void assertion_failed(const char* expr, const char* file, int line) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "assertion failed: %s (%s, line %d)\n", expr, file, line);
  throw invariant_error(buf);
}

new_handler_holder* the_new_handler_holder = nullptr;

new_handler_holder::new_handler_holder() { std::set_new_handler(&out_of_memory); }

new_handler_holder::~new_handler_holder() {
  std::set_new_handler(nullptr);
  if (the_new_handler_holder == this) the_new_handler_holder = nullptr;
}

}  // namespace gridbrick
