// Pyramid quality from its two synthetic tetrahedra.
#include "quality/pyramid_quality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gridbrick {
namespace {

// Compares pyramid quality with fixed values for regular, flattened, twisted and broken pyramids,
// running each row in both modes against the same number. Base corners go round the square and the
// apex comes last.
struct pyramid_case {
  const char* name;
  vec3 p[5];
  double expected;  // NaN: only the sign (negative) is checked
};

TEST(PyramidQuality, WorkedValuesInBothModes) {
  // The same NaN under two names: this one asks for a sign check only, the other is a bad
  // coordinate.
  const double negative = std::numeric_limits<double>::quiet_NaN();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const vec3 a(-0.5, -0.5, 0), b(0.5, -0.5, 0), c(0.5, 0.5, 0), d(-0.5, 0.5, 0);
  // An apex at sqrt(0.5) makes the side edges sqrt(0.5 + 0.5) = 1, equal to the base edges.
  // Reversing the base changes the result, so corner order matters.
  const pyramid_case cases[] = {
      {"equal edges", {a, b, c, d, vec3(0, 0, std::sqrt(0.5))}, 0.84316806},
      {"equal edges, base reversed", {a, d, c, b, vec3(0, 0, std::sqrt(0.5))}, 0.44549237},
      {"sixth of a cube", {a, b, c, d, vec3(0, 0, 0.5)}, 0.74830056},
      {"2 x 1 base", {vec3(-1, -0.5, 0), vec3(1, -0.5, 0), vec3(1, 0.5, 0), vec3(-1, 0.5, 0), vec3(0, 0, 0.7)}, 0.42539654},
      {"apex in base plane", {a, b, c, d, vec3(0, 0, 0)}, 0.0},
      {"bow-tie base", {a, b, d, c, vec3(0, 0, 0.7)}, -0.76195968},
      {"reflex corner", {a, b, vec3(0, -0.3, 0), d, vec3(0, 0, 0.7)}, negative},
      {"all points equal", {a, a, a, a, a}, 0.0},
      {"nan apex", {a, b, c, d, vec3(0, nan, 1)}, 0.0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    for (int mode : {0, 1}) {
      double q = pyramid_quality(k.p, mode);
      if (std::isnan(k.expected)) {
        EXPECT_LT(q, 0.0) << mode;
      } else {
        EXPECT_NEAR(q, k.expected, 1e-8) << mode;
      }
    }
  }
}

}  // namespace
}  // namespace gridbrick
