// Message routes of the program: message_printer (mesher, modes, repair passes; a host may
// redirect it) and myprintf (every other module), with the optional Tcl route of both.
#pragma once

#include <cstdarg>
#include <cstdio>

struct Tcl_Interp;

namespace gridbrick {

using printer_fn = int (*)(const char* format, ...);

// The printer a host or the program installed; printf at load.
extern printer_fn message_print_fn;
// Set while messages are switched off (set_messages_enabled(0)).
extern int messages_muted;
// The message layer's interpreter. The program never sets it; while it is set (and at most one
// worker runs) myprintf and its relatives print through it.
extern Tcl_Interp* message_interp;

int silent_printer(const char* format, ...);
// silent_printer while muted, else message_print_fn.
printer_fn message_printer();
// Stores the negation of enabled in messages_muted.
void set_messages_enabled(int enabled);

int myprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int myfprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[nodiscard]] int myvprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Prints through message_interp with "puts -nonewline", keeping the interpreter's result.
// The text goes to the interpreter as one word, never as script. Answers the formatted length,
// or 0 when the message was dropped (no interpreter, or more than one worker running).
[[nodiscard]] int tcl_printf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
[[nodiscard]] int tcl_printf_to(Tcl_Interp* interp, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

}  // namespace gridbrick
