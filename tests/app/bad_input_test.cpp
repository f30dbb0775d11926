// End-to-end runs of the gridbrick executable on bad input: numbers the grid cannot hold, models
// and files with coordinates that are not finite. Every case ends with status 1, a message that
// names what is wrong, and no output file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "mesh/mesh_io.h"
#include "mesh/std_mesh.h"

extern char** environ;

namespace gridbrick {
namespace {

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gb_bad_input_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const std::string& p : made_) unlink(p.c_str());
    rmdir(dir_.c_str());
  }
  std::string path(const std::string& name) {
    made_.push_back(dir_ + "/" + name);
    return made_.back();
  }
  int run(const std::vector<std::string>& args) {
    const std::string log = dir_ + "/log.txt";
    const int status = test::run_program(GRIDBRICK_EXE, args, log);
    output_ = test::file_text(log);
    unlink(log.c_str());
    return status;
  }
  static bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }
  // A closed box surface from corner lo to corner hi, its last point's z written as given.
  std::string box_model(const std::string& name, const double lo[3], const double hi[3], const char* last_z,
                        const char* extra) {
    const std::string p = path(name);
    std::ofstream o(p);
    o.precision(17);
    o << "set_triangulation_tolerance 0.001\n"
      << "define_surface name BOX family WALL tetra_size 0.5\n"
      << "unstruct_mesh n_points 8 n_triangles 12\n";
    for (int c = 0; c < 8; ++c) {
      o << ((c & 1) ? hi[0] : lo[0]) << " " << ((c & 2) ? hi[1] : lo[1]) << " ";
      if (c == 7 && last_z)
        o << last_z << "\n";
      else
        o << ((c & 4) ? hi[2] : lo[2]) << "\n";
    }
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) o << q[0] << " " << q[1] << " " << q[2] << "\n" << q[0] << " " << q[2] << " " << q[3] << "\n";
    if (extra) o << extra;
    o << "return\n";
    return p;
  }
  std::string unit_box(const std::string& name, const char* last_z = nullptr, const char* extra = nullptr) {
    const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    return box_model(name, lo, hi, last_z, extra);
  }
  // A closed quad skin of the unit cube as a domain file, corner 7 moved to the given point.
  std::string skin_file(const std::string& name, double x7, double y7, double z7) {
    struct deleter {
      void operator()(std_mesh* m) const { std_mesh_delete(m); }
    };
    std::unique_ptr<std_mesh, deleter> skin(std_mesh_create());
    base_vertex* v[8];
    for (int c = 0; c < 8; ++c) {
      v[c] = skin->new_vertex();
      v[c]->set_position(c == 7 ? vec3(x7, y7, z7) : vec3((c & 1) ? 1.0 : 0.0, (c & 2) ? 1.0 : 0.0, (c & 4) ? 1.0 : 0.0));
    }
    skin->set_family_name(1, "SKIN");
    const int faces[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 1, 4, 5}, {2, 3, 6, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
    int number = 0;
    for (const auto& f : faces) {
      element* e = skin->new_element(QUAD_4);
      base_vertex* q[4] = {v[f[0]], v[f[1]], v[f[2]], v[f[3]]};
      e->connect(q, number++, 1);
    }
    const std::string p = path(name);
    const df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    EXPECT_GE(h, 0) << df_last_error();
    EXPECT_EQ(write_domain_file(skin.get(), h, nullptr, nullptr, 0, nullptr, 0, nullptr), 1);
    EXPECT_EQ(df_close(h), 0);
    return p;
  }
  std::string text_file(const std::string& name, const std::string& text) {
    const std::string p = path(name);
    std::ofstream(p) << text;
    return p;
  }

  std::string dir_;
  std::vector<std::string> made_;
  std::string output_;
};

