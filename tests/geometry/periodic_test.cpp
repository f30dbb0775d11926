// Periodic models: the periodic keyword and its refusals, the writer line, the copies made at
// define_model for geometry that reaches beyond one period, and the round trip of a written model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/model.h"
#include "geometry/periodic.h"
#include "geometry/pre_point.h"
#include "geometry/read_model.h"
#include "geometry/surface.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

// Runs the periodic keyword alone through periodic_command and as part of whole models through
// read_model, then checks the current model and the text written from it. The keyword tests pair
// run with written, which stay in memory, while the model tests pass files through a scratch
// directory with write and slurp. Error messages arrive in g_out by way of capture, so a test that
// compares them exactly has to clear it first. In the strip models the periodic line comes before
// define_model, the step that makes the copies.
class Periodic : public FreshModelTest {
 protected:
  // The words are taken by value because argv needs writable characters. The pointers reach into
  // those strings, so they hold only until this call returns.
  int run(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    return periodic_command(static_cast<int>(argv.size()), argv.data(), nullptr, capture);
  }
  // The buffer and its size are settled only once the stream is closed, so the string is built
  // after fclose. The buffer comes from malloc and is freed here. A writer that prints nothing
  // gives an empty string.
  std::string written() {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    write_periodic(f);
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
  }
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the path is handed to a reader.
  std::string write(const char* name, const std::string& text) {
    std::string p = scratch_.path() + "/" + name;
    std::ofstream(p) << text;
    return p;
  }
  // A file that can't be opened gives an empty string, in which a search for an unwanted name
  // would also find nothing. Callers therefore assert first that the write succeeded.
  std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  scratch_directory scratch_{"periodic_test"};
};

TEST_F(Periodic, TheKeywordDefinesTheKindAndRefusesUnusableAngles) {
  pj_model* m = pj_current_model();
  testing::internal::CaptureStdout();
  // 360 / 50 = 7.2 is not whole, which earns a notice on stdout but no refusal: the kind becomes
  // the nearest count, 7. The axis 0 0 2 is stored at unit length.
  ASSERT_EQ(run({"periodic", "0", "0", "0", "0", "0", "2", "50"}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "periodicity is not integral 7 vs. 7.2\n");
  EXPECT_EQ(m->periodic_kind, 7);
  EXPECT_EQ(m->periodic_axis[2], 1.0);
  ASSERT_EQ(run({"periodic", "0", "0", "0", "0", "0", "1", "per_n=7"}), 0);
  EXPECT_EQ(m->periodic_kind, 7);
  EXPECT_NEAR(m->periodic_angle, 51.428571428571, 1e-11);
  // One period forward and back again is the identity.
  double R[9], t[3], Ri[9], ti[3];
  ASSERT_EQ(pj_periodic_transform_d(R, t, 0), 7);
  ASSERT_EQ(pj_periodic_transform_d(Ri, ti, 1), 7);
  const double p[3] = {1, 2, 3};
  double q[3], back[3];
  // R is stored row by row, and the translation is added after the rotation.
  for (int r = 0; r < 3; ++r) q[r] = R[3 * r] * p[0] + R[3 * r + 1] * p[1] + R[3 * r + 2] * p[2] + t[r];
  for (int r = 0; r < 3; ++r) back[r] = Ri[3 * r] * q[0] + Ri[3 * r + 1] * q[1] + Ri[3 * r + 2] * q[2] + ti[r];
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], p[k], 1e-12);
  // The axis is the z axis through the origin, so a turn keeps z at 3 and the distance from the
  // axis at the square root of 5.
  EXPECT_NEAR(q[2], 3.0, 1e-12);
  EXPECT_NEAR(std::hypot(q[0], q[1]), std::hypot(1.0, 2.0), 1e-12);
  // Refusals leave the definition as it was.
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  const Case refused[] = {
      {{"periodic", "0", "0", "0", "0", "0", "1", "per_n=0"}, "periodic n 0 must be above 0"},
      {{"periodic", "0", "0", "0", "0", "0", "1", "per_n=-3"}, "periodic n -3 must be above 0"},
      {{"periodic", "0", "0", "0", "0", "0", "1", "-360"}, "periodic angle -360 is outside (0, 360]"},
      {{"periodic", "0", "0", "0", "0", "0", "1", "400"}, "periodic angle 400 is outside (0, 360]"},
      {{"periodic", "0", "0", "0", "0", "0", "1", "0"}, "periodic angle 0 is outside (0, 360]"},
      {{"periodic", "0", "0", "0", "0", "x", "1", "45"}, "error scanning periodic axis"},
      {{"periodic", "translational", "1", "y", "0"}, "error scanning translation vector"},
      {{"periodic", "0", "0", "0"}, "Usage: periodic {x y z nx ny nz angle}|{translational dx dy dz}"},
  };
  for (const Case& c : refused) {
    // The message is compared whole, so text left from the previous case would make this one fail.
    g_out.clear();
    EXPECT_EQ(run(c.words), 1) << c.message;
    EXPECT_EQ(g_out, c.message);
    EXPECT_EQ(m->periodic_kind, 7);
  }
  // A zero translation is accepted, unlike a zero angle: it switches periodicity off, and the
  // writer then prints no line at all.
  ASSERT_EQ(run({"periodic", "translational", "0", "0", "0"}), 0);
  EXPECT_EQ(m->periodic_kind, 0);
  EXPECT_EQ(written(), "");
}

