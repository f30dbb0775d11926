// The command language: the command procedure shape shared by every command file reader, the
// current command table and its stack of frames, the line reader with its substitutions, the
// dispatch, the run loop, the variables, the word splitter and the interpreter's printers.
//
// A reader of a command file pushes a frame (which brings the built-in commands), registers its
// own commands, runs the file and pops the frame, on success and on failure alike:
//
//   push_command_frame("proj%% ");
//   set_outside_input(1);              // a model or grid file: no built-in may write files
//   register_command("define_family", define_family_command, 1);
//   int rc = run_commands(file, printer, 0, 0);
//   pop_command_frame();
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

// argc words in argv (argv[argc] .. argv[argc + 9] are null), the stream the line came from
// (null inside brackets) and the printer for every message. argc 0 prints the one-line summary
// and answers 1; argc -1 prints the usage line ("Usage: %s" with argv[0]) and answers 1.
// Answers 0 success, 1 failure (the reason printed), 2 stop reading the current stream.
using command_proc = int (*)(int argc, char** argv, FILE* input, printer_fn printer);

// Limits of one command line.
constexpr int command_line_chars = 100000;
constexpr int command_line_words = 10000;
// Null word pointers that follow the last word of every dispatched line.
constexpr int command_trailing_nulls = 10;

// flag 0: built-in utility command, 1: a reader's custom command.
void register_command(const char* pattern, command_proc proc, int flag);

void push_command_frame(const char* prompt);
void pop_command_frame();
// Number of saved frames (0 when only the current table exists).
[[nodiscard]] int command_frame_depth();

// The registered commands of the current table, in registration order.
struct command_entry_view {
  const char* pattern;
  command_proc proc;
  int flag;
};
[[nodiscard]] int command_count();
command_entry_view command_at(int index);

// The run loop. A null printer means the wrapping printer. Answers 0 at the end of the input
// (or a stop), 1 when a line of a file failed (unless keep_going).
[[nodiscard]] int run_commands(FILE* input, printer_fn printer, int keep_going, int prompt_flag);
// run_commands that goes on after a failing line and adds the lines that failed to *failed.
[[nodiscard]] int run_commands_counting(FILE* input, printer_fn printer, int prompt_flag, int* failed);
// run_commands(input, wrapping printer, 0, 1).
[[nodiscard]] int execute_commands(FILE* input);
// Forgets the character the line reader holds back; loops call it after repositioning input.
void reset_line_reader();
// Bracket substitution and dispatch of one split line: 0, 1 or 2.
[[nodiscard]] int execute_command_line(int argc, char** argv, FILE* input, printer_fn printer);
// Copies the words, substitutes variables in each and executes them; 1 when substitution fails.
[[nodiscard]] int run_statement(int argc, char** argv, FILE* input, printer_fn printer);

void set_prompt(const char* text);
void set_include_directory(const char* dir);
const char* include_directory();
using command_hook_fn = void (*)();
void set_command_hook(command_hook_fn fn);
command_hook_fn command_hook();

// Outside input: while a model file or a grid file is read, built-ins that create or write files
// (open, print to a file other than 0, print_until, plot, document) are refused and quit ends
// the read of that file as a failure. The setting belongs to the current frame; a pushed frame
// inherits it and a pop restores the one below.
void set_outside_input(int on);
[[nodiscard]] int outside_input();
// 1 (after a message naming the command) when outside input is being read, else 0.
[[nodiscard]] int refuse_file_writing(const char* command, printer_fn printer);

// A request to end the process (the quit command, or a prompt that cannot be written). With a
// handler registered, it is called at once with the exit status; without one every run loop
// returns and the caller finds the request here.
using quit_handler_fn = void (*)(int status);
void set_quit_handler(quit_handler_fn fn);
[[nodiscard]] int quit_requested();
[[nodiscard]] int quit_status();
void clear_quit_request();
void request_quit(int status);

// Variables: one process-wide list, never reset by a pop.
[[nodiscard]] int set_variable(const char* name, const char* value);
const char* get_variable(const char* name);
void unset_variable(const char* name);
[[nodiscard]] int variable_count();
// name and value of the variable at index (in list order).
const char* variable_name_at(int index);
const char* variable_value_at(int index);

// Substitutes $name in the zero-terminated word held in buf (capacity bytes, word included).
// 0 on success, 1 after a message on standard output.
[[nodiscard]] int substitute_variables(char* buf, int capacity);

// Splits text in place into words (brace and quote groups kept whole); with null words only
// counts. -1 when a group does not fit into capacity.
[[nodiscard]] int break_line(char* text, char** words, int capacity);

[[nodiscard]] int match_command_name(const char* word, const char* patterns);
[[nodiscard]] int wildcard_match(const char* subject, const char* pattern, int case_sensitive);

// The default printer of the language: wraps at blanks past the wrap width, indents by tabs.
int wrapping_printer(const char* format, ...) __attribute__((format(printf, 1, 2)));
void set_wrap_width(int n);
[[nodiscard]] int wrap_width();
void set_wrap_indent(int n);
// The output file of the wrapping printer (standard output at start); null sends its lines
// through the sink printer instead.
void set_wrap_file(FILE* file);
FILE* wrap_file();
void set_wrap_sink(printer_fn printer);
printer_fn wrap_sink();
void flush_wrapped_line();
void discard_wrapped_line();

// Appends to the capture buffer of the bracketed command that is running.
int capture_printer(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Joins dir, "/" and name; 1 (after a message through printer) when the result would be longer
// than a path may be. Never truncates.
[[nodiscard]] int join_dir_path(const char* dir, const char* name, char* out, std::size_t capacity, printer_fn printer);
constexpr std::size_t command_path_limit = 4096;

}  // namespace gridbrick
