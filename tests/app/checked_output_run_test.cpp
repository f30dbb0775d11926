// End-to-end runs whose mesh is checked before it is written: the sample in a cylindrical system
// about its long axis (-csys), whose refinement ends at the size asked for, and -inflate on a
// host mesh given with -uns (a wrapfit result of the sample). Each writes a valid mesh, or names
// what is wrong and writes nothing.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh_file_checker.h"
#include "program_run.h"

namespace gridbrick {
namespace {

// A run whose mesh is checked before it is written: exit 0 with a valid file, or exit 1 with the
// check's message and no file.
void expect_valid_or_refused(int rc, const std::string& out, const std::string& output) {
  struct stat st;
  const bool written = stat(out.c_str(), &st) == 0;
  if (rc == 0) {
    ASSERT_TRUE(written);
    const mesh_check::report r = mesh_check::check_file(out);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_EQ(r.non_positive, 0);
    EXPECT_TRUE(r.failures.empty()) << r.failures.front();
  } else {
    EXPECT_EQ(rc, 1) << output;
    EXPECT_FALSE(written);
    EXPECT_NE(output.find("is not valid and is not written"), std::string::npos) << output;
  }
}

class CylindricalRun : public test::gridbrick_run_test {
 protected:
  CylindricalRun() : gridbrick_run_test("gb_cylindrical_run") {}
  // The sample with a cylindrical system along x through the middle of its box, without its
  // density region and with a coarser natural size, so that the run takes seconds.
  std::string sample_with_system() {
    const std::string p = path("sample_cyl.geodef");
    std::ifstream in(std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef");
    std::ofstream out(p);
    std::string line;
    int skip = 0;
    while (std::getline(in, line)) {
      if (line.rfind("define_density_poly", 0) == 0) skip = 9;  // the line and its eight points
      if (skip > 0) {
        --skip;
        continue;
      }
      if (line.rfind("define_model", 0) == 0) {
        out << "define_coordinate_system name cyl type cylindrical origin 2 1 1 zaxis 1 0 0 xaxis 0 1 0\n";
        line = "define_model 0.5 natural_size 0.5";
      }
      out << line << "\n";
    }
    return p;
  }
};

class OffsetLayerHost : public test::gridbrick_run_test {
 protected:
  OffsetLayerHost() : gridbrick_run_test("gb_offset_layer_host") {}
};

TEST_F(CylindricalRun, TheRefinementEndsAtTheSizeAskedFor) {
  // The angle axis counted in degrees as a length refined every cell to the last level and ran
  // out of memory.
  // With -conformal the couplings of the cylindrical cells are made too (their faces may not
  // sort into a node grid: no coupling, and the run judges the mesh, never an assertion).
  const std::string model = sample_with_system();
  for (const bool conformal : {false, true}) {
    SCOPED_TRACE(conformal ? "-conformal" : "plain");
    const std::string out = path(conformal ? "cyl_conformal.uns" : "cyl.uns");
    std::vector<std::string> args = {"-csys", "cyl", "-geodef", model, "-minsize", "0.5", "-out", out, "-ncpus", "1"};
    if (conformal) args.push_back("-conformal");
    const int rc = run(args);
    EXPECT_EQ(output_.find("Could not allocate"), std::string::npos) << output_;
    EXPECT_EQ(output_.find("assertion failed"), std::string::npos) << output_;
    expect_valid_or_refused(rc, out, output_);
  }
}

TEST_F(OffsetLayerHost, AnInvertedLayerIsNamedAndNotWritten) {
  const std::string host = path("host.uns");
  ASSERT_EQ(run({"-uniform", "-bodyfit", "-geodef", std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef", "-minsize",
                 "0.5", "-out", host, "-ncpus", "1"}),
            0)
      << output_;
  for (const char* type : {"1", "2"}) {
    SCOPED_TRACE(std::string("-inflate ") + type);
    const std::string out = path(std::string("layer") + type + ".uns");
    const int rc = run({"-inflate", type, "-uns", host, "-out", out});
    expect_valid_or_refused(rc, out, output_);
    if (rc != 0) {
      EXPECT_NE(output_.find("non-positive elements (elements "), std::string::npos) << output_;
    }
  }
}

}  // namespace
}  // namespace gridbrick
