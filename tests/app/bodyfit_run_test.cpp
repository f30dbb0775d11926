// End-to-end runs of gridbrick -bodyfit: the dual road (-conformal at ratio 2) on a cube and on a
// sphere, the written file read back by the mesh checker, and the runs that must fail.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model_shapes.h"
#include "models/dense_body.h"
#include "models/geodef_writer.h"
#include "models/spheres.h"
#include "models/sweep_shapes.h"
#include "program_run.h"
#include "mesh/element_type.h"
#include "mesh_file_checker.h"

extern char** environ;

namespace gridbrick {
namespace {

// The audit's failures of a file in one line, for a failed expectation.
std::string failures_of(const mesh_check::report& r) {
  std::string failed;
  for (const std::string& f : r.failures) failed += f + " ";
  return failed;
}

struct bf_body {
  bool sphere;
  double c[3];
  double r;  // sphere radius, or half the box side
  const char* family;
};

class BodyfitRun : public test::gridbrick_run_test {
 protected:
  BodyfitRun() : gridbrick_run_test("gb_bodyfit_run") {}
  static bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }
  // The whole audit of a written domain file, the solver's quality measures too.
  static mesh_audit quality_audit(const std::string& file) {
    mesh_view view;
    std::string error;
    if (mesh_view_from_domain_file(file.c_str(), view, &error) != 0) ADD_FAILURE() << file << ": " << error;
    audit_options options;
    options.quality = true;
    return audit_mesh(view, options);
  }
  // The bodies as a geodef file, and their triangles for the boundary distance.
  std::string model(const std::string& name, const std::vector<bf_body>& bodies, mesh_check::model_triangles* tris) {
    const std::string p = path(name);
    std::ofstream o(p);
    o.precision(12);
    o << "set_triangulation_tolerance 0.001\n";
    int k = 0;
    for (const bf_body& b : bodies) {
      o << "define_surface name S" << k++ << " family " << b.family << " tetra_size 0.5\n";
      std::vector<vec3> pts;
      std::vector<std::array<int, 3>> t;
      if (b.sphere) {
        test::add_lat_long_sphere(b.c, b.r, pts, t);
      } else {
        test::add_box(b.c, b.r, pts, t);
      }
      o << "unstruct_mesh n_points " << pts.size() << " n_triangles " << t.size() << "\n";
      for (const vec3& q : pts) o << q[0] << " " << q[1] << " " << q[2] << "\n";
      for (const auto& tri : t) {
        o << tri[0] << " " << tri[1] << " " << tri[2] << "\n";
        if (tris) tris->tris.push_back({pts[static_cast<size_t>(tri[0])], pts[static_cast<size_t>(tri[1])],
                                        pts[static_cast<size_t>(tri[2])]});
      }
    }
    // The fluid between the box and the body.
    o << extra_ << "material_point 0.8 0.8 0.8 name FLUID family FLUID\n" << define_ << "\nreturn\n";
    return p;
  }
  // Lines the next model gets before its material point.
  std::string extra_;
  // The model's sizes line.
  std::string define_ = "define_model 0.5 natural_size 0.1";
  // The filler runs from the test's directory: its exchange files go there.
  void use_filler(const std::string& program) {
    setenv("CAVFILL_BIN", program.c_str(), 1);
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("CAVFILL_BIN");
    unsetenv("TMPDIR");
    gridbrick_run_test::TearDown();
  }
};

constexpr bf_body k_box = {false, {0, 0, 0}, 1.0, "FARFIELD"};

int count_of(const mesh_check::report& r, int type) { return r.count.count(type) ? r.count.at(type) : 0; }

// The quadrilateral shells of a written file whose corners do not run round them: the normals at
// two of their corners point opposite ways (twisted across a diagonal). -1 when the file does
// not read.
int twisted_quad_shells(const std::string& file) {
  mesh_view v;
  std::string why;
  if (mesh_view_from_domain_file(file.c_str(), v, &why) != 0) return -1;
  int twisted = 0;
  for (const mesh_view::section& s : v.sections) {
    if (s.type != QUAD_4) continue;
    for (long e = 0; e < s.size(); ++e) {
      vec3 p[4];
      for (int k = 0; k < 4; ++k) p[k] = v.nodes[static_cast<std::size_t>(s.nodes[static_cast<std::size_t>(4 * e + k)])];
      const vec3 first = (p[1] - p[0]).cross(p[3] - p[0]);
      bool turned = false;
      for (int k = 1; k < 4; ++k) turned = turned || (p[(k + 1) % 4] - p[k]).cross(p[(k + 3) % 4] - p[k]).dot(first) < 0;
      twisted += turned ? 1 : 0;
    }
  }
  return twisted;
}

// The nodes of a mesh in the box [-1, 1]^3 at least `from` out along some axis: each must lie on a
// box plane to the last bit. Answers how many there are.
int nodes_on_the_box(const mesh_check::report& r, double from) {
  int on_box = 0;
  for (const vec3& p : r.nodes) {
    double far = 0;
    for (int a = 0; a < 3; ++a) far = std::max(far, std::fabs(p[a]));
    if (far < from) continue;
    EXPECT_EQ(far, 1.0) << p[0] << " " << p[1] << " " << p[2];
    ++on_box;
  }
  return on_box;
}

// Both roads on a body in a box (the volume between them): the dual road (-conformal) and the
// morphing of the graded staircase. Hexahedra with nothing inverted, every family named, every
// volume face shared, on a shell or coupled, the boundary on the faceted surface and the enclosed
// volume.
TEST_F(BodyfitRun, BothRoadsMeshCubeAndSphere) {
  struct road_case {
    const char* name;
    bf_body body;
    double volume;
    double minsize;
    bool dual;
    std::vector<std::string> flags;
    // The boundary distance allowed, in finest cells.
    double distance;
  } cases[] = {
      {"dual cube", {false, {0.03, -0.02, 0.01}, 0.5, "CUBE"}, 8.0 - 1.0, 0.1, true, {"-conformal"}, 0.1},
      {"dual sphere", {true, {0.03, -0.02, 0.01}, 0.5, "SPH"}, 8.0 - 4.0 / 3.0 * M_PI * 0.125, 0.1, true,
       {"-conformal"}, 0.1},
      {"morphed cube", {false, {0.03, -0.02, 0.01}, 0.5, "CUBE"}, 8.0 - 1.0, 0.1, false, {}, 0.1},
      {"morphed sphere", {true, {0.03, -0.02, 0.01}, 0.5, "SPH"}, 8.0 - 4.0 / 3.0 * M_PI * 0.125, 0.1, false, {}, 0.1},
      // A conformal grid at ratio 3 has hanging nodes: it is morphed too.
      {"morphed ratio 3", {true, {0.03, -0.02, 0.01}, 0.5, "SPH"}, 8.0 - 4.0 / 3.0 * M_PI * 0.125, 0.1, false,
       {"-conformal", "-tratio", "3"}, 0.2},
  };
  for (const road_case& c : cases) {
    SCOPED_TRACE(c.name);
    mesh_check::model_triangles tris;
    const std::string geo = model(std::string(c.name) + ".geodef", {k_box, c.body}, &tris);
    const std::string out = path(std::string(c.name) + ".uns");
    std::vector<std::string> args = {"-bodyfit", "-geodef", geo, "-minsize", std::to_string(c.minsize), "-out", out};
    args.insert(args.begin() + 1, c.flags.begin(), c.flags.end());
    ASSERT_EQ(run(args), 0) << output_;
    const mesh_check::report r = mesh_check::check_file(out, &tris);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_GT(count_of(r, HEXA_8), 100);
    EXPECT_GT(count_of(r, QUAD_4), 0);
    std::string types;
    for (const auto& [type, n] : r.count) types += std::to_string(type) + ":" + std::to_string(n) + " ";
    // The morphing leaves a few folded hexahedra where the sphere bends across a cut cell, and
    // the sphere is held to a small share there. The dual road deletes the folded duals of nodes
    // with one uncut cell (45 on this sphere) and ends with none; the cube, whose cells are cut by
    // planes, has none on either road.
    if (c.body.sphere && !c.dual)
      EXPECT_LT(r.non_positive, count_of(r, HEXA_8) / 100) << types;
    else
      EXPECT_EQ(r.non_positive, 0) << types;
    if (c.dual && c.body.sphere)
      EXPECT_NE(output_.find("Num. of folded hexas deleted = "), std::string::npos) << output_;
    else
      EXPECT_EQ(output_.find("Num. of folded hexas deleted = "), std::string::npos) << output_;
    EXPECT_EQ(r.unnamed_family, 0);
    EXPECT_EQ(r.open_faces, 0);
    EXPECT_LT(r.boundary_distance, c.minsize * 0.5);
    // The finest cells are 2 / 64: the cube's shells end on its faces within a tenth of one on
    // both roads (the morphed corners go onto the cube's edges and corners, not onto one face).
    // The sphere's thin caps (two faces on the shell) are split so that their corners go onto it
    // (0.026 dual, 0.022 morphed, 0.017 at ratio 3 when they held them back); the pieces' inner
    // apices make room for the next corner, and a node no split lets go the whole way goes part
    // of it with splits (0.011 dual and morphed, 0.012 at ratio 3 without both). On the dual
    // sphere the last ones (0.0089) fold a quad of their own with three corners in a row: its
    // other corners go with them, sliding along the surface.
    EXPECT_LT(r.boundary_distance, c.distance * 2.0 / 64) << types;
    // The morphing pulls the boundary part of the way per pass (-proj) and has no sharp features
    // to hold the box's edges, so it keeps less of the volume than the dual road.
    EXPECT_NEAR(r.volume, c.volume, (c.dual ? 0.05 : 0.1) * c.volume);
  }
}

// A rod of n sides along z (flat ends closed by fans) in the box, as a geodef file; its volume.
double write_rod_model(const std::string& p, const double c[3], double r, double length, int n) {
  std::vector<vec3> pts;
  std::vector<std::array<int, 3>> box_tris;
  test::add_box(k_box.c, k_box.r, pts, box_tris);
  std::ofstream o(p);
  o.precision(12);
  o << "set_triangulation_tolerance 0.001\n";
  o << "define_surface name S0 family FARFIELD tetra_size 0.5\nunstruct_mesh n_points 8 n_triangles 12\n";
  for (const vec3& q : pts) o << q[0] << " " << q[1] << " " << q[2] << "\n";
  for (const auto& t : box_tris) o << t[0] << " " << t[1] << " " << t[2] << "\n";
  o << "define_surface name S1 family ROD tetra_size 0.5\nunstruct_mesh n_points " << 2 + 2 * n << " n_triangles "
    << 4 * n << "\n";
  const double z0 = c[2] - 0.5 * length, z1 = c[2] + 0.5 * length;
  o << c[0] << " " << c[1] << " " << z0 << "\n" << c[0] << " " << c[1] << " " << z1 << "\n";
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n, x = c[0] + r * std::cos(a), y = c[1] + r * std::sin(a);
    o << x << " " << y << " " << z0 << "\n" << x << " " << y << " " << z1 << "\n";
  }
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n, b0 = 2 + 2 * i, t0 = b0 + 1, b1 = 2 + 2 * j, t1 = b1 + 1;
    o << "0 " << b1 << " " << b0 << "\n1 " << t0 << " " << t1 << "\n";
    o << b0 << " " << b1 << " " << t1 << "\n" << b0 << " " << t1 << " " << t0 << "\n";
  }
  o << "material_point -0.9 -0.9 -0.9 name FLUID family FLUID\ndefine_model 0.5\nreturn\n";
  return 0.5 * n * r * r * std::sin(2 * M_PI / n) * length;
}

