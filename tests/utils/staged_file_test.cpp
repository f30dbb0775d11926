// The staged writer: the target changes only when a write is complete; a failed, dropped or
// abandoned write leaves the earlier file as it was and no temporary beside it.
#include "utils/staged_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/failing_writes.h"

namespace gridbrick {
namespace {

using test_writes::contents;
using test_writes::entries;

// Gives each test a fresh directory, so entries(dir_) lists just the files the test and the writer
// left there.
class StagedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gb_staged_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  }
  void TearDown() override {
    // Removing a name needs write permission on the directory, so this comes before the unlinks.
    chmod(dir_.c_str(), 0755);
    for (const std::string& n : entries(dir_)) unlink((dir_ + "/" + n).c_str());
    rmdir(dir_.c_str());
  }
  // With no text it only builds the path and creates nothing, which lets a test name a target that
  // does not exist yet.
  std::string file(const char* name, const char* text = nullptr) {
    const std::string p = dir_ + "/" + name;
    if (text) std::ofstream(p) << text;
    return p;
  }
  std::string dir_;
};

TEST_F(StagedFile, TheTargetChangesOnlyAtCommitAndKeepsItsPermissions) {
  const std::string target = file("mesh.txt", "old");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  staged_file out;
  FILE* f = out.open(target.c_str());
  ASSERT_NE(f, nullptr) << out.error();
  std::fputs("new contents", f);
  EXPECT_EQ(contents(target), "old");
  EXPECT_NE(out.temp_path(), target);
  // A match at position 0 means the path starts with the directory. Beside the target, the
  // temporary is normally on the same file system, where a rename can replace a file in one step.
  EXPECT_EQ(out.temp_path().rfind(dir_ + "/", 0), 0u) << out.temp_path();
  EXPECT_EQ(entries(dir_).size(), 2u);
  ASSERT_EQ(out.commit(), 0) << out.error();
  EXPECT_EQ(contents(target), "new contents");
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"mesh.txt"});
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // A new file under a common umask such as 022 would get 0644, so 0640 has to come from the
  // earlier file.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A writer that opens the file by name writes the temporary and closes it before commit.
  const std::string fresh = file("fresh.txt");
  ASSERT_EQ(out.create(fresh.c_str()), 0) << out.error();
  FILE* g = std::fopen(out.temp_path().c_str(), "w");
  ASSERT_NE(g, nullptr);
  std::fputs("by name", g);
  ASSERT_EQ(std::fclose(g), 0);
  EXPECT_NE(access(fresh.c_str(), F_OK), 0);
  ASSERT_EQ(out.commit(), 0) << out.error();
  EXPECT_EQ(contents(fresh), "by name");
  // umask can only be read by setting it, so it is set to 0 and put straight back. With a mask of
  // 022 the new target must get 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST_F(StagedFile, AFailedWriteLeavesTheEarlierFileAndNoTemporary) {
  enum class how { caller_failure, abandoned, destroyed, file_size_limit, directory_not_writable };
  struct row {
    how kind;
    const char* name;
    const char* reason;  // in error(); null: none expected
  };
  const row cases[] = {
      {how::caller_failure, "the caller's own failure", nullptr},
      {how::abandoned, "abandoned", nullptr},
      {how::destroyed, "destroyed without commit", nullptr},
      {how::file_size_limit, "the disk fills part way", "File too large"},
      {how::directory_not_writable, "directory not writable", "Permission denied"},
  };
  // Larger than the usual stdio buffer, so part of it is written out before commit is reached.
  const std::string big(100000, 'x');
  for (const row& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = file("model.txt", "old");
    // Returns 0 when the write was dropped or committed, 1 when commit failed as the row expects,
    // 2 when it failed with another message, 3 when open was refused for the row's reason and 4
    // when it was refused for another.
    auto write = [&]() {
      staged_file out;
      FILE* f = out.open(target.c_str());
      if (!f) return out.error().find(c.reason ? c.reason : "?") != std::string::npos ? 3 : 4;
      std::fputs(big.c_str(), f);
      if (c.kind == how::abandoned) out.abandon();
      if (c.kind == how::destroyed || c.kind == how::abandoned) return 0;
      const int rc = out.commit(c.kind != how::caller_failure);
      if (rc == 0) return 0;
      if (c.reason) return out.error().find(c.reason) != std::string::npos ? 1 : 2;
      // A failure the caller itself reported must leave error() empty.
      return out.error().empty() ? 1 : 2;
    };
    int rc = 0;
    if (c.kind == how::file_size_limit) {
      rc = test_writes::run_failing(test_writes::failure::file_size_limit, dir_, write);
      EXPECT_EQ(rc, 1);
    } else if (c.kind == how::directory_not_writable) {
      rc = test_writes::run_failing(test_writes::failure::directory_not_writable, dir_, write);
      EXPECT_EQ(rc, 3);  // refused before anything is written
    } else {
      rc = write();
      EXPECT_EQ(rc, c.kind == how::caller_failure ? 1 : 0);
    }
    // Checked for every row, whatever the kind of failure: the old contents, and no second name in
    // the directory.
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"model.txt"});
  }
}

TEST_F(StagedFile, ADeviceIsWrittenInPlaceAndAFullOneFails) {
  struct row {
    const char* device;
    int result;
    const char* reason;
  };
  const row cases[] = {{"/dev/null", 0, ""}, {"/dev/full", 1, "No space left on device"}};
  for (const row& c : cases) {
    SCOPED_TRACE(c.device);
    const std::vector<std::string> before = entries("/dev");
    staged_file out;
    FILE* f = out.open(c.device);
    ASSERT_NE(f, nullptr) << out.error();
    // The device itself is the path written to: renaming a temporary over it would put a plain
    // file in place of the device node.
    EXPECT_EQ(out.temp_path(), c.device);
    std::fputs("a few bytes", f);
    EXPECT_EQ(out.commit(), c.result);
    EXPECT_NE(out.error().find(c.reason), std::string::npos) << out.error();
    EXPECT_TRUE(test_writes::is_char_device(c.device));
    EXPECT_EQ(entries("/dev"), before);
  }
}

TEST_F(StagedFile, ADirectoryOrNoNameIsRefusedAndALinkKeepsPointingAtTheNewFile) {
  staged_file out;
  EXPECT_EQ(out.open(dir_.c_str()), nullptr);
  EXPECT_EQ(out.error(), "is a directory");
  EXPECT_EQ(out.open(""), nullptr);
  EXPECT_EQ(out.error(), "no output file name");
  // After a refused open there is nothing to commit, and that counts as a failure.
  EXPECT_EQ(out.commit(), 1);
  EXPECT_EQ(out.open((dir_ + "/missing/f.txt").c_str()), nullptr);
  EXPECT_NE(out.error().find("No such file or directory"), std::string::npos) << out.error();

  const std::string real = file("real.txt", "old");
  const std::string link = dir_ + "/link.txt";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  FILE* f = out.open(link.c_str());
  ASSERT_NE(f, nullptr) << out.error();
  std::fputs("new", f);
  ASSERT_EQ(out.commit(), 0) << out.error();
  struct stat st;
  // lstat looks at the link itself, where stat would follow it to real.txt.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // Had the commit replaced the link, real.txt would still hold the old text.
  EXPECT_EQ(contents(real), "new");
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"link.txt", "real.txt"}));
}

}  // namespace
}  // namespace gridbrick
