// The data-line readers: numbers between separators, comment lines and the error report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "geometry/circumcenter.h"
#include "geometry/data_supply.h"
#include "geometry/line_segment.h"

namespace gridbrick {
namespace {

// Feeds short literal texts to the number and line readers, then checks the box, segment and
// circumcentre kernels on inputs small enough to work by hand. In the reader tests text_stream
// writes the text to a temporary file and rewinds it, so the reader starts at the first byte;
// closing the stream also removes the file. Reads within a test share one stream position, so
// their order decides which word each one gets.
FILE* text_stream(const std::string& text) {
  FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  return f;
}

TEST(ReadFloatSurface, ReadsNumbersBetweenBlanksCommasAndLineEnds) {
  FILE* f = text_stream("1.5, -2e3\t+4\n\n  0x10 ,7\n");
  // The hexadecimal word 0x10 counts as 16, and neither the empty line nor the blank before the
  // comma yields a value of its own.
  double expect[] = {1.5, -2000.0, 4.0, 16.0, 7.0};
  for (double e : expect) {
    double v = 0;
    ASSERT_EQ(read_float_surface(f, &v), 0);
    EXPECT_EQ(v, e);
  }
  std::fclose(f);
}

TEST(ReadFloatSurface, ReportsTheWordAndTheLineOfABadNumber) {
  FILE* f = text_stream("1 2\n3 abc\n");
  double v = 0;
  ASSERT_EQ(read_float_surface(f, &v), 0);
  ASSERT_EQ(read_float_surface(f, &v), 0);
  ASSERT_EQ(read_float_surface(f, &v), 0);
  // Capture starts after the three good reads, so the text searched below comes from the failing
  // read alone.
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_float_surface(f, &v), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("error reading float \"abc\" from surface file!"), std::string::npos);
  EXPECT_NE(out.find("line number 3"), std::string::npos);
  std::fclose(f);
}

TEST(ReadFloatSurface, TakesTheLeadingNumberOfAWord) {
  FILE* f = text_stream("2.5xyz\n");
  double v = 0;
  EXPECT_EQ(read_float_surface(f, &v), 0);
  EXPECT_EQ(v, 2.5);
  std::fclose(f);
}

TEST(ReadFloatSurface, WholeNumbersReadAsTheGeneralConversionReadsThem) {
  // Each word against strtod of the same text: signs, zeros, the longest and a longer digit run
  // than a double holds exactly, and digits that lead a word or a fraction.
  const char* words[] = {"0",   "-0",     "+7",     "42",         "-42",         "007",
                         "123456789012345",  "1234567890123456789", "-9007199254740993",
                         "12abc", "3.25", "-17e2", "99999999999999999999999"};
  for (const char* w : words) {
    SCOPED_TRACE(w);
    FILE* f = text_stream(std::string(w) + "\n");
    // Starting at 1.0 means a read that left v untouched could not pass for the zero words.
    double v = 1.0;
    ASSERT_EQ(read_float_surface(f, &v), 0);
    const double expect = std::strtod(w, nullptr);
    EXPECT_EQ(v, expect);
    // -0.0 == 0.0 holds, so only the sign bit tells whether "-0" kept its sign.
    EXPECT_EQ(std::signbit(v), std::signbit(expect));
    std::fclose(f);
  }
}

TEST(FileDataSupply, RefusesIntegersOutsideTheIntRange) {
  FILE* f = text_stream("7.9 -3.9 1e12\n");
  FileDataSupply s(f);
  int i = 0;
  ASSERT_EQ(s.read_int(&i), 0);
  EXPECT_EQ(i, 7);
  ASSERT_EQ(s.read_int(&i), 0);
  // Conversion cuts toward zero: -3.9 becomes -3, where rounding down would give -4.
  EXPECT_EQ(i, -3);
  testing::internal::CaptureStdout();
  EXPECT_EQ(s.read_int(&i), 1);
  testing::internal::GetCapturedStdout();
  std::fclose(f);
}

TEST(CommentFgets, SkipsCommentLinesAndCutsTrailingComments) {
  FILE* f = text_stream("  // all comment\ndata // tail\n");
  char buf[64];
  ASSERT_NE(comment_fgets(buf, sizeof buf, f), nullptr);
  // The blank before the comment marks stays, while the line end goes with the comment.
  EXPECT_STREQ(buf, "data ");
  EXPECT_EQ(comment_fgets(buf, sizeof buf, f), nullptr);
  std::fclose(f);
}

TEST(LineSegment, SlabTestMeetsAndMisses) {
  float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  // The box lies 5 to 6 direction lengths from the start point, so a hit is not limited to the
  // first length.
  EXPECT_EQ(line_segment_hits_box(vec3(-5, 0.5, 0.5), vec3(1, 0, 0), lo, hi), 1);
  // With no y component the line stays at y = 2, outside the slab from 0 to 1.
  EXPECT_EQ(line_segment_hits_box(vec3(-5, 2, 0.5), vec3(1, 0, 0), lo, hi), 0);
  EXPECT_EQ(line_segment_hits_box(vec3(-5, -5, 0.5), vec3(1, 1, 0), lo, hi), 1);
  line_segment s;
  line_segment_init(&s, vec3(1, 2, 3), vec3(0, 5, 1));
  // The box takes the smaller and larger value per axis, whichever end holds it, while dir is
  // second end minus first: 1 - 3 = -2.
  EXPECT_EQ(s.box_min[0], 0);
  EXPECT_EQ(s.box_max[1], 5);
  EXPECT_EQ(s.dir[2], -2);
}

TEST(Circumcenter, RightTriangleAndCollinearPoints) {
  vec3f t[3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
  vec3f c;
  ASSERT_EQ(geometry_kernels::triangle_circumcenter_f(t, c), 0);
  EXPECT_FLOAT_EQ(c[0], 1.0f);
  EXPECT_FLOAT_EQ(c[1], 1.0f);
  vec3f l[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  EXPECT_EQ(geometry_kernels::triangle_circumcenter_f(l, c), 1);
  // c still held 1 from the right triangle, so 0 shows that the failing call overwrites its
  // result.
  EXPECT_EQ(c[0], 0.0f);
}

}  // namespace
}  // namespace gridbrick