// Rods with flat ends off the grid planes: at their rims and along their sides nodes just inside
// get hexahedra with most corners on the surface, some folded at their first corner. Turned by
// that corner alone (when made, or after the repairs), such a hexahedron ran the same way as its
// neighbours on their shared faces, and the passes after it left open faces or inverted elements
// there, and the run refused its mesh. Kept in the order of their cells, they are untangled or
// mended with the rest.
TEST_F(BodyfitRun, DualRoadMeshesFlatEndedRodsOffTheGridPlanes) {
  const struct {
    const char* name;
    double c[3];
    double r, length;
    int n;
    const char* minsize;
  } rods[] = {
      {"rod of 32 sides", {0.1, -0.05, 0.2}, 0.3, 1.0, 32, "0.07"},
      {"rod of 24 sides", {0.021, 0.013, 0.017}, 0.5, 0.9, 24, "0.08"},
      {"rod of 24 sides off centre", {0.2, 0.1, -0.15}, 0.35, 0.9, 24, "0.08"},
  };
  for (const auto& rod : rods) {
    SCOPED_TRACE(rod.name);
    const std::string geo = path(std::string(rod.name) + ".geodef");
    const double body = write_rod_model(geo, rod.c, rod.r, rod.length, rod.n);
    const std::string out = path(std::string(rod.name) + ".uns");
    ASSERT_EQ(run({"-bodyfit", "-conformal", "-geodef", geo, "-minsize", rod.minsize, "-out", out}), 0) << output_;
    const mesh_check::report r = mesh_check::check_file(out, nullptr);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_EQ(r.non_positive, 0);
    EXPECT_EQ(r.open_faces, 0);
    EXPECT_TRUE(r.failures.empty()) << failures_of(r);
    EXPECT_NEAR(r.volume, 8.0 - body, 0.05 * (8.0 - body));
  }
}

// Bars run along the cube's and the box's 12 edges each, and one point sits at each of their 8
// corners.
// The sample's root cell reaches far beyond its box, and nothing is meshed inside its bodies: once
// the material point has its seed, the cells no seed can reach are not split (only those beside a
// kept cell, whose pieces shape its faces), so no level holds more cells than the finest one. Before,
// every such cell was split down to the last level and dropped there (four times the finest count
// at the level before it). The mesh stays whole on both roads.
TEST_F(BodyfitRun, CellsNoMaterialReachesAreNotSplit) {
  const std::string geo = std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef";
  for (const bool dual : {false, true}) {
    SCOPED_TRACE(dual ? "dual" : "morphing");
    const std::string out = path(dual ? "dual.uns" : "morphed.uns");
    std::vector<std::string> args = {"-bodyfit", "-geodef", geo, "-minsize", "0.1", "-out", out};
    if (dual) args.insert(args.begin() + 1, "-conformal");
    ASSERT_EQ(run(args), 0) << output_;
    // The count of each level is the first "Num. cells" after its heading.
    std::vector<long> per_level;
    std::istringstream log(output_);
    bool heading = false;
    for (std::string line; std::getline(log, line);) {
      if (line.find("Ref. level =") != std::string::npos) heading = true;
      if (heading && line.rfind("Num. cells = ", 0) == 0) {
        per_level.push_back(std::stol(line.substr(13)));
        heading = false;
      }
    }
    ASSERT_GE(per_level.size(), 3u) << output_;
    for (size_t i = 0; i + 1 < per_level.size(); ++i) EXPECT_LE(per_level[i], per_level.back()) << "level " << i;
    const mesh_check::report r = mesh_check::check_file(out, nullptr);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_GT(count_of(r, HEXA_8), 1000);
    EXPECT_EQ(r.open_faces, 0);
    EXPECT_EQ(r.unnamed_family, 0);
  }
}

TEST_F(BodyfitRun, CubeDualMeshGetsFeatureBarsAndPoints) {
  const std::string geo = model("cube.geodef", {k_box, {false, {0.03, -0.02, 0.01}, 0.5, "CUBE"}}, nullptr);
  const std::string out = path("cube.uns");
  ASSERT_EQ(run({"-bodyfit", "-conformal", "-geodef", geo, "-minsize", "0.1", "-out", out}), 0) << output_;
  EXPECT_NE(output_.find("Point elements created = 16\n"), std::string::npos) << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_EQ(count_of(r, NODE), 16);
  // Several cell edges along each of the 24 feature edges.
  EXPECT_GT(count_of(r, BAR_2), 24);
}

// The threads give the file one thread gives, on both roads.
TEST_F(BodyfitRun, EveryThreadCountWritesTheSameFile) {
  const std::string geo = model("sphere.geodef", {k_box, {true, {0.03, -0.02, 0.01}, 0.5, "SPH"}}, nullptr);
  const char* counts[] = {"1", "2", "4", "8"};
  for (const bool dual : {true, false}) {
    SCOPED_TRACE(dual ? "dual" : "morphing");
    std::string bytes[4];
    for (int t = 0; t < 4; ++t) {
      const std::string out = path(std::string("t") + counts[t] + ".uns");
      std::vector<std::string> args = {"-bodyfit", "-geodef", geo, "-minsize", "0.15", "-ncpus", counts[t], "-out", out};
      if (dual) args.insert(args.begin() + 1, "-conformal");
      ASSERT_EQ(run(args), 0) << output_;
      bytes[t] = mesh_check::bytes_but_time_stamp(out);
    }
    EXPECT_FALSE(bytes[0].empty());
    for (int t = 1; t < 4; ++t) EXPECT_EQ(bytes[0], bytes[t]) << "-ncpus " << counts[t];
  }
}

// Runs of one model write one file: the repair of multiple edges covers the faces it opens in the
// order it meets the elements, not in the order of their addresses (which change from run to run),
// on a case where the dual road deletes elements at multiple edges beside prisms and pyramids (the
// sample at 0.6: at 0.4 the fans of the four-cell nodes now leave no multiple edge). Eight runs in
// two processes of four, which CTest runs side by side: each run is long under the sanitizers.
class BodyfitRepeatedRuns : public BodyfitRun, public ::testing::WithParamInterface<int> {};

TEST_P(BodyfitRepeatedRuns, WriteTheSameFile) {
  const std::string geo = std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef";
  std::string first;
  for (int k = 0; k < 4; ++k) {
    const std::string out = path("again" + std::to_string(k) + ".uns");
    ASSERT_EQ(run({"-bodyfit", "-conformal", "-geodef", geo, "-minsize", "0.6", "-ncpus", "1", "-out", out}), 0)
        << output_;
    ASSERT_NE(output_.find("elements attached to multiple edges deleted"), std::string::npos) << output_;
    const std::string bytes = mesh_check::bytes_but_time_stamp(out);
    ASSERT_FALSE(bytes.empty());
    if (k == 0)
      first = bytes;
    else
      EXPECT_EQ(bytes, first) << "run " << k + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(TwoProcesses, BodyfitRepeatedRuns, ::testing::Values(0, 1));

// Two materials, the fluid around the body (A) and the body's inside (B): the volume elements
// carry only those two families, on both roads.
TEST_F(BodyfitRun, TwoMaterialsGiveTheirTwoFamilies) {
  extra_ = "material_point 0.03 -0.02 0.01 name B family B\n";
  mesh_check::model_triangles tris;
  const std::string geo = model("two.geodef", {k_box, {true, {0.03, -0.02, 0.01}, 0.5, "SPH"}}, &tris);
  extra_.clear();
  for (const bool dual : {true, false}) {
    SCOPED_TRACE(dual ? "dual" : "morphing");
    const std::string out = path(dual ? "dual.uns" : "morphing.uns");
    std::vector<std::string> args = {"-bodyfit", "-geodef", geo, "-minsize", "0.1", "-out", out};
    if (dual) args.insert(args.begin() + 1, "-conformal");
    ASSERT_EQ(run(args), 0) << output_;
    const mesh_check::report r = mesh_check::check_file(out, &tris);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_EQ(r.volume_families, (std::set<std::string>{"B", "FLUID"}));
    EXPECT_EQ(r.unnamed_family, 0);
    EXPECT_EQ(r.open_faces, 0);
  }
}

// Runs that cannot give a body-fitted mesh end non-zero and leave no file: a material leak and an
// output path that cannot be written.
TEST_F(BodyfitRun, FailedRunsEndNonZeroWithoutAFile) {
  const std::string geo = model("sphere.geodef", {k_box, {true, {0.03, -0.02, 0.01}, 0.5, "SPH"}}, nullptr);
  const std::string leaky = path("leak.geodef");
  {
    std::ifstream in(geo);
    std::stringstream text;
    text << in.rdbuf();
    std::string body = text.str();
    const std::string fluid = "material_point 0.8 0.8 0.8 name FLUID family FLUID\n";
    const auto at = body.find(fluid);
    ASSERT_NE(at, std::string::npos);
    body.insert(at + fluid.size(), "material_point -0.8 -0.8 -0.8 name FLUID2 family FLUID2\n");
    std::ofstream o(leaky);
    o << body;
  }
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"leak", {"-bodyfit", "-conformal", "-geodef", leaky, "-minsize", "0.15"}, "Material leak"},
      {"morphing leak", {"-bodyfit", "-geodef", leaky, "-minsize", "0.15"}, "Material leak"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = path(std::string(c.name) + ".uns");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-out", out});
    EXPECT_NE(run(args), 0) << output_;
    EXPECT_NE(output_.find(c.message), std::string::npos) << output_;
    EXPECT_FALSE(exists(out));
  }
  const std::string blocked = path("no_such_dir") + "/bf.uns";
  EXPECT_NE(run({"-bodyfit", "-conformal", "-geodef", geo, "-minsize", "0.15", "-out", blocked}), 0) << output_;
  EXPECT_FALSE(exists(blocked));
  EXPECT_NE(run({"-bodyfit", "-geodef", geo, "-minsize", "0.15", "-out", blocked}), 0) << output_;
  EXPECT_FALSE(exists(blocked));
}

// Bodies only three cells across, their bad hexahedra replaced by pyramids and tetrahedra: the
// walls the fill leaves around them stretch up to two cells from the spheres, which every check of
// the elements passes. The run names the wall nodes off the geometry and writes nothing.
TEST_F(BodyfitRun, WallsLeftOffTheBodiesAreRefusedByTheirNodes) {
  std::vector<bf_body> bodies = {k_box};
  for (int k = 0; k < 4; ++k) bodies.push_back({true, {-0.6 + 0.4 * k, 0.03 * k, 0.0}, 0.15, "BALL"});
  define_ = "define_model 0.5";
  const std::string geo = model("balls.geodef", bodies, nullptr);
  const std::string out = path("balls.uns");
  EXPECT_EQ(run({"-bodyfit", "-create_pyramids", "-geodef", geo, "-minsize", "0.1", "-out", out}), 1) << output_;
  EXPECT_NE(output_.find("wall nodes off the geometry"), std::string::npos) << output_;
  EXPECT_FALSE(exists(out));
}

// A bumpy body of about `triangles` jittered triangles (radius 0.45, off the grid's planes) in the
// box [-1,1]^3, written as a model at `geodef`; its triangles for the checker and the fluid's volume.
struct bumpy_model {
  std::string geodef;
  mesh_check::model_triangles tris;
  double fluid = 0.0;
  bool written = false;
};

bumpy_model write_bumpy_body_in_box(const std::string& geodef, int triangles) {
  bench_models::triangle_soup box, body;
  (void)bench_models::add_plain_box(box, -1, -1, -1, 1, 1, 1, 1);
  bench_models::uniform_sequence jitter(20240601);
  bench_models::add_bumpy_body(body, jitter, triangles, 1);
  bench_models::place(body, 0, 0.45, 0.0123, 0, 0);
  bumpy_model m;
  m.geodef = geodef;
  m.fluid = 8.0 - std::fabs(bench_models::soup_volume(body, 0));
  for (const bench_models::triangle_soup* soup : {&box, &body})
    for (std::size_t t = 0; t + 2 < soup->tri.size(); t += 3) {
      std::array<vec3, 3> corners;
      for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t p = 3 * static_cast<std::size_t>(soup->tri[t + k]);
        corners[k] = vec3(soup->xyz[p], soup->xyz[p + 1], soup->xyz[p + 2]);
      }
      m.tris.tris.push_back(corners);
    }
  FILE* f = std::fopen(geodef.c_str(), "w");
  if (!f) return m;
  const bool bad = bench_models::write_geodef_header(f, 0.001) ||
                   bench_models::write_geodef_surface(f, box, "FARFIELD", "FARFIELD", 0.5) ||
                   bench_models::write_geodef_surface(f, body, "SCAN", "SCAN", 0.5) ||
                   bench_models::write_geodef_material_point(f, -0.9, -0.9, -0.9, "FLUID", "FLUID") ||
                   bench_models::write_geodef_end(f, 0.5);
  m.written = std::fclose(f) == 0 && !bad;
  return m;
}

