// End-to-end runs of gridbrick on models of trimmed B-spline surfaces: the surfaces are set up,
// faceted through their pieces and meshed in the default run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "mesh/element_type.h"
#include "mesh_file_checker.h"
#include "models/trimmed_solids.h"

extern char** environ;

namespace gridbrick {
namespace {

class TrimmedRun : public test::gridbrick_run_test {
 protected:
  TrimmedRun() : gridbrick_run_test("gb_trimmed_run") {}
  std::string text_file(const std::string& name, const std::string& text) {
    const std::string p = path(name);
    std::ofstream(p) << text;
    return p;
  }
};

// The closed box of seven trimmed bilinear faces (the top one holed, a lid filling the hole), as
// read and with its topology built by the file's last line.
TEST_F(TrimmedRun, TheTrimmedBoxMeshesIntoPositiveHexahedraOnTheCube) {
  for (const char* model : {"x7.geodef", "x7_build.geodef"}) {
    const std::string out = path(std::string(model) + ".uns");
    ASSERT_EQ(run({"-geodef", std::string(GB_TEST_DATA_DIR) + "/geodef/" + model, "-out", out, "-minsize", "0.1"}), 0)
        << model << output_;
    EXPECT_EQ(output_.find("possible error"), std::string::npos) << output_;
    const mesh_check::report r = mesh_check::check_file(out);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_GT(r.of(HEXA_8), 0) << model;
    EXPECT_EQ(r.non_positive, 0) << model;
    EXPECT_EQ(r.unnamed_family, 0) << model;
    ASSERT_FALSE(r.nodes.empty());
    double worst = 0;
    for (const vec3& p : r.nodes) {
      double d2 = 0;
      for (int k = 0; k < 3; ++k) {
        const double x = p[k];
        const double e = x < 0 ? -x : (x > 1 ? x - 1 : 0);
        d2 += e * e;
      }
      worst = std::max(worst, d2);
    }
    EXPECT_LE(worst, 0.01) << model;  // every node within 0.1 of the cube
  }
}

// A trimmed plate alone is faceted (it used to be refused) and its two triangles reach the mesher.
TEST_F(TrimmedRun, ATrimmedPlateIsFaceted) {
  const std::string model = text_file("trimmed.geodef",
                                      "set_triangulation_tolerance 0.001\n"
                                      "define_surface name plate family WALL\n"
                                      "trim_surface n_loops 1\nloop n_curves 1\npolyline n_points 5\n"
                                      "0 0\n1 0\n1 1\n0 1\n0 0\n"
                                      "bspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n0,0,0\n1,0,0\n0,1,0\n1,1,0\n"
                                      "material_point 0.5 0.5 1 name FLUID family FLUID\n");
  (void)run({"-geodef", model, "-out", path("plate.uns"), "-minsize", "0.2"});
  EXPECT_EQ(output_.find("faceting of trimmed B-spline surfaces is not available"), std::string::npos) << output_;
  // One flat span is scanned on four lines a way: 3 x 3 cells of two triangles each.
  EXPECT_NE(output_.find("Total Num. tris = 18\n"), std::string::npos) << output_;
}

// The topology build splits the triangulated outer box at its edges: the box's own slot is left
// empty. Faceting and the grid's sizes pass over it without a word.
TEST_F(TrimmedRun, ASlotTheTopologyBuildEmptiedIsPassedOver) {
  const std::string model = path("box_topo.geodef");
  FILE* f = std::fopen(model.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("set_triangulation_tolerance 0.001\n", f);
  const double lo[3] = {1.2, 1.25, 1.3}, fluid[3] = {0.31, 0.33, 0.29};
  EXPECT_EQ(bench_models::write_geodef_trimmed_box(f, lo, 1.6, false, "BOX"), 0);
  bench_models::write_geodef_outer_box(f, 4.0, fluid);
  std::fputs("build_topo 0.001\nreturn\n", f);
  ASSERT_EQ(std::fclose(f), 0);
  const std::string out = path("box_topo.uns");
  ASSERT_EQ(run({"-geodef", model, "-out", out, "-minsize", "0.4"}), 0) << output_;
  EXPECT_EQ(output_.find("out of range"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("could not be faceted"), std::string::npos) << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_GT(r.of(HEXA_8), 0);
  EXPECT_EQ(r.non_positive, 0);
}

}  // namespace
}  // namespace gridbrick
