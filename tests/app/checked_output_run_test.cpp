// End-to-end runs whose mesh is checked before it is written: the sample in a cylindrical system
// about its long axis (-csys), and -inflate on a host mesh given with -uns (a wrapfit result of
// the sample, or a piece of one). Each writes a valid mesh, or names what is wrong and writes nothing.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh_file_checker.h"
#include "program_run.h"

namespace gridbrick {
namespace {

// A run whose mesh is checked before it is written: exit 0 with a valid file (but for the checks
// allowed, which the road leaves by design), or exit 1 with the check's message and no file.
void expect_valid_or_refused(int rc, const std::string& out, const std::string& output,
                             const std::vector<std::string>& allowed = {}) {
  struct stat st;
  const bool written = stat(out.c_str(), &st) == 0;
  if (rc == 0) {
    ASSERT_TRUE(written);
    const mesh_check::report r = mesh_check::check_file(out);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_EQ(r.non_positive, 0);
    for (const std::string& f : r.failures)
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), f), allowed.end()) << f;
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
  // With -conformal the couplings of the cylindrical cells are made too (the run judges the
  // mesh, never an assertion).
  // The finest level was read off the angle axis in degrees too (360 as a length): -uniform
  // then split every cell down to it and never ended.
  const std::string model = sample_with_system();
  for (const char* mode : {"plain", "-conformal", "-uniform"}) {
    SCOPED_TRACE(mode);
    const std::string out = path(std::string("cyl") + (mode[0] == '-' ? mode : "") + ".uns");
    std::vector<std::string> args = {"-csys", "cyl", "-geodef", model, "-minsize", "0.5", "-out", out, "-ncpus", "1"};
    if (mode[0] == '-') args.push_back(mode);
    const int rc = run(args);
    EXPECT_EQ(output_.find("Could not allocate"), std::string::npos) << output_;
    EXPECT_EQ(output_.find("assertion failed"), std::string::npos) << output_;
    if (std::string(mode) != "-conformal") {
      EXPECT_EQ(rc, 0) << output_;
    }
    // Without -conformal the level steps are left unjoined, as in a Cartesian grid.
    expect_valid_or_refused(rc, out, output_, {"hanging_faces"});
  }
}

TEST_F(CylindricalRun, TheAxisCellsAreWedgesAndFinerCellsMeetTheFacesOfCoarserOnes) {
  // The grid's radius began a little below 0 (the box was widened), so the cells on the axis
  // folded across it; the finer cells' nodes on a coarser cell's arcs left gaps at every level
  // step. The axis is one node per height, its cells wedges, and the level steps close.
  const std::string model = sample_with_system();
  for (const char* size : {"0.3"}) {
    SCOPED_TRACE(size);
    const std::string out = path(std::string("cyl_axis_") + size + ".uns");
    ASSERT_EQ(run({"-csys", "cyl", "-geodef", model, "-minsize", size, "-out", out, "-ncpus", "1"}), 0) << output_;
    const mesh_check::report r = mesh_check::check_file(out);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_EQ(r.non_positive, 0);
    EXPECT_EQ(r.audit.open_faces.n, 0);
    EXPECT_EQ(r.audit.unused_nodes.n, 0);
    EXPECT_GT(r.audit.hanging_faces.n, 0);  // a graded grid: the level steps are there, and close
    EXPECT_GT(r.count.at(PENTA_6), 0);
    // The axis of the system (y = z = 1) holds one node per height.
    std::vector<double> on_axis;
    for (const vec3& p : r.nodes)
      if (std::hypot(p[1] - 1.0, p[2] - 1.0) < 1e-9) on_axis.push_back(p[0]);
    ASSERT_FALSE(on_axis.empty());
    std::sort(on_axis.begin(), on_axis.end());
    EXPECT_EQ(std::adjacent_find(on_axis.begin(), on_axis.end()), on_axis.end());
    // The fluid is the box (16) less the cube and the sphere, met within the cells the walls cut.
    EXPECT_NEAR(r.volume, 15.3, 0.6);
  }
}