// A bumpy body in the box at -minsize 0.1: its wall mixes cells of 0.2 and 0.1, the coarse
// corners there coupled to the hanging nodes of their finer neighbours. Held through the
// staircase smoothing, those corners kept patches of the wall on the staircase, up to 0.3 from
// the body (the fluid volume 1% short, or the run refused for wall nodes off the geometry). Freed,
// with their hanging nodes following, they bring the wall onto the body; so too under a buffer
// layer (-inflate 2), whose side couplings' middle nodes follow their freed corners.
TEST_F(BodyfitRun, MixedLevelWallOfABumpyBodyIsFittedAtItsCoarseCorners) {
  const bumpy_model m = write_bumpy_body_in_box(path("bumpy.geodef"), 3000);
  ASSERT_TRUE(m.written);
  const std::string& geo = m.geodef;
  const mesh_check::model_triangles& tris = m.tris;
  for (const char* layer : {"", "-inflate 2"}) {
    SCOPED_TRACE(layer);
    const std::string out = path(*layer ? "bumpy_layer.uns" : "bumpy.uns");
    std::vector<std::string> args = {"-bodyfit", "-geodef", geo, "-minsize", "0.1", "-out", out};
    if (*layer) args.insert(args.begin() + 1, {"-inflate", "2"});
    ASSERT_EQ(run(args), 0) << output_;
    if (*layer) {
      EXPECT_NE(output_.find("creating buffer layer...\n"), std::string::npos) << output_;
    }
    const mesh_check::report r = mesh_check::check_file(out, &tris);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_TRUE(r.failures.empty()) << failures_of(r);
    // Held, the coarse corners were up to 0.34 off; now within a fine cell (the wall's chords of
    // the bumps and the moves made part of the way leave the rest), the volume about 0.4% short.
    EXPECT_LT(r.boundary_distance, 0.1);
    EXPECT_NEAR(r.volume, m.fluid, 0.04);
  }
}

// The bumpy body on the dual road with an offset layer (-inflate 2) at 0.1: the dual mesh's wall
// touches itself along a few edges there, four layer shells round each. The layer elements of the
// four shared one side face, and one side of the edge folded over the other whatever the edge's
// ends' one direction (elements overlapping a neighbour: refused). The layer now thins to
// nothing at those edges.
TEST_F(BodyfitRun, OffsetLayerThinsToNothingWhereTheDualWallTouchesItselfAlongAnEdge) {
  const bumpy_model m = write_bumpy_body_in_box(path("bumpy.geodef"), 3000);
  ASSERT_TRUE(m.written);
  const std::string out = path("bumpy_offset.uns");
  ASSERT_EQ(run({"-bodyfit", "-conformal", "-inflate", "2", "-geodef", m.geodef, "-minsize", "0.1", "-out", out,
                 "-ncpus", "1"}),
            0)
      << output_;
  EXPECT_NE(output_.find("creating offset layer...\n"), std::string::npos) << output_;
  EXPECT_NE(output_.find("Num. of wall vertices where the offset layer thins to nothing = "), std::string::npos)
      << output_;
  EXPECT_EQ(output_.find("error in volume buffer layer element creation"), std::string::npos) << output_;
  const mesh_check::report r = mesh_check::check_file(out, &m.tris);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_TRUE(r.failures.empty()) << failures_of(r);
  EXPECT_EQ(r.non_positive, 0);
  EXPECT_EQ(r.open_faces, 0);
  EXPECT_LT(r.boundary_distance, 0.1);
  EXPECT_NEAR(r.volume, m.fluid, 0.04);
}

// A cube body at -minsize 0.25 with a density box of 0.05 over half of it: the conversion leaves
// couplings whose fine side the wall passes through (some of the fine cells across a coarse face
// are solid). The closure gave up the cells of such a side after the fitting, and their faces
// stayed walls where the staircase had them: up to 0.11 off the cube, the fluid 0.2% short. Given
// up before the fitting, they leave walls that are fitted with the rest.
TEST_F(BodyfitRun, WallsWhereAPartlyOpenCouplingIsGivenUpAreFittedToTheBody) {
  extra_ = "define_density_poly npnts 8 size 0.05\n0 -0.5 -0.5\n0.5 -0.5 -0.5\n0 0.5 -0.5\n0.5 0.5 -0.5\n"
           "0 -0.5 0.5\n0.5 -0.5 0.5\n0 0.5 0.5\n0.5 0.5 0.5\n";
  mesh_check::model_triangles tris;
  const bf_body cube = {false, {-0.3, 0, 0}, 0.3, "CUBE"};
  const std::string geo = model("partly_open.geodef", {k_box, cube}, &tris);
  extra_.clear();
  const std::string out = path("partly_open.uns");
  ASSERT_EQ(run({"-bodyfit", "-geodef", geo, "-minsize", "0.25", "-out", out}), 0) << output_;
  EXPECT_NE(output_.find("Num. of elements given up where a coupling's side is partly gone = "), std::string::npos)
      << output_;
  const mesh_check::report r = mesh_check::check_file(out, &tris);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_TRUE(r.failures.empty()) << failures_of(r);
  EXPECT_EQ(r.shell_families.count("BOUNDARY"), 0u);
  EXPECT_LT(r.boundary_distance, 0.05);
  EXPECT_NEAR(r.volume, 8.0 - 0.6 * 0.6 * 0.6, 0.005);
}

// Where a coupling's fine side is gone, its coarse face becomes a wall: the shells made there ran
// their corners round the face where a quadrilateral holds them bit-coded, and came out twisted
// across their diagonal (64 on the sample at 0.3), and the surface passes moved their corners off
// the body (15.080 of the model's 15.12). The -create_pyramids run gives those cells up before
// the fitting too: with the twisted shells its fill was refused, and held back after the fitting
// its walls stayed on the staircase (14.968 at 0.3, 15.006 at 0.19). At 0.19 the surface passes
// leave couplings partly open where the fill begins, whose coarse faces the filler took for walls
// across the finer ones (refused): they are settled before the fill.
TEST_F(BodyfitRun, ShellsOnTheCoarseFacesOfDroppedCouplingsRunRoundThem) {
  use_filler(CAVFILL_EXE);
  const std::string geo = std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef";
  // The -create_pyramids run at 0.3 is held to the plain run's volume in the test of its fill.
  for (const auto& [pyramids, size] : {std::pair{false, "0.3"}, std::pair{true, "0.19"}}) {
    SCOPED_TRACE(std::string(pyramids ? "-create_pyramids " : "plain ") + size);
    const std::string out = path("dropped.uns");
    std::vector<std::string> args = {"-bodyfit", "-geodef", geo, "-minsize", size, "-out", out};
    if (pyramids) args.insert(args.begin() + 1, "-create_pyramids");
    ASSERT_EQ(run(args), 0) << output_;
    EXPECT_NE(output_.find("Num. of couplings with one side left dropped = "), std::string::npos) << output_;
    EXPECT_EQ(twisted_quad_shells(out), 0);
    const mesh_check::report r = mesh_check::check_file(out);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_TRUE(r.failures.empty()) << failures_of(r);
    EXPECT_NEAR(r.volume, 15.12, 0.01);
  }
}

// -inflate 2 gives every named family a layer: one hexahedron under every boundary quad, the
// volume and the boundary kept.
TEST_F(BodyfitRun, InflateAddsOneLayerUnderEveryBoundaryQuad) {
  mesh_check::model_triangles tris;
  const std::string geo = model("cube.geodef", {k_box, {false, {0.03, -0.02, 0.01}, 0.5, "CUBE"}}, &tris);
  mesh_check::report r[2];
  for (int k = 0; k < 2; ++k) {
    const std::string out = path(k ? "layer.uns" : "plain.uns");
    std::vector<std::string> args = {"-bodyfit", "-conformal", "-geodef", geo, "-minsize", "0.1", "-out", out};
    if (k) args.insert(args.begin(), {"-inflate", "2"});
    ASSERT_EQ(run(args), 0) << output_;
    r[k] = mesh_check::check_file(out, &tris);
    ASSERT_TRUE(r[k].read) << r[k].error;
  }
  EXPECT_NE(output_.find("creating offset layer..."), std::string::npos);
  // The rings around the layer are smoothed by the Cartesian smoothing driver.
  EXPECT_EQ(output_.find("not available"), std::string::npos) << output_;
  EXPECT_EQ(count_of(r[1], HEXA_8), count_of(r[0], HEXA_8) + count_of(r[0], QUAD_4));
  EXPECT_EQ(count_of(r[1], QUAD_4), count_of(r[0], QUAD_4));
  EXPECT_EQ(r[1].open_faces, 0);
  EXPECT_EQ(r[1].unnamed_family, 0);
  EXPECT_NEAR(r[1].volume, r[0].volume, 1e-6 * r[0].volume);
  EXPECT_LT(r[1].boundary_distance, 0.05);
  EXPECT_LT(r[1].non_positive, count_of(r[1], HEXA_8) / 100);
  // -infproj pulls the layer onto the geometry, then two volume passes smooth the whole mesh.
  const std::string projected = path("projected.uns");
  ASSERT_EQ(run({"-inflate", "2", "-infproj", "-bodyfit", "-conformal", "-geodef", geo, "-minsize", "0.1", "-out",
                 projected}),
            0)
      << output_;
  EXPECT_NE(output_.find("\nsmoothing BFC mesh...\n"), std::string::npos) << output_;
  const mesh_check::report p = mesh_check::check_file(projected, &tris);
  ASSERT_TRUE(p.read) << p.error;
  EXPECT_EQ(count_of(p, HEXA_8), count_of(r[1], HEXA_8));
  // The projection moves the boundary onto the model: the volume stays close, the boundary on it.
  EXPECT_NEAR(p.volume, r[0].volume, 1e-3 * r[0].volume);
  EXPECT_LT(p.boundary_distance, 0.05);
  // The same layer on the mesh given as a host: only the offset layer runs.
  const std::string host = path("plain.uns");
  const std::string out = path("host_layer.uns");
  ASSERT_EQ(run({"-uns", host, "-inflate", "2", "-out", out}), 0) << output_;
  EXPECT_EQ(output_.find("Ref. level"), std::string::npos) << output_;
  const mesh_check::report h = mesh_check::check_file(out);
  ASSERT_TRUE(h.read) << h.error;
  EXPECT_EQ(count_of(h, HEXA_8), count_of(r[0], HEXA_8) + count_of(r[0], QUAD_4));
  EXPECT_EQ(h.open_faces, 0);
  EXPECT_NEAR(h.volume, r[0].volume, 1e-6 * r[0].volume);
}

// The layer over a cube with faces on grid planes and faces between them, at 0.1, on both roads.
// Morphing road (the buffer layer), the cube [0, 0.5] x [-0.25, 0.25]^2: where the face x = 0 meets
// the sides the fitted staircase turns back on itself within a cell (a wedge of about 36 degrees),
// beside coarser cells. Dual road (the offset layer), the cube [0, 0.5]^3: its three faces on grid
// planes meet the others at sharp turns of the dual wall, whose shells there include slivers with
// two corners on one point. Either way the layer vertices went by the sum of their volume edges,
// out through another wall face, and the layer hexahedra along those edges folded (refused: open
// faces, overlapping elements). The layer vertex now turns into the cone its wall faces see: one
// hexahedron under every shell.
TEST_F(BodyfitRun, LayerOverASharpStaircaseStepDoesNotFold) {
  struct step_case {
    const char* road;
    double centre[3];
    std::vector<std::string> flags;
    const char* layer;
  } cases[] = {
      {"buffer layer", {0.25, 0.0, 0.0}, {"-bodyfit"}, "creating buffer layer..."},
      {"offset layer", {0.25, 0.25, 0.25}, {"-bodyfit", "-conformal"}, "creating offset layer..."},
  };
  define_ = "define_model 0.5";
  for (const step_case& c : cases) {
    SCOPED_TRACE(c.road);
    mesh_check::model_triangles tris;
    const std::string geo = model("step.geodef", {k_box, {false, {c.centre[0], c.centre[1], c.centre[2]}, 0.25, "BODY"}},
                                  &tris);
    mesh_check::report r[2];
    for (int k = 0; k < 2; ++k) {
      const std::string out = path(k ? "layer.uns" : "plain.uns");
      std::vector<std::string> args = {"-geodef", geo, "-minsize", "0.1", "-out", out, "-ncpus", "1"};
      args.insert(args.begin(), c.flags.begin(), c.flags.end());
      if (k) args.insert(args.begin(), {"-inflate", "2"});
      ASSERT_EQ(run(args), 0) << output_;
      r[k] = mesh_check::check_file(out, &tris);
      ASSERT_TRUE(r[k].read) << r[k].error;
    }
    EXPECT_NE(output_.find(c.layer), std::string::npos) << output_;
    EXPECT_TRUE(r[1].failures.empty()) << failures_of(r[1]);
    EXPECT_EQ(r[1].non_positive, 0);
    // Without the layer, the dual road splits the cube's edges where a fine pyramid's apex lies on
    // a coarse edge (the layer run never has that apex), so only the buffer layer's plain run is
    // the same mesh under the layer.
    if (c.flags.size() == 1) {
      EXPECT_EQ(count_of(r[1], HEXA_8), count_of(r[0], HEXA_8) + count_of(r[0], QUAD_4));
    }
    // The box less the cube: 7.875.
    EXPECT_NEAR(r[1].volume, 7.875, 0.01);
  }
}

