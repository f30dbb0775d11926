// End-to-end runs of gridbrick -hexcore with the real cavfill (and fake fillers): the written
// file read back by the mesh checker.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh_file_checker.h"
#include "program_run.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "models/boxes.h"
#include "models/spheres.h"
#include "models/sweep_shapes.h"
#include "models/tet_block.h"
#include "models/triangle_soup.h"

extern char** environ;

namespace gridbrick {
namespace {

using bench_models::triangle_soup;

// The soup as a domain file of TRI_3 shells, family k named F<k>.
void write_surface(const triangle_soup& s, const std::string& path) {
  const df_handle h = df_open(path.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  ASSERT_GE(h, 0);
  ASSERT_EQ(df_write_nodes(h, s.n_points(), s.xyz.data()), 0);
  std::vector<int> rec;
  std::set<int> families;
  for (int t = 0; t < s.n_tris(); ++t) {
    rec.insert(rec.end(), {s.family[static_cast<size_t>(t)], s.tri[3 * static_cast<size_t>(t)],
                           s.tri[3 * static_cast<size_t>(t) + 1], s.tri[3 * static_cast<size_t>(t) + 2]});
    families.insert(s.family[static_cast<size_t>(t)]);
  }
  ASSERT_GE(df_write_element_block(h, s.n_tris(), rec.data(), TRI_3), 0);
  for (int f : families) ASSERT_GE(df_add_family(h, ("F" + std::to_string(f)).c_str(), f), 0);
  ASSERT_EQ(df_close(h), 0);
}

// The volume a closed convex soup encloses (families given), whatever way its triangles face.
double enclosed_volume(const triangle_soup& s, const std::vector<int>& families) {
  auto point = [&](int k) {
    return vec3(s.xyz[3 * static_cast<size_t>(k)], s.xyz[3 * static_cast<size_t>(k) + 1], s.xyz[3 * static_cast<size_t>(k) + 2]);
  };
  auto chosen = [&](int t) {
    return std::find(families.begin(), families.end(), s.family[static_cast<size_t>(t)]) != families.end();
  };
  vec3 centre;
  int n = 0;
  for (int t = 0; t < s.n_tris(); ++t)
    if (chosen(t))
      for (int i = 0; i < 3; ++i, ++n) centre += point(s.tri[3 * static_cast<size_t>(t) + static_cast<size_t>(i)]);
  centre = centre * (1.0 / n);
  double v = 0;
  for (int t = 0; t < s.n_tris(); ++t) {
    if (!chosen(t)) continue;
    vec3 p[3];
    for (int i = 0; i < 3; ++i) p[i] = point(s.tri[3 * static_cast<size_t>(t) + static_cast<size_t>(i)]) - centre;
    v += std::fabs(p[0].dot(p[1].cross(p[2]))) / 6.0;
  }
  return v;
}

mesh_check::model_triangles model_of(const triangle_soup& s) {
  mesh_check::model_triangles m;
  for (int t = 0; t < s.n_tris(); ++t) {
    std::array<vec3, 3> tri;
    for (int i = 0; i < 3; ++i) {
      const int k = s.tri[3 * static_cast<size_t>(t) + static_cast<size_t>(i)];
      tri[static_cast<size_t>(i)] =
          vec3(s.xyz[3 * static_cast<size_t>(k)], s.xyz[3 * static_cast<size_t>(k) + 1], s.xyz[3 * static_cast<size_t>(k) + 2]);
    }
    m.tris.push_back(tri);
  }
  return m;
}

struct model_case {
  const char* name;
  triangle_soup soup;
  double volume;  // of the region the mesh fills
  std::vector<std::string> sizes;
  bool border_steps = false;  // without -lay the core's border changes level
  bool layers_only = false;   // without -lay the cells stay too coarse for a core
};

std::vector<model_case> models() {
  std::vector<model_case> out;
  {
    triangle_soup s;
    bench_models::add_welded_cube(s, 0.0, 1.0, 1);
    const double v = enclosed_volume(s, {1});
    // Twelve triangles set no size: the start grid gives the cells.
    out.push_back({"cube", s, v, {"-minsize", "0.1", "-start", "9", "9", "9"}});
  }
  {
    triangle_soup s;
    const double c[3] = {0.01, 0.02, 0.03};
    bench_models::add_icosphere(s, c, 1.0, 3, 1);
    const double v = enclosed_volume(s, {1});
    out.push_back({"sphere", s, v, {"-minsize", "0.15"}});
  }
  {
    triangle_soup s;
    const double c[3] = {0.013, -0.021, 0.017};
    bench_models::add_icosphere(s, c, 0.5, 2, 2);
    bench_models::add_welded_cube(s, -1.2, 1.2, 1);
    // The fluid between the box and the body.
    const double v = enclosed_volume(s, {1}) - enclosed_volume(s, {2});
    out.push_back({"body in a box", s, v, {"-minsize", "0.2"}});
  }
  {
    // A cube whose faces are not doubles of the grid (0.6 and 1.4): the model's single-precision
    // copy puts grid planes a rounding away from them, and the core came within that rounding of
    // the walls, its pyramids crossing them.
    triangle_soup s;
    bench_models::add_welded_cube(s, 0.0, 2.0, 1);
    for (int k = 0; k < s.n_points(); ++k) s.xyz[3 * static_cast<size_t>(k)] *= 2.0;  // x from 0 to 4
    bench_models::add_welded_cube(s, 0.6, 1.4, 2);
    const double v = 16.0 - 0.8 * 0.8 * 0.8;
    out.push_back({"cube off the grid in a long box", s, v, {"-minsize", "0.2"}, false, true});
  }
  {
    // Few, large triangles against small cells: the refinement grades inside the gap, so the
    // core's border quads are of two levels where the buffer layers do not even it out.
    triangle_soup s;
    const double c[3] = {0.01, 0.02, 0.03};
    bench_models::add_icosphere(s, c, 1.0, 2, 1);
    const double v = enclosed_volume(s, {1});
    out.push_back({"coarse sphere", s, v, {"-minsize", "0.07"}, true});
  }
  return out;
}

class HexcoreRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gb_hexcore_run_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("CAVFILL_BIN", CAVFILL_EXE, 1);
    unsetenv("MORVIK_ACN");
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("CAVFILL_BIN");
    unsetenv("MORVIK_ACN");
    unsetenv("TMPDIR");
    const std::string rm = "/bin/rm";
    std::vector<std::string> args = {"-rf", dir_};
    (void)spawn(rm, args, "/dev/null");
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  static int spawn(const std::string& exe, const std::vector<std::string>& args, const std::string& log) {
    return test::run_program(exe, args, log);
  }
  int run(const std::vector<std::string>& args) {
    const std::string log = path("log.txt");
    const int rc = spawn(GRIDBRICK_EXE, args, log);
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    output_ = ss.str();
    return rc;
  }
  static bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }
  // A fake filler that records its words in <dir>/words and then runs the body.
  std::string fake_filler(const std::string& where, const std::string& body) {
    std::ofstream(where) << "#!/bin/sh\nfor w in \"$@\"; do printf '%s\\n' \"$w\" >> " << path("words") << "; done\n"
                         << body;
    chmod(where.c_str(), 0755);
    return where;
  }
  std::vector<std::string> recorded_words() const {
    std::ifstream in(path("words"));
    std::vector<std::string> w;
    std::string line;
    while (std::getline(in, line)) w.push_back(line);
    return w;
  }
  int count(const std::string& what) const {
    int n = 0;
    for (size_t at = output_.find(what); at != std::string::npos; at = output_.find(what, at + 1)) ++n;
    return n;
  }