TEST_F(Periodic, TheWriterNamesAWholeNumberOfPeriodsByItsCount) {
  ASSERT_EQ(run({"periodic", "1", "0", "0", "0", "0", "1", "per_n=7"}), 0);
  // The angle in the comment line shows single precision, 51.428569793701 against 51.428571428571
  // in the model. The count per_n=7 loses nothing when it is read back.
  EXPECT_EQ(written(),
            "# the periodic angle is 360/7 = 51.428569793701\n"
            "periodic 1 0 0 0 0 1  per_n=7 0 0 0\n");
  // The three words after the angle are a shift that goes with the rotation, and they are written
  // back too. Here the angle stays 45, although 360 / 45 = 8 is whole.
  ASSERT_EQ(run({"periodic", "0", "0", "0", "0", "0", "1", "45", "0", "0", "2"}), 0);
  EXPECT_EQ(written(), "periodic 0 0 0 0 0 1  45 0 0 2\n");
  ASSERT_EQ(run({"periodic", "translational", "0", "0", "2.5"}), 0);
  EXPECT_EQ(written(), "periodic translational 0 0 2.5\n");
}

// A strip of two triangles from x = 0 to x = length, then the periodic line and define_model.
std::string strip_model(double length, const char* periodic) {
  // snprintf cuts longer text off silently, and define_model at the end would be the first thing
  // lost. The periodic argument may hold several lines, so it counts towards this limit.
  char text[1000];
  std::snprintf(text, sizeof text,
                "set_triangulation_tolerance 0.001\n"
                "define_surface name strip family WALL\n"
                "unstruct_mesh n_points 4 n_triangles 2\n"
                "0 0 0\n%g 0 0\n%g 1 0\n0 1 0\n0 1 2\n0 2 3\n"
                "%s\n"
                "define_model 1\n",
                length, length, periodic);
  return text;
}