// A cube whose faces and edges lie on grid planes and lines at 0.05 ([0, 0.4] x [-0.2, 0.2]^2): the
// dual mesh puts several wall vertices on one point of its edges and corners, joined by shells
// collapsed to lines. Those vertices had no wall side to move off and got no layer partner, the
// layer elements over their shells were not made, and the wall opened along the edges (refused:
// elements meeting across a slit of zero thickness). They move with their neighbours on the wall:
// a layer element under every shell.
TEST_F(BodyfitRun, OffsetLayerCoversTheCollapsedShellsAlongEdgesOnGridLines) {
  define_ = "define_model 0.5";
  mesh_check::model_triangles tris;
  const std::string geo = model("edges.geodef", {k_box, {false, {0.2, 0.0, 0.0}, 0.2, "BODY"}}, &tris);
  const std::string out = path("layer.uns");
  ASSERT_EQ(run({"-inflate", "2", "-bodyfit", "-conformal", "-geodef", geo, "-minsize", "0.05", "-out", out, "-ncpus",
                 "1"}),
            0)
      << output_;
  EXPECT_NE(output_.find("creating offset layer..."), std::string::npos) << output_;
  EXPECT_EQ(output_.find("error in volume buffer layer element creation"), std::string::npos) << output_;
  const mesh_check::report r = mesh_check::check_file(out, &tris);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_TRUE(r.failures.empty()) << failures_of(r);
  EXPECT_EQ(r.non_positive, 0);
  // The box less the cube: 8 - 0.064.
  EXPECT_NEAR(r.volume, 7.936, 0.01);
}

// Two materials meeting at an interface the dual mesh does not wall off (the box split by an
// internal wall): -inflate 2 gives both one layer under the outer box. Extruded one material after
// the other, the first one's layer pulled its elements off the interface while the other's stayed
// on the box, and the interface opened along the whole rim of the wall (136 open faces, refused).
// At 0.05 a few shells of the first material on the wall lie on its tetrahedra only; their layer
// prisms took the run's default family, which names neither material, so the second material's
// extrusion counted them foreign, moved their corners onto its partners and flattened them onto
// the wall (open faces, refused).
TEST_F(BodyfitRun, LayersOfMaterialsMeetingAtAnInterfaceLeaveItClosed) {
  const std::string geo = std::string(GB_TEST_DATA_DIR) + "/geodef/two_materials_wall.geodef";
  for (const char* size : {"0.1", "0.05"}) {
    SCOPED_TRACE(size);
    mesh_check::report r[2];
    for (int k = 0; k < 2; ++k) {
      const std::string out = path(k ? "layer.uns" : "plain.uns");
      std::vector<std::string> args = {"-bodyfit", "-conformal", "-geodef", geo, "-minsize", size, "-out", out};
      if (k) args.insert(args.begin(), {"-inflate", "2"});
      ASSERT_EQ(run(args), 0) << output_;
      r[k] = mesh_check::check_file(out);
      ASSERT_TRUE(r[k].read) << r[k].error;
    }
    EXPECT_TRUE(r[1].failures.empty()) << failures_of(r[1]);
    EXPECT_EQ(r[1].volume_families, (std::set<std::string>{"A", "B"}));
    // One layer element under every shell of the box, on both sides of the interface. At 0.05 the
    // plain run is not the same mesh under the layer (its repairs after the fitting differ), so
    // the counts are compared at 0.1 only.
    if (std::string(size) == "0.1") {
      EXPECT_EQ(count_of(r[1], HEXA_8), count_of(r[0], HEXA_8) + count_of(r[0], QUAD_4));
      EXPECT_EQ(count_of(r[1], PENTA_6), count_of(r[0], PENTA_6) + count_of(r[0], TRI_3));
    }
    EXPECT_NEAR(r[1].volume, 8.0, 1e-6);
  }
}

// A cube in the box, every face on a grid plane of the -uniform grid: the fluid between them is
// two cells thick at 0.25, and a surface touches every cell of it, so the material point has no
// uncut cell to seed from. The cut cell that holds it, seen from it off the surfaces with a grid
// node clear of them, speaks for the fluid (the run was refused). At 0.5 the fluid is one cell
// thick, no grid node lies off the surfaces and the mesh about the nodes could not hold it: the
// point still seeds nothing, and the run says so (seeded, the fluid took the cube's volume too).
TEST_F(BodyfitRun, UniformGridSeedsAMaterialWhoseEveryCellIsCutWhereANodeIsClear) {
  const std::string geo = path("band.geodef");
  {
    std::ofstream o(geo);
    o << "set_triangulation_tolerance 0.001\n";
    for (const auto& [name, h] : {std::pair<const char*, double>{"FARFIELD", 1.0}, {"CUBE", 0.5}}) {
      o << "define_surface name " << name << " family " << name << " tetra_size 0.5\n"
        << "unstruct_mesh n_points 8 n_triangles 12\n";
      for (int c = 0; c < 8; ++c) o << (c & 1 ? h : -h) << " " << (c & 2 ? h : -h) << " " << (c & 4 ? h : -h) << "\n";
      const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
      for (const auto& q : quads) o << q[0] << " " << q[1] << " " << q[2] << "\n" << q[0] << " " << q[2] << " " << q[3] << "\n";
    }
    o << "material_point -0.9 -0.9 -0.9 name FLUID family FLUID\ndefine_model 0.5\nreturn\n";
  }
  const struct {
    const char* size;
    bool meshed;
  } cases[] = {{"0.25", true}, {"0.5", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string out = path(std::string("band_") + c.size + ".uns");
    const int rc = run({"-bodyfit", "-conformal", "-uniform", "-geodef", geo, "-minsize", c.size, "-out", out});
    if (!c.meshed) {
      EXPECT_EQ(rc, 1) << output_;
      EXPECT_NE(output_.find("lies in a cut cell at the finest level and seeds no volume (FLUID"), std::string::npos)
          << output_;
      EXPECT_FALSE(exists(out));
      continue;
    }
    ASSERT_EQ(rc, 0) << output_;
    const mesh_check::report r = mesh_check::check_file(out);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_TRUE(r.failures.empty()) << failures_of(r);
    EXPECT_EQ(r.volume_families, (std::set<std::string>{"FLUID"}));
    // The box less the cube.
    EXPECT_NEAR(r.volume, 7.0, 1e-6);
  }
}

// -create_pyramids on both roads: the bad hexahedra give way to pyramids and tetrahedra from the
// real filler, nothing inverted, nothing open; a filler that fails ends the run non-zero with the
// suggestion and no file, since the mesh has holes where the hexahedra were.
TEST_F(BodyfitRun, PyramidsReplaceBadHexahedraOnBothRoads) {
  const std::string geo = model("sphere.geodef", {k_box, {true, {0.03, -0.02, 0.01}, 0.5, "SPH"}}, nullptr);
  const std::string fake = path("fake_cavfill");
  std::ofstream(fake) << "#!/bin/sh\necho 'fake filler broke'\nexit 1\n";
  chmod(fake.c_str(), 0755);
  const struct {
    const char* name;
    std::vector<std::string> flags;
  } roads[] = {{"dual", {"-conformal"}}, {"morphing", {}}};
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    use_filler(CAVFILL_EXE);
    const std::string out = path(std::string(road.name) + ".uns");
    std::vector<std::string> args = {"-bodyfit", "-create_pyramids", "-geodef", geo, "-minsize", "0.1", "-out", out};
    args.insert(args.begin() + 1, road.flags.begin(), road.flags.end());
    const int rc = run(args);
    EXPECT_NE(output_.find("Running tetra fill command"), std::string::npos) << output_;
    // The split puts a pyramid's apex at its hexahedron's centre, and where the hexahedron's face
    // is warped the corner at the warp dips below zero. Such a mesh is not written: the run names
    // the folded elements and fails.
    if (rc != 0) {
      EXPECT_NE(output_.find("Error: the body-fitted mesh is not valid; it is not written:\n"), std::string::npos)
          << output_;
      EXPECT_NE(output_.find("inverted or flat volume elements (non_positive; first "), std::string::npos) << output_;
      EXPECT_FALSE(exists(out));
    } else {
      const mesh_check::report r = mesh_check::check_file(out);
      ASSERT_TRUE(r.read) << r.error;
      EXPECT_GT(count_of(r, PYRA_5), 0);
      EXPECT_GT(count_of(r, TETRA_4), 0);
      // A mesh written holds nothing folded.
      EXPECT_EQ(r.non_positive, 0);
      EXPECT_EQ(r.open_faces, 0);
      EXPECT_EQ(r.unnamed_family, 0);
    }

    use_filler(fake);
    const std::string failed = path(std::string(road.name) + "_failed.uns");
    args.back() = failed;
    EXPECT_NE(run(args), 0) << output_;
    EXPECT_NE(output_.find("Suggestion: check surface mesh for any penetrating/overlapping elements\n"),
              std::string::npos)
        << output_;
    EXPECT_FALSE(exists(failed));
  }
}

// The filler closes every region the walls it is given enclose; on the sample at 0.2 that took in
// the cube body's inside (0.512) as well as the bad hexahedra's holes, and the run wrote it. The
// pyramids and tetrahedra only take the place of the hexahedra they replace: the volume never
// passes that of the run without them (a body's inside taken in would add 0.512). It may fall
// short of it by what the walls at partly open couplings cost: the run without pyramids gives
// those couplings' cells up before the fitting and fits the walls they leave, the pyramids road
// still gives them up after it (their walls left on the staircase, under 1% of the volume here).
// Where the body-fitted boundary leaves part of a coarse cell's coupled side bare (the finer cells
// there went), the sample refused "tetra filling failed at all": at 0.3 the boundary shells on
// those pieces were taken for walls of the cavity, at 0.21 a pyramid on such a piece was taken
// for one resting on nothing and removed; either way the filler's walls did not close.
TEST_F(BodyfitRun, PyramidsFillTheHolesOfTheBadHexahedraAndNoBodysInside) {
  use_filler(CAVFILL_EXE);
  const std::string geo = std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef";
  for (const char* size : {"0.2", "0.21", "0.3"}) {
    SCOPED_TRACE(size);
    const std::string plain = path("plain.uns"), pyramids = path("pyramids.uns");
    ASSERT_EQ(run({"-bodyfit", "-geodef", geo, "-minsize", size, "-out", plain}), 0) << output_;
    ASSERT_EQ(run({"-bodyfit", "-create_pyramids", "-geodef", geo, "-minsize", size, "-out", pyramids}), 0) << output_;
    const mesh_check::report a = mesh_check::check_file(plain), b = mesh_check::check_file(pyramids);
    ASSERT_TRUE(a.read) << a.error;
    ASSERT_TRUE(b.read) << b.error;
    EXPECT_GT(count_of(b, TETRA_4), 0);
    EXPECT_EQ(b.failures, std::vector<std::string>{});
    EXPECT_LE(b.volume, a.volume + 1e-3 * a.volume);
    EXPECT_GE(b.volume, a.volume - 1e-2 * a.volume);
  }
}