  std::string dir_;
  std::string output_;
};

TEST_F(HexcoreRun, CubeSphereAndBodyInABoxFillTheirVolume) {
  for (model_case& m : models()) {
    for (bool layers : {true, false}) {
      if (m.layers_only && !layers) continue;
      SCOPED_TRACE(std::string(m.name) + (layers ? " with -lay 2" : " without -lay"));
      const std::string in = path("model.uns"), out = path("hc.uns");
      write_surface(m.soup, in);
      std::vector<std::string> args = {"-hexcore", "-uns", in, "-out", out};
      args.insert(args.end(), m.sizes.begin(), m.sizes.end());
      if (layers) args.insert(args.end(), {"-lay", "2"});
      ASSERT_EQ(run(args), 0) << output_;
      const mesh_check::model_triangles model = model_of(m.soup);
      const mesh_check::report r = mesh_check::check_file(out, &model);
      ASSERT_TRUE(r.read) << r.error;
      EXPECT_GT(r.of(HEXA_8), 0);
      EXPECT_GT(r.of(PYRA_5), 0);
      EXPECT_GT(r.of(TETRA_4), 0);
      EXPECT_EQ(r.non_positive, 0);
      EXPECT_EQ(r.unnamed_family, 0);
      // Every face is shared, on a shell or on a coupling. With buffer layers the core's border is
      // of one level; without them a level step on the border puts a finer core node on a coarse
      // pyramid's edge, and the pyramid's side meets the fill through the pieces it was cut into:
      // a coupling of faces.
      EXPECT_EQ(r.open_faces, 0);
      EXPECT_EQ(r.bad_couplings, 0);
      if (layers) {
        EXPECT_EQ(r.face_couplings, 0);
      } else if (m.border_steps) {
        EXPECT_GT(r.face_couplings, 0);
      }
      EXPECT_EQ(r.free_edges, 0);
      EXPECT_LT(r.boundary_distance, 1e-9);
      EXPECT_NEAR(r.volume, m.volume, 1e-9 * std::fabs(m.volume)) << output_;
      // One material: every new tetrahedron gets it, through the pyramids and its neighbours.
      EXPECT_EQ(output_.find("could not set volume material"), std::string::npos) << output_;
      EXPECT_EQ(output_.find("error in assiging"), std::string::npos) << output_;
      EXPECT_EQ(r.volume_families.size(), 1u);
      std::remove(out.c_str());
    }
  }
}

// The smoothing moves the core's nodes, also the finer node in the middle of a coarse pyramid's
// edge; the coupling of faces joining the pyramid's side to the two faces it was cut into holds
// only while that node stays on the edge, so it is put back on it after the smoothing.
TEST_F(HexcoreRun, SmoothingKeepsTheCouplingsOfFacesOnTheirCoarseEdges) {
  for (const model_case& m : models()) {
    if (!m.border_steps) continue;
    SCOPED_TRACE(m.name);
    const std::string in = path("model.uns"), out = path("hc.uns");
    write_surface(m.soup, in);
    std::vector<std::string> args = {"-hexcore", "-smooth", "-uns", in, "-out", out};
    args.insert(args.end(), m.sizes.begin(), m.sizes.end());
    ASSERT_EQ(run(args), 0) << output_;
    const mesh_check::model_triangles model = model_of(m.soup);
    const mesh_check::report r = mesh_check::check_file(out, &model);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_GT(r.face_couplings, 0);
    EXPECT_EQ(r.bad_couplings, 0);
    EXPECT_EQ(r.open_faces, 0);
    EXPECT_EQ(r.non_positive, 0);
    EXPECT_NEAR(r.volume, m.volume, 1e-9 * std::fabs(m.volume)) << output_;
  }
}

// Walls cut into slivers (aspect ratio 1000) give the fill tetrahedra so flat that their floating
// ratings cannot tell which way they turn; the smoothing's collapses then turned some of them over
// (57 non-positive, 34 folded onto a neighbour) and the run still wrote the mesh. The fill of such
// needle walls is not refined for quality, and the pyramid apexes on core faces whose centres lie
// in the body's wall plane made tetrahedra of no volume with the needle walls (the run refused 13
// collapsed elements): the filler now opens them, and the mesh is written whole.
TEST_F(HexcoreRun, SmoothingAfterTheFillTurnsNoTetrahedronOnSliverWallsOver) {
  triangle_soup s;
  bench_models::add_welded_cube(s, -1.0, 1.0, 1);
  const double lo[3] = {-0.25, -0.25, -0.25}, hi[3] = {0.25, 0.25, 0.25};
  const int n[3] = {1000, 1, 1};
  (void)bench_models::add_cut_box(s, lo, hi, n, 2);
  const std::string in = path("slivers.uns"), out = path("hc.uns");
  write_surface(s, in);
  ASSERT_EQ(run({"-hexcore", "-smooth", "-uns", in, "-minsize", "0.1", "-out", out}), 0) << output_;
  const mesh_check::report r = mesh_check::check_file(out, nullptr);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_EQ(r.failures, std::vector<std::string>{});
  EXPECT_EQ(r.non_positive, 0);
  EXPECT_NEAR(r.volume, 8.0 - 0.125, 1e-9 * 8.0) << output_;
}

// A hollow box around a core: the gap between them (0.25 wide) is a material of its own, GAP. At
// 0.1 the core is pulled back from its walls whole, the fill's tetrahedra there touch no element
// of GAP and the run refused (72 tetrahedra without a material); the material point inside them
// now names their material.
TEST_F(HexcoreRun, AMaterialRegionWithNoCoreTakesItsMaterialFromItsPoint) {
  for (const bench_models::sweep_shape& shape : bench_models::sweep_shapes()) {
    if (shape.name != "nested_two_materials") continue;
    const std::string in = path("nested.uns"), geodef = path("points.geodef"), out = path("hc.uns");
    write_surface(shape.soup, in);
    {
      std::ofstream g(geodef);
      for (const auto& m : shape.points)
        g << "material_point " << m.x << " " << m.y << " " << m.z << " name " << m.family << " family " << m.family << "\n";
      g << "return\n";
    }
    ASSERT_EQ(run({"-hexcore", "-uns", in, "-geodef", geodef, "-minsize", "0.1", "-out", out}), 0) << output_;
    const mesh_check::report r = mesh_check::check_file(out, nullptr);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_EQ(r.failures, std::vector<std::string>{});
    std::map<std::string, double> got;
    for (const family_volume& f : r.audit.family_volumes) got[f.name] += f.volume;
    ASSERT_EQ(got.size(), shape.volumes.size()) << output_;
    for (const auto& [name, volume] : shape.volumes) EXPECT_NEAR(got[name], volume, 1e-9 * 8.0) << name;
    return;
  }
  FAIL() << "no nested_two_materials shape";
}

// The conformal path: the hexahedral core is the dual mesh of the grid, every face shared or on a
// shell, the gap to the walls filled, the volume kept.
TEST_F(HexcoreRun, TheDualCoreOfUniformAndConformalRunsFillsTheVolume) {
  const std::vector<model_case> all = models();
  // The cube, and the cube off the grid whose dual core has prisms and pyramids at its rim.
  std::vector<std::pair<const model_case*, const char*>> runs;
  for (const model_case* m : {&all[0], &all[3]})
    for (const char* option : {"-uniform", "-conformal"}) runs.emplace_back(m, option);
  for (const auto& [m_at, option] : runs) {
    const model_case& m = *m_at;
    SCOPED_TRACE(std::string(m.name) + " " + option);
    const std::string in = path("model.uns"), out = path("hc.uns");
    write_surface(m.soup, in);
    std::vector<std::string> args = {"-hexcore", option, "-uns", in, "-out", out};
    args.insert(args.end(), m.sizes.begin(), m.sizes.end());
    if (m.layers_only) args.insert(args.end(), {"-lay", "2"});
    ASSERT_EQ(run(args), 0) << output_;
    EXPECT_EQ(output_.find("not available"), std::string::npos) << output_;
    const mesh_check::model_triangles model = model_of(m.soup);
    const mesh_check::report r = mesh_check::check_file(out, &model);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_GT(r.of(HEXA_8), 0);
    EXPECT_GT(r.of(TETRA_4), 0);
    EXPECT_EQ(r.non_positive, 0);
    EXPECT_EQ(r.open_faces, 0);
    EXPECT_EQ(r.free_edges, 0);
    EXPECT_NEAR(r.volume, m.volume, 1e-9 * std::fabs(m.volume)) << output_;
    std::remove(out.c_str());
  }
}

// The triangulated surfaces of a geodef model, surface k + 1 as family k + 1, in the file's order.
triangle_soup geodef_triangles(const std::string& file) {
  triangle_soup s;
  std::ifstream in(file);
  std::string line;
  int family = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string w, a, b;
    int n_points = 0, n_tris = 0;
    if (!(words >> w) || w != "unstruct_mesh" || !(words >> a >> n_points >> b >> n_tris)) continue;
    ++family;
    const int first = s.n_points();
    for (int i = 0; i < n_points && std::getline(in, line); ++i) {
      double x = 0, y = 0, z = 0;
      std::istringstream(line) >> x >> y >> z;
      (void)s.add_point(x, y, z);
    }
    for (int i = 0; i < n_tris && std::getline(in, line); ++i) {
      int p = 0, q = 0, r = 0;
      std::istringstream(line) >> p >> q >> r;
      s.add_tri(first + p, first + q, first + r, family);
    }
  }
  return s;
}

