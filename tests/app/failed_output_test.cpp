// End-to-end runs of the gridbrick executable whose output file cannot be written: a full device
// and a directory the user may not write. Each run ends with status 1 and the reason, and the
// file that was there before stays as it was, with no temporary beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/failing_writes.h"

namespace gridbrick {
namespace {

using test_writes::contents;
using test_writes::entries;

class FailedOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gb_failed_output_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    out_dir_ = dir_ + "/out";
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out_dir_.c_str(), 0755), 0);
    model_ = dir_ + "/cube.geodef";
    std::ofstream o(model_);
    o << "set_triangulation_tolerance 0.001\n"
      << "define_surface name BOX family WALL tetra_size 0.5\n"
      << "unstruct_mesh n_points 8 n_triangles 12\n";
    for (int c = 0; c < 8; ++c) o << (c & 1) << " " << ((c >> 1) & 1) << " " << ((c >> 2) & 1) << "\n";
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) o << q[0] << " " << q[1] << " " << q[2] << "\n" << q[0] << " " << q[2] << " " << q[3] << "\n";
    o << "return\n";
  }
  void TearDown() override {
    chmod(out_dir_.c_str(), 0755);
    for (const std::string& n : entries(out_dir_)) unlink((out_dir_ + "/" + n).c_str());
    rmdir(out_dir_.c_str());
    unlink(model_.c_str());
    unlink((dir_ + "/log.txt").c_str());
    rmdir(dir_.c_str());
  }
  // Runs gridbrick on the cube writing to out; with unprivileged, as a user other than root.
  int run(const std::string& out, bool unprivileged) {
    const std::string log = dir_ + "/log.txt";
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    std::string exe = GRIDBRICK_EXE;
    std::vector<std::string> args = {exe, "-geodef", model_, "-out", out, "-minsize", "0.2"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(90);
      if (unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(91);
      execv(exe.c_str(), argv.data());
      _exit(92);
    }
    close(fd);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    output_ = contents(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string dir_, out_dir_, model_, output_;
};

TEST_F(FailedOutput, TheRunEndsWithOneAndTheEarlierFileStays) {
  // The same run writes a mesh where it may.
  const std::string target = out_dir_ + "/mesh.uns";
  ASSERT_EQ(run(target, false), 0) << output_;
  EXPECT_GT(contents(target).size(), 1000u);
  EXPECT_EQ(entries(out_dir_), std::vector<std::string>{"mesh.uns"});

  std::ofstream(target) << "earlier mesh";
  ASSERT_EQ(chmod(out_dir_.c_str(), 0555), 0);
  EXPECT_EQ(run(target, true), 1) << output_;
  EXPECT_NE(output_.find("Permission denied"), std::string::npos) << output_;
  EXPECT_NE(output_.find(target), std::string::npos) << output_;
  ASSERT_EQ(chmod(out_dir_.c_str(), 0755), 0);
  EXPECT_EQ(contents(target), "earlier mesh");
  EXPECT_EQ(entries(out_dir_), std::vector<std::string>{"mesh.uns"});

  const std::vector<std::string> devices = entries("/dev");
  EXPECT_EQ(run("/dev/full", false), 1) << output_;
  EXPECT_NE(output_.find("No space left on device"), std::string::npos) << output_;
  EXPECT_TRUE(test_writes::is_char_device("/dev/full"));
  EXPECT_EQ(entries("/dev"), devices);
}

}  // namespace
}  // namespace gridbrick