TEST_F(BadInput, EveryCaseEndsWithOneAMessageAndNoFile) {
  const std::string cube = unit_box("cube.geodef");
  const double plate_lo[3] = {0, 0, 0}, plate_hi[3] = {1, 1, 1e-7}, sliver_hi[3] = {1, 1, 1e-10};
  const std::string plate = box_model("plate.geodef", plate_lo, plate_hi, nullptr, nullptr);
  const std::string sliver = box_model("sliver.geodef", plate_lo, sliver_hi, nullptr, nullptr);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::string grid =
      text_file("stations.grid", "define_grid i 3\n0\nnan\n1\ndefine_grid j 2\n0\n1\ndefine_grid k 2\n0\n1\n");
  struct row {
    std::vector<std::string> args;
    const char* message;
  };
  std::vector<row> cases = {
      {{"-geodef", cube, "-start", "1", "1", "1"}, "Error in parsing start grid divs"},
      {{"-geodef", cube, "-start", "3000000", "2", "2"}, "start grid divisions must lie between 2 and 2097151"},
      {{"-geodef", cube, "-aspect_ratio", "1", "1", "3000000"}, "Error in parsing aspect ratio values"},
      {{"-geodef", cube, "-aspect_ratio", "1000003", "1000033", "999983"}, "Error in parsing aspect ratio values"},
      {{"-geodef", cube, "-bbox", "1", "1", "1", "-1", "-1", "-1"}, "Error in parsing mesh region"},
      {{"-geodef", cube, "-bbox", "2", "0.5", "1e11", "2", "2147483647", "2147483647"}, "axis x goes from 2 to 2"},
      {{"-geodef", cube, "-rhisto", "2147483647"}, "Error in parsing ratio histogram nrange"},
      {{"-geodef", plate, "-aspect_ratio", "1", "1", "1"}, "start grid divisions in direction x"},
      {{"-geodef", sliver, "-aspect_ratio", "1", "1", "1"}, "start grid divisions in direction x"},
      {{"-geodef", unit_box("nan.geodef", "nan")}, "coordinate value = nan is not a number (line 11)"},
      {{"-geodef", unit_box("inf.geodef", "inf")}, "coordinate value = inf is infinite (line 11)"},
      {{"-geodef", unit_box("big.geodef", "1e39")}, "coordinate value = 1e+39 lies beyond the float range (line 11)"},
      {{"-geodef", unit_box("mp.geodef", nullptr, "material_point 0.5 nan 0.5 name FLUID family FLUID\n")},
       "material point FLUID: coordinate y = nan is not a number (line 24)"},
      {{"-uns", skin_file("inf.uns", 1, 1, inf)}, "node 8: coordinate z = inf is not a finite number"},
      {{"-uns", skin_file("nan.uns", nan, 1, 1)}, "node 8: coordinate x = nan is not a finite number"},
      {{"-uns", skin_file("big.uns", 1, 1e39, 1)}, "node 8: coordinate y = 1e+39 lies beyond the float range"},
      // A header one node too high: every record reads shifted. The reader's reason is the one line.
      {{"-uns", GB_TEST_DATA_DIR "/../fuzz/corpus/domain_file/node_count_one_high.uns"},
       "the node count or the element records are damaged"},
      // Settings that parse one by one but make no run together, refused before anything is read.
      {{"-geodef", cube, "-geowrap", "-bodyfit"}, "-geowrap and -bodyfit cannot be used together"},
      {{"-geodef", cube, "-bodyfit", "-shrinkwrap", "-pure_cart"}, "-shrinkwrap and -bodyfit cannot be used together"},
      {{"-geodef", cube, "-pure_cart"}, "Error: -pure_cart writes its mesh to the -cart file"},
      {{"-geodef", cube, "-inflate", "3"}, "-inflate takes a whole number from 0 to 2, not 3"},
      {{"-geodef", cube, "-grid", grid}, "station 2 of direction i is not a finite number (nan, line 3)"},
      // A model file given beside the surface mesh is read, never passed over.
      {{"-hexcore", "-uns", skin_file("skin.uns", 1, 1, 1), "-geodef", dir_ + "/missing.geodef"},
       "error opening surface file"},
      {{"-geodef", cube, "-bbox", "5", "5", "5", "6", "6", "6", "-type", "2"}, "no cell"},
  };
  // The cube with its tolerance line replaced.
  auto tolerance_model = [&](const char* name, const char* value) {
    std::string text = test::file_text(cube);
    text.replace(0, text.find('\n'), std::string("set_triangulation_tolerance ") + value);
    return text_file(name, text);
  };
  const char* const tolerances[] = {"nan", "inf", "-1", "1e39"};
  for (const char* t : tolerances) {
    const std::string m = tolerance_model((std::string("tol_") + t + ".geodef").c_str(), t);
    cases.push_back({{"-geodef", m}, "set_triangulation_tolerance"});
  }
  for (const row& c : cases) {
    std::vector<std::string> args = c.args;
    const std::string out = dir_ + "/out.uns";
    args.insert(args.end(), {"-out", out, "-minsize", "0.2"});
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(run(args), 1) << output_;
    EXPECT_NE(output_.find(c.message), std::string::npos) << output_;
    // No stale reason from an earlier call of the domain library.
    EXPECT_EQ(output_.find("no domain error reported"), std::string::npos) << output_;
    EXPECT_FALSE(exists(out));
    unlink(out.c_str());
  }
}