// The sample's surface with its material point, as the hexa-core sweep meshes it: -conformal at
// 0.08 was refused, the walls handed to the filler crossing. A void at a level change closed by a
// pyramid on the four open triangles around its centre had its base in the corners' plane order,
// which crossed the cycle of those triangles: two of its sides were faces no neighbour had, and
// the fold splitting that followed made the core overlap itself.
TEST_F(HexcoreRun, TheSampleConformalDualCoreClosesItsBentVoidsAndFills) {
  const triangle_soup soup = geodef_triangles(std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef");
  ASSERT_EQ(soup.n_tris(), 344);
  const double gap = enclosed_volume(soup, {1}) - enclosed_volume(soup, {2}) - enclosed_volume(soup, {3});
  const std::string in = path("sample.uns"), points = path("points.geodef"), out = path("hc.uns");
  write_surface(soup, in);
  std::ofstream(points) << "material_point 2.0 1.0 1.0 name FLUID family FLUID\nreturn\n";
  const mesh_check::model_triangles model = model_of(soup);
  ASSERT_EQ(run({"-hexcore", "-conformal", "-uns", in, "-geodef", points, "-minsize", "0.08", "-out", out}), 0) << output_;
  const mesh_check::report r = mesh_check::check_file(out, &model);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_EQ(r.failures, std::vector<std::string>{});
  EXPECT_GT(r.of(HEXA_8), 0);
  EXPECT_EQ(r.non_positive, 0);
  EXPECT_EQ(r.open_faces, 0);
  EXPECT_EQ(r.free_edges, 0);
  EXPECT_NEAR(r.volume, gap, 1e-9 * gap) << output_;
}

// The unit box, each side a welded 4 x 4 grid of squares (family 1), split by the conforming wall
// x = 0.5 (family 3) on the same nodes.
triangle_soup split_unit_box() {
  triangle_soup s;
  std::map<std::array<int, 3>, int> node;
  auto at = [&](int i, int j, int k) {
    const std::array<int, 3> key{i, j, k};
    auto it = node.find(key);
    if (it != node.end()) return it->second;
    const int n = s.add_point(0.25 * i, 0.25 * j, 0.25 * k);
    node.emplace(key, n);
    return n;
  };
  // A plane of constant axis a at index c, its squares cut into two triangles.
  auto plane = [&](int a, int c, int family) {
    for (int u = 0; u < 4; ++u)
      for (int v = 0; v < 4; ++v) {
        auto p = [&](int du, int dv) {
          std::array<int, 3> ijk{};
          ijk[static_cast<size_t>(a)] = c;
          ijk[static_cast<size_t>((a + 1) % 3)] = u + du;
          ijk[static_cast<size_t>((a + 2) % 3)] = v + dv;
          return at(ijk[0], ijk[1], ijk[2]);
        };
        s.add_tri(p(0, 0), p(1, 0), p(1, 1), family);
        s.add_tri(p(0, 0), p(1, 1), p(0, 1), family);
      }
  };
  for (int a = 0; a < 3; ++a) {
    plane(a, 0, 1);
    plane(a, 4, 1);
  }
  plane(0, 2, 3);
  return s;
}

// Two material points on the two sides of an internal wall: each side is its own material, in
// the core and in the filled gap, and nothing else is left.
TEST_F(HexcoreRun, TwoMaterialPointsGiveTwoVolumeFamilies) {
  const triangle_soup s = split_unit_box();
  const std::string in = path("box.uns"), geodef = path("points.geodef"), out = path("hc.uns");
  write_surface(s, in);
  std::ofstream(geodef) << "define_family F3 internal_wall 1\n"
                        << "material_point 0.25 0.5 0.5 name A family A\n"
                        << "material_point 0.75 0.5 0.5 name B family B\n"
                        << "return\n";
  ASSERT_EQ(run({"-hexcore", "-uns", in, "-geodef", geodef, "-minsize", "0.1", "-start", "9", "9", "9", "-lay", "2",
                 "-out", out}),
            0)
      << output_;
  for (const char* name : {"A", "B"})
    EXPECT_NE(output_.find(std::string("Seed cell for flood-fill  marked in material family: ") + name + "\n"),
              std::string::npos)
        << output_;
  const mesh_check::model_triangles model = model_of(s);
  const mesh_check::report r = mesh_check::check_file(out, &model);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_GT(r.of(HEXA_8), 0);
  EXPECT_GT(r.of(TETRA_4), 0);
  EXPECT_EQ(r.non_positive, 0);
  EXPECT_EQ(r.unnamed_family, 0);
  EXPECT_EQ(r.open_faces, 0);
  EXPECT_EQ(r.free_edges, 0);
  EXPECT_LT(r.boundary_distance, 1e-9);
  EXPECT_NEAR(r.volume, 1.0, 1e-9) << output_;
  EXPECT_EQ(r.volume_families, (std::set<std::string>{"A", "B"})) << output_;
  EXPECT_EQ(output_.find("could not set volume material"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("error in assiging"), std::string::npos) << output_;
}

// A box cut at x = 0.3 by an internal wall, every face and the wall two triangles each. Among the
// core's pyramids at 0.06 TetGen recovers the wall's long diagonal only by splitting it (it keeps
// the outer walls whole, not an internal one), and the pieces were no face of any tetrahedron:
// "filled on neither side". The fill is run again on the wall cut at TetGen's points, and the
// wall's shells are the pieces, so both materials end on it.
TEST_F(HexcoreRun, AnInternalWallTetgenMustSplitIsCutAtItsPointsAndFilledOnBothSides) {
  triangle_soup s;
  std::map<std::array<double, 3>, int> node;
  const double xs[3] = {-1.0, 0.3, 1.0};
  auto quad = [&](const double (&p)[4][3], int family) {
    int n[4];
    for (int k = 0; k < 4; ++k) {
      const std::array<double, 3> key{p[k][0], p[k][1], p[k][2]};
      const auto it = node.find(key);
      n[k] = it != node.end() ? it->second : node.emplace(key, s.add_point(key[0], key[1], key[2])).first->second;
    }
    s.add_tri(n[0], n[1], n[2], family);
    s.add_tri(n[0], n[2], n[3], family);
  };
  for (int a = 0; a < 2; ++a) {
    const double x0 = xs[a], x1 = xs[a + 1];
    for (double y : {-1.0, 1.0}) quad({{x0, y, -1}, {x1, y, -1}, {x1, y, 1}, {x0, y, 1}}, 1);
    for (double z : {-1.0, 1.0}) quad({{x0, -1, z}, {x1, -1, z}, {x1, 1, z}, {x0, 1, z}}, 1);
  }
  for (double x : {-1.0, 1.0}) quad({{x, -1, -1}, {x, 1, -1}, {x, 1, 1}, {x, -1, 1}}, 1);
  quad({{0.3, -1, -1}, {0.3, 1, -1}, {0.3, 1, 1}, {0.3, -1, 1}}, 2);
  const std::string in = path("box.uns"), geodef = path("points.geodef"), out = path("hc.uns");
  write_surface(s, in);
  std::ofstream(geodef) << "define_family F2 internal_wall 1\n"
                        << "material_point -0.5 0.0123 0.0234 name A family A\n"
                        << "material_point 0.7 0.0123 0.0234 name B family B\n"
                        << "return\n";
  ASSERT_EQ(run({"-hexcore", "-uns", in, "-geodef", geodef, "-minsize", "0.06", "-out", out}), 0) << output_;
  const mesh_check::report r = mesh_check::check_file(out, nullptr);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_EQ(r.failures, std::vector<std::string>{});
  EXPECT_EQ(r.non_positive, 0);
  EXPECT_EQ(r.open_faces, 0);
  std::map<std::string, double> got;
  for (const family_volume& f : r.audit.family_volumes) got[f.name] += f.volume;
  EXPECT_NEAR(got["A"], 1.3 * 4.0, 1e-9 * 8.0) << output_;
  EXPECT_NEAR(got["B"], 0.7 * 4.0, 1e-9 * 8.0) << output_;
}

// The second pass fills whatever the first left open. Where the core's border changes level, the
// first fill meets a pyramid's side through the pieces it was cut into (a coupling of faces);
// the second must take those faces as closed, not as walls that overlap (the body in a box at
// 0.05 has such steps).
TEST_F(HexcoreRun, FillHolesRunsASecondPass) {
  std::vector<model_case> cases;
  {
    triangle_soup s;
    const double c[3] = {0.01, 0.02, 0.03};
    bench_models::add_icosphere(s, c, 1.0, 2, 1);
    cases.push_back({"coarse sphere", s, enclosed_volume(s, {1}), {"-minsize", "0.2"}});
  }
  for (model_case& m : models())
    if (std::string(m.name) == "body in a box") {
      m.sizes = {"-minsize", "0.05"};
      cases.push_back(m);
    }
  ASSERT_EQ(cases.size(), 2u);
  for (const model_case& m : cases) {
    SCOPED_TRACE(m.name);
    const std::string in = path("model.uns"), out = path("hc.uns");
    write_surface(m.soup, in);
    std::vector<std::string> args = {"-hexcore", "-uns", in, "-fill_holes", "-out", out};
    args.insert(args.end(), m.sizes.begin(), m.sizes.end());
    ASSERT_EQ(run(args), 0) << output_;
    EXPECT_EQ(count("Running delaunay fill second time to fill-holes\n"), 1) << output_;
    EXPECT_EQ(count("Running tetra fill command :\n"), 2) << output_;
    const mesh_check::report r = mesh_check::check_file(out);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_EQ(r.non_positive, 0);
    EXPECT_EQ(r.open_faces, 0);
    EXPECT_EQ(r.bad_couplings, 0);
    EXPECT_NEAR(r.volume, m.volume, 1e-9 * m.volume);
    std::remove(out.c_str());
  }
}

TEST_F(HexcoreRun, TooLongTemporaryNamesStopTheFill) {
  triangle_soup s;
  bench_models::add_welded_cube(s, 0.0, 1.0, 1);
  const std::string in = path("cube.uns");
  write_surface(s, in);
  std::string deep = dir_;
  while (deep.size() < 250) {
    deep += "/dddddddddddddddddddddddddddddddddddddddd";
    mkdir(deep.c_str(), 0700);
  }
  setenv("TMPDIR", deep.c_str(), 1);
  EXPECT_EQ(run({"-hexcore", "-uns", in, "-minsize", "0.1", "-start", "9", "9", "9", "-out", path("hc.uns")}), 1);
  EXPECT_NE(output_.find("longer than 254 characters"), std::string::npos) << output_;
  EXPECT_FALSE(exists(path("hc.uns")));
}

TEST_F(HexcoreRun, Tet2hexOnATetrahedralBoxKeepsItsVolume) {
  // The unit box as 8^3 cells of tetrahedra (family FLUID) with its outer faces as TRI_3 (WALL).
  const bench_models::tet_block block(8, 0.0);
  const std::string in = path("tets.uns"), out = path("t2h.uns");
  {
    const df_handle h = df_open(in.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    ASSERT_GE(h, 0);
    std::vector<double> xyz;
    for (const vec3& p : block.pts) xyz.insert(xyz.end(), {p[0] / 8, p[1] / 8, p[2] / 8});
    ASSERT_EQ(df_write_nodes(h, static_cast<int>(block.pts.size()), xyz.data()), 0);
    std::vector<int> tets, tris;
    std::map<std::array<int, 3>, std::pair<int, std::array<int, 3>>> faces;
    for (size_t t = 0; t < block.tets.size(); t += 4) {
      const int* q = block.tets.data() + t;
      tets.insert(tets.end(), {2, q[0], q[1], q[2], q[3]});
      const int f[4][3] = {{q[0], q[2], q[1]}, {q[0], q[1], q[3]}, {q[1], q[2], q[3]}, {q[0], q[3], q[2]}};
      for (const auto& face : f) {
        std::array<int, 3> key{face[0], face[1], face[2]};
        std::sort(key.begin(), key.end());
        auto& slot = faces[key];
        ++slot.first;
        slot.second = {face[0], face[1], face[2]};
      }
    }
    for (const auto& [key, use] : faces)
      if (use.first == 1) tris.insert(tris.end(), {1, use.second[0], use.second[1], use.second[2]});
    ASSERT_GE(df_write_element_block(h, static_cast<int>(tets.size() / 5), tets.data(), TETRA_4), 0);
    ASSERT_GE(df_write_element_block(h, static_cast<int>(tris.size() / 4), tris.data(), TRI_3), 0);
    ASSERT_GE(df_add_family(h, "WALL", 1), 0);
    ASSERT_GE(df_add_family(h, "FLUID", 2), 0);
    ASSERT_EQ(df_close(h), 0);
  }
  ASSERT_EQ(run({"-tet2hex", "FLUID", "-uns", in, "-minsize", "0.05", "-out", out}), 0) << output_;
  EXPECT_NE(output_.find("***** Hexa-core mesh summary for volume: FLUID"), std::string::npos) << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_GT(r.of(HEXA_8), 0) << output_;
  EXPECT_EQ(r.non_positive, 0);
  EXPECT_EQ(r.unnamed_family, 0);
  EXPECT_NEAR(r.volume, 1.0, 1e-9) << output_;
}

TEST_F(HexcoreRun, EveryThreadCountWritesTheSameFile) {
  triangle_soup s;
  const double c[3] = {0.01, 0.02, 0.03};
  bench_models::add_icosphere(s, c, 1.0, 3, 1);
  const std::string in = path("sphere.uns");
  write_surface(s, in);
  const std::string one = path("t1.uns");
  ASSERT_EQ(run({"-hexcore", "-uns", in, "-minsize", "0.15", "-out", one, "-ncpus", "1"}), 0) << output_;
  for (const char* threads : {"2", "4", "8"}) {
    const std::string out = path(std::string("t") + threads + ".uns");
    ASSERT_EQ(run({"-hexcore", "-uns", in, "-minsize", "0.15", "-out", out, "-ncpus", threads}), 0) << output_;
    EXPECT_TRUE(mesh_check::same_but_time_stamp(one, out)) << "-ncpus " << threads;
  }
}

TEST_F(HexcoreRun, WithoutUnsTheBoundaryIsAskedFor) {
  for (const char* mode : {"-hexcore", "-tet2hex"}) {
    std::vector<std::string> args = {mode};
    if (std::string(mode) == "-tet2hex") args.push_back("FLUID");
    args.insert(args.end(), {"-minsize", "0.1", "-out", path("none.uns")});
    EXPECT_EQ(run(args), 1) << mode;
    EXPECT_NE(output_.find("boundary surface from the -uns file"), std::string::npos) << output_;
    EXPECT_FALSE(exists(path("none.uns")));
  }
}

TEST_F(HexcoreRun, AFailedOutputWriteFailsTheRun) {
  triangle_soup s;
  bench_models::add_welded_cube(s, 0.0, 1.0, 1);
  const std::string in = path("cube.uns");
  write_surface(s, in);
  const std::string out = path("no_such_dir/hc.uns");
  EXPECT_NE(run({"-hexcore", "-uns", in, "-minsize", "0.1", "-out", out}), 0) << output_;
  EXPECT_FALSE(exists(out));
}

TEST_F(HexcoreRun, FakeFillerGivesOneAttemptWithTheExactWords) {
  triangle_soup s;
  bench_models::add_welded_cube(s, 0.0, 1.0, 1);
  const std::string in = path("cube.uns");
  write_surface(s, in);
  struct fake {
    const char* name;
    const char* body;
  };
  const std::vector<fake> fakes = {{"fail", "echo 'fake filler broke'\nexit 1\n"},
                                   {"no output", "exit 0\n"},
                                   {"not a domain file", "printf 'not a domain file' > \"$8\"\nexit 0\n"},
                                   {"bad indices", "cp BAD \"$8\"\nexit 0\n"}};
  // A volume file whose tetrahedron names a node the file does not have.
  {
    const df_handle h = df_open(path("bad.uns").c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    ASSERT_GE(h, 0);
    const double xyz[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    ASSERT_EQ(df_write_nodes(h, 3, xyz), 0);
    const int rec[5] = {1, 0, 1, 2, 7};
    ASSERT_GE(df_write_element_block(h, 1, rec, TETRA_4), 0);
    ASSERT_EQ(df_close(h), 0);
  }
  for (const fake& f : fakes) {
    SCOPED_TRACE(f.name);
    std::remove(path("words").c_str());
    std::string body = f.body;
    if (body.find("BAD") != std::string::npos) body.replace(body.find("BAD"), 3, path("bad.uns"));
    setenv("CAVFILL_BIN", fake_filler(path("fake_cavfill"), body).c_str(), 1);
    const std::string out = path("hc.uns");
    EXPECT_EQ(run({"-hexcore", "-uns", in, "-minsize", "0.1", "-out", out, "-use_pm_cavfill"}), 1);
    const std::vector<std::string> w = recorded_words();
    ASSERT_EQ(w.size(), 8u) << output_;
    EXPECT_EQ(w[0], "-h");
    EXPECT_EQ(w[1], "-s1");
    EXPECT_EQ(w[2], "-R");
    EXPECT_EQ(w[3], "-t1");
    EXPECT_EQ(w[4].rfind("-p", 0), 0u);
    EXPECT_NE(w[4].find("/temp_params."), std::string::npos);
    EXPECT_EQ(w[5].rfind("-f", 0), 0u);
    EXPECT_GT(w[5].size(), 2u);
    EXPECT_NE(w[6].find("/temp_surf."), std::string::npos);
    EXPECT_NE(w[7].find("/temp_vol."), std::string::npos);
    EXPECT_EQ(count("Running tetra fill command :\n    \"" + path("fake_cavfill") + "\" -h -s1 -R -t1 -p"), 1) << output_;
    EXPECT_EQ(count("Error: tetra filling with " + path("fake_cavfill") + " failed\n"), 1) << output_;
    EXPECT_EQ(count(". Retrying ..."), 0);
    EXPECT_EQ(count("Error: tetra filling failed at all; please check the mesh for any errors\n"), 1);
    EXPECT_FALSE(exists(out));
    // The filler's own words are shown, since its log goes with the private directory.
    if (std::string(f.name) == "fail") {
      EXPECT_NE(output_.find("The filler's last lines:\n  fake filler broke\n"), std::string::npos) << output_;
    }
  }
}

TEST_F(HexcoreRun, InstallationTreeGivesTwoAttempts) {
  triangle_soup s;
  bench_models::add_welded_cube(s, 0.0, 1.0, 1);
  const std::string in = path("cube.uns");
  write_surface(s, in);
  unsetenv("CAVFILL_BIN");
  const std::string root = path("install");
  mkdir(root.c_str(), 0755);
  mkdir((root + "/morvikcfd").c_str(), 0755);
  fake_filler(root + "/morvikcfd/cavfill", "exit 1\n");
  setenv("MORVIK_ACN", root.c_str(), 1);
  const std::string out = path("hc.uns");
  EXPECT_EQ(run({"-hexcore", "-uns", in, "-minsize", "0.1", "-out", out}), 1);
  EXPECT_EQ(count("Error: tetra filling with " + root + "/morvikcfd/cavfill failed. Retrying ...\n"), 1) << output_;
  // Only cavfill is shipped: the second attempt fails at once.
  EXPECT_EQ(count("Error: tetra filling with " + root + "/morvikcfd/pm_cavfill failed\n"), 1) << output_;
  EXPECT_EQ(count("Error: tetra filling failed at all; please check the mesh for any errors\n"), 1);
  EXPECT_EQ(recorded_words().size(), 8u);
  EXPECT_FALSE(exists(out));
}

TEST_F(HexcoreRun, CavfillBinIsAPathNeverSearched) {
  triangle_soup s;
  bench_models::add_welded_cube(s, 0.0, 1.0, 1);
  const std::string in = path("cube.uns");
  write_surface(s, in);
  for (const char* bin : {"", "cavfill", "/bin/true\x01"}) {
    setenv("CAVFILL_BIN", bin, 1);
    EXPECT_EQ(run({"-hexcore", "-uns", in, "-minsize", "0.1", "-out", path("hc.uns")}), 1);
    EXPECT_NE(output_.find("Error: tetra filling failed at all"), std::string::npos) << output_;
    EXPECT_FALSE(exists(path("hc.uns")));
  }
}

// A closed body meshed around within -bbox: the cavity's outer side is the grid's box, which no
// shell closes, so the inside of the body is told from the fill by the body's shells between them,
// not by a crossing parity over shells that do not close.
TEST_F(HexcoreRun, ABodyInsideTheBoundingBoxIsLeftEmpty) {
  triangle_soup s;
  const double c[3] = {0.013, -0.021, 0.017};
  bench_models::add_icosphere(s, c, 0.5, 2, 1);
  const std::string in = path("body.uns"), out = path("hc.uns");
  write_surface(s, in);
  ASSERT_EQ(run({"-hexcore", "-uns", in, "-bbox", "-1", "-1", "-1", "1", "1", "1", "-minsize", "0.1", "-out", out}), 0)
      << output_;
  const mesh_check::report r = mesh_check::check_file(out, nullptr);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_EQ(r.non_positive, 0);
  EXPECT_EQ(r.open_faces, 0);
  EXPECT_NEAR(r.volume, 8.0 - enclosed_volume(s, {1}), 1e-9 * 8.0) << output_;
}

// Two bodies that cross: the filler cannot close on such walls; the run says which two
// triangles cross and of which families, before any tetrahedron is made, and writes nothing.
TEST_F(HexcoreRun, ASurfaceThatCrossesItselfIsRefusedNamingTwoTriangles) {
  triangle_soup s;
  bench_models::add_welded_cube(s, -1.0, 1.0, 1);
  bench_models::add_welded_cube(s, -0.52, 0.13, 2);
  bench_models::add_welded_cube(s, -0.11, 0.47, 3);
  const std::string in = path("crossing.uns"), out = path("hc.uns");
  write_surface(s, in);
  EXPECT_EQ(run({"-hexcore", "-uns", in, "-minsize", "0.1", "-out", out}), 1);
  const size_t at = output_.find("cavfill: the surface crosses itself: surface element ");
  ASSERT_NE(at, std::string::npos) << output_;
  const std::string line = output_.substr(at, output_.find('\n', at) - at);
  EXPECT_NE(line.find("(family F2)"), std::string::npos) << line;
  EXPECT_NE(line.find("(family F3)"), std::string::npos) << line;
  // The numbers are the filler's; where they cross is what a user can find: between the two
  // crossing bodies.
  double where[3] = {9, 9, 9};
  const size_t near = line.find(", near (");
  ASSERT_NE(near, std::string::npos) << line;
  ASSERT_EQ(std::sscanf(line.c_str() + near, ", near (%lf, %lf, %lf)", &where[0], &where[1], &where[2]), 3) << line;
  for (double x : where) {
    EXPECT_GE(x, -0.52) << line;
    EXPECT_LE(x, 0.47) << line;
  }
  EXPECT_EQ(output_.find("Running tetra fill command"), output_.rfind("Running tetra fill command")) << output_;
  EXPECT_FALSE(exists(out));
}

// Without CAVFILL_BIN and without an installation, the filler beside the build tree's gridbrick
// (src/filler next to src/app) is found and fills.
TEST_F(HexcoreRun, WithoutCavfillBinTheBuildTreesFillerIsFound) {
  triangle_soup s;
  bench_models::add_welded_cube(s, 0.0, 1.0, 1);
  const std::string in = path("cube.uns"), out = path("hc.uns");
  write_surface(s, in);
  unsetenv("CAVFILL_BIN");
  ASSERT_EQ(run({"-hexcore", "-uns", in, "-minsize", "0.1", "-start", "9", "9", "9", "-out", out}), 0) << output_;
  EXPECT_NE(output_.find("/filler/cavfill\""), std::string::npos) << output_;
  EXPECT_TRUE(exists(out));
}

}  // namespace
}  // namespace gridbrick