TEST_F(Periodic, PrescribedPointsBeyondThePeriodGetCopiesTheWriterLeavesOut) {
  // The strip spans 1.5 with its reference at 0.75: a point at 1.5 lies past the period forward of
  // the reference and gets one copy a period back.
  const std::string wide =
      write("points.geodef", strip_model(1.5, "periodic translational 1 0 0\nprescribed_point 1.5 0 0 name P"));
  ASSERT_EQ(read_model(wide.c_str(), 0.0, capture, 0, 0, 0, nullptr), 0) << g_out;
  const int copy = pj_pre_point_index("P.-1");
  ASSERT_GE(copy, 0);
  double at[3];
  ASSERT_EQ(pj_pre_point_location(copy, at, 1), 0);
  // One period back from 1.5 is 0.5. The suffix .-1 names a copy moved backward and .1 one moved
  // forward, which this point doesn't get.
  EXPECT_NEAR(at[0], 0.5, 1e-12);
  EXPECT_LT(pj_pre_point_index("P.1"), 0);
  const std::string out = scratch_.path() + "/points_out.geodef";
  ASSERT_EQ(pj_write_geodef(out.c_str(), "test", 180), 0);
  EXPECT_EQ(slurp(out).find("P.-1"), std::string::npos);
}

TEST_F(Periodic, GeometryBeyondOnePeriodGetsCopiesOnEitherSide) {
  // A length of 0.9 fits within the period of 1, so no copy is made, and the reference is the
  // middle of the strip, 0.45.
  const std::string fits = write("fits.geodef", strip_model(0.9, "periodic translational 1 0 0"));
  ASSERT_EQ(read_model(fits.c_str(), 0.0, capture, 0, 0, 0, nullptr), 0) << g_out;
  EXPECT_EQ(pj_n_surfaces(), 1);
  EXPECT_NEAR(pj_current_model()->periodic_reference[0], 0.45, 1e-6);

  pj_delete_model(0);
  clear_family_table();
  // The wide strip goes into a new model, so the three surfaces counted below are the strip and
  // its two copies.
  pj_set_current_model(pj_new_model());
  const std::string wide = write("wide.geodef", strip_model(1.5, "periodic translational 1 0 0"));
  ASSERT_EQ(read_model(wide.c_str(), 0.0, capture, 0, 0, 0, nullptr), 0) << g_out;
  ASSERT_EQ(pj_n_surfaces(), 3);
  const int fwd = pj_surface_index("strip.1"), bwd = pj_surface_index("strip.-1");
  ASSERT_GE(fwd, 0);
  ASSERT_GE(bwd, 0);
  // The box holds the three minima, then the three maxima. The strip from 0 to 1.5 moves forward
  // to 1 to 2.5 and backward to start at -1.
  float box[6];
  ASSERT_EQ(pj_surface_bbox(fwd, box), 0);
  EXPECT_NEAR(box[0], 1.0, 1e-6);
  EXPECT_NEAR(box[3], 2.5, 1e-6);
  ASSERT_EQ(pj_surface_bbox(bwd, box), 0);
  EXPECT_NEAR(box[0], -1.0, 1e-6);

  // Written and read back: the copies are made once again from the periodic line, not read.
  const std::string first = scratch_.path() + "/first.geodef", second = scratch_.path() + "/second.geodef";
  ASSERT_EQ(pj_write_geodef(first.c_str(), "test", 180), 0);
  pj_delete_model(0);
  clear_family_table();
  pj_set_current_model(pj_new_model());
  ASSERT_EQ(read_model(first.c_str(), 0.0, capture, 0, 0, 0, nullptr), 0) << g_out;
  EXPECT_EQ(pj_n_surfaces(), 3);
  ASSERT_EQ(pj_write_geodef(second.c_str(), "test", 180), 0);
  // The written-by lines carry the time (and a read model keeps those of the file it came from).
  auto body = [&](const std::string& path) {
    // Searching backward from position 0 can match only at the start of a line, so just the lines
    // that begin with this text are dropped.
    std::stringstream in(slurp(path));
    std::string line, out;
    while (std::getline(in, line))
      if (line.rfind("// written by", 0) != 0) out += line + "\n";
    return out;
  };
  EXPECT_EQ(body(first), body(second));
  // Two empty files would compare equal above, so this also shows that something was written.
  EXPECT_NE(body(first).find("periodic translational 1 0 0\n"), std::string::npos);
  EXPECT_EQ(body(first).find("strip.1"), std::string::npos);
}

}  // namespace
}  // namespace gridbrick
