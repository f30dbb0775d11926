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

int comment_command(int argc, char** argv, FILE* input, printer_fn printer);
int foreach_command(int argc, char** argv, FILE* input, printer_fn printer);
int for_command(int argc, char** argv, FILE* input, printer_fn printer);
int open_command(int argc, char** argv, FILE* input, printer_fn printer);
int print_command(int argc, char** argv, FILE* input, printer_fn printer);
int interactive_command(int argc, char** argv, FILE* input, printer_fn printer);
int display_variables_command(int argc, char** argv, FILE* input, printer_fn printer);
int unset_command(int argc, char** argv, FILE* input, printer_fn printer);
int set_command(int argc, char** argv, FILE* input, printer_fn printer);
int string_command(int argc, char** argv, FILE* input, printer_fn printer);
int close_command(int argc, char** argv, FILE* input, printer_fn printer);
int quit_command(int argc, char** argv, FILE* input, printer_fn printer);
int man_command(int argc, char** argv, FILE* input, printer_fn printer);
int usage_command(int argc, char** argv, FILE* input, printer_fn printer);
int document_command(int argc, char** argv, FILE* input, printer_fn printer);
int print_until_command(int argc, char** argv, FILE* input, printer_fn printer);
int include_command(int argc, char** argv, FILE* input, printer_fn printer);
int debug_malloc_command(int argc, char** argv, FILE* input, printer_fn printer);
int plot_command(int argc, char** argv, FILE* input, printer_fn printer);
int lindex_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
