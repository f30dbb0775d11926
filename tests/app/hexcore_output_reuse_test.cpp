// End-to-end runs that take a hexa-core result (hexahedra, pyramids, tetrahedra and couplings of
// faces) as their input: its tetrahedra filled again with -tet2hex, and the whole mesh loaded as a
// background mesh.
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh_file_checker.h"
#include "program_run.h"
#include "mesh/element_type.h"
#include "models/spheres.h"
#include "models/sweep_shapes.h"
#include "models/triangle_domain_file.h"
#include "models/triangle_soup.h"

namespace gridbrick {
namespace {

class HexcoreOutputReuse : public test::gridbrick_run_test {
 protected:
  HexcoreOutputReuse() : gridbrick_run_test("gb_hexcore_reuse") {}
  void SetUp() override {
    gridbrick_run_test::SetUp();
    setenv("CAVFILL_BIN", CAVFILL_EXE, 1);
  }
  void TearDown() override {
    unsetenv("CAVFILL_BIN");
    gridbrick_run_test::TearDown();
  }
  // A coarse sphere meshed with -hexcore and no buffer layers: the core's border changes level,
  // so the result carries couplings of faces.
  void hexcore_result() {
    bench_models::triangle_soup s;
    const double c[3] = {0.01, 0.02, 0.03};
    bench_models::add_icosphere(s, c, 1.0, 2, 1);
    surface_ = path("sphere.uns");
    ASSERT_EQ(bench_models::write_triangle_domain_file(surface_.c_str(), s.xyz, s.tri, s.family, {"SPHERE"}), 0);
    result_ = path("hexcore.uns");
    ASSERT_EQ(run({"-hexcore", "-uns", surface_, "-minsize", "0.07", "-out", result_}), 0) << output_;
    const mesh_check::report r = mesh_check::check_file(result_);
    ASSERT_TRUE(r.read) << r.error;
    ASSERT_GT(r.face_couplings, 0);
    ASSERT_EQ(r.volume_families.size(), 1u);
    family_ = *r.volume_families.begin();
  }
  std::string surface_, result_, family_;
};

TEST_F(HexcoreOutputReuse, Tet2hexKeepsNoCouplingOfTheFacesItRebuilt) {
  hexcore_result();
  const std::string out = path("again.uns");
  ASSERT_EQ(run({"-tet2hex", family_, "-uns", result_, "-minsize", "0.07", "-out", out}), 0) << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_EQ(r.bad_couplings, 0);
  EXPECT_EQ(r.open_faces, 0);
  EXPECT_EQ(r.non_positive, 0);
  EXPECT_TRUE(r.failures.empty()) << r.failures.front();
}

// Hexa-core results that -tet2hex refused to fill again: the wedge's walls gave TetGen a point
// order its predicates failed on (it ended on an assertion; given in reverse order the same walls
// fill), and the baffle, a wall with the material on both sides, was a wall to the filler, which
// then found it filled on both sides (the file does not say it is an internal wall; the mesh
// shows it). Each now fills the material's whole volume again.
TEST_F(HexcoreOutputReuse, Tet2hexFillsAgainWhatTheHexaCoreRunFilled) {
  const std::map<std::string, const char*> runs = {{"wedge", "0.1"}, {"baffle", "0.1"}};
  for (const bench_models::sweep_shape& shape : bench_models::sweep_shapes()) {
    const auto size = runs.find(shape.name);
    if (size == runs.end()) continue;
    SCOPED_TRACE(shape.name);
    const std::string in = path("shape.uns"), geodef = path("points.geodef"), first = path("first.uns"),
                      out = path("again.uns");
    ASSERT_EQ(bench_models::write_triangle_domain_file(in.c_str(), shape.soup.xyz, shape.soup.tri, shape.soup.family,
                                                       shape.family_names),
              0);
    {
      std::ofstream g(geodef);
      for (const std::string& w : shape.internal_walls) g << "define_family " << w << " internal_wall 1\n";
      for (const auto& m : shape.points)
        g << "material_point " << m.x << " " << m.y << " " << m.z << " name " << m.family << " family " << m.family << "\n";
      g << "return\n";
    }
    ASSERT_EQ(shape.volumes.size(), 1u);
    const auto& [material, volume] = shape.volumes.front();
    ASSERT_EQ(run({"-hexcore", "-uns", in, "-geodef", geodef, "-minsize", size->second, "-out", first}), 0) << output_;
    ASSERT_EQ(run({"-tet2hex", material, "-uns", first, "-minsize", size->second, "-out", out}), 0) << output_;
    const mesh_check::report r = mesh_check::check_file(out);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_TRUE(r.failures.empty()) << r.failures.front();
    EXPECT_EQ(r.non_positive, 0);
    EXPECT_EQ(r.open_faces, 0);
    EXPECT_NEAR(r.volume, volume, 1e-9 * 8.0);
  }
}

TEST_F(HexcoreOutputReuse, AsBackgroundMeshItLoadsWithoutComplaints) {
  hexcore_result();
  const std::string out = path("with_bg.uns");
  ASSERT_EQ(run({"-hexcore", "-uns", surface_, "-minsize", "0.07", "-bg_mesh", result_, "-out", out}), 0) << output_;
  for (const char* complaint :
       {"too many open faces", "tris expecting", "found open edge", "expecting open loop", "open edges for face"})
    EXPECT_EQ(output_.find(complaint), std::string::npos) << complaint;
}

}  // namespace
}  // namespace gridbrick
