/*
 * Checks the reader and writer of family boundary-condition files, and the commands built on the
 * same registry. Text goes through the reader into the registry, registry_image turns the registry
 * into comparable values, and write_to_string turns it back into text that can be read again. The
 * registry and the message text said outlive a single test, so the fixture clears both before each
 * test. Some reader messages go to the printer passed in and others straight to standard output,
 * which is why a few tests capture that as well.
 */
#include "utils/family_boco.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "command_test_support.h"
#include "utils/command_interp.h"
#include "utils/family_commands.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

using command_test::data_dir;

std::string said;
// Appends, because one message may arrive in several calls. The stored text is cut at 4095
// characters, while the return value is the full length, as with printf.
int say(const char* format, ...) {
  char buf[4096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  said += buf;
  return n;
}

// Everything a family holds, as one comparable value.
struct family_image {
  int number;
  unsigned flags;
  std::string name;
  unsigned color;
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<std::vector<std::string>> bcs;
  // Vectors compare element by element, so the order of parameters, conditions and values counts
  // as well as their content.
  bool operator==(const family_image&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; without it a
// mismatch would show as raw bytes.
void PrintTo(const family_image& f, std::ostream* os) {
  *os << "{" << f.number << " flags " << f.flags << " \"" << f.name << "\" color " << f.color << " params";
  for (const auto& p : f.params) *os << " " << p.first << "=" << p.second;
  *os << " bcs";
  for (const auto& b : f.bcs) {
    *os << " [";
    for (const auto& v : b) *os << " " << v;
    *os << " ]";
  }
  *os << "}";
}

// Takes the families in slot order and skips the empty slots that deleted families leave. A
// cleared registry has no table at all and gives an empty image.
std::vector<family_image> registry_image() {
  std::vector<family_image> out;
  family_table* t = the_family_table();
  if (!t) return out;
  for (const auto& slot : t->slots) {
    if (!slot) continue;
    family_image im;
    im.number = slot->number;
    im.flags = slot->flags;
    im.name = slot->name;
    im.color = slot->color;
    im.params = slot->params;
    for (const family_bc& bc : slot->bcs) {
      std::vector<std::string> values;
      for (const bc_item& item : bc.items) values.push_back(bc_value_text(item));
      im.bcs.push_back(values);
    }
    out.push_back(im);
  }
  return out;
}

std::string write_to_string(int fixed = 0) {
  char* buf = nullptr;
  std::size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  (void)write_family_boco(mem, "tests", fixed, nullptr);
  // The stream sets buf and len reliably on a flush or close, so the string is built after fclose.
  // The buffer then belongs to the caller and is freed here.
  std::fclose(mem);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

int read_from_string(const std::string& text) {
  // Mode "r" never writes to the buffer, which is what makes casting away const acceptable here.
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  int rc = read_family_boco_stream(f, &say);
  std::fclose(f);
  return rc;
}

class FamilyBoco : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_family_table();
    said.clear();
  }
  void TearDown() override { clear_family_table(); }
};

TEST_F(FamilyBoco, FixtureReadsIntoTheRegistry) {
  ASSERT_EQ(read_family_boco_file((data_dir() + "/boco/pid10.fbc").c_str(), &say), 0) << said;
  // The last argument 0 asks for a lookup without creating the family, so a name the file did not
  // define gives -1.
  EXPECT_EQ(family_number("WALL", nullptr, 0), 10);
  family* wall = family_record(10);
  ASSERT_NE(wall, nullptr);
  // 16711680 is 0xff0000: the red channel full, green and blue zero.
  EXPECT_EQ(wall->color, 16711680u);
  EXPECT_STREQ(wall->param("height"), "0.5");
  family* inlet = family_record(family_number("INLET", nullptr, 0));
  ASSERT_NE(inlet, nullptr);
  ASSERT_EQ(inlet->bcs.size(), 2u);
  EXPECT_EQ(inlet->bcs[0].items.size(), 4u);
  EXPECT_STREQ(inlet->param("tetra_size"), "0.0015");
  family* fluid = family_record(family_number("FLUID", nullptr, 0));
  EXPECT_EQ(fluid->low_dimension(), 3);
  EXPECT_EQ(fluid->high_dimension(), 3);
  family* outlet = family_record(family_number("OUTLET", nullptr, 0));
  EXPECT_EQ(outlet->internal_wall(), 1);
  EXPECT_EQ(outlet->split_wall(), 1);
  const family_bc& ratio = outlet->bcs[1];
  ASSERT_EQ(ratio.items.size(), 7u);
  EXPECT_EQ(ratio.items[2].value, 200.0);
  EXPECT_EQ(ratio.items[3].value, 31.0);
  EXPECT_TRUE(ratio.items[4].is_text());
  // This is the next double above 3, so a reader that loses the last bit would give 3 and fail the
  // exact comparison.
  EXPECT_EQ(ratio.items[6].value, 3.0000000000000004);
}

TEST_F(FamilyBoco, ReadingTwiceAddsNoDuplicates) {
  std::string path = data_dir() + "/boco/pid10.fbc";
  ASSERT_EQ(read_family_boco_file(path.c_str(), &say), 0);
  auto first = registry_image();
  ASSERT_EQ(read_family_boco_file(path.c_str(), &say), 0);
  EXPECT_EQ(registry_image(), first);
}

TEST_F(FamilyBoco, ReadWriteReadKeepsEveryValue) {
  ASSERT_EQ(read_family_boco_file((data_dir() + "/boco/pid10.fbc").c_str(), &say), 0) << said;
  (void)family_number("EMPTY", nullptr, 1);
  // EMPTY has no parameters and no conditions; it is in the image so that a family with nothing
  // attached has to survive the round trip too.
  auto first = registry_image();
  std::string written = write_to_string();
  EXPECT_EQ(written.rfind("# family_boco file written by tests\n", 0), 0u);
  EXPECT_NE(written.find("\"WALL\" \"pid\" 10\n"), std::string::npos) << written;
  EXPECT_NE(written.find(" \\\n"), std::string::npos);
  // The length leaves out the newline but includes the continuation backslash, so a long condition
  // has to be broken early enough for both the blank and the backslash to fit in 80 columns.
  for (std::size_t start = 0, nl; (nl = written.find('\n', start)) != std::string::npos; start = nl + 1)
    EXPECT_LE(nl - start, 80u) << written.substr(start, nl - start);
  // Without this the families of the first read would still be there, and the comparison could
  // pass even if the second read did nothing.
  clear_family_table();
  ASSERT_EQ(read_from_string(written), 0) << said;
  EXPECT_EQ(registry_image(), first) << written;
  // Writing the re-read registry must give the same text byte for byte, so repeated round trips do
  // not drift.
  EXPECT_EQ(write_to_string(), written);
}

// With fixed set, the first two values are quoted even when they are numbers: 2 is written as "2",
// while the later 0, 0.5 and 1 stay bare.
TEST_F(FamilyBoco, FixedFormQuotesTheFirstTwoValues) {
  int n = family_number("W", nullptr, 1);
  family_bc bc;
  bc.items.push_back(bc_item::of_text("WALL"));
  bc.items.push_back(bc_item::of_number(2));
  for (int i = 0; i < 10; ++i) bc.items.push_back(bc_item::of_number(i * 0.5));
  family_record(n)->bcs.push_back(bc);
  std::string written = write_to_string(1);
  EXPECT_NE(written.find("\"W\" \"WALL\" \"2\" 0 0.5 1"), std::string::npos) << written;
}

// A failing read is not rolled back: the result is 1, yet WALL from the earlier lines keeps its
// number 3. The message goes to standard output, not to the printer.
TEST_F(FamilyBoco, CommentAtTheEndWithoutNewlineFailsAfterApplyingTheRest) {
  testing::internal::CaptureStdout();
  int rc = read_family_boco_file((data_dir() + "/boco/comment_eof.fbc").c_str(), &say);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out, "unexpected EOF\n");
  EXPECT_EQ(family_number("WALL", nullptr, 0), 3);
}

TEST_F(FamilyBoco, BadLinesFail) {
  struct {
    const char* text;
    const char* message;
  } cases[] = {{"\"ORFN\" x\n", "ORFN and VORFN are reserved names\n"},
               {"\"VORFN\" x\n", "error defining family \"VORFN\"\n"},
               {"\"\" x\n", "zero length family name in family_boco"},
               {"\"WALL", "unexpected end of file while reading family\n"}};
  for (const auto& c : cases) {
    // The messages are compared whole, so text left from the previous case would make the next one
    // fail.
    said.clear();
    EXPECT_EQ(read_from_string(c.text), 1) << c.text;
    EXPECT_EQ(said, c.message) << c.text;
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_from_string("x\n"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "expecting family name starting with double quote\nfound: x\n");
  // "^" ends the text; what follows belongs to someone else
  EXPECT_EQ(read_from_string("\"A\" 1\n^\"B\" 2\n"), 0);
  EXPECT_EQ(family_number("B", nullptr, 0), -1);
}

// A pid has to be a positive whole number that fits an int: 1e44 is too large, 2.5 has a fraction,
// and 0 is the number of the reserved ORFN. nan is listed because it compares false with
// everything, so a plain range check could let it through.
TEST_F(FamilyBoco, PidThatIsNoFamilyNumberIsRefused) {
  for (const char* pid : {"1e44", "2.5", "0", "-3", "nan"}) {
    said.clear();
    const std::string text = std::string("\"WALL\" \"pid\" ") + pid + "\n";
    EXPECT_EQ(read_from_string(text), 1) << text;
    EXPECT_NE(said.find("is not a family number"), std::string::npos) << said;
  }
  said.clear();
  EXPECT_EQ(read_from_string("\"WALL\" \"pid\" 12\n"), 0) << said;
  EXPECT_EQ(family_number("WALL", nullptr, 0), 12);
}

// A sign inside the number starts an exponent even without an E: "2+2" is 2e2 = 200, not a sum,
// and "1.5-3" is 0.0015. A leading sign, as in "-4.25", stays the sign of the value.
TEST_F(FamilyBoco, NumberTokens) {
  EXPECT_EQ(read_number_token("1.5-3"), 1.5e-3);
  EXPECT_EQ(read_number_token("2+2"), 200.0);
  EXPECT_EQ(read_number_token("0x10"), 16.0);
  EXPECT_EQ(read_number_token("-4.25"), -4.25);
}

TEST_F(FamilyBoco, ReadFamilyBocoCommandUsesTheIncludeDirectory) {
  push_command_frame("t> ");
  set_include_directory((data_dir() + "/boco").c_str());
  char w0[] = "read_family_boco", w1[] = "pid10.fbc";
  char* argv[] = {w0, w1, nullptr};
  EXPECT_EQ(read_family_boco_command(2, argv, nullptr, &say), 0) << said;
  pop_command_frame();
  EXPECT_EQ(family_number("WALL", nullptr, 0), 10);
  char missing[] = "/nonexistent/none.fbc";
  char* argv2[] = {w0, missing, nullptr};
  said.clear();
  // A file that cannot be opened gives a message but still returns 0, unlike a file with bad
  // content read directly.
  EXPECT_EQ(read_family_boco_command(2, argv2, nullptr, &say), 0);
  EXPECT_EQ(said, "could not open /nonexistent/none.fbc\n");
}

// The name is stored in upper case, split_wall also switches internal_wall on, and the last word,
// which has no value after it, is dropped without an error.
TEST_F(FamilyBoco, DefineFamilyCommand) {
  char w0[] = "define_family", w1[] = "inlet", w2[] = "color", w3[] = "255", w4[] = "split_wall", w5[] = "1",
       w6[] = "dangling";
  char* argv[] = {w0, w1, w2, w3, w4, w5, w6, nullptr};
  ASSERT_EQ(define_family_command(7, argv, nullptr, &say), 0);
  family* f = family_record(family_number("INLET", nullptr, 0));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->internal_wall(), 1);
  EXPECT_EQ(f->split_wall(), 1);
  EXPECT_EQ(f->color, 255u);
  EXPECT_STREQ(f->param("color"), "255");
  // The buffer is zeroed and the stream gets one byte less, so the text is always terminated for
  // the comparison.
  char buf[256] = {0};
  FILE* mem = fmemopen(buf, sizeof buf - 1, "w");
  write_family_definition(mem, 0);
  std::fclose(mem);
  // The flags come first and the colour last, whatever order the command gave them in.
  EXPECT_STREQ(buf, "define_family INLET internal_wall 1 split_wall 1 color 255\n");
  said.clear();
  EXPECT_EQ(define_family_command(1, argv, nullptr, &say), 1);
  EXPECT_EQ(said, "Usage: define_family name  [param name ... ]");
}

TEST_F(FamilyBoco, BoundaryFamilyAndListCommands) {
  (void)family_number("A", nullptr, 1);
  char b0[] = "boundary_family", n1[] = "1", n0[] = "0", bad[] = "x";
  // The six numbers follow imin imax jmin jmax kmin kmax, so family 1 takes the first and last
  // faces and the four between get 0.
  char* good[] = {b0, n1, n0, n0, n0, n0, n1, nullptr};
  EXPECT_EQ(boundary_family_command(7, good, nullptr, &say), 0);
  EXPECT_EQ(boundary_families[0], 1);
  // Being named as a boundary face gives the family dimension 2, which the "dims" listing further
  // down prints.
  EXPECT_EQ(family_record(1)->low_dimension(), 2);
  char* wrong[] = {b0, n1, bad, n0, n0, n0, n1, nullptr};
  said.clear();
  EXPECT_EQ(boundary_family_command(7, wrong, nullptr, &say), 1);
  EXPECT_EQ(said, "boundary_family: imin imax jmin jmax kmin kmax (family_numbers)");
  family_bc bc;
  bc.items = {bc_item::of_text("wall"), bc_item::of_number(2.5)};
  family_record(1)->bcs.push_back(bc);
  char l0[] = "list", dims[] = "dims", bocos[] = "bocos";
  char* a1[] = {l0, bocos, nullptr};
  said.clear();
  EXPECT_EQ(list_families_command(2, a1, nullptr, &say), 0);
  EXPECT_EQ(said, "\"A\" \"wall\" 2.5 \n");
  char* a2[] = {l0, dims, nullptr};
  said.clear();
  EXPECT_EQ(list_families_command(2, a2, nullptr, &say), 0);
  EXPECT_EQ(said, "A 2\n");
}

}  // namespace
}  // namespace gridbrick
