// The built-in commands that every command frame starts with, the numbered-file table and the
// plain-text and HTML documentation of the commands of the current frame.
#pragma once

#include <cstdio>

#include "utils/command_interp.h"

namespace gridbrick {

// Registers the 22 built-ins with flag 0 (push_command_frame calls it).
void register_builtin_commands();

// Slot 0 standard output, slots 1 to 19 free; what was open is not closed.
void reset_numbered_files();
constexpr int numbered_file_slots = 20;
// The stream of a file-number word, or null after "file number %d out of range" or
// "file %d is not open".
FILE* numbered_file(const char* word, printer_fn printer);

// The documentation block of one command (heading, usage, summary) through the wrapping printer.
void write_command_doc(const char* pattern, command_proc proc, int html);

[[nodiscard]] int comment_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int foreach_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int for_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int open_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int print_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int interactive_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int display_variables_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int unset_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int set_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int string_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int close_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int quit_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int man_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int usage_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int document_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int print_until_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int include_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int debug_malloc_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int plot_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int lindex_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
