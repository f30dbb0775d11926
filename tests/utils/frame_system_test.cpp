// Installation lookup, temporary files, external commands and the name sanitiser.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "utils/install.h"
#include "utils/processes.h"
#include "utils/sanitize_name.h"
#include "utils/temp_files.h"
#include "utils/windows_layer.h"

namespace gridbrick {
namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Reads the whole file into a string; a file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Environment : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings from the developer's own shell would otherwise decide the lookups.
    for (const char* v : {"MORVIK_ACN", "ZEP_ROOT182", "MORVIKCFD_ROOT182", "MORVIKCFD_SYSDIR", "VELTRANE_SYSDIR"})
      unsetenv(v);
    // The directory is remembered once found, so clearing the variables alone would leave the
    // previous test's answer in place.
    install_directory_reset();
  }
  void TearDown() override { SetUp(); }
};

// The last component of `MORVIK_ACN` is the platform word. Kind 0 returns it unchanged, while the
// other kinds tested translate it to other spellings. An unset variable or an unknown word such as
// `solaris` gives an empty string.
TEST_F(Environment, PlatformWordIsTranslatedByKind) {
  EXPECT_EQ(platform_dir_name(1), "");
  setenv("MORVIK_ACN", "C:\\morvik\\win64_amd", 1);
  EXPECT_EQ(platform_dir_name(0), "win64_amd");
  EXPECT_EQ(platform_dir_name(1), "winx64");
  EXPECT_EQ(platform_dir_name(2), "Win64");
  setenv("MORVIK_ACN", "/opt/morvik/linux64_amd", 1);
  EXPECT_EQ(platform_dir_name(3), "linx64");
  setenv("MORVIK_ACN", "/opt/morvik/solaris", 1);
  EXPECT_EQ(platform_dir_name(1), "");
}

TEST_F(Environment, InstallationLookupOrder) {
  setenv("MORVIKCFD_ROOT182", "/opt/root", 1);
  EXPECT_EQ(install_directory(0), "");  // no sysdir, no ZEP_ROOT182
  // No reset is needed before this step: the empty answer above was not remembered, so adding the
  // missing variable is enough.
  setenv("MORVIKCFD_SYSDIR", "lin64", 1);
  EXPECT_EQ(install_directory(0), "/opt/root/lin64");
  install_directory_reset();
  setenv("ZEP_ROOT182", "C:\\zep\\root", 1);
  // `MORVIKCFD_ROOT182` is still set here, so `ZEP_ROOT182` takes precedence over it. Backslashes
  // come back as forward slashes.
  EXPECT_EQ(install_directory(0), "C:/zep/root/morvikcfd");
  EXPECT_EQ(install_directory(0), "C:/zep/root/morvikcfd");  // computed once
  install_directory_reset();
  setenv("VELTRANE_SYSDIR", "vx64", 1);
  EXPECT_EQ(install_directory(1), "C:/zep/root/VEXDIR/bin/vx64");
}

