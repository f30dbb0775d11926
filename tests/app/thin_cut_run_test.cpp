// A body-fitted run from pure Cartesian cells on a model with a thin cut: the material regions'
// thin-cut treatment runs with the mesher's own smoothing of the region, and the mesh stays whole.
#include <array>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/element_type.h"
#include "mesh_file_checker.h"
#include "model_shapes.h"
#include "program_run.h"

namespace gridbrick {
namespace {

class ThinCutRun : public test::gridbrick_run_test {
 protected:
  ThinCutRun() : gridbrick_run_test("gb_thin_cut_run") {}
};

TEST_F(ThinCutRun, TheThinCutRegionIsSmoothedByTheMesher) {
  // A sphere in a box, the cut between their two families.
  const std::string geo = path("cut.geodef");
  {
    std::ofstream o(geo);
    o.precision(12);
    o << "set_triangulation_tolerance 0.001\n";
    const double c[3] = {0.5, 0.5, 0.5};
    for (int k = 0; k < 2; ++k) {
      std::vector<vec3> pts;
      std::vector<std::array<int, 3>> t;
      if (k == 0) test::add_box(c, 0.5, pts, t);
      else test::add_lat_long_sphere(c, 0.3, pts, t);
      o << "define_surface name S" << k << " family " << (k == 0 ? "BOX" : "SPH") << " tetra_size 0.5\n";
      o << "unstruct_mesh n_points " << pts.size() << " n_triangles " << t.size() << "\n";
      for (const vec3& q : pts) o << q[0] << " " << q[1] << " " << q[2] << "\n";
      for (const auto& tri : t) o << tri[0] << " " << tri[1] << " " << tri[2] << "\n";
    }
    o << "material_point 0.05 0.05 0.05 name B family B\n"
      << "define_thin_cut BOX SPH\n"
      << "return\n";
  }
  const std::string out = path("cut.uns");
  ASSERT_EQ(run({"-uniform", "-bodyfit", "-geodef", geo, "-minsize", "0.1", "-out", out}), 0) << output_;
  EXPECT_NE(output_.find("smoothing thin-cut region...\n"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("not available"), std::string::npos) << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_GT(r.of(HEXA_8), 0);
  EXPECT_EQ(r.non_positive, 0);
  EXPECT_EQ(r.open_faces, 0);
}

}  // namespace
}  // namespace gridbrick
