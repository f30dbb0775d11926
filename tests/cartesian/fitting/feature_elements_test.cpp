// Feature bars on the quadrilateral surface of a body-fitted mesh and points where they meet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/fitting/feature_elements.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

std::string g_feature_printed;
int capture_feature(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  g_feature_printed += buf;
  return n;
}

class FeatureElements : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_printer_ = message_print_fn;
    message_print_fn = capture_feature;
    g_feature_printed.clear();
    mesh_ = std_mesh_create();
  }
  void TearDown() override {
    std_mesh_delete(mesh_);
    message_print_fn = saved_printer_;
  }
  base_vertex* vertex(double x, double y, double z) {
    base_vertex* v = mesh_->new_vertex();
    v->set_position(vec3(x, y, z));
    v->set_dim(2);
    return v;
  }
  // A quadrilateral in bit-coded corner order (0-1 and 0-2 are sides, 3 is opposite 0).
  element* quad(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d, int family) {
    base_vertex* v[4] = {a, b, c, d};
    element* e = mesh_->new_element(QUAD_4);
    e->connect(v, number_++, family);
    return e;
  }
  element* bar(base_vertex* a, base_vertex* b) {
    base_vertex* v[2] = {a, b};
    element* e = mesh_->new_element(BAR_2);
    e->connect(v, number_++, 1);
    return e;
  }
  // Quads on the z edge at the origin, each leaving it in the xy direction at the given angle.
  void quads_on_edge(const std::vector<double>& degrees) {
    base_vertex* a = vertex(0, 0, 0);
    base_vertex* b = vertex(0, 0, 1);
    int family = 1;
    for (double d : degrees) {
      const double t = d * M_PI / 180;
      quad(a, b, vertex(std::cos(t), std::sin(t), 0), vertex(std::cos(t), std::sin(t), 1), family++);
    }
  }
  int run() {
    CartMesh cart;
    return create_feature_elements(cart, *mesh_);
  }
  std_mesh* mesh_ = nullptr;
  printer_fn saved_printer_ = nullptr;
  int number_ = 0;
};

TEST_F(FeatureElements, BarOnlyWhereTwoFacesMeetNearARightAngle) {
  // The second quad's angle from the first (0 degrees): the face normals are as far apart.
  const struct {
    double second;
    int bars;
  } cases[] = {{180, 0}, {150, 0}, {135, 0}, {90, 1}, {30, 0}, {45, 0}, {100, 1}, {80, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    TearDown();
    SetUp();
    quads_on_edge({0, c.second});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(mesh_->n_elements(BAR_2), c.bars);
    EXPECT_NE(g_feature_printed.find("Bar elements created = " + std::to_string(c.bars)), std::string::npos)
        << g_feature_printed;
  }
}

TEST_F(FeatureElements, ThreeFacesOnAnEdgeGiveABarWhateverTheAngles) {
  quads_on_edge({0, 175, 185});
  (void)run();
  ASSERT_EQ(mesh_->n_elements(BAR_2), 1);
  // The bar takes the largest family of the faces on its edge.
  element* b = nullptr;
  (void)mesh_->enumerate_elements(BAR_2, [](element* e, void* u) { *static_cast<element**>(u) = e; }, &b);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->id(), 3);
}

TEST_F(FeatureElements, AnEdgeWithABarGetsNoSecond) {
  quads_on_edge({0, 90});
  base_vertex* a = mesh_->lookup_vertex(0);
  base_vertex* b = mesh_->lookup_vertex(1);
  ASSERT_TRUE(a && b);
  (void)bar(a, b);
  (void)run();
  EXPECT_EQ(mesh_->n_elements(BAR_2), 1);
  EXPECT_NE(g_feature_printed.find("Bar elements created = 0"), std::string::npos);
}

TEST_F(FeatureElements, PointsWhereBarsMeetNearARightAngle) {
  // Three bars at right angles make one point, not three; two bars in a line make none; two at
  // 150 degrees make none.
  base_vertex* o = vertex(0, 0, 0);
  (void)bar(o, vertex(1, 0, 0));
  (void)bar(vertex(0, 1, 0), o);
  (void)bar(o, vertex(0, 0, 1));
  base_vertex* m = vertex(5, 0, 0);
  (void)bar(vertex(4, 0, 0), m);
  (void)bar(m, vertex(6, 0, 0));
  base_vertex* k = vertex(10, 0, 0);
  (void)bar(vertex(9, 0, 0), k);
  (void)bar(k, vertex(10 + std::cos(M_PI / 6), std::sin(M_PI / 6), 0));
  (void)run();
  ASSERT_EQ(mesh_->n_elements(NODE), 1);
  EXPECT_NE(g_feature_printed.find("Point elements created = 1"), std::string::npos);
  element* p = nullptr;
  (void)mesh_->enumerate_elements(NODE, [](element* e, void* u) { *static_cast<element**>(u) = e; }, &p);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->vert(0), o);
}

TEST_F(FeatureElements, CubeSurfaceGetsTwelveBarsAndEightPoints) {
  base_vertex* c[8];
  for (int i = 0; i < 8; ++i) c[i] = vertex(i & 1, (i >> 1) & 1, (i >> 2) & 1);
  // Faces in bit-coded corner order: x = 0 and 1, y = 0 and 1, z = 0 and 1.
  const int f[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 1, 4, 5}, {2, 3, 6, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
  for (const auto& q : f) (void)quad(c[q[0]], c[q[1]], c[q[2]], c[q[3]], 1);
  // A flat pair of quads beside it adds nothing.
  base_vertex* a = vertex(3, 0, 0);
  base_vertex* b = vertex(3, 1, 0);
  (void)quad(a, b, vertex(4, 0, 0), vertex(4, 1, 0), 1);
  (void)quad(a, b, vertex(2.5, 0, 0), vertex(2.5, 1, 0), 1);
  (void)run();
  EXPECT_EQ(mesh_->n_elements(BAR_2), 12);
  EXPECT_EQ(mesh_->n_elements(NODE), 8);
  EXPECT_NE(g_feature_printed.find("Bar elements created = 12\n"), std::string::npos);
  EXPECT_NE(g_feature_printed.find("Point elements created = 8\n"), std::string::npos);
}

}  // namespace
}  // namespace gridbrick