// The dual road's -create_pyramids smooths the mesh before it deletes the bad hexahedra, and the
// pyramids and tetrahedra only take the place of the hexahedra they replace: every material keeps
// its volume. The box's edges have no curve in the model, only the feature bars the shell's bends
// gave (and none where two triangles meet): moved by that smoothing, their vertices left the
// edges, the projection put them on a face and the edges were cut off (at 0.125 7.826 of 7.875
// written with exit 0); at 0.1 the smoothing turned tetrahedra over and the filler was handed
// crossing walls (refused). Two materials split by an internal wall: the smoothing moved the vertices
// between them, pyramids and prisms of the dual mesh still marked from their making opened
// cavities across the wall, and the fill came back in a family of its own (refused, then 0.19 of
// the volume in no material). The L-shaped block at 0.1: the fitting brought two vertices of a cell
// split at a convex edge onto one point of that edge, the slit between them was handed to the
// filler as two walls meeting at two nodes there, and the fill was refused. The wedge at 0.1: the
// fitting put nodes of several cells on the wedge's corner a float's rounding apart, the slivers
// between them were handed to the filler as walls that cross, and the fill was refused. The wall at
// 0.05: the merge before the fill joined the nodes on the two sides of the internal wall where it
// meets the box, the covers of both sides then met the box's at one edge four times, and the
// multiple-edge repair after the fill took the elements there away (A 4.359 of 4.4, exit 0). The
// L-shaped block at 0.05: on the box's convex edges the fitting left slits one point at one end
// (two nodes there) and about a tenth of a cell open at the other; the merge joined the two nodes
// alone, the slit's covers still differed in their far corners, four shells met at one edge, the
// multiple-edge repair after the fill took the elements there away and their neighbours were left
// meeting across the slit (refused).
TEST_F(BodyfitRun, DualRoadPyramidsKeepTheEdgesAndTheMaterials) {
  use_filler(CAVFILL_EXE);
  define_ = "define_model 0.5";
  const std::string box = model("cube.geodef", {k_box, {false, {0.25, 0, 0}, 0.25, "BODY"}}, nullptr);
  const std::string wall = std::string(GB_TEST_DATA_DIR) + "/geodef/two_materials_wall.geodef";
  const std::string l_block = std::string(GB_TEST_DATA_DIR) + "/geodef/l_block.geodef";
  const std::string wedge = std::string(GB_TEST_DATA_DIR) + "/geodef/wedge.geodef";
  const struct {
    const char* name;
    const std::string& geodef;
    const char* size;
    std::vector<std::pair<std::string, double>> volumes;
  } cases[] = {
      {"box 0.1", box, "0.1", {{"FLUID", 7.875}}},
      {"wall 0.1", wall, "0.1", {{"A", 4.4}, {"B", 3.6}}},
      {"wall 0.05", wall, "0.05", {{"A", 4.4}, {"B", 3.6}}},
      {"l_block 0.1", l_block, "0.1", {{"FLUID", 7.83446}}},
      {"l_block 0.05", l_block, "0.05", {{"FLUID", 7.83446}}},
      {"wedge 0.1", wedge, "0.1", {{"FLUID", 7.952}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = path("pyramids.uns");
    ASSERT_EQ(run({"-bodyfit", "-conformal", "-create_pyramids", "-geodef", c.geodef, "-minsize", c.size, "-out", out}),
              0)
        << output_;
    const mesh_check::report r = mesh_check::check_file(out);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_EQ(r.failures, std::vector<std::string>{});
    double total = 0;
    for (const auto& [family, volume] : c.volumes) {
      double got = 0;
      for (const family_volume& f : r.audit.family_volumes)
        if (f.name == family) got = f.volume;
      // A cut-off box edge loses 0.05; the body's corners may stay a little rounded (1.5e-3 at 0.125).
      EXPECT_NEAR(got, volume, 2e-3) << family;
      total += volume;
    }
    EXPECT_NEAR(r.volume, total, 2e-3);
  }
}

// The wedge (a 14 degree edge, its base's edges and corners sharp and off the grid planes) on the
// dual road at 0.05: the dual vertices of neighbouring cut cells landed on one point of the base's
// edges, a float's rounding apart, and the hexahedra on them kept an edge 8e-9 long. The nodes
// could not be joined (one hexahedron held both), so the elements beside them met across slits:
// refused (four elements meeting a neighbour across a slit of zero thickness). Such edges are now
// merged and their elements made again with fewer corners: the mesh is written, whole, its volume
// the model's.
TEST_F(BodyfitRun, DualRoadMergesEdgesThatTheWedgesSharpEdgesPressToAPoint) {
  const std::string wedge = std::string(GB_TEST_DATA_DIR) + "/geodef/wedge.geodef";
  const std::string out = path("wedge.uns");
  ASSERT_EQ(run({"-bodyfit", "-conformal", "-geodef", wedge, "-minsize", "0.05", "-out", out}), 0) << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_EQ(r.failures, std::vector<std::string>{});
  // The box less the wedge (0.048), within a tenth of the cells its walls cut (about 0.006).
  EXPECT_NEAR(r.volume, 7.952, 6e-3);
}

// -split_degen runs the Y-splits on both roads; the mesh stays whole.
TEST_F(BodyfitRun, SplitDegenRunsTheYSplitsOnBothRoads) {
  mesh_check::model_triangles tris;
  const std::string geo = model("sphere.geodef", {k_box, {true, {0.03, -0.02, 0.01}, 0.5, "SPH"}}, &tris);
  for (const bool dual : {true, false}) {
    SCOPED_TRACE(dual ? "dual" : "morphing");
    const std::string out = path(dual ? "dual.uns" : "morphing.uns");
    std::vector<std::string> args = {"-bodyfit", "-split_degen", "-geodef", geo, "-minsize", "0.1", "-out", out};
    if (dual) args.insert(args.begin() + 1, "-conformal");
    ASSERT_EQ(run(args), 0) << output_;
    // The morphing road smooths around the splits with both boundary passes.
    if (!dual) {
      EXPECT_NE(output_.find("smoothing surface...\n"), std::string::npos) << output_;
    }
    const mesh_check::report r = mesh_check::check_file(out, &tris);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_GT(count_of(r, HEXA_8), 100);
    EXPECT_EQ(r.open_faces, 0);
    EXPECT_EQ(r.unnamed_family, 0);
    EXPECT_LT(r.non_positive, count_of(r, HEXA_8) / 100);
  }
}

// An external mesh of a cube in a box twice its size (the box is the grid's, no model surface):
// the morphed mesh's box faces are "BOUNDARY" quads lying exactly on the box planes.
TEST_F(BodyfitRun, MorphedExternalMeshHasBoundaryQuadsOnTheBox) {
  const std::string geo = path("cube.geodef");
  {
    std::ofstream o(geo);
    o.precision(12);
    o << "set_triangulation_tolerance 0.001\ndefine_surface name S0 family CUBE tetra_size 0.5\n";
    std::vector<vec3> pts;
    std::vector<std::array<int, 3>> t;
    const double c[3] = {0.03, -0.02, 0.01};
    test::add_box(c, 0.5, pts, t);
    o << "unstruct_mesh n_points " << pts.size() << " n_triangles " << t.size() << "\n";
    for (const vec3& q : pts) o << q[0] << " " << q[1] << " " << q[2] << "\n";
    for (const auto& tri : t) o << tri[0] << " " << tri[1] << " " << tri[2] << "\n";
    o << "material_point 0.8 0.8 0.8 name FLUID family FLUID\ndefine_model 0.5 natural_size 0.1\nreturn\n";
  }
  const std::string out = path("external.uns");
  ASSERT_EQ(run({"-bodyfit", "-bbox", "-1", "-1", "-1", "1", "1", "1", "-geodef", geo, "-minsize", "0.1", "-out", out}),
            0)
      << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  ASSERT_GT(r.shell_families.count("BOUNDARY"), 0u);
  EXPECT_GT(r.shell_families.at("BOUNDARY"), 0);
  EXPECT_EQ(r.open_faces, 0);
  EXPECT_EQ(r.non_positive, 0);
  EXPECT_EQ(r.unnamed_family, 0);
  // The box's nodes: every node at the box's distance lies on a box plane to the last bit.
  EXPECT_GT(nodes_on_the_box(r, 0.99), 0);
}

// The dual road in a box given by -bbox, with no surface of its own. The dual vertices of the box's
// cells stood at their centres, half a cell inside the box, and the faces there took the nearest
// body's family, so the projections pulled them onto the body (refused, or written short of the
// box). The mesh now reaches the box planes to the last bit, its faces there are "BOUNDARY" as
// on the morphing road, and the volume is the box's less the body's.
TEST_F(BodyfitRun, DualRoadMeetsTheGivenBoxWithBoundaryFaces) {
  struct box_case {
    const char* name;
    bf_body body;
    double body_volume;  // 0: the triangles'
    const char* minsize;
    // The cube's faces are met by the dual vertices on them; the sphere's facets are cut by the
    // dual mesh's faces (about 0.012 at this size). Short of the box, 0.7 and 1.4 were missing.
    double tolerance;
  } cases[] = {
      {"cube", {false, {0.03, -0.02, 0.01}, 0.4, "BODY"}, 0.512, "0.1", 1e-4},
      {"sphere", {true, {0.03, -0.02, 0.01}, 0.5, "BODY"}, 0.0, "0.2", 0.03},
  };
  for (const box_case& c : cases) {
    SCOPED_TRACE(c.name);
    mesh_check::model_triangles tris;
    const std::string geo = model(std::string(c.name) + ".geodef", {c.body}, &tris);
    double body = c.body_volume;
    if (body == 0.0)
      for (const auto& t : tris.tris) body += t[0].dot(t[1].cross(t[2])) / 6.0;
    const std::string out = path(std::string(c.name) + ".uns");
    ASSERT_EQ(run({"-bodyfit", "-conformal", "-bbox", "-1", "-1", "-1", "1", "1", "1", "-geodef", geo, "-minsize", c.minsize,
                   "-out", out}),
              0)
        << output_;
    const mesh_check::report r = mesh_check::check_file(out, &tris);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_TRUE(r.failures.empty()) << failures_of(r);
    ASSERT_GT(r.shell_families.count("BOUNDARY"), 0u);
    EXPECT_GT(r.shell_families.at("BOUNDARY"), 0);
    // The cells at the box are of the finest size or coarser: their centres lie beyond 0.92.
    EXPECT_GT(nodes_on_the_box(r, 0.92), 0);
    EXPECT_NEAR(r.volume, 8.0 - std::fabs(body), c.tolerance);
  }
}

// The sample at 0.3 on the dual road: its cube's edges have 39 multiple edges, and the elements
// at them were deleted only when they were hexahedra: the pyramids, prisms and tetrahedra there
// stayed, and the faces the deleted hexahedra left open on them were not covered (only hexahedra
// were). Refused: 48 elements with an open face, 5 inverted. Every element at a multiple edge now
// goes, and the elements beside them get the faces it leaves open covered, whatever their type.
TEST_F(BodyfitRun, DualRoadDeletesEveryElementAtAMultipleEdgeAndCoversItsNeighbours) {
  const std::string out = path("sample.uns");
  ASSERT_EQ(run({"-bodyfit", "-conformal", "-geodef", std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef",
                 "-minsize", "0.3", "-out", out}),
            0)
      << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_TRUE(r.failures.empty()) << failures_of(r);
  EXPECT_GT(count_of(r, PYRA_5), 0);
  // The box less the cube (0.8 a side) and the faceted sphere (radius 0.45): 15.1192.
  EXPECT_NEAR(r.volume, 15.1192, 0.02);
}

// A sphere of the sweep's four in a row (radius 0.15, a 22-ring latitude-longitude faceting;
// the first about (-0.6, 0, 0) unless another centre is given) in the box [-1, 1]^3, as a geodef
// file; the box less the ball.
double write_sphere_near_the_box(const std::string& geo, const std::array<double, 3>& centre = {-0.6, 0.0, 0.0}) {
  bench_models::triangle_soup box, sphere;
  (void)bench_models::add_plain_box(box, -1, -1, -1, 1, 1, 1, 1);
  const double c[3] = {centre[0], centre[1], centre[2]};
  bench_models::add_lat_long_sphere(sphere, c, 0.15, bench_models::lat_rings_for(2000), 1);
  FILE* f = std::fopen(geo.c_str(), "w");
  if (!f) return 0.0;
  const bool bad = bench_models::write_geodef_header(f, 0.001) ||
                   bench_models::write_geodef_surface(f, box, "FARFIELD", "FARFIELD", 0.5) ||
                   bench_models::write_geodef_surface(f, sphere, "BODY", "BODY", 0.5) ||
                   bench_models::write_geodef_material_point(f, -0.9, -0.9, -0.9, "FLUID", "FLUID") ||
                   bench_models::write_geodef_end(f, 0.5);
  if (std::fclose(f) != 0 || bad) return 0.0;
  return 8.0 - std::fabs(bench_models::soup_volume(sphere, 0));
}

// The sphere near the box on the dual road: the dual hexahedra of nodes with one uncut cell fold,
// and deleting them left open the quad faces of the pyramids and prisms beside them (only the
// hexahedra beside them got shells on those faces). Refused: 4 elements with an open face, with
// and without a layer. The faces a deleted hexahedron leaves open are covered whatever the type
// of the element on them.
TEST_F(BodyfitRun, DualRoadCoversTheFacesDeletedFoldedHexahedraLeaveOnEveryElement) {
  const std::string geo = path("sphere.geodef");
  ASSERT_GT(write_sphere_near_the_box(geo), 0.0);
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"-inflate", "1"}}) {
    SCOPED_TRACE(extra.empty() ? "plain" : "-inflate 1");
    const std::string out = path("sphere.uns");
    std::vector<std::string> args = {"-bodyfit", "-conformal", "-geodef", geo, "-minsize", "0.1", "-out", out};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_EQ(run(args), 0) << output_;
    EXPECT_NE(output_.find("Num. of folded hexas deleted = "), std::string::npos) << output_;
    const mesh_check::report r = mesh_check::check_file(out, nullptr);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_TRUE(r.failures.empty()) << failures_of(r);
    EXPECT_EQ(r.open_faces, 0);
    EXPECT_GT(count_of(r, PYRA_5) + count_of(r, PENTA_6), 0);
  }
}

