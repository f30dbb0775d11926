// The stop handlers: a process stopped by SIGINT or SIGTERM while it writes a staged file, holds a
// private temporary directory and waits for a child leaves none of the three behind, keeps the
// file a user had, and exits with 128 + the signal.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/processes.h"
#include "utils/staged_file.h"
#include "utils/stop_signals.h"
#include "utils/temp_files.h"

namespace gridbrick {
namespace {

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  return out;
}

std::string text_of(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(StopSignals, StoppedWriterLeavesNoTemporaryNoChildNoPrivateDirectory) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    char tmpl[] = "/tmp/gb_stop_signals_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, out_dir = dir + "/out", tmp_dir = dir + "/tmp", fifo = dir + "/ready";
    ASSERT_EQ(mkdir(out_dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tmp_dir.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string target = out_dir + "/mesh.uns";
    std::ofstream(target) << "the user's file";

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The stopped program: a staged write under way, a private directory with a file in it, and
      // a child it waits for, which reports its number through the fifo once everything is set.
      setenv("TMPDIR", tmp_dir.c_str(), 1);
      install_stop_handlers("stop_signals_test");
      staged_file f;
      FILE* s = f.open(target.c_str());
      if (!s) _exit(90);
      std::fputs("half a mesh", s);
      std::fflush(s);
      std::string scratch;
      const int fd = make_temp_file("scratch.", ".tmp", &scratch);
      if (fd < 0) _exit(91);
      close(fd);
      const int rc = run_process({"/bin/sh", "-c", "echo $$ > " + fifo + "; exec sleep 1000"}, 0, nullptr, nullptr,
                                 nullptr);
      _exit(rc == 0 ? 92 : 93);
    }
    pid_t child = 0;
    {
      std::ifstream ready(fifo);
      ready >> child;
    }
    ASSERT_GT(child, 0);
    // The writer's temporary and its private directory exist now.
    EXPECT_EQ(names_in(out_dir).size(), 2u);
    EXPECT_EQ(names_in(tmp_dir).size(), 1u);
    ASSERT_EQ(kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_EQ(names_in(out_dir), std::vector<std::string>{"mesh.uns"});
    EXPECT_EQ(text_of(target), "the user's file");
    EXPECT_TRUE(names_in(tmp_dir).empty());
    // The child was ended and reaped by the stopped process.
    EXPECT_EQ(kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    unlink(target.c_str());
    unlink(fifo.c_str());
    rmdir(out_dir.c_str());
    rmdir(tmp_dir.c_str());
    rmdir(dir.c_str());
  }
}

TEST(StopSignals, TablesRefuseWhatTheyCannotHold) {
  EXPECT_EQ(remove_file_on_stop(nullptr), -1);
  EXPECT_EQ(remove_file_on_stop(""), -1);
  EXPECT_EQ(remove_file_on_stop(std::string(5000, 'a').c_str()), -1);
  EXPECT_EQ(end_child_on_stop(0), -1);
  EXPECT_EQ(end_child_on_stop(-5), -1);
  // Slots are given back and taken again.
  const int a = remove_file_on_stop("/nonexistent/a");
  ASSERT_GE(a, 0);
  forget_file_on_stop(a);
  EXPECT_EQ(remove_file_on_stop("/nonexistent/b"), a);
  forget_file_on_stop(a);
}

}  // namespace
}  // namespace gridbrick
