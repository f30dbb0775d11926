// The -rhisto histogram of hexahedron corner-Jacobian ratios.
#include "app/ratio_histogram.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mesh/std_mesh.h"
#include "quality/hexa_quality.h"

namespace gridbrick {
namespace {

// Checks the text print_ratio_histogram writes, by collecting it in a string instead of on the
// console. The fixture gives each test a new mesh and an empty g_out, add_hexa puts in hexahedra
// of known shape, and the test compares the whole output. Output piles up in g_out, so a test that
// prints more than once has to clear it in between.
std::string g_out;
int capture(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  g_out += buf;
  return n;
}

struct mesh_deleter {
  void operator()(std_mesh* m) const { std_mesh_delete(m); }
};

class RatioHistogram : public ::testing::Test {
 protected:
  void SetUp() override {
    g_out.clear();
    mesh_.reset(std_mesh_create());
  }
  // A hexahedron over the unit square whose top face is shrunk by s about its centre, shifted by
  // dx; mirror swaps x to make it inverted. Answers its ratio.
  float add_hexa(double s, double dx, bool mirror = false) {
    // d is the margin that keeps the shrunk top centred: s = 0.55 gives d = 0.225, so the top
    // spans 0.225 to 0.775. The corner determinant is then 0.55 * 0.55 = 0.3025 at the top against
    // 1 at the bottom.
    const double d = (1 - s) / 2;
    base_vertex* v[8];
    for (int k = 0; k < 8; ++k) {
      // The bits of k are the corner's x, y and z: k = 5 is i = 1, j = 0 on the top face.
      const int i = k & 1, j = (k >> 1) & 1, top = (k >> 2) & 1;
      double x = top ? d + i * s : i, y = top ? d + j * s : j;
      if (mirror) x = -x;
      v[k] = mesh_->new_vertex();
      v[k]->set_position(vec3(x + dx, y, top));
    }
    element* e = mesh_->new_element(HEXA_8);
    e->connect(v, e->number(), 0);
    vec3f c[8];
    for (int k = 0; k < 8; ++k) v[k]->get_single(c[k]);
    return hexa_jacobian_ratio_f(c);
  }
  std::unique_ptr<std_mesh, mesh_deleter> mesh_;
};

TEST_F(RatioHistogram, CountsEachHexahedronInItsRangeWithItsShare) {
  const float low = add_hexa(0.55, 0);
  const float high = add_hexa(1.0, 2);
  ASSERT_GE(low, 0.2f);
  ASSERT_LT(low, 0.4f);
  ASSERT_EQ(high, 1.0f);
  print_ratio_histogram(mesh_.get(), 5, capture);
  char first[64];
  // Built from the computed ratio, so the test fixes its range but not its exact digits.
  std::snprintf(first, sizeof first, "%0.3g %0.3g\n", double{low}, 1.0);
  const std::string expected = std::string(first) +
                               "0 0 0.2 0\n"
                               "1 0.2 0.4 50\n"
                               "0 0.4 0.6 0\n"
                               "0 0.6 0.8 0\n"
                               "1 0.8 1 50\n";
  EXPECT_EQ(g_out, expected);
}

// The inverted element stays out of the shares too: the one counted hexahedron makes 100 percent,
// not 50.
TEST_F(RatioHistogram, InvertedHexahedronMovesTheSmallestValueButNoBin) {
  const float inverted = add_hexa(1.0, 0, true);
  add_hexa(1.0, 3);
  ASSERT_LT(inverted, 0.0f);
  print_ratio_histogram(mesh_.get(), 2, capture);
  char first[64];
  std::snprintf(first, sizeof first, "%0.3g %0.3g\n", double{inverted}, 1.0);
  EXPECT_EQ(g_out, std::string(first) + "0 0 0.5 0\n1 0.5 1 100\n");
}

TEST_F(RatioHistogram, SaysSoWhenThereIsNothingToCount) {
  print_ratio_histogram(mesh_.get(), 4, capture);
  EXPECT_EQ(g_out, "no hexahedra in the mesh: no ratio histogram\n");
  g_out.clear();
  print_ratio_histogram(nullptr, 4, capture);
  EXPECT_EQ(g_out, "no unstructured mesh: no ratio histogram\n");
  g_out.clear();
  // With a hexahedron present, the zero range count is the only reason left to refuse.
  add_hexa(1.0, 0);
  print_ratio_histogram(mesh_.get(), 0, capture);
  EXPECT_EQ(g_out, "ratio histogram needs at least 1 range, not 0\n");
}

}  // namespace
}  // namespace gridbrick
