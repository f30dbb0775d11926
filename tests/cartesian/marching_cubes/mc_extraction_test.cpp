// The classic and tetrahedral extractors around a sphere in process: closed, consistently
// oriented surfaces whose cells share their edge vertices, and an enclosed volume that
// converges to the sphere's as the grid refines.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

#include "cartesian/modes/marching_cubes/marching_cubes.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "mesher_fixture.h"
#include "octree_models.h"
#include "utils/current_mesh.h"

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
  surface_check extract(int levels, int tetrahedra) {
    test_models::soup s;
    const double c[3] = {0.0, 0.0, 0.0};
    test_models::add_sphere(s, c, 1.0, 48, 1);
    test_models::install(*mesh_, s);
    set_box(-1.05, 1.05);
    mesh_->settings.max_refinement = levels;
    mesh_->settings.min_size = 1e-6f;
    EXPECT_EQ(mesh_->make_initial_grid(1), 0);
    EXPECT_EQ(mesh_->refine(), 0);
    std_mesh* m = std_mesh_create();
    current_uns_mesh = m;
    mesh_->settings.volume_family_number = 1;
    marching_cubes_cells(*mesh_, tetrahedra);
    const surface_check r = check_surface(m);
    current_uns_mesh = nullptr;
    std_mesh_delete(m);
    return r;
  }
};

TEST_F(MarchingCubesExtraction, SphereSurfacesAreClosedAndTheirVolumeConverges) {
  const double faceted = 4.0 / 3.0 * M_PI;  // near enough: 48 latitude rings
  for (int tetrahedra : {0, 1}) {
    SCOPED_TRACE(tetrahedra ? "tetrahedra" : "cubes");
    double previous_error = 1e9;
    for (int levels : {3, 4, 5}) {
      SCOPED_TRACE(levels);
      TearDown();
      SetUp();
      const surface_check s = extract(levels, tetrahedra);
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
