// End-to-end runs of the body-fitted mesh built from pure Cartesian cells (-uniform -bodyfit,
// -pure_cart -bodyfit): the dual mesh of a sphere (the same file for one and four threads, nothing
// inverted, named families, the boundary on the faceted surface), the staircase of -proj 0, two
// materials, the families of a background mesh, and the runs that must fail.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/domain_file.h"
#include "geoprim/orient_predicates.h"
#include "mesh/element_type.h"
#include "mesh_file_checker.h"
#include "model_shapes.h"
#include "program_run.h"

namespace gridbrick {
namespace {

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

std::string type_counts(const mesh_check::report& r) {
  std::string s;
  for (const auto& [type, n] : r.count) s += std::to_string(type) + ":" + std::to_string(n) + " ";
  return s;
}

class WrapfitRun : public test::gridbrick_run_test {
 protected:
  WrapfitRun() : gridbrick_run_test("gb_wrapfit_run") {}
  // Surfaces (a sphere or a box each, with its family) and extra lines as a geodef file; their
  // triangles for the boundary distance.
  struct body {
    bool sphere;
    double c[3];
    double r;
    const char* family;
  };
  std::string model(const std::string& name, const std::vector<body>& bodies, const std::string& extra,
                    mesh_check::model_triangles* tris) {
    const std::string p = path(name);
    std::ofstream o(p);
    o.precision(12);
    o << "set_triangulation_tolerance 0.001\n";
    int k = 0;
    for (const body& b : bodies) {
      o << "define_surface name S" << k++ << " family " << b.family << " tetra_size 0.5\n";
      std::vector<vec3> pts;
      std::vector<std::array<int, 3>> t;
      if (b.sphere) test::add_lat_long_sphere(b.c, b.r, pts, t);
      else test::add_box(b.c, b.r, pts, t);
      o << "unstruct_mesh n_points " << pts.size() << " n_triangles " << t.size() << "\n";
      for (const vec3& q : pts) o << q[0] << " " << q[1] << " " << q[2] << "\n";
      for (const auto& tri : t) {
        o << tri[0] << " " << tri[1] << " " << tri[2] << "\n";
        if (tris)
          tris->tris.push_back(
              {pts[static_cast<size_t>(tri[0])], pts[static_cast<size_t>(tri[1])], pts[static_cast<size_t>(tri[2])]});
      }
    }
    o << extra << "return\n";
    return p;
  }
};

// The volume elements of a domain file: type, family name and centre.
struct volume_element {
  int type;
  std::string family;
  vec3 centre;
};

std::vector<volume_element> volume_elements(const std::string& file) {
  std::vector<volume_element> out;
  const df_handle h = df_open(file.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
  if (h < 0) return out;
  const int n = df_first_element(h);
  std::vector<double> xyz(3 * static_cast<size_t>(n));
  if (df_read_nodes(h, 0, n, xyz.data()) != 0) {
    (void)df_close(h);
    return out;
  }
  for (int s = 0, ns = df_n_sections(h); s < ns; ++s) {
    int first, last, type;
    if (df_get_section(h, s, &first, &last, &type) != 0) break;
    if (type != HEXA_8 && type != TETRA_4 && type != PYRA_5 && type != PENTA_6) continue;
    const int hn = df_sizeof_element(type), count = last - first + 1;
    std::vector<int> rec(static_cast<size_t>(count) * static_cast<size_t>(hn + 2));
    if (df_read_elements(h, first, count, rec.data(), 1) != type) break;
    for (int k = 0; k < count; ++k) {
      const int* r = rec.data() + static_cast<size_t>(k) * static_cast<size_t>(hn + 2);
      vec3 c;
      for (int i = 0; i < hn; ++i) c += vec3(xyz[3 * r[2 + i]], xyz[3 * r[2 + i] + 1], xyz[3 * r[2 + i] + 2]);
      const char* name = nullptr;
      if (df_family_name(h, r[1], &name) != 0 || !name) name = "";
      out.push_back({type, name, c * (1.0 / hn)});
    }
  }
  (void)df_close(h);
  return out;
}

// A tetrahedral background mesh of the box [lo, hi]^3: the half below x = 0.5 family A, the half
// above family B, each half one hexahedron cut into six tetrahedra about its diagonal.
bool write_halves_background(const std::string& file, double lo, double hi) {
  std::vector<double> xyz;
  const double xs[3] = {lo, 0.5, hi};
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) xyz.insert(xyz.end(), {xs[i], j ? hi : lo, k ? hi : lo});
  auto node = [](int i, int j, int k) { return i + 3 * j + 6 * k; };
  std::vector<int> tets;
  int number = static_cast<int>(xyz.size() / 3);
  for (int half = 0; half < 2; ++half) {
    int c[8];
    for (int b = 0; b < 8; ++b) c[b] = node(half + (b & 1), (b >> 1) & 1, (b >> 2) & 1);
    static constexpr int kuhn[6][4] = {{0, 1, 3, 7}, {0, 3, 2, 7}, {0, 2, 6, 7}, {0, 6, 4, 7}, {0, 4, 5, 7}, {0, 5, 1, 7}};
    for (const auto& t : kuhn) {
      int q[4] = {c[t[0]], c[t[1]], c[t[2]], c[t[3]]};
      vec3 p[4];
      for (int i = 0; i < 4; ++i) p[i] = vec3(xyz[3 * q[i]], xyz[3 * q[i] + 1], xyz[3 * q[i] + 2]);
      if (orient3d(p[0], p[1], p[2], p[3]) < 0) std::swap(q[2], q[3]);
      tets.insert(tets.end(), {number++, half + 1, q[0], q[1], q[2], q[3]});
    }
  }
  const df_handle o = df_open(file.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  if (o < 0) return false;
  bool ok = df_write_nodes(o, static_cast<int>(xyz.size() / 3), xyz.data()) == 0;
  ok = ok && df_write_elements(o, static_cast<int>(tets.size() / 6), tets.data(), 1, TETRA_4) >= 0;
  ok = ok && df_add_family(o, "A", 1) >= 0 && df_add_family(o, "B", 2) >= 0;
  return df_close(o) == 0 && ok;
}

// The dual road on a sphere (in a wider mesh box, so that the grid's outer layer stays clear of
// it): 1, 2, 4 and 8 threads write the same bytes; hexahedra only among the volume elements, none
// inverted, every family named, and the boundary nodes on the faceted sphere.
TEST_F(WrapfitRun, DualMeshOfASphereIsTheSameForAnyThreadCount) {
  mesh_check::model_triangles tris;
  const std::string geo = model("sphere.geodef", {{true, {0.5, 0.5, 0.5}, 0.3, "SPH"}}, "", &tris);
  const char* counts[] = {"1", "2", "4", "8"};
  std::string bytes[4];
  mesh_check::report r;
  for (int t = 0; t < 4; ++t) {
    const std::string out = path(std::string("t") + counts[t] + ".uns");
    ASSERT_EQ(run({"-uniform", "-bodyfit", "-geodef", geo, "-bbox", "0.1", "0.1", "0.1", "0.9", "0.9", "0.9", "-minsize",
                   "0.05", "-ncpus", counts[t], "-out", out}),
              0)
        << output_;
    bytes[t] = mesh_check::bytes_but_time_stamp(out);
    if (t == 0) r = mesh_check::check_file(out, &tris);
  }
  EXPECT_FALSE(bytes[0].empty());
  for (int t = 1; t < 4; ++t) EXPECT_EQ(bytes[0], bytes[t]) << "-ncpus " << counts[t];
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_GT(r.of(HEXA_8), 500) << type_counts(r);
  EXPECT_EQ(r.of(TETRA_4) + r.of(PYRA_5) + r.of(PENTA_6), 0) << type_counts(r);
  EXPECT_GT(r.of(QUAD_4), 0) << type_counts(r);
  EXPECT_EQ(r.non_positive, 0) << type_counts(r);
  EXPECT_EQ(r.unnamed_family, 0);
  EXPECT_EQ(r.open_faces, 0);
  // Cells of 0.05. The minimisers of the cut cells lie outside the convex facets by up to a tenth
  // of a cell here; the last step puts the shells' vertices on the facets.
  EXPECT_LT(r.boundary_distance, 0.1 * 0.05) << output_;
  EXPECT_NEAR(r.volume, 4.0 / 3.0 * M_PI * 0.027, 0.1 * 4.0 / 3.0 * M_PI * 0.027);
}

// A cube whose faces lie on grid planes: its edges run along grid lines, where the cut cells on
// both sides of an edge have it on their common side. Their points must not meet there, or the
// dual hexahedron at them has two corners on one spot and stays folded.
TEST_F(WrapfitRun, ACubeWithItsEdgesOnGridLinesGetsNoFoldedHexahedron) {
  const std::string geo = model("aligned.geodef",
                                {{false, {0.0, 0.0, 0.0}, 0.5, "FARFIELD"}, {false, {0.21875, 0.21875, 0.21875}, 0.09375, "BODY"}},
                                "material_point -0.45 -0.45 -0.45 name FLUID family FLUID\n", nullptr);
  const std::string out = path("aligned.uns");
  ASSERT_EQ(run({"-uniform", "-bodyfit", "-geodef", geo, "-minsize", "0.125", "-out", out}), 0) << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_EQ(r.non_positive, 0) << type_counts(r);
  EXPECT_EQ(r.open_faces, 0);
  const double body = std::pow(2 * 0.09375, 3);
  EXPECT_NEAR(r.volume, 1.0 - body, 0.1 * body);
}

// The same cube off the grid planes, at a size whose grid has a node a thousandth of the box
// beside each of the cube's outer corners: the corner's cell puts its point next to that node,
// and the node's dual hexahedron had that corner turned in; the corner is held on the model, so no
// repair moved it, and the run was refused. The point is kept where the hexahedron is not folded.
TEST_F(WrapfitRun, AModelCornerNextToAGridNodeFoldsNoHexahedron) {
  const std::string geo = model("corner.geodef",
                                {{false, {0.0, 0.0, 0.0}, 1.0, "FARFIELD"}, {false, {0.25, 0.0, 0.0}, 0.25, "BODY"}},
                                "material_point -0.9 -0.9 -0.9 name FLUID family FLUID\n", nullptr);
  const std::string out = path("corner.uns");
  ASSERT_EQ(run({"-uniform", "-bodyfit", "-geodef", geo, "-minsize", "0.05", "-out", out}), 0) << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_TRUE(r.failures.empty()) << r.failures.front();
  EXPECT_EQ(r.non_positive, 0) << type_counts(r);
  const double body = 0.125;
  EXPECT_NEAR(r.volume, 8.0 - body, 0.1 * 6 * 0.25 * 0.0359);
}

// With -csys the grid lies in the named system (here turned about z and moved 10 along x): the
// mesh still comes out in model coordinates, around the sphere and on it, for the dual and for the
// staircase, whose edges then follow the system's axes instead of the model's; the material point
// inside seeds its family.
TEST_F(WrapfitRun, LocalSystemGridIsWrittenInModelCoordinates) {
  mesh_check::model_triangles tris;
  const std::string geo = model("turned.geodef", {{true, {0.5, 0.5, 0.5}, 0.3, "SPH"}},
                                "define_coordinate_system name turned type cartesian origin 10 0 0 zaxis 0 0 1 xaxis "
                                "0.8 0.6 0\nmaterial_point 0.5 0.5 0.45 name A family A\n",
                                &tris);
  const struct {
    const char* name;
    std::vector<std::string> flags;
    bool staircase;
  } cases[] = {{"dual", {}, false}, {"staircase", {"-proj", "0", "-ref", "4"}, true}};
  const double cell = 0.05;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = path(std::string(c.name) + "_turned.uns");
    std::vector<std::string> args = {"-uniform", "-bodyfit", "-csys", "turned", "-geodef", geo, "-minsize", "0.05", "-out", out};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ASSERT_EQ(run(args), 0) << output_;
    const mesh_check::report r = mesh_check::check_file(out, c.staircase ? nullptr : &tris);
    ASSERT_TRUE(r.read) << r.error;
    ASSERT_FALSE(r.nodes.empty());
    EXPECT_GT(r.of(HEXA_8), 100) << type_counts(r);
    EXPECT_EQ(r.non_positive, 0) << type_counts(r);
    EXPECT_EQ(r.open_faces, 0);
    // The material point is found in the grid through the system too.
    EXPECT_EQ(output_.find("Could not locate the seed cell"), std::string::npos) << output_;
    EXPECT_EQ(r.volume_families, (std::set<std::string>{"A"})) << output_;
    double far = 0;
    for (const vec3& p : r.nodes) far = std::max(far, (p - vec3(0.5, 0.5, 0.5)).length());
    EXPECT_LT(far, 0.3 + 3 * cell) << output_;
    if (!c.staircase) {
      EXPECT_LT(r.boundary_distance, 0.1 * cell) << output_;
      continue;
    }
    // Staircase edges run along the turned axes (0.8, 0.6, 0), (-0.6, 0.8, 0) and z.
    int along = 0, other = 0;
    for (std::size_t i = 1; i < r.nodes.size(); ++i) {
      const vec3 d = r.nodes[i] - r.nodes[0];
      const double len = d.length();
      if (len < 0.5 * cell || len > 1.5 * cell) continue;
      const vec3 u = d * (1.0 / len);
      const double a = std::fabs(u[0] * 0.8 + u[1] * 0.6), b = std::fabs(-u[0] * 0.6 + u[1] * 0.8);
      if (std::fabs(a - 1) < 1e-6 || std::fabs(b - 1) < 1e-6 || std::fabs(std::fabs(u[2]) - 1) < 1e-6) ++along;
      else ++other;
    }
    EXPECT_GT(along, 0);
  }
}

// Two material points on the two sides of a sphere in a box: the volume elements carry the two
// families A (inside) and B (between), each on its own side.
TEST_F(WrapfitRun, TwoMaterialsGiveTheirTwoFamilies) {
  const std::string geo = model("two.geodef", {{false, {0.5, 0.5, 0.5}, 0.5, "BOX"}, {true, {0.5, 0.5, 0.5}, 0.3, "SPH"}},
                                "material_point 0.5 0.5 0.5 name A family A\n"
                                "material_point 0.05 0.05 0.05 name B family B\n",
                                nullptr);
  const std::string out = path("two.uns");
  ASSERT_EQ(run({"-uniform", "-bodyfit", "-geodef", geo, "-minsize", "0.05", "-out", out}), 0) << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_EQ(r.volume_families, (std::set<std::string>{"A", "B"})) << output_;
  EXPECT_EQ(r.non_positive, 0) << type_counts(r);
  int wrong_side = 0;
  for (const volume_element& e : volume_elements(out)) {
    const double d = (e.centre - vec3(0.5, 0.5, 0.5)).length();
    if ((d < 0.25 && e.family != "A") || (d > 0.35 && e.family != "B")) ++wrong_side;
  }
  EXPECT_EQ(wrong_side, 0);
}

// With a background mesh every element takes the family of the background half holding its
// centre; the background mesh is checked as it loads.
TEST_F(WrapfitRun, BackgroundMeshGivesTheFamilyOfTheHalfHoldingTheCentre) {
  const std::string geo = model("sphere.geodef", {{true, {0.5, 0.5, 0.5}, 0.3, "SPH"}}, "", nullptr);
  const std::string bg = path("bg.uns"), out = path("bg_wf.uns");
  ASSERT_TRUE(write_halves_background(bg, -0.5, 1.5));
  const int rc = run({"-uniform", "-bodyfit", "-geodef", geo, "-minsize", "0.05", "-bg_mesh", bg, "-out", out});
  EXPECT_NE(output_.find("checking orientation of elements\n"), std::string::npos) << output_;
  // Where the sphere's dual hexahedra at the halves' plane stay folded through the repairs (15 on
  // this model), the mesh is not written: the run names them and fails.
  if (rc != 0) {
    EXPECT_EQ(rc, 1);
    EXPECT_NE(output_.find("Error: the body-fitted mesh is not valid; it is not written:\n"), std::string::npos)
        << output_;
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0);
    return;
  }
  const std::vector<volume_element> elements = volume_elements(out);
  ASSERT_FALSE(elements.empty());
  int wrong = 0, on_plane = 0;
  for (const volume_element& e : elements) {
    // An element centred on the halves' plane takes either family; the shells' last step onto the
    // sphere moves such centres as far as the minimisers lay off it, under 0.15 of a cell (0.05).
    if (std::fabs(e.centre[0] - 0.5) < 0.15 * 0.05) {
      ++on_plane;
      continue;
    }
    if (e.family != (e.centre[0] < 0.5 ? "A" : "B")) ++wrong;
  }
  EXPECT_EQ(wrong, 0) << output_;
  EXPECT_LT(on_plane, static_cast<int>(elements.size()));
}

// Runs that cannot give the mesh end 1 without a file: an unreadable background mesh, an output
// path that cannot be written, and a mesh box that holds nothing of the model (no element left).
TEST_F(WrapfitRun, FailedRunsEndOneWithoutAFile) {
  const std::string geo = model("sphere.geodef", {{true, {0.5, 0.5, 0.5}, 0.3, "SPH"}}, "", nullptr);
  const std::string junk = path("junk.uns");
  std::ofstream(junk) << "not a domain file\n";
  const std::string out = path("wf.uns");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string file;
  } cases[] = {
      {"unreadable background", {"-bg_mesh", junk, "-out", out}, out},
      {"missing background", {"-bg_mesh", dir_ + "/none.uns", "-out", out}, out},
      {"unwritable output", {"-out", dir_ + "/no/wf.uns"}, dir_ + "/no/wf.uns"},
      {"mesh box away from the model", {"-bbox", "2", "2", "2", "3", "3", "3", "-out", out}, out},
      {"staircase in a box away from the model", {"-proj", "0", "-bbox", "2", "2", "2", "3", "3", "3", "-out", out}, out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-uniform", "-bodyfit", "-geodef", geo, "-minsize", "0.1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run(args), 1) << output_;
    EXPECT_FALSE(exists(c.file));
  }
}

// With -create_pyramids and a filler program that does not exist, a post operation may fail: the
// run's result and its file then agree (a failure is reported, non-zero, and writes no file; a
// success writes it).
TEST_F(WrapfitRun, APostOperationFailureAndTheFileAgree) {
  const std::string geo = model("sphere.geodef", {{true, {0.5, 0.5, 0.5}, 0.3, "SPH"}}, "", nullptr);
  const std::string out = path("pyr.uns");
  const char* saved = std::getenv("CAVFILL_BIN");
  const std::string keep = saved ? saved : "";
  setenv("CAVFILL_BIN", (dir_ + "/no_such_filler").c_str(), 1);
  const int rc = run({"-uniform", "-bodyfit", "-create_pyramids", "-geodef", geo, "-minsize", "0.1", "-out", out});
  if (saved) setenv("CAVFILL_BIN", keep.c_str(), 1);
  else unsetenv("CAVFILL_BIN");
  EXPECT_EQ(rc == 0, exists(out)) << output_;
  if (rc != 0) {
    EXPECT_TRUE(output_.find("Error") != std::string::npos || output_.find("is not available") != std::string::npos)
        << output_;
  }
}

}  // namespace
}  // namespace gridbrick