// The last sphere of the sweep's row (about (0.6, 0.09, 0)) with -create_pyramids on the dual
// road: a prism beside the deleted bad hexahedra had a concave quad face on their hole, on which no
// pyramid the filler puts on it is positive, and the fill was refused ("tetra filling failed at
// all"). The hole takes the elements behind such faces, the hexahedra then on it are split as the
// first ones were, and the mesh written is whole, the box less the ball.
TEST_F(BodyfitRun, DualRoadPyramidsGrowTheHolePastFacesTheFillerCannotCap) {
  use_filler(CAVFILL_EXE);
  const std::string geo = path("sphere.geodef");
  const double volume = write_sphere_near_the_box(geo, {0.6, 0.09, 0.0});
  ASSERT_GT(volume, 0.0);
  const std::string out = path("sphere.uns");
  ASSERT_EQ(run({"-bodyfit", "-conformal", "-create_pyramids", "-geodef", geo, "-minsize", "0.1", "-out", out}), 0)
      << output_;
  EXPECT_NE(output_.find("Num. of elements behind faces the filler cannot cap taken into the holes = "),
            std::string::npos)
      << output_;
  const mesh_check::report r = mesh_check::check_file(out, nullptr);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_TRUE(r.failures.empty()) << failures_of(r);
  EXPECT_GT(count_of(r, TETRA_4), 0);
  EXPECT_NEAR(r.volume, volume, 2e-3);
}

// Between the sphere's side and the box wall (a quarter of a unit) the cells are all cut, the
// coarse ones by the box and the fine ones by the sphere, and the dual road made no element for
// the grid nodes there: the hole, walled off as boundary, ran from the sphere to the box (the
// mesh missed 0.0085 of volume, three times a tenth of the cells the sphere cuts). A node of cut
// cells alone gets its element when an uncut cell of the volume is reached from it.
TEST_F(BodyfitRun, DualRoadMeshesTheGapOfCutCellsBetweenABodyAndTheBox) {
  const std::string geo = path("sphere.geodef");
  const double volume = write_sphere_near_the_box(geo);
  ASSERT_GT(volume, 0.0);
  const std::string out = path("sphere.uns");
  ASSERT_EQ(run({"-bodyfit", "-conformal", "-geodef", geo, "-minsize", "0.1", "-out", out}), 0) << output_;
  const mesh_check::report r = mesh_check::check_file(out, nullptr);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_TRUE(r.failures.empty()) << failures_of(r);
  // The box's corners are filled, so the volume misses only at the sphere: within a tenth of the
  // cells its wall cuts (its area times the cell size).
  EXPECT_NEAR(r.volume, volume, 0.1 * 4.0 * M_PI * 0.15 * 0.15 * 0.1);
}

// The L-shaped block (the sweep's shape) with two layers on the dual road: one layer element is
// still folded after the untangling. It is replaced with the elements around it by a filled
// cavity, whose faces and shells stay: given up, its shells went onto its inner faces, off the
// block, and the volume missed by 1.3e-4 (now 6e-5).
TEST_F(BodyfitRun, AFoldedLayerElementIsFilledAgainNotGivenUp) {
  const std::string out = path("l_block.uns");
  ASSERT_EQ(run({"-bodyfit", "-conformal", "-inflate", "2", "-geodef",
                 std::string(GB_TEST_DATA_DIR) + "/geodef/l_block.geodef", "-minsize", "0.1", "-out", out}),
            0)
      << output_;
  EXPECT_EQ(output_.find("Num. of folded boundary elements given up"), std::string::npos) << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_TRUE(r.failures.empty()) << failures_of(r);
  // The box less the block: 8 - 0.16554.
  EXPECT_NEAR(r.volume, 7.83446, 1e-4);
}

// The L-shaped block's faces lie on grid planes at 0.1, so the cells on either side of its convex
// edges get their dual vertices on one point of the edge. Kept as two nodes, the elements beside
// them met across a slit of zero thickness covered by a wall on both sides (8 elements with a
// face on another's, plainly and with a layer); the nodes become one and the covers go.
TEST_F(BodyfitRun, DualVerticesOnOnePointOfASharpEdgeLeaveNoSlit) {
  const std::vector<std::vector<std::string>> variants = {{}, {"-inflate", "1"}};
  for (const std::vector<std::string>& variant : variants) {
    SCOPED_TRACE(variant.empty() ? "plain" : variant[0] + " " + variant[1]);
    const std::string out = path("l_block_slit.uns");
    std::vector<std::string> args = {"-bodyfit", "-conformal", "-geodef",
                                     std::string(GB_TEST_DATA_DIR) + "/geodef/l_block.geodef", "-minsize", "0.1",
                                     "-out", out};
    args.insert(args.end(), variant.begin(), variant.end());
    ASSERT_EQ(run(args), 0) << output_;
    const mesh_check::report r = mesh_check::check_file(out);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_TRUE(r.failures.empty()) << failures_of(r);
    EXPECT_EQ(r.audit.coincident_faces.n, 0);
    std::set<std::array<double, 3>> places;
    for (const vec3& p : r.nodes) places.insert({p[0], p[1], p[2]});
    EXPECT_EQ(places.size(), r.nodes.size()) << "nodes at one point";
    EXPECT_NEAR(r.volume, 7.83446, 1e-3);
  }
}

// The box split by an internal wall at x = 0.1, two layers at -minsize 0.1: the cells on both
// sides of the wall get their dual vertices on one point of it, and each material's elements
// stood on nodes of their own with a wall of their own (the 4 x 4 wall twice, 722 elements with
// a face on another's). The nodes become one and one wall stays between the materials.
TEST_F(BodyfitRun, TwoMaterialsOnOnePointOfTheirWallShareItsNodesAndOneWall) {
  const std::string out = path("two_materials_slit.uns");
  ASSERT_EQ(run({"-bodyfit", "-conformal", "-lay", "2", "-geodef",
                 std::string(GB_TEST_DATA_DIR) + "/geodef/two_materials_wall.geodef", "-minsize", "0.1", "-out", out}),
            0)
      << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_TRUE(r.failures.empty()) << failures_of(r);
  EXPECT_EQ(r.audit.coincident_faces.n, 0);
  std::map<std::string, double> volume;
  for (const family_volume& f : r.audit.family_volumes) volume[f.name] += f.volume;
  EXPECT_NEAR(volume["A"], 4.4, 1e-6);
  EXPECT_NEAR(volume["B"], 3.6, 1e-6);
  double area = 0;
  // The wall between them, once: its shells' area is the box's section.
  mesh_view view;
  std::string error;
  ASSERT_EQ(mesh_view_from_domain_file(out.c_str(), view, &error), 0) << error;
  int wall = -1;
  for (const mesh_view::family_name& f : view.families)
    if (f.name == "WALL") wall = f.pid;
  ASSERT_GE(wall, 0);
  for (const mesh_view::section& s : view.sections) {
    if (element_type_dim(s.type) != 2) continue;
    const int k = element_type_nodes(s.type), corners = element_type_corners(s.type);
    for (long e = 0; e < s.size(); ++e) {
      if (s.family[size_t(e)] != wall) continue;
      const int* n = s.nodes.data() + e * k;
      for (int i = 1; i + 1 < corners; ++i)
        area += 0.5 * (view.nodes[size_t(n[i])] - view.nodes[size_t(n[0])])
                          .cross(view.nodes[size_t(n[i + 1])] - view.nodes[size_t(n[0])])
                          .length();
    }
  }
  EXPECT_NEAR(area, 4.0, 1e-6);
}

