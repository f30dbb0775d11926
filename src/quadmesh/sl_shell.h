// The shell of the quad-dominant surface mesher: the message printer with its levels and its
// collecting buffer, the error stop and its return codes, the help texts, the command-line parser,
// the interactive entry of arguments, the signal hooks and the end-of-run line.
#pragma once

#include <string>
#include <vector>

namespace gridbrick {

// Return codes of a run.
constexpr int SL_OK = 0;
constexpr int SL_ERR_IO = 1;
constexpr int SL_ERR_USAGE = 2;
constexpr int SL_ERR_MEMORY = 3;
constexpr int SL_ERR_OTHER = 4;
constexpr int SL_NOT_COMPLETED = 6;
constexpr int SL_NOT_SMOOTHED = 7;
constexpr int SL_BAD_MESH = 8;
constexpr int SL_INTERRUPTED = 9;
constexpr int SL_FATAL = 10;

// Thrown by SL_exit; caught by the entry that started the run (or by a worker thread, which
// records the code and stops its siblings).
struct sl_stop {
  int code;
};

// Prints a message at a level (0 plain, 1 indented, 2 warning, 3 error, negative: error and stop
// with the absolute value, 7 guide line, 8 bell, 9 progress line). Levels 90 to 93 control the
// collecting buffer: see SL_collect. Answers nothing.
void SL_prnt(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// 90 starts collecting, 91 prints and frees the collected text, 92 answers the buffer, 93 forgets
// it (its owner is whoever took it with 92).
char* SL_collect(int level);
// Ends the run with the absolute value of code (0 becomes 4); codes of 0 and above ring the bell.
[[noreturn]] void SL_exit(int code);

// Signals: SIGINT and SIGTERM only raise a flag that the run polls.
void SL_install_signal_hooks();
// The number of a signal that arrived and was not yet handled, else 0.
int SL_signal_pending();
// Prints the name of a signal and stops the run with code 4.
[[noreturn]] void SL_signal(int number);
// When a signal arrived: SL_signal with it (never returns); otherwise nothing.
void SL_poll_signal();
// Forgets a pending signal (for tests).
void SL_clear_signal();

// Output names of a run: the tessel file and the domain file, either may be absent. The texts
// are owned (malloc) and released by SL_free_out_names.
struct SL_out_names {
  char* tessel = nullptr;
  char* domain = nullptr;
};
void SL_free_out_names(SL_out_names& out);

// Kinds of command line.
constexpr int SL_KIND_PLAIN = 0;
constexpr int SL_KIND_QUADIN = 2;
constexpr int SL_KIND_TRIGRID = 3;
constexpr int SL_KIND_NONE = 4;

// Parses the command line. names receives a pointer into argv (the input file names).
void SL_parse_args(int argc, char** argv, char*** names, SL_out_names* output, int* kind);
// One line typed on standard input split into words, the program's name in angle brackets first.
std::vector<std::string> SL_enter_args(const char* program);

void SL_usage(const char* name);
void SL_version(const char* name);
void SL_return_codes();
void SL_guide();
void SL_termination(int prod, int code);
void SL_blank_lines();
void SL_noop();

// The command-line program: parses, runs products 0 and 3 and answers the exit status.
int SL_main(int argc, char** argv);

}  // namespace gridbrick