TEST(TempFiles, NamesAreUniqueAndLiveInThePrivateDirectory) {
  std::string a, b;
  int fa = make_temp_file("temp_cmd1.", ".log", &a);
  int fb = make_temp_file("temp_cmd1.", ".log", &b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  close(fa);
  close(fb);
  EXPECT_NE(a, b);
  const std::string dir = private_temp_directory();
  // `rfind` with position 0 tests for a prefix: the name must start with the private directory.
  EXPECT_EQ(a.rfind(dir + "/temp_cmd1.", 0), 0u);
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: access for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The two files have equal length but different contents, so a name derived from the size alone
// would make the second replace the first.
TEST(TempFiles, SurfacesOfTheSameSizeGetDistinctNames) {
  std::string one, two;
  int f1 = make_temp_file("input.", ".uns", &one);
  int f2 = make_temp_file("input.", ".uns", &two);
  ASSERT_EQ(write(f1, "abcd", 4), 4);
  ASSERT_EQ(write(f2, "wxyz", 4), 4);
  close(f1);
  close(f2);
  dyn_string n1, n2;
  ASSERT_EQ(rename_to_temp_surface(one.c_str(), n1, &std::printf), 0);
  ASSERT_EQ(rename_to_temp_surface(two.c_str(), n2, &std::printf), 0);
  EXPECT_STRNE(n1.c_str(), n2.c_str());
  EXPECT_NE(std::string(n1.c_str()).find("__temp_surface."), std::string::npos);
  EXPECT_EQ(slurp(n1.c_str()), "abcd");
  EXPECT_EQ(slurp(n2.c_str()), "wxyz");
  // The file was moved, not copied, so the old path is gone.
  EXPECT_FALSE(exists(one));
}

TEST(TempFiles, RemovingThePrivateDirectoryTakesItsFiles) {
  std::string a;
  int fd = make_temp_file("x.", "", &a);
  ASSERT_GE(fd, 0);
  close(fd);
  // Taken before the removal, so the checks look at the directory that held the file.
  const std::string dir = private_temp_directory();
  remove_private_temp_directory();
  EXPECT_FALSE(exists(a));
  EXPECT_FALSE(exists(dir));
}

// The answer is only 0 or 1: an exit code of 3 becomes 1, as does a program that cannot be
// started.
TEST(Processes, ExitCodesDecideTheAnswer) {
  EXPECT_EQ(run_process({"true"}, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(run_process({"sh", "-c", "exit 3"}, 0, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(run_process({"/nonexistent/program"}, 0, nullptr, nullptr, nullptr), 1);
  // Words are never interpreted by a shell.
  EXPECT_EQ(run_process({"test", "a b", "=", "a b"}, 0, nullptr, nullptr, nullptr), 0);
}

TEST(Processes, CancellingAnswersFailure) {
  std::atomic<int> cancel{1};
  // The flag is already set, so the call has to answer 1 without waiting out the 30 seconds.
  EXPECT_EQ(run_process({"sleep", "30"}, 0, &cancel, nullptr, nullptr), 1);
  std::atomic<int> go_on{0};
  EXPECT_EQ(run_process({"true"}, 0, &go_on, nullptr, nullptr), 0);
}

TEST(Processes, TooLongCommandLineIsRefused) {
  testing::internal::CaptureStdout();
  // `true` succeeds whatever its arguments, so the 1 can only come from the length check.
  EXPECT_EQ(run_process({"true", std::string(max_command_line, 'x')}, 0, nullptr, nullptr, nullptr), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("refused"), std::string::npos);
}

TEST(Processes, LoggedCommandKeepsTheLogOnlyOnFailure) {
  std::string log;
  EXPECT_EQ(run_command_logged({"sh", "-c", "echo filler says hello; exit 3"}, -1, nullptr, 1, &log), 1);
  EXPECT_TRUE(exists(log));
  EXPECT_EQ(slurp(log), "filler says hello\n");
  // The second argument, -1, becomes part of the log's file name.
  EXPECT_NE(log.find("temp_cmd-1."), std::string::npos);
  EXPECT_EQ(run_command_logged({"sh", "-c", "echo fine"}, -1, nullptr, 1, &log), 0);
  EXPECT_FALSE(exists(log));
}

// The answer is 1 if the name was acceptable as given and 0 if it had to be corrected; the buffer
// receives the resulting name. A null buffer is allowed when only the answer is wanted.
TEST(SanitizeName, CorrectsOrAcceptsNames) {
  char buf[64];
  EXPECT_EQ(sanitize_name("inlet pipe", buf, 1, 0), 0);
  EXPECT_STREQ(buf, "INLET_PIPE");
  EXPECT_EQ(sanitize_name("WALL-1", buf, 1, 0), 1);
  EXPECT_STREQ(buf, "WALL-1");
  EXPECT_EQ(sanitize_name("a b", nullptr, 0, 0), 0);
  EXPECT_EQ(sanitize_name("a b", buf, 0, 1), 1);  // strict mode allows blanks
  // A blank passes in this mode but `|` does not: it is replaced by an underscore, and the lower
  // case letters stay.
  EXPECT_EQ(sanitize_name("a|b", buf, 0, 1), 0);
  EXPECT_STREQ(buf, "a_b");
}

TEST(WindowsLayer, AnswersAsWithoutDriveLetters) {
  EXPECT_TRUE(logical_drives().empty());
  EXPECT_EQ(volume_name("C:\\x"), "");
  EXPECT_EQ(short_path_name("a\\b\\c.uns"), "a/b/c.uns");
  // The `0x` prefix is required, and one character that is not a hex digit makes the whole text
  // answer null.
  EXPECT_EQ(parse_pointer("0x1f"), reinterpret_cast<void*>(0x1f));
  EXPECT_EQ(parse_pointer("1f"), nullptr);
  EXPECT_EQ(parse_pointer("0x1g"), nullptr);
  // Both outputs start with nonzero values, so the test can tell that the call really cleared
  // them.
  void* base = &base;
  std::size_t size = 7;
  mapped_region(0, &base, &size);
  EXPECT_EQ(base, nullptr);
  EXPECT_EQ(size, 0u);
}

}  // namespace
}  // namespace gridbrick
