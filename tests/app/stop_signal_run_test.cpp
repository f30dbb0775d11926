// End-to-end runs of the programs stopped by SIGINT or SIGTERM: each exits with 128 + the signal
// and leaves no staged temporary, no private directory and no child process behind; a hexa-core
// run stopped while TetGen works ends cavfill and TetGen, also when the run is killed outright.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "models/boxes.h"
#include "models/triangle_soup.h"
#include "program_run.h"
#include "utils/staged_file.h"

extern char** environ;

namespace gridbrick {
namespace {

class StopSignalRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gb_stop_run_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    tmp_ = dir_ + "/tmp";
    ASSERT_EQ(mkdir(tmp_.c_str(), 0755), 0);
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    unsetenv("CAVFILL_BIN");
    unsetenv("TETGEN_BIN");
    std::vector<std::string> args = {"-rf", dir_};
    (void)test::run_program("/bin/rm", args, "/dev/null");
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Starts exe with the arguments, output into log; its process id.
  pid_t start(const std::string& exe, const std::vector<std::string>& args) {
    return test::start_program(exe, args, path("log.txt"));
  }
  // Waits for the program; its exit status, -1 when it did not end by exiting.
  int finish(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    output_ = test::file_text(path("log.txt"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::vector<std::string> names_in(const std::string& d) {
    std::vector<std::string> out;
    if (DIR* dd = opendir(d.c_str())) {
      while (dirent* e = readdir(dd)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
      }
      closedir(dd);
    }
    return out;
  }
  // Staged temporaries (".part") in the run's directory.
  std::vector<std::string> partial_files() const {
    std::vector<std::string> out;
    for (const std::string& n : names_in(dir_))
      if (n.find(".part") != std::string::npos) out.push_back(n);
    return out;
  }
  // Whether a process (not a child of this one) ends within half a minute: waited for through a
  // process descriptor, never by polling its existence.
  static bool ends(pid_t pid) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    const int rc = poll(&p, 1, 30000);
    close(fd);
    return rc == 1;
  }
  static bool gone(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

  // A box surface as a TRI_3 domain file.
  std::string box_surface() {
    bench_models::triangle_soup s;
    bench_models::add_welded_cube(s, 0.0, 1.0, 1);
    const std::string p = path("box.uns");
    const df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    EXPECT_GE(h, 0);
    EXPECT_EQ(df_write_nodes(h, s.n_points(), s.xyz.data()), 0);
    std::vector<int> rec;
    for (int t = 0; t < s.n_tris(); ++t)
      rec.insert(rec.end(), {1, s.tri[3 * static_cast<size_t>(t)], s.tri[3 * static_cast<size_t>(t) + 1],
                             s.tri[3 * static_cast<size_t>(t) + 2]});
    EXPECT_GE(df_write_element_block(h, s.n_tris(), rec.data(), TRI_3), 0);
    EXPECT_GE(df_add_family(h, "F1", 1), 0);
    EXPECT_EQ(df_close(h), 0);
    return p;
  }
  // A TetGen that reports its process id and its parent's through a fifo, then waits to be ended.
  std::string blocking_tetgen(const std::string& fifo) {
    const std::string p = path("tetgen");
    std::ofstream(p) << "#!/bin/sh\necho $$ $PPID > " << fifo << "\nexec sleep 1000\n";
    chmod(p.c_str(), 0755);
    return p;
  }

  std::string dir_, tmp_, output_;
};

// The hexa-core run waits for cavfill, which waits for TetGen. The signal reaches one of them.
TEST_F(StopSignalRun, HexcoreStoppedMidFillEndsItsChildrenAndCleansUp) {
  const std::string surface = box_surface();
  struct row {
    const char* name;
    int sig;
    bool to_filler;  // the signal goes to cavfill instead of gridbrick
  };
  const row cases[] = {{"SIGTERM to gridbrick", SIGTERM, false},
                       {"SIGINT to gridbrick", SIGINT, false},
                       {"SIGTERM to cavfill", SIGTERM, true},
                       {"SIGKILL to gridbrick", SIGKILL, false}};
  for (const row& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fifo = path("ready");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("CAVFILL_BIN", CAVFILL_EXE, 1);
    setenv("TETGEN_BIN", blocking_tetgen(fifo).c_str(), 1);
    const std::string out = path("hc.uns");
    const pid_t pid = start(GRIDBRICK_EXE, {"-hexcore", "-uns", surface, "-minsize", "0.25", "-out", out});
    ASSERT_GT(pid, 0);
    pid_t tetgen = 0, filler = 0;
    {
      std::ifstream ready(fifo);
      ready >> tetgen >> filler;
    }
    ASSERT_GT(tetgen, 0) << test::file_text(path("log.txt"));
    ASSERT_GT(filler, 0);
    ASSERT_EQ(kill(c.to_filler ? filler : pid, c.sig), 0);
    const int status = finish(pid);
    if (c.sig == SIGKILL) {
      EXPECT_EQ(status, -1);
      // Killed outright, gridbrick cannot clean up; cavfill learns of it and ends TetGen.
      EXPECT_TRUE(ends(filler));
      EXPECT_TRUE(ends(tetgen));
      continue;
    }
    if (c.to_filler) {
      EXPECT_EQ(status, 1) << output_;
    } else {
      EXPECT_EQ(status, 128 + c.sig) << output_;
    }
    EXPECT_TRUE(gone(filler));
    EXPECT_TRUE(gone(tetgen));
    EXPECT_TRUE(names_in(tmp_).empty()) << names_in(tmp_).front();
    EXPECT_TRUE(partial_files().empty());
    EXPECT_EQ(access(out.c_str(), F_OK), -1);
  }
}

// cavfill on its own, stopped while TetGen works: it ends TetGen, removes its private directory,
// writes nothing and exits with 128 + the signal.
TEST_F(StopSignalRun, CavfillStoppedMidFillEndsTetgenAndCleansUp) {
  const std::string surface = box_surface();
  const std::string params = path("params");
  std::ofstream(params) << "define_family F1 color 1\nreturn\n";
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const std::string fifo = path("ready");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("TETGEN_BIN", blocking_tetgen(fifo).c_str(), 1);
    const std::string out = path("vol.uns");
    const pid_t pid = start(CAVFILL_EXE, {"-h", "-s1", "-R", "-t1", "-p" + params, "-fFILL", surface, out});
    ASSERT_GT(pid, 0);
    pid_t tetgen = 0, parent = 0;
    {
      std::ifstream ready(fifo);
      ready >> tetgen >> parent;
    }
    ASSERT_GT(tetgen, 0) << test::file_text(path("log.txt"));
    ASSERT_EQ(kill(pid, sig), 0);
    EXPECT_EQ(finish(pid), 128 + sig) << output_;
    EXPECT_TRUE(gone(tetgen));
    EXPECT_TRUE(names_in(tmp_).empty()) << names_in(tmp_).front();
    EXPECT_TRUE(partial_files().empty());
    EXPECT_EQ(access(out.c_str(), F_OK), -1);
  }
}

// Each program stopped in the middle of writing its result (held there by the staged writer's
// test hook, the temporary made and part of the data in it): the temporary goes, the file that
// was under the output name stays as it was, and the exit status is 128 + the signal.
TEST_F(StopSignalRun, EveryProgramStoppedMidWriteKeepsTheFileItWasReplacing) {
  const std::string surface = box_surface();
  const std::string volume = path("volume.uns");
  ASSERT_EQ(test::run_program(GRIDBRICK_EXE, {"-uns", surface, "-minsize", "0.25", "-out", volume}, path("v.txt")),
            0)
      << test::file_text(path("v.txt"));
  const std::string params = path("params");
  std::ofstream(params) << "define_family F1 color 1\nreturn\n";
  const std::string circle = path("circle.nodes");
  {
    std::ofstream c(circle);
    c << "40\n";
    for (int i = 0; i < 40; ++i) c << std::cos(i * 0.15707963267948966) << " " << std::sin(i * 0.15707963267948966) << " 0\n";
  }
  struct row {
    const char* exe;
    std::vector<std::string> args;  // "OUT" stands for the output
  };
  const std::vector<row> programs = {
      {GRIDBRICK_EXE, {"-uns", surface, "-minsize", "0.25", "-out", "OUT"}},
      {CAVFILL_EXE, {"-h", "-s1", "-R", "-t1", "-p" + params, "-fFILL", surface, "OUT"}},
      {GBSMOOTH_EXE, {"-in", volume, "-out", "OUT", "-c", "smooth 0.3 1 all_elements"}},
      {SLMESH_EXE, {circle, "OUT"}},
  };
  unsetenv("TETGEN_BIN");
  const std::string fifo = path("paused");
  for (const row& r : programs) {
    for (const int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(r.exe) + " " + std::to_string(sig));
      const std::string out = path("result");
      std::ofstream(out) << "the earlier result\n";
      unlink(fifo.c_str());
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      std::vector<std::string> args = r.args;
      for (std::string& a : args)
        if (a == "OUT") a = out;
      setenv(pause_write_variable, fifo.c_str(), 1);
      const pid_t pid = start(r.exe, args);
      unsetenv(pause_write_variable);
      ASSERT_GT(pid, 0);
      std::string temp;
      {
        std::ifstream paused(fifo);
        std::getline(paused, temp);
      }
      ASSERT_EQ(temp.rfind(out + ".part", 0), 0u) << temp << "\n" << test::file_text(path("log.txt"));
      EXPECT_EQ(access(temp.c_str(), F_OK), 0);
      ASSERT_EQ(kill(pid, sig), 0);
      EXPECT_EQ(finish(pid), 128 + sig) << output_;
      EXPECT_EQ(access(temp.c_str(), F_OK), -1);
      EXPECT_TRUE(partial_files().empty());
      EXPECT_TRUE(names_in(tmp_).empty()) << names_in(tmp_).front();
      EXPECT_EQ(test::file_text(out), "the earlier result\n");
    }
  }
}

// Every program, stopped while it waits for its input (a fifo no one writes), exits with
// 128 + the signal.
TEST_F(StopSignalRun, EveryProgramExitsWithTheSignalsStatus) {
  struct row {
    const char* exe;
    std::vector<std::string> args;  // "FIFO" stands for the input
  };
  const std::vector<row> programs = {
      {GRIDBRICK_EXE, {"-geodef", "FIFO", "-out", "o.uns", "-minsize", "0.2"}},
      {GBCUT_EXE, {"-geodef", "FIFO", "-uns", "m.uns", "-batch", "-out", "o.uns"}},
      {GBSMOOTH_EXE, {"-in", "FIFO", "-out", "o.uns", "-c", "smooth"}},
      {SLMESH_EXE, {"FIFO", "o.tes"}},
  };
  for (const row& r : programs) {
    for (const int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(r.exe) + " " + std::to_string(sig));
      const std::string fifo = path("input");
      unlink(fifo.c_str());
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      std::vector<std::string> args = r.args;
      for (std::string& a : args)
        if (a == "FIFO") a = fifo;
        else if (a == "o.uns" || a == "o.tes" || a == "m.uns") a = path(a);
      const pid_t pid = start(r.exe, args);
      ASSERT_GT(pid, 0);
      // Opening the fifo for writing waits until the program has opened it for reading.
      const int fd = open(fifo.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(kill(pid, sig), 0);
      EXPECT_EQ(finish(pid), 128 + sig) << output_;
      close(fd);
      EXPECT_TRUE(names_in(tmp_).empty());
      EXPECT_TRUE(partial_files().empty());
    }
  }
}

}  // namespace
}  // namespace gridbrick
