// Message printers: the two printf-like routes and the muting switch.
#include "utils/messages.h"

namespace gridbrick {

printer_fn message_print_fn = &std::printf;
int messages_muted = 0;

int silent_printer(const char*, ...) { return 0; }

printer_fn message_printer() { return messages_muted ? &silent_printer : message_print_fn; }

void set_messages_enabled(int enabled) { messages_muted = !enabled; }

int myvprintf(const char* format, va_list args) {
  std::vprintf(format, args);
  return 1;
}

int myprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vprintf(format, args);
  va_end(args);
  return n;
}

int myfprintf(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
  return 1;
}

}  // namespace gridbrick
