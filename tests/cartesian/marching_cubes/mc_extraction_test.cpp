// The classic, tetrahedral and Marching Cubes 33 extractors around a sphere in process: closed, consistently
// oriented surfaces whose cells share their edge vertices, and an enclosed volume that
// converges to the sphere's as the grid refines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "cartesian/modes/marching_cubes/marching_cubes.h"
#include "cartesian/octree/initial_grid.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "mesher_fixture.h"
#include "models/geodef_writer.h"
#include "octree_models.h"

namespace gridbrick {
namespace {

struct surface_check {
  int triangles = 0;
  int unpaired = 0;  // directed edges without their reverse, or twice
  double volume = 0;  // enclosed by the triangles (their normals point into the volume)
};

surface_check check_surface(std_mesh* m) {
  surface_check s;
  std::map<std::pair<const base_vertex*, const base_vertex*>, int> directed;
  struct ctx {
    surface_check* s;
    std::map<std::pair<const base_vertex*, const base_vertex*>, int>* d;
  } c{&s, &directed};
  (void)m->enumerate_elements(
      TRI_3,
      [](element* e, void* u) {
        auto* c = static_cast<ctx*>(u);
        ++c->s->triangles;
        for (int k = 0; k < 3; ++k) ++(*c->d)[{e->vert(k), e->vert((k + 1) % 3)}];
        const vec3 a = e->vert(0)->position(), b = e->vert(1)->position(), d = e->vert(2)->position();
        c->s->volume -= (a[0] * (b[1] * d[2] - b[2] * d[1]) - a[1] * (b[0] * d[2] - b[2] * d[0]) +
                         a[2] * (b[0] * d[1] - b[1] * d[0])) / 6.0;
      },
      &c);
  for (const auto& [e, n] : directed) {
    const auto back = directed.find({e.second, e.first});
    if (n != 1 || back == directed.end() || back->second != 1) ++s.unpaired;
  }
  return s;
}

class MarchingCubesExtraction : public test_models::MesherTest {
 protected:
  // The sphere of radius 1 around the origin in a box just larger (the outside cells are then
  // deleted), refined to the level; then the extractor.
  // method: 0 classic, 1 tetrahedra, 2 Marching Cubes 33 (which reads the distance to the model's
  // surfaces, so the sphere is loaded as a model there).
  surface_check extract(int levels, int method) {
    test_models::soup s;
    const double c[3] = {0.0, 0.0, 0.0};
    test_models::add_sphere(s, c, 1.0, 48, 1);
    if (method == 2) {
      char dir[] = "/tmp/gb_mc33_XXXXXX";
      EXPECT_NE(mkdtemp(dir), nullptr);
      const std::string path = std::string(dir) + "/sphere.geodef";
      FILE* f = std::fopen(path.c_str(), "w");
      EXPECT_NE(f, nullptr);
      EXPECT_EQ(bench_models::write_geodef_header(f, 0.001), 0);
      // A surface size below the finest cells: every cut cell reaches the finest level.
      EXPECT_EQ(bench_models::write_geodef_surface(f, s, "SPHERE", "SPHERE", 1e-3), 0);
      std::fprintf(f, "return\n");
      std::fclose(f);
      EXPECT_EQ(load_and_facet_model(&mesh_->geometry, path.c_str()), 0);
      unlink(path.c_str());
      rmdir(dir);
      EXPECT_EQ(mesh_->geometry.compute_bbox(), 0);
      mesh_->geometry.compute_triangle_bboxes();
      mesh_->geometry.build_tree();
    } else {
      test_models::install(*mesh_, s);
    }
    set_box(-1.05, 1.05);
    mesh_->settings.max_refinement = levels;
    mesh_->settings.min_size = 1e-6f;
    EXPECT_EQ(make_initial_grid(*mesh_, 1), 0);
    EXPECT_EQ(mesh_->refine(), 0);
    std_mesh* m = std_mesh_create();
    mesh_->uns_mesh = m;
    mesh_->resolved.volume_family_number = 1;
    if (method == 2)
      marching_cubes33(*mesh_);
    else
      marching_cubes_cells(*mesh_, method);
    const surface_check r = check_surface(m);
    mesh_->uns_mesh = nullptr;
    std_mesh_delete(m);
    return r;
  }
};

TEST_F(MarchingCubesExtraction, SphereSurfacesAreClosedAndTheirVolumeConverges) {
  const double faceted = 4.0 / 3.0 * M_PI;  // near enough: 48 latitude rings
  for (int method : {0, 1, 2}) {
    SCOPED_TRACE(method == 0 ? "cubes" : method == 1 ? "tetrahedra" : "33");
    double previous_error = 1e9;
    for (int levels : {3, 4, 5}) {
      SCOPED_TRACE(levels);
      TearDown();
      SetUp();
      const surface_check s = extract(levels, method);
      EXPECT_GT(s.triangles, 0);
      EXPECT_EQ(s.unpaired, 0) << "every edge in two triangles of opposite directions";
      const double error = std::fabs(s.volume - faceted) / faceted;
      EXPECT_LT(error, previous_error);
      previous_error = error;
    }
    EXPECT_LT(previous_error, 0.1);
  }
}

}  // namespace
}  // namespace gridbrick
