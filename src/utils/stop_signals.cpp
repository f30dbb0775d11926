// The stop handlers of SIGINT and SIGTERM and their tables of files, children and directories.
#include "utils/stop_signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>

namespace gridbrick {

namespace {

// A slot is free (0), being filled or emptied by its owner (1) or holding an entry (2). The
// handler reads only slots that hold an entry; the owner publishes the text before the state.
constexpr int slot_free = 0;
constexpr int slot_busy = 1;
constexpr int slot_full = 2;

template <int N>
struct name_table {
  std::atomic<int> state[N] = {};
  char name[N][PATH_MAX] = {};

  int add(const char* path) {
    if (!path) return -1;
    const std::size_t n = std::strlen(path);
    if (n == 0 || n >= PATH_MAX) return -1;
    for (int i = 0; i < N; ++i) {
      int expected = slot_free;
      if (!state[i].compare_exchange_strong(expected, slot_busy)) continue;
      std::memcpy(name[i], path, n + 1);
      state[i].store(slot_full, std::memory_order_release);
      return i;
    }
    return -1;
  }
  void forget(int i) {
    if (i < 0 || i >= N) return;
    state[i].store(slot_free, std::memory_order_release);
  }
};

// Staged temporaries open at once (a run writes a handful), children (cavfill, the triangulator)
// and private directories (one per process, one more for a program that makes its own).
constexpr int max_files = 64;
constexpr int max_directories = 4;
name_table<max_files> g_files;
name_table<max_directories> g_directories;
constexpr int max_children = 16;
std::atomic<pid_t> g_children[max_children] = {};

std::atomic<bool> g_installed{false};
std::atomic<int> g_stopping{0};
const char* g_program = "gridbrick";

void write_text(const char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0) {
    const ssize_t w = ::write(2, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

void pause_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Ends every registered child: SIGTERM to all, up to three seconds for them to go (so that a
// child that cleans up after itself, like cavfill, has the time), then SIGKILL; each is reaped.
void end_children() {
  pid_t pids[max_children];
  int n = 0;
  for (auto& c : g_children) {
    const pid_t pid = c.load(std::memory_order_acquire);
    if (pid > 0) {
      pids[n++] = pid;
      ::kill(pid, SIGTERM);
    }
  }
  for (int round = 0; round < 300; ++round) {
    bool left = false;
    for (int i = 0; i < n; ++i) {
      if (pids[i] <= 0) continue;
      const pid_t w = ::waitpid(pids[i], nullptr, WNOHANG);
      if (w == pids[i] || (w < 0 && errno == ECHILD)) {
        pids[i] = 0;
      } else {
        left = true;
      }
    }
    if (!left) return;
    pause_ms(10);
  }
  for (int i = 0; i < n; ++i) {
    if (pids[i] <= 0) continue;
    ::kill(pids[i], SIGKILL);
    while (::waitpid(pids[i], nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

void remove_files() {
  for (int i = 0; i < max_files; ++i) {
    if (g_files.state[i].load(std::memory_order_acquire) == slot_full) ::unlink(g_files.name[i]);
  }
}

// Removes the files of one directory and the directory, with the directory read by getdents64
// (readdir may allocate, which a signal handler must not).
void remove_directory(const char* path) {
#if defined(__linux__)
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) char buf[4096];
    for (;;) {
      const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        struct entry {
          unsigned long long ino;
          long long off;
          unsigned short reclen;
          unsigned char type;
          char name[1];
        };
        const entry* e = reinterpret_cast<const entry*>(buf + at);
        if (std::strcmp(e->name, ".") != 0 && std::strcmp(e->name, "..") != 0) ::unlinkat(fd, e->name, 0);
        at += e->reclen;
      }
    }
    ::close(fd);
  }
#endif
  ::rmdir(path);
}

void remove_directories() {
  for (int i = 0; i < max_directories; ++i) {
    if (g_directories.state[i].load(std::memory_order_acquire) == slot_full) remove_directory(g_directories.name[i]);
  }
}

void on_stop(int sig) {
  // A second signal (the other one, or one reaching another thread) while the first is handled
  // leaves the work to the first.
  if (g_stopping.exchange(1) != 0) {
    for (;;) pause_ms(1000);
  }
  end_children();
  remove_files();
  remove_directories();
  write_text(g_program);
  write_text(sig == SIGINT ? ": interrupted (SIGINT); partial files removed\n"
                           : ": terminated (SIGTERM); partial files removed\n");
  ::_exit(128 + sig);
}

}  // namespace

void install_stop_handlers(const char* name) {
  if (name) g_program = name;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sa.sa_flags = 0;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  g_installed.store(true);
}

bool stop_handlers_installed() { return g_installed.load(); }

int remove_file_on_stop(const char* path) { return g_files.add(path); }
void forget_file_on_stop(int slot) { g_files.forget(slot); }

int end_child_on_stop(pid_t pid) {
  if (pid <= 0) return -1;
  for (int i = 0; i < max_children; ++i) {
    pid_t expected = 0;
    if (g_children[i].compare_exchange_strong(expected, pid)) return i;
  }
  return -1;
}

void forget_child_on_stop(int slot) {
  if (slot >= 0 && slot < max_children) g_children[slot].store(0);
}

int remove_directory_on_stop(const char* path) { return g_directories.add(path); }
void forget_directory_on_stop(int slot) { g_directories.forget(slot); }

int stop_with_parent() {
#if defined(__linux__)
  const pid_t parent = ::getppid();
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return 0;
  // The parent may have ended before the request took hold; then no signal will come.
  if (::getppid() != parent) return 1;
#endif
  return 0;
}

}  // namespace gridbrick
