/*
 * Loads small boco files and then questions the loaded state. The queries bc_num, bc_nboco,
 * bc_flag and bc_value take no handle, so they answer about the latest read, and a test must read
 * a file before it asks. Failures show first in the return code and then in the text that
 * last_error fetches. The BocoFile tests take the same files through boco_file_command, which
 * fills the family table, and look the families up there by name and number.
 */
#include "utils/boco.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "command_test_support.h"
#include "utils/family_table.h"
#include "utils/model_hooks.h"

namespace gridbrick {
namespace {

using command_test::data_dir;

std::string boco(const char* name) { return data_dir() + "/boco/" + name; }

// bc_error_text is given no error to explain, only a buffer, so fetch the text right after the
// failing call, before another call can replace it.
std::string last_error() {
  char buf[512];
  bc_error_text(buf, sizeof buf);
  return buf;
}

// Joins both flags of a row so that one comparison covers them. A flag is five characters padded
// with blanks, and the sixth byte holds the terminating null; a refused query gives "error", which
// no pair of flags can equal.
std::string flags(int mode, int entity, int row) {
  char a[6], b[6];
  if (bc_flag(mode, entity, row, a, b) != 0) return "error";
  return std::string(a) + "|" + b;
}

TEST(Boco, CurrentLayoutGivesOneEntityPerFamilyInEveryMode) {
  ASSERT_EQ(bc_read_file(boco("current.boco").c_str()), 0) << last_error();
  for (int mode = 1; mode <= 7; ++mode) {
    int n = 0, rows = 0;
    ASSERT_EQ(bc_num(mode, &n, &rows), 0);
    EXPECT_EQ(n, 3);
    // The sum over the three families, 7 rows, is the same in modes 1 to 7. A family's rows are
    // its name row and its conditions: WALL has 1 + 1 = 2, INLET 1 + 2 = 3.
    EXPECT_EQ(rows, 2 + 3 + 2);
  }
  int err = 0;
  EXPECT_EQ(bc_nboco(6, 1, &err), 2);  // WALL: the height line adds no condition
  EXPECT_EQ(bc_nboco(6, 2, &err), 3);  // INLET: two conditions
  EXPECT_EQ(err, 0);
  EXPECT_EQ(flags(6, 1, 1), "*WALL|     ");
  EXPECT_EQ(flags(6, 1, 2), "WALLS|NOSLI");
  EXPECT_EQ(flags(6, 2, 3), "     |     ");  // numbers only: blank flags
  // The name row holds '*' and the name, cut after ten characters: "*VERYLONGN" splits into
  // "*VERY" and "LONGN". That leaves nine characters for the name itself.
  EXPECT_EQ(flags(6, 3, 1), "*VERY|LONGN");
  float v[10];
  ASSERT_EQ(bc_value(6, 1, 2, v), 0);
  EXPECT_FLOAT_EQ(v[0], 1.5e-3f);
  EXPECT_FLOAT_EQ(v[1], 2.0f);
  EXPECT_EQ(v[2], 0.0f);
  ASSERT_EQ(bc_value(6, 2, 3, v), 0);
  EXPECT_EQ(v[0], 4.0f);
}

TEST(Boco, QueriesCheckTheirArguments) {
  ASSERT_EQ(bc_read_file(boco("current.boco").c_str()), 0);
  char a[6], b[6];
  float v[10];
  int err = 0;
  EXPECT_EQ(bc_flag(6, 1, 4, a, b), -1);  // WALL has 2 rows: row count + 2
  EXPECT_EQ(last_error(), "error in bc_flag: input is incorrect");
  // Valid modes are 1 to 7, so 8 here and 0 below are the nearest values outside the range.
  EXPECT_EQ(bc_flag(8, 1, 1, a, b), -1);
  EXPECT_EQ(last_error(), "error in bc_flag: invalid mode");
  EXPECT_EQ(bc_value(0, 1, 1, v), -1);
  EXPECT_EQ(last_error(), "error in bc_value: invalid mode");
  // bc_nboco returns a count, so it cannot use -1 for failure. An unknown entity gives 0 with err
  // still 0, and only the error text tells it from an entity without a family; an illegal mode
  // also sets err to -1.
  EXPECT_EQ(bc_nboco(6, 9, &err), 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(last_error(), "error in bc_nboco: input is incorrect");
  EXPECT_EQ(bc_nboco(9, 1, &err), 0);
  EXPECT_EQ(err, -1);
  int n;
  EXPECT_EQ(bc_num(0, &n, nullptr), -1);
  EXPECT_EQ(last_error(), "bc_num: illegal mode");
}

TEST(Boco, LegacyVersion312) {
  ASSERT_EQ(bc_read_file(boco("legacy312.boco").c_str()), 0) << last_error();
  EXPECT_EQ(boco_tables().version, 312);
  // Null is accepted for the row count when only the number of entities is wanted.
  int n = 0;
  (void)bc_num(6, &n, nullptr);
  EXPECT_EQ(n, 2);
  (void)bc_num(1, &n, nullptr);
  // n was 2 after the call before, so 0 here shows that bc_num wrote the count for an empty mode.
  EXPECT_EQ(n, 0);
  int err = 0;
  EXPECT_EQ(bc_nboco(6, 1, &err), 2);
  EXPECT_EQ(flags(6, 1, 1), "*WALL|     ");
  EXPECT_EQ(flags(6, 1, 2), "WALLS|NOSLP");
  EXPECT_EQ(flags(6, 2, 1), "*INLT|ET   ");
  float v[10];
  ASSERT_EQ(bc_value(6, 1, 2, v), 0);
  // The values rise from 1 to 10 over all ten places, so a shifted or skipped column would show.
  for (int k = 0; k < 10; ++k) EXPECT_EQ(v[k], static_cast<float>(k + 1));
  ASSERT_EQ(bc_value(6, 2, 2, v), 0);
  EXPECT_EQ(v[0], 1.5f);
  EXPECT_EQ(v[9], 10.0f);
}

TEST(Boco, LegacyVersion311HasSixValuesAndNoModeSeven) {
  ASSERT_EQ(bc_read_file(boco("legacy311.boco").c_str()), 0) << last_error();
  EXPECT_EQ(boco_tables().version, 311);
  // Starts at -1 so that the 0 expected for mode 7 must come from bc_num.
  int n = -1;
  (void)bc_num(7, &n, nullptr);
  EXPECT_EQ(n, 0);
  float v[10];
  ASSERT_EQ(bc_value(6, 1, 2, v), 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(v[k], static_cast<float>(k + 1));
  // v is not initialised, so these zeros are written by bc_value: it fills all ten places even
  // when the file holds six values a row.
  for (int k = 6; k < 10; ++k) EXPECT_EQ(v[k], 0.0f);
  EXPECT_EQ(flags(6, 2, 2), "VELOC|IN   ");
}

TEST(Boco, FamilyTopoFileAssignsEntities) {
  // The adjustment notice goes to standard output, not into the error text, so it has to be
  // captured.
  testing::internal::CaptureStdout();
  int rc = bc_read_file_with_topo(boco("current.boco").c_str(), boco("current.topo").c_str());
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << last_error();
  // The index in the notice counts from zero: Numbers[1] is mode 2, whose count is asked for next
  // and must be 7.
  EXPECT_NE(out.find("Family boco: Numbers[1] adjusted from 2 to 7\n"), std::string::npos) << out;
  int n = 0;
  (void)bc_num(2, &n, nullptr);
  EXPECT_EQ(n, 7);
  int err = 0;
  EXPECT_EQ(bc_nboco(2, 2, &err), 2);  // WALL
  EXPECT_EQ(bc_nboco(2, 7, &err), 3);  // INLET
  EXPECT_EQ(bc_nboco(2, 3, &err), 0);  // no family
  EXPECT_EQ(flags(4, 3, 1), "*WALL|     ");
  // The boco file is the one that was just read without error, so this failure comes from the topo
  // file alone.
  EXPECT_EQ(bc_read_file_with_topo(boco("current.boco").c_str(), boco("bad_prefix.topo").c_str()), -1);
  EXPECT_EQ(last_error(), "Unrecognized topological type: XY1");
}

TEST(Boco, BrokenLegacyFileFailsWithItsMessage) {
  char path[] = "/tmp/gb_boco_XXXXXX";
  // mkstemp puts the real name into the array in place of the X's, so path must be writable and is
  // valid only after this call.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The text ends right after the numbers under NB OF DOMAINS, and the error must name that
  // section. The write below leaves out the terminating null with sizeof text - 1.
  const char text[] = "Morvik boco version 3.12\nNB OF DOMAINS\n99999999 0\n";
  ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  close(fd);
  EXPECT_EQ(bc_read_file(path), -1);
  EXPECT_EQ(last_error(), "error reading: NB OF DOMAINS");
  std::remove(path);
  EXPECT_EQ(bc_read_file("/nonexistent/x.boco"), -1);
  // rfind with position 0 tests for a prefix; what follows the last colon is left open.
  EXPECT_EQ(last_error().rfind("error opening file boco file /nonexistent/x.boco: ", 0), 0u);
  // A directory opens but cannot be read: a failure, not a file without families.
  EXPECT_EQ(bc_read_file("/tmp"), -1);
  EXPECT_EQ(last_error().rfind("error reading boco file /tmp: ", 0), 0u) << last_error();
}

// The family table outlives a test. Clearing it first makes the numbers start at 1 again, and
// clearing it afterwards keeps these families from other tests.
class BocoFile : public ::testing::Test {
 protected:
  void SetUp() override { clear_family_table(); }
  void TearDown() override { clear_family_table(); }
};

// The printer callback has no context argument, so its text gathers in this global. say only
// appends; whoever compares said must clear it first.
std::string said;
int say(const char* format, ...) {
  char buf[4096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  said += buf;
  return n;
}

// The command takes writable char pointers, hence the local copies of the path and the command
// name, which live until the call returns.
int run_boco_file(const std::string& path) {
  std::string p = path;
  char w0[] = "boco_file";
  char* argv[] = {w0, p.data(), nullptr};
  said.clear();
  return boco_file_command(2, argv, nullptr, &say);
}

TEST_F(BocoFile, CurrentLayoutCutsNamesToNineCharacters) {
  ASSERT_EQ(run_boco_file(boco("current.boco")), 0) << said;
  EXPECT_EQ(family_number("WALL", nullptr, 0), 1);
  EXPECT_EQ(family_number("INLET", nullptr, 0), 2);
  EXPECT_EQ(family_number("VERYLONGN", nullptr, 0), 3);
  EXPECT_EQ(family_number("VERYLONGNAME12", nullptr, 0), -1);
  family* wall = family_record(1);
  ASSERT_EQ(wall->bcs.size(), 1u);
  // The two flags come first, as items 0 and 1, which leaves ten items, as many as bc_value fills.
  ASSERT_EQ(wall->bcs[0].items.size(), 12u);
  EXPECT_EQ(wall->bcs[0].items[0].str, "WALLS");
  EXPECT_EQ(wall->bcs[0].items[1].str, "NOSLI");
  family* inlet = family_record(2);
  ASSERT_EQ(inlet->bcs.size(), 2u);
  EXPECT_EQ(inlet->bcs[0].items[0].str, "");  // newest first: the numbers-only condition
  EXPECT_EQ(family_record(3)->param("width"), std::string("3"));
}

TEST_F(BocoFile, MarkerVersionNamesFamiliesWithoutTheMarker) {
  ASSERT_EQ(run_boco_file(boco("legacy_marker.boco")), 0) << said;
  EXPECT_NE(boco_tables().marker_version, 0);
  EXPECT_EQ(family_number("WALL", nullptr, 0), 1);
  EXPECT_EQ(family_number("INLET", nullptr, 0), 2);
  EXPECT_EQ(family_number("NAME", nullptr, 0), -1);
  ASSERT_EQ(family_record(1)->bcs.size(), 1u);
  EXPECT_EQ(family_record(1)->bcs[0].items[0].str, "WALLS");
}

TEST_F(BocoFile, FailedReadAnswersOne) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The command answers 1 where bc_read_file answers -1. The detailed text goes to standard output
  // and the general line to standard error, so both are captured.
  int rc = run_boco_file("/nonexistent/x.boco");
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("error opening file boco file /nonexistent/x.boco"), std::string::npos);
  EXPECT_EQ(err.rfind("error reading boco file\n", 0), 0u);
  said.clear();
  char w0[] = "boco_file";
  char* argv[] = {w0, nullptr};
  // Without a file name the usage text goes to the printer instead of the standard streams.
  EXPECT_EQ(boco_file_command(1, argv, nullptr, &say), 1);
  EXPECT_EQ(said, "Usage: boco_file boco_file");
}

// The hooks are plain function pointers and keep their state in these globals; an empty model_dir
// is reported as null.
std::string model_dir;
std::string boco_name;
const char* test_model_directory() { return model_dir.empty() ? nullptr : model_dir.c_str(); }
void test_set_model_directory(const char* d) { model_dir = d; }
void test_set_family_boco_file(const char* n) { boco_name = n; }

TEST_F(BocoFile, RelativeNamesJoinTheModelDirectory) {
  model_hooks hooks;
  hooks.model_directory = &test_model_directory;
  hooks.set_model_directory = &test_set_model_directory;
  hooks.set_family_boco_file = &test_set_family_boco_file;
  register_model_hooks(&hooks);
  model_dir = data_dir() + "/boco";
  EXPECT_EQ(run_boco_file("current.boco"), 0) << said;
  // The hook receives the name as it was given, not the joined path.
  EXPECT_EQ(boco_name, "current.boco");
  EXPECT_EQ(family_number("INLET", nullptr, 0), 2);
  // hooks is a local, so the registration is undone before it goes out of scope. The checks above
  // are EXPECT, not ASSERT, so this line is reached even when one fails.
  register_model_hooks(nullptr);
}

}  // namespace
}  // namespace gridbrick