// A start grid is weighed against memory before its cells are made, like every later level: it
// stops with the out-of-memory status instead of being killed by the system.
TEST_F(BadInput, StartGridBeyondMemoryStopsCleanly) {
  const std::string cube = unit_box("cube.geodef");
  const std::string out = dir_ + "/out.uns";
  setenv("GRIDBRICK_TEST_AVAILABLE_BYTES", "100000000", 1);
  const int status = run({"-geodef", cube, "-start", "1000", "1000", "1000", "-out", out, "-minsize", "0.2"});
  unsetenv("GRIDBRICK_TEST_AVAILABLE_BYTES");
  EXPECT_EQ(status, 2) << output_;
  EXPECT_NE(output_.find("the start grid (999 x 999 x 999 start cells) would need about"), std::string::npos) << output_;
  EXPECT_FALSE(exists(out));
}

// A material point in a gap thinner than the cells, even at the finest level, seeds nothing: every
// cell around it is cut and none has its centre on the point's side. The run says so and writes
// nothing, instead of filling the volume from elsewhere and reporting success. The octree and the
// pure-Cartesian grid each seed by their own walk; both name the point that is to move (its name
// differs from its family's in the fixture, so that the two are told apart).
TEST_F(BadInput, MaterialPointWithoutACellIsAnError) {
  const std::string out = dir_ + "/out.uns", cart = dir_ + "/out.cart";
  const std::string model = GB_TEST_DATA_DIR "/geodef/lost_seed_nested.geodef";
  struct lost_seed_case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  };
  const lost_seed_case cases[] = {
      {"octree", {"-geodef", model, "-minsize", "1", "-out", out}, "a material point inside the mesh region found no cell"},
      {"pure-Cartesian grid", {"-pure_cart", "-geodef", model, "-minsize", "1", "-cart", cart},
       "a material point inside the grid lies in a cut cell"},
      {"pure-Cartesian cells as elements",
       {"-pure_cart", "-geodef", model, "-minsize", "1", "-cart_uns", "-out", out},
       "a material point inside the grid lies in a cut cell"},
  };
  for (const lost_seed_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.args), 1) << output_;
    EXPECT_NE(output_.find(c.message), std::string::npos) << output_;
    EXPECT_NE(output_.find("(INTAKE, family FLUID"), std::string::npos) << output_;
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(exists(cart));
  }
}

// A model without triangles stops where its box is refused: no grid is built over no box.
TEST_F(BadInput, ModelWithoutTrianglesStopsBeforeTheGrid) {
  const std::string empty = text_file("empty.geodef", "return\n");
  const std::string out = dir_ + "/out.uns";
  EXPECT_EQ(run({"-geodef", empty, "-out", out, "-minsize", "0.2"}), 1) << output_;
  EXPECT_NE(output_.find("there is nothing to mesh"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("Ref. level"), std::string::npos) << output_;
  EXPECT_FALSE(exists(out));
}

}  // namespace
}  // namespace gridbrick
