// Running external programs.
#include "utils/processes.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "utils/messages.h"
#include "utils/stop_signals.h"
#include "utils/temp_files.h"
#include "utils/threads.h"

// Runs external programs by building a null-terminated word array, spawning it with its output
// optionally redirected, and reaping the child. Both spawning paths go through spawn_registered,
// which enters the child in the stop handler's table; a child_entry in the caller's scope takes it
// out again on return. One path serves plain, detached and cancellable runs, the other adds a time
// limit and resource usage. run_command_logged puts a temporary log file under the first path.
extern char** environ;

namespace gridbrick {

namespace {

// A child's entry in the stop handler's table, dropped once the child has been reaped (or left to
// run detached).
struct child_entry {
  // Stays -1 when the spawn fails, and the destructor passes it on even then.
  int slot = -1;
  child_entry() = default;
  child_entry(const child_entry&) = delete;
  child_entry& operator=(const child_entry&) = delete;
  ~child_entry() { forget_child_on_stop(slot); }
};

// Spawns the program with SIGINT and SIGTERM held until the child is in the stop handler's table
// (*slot), so a stop arriving between the two never leaves the child running; the child starts
// with the caller's own signal mask. Answers posix_spawn's result.
int spawn_registered(pid_t* pid, bool search_path, const posix_spawn_file_actions_t* actions, char* const* words,
                     int* slot) {
  *slot = -1;
  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &before);
  // Without this flag the mask in attr is ignored, and the child would inherit the block on SIGINT
  // and SIGTERM.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  const int rc = search_path ? posix_spawnp(pid, words[0], actions, &attr, words, environ)
                             : posix_spawn(pid, words[0], actions, &attr, words, environ);
  posix_spawnattr_destroy(&attr);
  if (rc == 0) *slot = end_child_on_stop(*pid);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return rc;
}

// Spawns argv with standard output and error on out_fd (when not -1) and waits as run_process.
int spawn_and_wait(const std::vector<std::string>& argv, int detach, const std::atomic<int>* cancel,
                   process_started_fn on_started, void* user_data, int out_fd) {
  if (argv.empty() || argv[0].empty()) return 1;
  std::size_t length = 0;
  for (const auto& w : argv) length += w.size() + 1;
  // Each word was counted with one blank after it, so the last blank comes off: "ls" and "-l" give
  // 3 + 3 - 1 = 5.
  if (length - 1 > max_command_line) {
    myprintf("command line of %zu characters refused (at most %zu)\n", length - 1, max_command_line);
    return 1;
  }
  std::vector<char*> words;
  words.reserve(argv.size() + 1);
  // posix_spawn does not modify the words, so the cast is only for its signature; the pointers
  // refer into argv, which must stay unchanged until the spawn returns.
  for (const auto& w : argv) words.push_back(const_cast<char*>(w.c_str()));
  words.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) {
    // The duplication happens in the child, so the caller's own streams are untouched. Both
    // descriptors share one file offset, so output and errors do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  }
  pid_t pid = 0;
  child_entry entry;
  int rc = spawn_registered(&pid, true, &actions, words.data(), &entry.slot);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return 1;

  // Leaving here destroys entry, so the stop handler no longer ends this child, and nothing here
  // reaps it.
  if (detach) {
    if (on_started && user_data) on_started(pid, user_data);
    return 0;
  }
  int status = 0;
  if (cancel) {
    for (;;) {
      if (cancel->load() == 1) {
        // SIGKILL cannot be caught, so the wait that follows is short; it reaps the child, which
        // would otherwise remain as a zombie.
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return 1;  // a cancelled command did not do its work
      }
      // WNOHANG answers 0 while the child runs, so the cancel flag is looked at again about every
      // 10 ms.
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) break;
      if (w < 0 && errno != EINTR) return 1;
      sleep_ms(10);
    }
  } else {
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return 1;
    }
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

// The monotonic clock does not jump when the system time is set, so a time limit keeps its length.
double monotonic_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int run_process_limited(const std::vector<std::string>& argv, int search_path, int out_fd, double limit_seconds,
                        process_outcome* outcome) {
  process_outcome local;
  process_outcome& o = outcome ? *outcome : local;
  // Reset before the first refusal, so a reused outcome carries nothing over from an earlier run.
  o = process_outcome{};
  if (argv.empty() || argv[0].empty()) return 1;
  std::size_t length = 0;
  for (const auto& w : argv) length += w.size() + 1;
  if (length - 1 > max_command_line) {
    myprintf("command line of %zu characters refused (at most %zu)\n", length - 1, max_command_line);
    return 1;
  }
  std::vector<char*> words;
  words.reserve(argv.size() + 1);
  for (const auto& w : argv) words.push_back(const_cast<char*>(w.c_str()));
  words.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  }
  pid_t pid = 0;
  child_entry entry;
  const int rc = spawn_registered(&pid, search_path != 0, &actions, words.data(), &entry.slot);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return 1;
  o.started = true;
  int status = 0;
  rusage usage{};
  const double end = limit_seconds > 0 ? monotonic_seconds() + limit_seconds : 0.0;
  int pause_ms = 1;
  for (;;) {
    // Without a limit this call blocks and does not answer 0, so the deadline test below never
    // sees the placeholder end of 0.0.
    const pid_t w = wait4(pid, &status, limit_seconds > 0 ? WNOHANG : 0, &usage);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return 1;
    if (w == 0 && monotonic_seconds() >= end) {
      kill(pid, SIGKILL);
      while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
      }
      // After a timeout exit_code and signal keep their defaults, -1 and 0, although SIGKILL was
      // sent; timed_out is what tells the caller.
      o.timed_out = true;
      o.peak_kb = usage.ru_maxrss;
      return 1;
    }
    // A long run is looked at less often; a short one ends without a noticeable delay.
    if (w == 0) {
      sleep_ms(pause_ms);
      // The pauses run 1, 2, 4, 8, 16, 32 and then stay at 64 ms, so a program can overrun its
      // limit by about one pause.
      if (pause_ms < 50) pause_ms *= 2;
    }
  }
  o.peak_kb = usage.ru_maxrss;
  // A program ended by a signal leaves exit_code at -1, which makes the result 1.
  if (WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  return o.exit_code == 0 ? 0 : 1;
}

int run_process(const std::vector<std::string>& argv, int detach, const std::atomic<int>* cancel,
                process_started_fn on_started, void* user_data) {
  return spawn_and_wait(argv, detach, cancel, on_started, user_data, -1);
}

int run_command_logged(const std::vector<std::string>& argv, int number, const std::atomic<int>* cancel,
                       int remove_log, std::string* log_path) {
  // The last byte is kept out of the call and stays zero, because a truncated host name may come
  // back without a terminator.
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  for (char* c = host; *c; ++c) {
    // A slash in the file name prefix would be taken as a directory separator.
    if (*c == '/') *c = '_';
  }
  char prefix[400];
  if (host[0]) {
    std::snprintf(prefix, sizeof prefix, "temp_cmd%d.%d.%s.", number, static_cast<int>(getpid()), host);
  } else {
    std::snprintf(prefix, sizeof prefix, "temp_cmd%d.%d.", number, static_cast<int>(getpid()));
  }
  std::string log;
  int fd = make_temp_file(prefix, ".log", &log);
  if (fd < 0) return 1;
  // Set before the command runs, so the caller can find the log of a failed command too.
  if (log_path) *log_path = log;
  int rc = spawn_and_wait(argv, 0, cancel, nullptr, nullptr, fd);
  close(fd);
  if (rc != 0) return 1;
  if (remove_log) unlink(log.c_str());
  return 0;
}

}  // namespace gridbrick
