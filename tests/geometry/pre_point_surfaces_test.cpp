// The surfaces meeting at a prescribed point: every surface using a curve that ends at the point,
// each once, and none for a point no curve of a surface ends at.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "geometry/curve.h"
#include "geometry/pre_point.h"
#include "geometry/pre_point_surfaces.h"
#include "geometry/surface.h"
#include "geometry/surface_kind.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

std::string edge_curve(const char* name, const char* a, const char* b) {
  return std::string("define_curve family EDGE name ") + name +
         "\nunstruct_curve n_points 2 n_edges 1\n" + a + "\n" + b + "\n0 1\n";
}

// A unit square with its four edges as curves, a face over all four, a second face over e0 only
// and a loose curve no surface uses.
std::string two_faces_model() {
  std::string t =
      "// geodef file version 1.1\nset_triangulation_tolerance 0.001\n"
      "define_surface name square family WALL tetra_size 0.5\n"
      "unstruct_mesh n_points 4 n_triangles 2\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 1 2\n0 2 3\n";
  t += edge_curve("e0", "0 0 0", "1 0 0");
  t += edge_curve("e1", "1 0 0", "1 1 0");
  t += edge_curve("e2", "1 1 0", "0 1 0");
  t += edge_curve("e3", "0 1 0", "0 0 0");
  t += edge_curve("loose", "5 0 0", "6 0 0");
  t += "define_surface name face family WALL mesh_type structured\n"
       "face_surface n_loops 1\nloop n_curves 4\n"
       "coedge 3dcurve e0\nnull_pcurve\ncoedge 3dcurve e1\nnull_pcurve\n"
       "coedge 3dcurve e2\nnull_pcurve\ncoedge 3dcurve e3\nnull_pcurve\n";
  t += "define_surface name strip family WALL mesh_type structured\n"
       "face_surface n_loops 1\nloop n_curves 1\ncoedge 3dcurve e0\nnull_pcurve\n";
  t += "define_model 1 natural_size 0.1\nreturn\n";
  return t;
}

int surface_named(const char* name) {
  for (int i = 0; i < pj_n_surfaces(); ++i)
    if (pj_surface(i) && pj_surface(i)->name && std::string(pj_surface(i)->name) == name) return i;
  return -1;
}

class PrePointSurfaces : public FreshModelTest {
 protected:
  scratch_directory scratch_{"pre_point_surfaces_test"};
  // A new point at `at` that becomes the given ends of the named curves.
  int point_at_ends(const double at[3], std::vector<std::pair<const char*, int>> ends) {
    const int p = pj_new_pre_point(at, 0, nullptr, -1);
    for (auto [curve, end] : ends) {
      const int c = pj_curve_index(curve);
      EXPECT_GE(c, 0) << curve;
      EXPECT_EQ(pj_set_curve_end(c, end, p), 0) << curve;
    }
    return p;
  }
};

TEST_F(PrePointSurfaces, ListsEachSurfaceOfTheCurvesEndingAtThePointOnce) {
  ASSERT_EQ(read_model_text(scratch_, two_faces_model()), 0) << g_out;
  const int face = surface_named("face"), strip = surface_named("strip");
  ASSERT_GE(face, 0);
  ASSERT_GE(strip, 0);
  const double origin[] = {0, 0, 0}, corner[] = {1, 1, 0}, far[] = {5, 0, 0}, alone[] = {9, 9, 9};
  const int p0 = point_at_ends(origin, {{"e0", 0}, {"e3", 1}});
  const int p2 = point_at_ends(corner, {{"e1", 1}, {"e2", 0}});
  const int p_loose = point_at_ends(far, {{"loose", 0}});
  const int p_alone = pj_new_pre_point(alone, 0, nullptr, -1);
  ASSERT_GE(p_alone, 0);

  std::vector<int> ids = {77};
  struct Case {
    const char* what;
    int point;
    std::vector<int> expected;
  } cases[] = {
      {"two curves, two surfaces (one of them on both curves)", p0, {face, strip}},
      {"two curves of one surface", p2, {face}},
      {"a curve no surface uses", p_loose, {}},
      {"no curve ends at the point", p_alone, {}},
      {"no such point", pj_n_pre_points() + 3, {}},
  };
  for (const Case& c : cases) {
    const int n = pj_pre_point_surfaces(c.point, &ids);
    std::sort(ids.begin(), ids.end());
    std::vector<int> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(n, static_cast<int>(expected.size())) << c.what;
    EXPECT_EQ(ids, expected) << c.what;
  }
}

}  // namespace
}  // namespace gridbrick
