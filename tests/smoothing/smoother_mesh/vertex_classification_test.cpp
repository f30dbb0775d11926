#include "smoothing/smoother_mesh/vertex_classification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "geometry/curve.h"
#include "geometry/model.h"
#include "mesh/element_type.h"
#include "smoother_mesh/edits/mesh_validity.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

// Four triangles around v in the plane z = 0, families 1 above y = 0 and 2 below, and a model
// curve along y = curve_y.
struct SurfaceVertexClassification : testing::Test {
  smoother_mesh m;
  base_vertex *v, *n, *w, *s, *e;
  void SetUp() override {
    pj_delete_model(0);
    clear_family_table();
    pj_set_current_model(pj_new_model());
  }
  void TearDown() override {
    pj_delete_model(0);
    clear_family_table();
  }
  base_vertex* at(double x, double y, int dim = 3) {
    base_vertex* p = m.new_vertex();
    p->set_position(vec3(x, y, 0));
    p->set_dim(dim);
    return p;
  }
  element* tri(base_vertex* a, base_vertex* b, base_vertex* c, int id) {
    base_vertex* q[3] = {a, b, c};
    element* t = m.new_element(TRI_3);
    t->connect(q, t->number(), id);
    return t;
  }
  void build(double vy, double curve_y) {
    v = at(0, vy);
    n = at(0, 1);
    w = at(-1, 0);
    s = at(0, -1);
    e = at(1, 0);
    tri(v, e, n, 1);
    tri(v, n, w, 1);
    tri(v, w, s, 2);
    tri(v, s, e, 2);
    const float pts[] = {-3, float(curve_y), 0, 3, float(curve_y), 0};
    const int edges[] = {0, 1};
    ASSERT_GE(define_mesh_curve("border", 0, 2, 1, pts, edges, 0), 0);
  }
};

TEST_F(SurfaceVertexClassification, ABorderVertexBecomesACurveVertexInPlace) {
  build(0.05, 0.0);
  classify_surface_vertices(&m, nullptr);
  EXPECT_EQ(v->dim(), 1);
  EXPECT_EQ(v->position().pt[1], 0.05);
  EXPECT_EQ(n->dim(), 2);  // its triangles are of one family
}

TEST_F(SurfaceVertexClassification, AMoveThatHalvesATriangleKeepsTheVertexOnTheSurface) {
  build(0.05, -0.9);
  classify_surface_vertices(&m, nullptr);
  EXPECT_EQ(v->dim(), 2);
  EXPECT_EQ(v->position().pt[1], 0.05);
}

TEST_F(SurfaceVertexClassification, FrozenTypesKeepTheirDimensions) {
  build(0.05, 0.0);
  element_selector sel;
  sel.freeze_type(TRI_3);
  classify_surface_vertices(&m, &sel);
  EXPECT_EQ(v->dim(), 3);
  EXPECT_EQ(n->dim(), 3);
}

TEST_F(SurfaceVertexClassification, ABarOppositeTheVertexIsRoutedThroughIt) {
  build(0.05, 0.0);
  s->set_dim(1);
  e->set_dim(1);
  tri(s, e, at(1, -1), 2);
  base_vertex* b[2] = {s, e};
  element* bar = m.new_element(BAR_2);
  bar->connect(b, 77, 2);
  classify_surface_vertices(&m, nullptr);
  ASSERT_EQ(v->dim(), 1);
  std::vector<element*> bars = test::elements_of(m, BAR_2);
  ASSERT_EQ(bars.size(), 2u);
  for (element* x : bars) {
    EXPECT_EQ(x->vert(0), v);
    EXPECT_EQ(x->id(), 2);
  }
  EXPECT_EQ(bar->number(), 77);
  EXPECT_TRUE((bars[0]->vert(1) == s && bars[1]->vert(1) == e) || (bars[0]->vert(1) == e && bars[1]->vert(1) == s));
}

// The snap rates the elements around the nodes it visits for the queues: with the queues on, a
// triangle is queued exactly when its ratio is at or below the threshold (none, both kinds of the
// fixture's triangles, or only the poorer kind), and each element's own mark is as it was.
TEST_F(SurfaceVertexClassification, TheSnapQueuesThePoorTrianglesAndLeavesElementMarksAlone) {
  struct threshold_case {
    const char* name;
    int kind;  // 0 none, 1 all, 2 between the two ratios
  };
  build(0.05, 0.0);
  const std::vector<element*> tris = test::elements_of(m, TRI_3);
  ASSERT_EQ(tris.size(), 4u);
  float lo = 1.0f, hi = 0.0f;
  for (element* t : tris) {
    lo = std::min(lo, compute_ratio(t));
    hi = std::max(hi, compute_ratio(t));
  }
  ASSERT_LT(lo, hi);
  for (const threshold_case& c : {threshold_case{"none", 0}, threshold_case{"all", 1}, threshold_case{"between", 2}}) {
    SCOPED_TRACE(c.name);
    for (base_vertex* p : {v, n, w, s, e}) p->set_dim(3);
    const float threshold = c.kind == 0 ? 0.5f * lo : c.kind == 1 ? 1.0f : 0.5f * (lo + hi);
    ASSERT_EQ(init_element_ratios(&m, nullptr, nullptr, nullptr, nullptr, threshold, nullptr, 0), 0);
    for (std::size_t k = 0; k < tris.size(); ++k) {
      if (queue_record(tris[k])) dequeue_element(tris[k]);
      tris[k]->set_mark(int(0x1230 + k));
    }
    classify_surface_vertices(&m, nullptr);
    EXPECT_EQ(v->dim(), 1);
    for (std::size_t k = 0; k < tris.size(); ++k) {
      EXPECT_EQ(tris[k]->mark(), int(0x1230 + k)) << k;
      EXPECT_EQ(queue_record(tris[k]) != nullptr, compute_ratio(tris[k]) <= threshold) << k;
    }
    remove_mesh_queues(&m);
  }
}

}  // namespace
}  // namespace gridbrick
