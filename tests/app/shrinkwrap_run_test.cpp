// End-to-end runs of gridbrick -shrinkwrap: the envelope read back from the written file (only
// QUAD_4 and TRI_3, every edge in exactly two faces, nodes on the geometry, families of the
// surfaces), the shells the material points keep, -mtype 1, runs without -out or with an
// unwritable one, and the same file for every thread count.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model_shapes.h"
#include "program_run.h"
#include "mesh_file_checker.h"
#include "models/faceted.h"
#include "models/spheres.h"

extern char** environ;

namespace gridbrick {
namespace {

// A body of the model: a lat-long sphere, an axis-aligned box, or a box without its top (z max)
// side.
enum class shape { sphere, box, open_box };

struct wrap_body {
  shape kind;
  double c[3];
  double r;  // sphere radius, or half the box side
  const char* family;
};

bool file_exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

class ShrinkwrapRun : public test::gridbrick_run_test {
 protected:
  ShrinkwrapRun() : gridbrick_run_test("gb_sw_run") {}
  // Writes the model and keeps its triangles for the distance checks.
  std::string model(const std::string& name, const std::vector<wrap_body>& bodies, const char* extra) {
    const std::string p = path(name);
    std::ofstream o(p);
    o.precision(15);
    o << "set_triangulation_tolerance 0.001\n";
    triangles_.tris.clear();
    int k = 0;
    for (const wrap_body& b : bodies) {
      o << "define_surface name S" << k++ << " family " << b.family << " tetra_size 0.1\n";
      std::vector<vec3> pts;
      std::vector<std::array<int, 3>> tris;
      if (b.kind == shape::sphere) {
        test::add_lat_long_sphere(b.c, b.r, pts, tris);
      } else {
        // An open box leaves its z max side out.
        test::add_box(b.c, b.r, pts, tris, b.kind == shape::open_box ? 1 : -1);
      }
      o << "unstruct_mesh n_points " << pts.size() << " n_triangles " << tris.size() << "\n";
      for (const vec3& x : pts) o << x[0] << " " << x[1] << " " << x[2] << "\n";
      for (const auto& t : tris) {
        o << t[0] << " " << t[1] << " " << t[2] << "\n";
        triangles_.tris.push_back({pts[size_t(t[0])], pts[size_t(t[1])], pts[size_t(t[2])]});
      }
    }
    if (extra) o << extra;
    o << "return\n";
    return p;
  }
  mesh_check::model_triangles triangles_;
};

const wrap_body unit_sphere{shape::sphere, {0, 0, 0}, 1.0, "SPH"};
// The surfaces ask for 0.1: the cells of the two-unit model box reach 2 / 32.
constexpr double finest_cell = 2.0 / 32;

// The envelope is a closed, consistently turned surface of quads and triangles only.
// named: every face has a named family (those of the model or of the -uns surface).
void expect_closed_envelope(const mesh_check::report& r, const std::string& what, bool named = true) {
  ASSERT_TRUE(r.read) << what << ": " << r.error;
  int others = 0;
  for (const auto& [type, n] : r.count)
    if (type != QUAD_4 && type != TRI_3) others += n;
  EXPECT_EQ(others, 0) << what;
  EXPECT_GT(r.of(QUAD_4) + r.of(TRI_3), 0) << what;
  EXPECT_EQ(r.free_edges, 0) << what;
  EXPECT_EQ(r.crowded_edges, 0) << what;
  // One way round, normals out of the wrapped volume, and nowhere through itself.
  EXPECT_EQ(r.misoriented_edges, 0) << what;
  EXPECT_GT(r.enclosed_volume, 0) << what;
  EXPECT_EQ(r.self_intersections, 0) << what;
  if (named) {
    EXPECT_EQ(r.unnamed_family, 0) << what;
  }
}

TEST_F(ShrinkwrapRun, WrapsSphereCubeAndOpenBoxInClosedEnvelopes) {
  struct wrap_case {
    const char* name;
    wrap_body body;
    // Largest node distance from the geometry, in finest cells. A smooth body comes within a
    // tenth; at the sharp edges of a box that has no model curves the face mean keeps rounding
    // the envelope by the quarter the last blend leaves it. Walls of no thickness, wrapped on
    // both sides, keep the two sides apart: where the smoothing pulled them through each other
    // they go back to the staircase, up to the cells there away.
    double tolerance;
  };
  const wrap_case cases[] = {
      {"sphere", unit_sphere, 0.1},
      {"cube", {shape::box, {0, 0, 0}, 1.0, "CUBE"}, 0.25},
      {"open_box", {shape::open_box, {0, 0, 0}, 1.0, "OPEN"}, 2.0},
  };
  for (const wrap_case& c : cases) {
    const std::string geo = model(std::string(c.name) + ".geodef", {c.body}, nullptr);
    const std::string out = path(std::string(c.name) + ".uns");
    ASSERT_EQ(run({"-shrinkwrap", "-geodef", geo, "-minsize", "0.1", "-out", out}), 0) << c.name << "\n" << output_;
    EXPECT_NE(output_.find("smoothing shrinkwrap envelope..."), std::string::npos) << c.name;
    EXPECT_NE(output_.find("Smoothing Iteration: 5..."), std::string::npos) << c.name;
    const mesh_check::report r = mesh_check::check_file(out, &triangles_);
    expect_closed_envelope(r, c.name);
    EXPECT_LT(r.boundary_distance, c.tolerance * finest_cell) << c.name;
    // The faces carry the family of the surface under them.
    EXPECT_GT(r.shell_families.count(c.body.family), 0u) << c.name;
  }
}

TEST_F(ShrinkwrapRun, FullBlendPutsEveryNodeOnTheGeometry) {
  const std::string geo = model("s.geodef", {unit_sphere}, nullptr);
  const std::string out = path("s.uns");
  ASSERT_EQ(run({"-shrinkwrap", "-geodef", geo, "-minsize", "0.1", "-proj", "1", "-out", out}), 0) << output_;
  const mesh_check::report r = mesh_check::check_file(out, &triangles_);
  expect_closed_envelope(r, "proj 1");
  EXPECT_LT(r.boundary_distance, 2e-6);
}

TEST_F(ShrinkwrapRun, MaterialPointsChooseTheShellsOfAHollowBox) {
  // An outer box with an inner box inside it: two staircase shells around each wall.
  const std::vector<wrap_body> hollow = {{shape::box, {0, 0, 0}, 1.0, "OUTER"}, {shape::box, {0, 0, 0}, 0.5, "INNER"}};
  struct shell_case {
    const char* name;
    const char* points;
    bool outer, inner;
  };
  const shell_case cases[] = {
      {"none", nullptr, true, false},
      {"both", "material_point 1.5 0 0 name OUT family FLUIDA\nmaterial_point 0.25 0 0 name IN family FLUIDB\n", true,
       true},
      {"orfn_only", "material_point 1.5 0 0 name OUT family ORFN\n", false, false},
  };
  for (const shell_case& c : cases) {
    const std::string geo = model(std::string(c.name) + ".geodef", hollow, c.points);
    const std::string out = path(std::string(c.name) + ".uns");
    const int rc = run({"-shrinkwrap", "-geodef", geo, "-minsize", "0.1", "-bbox", "-2", "-2", "-2", "2", "2", "2",
                        "-out", out});
    ASSERT_EQ(rc, 0) << c.name << "\n" << output_;
    const mesh_check::report r = mesh_check::check_file(out, &triangles_);
    ASSERT_TRUE(r.read) << c.name << ": " << r.error;
    bool near_outer = false, near_inner = false;
    for (const vec3& p : r.nodes) {
      const double m = std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
      if (m > 0.8) near_outer = true;
      if (m < 0.7) near_inner = true;
    }
    EXPECT_EQ(r.free_edges, 0) << c.name;
    EXPECT_EQ(r.misoriented_edges, 0) << c.name;
    EXPECT_EQ(near_outer, c.outer) << c.name << "\n" << output_;
    EXPECT_EQ(near_inner, c.inner) << c.name;
    if (!c.outer && !c.inner) {
      EXPECT_EQ(r.of(QUAD_4) + r.of(TRI_3), 0) << c.name;
    }
  }
}

TEST_F(ShrinkwrapRun, AllTriangleEnvelope) {
  const std::string geo = model("s.geodef", {unit_sphere}, nullptr);
  const std::string out = path("s.uns");
  ASSERT_EQ(run({"-shrinkwrap", "-geodef", geo, "-minsize", "0.1", "-mtype", "1", "-out", out}), 0) << output_;
  const mesh_check::report r = mesh_check::check_file(out, &triangles_);
  expect_closed_envelope(r, "mtype 1");
  EXPECT_EQ(r.of(QUAD_4), 0);
  EXPECT_GT(r.of(TRI_3), 0);
}

TEST_F(ShrinkwrapRun, WritesNothingWithoutOutputAndFailsOnAnUnwritableOne) {
  const std::string geo = model("s.geodef", {unit_sphere}, nullptr);
  EXPECT_EQ(run({"-shrinkwrap", "-geodef", geo, "-minsize", "0.2"}), 0) << output_;
  EXPECT_EQ(output_.find("Writing uns domain file"), std::string::npos);
  const std::string bad = dir_ + "/no_such_dir/sw.uns";
  EXPECT_NE(run({"-shrinkwrap", "-geodef", geo, "-minsize", "0.2", "-out", bad}), 0) << output_;
  EXPECT_FALSE(file_exists(bad));
}

TEST_F(ShrinkwrapRun, SurfaceReadWithUnsStaysOutOfTheEnvelope) {
  // The -uns surface is read into the current mesh; only the envelope may be written.
  bench_models::triangle_soup soup;
  const double c[3] = {0, 0, 0};
  bench_models::add_lat_long_sphere(soup, c, 1.0, 40, 1);
  const int input_triangles = static_cast<int>(soup.tri.size() / 3);
  const std::string in = path("sphere.uns"), out = path("sw.uns");
  ASSERT_EQ(bench_models::write_domain_file(std::move(soup), in.c_str()), 0);
  ASSERT_EQ(run({"-shrinkwrap", "-uns", in, "-ref", "4", "-out", out}), 0) << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  expect_closed_envelope(r, "-uns");
  EXPECT_GT(r.of(QUAD_4), 0);
  EXPECT_LT(r.of(TRI_3), input_triangles / 4);
}

TEST_F(ShrinkwrapRun, SameFileForEveryThreadCount) {
  const std::string geo = model("s.geodef", {unit_sphere}, nullptr);
  const std::string one = path("one.uns");
  ASSERT_EQ(run({"-shrinkwrap", "-geodef", geo, "-minsize", "0.1", "-ncpus", "1", "-out", one}), 0) << output_;
  for (const char* threads : {"2", "4", "8"}) {
    const std::string out = path(std::string("t") + threads + ".uns");
    ASSERT_EQ(run({"-shrinkwrap", "-geodef", geo, "-minsize", "0.1", "-ncpus", threads, "-out", out}), 0) << output_;
    EXPECT_TRUE(mesh_check::same_but_time_stamp(one, out)) << "-ncpus " << threads;
  }
}

}  // namespace
}  // namespace gridbrick
