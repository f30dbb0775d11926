// Reading model files: the fixture square, compressed files, failures and the frame stack,
// triangle sections, surface options, material points and the model-wide commands.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "geometry/curve.h"
#include "geometry/density_poly.h"
#include "geometry/material_point.h"
#include "geometry/pre_point.h"
#include "geometry/thin_cut.h"
#include "geometry/model.h"
#include "geometry/read_model.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "utils/command_interp.h"
#include "utils/family_table.h"

#include "mesh/domain_file.h"

#include "model_test_support.h"
#include "../support/failing_writes.h"

namespace gridbrick {
namespace {


// GB_TEST_DATA_DIR has to be defined by the build as a string literal. Files read this way are
// shared by several tests, so tests write only below dir_ and leave these alone.
std::string fixture(const char* name) { return std::string(GB_TEST_DATA_DIR) + "/geodef/" + name; }

// The current model, the family table, the triangulation tolerance and g_out outlive a single
// test, so both SetUp and TearDown put state back. A test that reads several files in one body has
// to repeat the resets it relies on, because a second read adds to the model instead of replacing
// it.
class GeodefRead : public testing::Test {
 protected:
  void SetUp() override {
    pj_delete_model(0);
    clear_family_table();
    // A tolerance of 0 counts as not set. Without this line a value left by an earlier test would
    // let define_surface succeed in DefineSurfaceNeedsATriangulationTolerance.
    set_triangulation_tolerance(0.0f, 1);
    g_out.clear();
    dir_ = scratch_.path();
    // A fatal failure in SetUp makes googletest skip the test body, so no test goes on to write
    // files under an empty path.
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    pj_delete_model(0);
    clear_family_table();
  }
  std::string write(const char* name, const std::string& text) {
    std::string p = dir_ + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path reaches the reader.
    std::ofstream(p) << text;
    return p;
  }
  // The 0.0 leaves the file's own tolerance in force, and the first 0 after capture is the skip
  // flags, here skipping nothing. What the commands print goes through capture and is looked up in
  // g_out.
  int read(const std::string& path) { return read_model(path.c_str(), 0.0, capture, 0, 0, 0, nullptr); }
  // Each call overwrites the same a.geodef, so a test that needs two texts side by side must use
  // write with names of its own.
  int read_text(const std::string& text) { return read(write("a.geodef", text)); }
  scratch_directory scratch_{"geodef_test"};
  std::string dir_;
};

// Shared by the plain, the gzip and the written-back reads, so all three must give the same model.
// An ASSERT that fails here returns from this helper alone; the calling test carries on after it.
void expect_square_model() {
  ASSERT_EQ(pj_n_surfaces(), 1);
  int nt = 0, np = 0;
  const int* tris = nullptr;
  const float* pts = nullptr;
  // This getter returns 1 on success, whereas read_model and the writers return 0.
  ASSERT_EQ(pj_surface_triangle_arrays(0, &nt, &tris, &np, &pts), 1);
  EXPECT_EQ(nt, 2);
  EXPECT_EQ(np, 4);
  EXPECT_STREQ(pj_surface_name(0), "square");
  // The lower bounds matter: without them the equality checks on the families could also hold
  // between two lookups that both failed.
  EXPECT_GE(family_number("WALL", nullptr, 0), 1);
  EXPECT_GE(family_number("FLUID", nullptr, 0), 1);
  EXPECT_EQ(pj_surface_family(0), family_number("WALL", nullptr, 0));
  ASSERT_EQ(pj_n_material_points(), 1);
  EXPECT_STREQ(pj_material_point_name(0), "FLUID");
  EXPECT_EQ(pj_material_point_family(0), family_number("FLUID", nullptr, 0));
  float nat = 0, ref = 0, gap = 0;
  int iwt = 0;
  pj_natural_size_params(&nat, &ref, &gap, &iwt);
  EXPECT_FLOAT_EQ(nat, 0.1f);
  EXPECT_FLOAT_EQ(pj_model_max_size(), 1.0f);
  // A read that defines something adds one batch, and the batch lists the indices of the surfaces
  // it brought in. Here that is the single index 0.
  ASSERT_EQ(pj_n_load_batches(), 1);
  float mn[3], mx[3];
  pj_loaded_set_bbox(0, mn, mx);
  // Exact comparison is fine for this box, since 0 and 1 are represented exactly as floats.
  EXPECT_EQ(mn[0], 0.0f);
  EXPECT_EQ(mn[1], 0.0f);
  EXPECT_EQ(mn[2], 0.0f);
  EXPECT_EQ(mx[0], 1.0f);
  EXPECT_EQ(mx[1], 1.0f);
  EXPECT_EQ(mx[2], 0.0f);
  EXPECT_EQ(pj_load_batch(0)->count, 1);
  EXPECT_EQ(pj_load_batch(0)->ids[0], 0);
}

TEST_F(GeodefRead, LoadsTheTriangulatedSquareWithItsFluidPoint) {
  // The depth is compared with its value before the read, not with zero, so the test holds
  // whatever frames are already open when it starts.
  int depth = command_frame_depth();
  ASSERT_EQ(read(fixture("square_wall.geodef")), 0) << g_out;
  expect_square_model();
  EXPECT_EQ(command_frame_depth(), depth);
  EXPECT_EQ(pj_n_header_comments(), 1);
  EXPECT_STREQ(pj_model_directory(), (std::string(GB_TEST_DATA_DIR) + "/geodef").c_str());
}

TEST_F(GeodefRead, LoadsTheSameModelGzipCompressed) {
  std::ifstream in(fixture("square_wall.geodef"));
  std::stringstream ss;
  ss << in.rdbuf();
  std::string gz = dir_ + "/a.geodef.gz";
  // The returned stream is an ordinary FILE that compresses what is put into it, so stdio calls
  // work on it unchanged.
  FILE* f = gz_stream_open(gz.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(ss.str().c_str(), f);
  // The close is checked because buffered data may reach the disk only at this point; a failed
  // close would leave a cut file and a misleading read failure.
  ASSERT_EQ(std::fclose(f), 0);
  ASSERT_EQ(read(gz), 0) << g_out;
  expect_square_model();
}

TEST_F(GeodefRead, CorruptCompressedFileIsAFailure) {
  std::string text = "set_triangulation_tolerance 0.001\n";
  std::string gz = dir_ + "/bad.gz";
  FILE* f = gz_stream_open(gz.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Each line is 34 bytes, so 68,000 bytes go in. The text is one valid command repeated, which
  // means the failure expected below comes from the damage and not from the commands.
  for (int i = 0; i < 2000; ++i) std::fputs(text.c_str(), f);
  ASSERT_EQ(std::fclose(f), 0);
  // Damage the compressed body, keeping the gzip header.
  FILE* raw = std::fopen(gz.c_str(), "r+b");
  ASSERT_NE(raw, nullptr);
  // Bytes 30 to 69 are overwritten, well past the ten-byte fixed part of a gzip header. The stream
  // was opened with r+b because a plain write mode would have emptied the file first.
  std::fseek(raw, 30, SEEK_SET);
  for (int i = 0; i < 40; ++i) std::fputc(0xA5, raw);
  std::fclose(raw);
  EXPECT_EQ(read(gz), 1);
}

TEST_F(GeodefRead, MissingFileIsReportedWithItsPath) {
  EXPECT_EQ(read(dir_ + "/none.geodef.gz"), 1);
  EXPECT_NE(g_out.find("error opening surface file"), std::string::npos);
}

TEST_F(GeodefRead, UnknownKeywordFailsAndLeavesTheFrameStackUnchanged) {
  // The first line of the text is valid, so the error arises with the file's frame already open.
  // The failing way out must close that frame just as the successful one does.
  int depth = command_frame_depth();
  int r = read_text("set_triangulation_tolerance 0.001\nno_such_keyword 1 2\n");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(command_frame_depth(), depth);
  EXPECT_NE(g_out.find("no such command: no_such_keyword"), std::string::npos) << g_out;
  EXPECT_NE(g_out.find("error in "), std::string::npos);
  // A failed read that defined no surface must not leave an empty batch behind.
  EXPECT_EQ(pj_n_load_batches(), 0);
}

TEST_F(GeodefRead, TruncatedTriangleSectionNamesTheLine) {
  testing::internal::CaptureStdout();
  int r = read(fixture("truncated_triangles.geodef"));
  // Some messages go to standard output and others to the printer function. Joining both keeps the
  // checks independent of which channel a message takes.
  std::string out = testing::internal::GetCapturedStdout() + g_out;
  EXPECT_EQ(r, 1);
  EXPECT_NE(out.find("error scanning triangle indices"), std::string::npos) << out;
  EXPECT_NE(out.find("line number 8"), std::string::npos) << out;
  EXPECT_EQ(pj_n_surfaces(), 0);
}

TEST_F(GeodefRead, DefineSurfaceNeedsATriangulationTolerance) {
  // The counts are zero on purpose: the complaint about the tolerance has to come from
  // define_surface itself, before any mesh data matters.
  EXPECT_EQ(read_text("define_surface name s\nunstruct_mesh n_points 0 n_triangles 0\n"), 1);
  EXPECT_NE(g_out.find("triangulation tolerance not set"), std::string::npos);
  EXPECT_NE(g_out.find("add a line such as \"set_triangulation_tolerance 0.001\" before the first define_surface"),
            std::string::npos)
      << g_out;
}

// Shows which rows survive on a mesh of four points, numbered 0 to 3. Numbers from -2 downwards
// are accepted as references while -1 is out of range. A row with a repeated point is dropped, and
// so is a second triangle on the same three points even when its order is reversed. The check is
// on how many triangles remain, not on which points the negative numbers map to.
TEST_F(GeodefRead, TriangleNumbersAreCheckedAndMapped) {
  struct Case {
    const char* tris;
    int kept;
    // Null means that no message is looked for, not that the output must be empty.
    const char* message;
  };
  const Case cases[] = {
      {"-2 -3 -4\n", 1, nullptr},
      {"0 1 9\n0 1 2\n", 1, "point number 9 is out of range 0 to 3"},
      {"0 1 2\n2 1 0\n", 1, nullptr},
      {"1 1 3\n0 1 2\n", 1, "degenerate triangle in definition of surface"},
      {"-1 0 1\n0 1 3\n", 1, "point number -1 is out of range"},
  };
  for (const Case& c : cases) {
    pj_delete_model(0);
    g_out.clear();
    testing::internal::CaptureStdout();
    // The declared triangle count is the number of newlines in the rows, so "0 1 9\n0 1 2\n"
    // declares 2. Every row in the table must therefore end in a newline, or the count falls short
    // of the data.
    std::string text = "set_triangulation_tolerance 0.001\ndefine_surface name s\nunstruct_mesh n_points 4 n_triangles " +
                       std::to_string(std::count(c.tris, c.tris + std::strlen(c.tris), '\n')) +
                       "\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n" + c.tris + "define_model 1\n";
    int r = read_text(text);
    std::string out = testing::internal::GetCapturedStdout() + g_out;
    // Dropping bad rows is not a read error: the result stays 0 as long as the surface can be
    // defined from the remaining rows.
    ASSERT_EQ(r, 0) << c.tris << out;
    int nt = 0;
    const int* t = nullptr;
    ASSERT_EQ(pj_surface_triangle_arrays(0, &nt, &t, nullptr, nullptr), 1);
    EXPECT_EQ(nt, c.kept) << c.tris;
    if (c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
  }
}

// With three points the numbers 5, 6, 7 and 8 are out of range. Three messages are printed and the
// rest is shortened to an ellipsis, so a large broken file does not flood the output. The last row
// is good, and the read succeeds.
TEST_F(GeodefRead, FiveBadPointNumbersPrintThreeMessagesAndAnEllipsis) {
  std::string text =
      "set_triangulation_tolerance 0.001\ndefine_surface name s\nunstruct_mesh n_points 3 n_triangles 3\n"
      "0 0 0\n1 0 0\n0 1 0\n5 6 7\n0 1 8\n0 1 2\n";
  testing::internal::CaptureStdout();
  ASSERT_EQ(read_text(text), 0) << g_out;
  std::string out = testing::internal::GetCapturedStdout();
  size_t n = 0;
  // The search resumes one character past the last hit, so each occurrence is counted once.
  for (size_t p = g_out.find("is out of range"); p != std::string::npos; p = g_out.find("is out of range", p + 1)) ++n;
  EXPECT_EQ(n, 3u) << g_out;
  EXPECT_NE(g_out.find("...\n"), std::string::npos);
  EXPECT_NE(g_out.find("were dropped"), std::string::npos) << g_out;
  (void)out;
}

// The two point rows must be consumed even though the surface is not defined. Left unread, "0 0 0"
// would be taken for a command and the read would fail before reaching material_point, whose point
// is counted below.
TEST_F(GeodefRead, ZeroTrianglesConsumeThePointsAndDefineNothing) {
  std::string text =
      "set_triangulation_tolerance 0.001\ndefine_surface name s\nunstruct_mesh n_points 2 n_triangles 0\n"
      "0 0 0\n1 0 0\nmaterial_point 0 0 0\n";
  testing::internal::CaptureStdout();
  ASSERT_EQ(read_text(text), 0) << g_out;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("surface s has no triangles and is not being defined"), std::string::npos);
  EXPECT_EQ(pj_n_surfaces(), 0);
  EXPECT_EQ(pj_n_material_points(), 1);
}

TEST_F(GeodefRead, HugeCountsInAShortFileFailWithoutAllocating) {
  std::string text =
      "set_triangulation_tolerance 0.001\ndefine_surface name s\nunstruct_mesh n_points 700000000 n_triangles 700000000\n"
      "0 0 0\n";
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_text(text), 1);
  testing::internal::GetCapturedStdout();
}

// Counts far beyond the data: each reader fails at the end of the data, having grown its arrays as
// the numbers came, and nothing of the kind is defined.
TEST_F(GeodefRead, HugeCountsOfCurvesDensitiesAndTrimLoopsFailWithoutAllocating) {
  struct huge_case {
    // The text leaves out the tolerance line, which the loop puts in front of it.
    const char* text;
    const char* message;
  };
  const huge_case cases[] = {
      {"define_curve name c\nunstruct_curve n_points 700000000 n_edges 700000000\n0 0 0\n",
       "error scanning point coordinates of curve c"},
      {"define_density_poly npnts 422222222 size 0.05 name d\n0 0 0\n", "error reading coordinate line"},
      {"define_surface name s\ntrim_surface n_loops 1\n1000000000\n0 0\n", "in the data of surface s"},
      {"define_surface name s\ntrim_surface n_loops 1\nloop n_curves 1\npolyline n_points 1500000000\n0 0\n",
       "error defining loop 0"},
  };
  for (const huge_case& c : cases) {
    SCOPED_TRACE(c.text);
    // Cleared for each case, so a message from the previous case cannot satisfy the search for
    // this one.
    g_out.clear();
    testing::internal::CaptureStdout();
    (void)read_text(std::string("set_triangulation_tolerance 0.001\n") + c.text);
    const std::string out = testing::internal::GetCapturedStdout() + g_out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // A sum suffices because the counts cannot be negative: it is zero only if none of the three
    // kinds was defined.
    EXPECT_EQ(pj_n_surfaces() + pj_n_curves() + pj_n_density_polys(), 0);
  }
}

// The same definition is given twice. The first takes slot 7 and the second is refused with a
// message, yet the read returns 0.
TEST_F(GeodefRead, IdentPlacesTheSurfaceAndRefusesATakenSlot) {
  std::string one = "define_surface name a ident 7\nunstruct_mesh n_points 3 n_triangles 1\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n";
  std::string text = "set_triangulation_tolerance 0.001\n" + one + one;
  testing::internal::CaptureStdout();
  ASSERT_EQ(read_text(text), 0) << g_out;
  std::string out = testing::internal::GetCapturedStdout();
  // The count covers slots and not surfaces: one surface at index 7 gives 8, with slots 0 to 6
  // empty. Code that loops up to this count must test each slot.
  EXPECT_EQ(pj_n_surfaces(), 8);
  EXPECT_TRUE(pj_surface_exists(7));
  EXPECT_FALSE(pj_surface_exists(0));
  EXPECT_NE(out.find("surface exists at given id"), std::string::npos) << out;
}

// In this text the suffix equals the surface's index: the second "s" sits at 1 and becomes s.1,
// the unnamed one at 2 becomes surface.2. Blank and dollar sign turn into underscores before the
// clash is judged, so "a b$c" takes a_b_c and the later literal a_b_c, at index 4, becomes
// a_b_c.4.
TEST_F(GeodefRead, SurfaceNamesAreMadeUniqueAndValid) {
  std::string tri = "unstruct_mesh n_points 3 n_triangles 1\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n";
  std::string text = "set_triangulation_tolerance 0.001\ndefine_surface name s\n" + tri + "define_surface name s\n" + tri +
                     "define_surface\n" + tri + "define_surface name \"a b$c\"\n" + tri +
                     "define_surface name a_b_c\n" + tri;
  testing::internal::CaptureStdout();
  ASSERT_EQ(read_text(text), 0) << g_out;
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(pj_surface_name(0), "s");
  EXPECT_STREQ(pj_surface_name(1), "s.1");
  EXPECT_STREQ(pj_surface_name(2), "surface.2");
  EXPECT_STREQ(pj_surface_name(3), "a_b_c");
  EXPECT_STREQ(pj_surface_name(4), "a_b_c.4");
}

// Values out of range are replaced and do not fail the read: size_ratio 1 becomes 2, height_ratio
// -1 becomes 1.2 and an infinite tetra_size becomes 1e10. An unknown word is skipped with a
// message. Coordinates are treated more strictly, as an infinite one fails the read.
TEST_F(GeodefRead, SurfaceOptionsAndRatioChecks) {
  std::string text =
      "set_triangulation_tolerance 0.001\n"
      "define_surface name s size_ratio 1 height_ratio -1 tetra_size inf min 0.01 reverse_normal bogus\n"
      "unstruct_mesh n_points 3 n_triangles 1\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n";
  testing::internal::CaptureStdout();
  ASSERT_EQ(read_text(text), 0) << g_out;
  std::string out = testing::internal::GetCapturedStdout();
  surface_record* s = pj_surface(0);
  ASSERT_NE(s, nullptr);
  EXPECT_FLOAT_EQ(s->size_ratio, 2.0f);
  EXPECT_FLOAT_EQ(s->height_ratio, 1.2f);
  EXPECT_FLOAT_EQ(s->tetra_size, 1e10f);
  EXPECT_FLOAT_EQ(s->min, 0.01f);
  EXPECT_EQ(s->reverse_normal(), 1);
  EXPECT_NE(out.find("skipping parameter bogus"), std::string::npos);
}

// A copy of a record's values that outlives the model, needed because the model is deleted before
// the comparison. The defaulted operator compares all members, floats exactly, so the writer must
// print enough digits to give back the same float. A field added here also has to be added to
// values_of at the same position.
struct surface_values {
  std::string name;
  int family, level, number, nlayers, mesh_method, flags;
  float tetra_size, min, dev, size_ratio, height_ratio, width, height;
  uint32_t dscell_id, inherited;
  int npnts, ntris;
  bool operator==(const surface_values&) const = default;
};

surface_values values_of(const surface_record* s) {
  // The cast is unchecked, so this may be called only for a surface that was defined by an
  // unstruct_mesh section.
  const unstruct_surface* u = static_cast<const unstruct_surface*>(s);
  // The values are matched to the members by position. Two neighbours of the same type could be
  // swapped without a compile error, so keep this list in the order of the struct.
  return {s->name,         s->family,     s->level, s->number,    s->nlayers,    s->mesh_method,
          int(s->flags),   s->tetra_size, s->min,   s->dev,       s->size_ratio, s->height_ratio,
          s->width,        s->height,     s->dscell_id, s->inherited, u->npnts,  u->n_tris()};
}

// The name contains braces and is quoted in the input, so the writer has to produce a form that
// the command reader takes back as one plain word.
TEST_F(GeodefRead, SurfaceWriterLineReadsBackToTheSameRecord) {
  std::string text =
      "set_triangulation_tolerance 0.001\n"
      "define_surface name \"odd{name}\" family WALL tetra_size 0.25 min 0.01 dev 0.002 ratio 1.5 width 2 "
      "level 3 number 4 reverse_normal nlayers 2 height 0.1 mesh_method mapped dscell_id 9\n"
      "unstruct_mesh n_points 3 n_triangles 1\n0 0 0\n1 0 0\n0 1 0.5\n0 1 2\n";
  ASSERT_EQ(read_text(text), 0) << g_out;
  ASSERT_NE(pj_surface(0), nullptr);
  surface_values before = values_of(pj_surface(0));
  EXPECT_EQ(before.name, "odd{name}");
  std::string path = dir_ + "/w.geodef";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // write_surface puts out the surface alone. Without this line the file would be refused, since
  // define_surface needs a tolerance before it.
  std::fputs("set_triangulation_tolerance 0.001\n", f);
  ASSERT_EQ(write_surface(pj_surface(0), f, 0, 182), 0);
  std::fclose(f);
  // With the old surface gone, the one read back gets index 0 and keeps its name without a suffix.
  // The family table is left as it is, so WALL keeps the number that is part of the comparison.
  pj_delete_model(0);
  ASSERT_EQ(read(path), 0) << g_out;
  ASSERT_NE(pj_surface(0), nullptr);
  EXPECT_TRUE(values_of(pj_surface(0)) == before);
  const float* p = nullptr;
  ASSERT_EQ(pj_surface_triangle_arrays(0, nullptr, nullptr, nullptr, &p), 1);
  // Entry 8 is the z of the third point, 2 * 3 + 2, the one coordinate in the mesh that is neither
  // 0 nor 1.
  EXPECT_EQ(p[8], 0.5f);
}

// A unit plate trimmed by its own boundary, with the words of its define_surface line.
std::string trimmed_plate(const char* words, const char* spline) {
  // The polyline has five points for four corners because the last repeats the first and closes
  // the loop. The spline data comes last, so a caller can replace it and keep the rest of the
  // surface intact.
  return std::string("define_surface ") + words +
         "\ntrim_surface n_loops 1\nloop n_curves 1\npolyline n_points 5\n0 0\n1 0\n1 1\n0 1\n0 0\nbspline\n" +
         spline;
}
// The first line holds the point counts of the two directions, the two orders and a flag for
// weights. Each direction has points plus order knots, here 2 + 2 = 4, and the 2 * 2 control
// points follow. With the flag at 1 each point carries a fourth value, its weight.
const char* const k_good_plate = "2,2,2,2,0\n0,0,1,1\n0,0,1,1\n0,0,0\n1,0,0\n0,1,0\n1,1,0\n";
const char* const k_triangle_section = "unstruct_mesh n_points 3 n_triangles 1\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n";

// The written text is the standard of comparison: read, write, look for the expected words, then
// read that text and write again. The second write must equal the first in full, which also
// catches an option that no fragment looks for.
TEST_F(GeodefRead, ReadWriteReadKeepsEveryOptionOfTheModel) {
  const std::string points = "prescribed_point 0 0 0 family W name A\nprescribed_point 1 0 0 family W name B\n";
  const struct {
    const char* what;
    std::string text;
    // The newline at the end of most fragments ties them to the end of the line. " shift_u 1
    // shift_v 0\n" shows that a single given shift is written out together with the other one. In
    // the first case C is no prescribed point, and the pair count drops from 2 to 1.
    const char* written;  // must be in the first write
    const char* absent;   // must not be (or null)
  } cases[] = {
      {"mapped vertices of a mapped surface",
       points + "define_surface name s family W mesh_method mapped mapped_vertex_types 2 corner_vertex A tip_vertex C\n" +
           k_triangle_section,
       " mapped_vertex_types 1 corner_vertex A\n", nullptr},
      {"mapped vertices of mzone type 1",
       points + "define_surface name s family W mz_type 1 mapped_vertex_types 2 side_vertex A end_vertex B\n" +
           k_triangle_section,
       " mapped_vertex_types 2 side_vertex A end_vertex B mz_type 1\n", nullptr},
      {"a later pair for the same point replaces the first",
       points + "define_surface name s family W mz_type 1 mapped_vertex_types 2 side_vertex A reversal_vertex A\n" +
           k_triangle_section,
       " mapped_vertex_types 1 reversal_vertex A mz_type 1\n", nullptr},
      {"mapped vertices of a surface that is not mapped",
       points + "define_surface name s family W mapped_vertex_types 1 corner_vertex A\n" + k_triangle_section,
       "define_surface name s family W", "mapped_vertex_types"},
      {"shifts of a trimmed surface", trimmed_plate("name p family W shift_u 1", k_good_plate),
       " shift_u 1 shift_v 0\n", nullptr},
      {"both shifts", trimmed_plate("name p family W shift_u 1 shift_v 1", k_good_plate), " shift_u 1 shift_v 1\n",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same resets as in SetUp, repeated so that each case starts with free names and its own
    // family numbers.
    pj_delete_model(0);
    clear_family_table();
    set_triangulation_tolerance(0.0f, 1);
    ASSERT_EQ(read_text("set_triangulation_tolerance 0.001\n" + c.text), 0) << g_out;
    const std::string first = written_model(scratch_);
    EXPECT_NE(first.find(c.written), std::string::npos) << first;
    if (c.absent) {
      EXPECT_EQ(first.find(c.absent), std::string::npos) << first;
    }
    pj_delete_model(0);
    clear_family_table();
    ASSERT_EQ(read_text(first), 0) << g_out;
    EXPECT_EQ(written_model(scratch_), first);
  }
}

TEST_F(GeodefRead, AMalformedTrimmedSurfaceIsLeftOutAndTheRestOfTheModelRead) {
  const struct {
    const char* what;
    const char* spline;
    // The result is 0 when the data could be read to its end and only the surface is refused, and
    // 1 when the reader cannot tell where the data stops. In the third case the first direction
    // has 2 points of order 3, hence 2 + 3 = 5 knots: complete data, but not a usable spline.
    int result;
    const char* message;
  } cases[] = {
      {"decreasing knots", "2,2,2,2,0\n0,0,-1,-1\n0,0,1,1\n0,0,0\n1,0,0\n0,1,0\n1,1,0\n", 0,
       "knot[i][2] < knot[i][1]"},
      {"end knots not repeated", "2,2,2,2,0\n0,1,2,3\n0,0,1,1\n0,0,0\n1,0,0\n0,1,0\n1,1,0\n", 0,
       "boundary knot multiplicity too low"},
      {"fewer points than the order", "2,2,3,2,0\n0,0,0,1,1\n0,0,1,1\n0,0,0\n1,0,0\n0,1,0\n1,1,0\n", 0,
       "fewer control points than the order"},
      {"a weight that is not positive", "2,2,2,2,1\n0,0,1,1\n0,0,1,1\n0,0,0,1\n1,0,0,0\n0,1,0,1\n1,1,0,1\n", 0,
       "is not positive"},
      // Counts that cannot be trusted leave no known place to read on from: the model is refused.
      {"a negative count", "2,-2,2,2,0\n0,0,1,1\n0,0,1,1\n0,0,0\n1,0,0\n0,1,0\n1,1,0\n", 1, "negative count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pj_delete_model(0);
    clear_family_table();
    set_triangulation_tolerance(0.0f, 1);
    g_out.clear();
    testing::internal::CaptureStdout();
    // The bad plate stands between two good ones. "first" shows that what was read before the
    // error stays, and "last" shows that the reader found the next keyword after the bad data.
    const int rc = read_text(std::string("set_triangulation_tolerance 0.001\n") +
                             trimmed_plate("name first family W", k_good_plate) +
                             trimmed_plate("name bad family W", c.spline) +
                             trimmed_plate("name last family W", k_good_plate));
    const std::string out = g_out + testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.result) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // The plate is named "bad" so that this check can tell whether the output says which surface
    // was refused.
    EXPECT_NE(out.find("bad"), std::string::npos) << out;
    EXPECT_GE(pj_surface_index("first"), 0);
    EXPECT_LT(pj_surface_index("bad"), 0);
    // When the read itself fails, it stops at the bad plate, so nothing is claimed about the one
    // after it.
    if (c.result == 0) {
      EXPECT_GE(pj_surface_index("last"), 0) << out;
    }
  }
}

TEST_F(GeodefRead, WholeModelWrittenCompressedReadsBack) {
  ASSERT_EQ(read(fixture("square_wall.geodef")), 0) << g_out;
  std::string gz = dir_ + "/a.geodef.gz";
  ASSERT_EQ(pj_write_geodef(gz.c_str(), "tests", 182), 0);
  // Emptied first, because the helper expects exactly one surface, one material point and one
  // batch, and these must come from the compressed copy.
  pj_delete_model(0);
  ASSERT_EQ(read(gz), 0) << g_out;
  expect_square_model();
}

TEST_F(GeodefRead, TheWriterKeepsWhatItsFilterKeepsAndWritesIdentsWhenAsked) {
  const struct {
    const char* what;
    // Called with a kind and an index; non-zero keeps the entity and a null filter keeps
    // everything. The cases use kind 0 for prescribed points and 2 for surfaces. The lambdas
    // capture nothing, which lets them convert to the function type.
    geodef_filter_fn filter;
    int points, curves, surfaces, materials;
  } cases[] = {
      {"no filter", nullptr, 3, 1, 1, 1},
      {"no surfaces", [](int kind, int) { return kind == 2 ? 0 : 1; }, 3, 1, 0, 1},
      {"the first point only", [](int kind, int index) { return kind == 0 && index == 0 ? 1 : 0; }, 1, 0, 0, 0},
  };
  const std::string path = dir_ + "/filtered.geodef";
  // The counting functions include empty slots, so this counts the entries that exist.
  auto live = [](int n, auto exists) {
    int k = 0;
    for (int i = 0; i < n; ++i) k += exists(i) ? 1 : 0;
    return k;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pj_delete_model(0);
    clear_family_table();
    // Read afresh for each case, because the previous round ended with its filtered model in
    // memory.
    ASSERT_EQ(read(std::string(GB_TEST_DATA_DIR) + "/geodef/entities_roundtrip.geodef"), 0) << g_out;
    ASSERT_EQ(pj_write_geodef(path.c_str(), "test", c.filter, 182, 0), 0);
    pj_delete_model(0);
    clear_family_table();
    ASSERT_EQ(read(path), 0) << g_out;
    EXPECT_EQ(live(pj_n_pre_points(), [](int i) { return pj_pre_point(i) != nullptr; }), c.points);
    EXPECT_EQ(live(pj_n_curves(), [](int i) { return pj_curve(i) != nullptr; }), c.curves);
    EXPECT_EQ(live(pj_n_surfaces(), [](int i) { return pj_surface(i) != nullptr; }), c.surfaces);
    EXPECT_EQ(pj_n_material_points(), c.materials);
  }
  // The model in memory is the one read back in the last case, which kept the first point alone.
  // It holds index 0, hence the "ident 0" looked for below. The 1 asks for the idents.
  ASSERT_EQ(pj_write_geodef_file(path.c_str(), "test", nullptr, 1, 182), 0);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("name P0 ident 0\n"), std::string::npos) << text.str();
}

TEST_F(GeodefRead, UnwritablePathIsAFailure) {
  ASSERT_EQ(read(fixture("square_wall.geodef")), 0) << g_out;
  testing::internal::CaptureStdout();
  EXPECT_EQ(pj_write_geodef((dir_ + "/no/such/dir/m.geodef.gz").c_str(), "tests", 182), 1);
  // On Linux this device exists but writes to it fail for lack of space, a different cause from
  // the missing directory above.
  EXPECT_EQ(pj_write_geodef("/dev/full", "tests", 182), 1);
  testing::internal::GetCapturedStdout();
}

TEST_F(GeodefRead, AFailedWriteLeavesTheEarlierModelAndNoTemporary) {
  using test_writes::failure;
  ASSERT_EQ(read(fixture("square_wall.geodef")), 0) << g_out;
  const std::string save = dir_ + "/save";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  // A directory of its own keeps the other files of the test out of the listing that is compared
  // below.
  ASSERT_EQ(mkdir(save.c_str(), 0755), 0);
  for (const char* name : {"m.geodef", "m.geodef.gz"}) {
    for (failure how : {failure::file_size_limit, failure::directory_not_writable}) {
      SCOPED_TRACE(std::string(name) + ", " + test_writes::failure_name(how));
      const std::string target = save + "/" + name;
      // The old content need not be a valid model: it only has to be recognisable, so that a
      // partly overwritten file shows up.
      std::ofstream(target) << "earlier model";
      const int rc = test_writes::run_failing(how, save, [&]() { return pj_write_geodef(target.c_str(), "tests", 182); });
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(test_writes::contents(target), "earlier model");
      // The listing must hold exactly the target, so a temporary file left by the failed write
      // would appear as a second entry.
      EXPECT_EQ(test_writes::entries(save), std::vector<std::string>{name});
      // Removed so that the next round starts with an empty directory. Otherwise m.geodef would
      // still be listed when m.geodef.gz is tested.
      unlink(target.c_str());
    }
  }
}

TEST_F(GeodefRead, HeaderCommentsAreKeptOnceAndTheVersionLineDropped) {
  std::string text =
      "// geodef file version 7.0\n// written by a\n// written by a\n// written by b\n// written by a\n"
      "// geodef file version\n";
  ASSERT_EQ(read_text(text), 0) << g_out;
  // Six comment lines leave four. The version line with a number is dropped and the repeated "a"
  // directly after the first is merged. The "a" after "b" is kept, so it is neighbours that are
  // compared and not the whole list. The final version line without a number is kept as an
  // ordinary comment.
  ASSERT_EQ(pj_n_header_comments(), 4);
  EXPECT_STREQ(pj_header_comment(0), "// written by a");
  EXPECT_STREQ(pj_header_comment(2), "// written by a");
  EXPECT_STREQ(pj_header_comment(3), "// geodef file version");
}

TEST_F(GeodefRead, ReturnEndsTheFile) {
  // The text after return is a valid command, so its missing point shows that reading stopped
  // there and did not fail.
  ASSERT_EQ(read_text("material_point 0 0 0\nreturn\nmaterial_point 1 0 0\n"), 0) << g_out;
  EXPECT_EQ(pj_n_material_points(), 1);
}

// Unnamed points are numbered from 1, so index 0 is material_point.1, unlike surfaces, where the
// number matches the index. The second F becomes F.1.
TEST_F(GeodefRead, MaterialPointsGetUniqueNames) {
  ASSERT_EQ(read_text("material_point 0 0 0\nmaterial_point 1 0 0\nmaterial_point 0 1 0 name F\n"
                      "material_point 0 2 0 name F family 3\nmaterial_point 0 0 5 name ORFN/-x\n"),
            0)
      << g_out;
  // Five lines give four points: the one named ORFN/-x defines none, and the read still succeeds.
  ASSERT_EQ(pj_n_material_points(), 4);
  EXPECT_STREQ(pj_material_point_name(0), "material_point.1");
  EXPECT_STREQ(pj_material_point_name(1), "material_point.2");
  EXPECT_STREQ(pj_material_point_name(3), "F.1");
  EXPECT_EQ(pj_material_point_family(3), 3);
  // A point with two coordinates is an error and fails the read.
  EXPECT_EQ(read_text("material_point 0 0\n"), 1);
}

// A maximum size of 0 is stored as 1e10 and an edge_criterion of 0.7 falls back to 0.2 with a
// message, while an unknown option is ignored. An option that lacks its value, as units does at
// the end, fails the read.
TEST_F(GeodefRead, DefineModelOptions) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(read_text("define_model 0 edge_criterion 0.7 fast_transition growth_ratio 1.8 units mm wibble\n"), 0);
  std::string out = testing::internal::GetCapturedStdout();
  pj_model* m = pj_current_model();
  EXPECT_FLOAT_EQ(m->max_size, 1e10f);
  EXPECT_FLOAT_EQ(m->edge_criterion, 0.2f);
  EXPECT_FLOAT_EQ(m->growth_ratio, 1.8f);
  EXPECT_STREQ(m->units, "mm");
  EXPECT_EQ(m->finished, 1);
  // This message goes through the printer while the one about the ignored option goes to standard
  // output, so each is looked for in its own text.
  EXPECT_NE(g_out.find("edge_criterion out of range"), std::string::npos);
  EXPECT_NE(out.find("ignoring option wibble"), std::string::npos);
  EXPECT_EQ(read_text("define_model 10 units\n"), 1);
}

// Successive prism_meshing lines add up: the second line sets the height and leaves nlay at 4. Its
// law 5 is not taken over, so law stays 2, yet its height still counts. A value that is not a
// number fails the read.
TEST_F(GeodefRead, PrismAndMeshingParameters) {
  ASSERT_EQ(read_text("prism_meshing law 2 nlay 4\nprism_meshing law 5 height 0.5\n"
                      "define_surface_model a 1 b\nglobal_meshing_parameter c \"x y\"\n"),
            0)
      << g_out;
  prism_parameters p;
  pj_prism_parameters(&p);
  EXPECT_EQ(p.law, 2);
  EXPECT_EQ(p.nlay, 4);
  EXPECT_FLOAT_EQ(p.height, 0.5f);
  EXPECT_STREQ(pj_meshing_parameter("a"), "1");
  // The words after define_surface_model are taken in pairs, so "b", left without a value, yields
  // null.
  EXPECT_EQ(pj_meshing_parameter("b"), nullptr);
  EXPECT_STREQ(pj_meshing_parameter("c"), "x y");
  EXPECT_EQ(read_text("prism_meshing law x\n"), 1);
}

// A model file may not create other files. The result alone would not prove it, so the test also
// checks that the target does not exist.
TEST_F(GeodefRead, FileWritingBuiltinsAreRefused) {
  EXPECT_EQ(read_text((std::string("open 3 ") + dir_ + "/b.geodef w\n").c_str()), 1);
  EXPECT_NE(access((dir_ + "/b.geodef").c_str(), F_OK), 0);
}

TEST_F(GeodefRead, ASecondReadAddsToAModelThatHoldsSomething) {
  ASSERT_EQ(read(fixture("square_wall.geodef")), 0) << g_out;
  ASSERT_EQ(read(fixture("square_wall.geodef")), 0) << g_out;
  EXPECT_EQ(pj_n_surfaces(), 2);
  EXPECT_EQ(pj_n_load_batches(), 2);
  // The second batch lists the index the surface received in the joined model, 1, and not its
  // position within the file.
  EXPECT_EQ(pj_load_batch(1)->ids[0], 1);
}

TEST_F(GeodefRead, ModelTreeAndExtentAboutALine) {
  ASSERT_EQ(read(fixture("square_wall.geodef")), 0) << g_out;
  double o[3] = {0, 0, 0}, d[3] = {0, 0, 1}, d2[3] = {0, 0, 2};
  EXPECT_FLOAT_EQ(pj_max_distance_from_line(o, d), std::sqrt(2.0f));
  // The result scales with the length of the direction. The corner (1,1,0) lies sqrt(2) from the z
  // axis, and a direction of length 2 doubles that, so a caller who wants a true distance must
  // pass a unit vector.
  EXPECT_FLOAT_EQ(pj_max_distance_from_line(o, d2), 2 * std::sqrt(2.0f));
  EXPECT_NE(pj_family_surface_tree(family_number("WALL", nullptr, 0)), nullptr);
}

// The extension is what follows the last dot. If there is no dot, or nothing after it, the whole
// path comes back, so "a." gives "a.". Case is kept, which leaves it to the caller to treat GZ
// like gz. No model is involved, so the fixture is not used.
TEST(FileExtension, GzRuleAndDirectories) {
  struct Case {
    const char* path;
    const char* ext;
  };
  const Case cases[] = {{"model.gz", "gz"}, {"model.GZ", "GZ"}, {"model.tgz", "tgz"}, {"gz", "gz"}, {"a.", "a."}, {"", ""}};
  for (const Case& c : cases) EXPECT_STREQ(file_extension(c.path), c.ext) << c.path;
}

TEST_F(GeodefRead, TheModelDirectoryComesFromThePath) {
  std::string in_dir = write("a.geodef", "return\n");
  ASSERT_EQ(read(in_dir), 0);
  EXPECT_EQ(std::string(pj_model_directory()), dir_);
  // The name has no slash, so the file lands in the working directory and not in the scratch
  // directory; it has to be removed by hand.
  std::string cwd_file = "geodef_test_cwd.geodef";
  std::ofstream(cwd_file) << "return\n";
  ASSERT_EQ(read(cwd_file), 0);
  std::remove(cwd_file.c_str());
  // For a bare file name the directory is "./" with its slash, while a directory taken from a path
  // comes without one.
  EXPECT_STREQ(pj_model_directory(), "./");
}

TEST_F(GeodefRead, NegativeSizesAreUnsetAndTheTreesBuild) {
  std::string tri = "unstruct_mesh n_points 3 n_triangles 1\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n";
  std::string text = "set_triangulation_tolerance 0.001\ndefine_surface name a family A tetra_size -1\n" + tri +
                     "define_surface name b family B tetra_size 0\n" + tri + "define_surface name c family B\n" + tri;
  ASSERT_EQ(read_text(text), 0) << g_out;
  // A tetra_size of -1 is treated as unset and reads back as the 1e10 used for unlimited sizes.
  EXPECT_FLOAT_EQ(pj_surface_max_size(0), 1e10f);
  sub_surface* t = pj_model_surface_tree(0);
  ASSERT_NE(t, nullptr);
  // The tree's value must stay positive although the sizes in the text are -1, 0 and missing.
  EXPECT_GT(t->minms, 0.0f);
  pj_delete_surface(2, 0, 1);
  // Deleting the last surface shortens the list. Surface b is still in family B, so that family's
  // tree must remain available.
  EXPECT_EQ(pj_n_surfaces(), 2);
  EXPECT_NE(pj_family_surface_tree(family_number("B", nullptr, 0)), nullptr);
  EXPECT_EQ(pj_model_surface_tree(0)->subsurfs[0] != nullptr, true);
}

TEST_F(GeodefRead, ClearSizesRefusesArguments) {
  EXPECT_EQ(read_text("clear_sizes now\n"), 1);
  EXPECT_NE(g_out.find("Usage: clear_sizes"), std::string::npos);
  ASSERT_EQ(read_text("clear_sizes\n"), 0);
  // After the command the size limit is the largest float, not the 1e10 that stands for an unset
  // size elsewhere.
  EXPECT_FLOAT_EQ(pj_model_max_size(), 3.4028235e38f);
}

// Every entity kind with a data section, followed by a keyword that must still be read as one.
const char* const k_every_entity =
    "set_triangulation_tolerance 0.001\n"
    "prescribed_point 1 2 3 name P\n"
    "define_curve name c family CURVES\n"
    "unstruct_curve n_points 3 n_edges 2\n0 0 0\n1 0 0\n2 0 0\n0 1\n1 2\n"
    "define_surface name s\n"
    "unstruct_mesh n_points 3 n_triangles 1\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n"
    "material_point 0 0 0\n"
    "define_density_poly npnts 4 size 0.1\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n"
    "define_thin_cut A B\n";

// Each bit leaves out one kind: 0x1 points, 0x2 curves, 0x4 surfaces, 0x8 material points, 0x10
// density polyhedra, and 0x1f all five. The data rows of a skipped entity still have to be
// consumed, or its first coordinate row would be run as a command and the read would fail.
TEST_F(GeodefRead, ParseOnlyFlagsSkipEachEntityAndStillReadTheNextKeyword) {
  struct counts {
    int points, curves, surfaces, material_points, density_polys;
  };
  const struct {
    int flags;
    counts want;
  } cases[] = {
      {0, {1, 1, 1, 1, 1}},     {0x1, {0, 1, 1, 1, 1}}, {0x2, {1, 0, 1, 1, 1}},
      {0x4, {1, 1, 0, 1, 1}},   {0x8, {1, 1, 1, 0, 1}}, {0x10, {1, 1, 1, 1, 0}},
      {0x1f, {0, 0, 0, 0, 0}},
  };
  std::string path = write("a.geodef", k_every_entity);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    pj_delete_model(0);
    g_out.clear();
    ASSERT_EQ(read_model(path.c_str(), 0.0, capture, c.flags, 0, 0, nullptr), 0) << g_out;
    EXPECT_EQ(pj_n_pre_points(), c.want.points);
    EXPECT_EQ(pj_n_curves(), c.want.curves);
    EXPECT_EQ(pj_n_surfaces(), c.want.surfaces);
    EXPECT_EQ(pj_n_material_points(), c.want.material_points);
    EXPECT_EQ(pj_n_density_polys(), c.want.density_polys);
    // The keyword after the last data section ran.
    EXPECT_EQ(pj_n_thin_cuts(), 1);
  }
}

// Each entity reaches somewhere the others do not: the curve to x = -3, the surface to y = 7, the
// polyhedron to z = 5. Leaving one out of the box would therefore change a checked value.
TEST_F(GeodefRead, TheLoadedSetBoxHoldsCurvesAndDensityPolyhedra) {
  ASSERT_EQ(read_text("set_triangulation_tolerance 0.001\n"
                      "define_curve name c\nunstruct_curve n_points 2 n_edges 1\n-3 0 0\n-2 0 0\n0 1\n"
                      "define_density_poly npnts 4 size 0.1\n0 0 4\n1 0 4\n0 1 4\n0 0 5\n"
                      "define_surface name s\nunstruct_mesh n_points 3 n_triangles 1\n0 0 0\n1 0 0\n0 7 0\n"
                      "0 1 2\n"),
            0)
      << g_out;
  ASSERT_EQ(pj_n_load_batches(), 1);
  float mn[3], mx[3];
  pj_loaded_set_bbox(0, mn, mx);
  EXPECT_EQ(mn[0], -3.0f);
  EXPECT_EQ(mx[1], 7.0f);
  EXPECT_EQ(mn[2], 0.0f);
  // For the polyhedron the box must reach at least its highest point; it may extend further, so
  // this is a bound and not an equality.
  EXPECT_GE(mx[2], 5.0f);
}

// Flag 4 skips surfaces. The mesh here is a path instead of counts, so no data rows follow and the
// next line must be read as a keyword.
TEST_F(GeodefRead, ParseOnlySkipsDomainFileSectionsWithoutOpeningThem) {
  std::string text = "set_triangulation_tolerance 0.001\ndefine_surface name d\nunstruct_mesh /nonexistent/s.uns\n"
                     "define_thin_cut A B\n";
  std::string p = write("a.geodef", text);
  ASSERT_EQ(read_model(p.c_str(), 0.0, capture, 4, 0, 0, nullptr), 0) << g_out;
  EXPECT_EQ(pj_n_surfaces(), 0);
  EXPECT_EQ(pj_n_thin_cuts(), 1);
  EXPECT_EQ(g_out.find("domain error"), std::string::npos) << g_out;
  pj_delete_model(0);
  // The same file read without the flag fails and names the path, which shows that the success
  // above came from not opening it.
  EXPECT_EQ(read_model(p.c_str(), 0.0, capture, 0, 0, 0, nullptr), 1);
  EXPECT_NE(g_out.find("/nonexistent/s.uns"), std::string::npos) << g_out;
}

// A data section that ends early, at the end of the file or where the next keyword starts, fails
// the read with a message that names the file and the entity, and defines nothing.
TEST_F(GeodefRead, TruncatedCurveAndMeshSectionsFailTheReadNamingFileAndEntity) {
  // The cuts fall in a coordinate row, between rows, in an edge row and at the end of the text. In
  // two cases a complete curve c2 follows: its keyword must not pass for data, and it must not be
  // defined either, because the read stops at c1.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"define_curve name c1\nunstruct_curve n_points 3 n_edges 2\n0 0 0\n0.5 0 0.125\n1 0\n",
       "the data section of curve c1 is truncated or unreadable"},
      {"define_curve name c1\nunstruct_curve n_points 3 n_edges 0\n0 0 0\n0.5 0 0.125\n",
       "the data section of curve c1 is truncated or unreadable"},
      {"define_curve name c1\nunstruct_curve n_points 3 n_edges 2\n0 0 0\n0.5 0 0.125\n1 0 0.25\n0 1\n",
       "the data section of curve c1 is truncated or unreadable"},
      {"define_curve name c1\nunstruct_curve n_points 3 n_edges 2\n0 0 0\n0.5 0 0.125\n1 0 0.25\n0 1\n1\n",
       "the data section of curve c1 is truncated or unreadable"},
      {"define_curve name c1\nunstruct_curve n_points 3 n_edges 2\n0 0 0\n0.5 0 0.125\n1 0 0.25\n0 1\n"
       "define_curve name c2\nunstruct_curve n_points 2 n_edges 1\n0 0 0\n1 1 1\n0 1\n",
       "the data section of curve c1 is truncated or unreadable"},
      {"define_curve name c1\nbspline\n2,2,0\n0,0,1,1\n0,0,0\n", "the data section of curve c1 is truncated or unreadable"},
      {"define_curve name c1\nbspline\n2,2,0\n0,0,1,1\n0,0,0\n1,x,0\n"
       "define_curve name c2\nunstruct_curve n_points 2 n_edges 1\n0 0 0\n1 1 1\n0 1\n",
       "the data section of curve c1 is truncated or unreadable"},
      {"define_surface name sq\nunstruct_mesh n_points 4 n_triangles 2\n0 0 0\n1 0 0\n1 1 0\n0 1\n", "error defining surface sq"},
      {"define_surface name sq\nunstruct_mesh n_points 4 n_triangles 2\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 1 2\n",
       "error defining surface sq"},
      {"define_surface name sq\nunstruct_mesh n_points 4 n_triangles 2\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 1 2\n0 2\n",
       "error defining surface sq"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    pj_delete_model(0);
    g_out.clear();
    testing::internal::CaptureStdout();
    // The name differs from the usual a.geodef so that the message check below looks for a name
    // this test chose.
    const std::string path = write("cut.geodef", std::string("set_triangulation_tolerance 0.001\n") + c.text);
    const int rc = read(path);
    const std::string out = testing::internal::GetCapturedStdout() + g_out;
    EXPECT_NE(rc, 0) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_NE(out.find("cut.geodef"), std::string::npos) << out;
    EXPECT_EQ(pj_n_curves() + pj_n_surfaces(), 0) << out;
  }
}

