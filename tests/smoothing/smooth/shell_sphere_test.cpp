// The surface smoother on a real shell: a latitude-longitude sphere whose nodes were shaken off a
// finely triangulated sphere model comes back onto the model with a better worst triangle, while
// its equator curve nodes, a fixed point and a frozen cap stay where they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "models/geodef_writer.h"
#include "models/spheres.h"
#include "smoothing/smooth/surface_smoothing.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smooth/shell_fixture.h"

namespace gridbrick {
namespace {

// The shell: welded latitude-longitude triangles; the cap around the north pole in family 2,
// bars along the equator ring, a NODE on one southern node.
struct sphere_shell {
  std_mesh mesh;
  std::vector<base_vertex*> nodes;
  std::vector<vec3> start;
  std::vector<bool> fixed;  // curve nodes, the point and the nodes of the frozen cap
  sphere_shell(int n_lat, double shake, uint64_t seed) {
    bench_models::triangle_soup s;
    const double c[3] = {0, 0, 0};
    bench_models::add_lat_long_sphere(s, c, 1.0, n_lat, 1);
    bench_models::uniform_sequence rnd(seed);
    const int n = s.n_points();
    for (int i = 0; i < n; ++i) {
      const double* p = &s.xyz[std::size_t(3 * i)];
      vec3 q(p[0], p[1], p[2]);
      // Off the sphere in every direction by up to `shake` of the local edge length (the rings
      // close up towards the poles).
      const double along = 3.14159265358979 / n_lat;
      const double around = std::hypot(p[0], p[1]) * 3.14159265358979 / n_lat;
      const double h = std::min(along, around);
      for (int k = 0; k < 3; ++k) q.pt[k] += (2 * rnd.next() - 1) * shake * h;
      nodes.push_back(add_vertex(mesh, q.pt[0], q.pt[1], q.pt[2], 2));
    }
    const int n_lon = 2 * n_lat;
    for (int t = 0; t < s.n_tris(); ++t) {
      base_vertex* a = nodes[std::size_t(s.tri[std::size_t(3 * t)])];
      base_vertex* b = nodes[std::size_t(s.tri[std::size_t(3 * t + 1)])];
      base_vertex* d = nodes[std::size_t(s.tri[std::size_t(3 * t + 2)])];
      // The first two rings of triangles around the north pole form the frozen cap.
      add_tri(mesh, a, b, d, t < 3 * n_lon ? 2 : 1);
    }
    fixed.assign(nodes.size(), false);
    // The equator ring is ring n_lat / 2 (points 1 + (n_lat / 2 - 1) n_lon ...).
    const int first = 1 + (n_lat / 2 - 1) * n_lon;
    for (int j = 0; j < n_lon; ++j) {
      base_vertex* a = nodes[std::size_t(first + j)];
      base_vertex* b = nodes[std::size_t(first + (j + 1) % n_lon)];
      add_bar(mesh, a, b);
      a->set_dim(1);
      fixed[std::size_t(first + j)] = true;
    }
    const int point = first + n_lon * 3 + 5;
    add_node(mesh, nodes[std::size_t(point)]);
    nodes[std::size_t(point)]->set_dim(0);
    fixed[std::size_t(point)] = true;
    // The pole and the first two rings touch the cap.
    for (int i = 0; i < 1 + 2 * n_lon; ++i) fixed[std::size_t(i)] = true;
    for (base_vertex* v : nodes) start.push_back(v->position());
  }
  // The worst triangle outside the frozen cap.
  double worst_triangle() {
    double w = 1.0;
    (void)mesh.enumerate_elements(
        TRI_3,
        [](element* e, void* u) {
          if (e->id() != 2) *static_cast<double*>(u) = std::min(*static_cast<double*>(u), double(tri_quality_of(e)));
        },
        &w);
    return w;
  }
  // Triangles facing inwards.
  int inverted() {
    int n = 0;
    (void)mesh.enumerate_elements(
        TRI_3,
        [](element* e, void* u) {
          double nrm[3];
          surface_element_normal(e, nrm);
          vec3 c;
          element_centroid(e, c, 1);
          *static_cast<int*>(u) += nrm[0] * c.pt[0] + nrm[1] * c.pt[1] + nrm[2] * c.pt[2] <= 0.0;
        },
        &n);
    return n;
  }
};

class SphereShell : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_log().clear();
    const std::string path = dir.path + "/sphere.geodef";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    bench_models::triangle_soup model;
    const double c[3] = {0, 0, 0};
    bench_models::add_icosphere(model, c, 1.0, 4, 1);
    ASSERT_EQ(bench_models::write_geodef_header(f, 0.0001), 0);
    ASSERT_EQ(bench_models::write_geodef_surface(f, model, "sphere", "WALL", 0.1), 0);
    ASSERT_EQ(bench_models::write_geodef_end(f, 0.1), 0);
    std::fclose(f);
    dir.files.push_back(path);
    ASSERT_EQ(load_model(path), 0) << shell_log();
  }
  void TearDown() override { pj_delete_model(0); }
  model_dir dir;
};

TEST_F(SphereShell, PerturbedShellComesBackOntoTheModelAndImproves) {
  struct scheme_case {
    const char* name;
    int mode;
  };
  for (const scheme_case c : {scheme_case{"laplace", 6}, scheme_case{"worst elements", 0}}) {
    SCOPED_TRACE(c.name);
    shell_log().clear();
    sphere_shell s(16, 0.12, 5);
    const double worst_before = s.worst_triangle();
    ASSERT_EQ(s.inverted(), 0);
    element_selector sel;
    sel.freeze_family(2);
    shell_smooth_opts o;
    o.printer = &shell_capture;
    o.selector = &sel;
    o.mode = c.mode;
    o.iterations = 5;
    smooth_shells(&s.mesh, o);
    remove_mesh_queues(&s.mesh);
    EXPECT_GT(s.worst_triangle(), worst_before) << shell_log();
    EXPECT_EQ(s.inverted(), 0);
    int moved = 0, free_nodes = 0;
    for (std::size_t k = 0; k < s.nodes.size(); ++k) {
      const vec3 p = s.nodes[k]->position();
      const vec3& q = s.start[k];
      const bool same = p.pt[0] == q.pt[0] && p.pt[1] == q.pt[1] && p.pt[2] == q.pt[2];
      if (s.fixed[k]) {
        EXPECT_TRUE(same) << k;
        continue;
      }
      ++free_nodes;
      if (same) continue;
      ++moved;
      // Back on the faceted sphere (its facets lie within 0.002 of the unit sphere).
      EXPECT_NEAR(std::sqrt(p.pt[0] * p.pt[0] + p.pt[1] * p.pt[1] + p.pt[2] * p.pt[2]), 1.0, 0.003) << k;
    }
    if (c.mode == 6) EXPECT_GT(moved, free_nodes * 9 / 10);
    else EXPECT_GT(moved, 0);
  }
}

}  // namespace
}  // namespace gridbrick
