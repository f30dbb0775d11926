// Message routes of the program: message_printer (mesher, modes, repair passes; a host may
// redirect it) and myprintf (every other module).
#pragma once

#include <cstdarg>
#include <cstdio>

namespace gridbrick {

using printer_fn = int (*)(const char* format, ...);

// The printer a host or the program installed; printf at load.
extern printer_fn message_print_fn;
// Set while messages are switched off (set_messages_enabled(0)).
extern int messages_muted;

int silent_printer(const char* format, ...);
// silent_printer while muted, else message_print_fn.
printer_fn message_printer();
void set_messages_enabled(int enabled);

int myprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int myfprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int myvprintf(const char* format, va_list args);

}  // namespace gridbrick
