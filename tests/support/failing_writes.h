// Helpers for tests of writers that must fail without damage: a write run in a child process
// under a file-size limit (it fails part way, as on a full disk) or as a user who may not write
// the directory (even when the tests run as root), and a listing of what a directory holds.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace gridbrick::test_writes {

enum class failure { file_size_limit, directory_not_writable };

inline const char* failure_name(failure f) {
  return f == failure::file_size_limit ? "file size limit" : "directory not writable";
}

// Runs write in a child process and answers its result (-1 when the child did not end
// normally). For directory_not_writable, dir loses its write permission for the child: the
// child runs as an unprivileged user when the tests run as root. The parent restores dir.
inline int run_failing(failure how, const std::string& dir, const std::function<int()>& write) {
  if (how == failure::directory_not_writable && chmod(dir.c_str(), 0555) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (how == failure::file_size_limit) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{16, 16};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
    } else if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(91);
    }
    _exit(write() & 0x7f);
  }
  int status = 0;
  const bool ended = pid > 0 && waitpid(pid, &status, 0) == pid;
  if (how == failure::directory_not_writable) chmod(dir.c_str(), 0755);
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The names in a directory (without "." and ".."), sorted.
inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool is_char_device(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace gridbrick::test_writes
