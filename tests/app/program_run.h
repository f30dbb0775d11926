// Runs a program of the build as a separate process for the end-to-end tests: its standard
// output and error go to a log file, the exit status comes back.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/family_table.h"

extern char** environ;

namespace gridbrick::test {

// Starts exe with the arguments (argv[0] is exe), output and error into log (made new); its
// process id, or -1 when it could not start.
inline pid_t start_program(const std::string& exe, const std::vector<std::string>& args, const std::string& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::string program = exe;
  std::vector<std::string> copy = args;
  std::vector<char*> argv{program.data()};
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Runs exe as start_program does and waits for it. The exit status, or -1 when it could not
// start or did not end by exiting.
inline int run_program(const std::string& exe, const std::vector<std::string>& args, const std::string& log) {
  const pid_t pid = start_program(exe, args, log);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The whole text of a file ("" when it cannot be read).
inline std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A test with a private scratch directory (removed with the files path() named) and runs of the
// gridbrick program in it; output_ holds the last run's output. The tests make their input meshes
// and read the written files back in this process, which names families in the process-wide
// table: each test starts with it empty and empties it again.
class gridbrick_run_test : public ::testing::Test {
 protected:
  explicit gridbrick_run_test(const char* prefix) : prefix_(prefix) {}
  void SetUp() override {
    clear_family_table();
    std::string tmpl = "/tmp/" + prefix_ + "_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const std::string& p : made_) unlink(p.c_str());
    rmdir(dir_.c_str());
    clear_family_table();
  }
  std::string path(const std::string& name) {
    made_.push_back(dir_ + "/" + name);
    return made_.back();
  }
  // Runs gridbrick with the arguments; its exit status, its output kept in output_.
  int run(const std::vector<std::string>& args) {
    const std::string log = path("log.txt");
    const int status = run_program(GRIDBRICK_EXE, args, log);
    output_ = file_text(log);
    return status;
  }

  std::string prefix_;
  std::string dir_;
  std::vector<std::string> made_;
  std::string output_;
};

}  // namespace gridbrick::test