TEST_F(CylindricalRun, ConformalLevelStepsAreCoupledAtTheSeamAndAtTheAxis) {
  // At the end of the circle a finer face's corner reads as angle 0: the faces there were taken
  // for no piece of their coarse face, the cells round the seam did not sort and the couplings
  // named the wrong faces (the run refused 480 invalid couplings). On the axis the level steps
  // are triangles, which no grid of nodes holds: they were left unjoined.
  const std::string out = path("cyl_conformal.uns");
  ASSERT_EQ(run({"-csys", "cyl", "-conformal", "-geodef", sample_with_system(), "-minsize", "0.4", "-out", out, "-ncpus",
                 "1"}),
            0)
      << output_;
  EXPECT_EQ(output_.find("internal error"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("error in add coupling"), std::string::npos) << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_TRUE(r.failures.empty()) << r.failures.front();
  EXPECT_EQ(r.non_positive, 0);
  EXPECT_EQ(r.bad_couplings, 0);
  EXPECT_EQ(r.audit.hanging_faces.n, 0);
  EXPECT_GT(r.audit.n_couplings, 0);  // the level steps are there, joined
  EXPECT_GT(r.face_couplings, 0);     // those at the axis face by face
  EXPECT_NEAR(r.volume, 15.3, 0.6);
}

TEST_F(CylindricalRun, AShrinkWrapEnvelopeInTheSystemIsClosed) {
  // The staircase of a cylindrical grid is quads only (its corners on the axis stay apart): the
  // region walk never meets a triangle of the axis.
  const std::string out = path("cyl_wrap.uns");
  ASSERT_EQ(run({"-shrinkwrap", "-csys", "cyl", "-geodef", sample_with_system(), "-minsize", "0.5", "-out", out, "-ncpus",
                 "1"}),
            0)
      << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_TRUE(r.failures.empty()) << r.failures.front();
  EXPECT_EQ(r.free_edges, 0);
  EXPECT_EQ(r.crowded_edges, 0);
  EXPECT_EQ(r.misoriented_edges, 0);
  EXPECT_EQ(r.self_intersections, 0);
  EXPECT_GT(r.enclosed_volume, 0);
}

TEST_F(CylindricalRun, ABoxStartingAtANegativeRadiusIsRefused) {
  const std::string out = path("cyl_negative.uns");
  EXPECT_EQ(run({"-csys", "cyl", "-geodef", sample_with_system(), "-bbox", "-0.5", "-180", "-2.1", "1.6", "180", "2.1",
                 "-minsize", "0.5", "-out", out, "-ncpus", "1"}),
            1);
  EXPECT_NE(output_.find("a radius is never negative"), std::string::npos) << output_;
  struct stat st;
  EXPECT_NE(stat(out.c_str(), &st), 0);
}

TEST_F(OffsetLayerHost, TheLayersOnBothSidesOfAGapOneElementAcrossLeaveItsElementsPositive) {
  // Two blocks 0.01 apart in a box, cells of 0.2: the host's elements in the gap have a wall on
  // either side, both walls' partners moved half the element into it, and the element between
  // them was flattened to nothing (53 non-positive).
  const std::string model = path("thin_gap.geodef");
  {
    std::ofstream out(model);
    auto block = [&](const char* name, double x0, double y0, double z0, double x1, double y1, double z1) {
      out << "define_surface name " << name << " family " << name << " tetra_size 0.5\n"
          << "unstruct_mesh n_points 8 n_triangles 12\n";
      const double p[8][3] = {{x0, y0, z0}, {x0, y1, z1}, {x0, y1, z0}, {x0, y0, z1},
                              {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}};
      for (const auto& q : p) out << q[0] << " " << q[1] << " " << q[2] << "\n";
      out << "0 1 2\n0 3 1\n4 5 6\n4 6 7\n0 7 3\n0 4 7\n2 1 6\n2 6 5\n0 5 4\n0 2 5\n3 7 6\n3 6 1\n";
    };
    out << "set_triangulation_tolerance 0.001\n";
    block("FARFIELD", -1, -1, -1, 1, 1, 1);
    block("LEFT", -0.5, -0.3, -0.3, -0.005, 0.3, 0.3);
    block("RIGHT", 0.005, -0.3, -0.3, 0.5, 0.3, 0.3);
    out << "material_point -0.9 -0.9 -0.9 name FLUID family FLUID\ndefine_model 0.5\nreturn\n";
  }
  const std::string host = path("gap_host.uns");
  ASSERT_EQ(run({"-uniform", "-bodyfit", "-geodef", model, "-minsize", "0.2", "-out", host, "-ncpus", "1"}), 0)
      << output_;
  const std::string out = path("gap_layer.uns");
  ASSERT_EQ(run({"-inflate", "2", "-uns", host, "-out", out}), 0) << output_;
  expect_valid_or_refused(0, out, output_);
}

TEST_F(OffsetLayerHost, TheLayerOverTheBoxCornersIsWrittenValid) {
  // With -inflate 2 the outer box gets a layer too; at its convex edges and corners a layer
  // hexahedron's partner corner moves off along the bisector, and the one corner its turn was
  // read from folded: the element was made inside out (60 of them on this host).
  const std::string host = path("host.uns");
  ASSERT_EQ(run({"-uniform", "-bodyfit", "-geodef", std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef", "-minsize",
                 "0.5", "-out", host, "-ncpus", "1"}),
            0)
      << output_;
  for (const char* type : {"1", "2"}) {
    SCOPED_TRACE(std::string("-inflate ") + type);
    const std::string out = path(std::string("layer") + type + ".uns");
    ASSERT_EQ(run({"-inflate", type, "-uns", host, "-out", out}), 0) << output_;
    expect_valid_or_refused(0, out, output_);
  }
}

TEST_F(OffsetLayerHost, AnElementWithMostCornersOnABentWallIsNotLeftFoldedByTheirOffsets) {
  // 301 hexahedra cut from the sample's wrapfit mesh at 0.05 around one beside the sphere with
  // seven corners on the wall: the offsets of those corners ran into each other and folded it,
  // no smoothing of its one inner corner unfolded it, and the run refused the layer.
  const std::string out = path("bend_layer.uns");
  ASSERT_EQ(run({"-inflate", "2", "-uns", GB_TEST_DATA_DIR "/uns/offset_layer_bend.uns", "-out", out}), 0) << output_;
  expect_valid_or_refused(0, out, output_);
}

}  // namespace
}  // namespace gridbrick
