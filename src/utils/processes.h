// External commands: programs run through posix_spawn with an argument vector (no shell, no
// batch file), waited for with their exit code, optionally with their output in a log file.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

namespace gridbrick {

// The longest command line (words and the blanks between them) that is run; longer ones are
// refused, never cut.
constexpr std::size_t max_command_line = 32767;

using process_started_fn = void (*)(pid_t pid, void* user_data);

// Starts argv[0] (searched in PATH when it has no '/') and, unless detached, waits for it.
// Answers 0 when it ran and ended with exit code 0; 1 when it could not start, ended otherwise,
// or was cancelled (the cancel flag holding 1 stops the process). A detached process answers 0
// once started, after on_started (when given with user data).
[[nodiscard]] int run_process(const std::vector<std::string>& argv, int detach, const std::atomic<int>* cancel,
                process_started_fn on_started, void* user_data);

// Runs the command with its standard output and error in a log file in the private temporary
// directory ("temp_cmd<number>.<pid>.<host>.*.log"). On success the log is removed when
// remove_log is set; on failure it is kept. log_path (when given) receives its name.
[[nodiscard]] int run_command_logged(const std::vector<std::string>& argv, int number, const std::atomic<int>* cancel,
                       int remove_log, std::string* log_path);

// What a time-limited run gave: whether the program started, its exit code (-1 when it did not
// end by itself), the signal that ended it, whether the limit stopped it, and its peak resident memory in kilobytes.
struct process_outcome {
  bool started = false;
  bool timed_out = false;
  int exit_code = -1;
  int signal = 0;  // the signal that ended it, 0 when none did
  long peak_kb = 0;
};

// Runs argv[0] (searched in PATH only when search_path is set and it has no '/') with standard
// output and error on out_fd (when not -1), and waits at most limit_seconds (0: no limit) before
// it kills the program. Answers 0 when it ran and ended with exit code 0, else 1; the outcome
// (when given) says why.
[[nodiscard]] int run_process_limited(const std::vector<std::string>& argv, int search_path, int out_fd,
                                      double limit_seconds, process_outcome* outcome);

}  // namespace gridbrick
