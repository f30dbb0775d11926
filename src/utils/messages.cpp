// Message printers: the two printf-like routes, the muting switch and the Tcl route.
#include "utils/messages.h"

#include <tcl.h>

#include <string>

#include "utils/message_capture.h"
#include "utils/threads.h"

namespace gridbrick {

// Routes formatted text to standard output, a file, a Tcl interpreter or a per-thread capture.
// message_printer hands out a function pointer chosen by the mute switch, while the myprintf
// family ignores that switch and chooses its route on each call. Among them myprintf alone
// consults the capture. vformat builds the whole text for the capture and Tcl routes, which need a
// string and its length.
printer_fn message_print_fn = &std::printf;
int messages_muted = 0;
Tcl_Interp* message_interp = nullptr;

int silent_printer(const char*, ...) { return 0; }

// The choice is made at the time of the call, so a caller that keeps the pointer does not notice
// later muting.
printer_fn message_printer() { return messages_muted ? &silent_printer : message_print_fn; }

void set_messages_enabled(int enabled) { messages_muted = !enabled; }

namespace {

std::string vformat(const char* format, va_list args) {
  va_list copy;
  // vsnprintf consumes its argument list, so each pass works on its own copy. Up to 255 characters
  // fit the small buffer; 256 need a second pass into 257 bytes, whose terminator is then cut off.
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (n < static_cast<int>(sizeof small)) return std::string(small, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  va_copy(copy, args);
  std::vsnprintf(out.data(), out.size(), format, copy);
  va_end(copy);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

thread_local message_capture* t_capture = nullptr;

}  // namespace

// Each capture remembers the one it replaces, so captures must end in reverse order on the thread
// that made them.
message_capture::message_capture() : outer_(t_capture) { t_capture = this; }
message_capture::~message_capture() { t_capture = outer_; }

int tcl_printf_to(Tcl_Interp* interp, const char* format, va_list args) {
  if (!interp) return 0;
  Tcl_Obj* saved = Tcl_GetObjResult(interp);
  // The extra reference keeps the old result alive through the reset and the puts command, so it
  // can be put back afterwards.
  Tcl_IncrRefCount(saved);
  Tcl_ResetResult(interp);
  int length = 0;
  if (active_workers() <= 1) {
    std::string text = vformat(format, args);
    length = static_cast<int>(text.size());
    Tcl_Obj* words[3] = {Tcl_NewStringObj("puts", -1), Tcl_NewStringObj("-nonewline", -1),
                         Tcl_NewStringObj(text.data(), length)};
    for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
    Tcl_EvalObjv(interp, 3, words, TCL_EVAL_GLOBAL);
    for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
    Tcl_ResetResult(interp);
  }
  Tcl_SetObjResult(interp, saved);
  Tcl_DecrRefCount(saved);
  return length;
}

int tcl_printf(const char* format, va_list args) { return tcl_printf_to(message_interp, format, args); }

int myvprintf(const char* format, va_list args) {
  if (message_interp) {
    (void)tcl_printf(format, args);
  } else {
    std::vprintf(format, args);
  }
  return 1;
}

int myprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n;
  // The capture comes first, so a worker's text is collected whatever the interpreter or worker
  // count.
  if (t_capture) {
    const std::string text = vformat(format, args);
    t_capture->text += text;
    n = static_cast<int>(text.size());
  } else if (message_interp && active_workers() <= 1) {
    n = tcl_printf(format, args);
  } else {
    n = std::vfprintf(stdout, format, args);
  }
  va_end(args);
  return n;
}

int myfprintf(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if ((stream == stdout || stream == stderr) && message_interp) {
    (void)tcl_printf(format, args);
  } else {
    std::vfprintf(stream, format, args);
  }
  va_end(args);
  return 1;
}

}  // namespace gridbrick