// A curve refused on complete data (its two points coincide) leaves the file readable: the read
// goes on past it and defines the next curve.
TEST_F(GeodefRead, ACurveRefusedOnCompleteDataLetsTheReadGoOn) {
  testing::internal::CaptureStdout();
  const int rc = read_text(
      "set_triangulation_tolerance 0.001\ndefine_curve name c1\nunstruct_curve n_points 2 n_edges 1\n1 1 1\n1 1 1\n0 1\n"
      "define_curve name c2\nunstruct_curve n_points 2 n_edges 1\n0 0 0\n1 1 1\n0 1\n");
  const std::string out = testing::internal::GetCapturedStdout() + g_out;
  // Success here, in contrast to a truncated section: all declared rows were read, so the next
  // keyword stands where it is expected.
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("curve c1 is completely degenerated"), std::string::npos) << out;
  EXPECT_NE(out.find("attempting to continue parsing"), std::string::npos) << out;
  EXPECT_EQ(pj_n_curves(), 1) << out;
}

TEST_F(GeodefRead, ParseOnlyStillRefusesABrokenDataSection) {
  const struct {
    // The flag matches the kind of entity in the text, so each broken section belongs to something
    // that is being skipped. Skipping leaves out the definition but not the check of the data.
    int flags;
    const char* text;
  } cases[] = {
      {0x2, "define_curve name c\nunstruct_curve n_points 2 n_edges 1\n0 0 0\n1 0 x\n0 1\n"},
      {0x4, "set_triangulation_tolerance 0.001\ndefine_surface name s\n"
            "unstruct_mesh n_points 3 n_triangles 1\n0 0 0\n1 0 0\n0 1 0\n0 1\n"},
      {0x10, "define_density_poly npnts 2 size 0.1\n0 0 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    pj_delete_model(0);
    g_out.clear();
    int rc = read_model(write("a.geodef", c.text).c_str(), 0.0, capture, c.flags, 0, 0, nullptr);
    EXPECT_NE(rc, 0) << g_out;
    EXPECT_EQ(pj_n_curves() + pj_n_surfaces() + pj_n_density_polys(), 0);
  }
}

TEST_F(GeodefRead, ACallersToleranceOverridesTheFile) {
  std::string p = write("a.geodef", "set_triangulation_tolerance 0.01 absolute\n");
  // The caller's 0.5 replaces the value in the file, and the "absolute" of that line is overridden
  // with it, as the flag of 1 shows. A tolerance of 0.0, as passed by read, lets the file decide
  // both.
  ASSERT_EQ(read_model(p.c_str(), 0.5, capture, 0, 0, 0, nullptr), 0);
  int rel = 0;
  EXPECT_FLOAT_EQ(get_triangulation_tolerance(&rel), 0.5f);
  EXPECT_EQ(rel, 1);
  ASSERT_EQ(read(p), 0);
  EXPECT_FLOAT_EQ(get_triangulation_tolerance(&rel), 0.01f);
  EXPECT_EQ(rel, 0);
}

TEST_F(GeodefRead, QuadrilateralsOfADomainFileSplitWithTheSameWinding) {
  std::string df = dir_ + "/quad.uns";
  df_handle h = df_open(df.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  ASSERT_GE(h, 0) << df_last_error();
  // Node 0 lies away from the square and belongs to no element. A shift of one in the node numbers
  // would show up in the triangle indices checked below.
  const double xyz[] = {9, 9, 9, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  ASSERT_EQ(df_write_nodes(h, 5, xyz), 0) << df_last_error();
  const int quad[] = {1, 1, 2, 3, 4};
  ASSERT_GE(df_write_element_block(h, 1, quad, 14), 0) << df_last_error();
  ASSERT_EQ(df_close(h), 0);
  ASSERT_EQ(read_text("set_triangulation_tolerance 0.001\ndefine_surface name q\nunstruct_mesh " + df + "\n"), 0)
      << g_out;
  // The file is gone before the arrays are checked, so the checks rest on what the read has
  // stored.
  std::remove(df.c_str());
  ASSERT_EQ(pj_n_surfaces(), 1);
  EXPECT_STREQ(pj_surface_name(0), "q.0");
  int nt = 0;
  const int* t = nullptr;
  ASSERT_EQ(pj_surface_triangle_arrays(0, &nt, &t, nullptr, nullptr), 1);
  ASSERT_EQ(nt, 2);
  // The quadrilateral 1 2 3 4 is cut along the diagonal from 1 to 3 into 1 2 3 and 1 3 4. Both run
  // the same way round as the original, so the normals do not flip.
  EXPECT_EQ(t[0], 1);
  EXPECT_EQ(t[1], 2);
  EXPECT_EQ(t[2], 3);
  EXPECT_EQ(t[3], 1);
  EXPECT_EQ(t[4], 3);
  EXPECT_EQ(t[5], 4);
}

TEST_F(GeodefRead, MissingDomainFileFailsTheSurface) {
  // The same kind of failure as in the parse-only test, here for a relative file name and without
  // any flags.
  EXPECT_EQ(read_text("set_triangulation_tolerance 0.001\ndefine_surface name q\nunstruct_mesh nofile.uns\n"), 1);
  EXPECT_NE(g_out.find("domain error"), std::string::npos) << g_out;
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

// Each entity that takes coordinates from the file refuses a value that is not finite, or one the
// float it is kept in would turn into an infinity; the message names the entity and the line.
TEST_F(GeodefRead, CoordinatesThatAreNotFiniteAreRefusedWithEntityAndLine) {
  const std::string head = "set_triangulation_tolerance 0.001\n";
  const struct {
    std::string text;
    // 1e39 is a valid double but exceeds the float limit of about 3.4e38, so it is reported as
    // beyond the range. 1e309 overflows even a double and is reported as infinite.
    const char* message;
  } cases[] = {
      {"define_surface name s\nunstruct_mesh n_points 3 n_triangles 1\n0 0 0\n1 nan 0\n0 1 0\n0 1 2\n",
       "coordinate value = nan is not a number (line 5)"},
      {"define_surface name s\nunstruct_mesh n_points 3 n_triangles 1\n0 0 0\n1 0 0\n0 1 1e39\n0 1 2\n",
       "coordinate value = 1e+39 lies beyond the float range (line 6)"},
      {"define_curve name c\nunstruct_curve n_points 2 n_edges 1\n-inf 0 0\n-2 0 0\n0 1\n",
       "coordinate value = -inf is infinite (line 4)"},
      {"material_point 0 0 1e39 name M\n", "material point M: coordinate z = 1e+39 lies beyond the float range (line 2)"},
      {"prescribed_point 1 inf 3 name P\n", "prescribed point P: coordinate y = inf is infinite (line 2)"},
      {"define_density_poly npnts 2 size 0.1 name D\n0 0 0\nnan 1 0\n",
       "density polyhedron D point 2: coordinate x = nan is not a number (line 4)"},
      {"define_coordinate_system name C origin 0 0 1e309 zaxis 0 0 1\n",
       "coordinate system C: coordinate origin z = inf is infinite (line 2)"},
      {"define_coordinate_system name C origin 0 0 0 zaxis 0 0 1 xaxis 1e309 0 0\n",
       "coordinate system C: coordinate xaxis x = inf is infinite (line 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    pj_delete_model(0);
    g_out.clear();
    // The number reader of data sections reports on standard output, the commands to the printer.
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_text(head + c.text), 1);
    const std::string out = testing::internal::GetCapturedStdout() + g_out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_NE(out.find("error in " + dir_ + "/a.geodef"), std::string::npos) << out;
  }
  // The largest float itself is a coordinate like any other.
  pj_delete_model(0);
  // 3.4e38 is just below the limit and converts to a finite float, so the range check must let it
  // through.
  EXPECT_EQ(read_text(head + "material_point 0 0 3.4e38 name M\n"), 0) << g_out;
}

}  // namespace
}  // namespace gridbrick