// The sample with two layers at 0.18 on the dual road: where the grading steps down along the
// cube's straight edges, a fine cell's vertex is fitted onto the coarse cell's edge between its
// corners, and the pyramid joining the coarse face to the fine pieces lies flat (its apex on an
// edge of its base, its wall triangle of no area). Refused: 2 collapsed elements, bent face
// pyramids. What holds the edge is now split at that vertex, and the mesh is whole.
TEST_F(BodyfitRun, DualRoadSplitsACoarseEdgeThatAFinePyramidApexLiesOn) {
  const std::string out = path("sample_lay2.uns");
  ASSERT_EQ(run({"-bodyfit", "-conformal", "-lay", "2", "-geodef",
                 std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef", "-minsize", "0.18", "-out", out}),
            0)
      << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_TRUE(r.failures.empty()) << failures_of(r);
  EXPECT_EQ(r.audit.collapsed.n, 0);
  EXPECT_EQ(r.audit.negative_face_pyramids.n, 0);
  EXPECT_NEAR(r.volume, 15.1192, 0.02);
}

// Two blocks a fifth of a cell apart at -minsize 0.05 on the dual road: folded elements are left
// that no cavity filled from one vertex mends (without the filler the run ended with 3 inverted
// elements); the tetrahedral filler fills those cavities, and the mesh is whole.
TEST_F(BodyfitRun, CavitiesNoOneVertexFillsGoToTheTetrahedralFiller) {
  use_filler(CAVFILL_EXE);
  const std::string out = path("thin_gap.uns");
  ASSERT_EQ(run({"-bodyfit", "-conformal", "-geodef", std::string(GB_TEST_DATA_DIR) + "/geodef/thin_gap.geodef",
                 "-minsize", "0.05", "-out", out}),
            0)
      << output_;
  EXPECT_NE(output_.find("filled by the tetrahedral filler"), std::string::npos) << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_TRUE(r.failures.empty()) << failures_of(r);
  // The box less the two blocks, within a fifth of the cells their walls cut.
  EXPECT_NEAR(r.volume, 8.0 - 2 * 0.495 * 0.6 * 0.6, 0.2 * 3.816 * 0.05);
}

// -inflate 1 on the morphing road: one hexahedron under every quad of the "prism" family, the other
// families none (the surface has no hanging nodes, so the offset layer makes it). With a finer
// density region over half the cube the surface carries hanging nodes and the buffer layer makes
// it: shells tiling a coarser hexahedron's face get their layer too, and the side faces of coarse
// and fine layer hexahedra are coupled (without both the layer left 94 open faces).
TEST_F(BodyfitRun, MorphedLayerUnderThePrismFamily) {
  mesh_check::model_triangles tris;
  mesh_check::report r[2];
  for (int k = 0; k < 2; ++k) {
    extra_ = k ? "define_family CUBE prism 1.0\n" : "";
    const std::string geo =
        model(std::string(k ? "layered" : "plain") + ".geodef", {k_box, {false, {0.03, -0.02, 0.01}, 0.5, "CUBE"}}, &tris);
    extra_.clear();
    const std::string out = path(k ? "layer.uns" : "plain.uns");
    ASSERT_EQ(run({"-inflate", "1", "-bodyfit", "-geodef", geo, "-minsize", "0.1", "-out", out}), 0) << output_;
    r[k] = mesh_check::check_file(out, &tris);
    ASSERT_TRUE(r[k].read) << r[k].error;
    EXPECT_EQ(r[k].open_faces, 0);
    EXPECT_EQ(r[k].unnamed_family, 0);
  }
  EXPECT_NE(output_.find("creating offset layer...\n"), std::string::npos) << output_;
  ASSERT_GT(r[0].shell_families.count("CUBE"), 0u);
  EXPECT_EQ(count_of(r[1], HEXA_8), count_of(r[0], HEXA_8) + r[0].shell_families.at("CUBE"));
  EXPECT_EQ(r[1].shell_families.at("CUBE"), r[0].shell_families.at("CUBE"));
  EXPECT_EQ(r[1].non_positive, 0);

  extra_ =
      "define_family CUBE prism 1.0\ndefine_density_poly npnts 8 size 0.05\n0.03 -1 -1\n1 -1 -1\n0.03 1 -1\n"
      "1 1 -1\n0.03 -1 1\n1 -1 1\n0.03 1 1\n1 1 1\n";
  const std::string graded = model("graded.geodef", {k_box, {false, {0.03, -0.02, 0.01}, 0.5, "CUBE"}}, nullptr);
  extra_.clear();
  const std::string out = path("graded.uns");
  ASSERT_EQ(run({"-bodyfit", "-geodef", graded, "-minsize", "0.1", "-out", out}), 0) << output_;
  const mesh_check::report g = mesh_check::check_file(out);
  ASSERT_TRUE(g.read) << g.error;
  EXPECT_EQ(g.open_faces, 0);
  EXPECT_EQ(g.non_positive, 0);
  ASSERT_GT(g.shell_families.count("CUBE"), 0u);
  // The buffer layer over the graded surface: one hexahedron under every CUBE quad, joined to its
  // coarser and finer neighbours at the hanging nodes, nothing open and nothing folded.
  const std::string layered = path("graded_layer.uns");
  const int rc = run({"-inflate", "1", "-bodyfit", "-geodef", graded, "-minsize", "0.1", "-out", layered});
  EXPECT_NE(output_.find("creating buffer layer...\n"), std::string::npos) << output_;
  // Where the layer's sides meet at hanging nodes, the fine sides' nodes are left off their coarse
  // edges by the passes after the layer, and put back there they fold the layer's hexahedra: such
  // a mesh is not written, the run names the open elements and fails.
  if (rc != 0) {
    EXPECT_NE(output_.find("Error: the body-fitted mesh is not valid; it is not written:\n"), std::string::npos)
        << output_;
    EXPECT_FALSE(exists(layered));
    return;
  }
  const mesh_check::report gl = mesh_check::check_file(layered);
  ASSERT_TRUE(gl.read) << gl.error;
  EXPECT_EQ(gl.open_faces, 0);
  // With the coarse corners held through the staircase smoothing, five layer hexahedra where the
  // grading meets the cube's edges came out folded (three with their corners the other way round,
  // turned back; two with a slightly negative corner among hanging nodes, unfolded at their
  // couplings). Free, those corners leave none folded here: the unfolding at hanging nodes has its
  // own test, on a coupling that folds.
  EXPECT_EQ(gl.non_positive, 0);
  EXPECT_EQ(gl.unnamed_family, 0);
  // The two runs' closing steps differ where the grading meets the shell (the plain run drops
  // couplings whose fine side its projection left folded and gives their coarse faces shells), so
  // their shells are not counted alike: the layer adds at least one hexahedron per plain shell.
  EXPECT_GE(count_of(gl, HEXA_8), count_of(g, HEXA_8) + g.shell_families.at("CUBE"));
  EXPECT_GE(gl.shell_families.at("CUBE"), g.shell_families.at("CUBE"));
}

// -inflate 1 where no family asks for a layer: the offset layer makes no vertex, and it stands in
// for the run's fix of the dual's inverted hexahedra. Returning early it skipped that fix, the
// 56 inverted hexahedra at the frame's corners were then deleted as folded and their cavity left
// behind shells off the geometry (7.569 of 7.835 written, or refused for a collapsed piece).
TEST_F(BodyfitRun, AnInflateThatMakesNoLayerStillFixesTheInvertedHexahedra) {
  const std::string out = path("frame_inflate.uns");
  ASSERT_EQ(run({"-bodyfit", "-conformal", "-inflate", "1", "-geodef",
                 std::string(GB_TEST_DATA_DIR) + "/geodef/square_frame.geodef", "-minsize", "0.1", "-out", out,
                 "-ncpus", "1"}),
            0)
      << output_;
  EXPECT_NE(output_.find("No new vertices created in offset layer\n"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("Num. of folded hexas deleted"), std::string::npos) << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_EQ(r.open_faces, 0);
  EXPECT_EQ(r.non_positive, 0);
  // The box less the frame is 7.835.
  EXPECT_NEAR(r.volume, 7.835, 0.05);
}

// -inflate 2 on the square frame at 0.05: a vertex whose layer shells lie on the family's
// tetrahedra and pyramids only (the layer marks its hexahedra) stopped the run on an assertion.
// The layer's direction there comes from those elements; what the layer then leaves folded is
// refused by name, with no file.
TEST_F(BodyfitRun, ALayerShellOnNoHexahedronDoesNotStopTheRun) {
  const std::string out = path("frame_layer.uns");
  const int rc = run({"-bodyfit", "-conformal", "-inflate", "2", "-geodef",
                      std::string(GB_TEST_DATA_DIR) + "/geodef/square_frame.geodef", "-minsize", "0.05", "-out", out,
                      "-ncpus", "1"});
  EXPECT_EQ(output_.find("assertion failed"), std::string::npos) << output_;
  ASSERT_TRUE(rc == 0 || rc == 1) << output_;
  if (rc == 1) {
    EXPECT_NE(output_.find("Error: the body-fitted mesh is not valid; it is not written:\n"), std::string::npos)
        << output_;
    EXPECT_FALSE(exists(out));
    return;
  }
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_EQ(r.non_positive, 0);
  EXPECT_TRUE(r.failures.empty()) << r.failures.front();
}

// A cube whose faces lie on grid planes, with a finer region across one of them: the cells the
// cube holds go, and so do the fine cells behind couplings on its face (their whole fine side, or
// some of it). Before, the couplings stayed with the fine faces as shells on no volume element
// and their inner nodes unused (exit 0); the coupling now goes, the coarse face gets the shell,
// and a side partly gone gives up the rest of its elements first.
TEST_F(BodyfitRun, CouplingsWhoseFineSideIsGoneLeaveAClosedMesh) {
  const struct {
    const char* name;
    bf_body cube;
    bool partly;
  } cases[] = {
      {"fine side gone", {false, {-0.25, 0, 0}, 0.25, "CUBE"}, false},
      {"fine side partly gone", {false, {-0.3, 0, 0}, 0.3, "CUBE"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    extra_ = "define_density_poly npnts 8 size 0.05\n0 -0.5 -0.5\n0.5 -0.5 -0.5\n0 0.5 -0.5\n0.5 0.5 -0.5\n"
             "0 -0.5 0.5\n0.5 -0.5 0.5\n0 0.5 0.5\n0.5 0.5 0.5\n";
    const std::string geo = model(std::string(c.name) + ".geodef", {k_box, c.cube}, nullptr);
    extra_.clear();
    const std::string out = path(std::string(c.name) + ".uns");
    ASSERT_EQ(run({"-bodyfit", "-geodef", geo, "-minsize", "0.25", "-out", out}), 0) << output_;
    EXPECT_NE(output_.find("Num. of couplings with one side left dropped = "), std::string::npos) << output_;
    EXPECT_EQ(output_.find("Num. of elements given up where a coupling's side is partly gone = ") != std::string::npos,
              c.partly)
        << output_;
    const mesh_check::report r = mesh_check::check_file(out);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_TRUE(r.failures.empty()) << failures_of(r);
    EXPECT_GT(count_of(r, HEXA_8), 100);
  }
}

// The morphed staircase of a box body whose refinement ends one or two cells off it: the grid
// coarsens at the staircase, so the shell's vertices there are corners of hanging-node couplings,
// and the coarse faces there have fine faces on their far side. The coarse corners go onto the
// body with their hanging nodes, the coarse faces get no shell, and where the staircase turns over
// the body's or the box's edges its corners go onto those edges. Before, those vertices stayed where
// the staircase had them (the shell 2 to 3 cells off the body, "BOUNDARY" shells on the coarse
// faces holding their neighbours back) and the box's edges were cut off: 5% of the volume lost.
TEST_F(BodyfitRun, MorphedStaircaseReachesTheBodyAtRefinementSteps) {
  const struct {
    const char* name;
    bf_body body;
  } cases[] = {
      {"faces on grid planes", {false, {0.25, 0, 0}, 0.25, "BODY"}},
      {"faces between grid planes", {false, {0.27, 0.02, -0.01}, 0.23, "BODY"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mesh_check::model_triangles tris;
    const std::string geo = model(std::string(c.name) + ".geodef", {k_box, c.body}, &tris);
    const std::string out = path(std::string(c.name) + ".uns");
    ASSERT_EQ(run({"-bodyfit", "-geodef", geo, "-minsize", "0.1", "-out", out}), 0) << output_;
    const mesh_check::report r = mesh_check::check_file(out, &tris);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_TRUE(r.failures.empty()) << failures_of(r);
    EXPECT_EQ(r.shell_families.count("BOUNDARY"), 0u);
    const double side = 2.0 * c.body.r;
    EXPECT_NEAR(r.volume, 8.0 - side * side * side, 0.015 * 8.0);
  }
}

// Model faces that lie on grid planes (the box and the body at -minsize 0.125 and 0.0625, up to the
// grid's widening off them): the cut cells beside them are only grazed by the surface and stay in
// the staircase, which then lies on the faces, edges and corners already. Before, they were
// dropped with the coarse cells at the box's edges: the notches left there were never filled,
// every edge of the box was cut off by a cell and 3 to 5% of the volume was lost.
TEST_F(BodyfitRun, ModelFacesOnGridPlanesKeepTheirEdges) {
  const struct {
    const char* size;
    std::vector<std::string> options;
  } cases[] = {
      {"0.125", {}},
      {"0.0625", {}},
      {"0.125", {"-inflate", "1"}},
  };
  mesh_check::model_triangles tris;
  const bf_body body = {false, {0.25, 0, 0}, 0.25, "BODY"};
  const std::string geo = model("on_planes.geodef", {k_box, body}, &tris);
  for (const auto& c : cases) {
    std::string name = std::string("on_planes_") + c.size;
    for (const std::string& o : c.options) name += o;
    SCOPED_TRACE(name);
    const std::string out = path(name + ".uns");
    std::vector<std::string> argv = {"-bodyfit", "-geodef", geo, "-minsize", c.size, "-out", out};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(run(argv), 0) << output_;
    const mesh_check::report r = mesh_check::check_file(out, &tris);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_TRUE(r.failures.empty()) << failures_of(r);
    EXPECT_NEAR(r.volume, 8.0 - 0.125, 1e-6);
    EXPECT_LT(r.boundary_distance, 1e-5);
  }
}

// The dual road at the box's corners and edges, where the coarse cells at the box meet a finer
// region (a level change one cell in from the box). The corner's hexahedron has three open faces
// round the box's corner vertex, which the prism-and-pyramid filler of missing cube corners took
// for a void and filled, over that hexahedron ("elements overlapping a neighbour", no mesh
// written): a void lies beyond its open faces, that corner lies behind them. Beside the level
// change the hexahedra fanned for its four-cell nodes were cut on the diagonal that meets no
// neighbour, and a four-triangle void was made a pyramid with its base on two of those triangles:
// the faces left open were pulled onto the box, chamfering its edges (0.026 of the volume lost,
// written with exit 0). Bodies on and 1e-12 beside grid planes.
TEST_F(BodyfitRun, DualRoadLeavesTheBoxCornersUnfilled) {
  struct corner_case {
    const char* name;
    bf_body body;
  } cases[] = {
      {"on planes", {false, {0.25, 0, 0}, 0.25, "BODY"}},
      {"off planes", {false, {0.125 + 1e-12, -0.125 - 1e-12, 0}, 0.125, "BODY"}},
  };
  // Without a natural size the cells at the box's corners stay coarse: one hexahedron each.
  define_ = "define_model 0.5";
  for (const corner_case& c : cases) {
    SCOPED_TRACE(c.name);
    mesh_check::model_triangles tris;
    const std::string geo = model(std::string(c.name) + ".geodef", {k_box, c.body}, &tris);
    const std::string out = path(std::string(c.name) + ".uns");
    ASSERT_EQ(run({"-bodyfit", "-conformal", "-geodef", geo, "-minsize", "0.1", "-out", out}), 0) << output_;
    const mesh_check::report r = mesh_check::check_file(out, &tris);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_TRUE(r.failures.empty()) << failures_of(r);
    const double side = 2 * c.body.r;
    EXPECT_NEAR(r.volume, 8.0 - side * side * side, 1e-4);
  }
}

// A dense bumpy body with thin fins (the benchmark's model, 2,000 triangles) at a fine level: its
// shell has 2-to-1 level steps at the surface. The closing untangling moved the coarse corners of
// those couplings and left their hanging nodes where they were, so the fine faces no longer covered
// their coarse ones ("elements with an open face", "couplings whose sides do not match": refused).
// The coupled nodes now stay where their coarse faces put them; the folds that needed them moved
// are unfolded with their hanging nodes or, at the boundary, the folded element is given up.
TEST_F(BodyfitRun, DenseBodyAtAFineLevelKeepsItsHangingNodesOnTheirCoarseFaces) {
  bench_models::triangle_soup s;
  bench_models::uniform_sequence jitter(0x243f6a8885a308d3ull);
  bench_models::add_bumpy_body(s, jitter, 1400, 1);
  for (int k = 0; k < 4; ++k) bench_models::add_fin(s, jitter, k * bench_models::dense_pi / 2 + 0.3, 3, 2 + k);
  const std::string geo = path("dense.geodef");
  FILE* f = std::fopen(geo.c_str(), "w");
  ASSERT_NE(f, nullptr);
  const bool bad = bench_models::write_geodef_header(f, 0.001) || bench_models::write_geodef_surface(f, s, "DENSE", "DENSE", 1.0) ||
                   bench_models::write_geodef_end(f, 1.0);
  ASSERT_EQ(std::fclose(f), 0);
  ASSERT_FALSE(bad);
  const std::string out = path("dense.uns");
  ASSERT_EQ(run({"-bodyfit", "-geodef", geo, "-bbox", "-3.7", "-3.7", "-2.2", "3.7", "3.7", "2.2", "-ref", "5", "-out", out}), 0)
      << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  std::string failed;
  for (const std::string& x : r.failures) failed += x + " ";
  EXPECT_TRUE(r.failures.empty()) << failed;
  EXPECT_EQ(r.non_positive, 0);
  EXPECT_EQ(r.open_faces, 0);
  EXPECT_EQ(r.bad_couplings, 0);
  EXPECT_GT(count_of(r, HEXA_8), 10000);
}

// A bumpy body of 2,000 jittered triangles (the sweep's scanned body, coarser) on the dual road at
// 0.05: where its wall curves more than a cell resolves, a hexahedron split about an apex with
// seven corners on the wall stayed folded through the smoothing's untangling, and neither a
// cavity fill (the filler found no sound fill of it) nor giving it up (no face on the wall) could
// mend it: refused, one inverted element. The exact untangling now moves the inner corners of
// what is left folded, and where those leave no place, the wall corners as little as the
// unfolding needs: the mesh is written, whole, its walls on the body.
TEST_F(BodyfitRun, DualRoadUnfoldsTheSplitHexahedraWhereTheWallCurvesMoreThanACell) {
  use_filler(CAVFILL_EXE);
  const bumpy_model m = write_bumpy_body_in_box(path("bumpy.geodef"), 2000);
  ASSERT_TRUE(m.written);
  const std::string& geo = m.geodef;
  const mesh_check::model_triangles& tris = m.tris;
  const std::string out = path("bumpy.uns");
  ASSERT_EQ(run({"-bodyfit", "-conformal", "-geodef", geo, "-minsize", "0.05", "-out", out}), 0) << output_;
  const mesh_check::report r = mesh_check::check_file(out, &tris);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_EQ(r.failures, std::vector<std::string>{});
  EXPECT_EQ(r.non_positive, 0);
  EXPECT_EQ(r.open_faces, 0);
  // The walls within one and a half cells of the body (the wall check's bar), the fluid's volume
  // within a few thousandths (3e-3 here: the cells the wall cuts hold about 0.13).
  EXPECT_LT(r.boundary_distance, 1.5 * 0.05);
  EXPECT_NEAR(r.volume, m.fluid, 5e-3);
}

// The sample at -minsize 0.2: where the staircase bends round the sphere, hexahedra with two shell
// faces meeting at an edge come out as flat wedges once the shell is on the surface (that edge lies
// between the far edges of the two faces), and their split pieces were as flat (face weight and
// volume ratio about 1e-3, cell determinant 2e-8). Chains of such caps along a bend, ended by
// hexahedra whose corner there is as thin, now lose that thin edge: the caps become prisms under
// the chord of their shell faces. Face weight and volume ratio meet the solver's defaults (0.05 and
// 0.01), and the sphere's shell nodes stay on its facets.
TEST_F(BodyfitRun, CapsAtTheSpheresBendsBecomePrismsUnderTheirChord) {
  const std::string out = path("sample.uns");
  ASSERT_EQ(run({"-bodyfit", "-geodef", std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef", "-minsize", "0.2", "-out",
                 out}),
            0)
      << output_;
  mesh_view view;
  std::string error;
  ASSERT_EQ(mesh_view_from_domain_file(out.c_str(), view, &error), 0) << error;
  audit_options options;
  options.quality = true;
  const mesh_audit a = audit_mesh(view, options);
  EXPECT_TRUE(audit_failures(a).empty());
  EXPECT_GT(a.by_type[PENTA_6], 0);
  EXPECT_GE(a.face_weight.worst, 0.05);
  EXPECT_GE(a.volume_ratio.worst, 0.01);
  // The sphere (radius 0.45 about (2.8, 1, 1)) is faceted: its facets lie up to 0.009 inside it.
  double off = 0.0;
  for (const mesh_view::section& sec : view.sections) {
    if (element_type_dim(sec.type) != 2) continue;
    const int k = element_type_nodes(sec.type);
    for (long e = 0; e < sec.size(); ++e) {
      const char* name = view.family(sec.family[static_cast<std::size_t>(e)]);
      if (!name || std::string(name) != "SPHERE") continue;
      for (int i = 0; i < k; ++i) {
        const vec3 q = view.nodes[static_cast<std::size_t>(sec.nodes[static_cast<std::size_t>(e * k + i)])];
        const double r = std::sqrt((q[0] - 2.8) * (q[0] - 2.8) + (q[1] - 1.0) * (q[1] - 1.0) + (q[2] - 1.0) * (q[2] - 1.0));
        off = std::max(off, std::max(r - 0.45, 0.45 - 0.009 - r));
      }
    }
  }
  EXPECT_LT(off, 0.002);
}

// The dual road bends the wall faces of the hexahedra at the sample's body corners over the corner
// (a quadrilateral with a node on each of three faces of the body): every corner tetrahedron stays
// positive, but the face turns against the cell's centre (the solver's face pyramid), which the
// mesh was written with before. The inner nodes of those hexahedra are moved until every face
// pyramid around them is positive, and the mesh written is valid by the whole audit.
TEST_F(BodyfitRun, WallFacesBentOverABodyCornerAreMendedBeforeWriting) {
  const std::string geo = std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef";
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"-lay", "2"}}) {
    SCOPED_TRACE(extra.empty() ? "plain" : "-lay 2");
    const std::string out = path("bent.uns");
    std::vector<std::string> args = {"-bodyfit", "-conformal", "-geodef", geo, "-minsize", "0.1", "-out", out};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_EQ(run(args), 0) << output_;
    const mesh_check::report r = mesh_check::check_file(out, nullptr);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_EQ(r.failures, std::vector<std::string>{});
    EXPECT_EQ(r.audit.negative_face_pyramids.n, 0);
    EXPECT_GT(count_of(r, HEXA_8), 1000);
  }
}

// On the sample's sphere the dual road leaves inner vertices a hair from the wall, between flat
// pyramids and tetrahedra over the wall's quads (cells with a face weight of 2e-4 and a
// determinant of 1e-27). Those inner vertices move apart once the mesh is untangled: at 0.3 the
// cells past the solver's face-weight bar were 141 and past its determinant bar 262; now far fewer.
TEST_F(BodyfitRun, DualRoadMovesTheInnerVerticesOfFlatCellsApart) {
  const std::string out = path("flat.uns");
  ASSERT_EQ(run({"-bodyfit", "-conformal", "-geodef", std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef", "-minsize",
                 "0.3", "-out", out, "-ncpus", "1"}),
            0)
      << output_;
  EXPECT_NE(output_.find("Num. of inner vertices of poorly shaped elements moved = "), std::string::npos);
  const mesh_audit a = quality_audit(out);
  EXPECT_TRUE(audit_failures(a).empty());
  EXPECT_LT(a.face_weight.past.n, 100);
  EXPECT_LT(a.cell_determinant.past.n, 220);
  EXPECT_EQ(a.face_tets.past.n, 0);
}

// The sample's mesh on the dual road as a finite-volume solver's check takes it. At 0.2 it had
// flat cells where the single point a cavity was filled from lay in the plane of two of the
// cavity's sides (face weight 1e-7, volume ratio 7e-8, 14 faces under the ratio bar), and 37 faces
// past the non-orthogonality bar and 24 cells under the determinant bar, most of cells soundly
// shaped by their corners.
TEST_F(BodyfitRun, DualRoadSampleKeepsFewFacesPastTheSolversBars) {
  const std::string out = path("bars.uns");
  ASSERT_EQ(run({"-bodyfit", "-conformal", "-geodef", std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef",
                 "-minsize", "0.2", "-out", out, "-ncpus", "1"}),
            0)
      << output_;
  const mesh_audit a = quality_audit(out);
  EXPECT_TRUE(audit_failures(a).empty());
  EXPECT_EQ(a.volume_ratio.past.n, 0);
  EXPECT_GE(a.face_weight.worst, 0.01);
  EXPECT_LE(a.face_weight.past.n, 8);
  EXPECT_LE(a.non_orthogonality.past.n, 27);
  EXPECT_LE(a.cell_determinant.past.n, 18);
  EXPECT_EQ(a.face_tets.past.n, 0);
}

// The L-shaped block with one layer on the dual road at 0.1: a wall cell by the block's concave
// edge was written valid (every corner tetrahedron and face pyramid positive) with a bent face
// whose tetrahedron from an edge to the face's centre and the cell's was turned (-7.4e-8), which
// a solver's mesh check refuses outright. Its nodes move until none is, and no other measure
// gets more faces past its bar for it.
TEST_F(BodyfitRun, ValidCellsWithAFaceCentreTetrahedronTurnedAreMendedBeforeWriting) {
  const std::string out = path("face_tets.uns");
  ASSERT_EQ(run({"-bodyfit", "-conformal", "-inflate", "1", "-geodef",
                 std::string(GB_TEST_DATA_DIR) + "/geodef/l_block.geodef", "-minsize", "0.1", "-out", out, "-ncpus",
                 "1"}),
            0)
      << output_;
  EXPECT_NE(output_.find("Num. of elements with a face-centre tetrahedron not positive mended = 1 of 1"),
            std::string::npos)
      << output_;
  const mesh_audit a = quality_audit(out);
  EXPECT_TRUE(audit_failures(a).empty());
  EXPECT_EQ(a.face_tets.past.n, 0);
  EXPECT_GT(a.face_tets.worst, 0);
  // As the run before the mend had them.
  EXPECT_LE(a.non_orthogonality.past.n, 42);
  EXPECT_LE(a.cell_determinant.past.n, 28);
  EXPECT_LE(a.face_weight.past.n, 42);
  EXPECT_LE(a.volume_ratio.past.n, 33);
  EXPECT_NEAR(a.volume, 7.83446, 1e-3);
}

}  // namespace
}  // namespace gridbrick
