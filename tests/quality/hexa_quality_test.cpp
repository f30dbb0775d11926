// Hexahedron corner Jacobian ratios, the centre measure and the trilinear volume.
#include "quality/hexa_quality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "quality/hexa_volume.h"

namespace gridbrick {
namespace {

// Checks the corner Jacobian ratio of hexahedra in double and float, the centre measure and the
// trilinear volume. Most ratio cases edit a float unit cube in tensor order, widen it to double
// and run both versions on the same coordinates. The volume functions take cyclic corners instead,
// so those tests build their own cube and compare a distorted one with a Gauss integral computed
// on the spot.
struct hexa_f {
  vec3f p[8];
};

hexa_f unit_cube_f() {
  hexa_f h;
  for (int k = 0; k < 8; ++k) {
    h.p[k][0] = float(k & 1);
    h.p[k][1] = float((k >> 1) & 1);
    h.p[k][2] = float((k >> 2) & 1);
  }
  return h;
}

void to_double(const hexa_f& h, vec3 out[8]) {
  for (int k = 0; k < 8; ++k) out[k] = vec3(h.p[k][0], h.p[k][1], h.p[k][2]);
}

// One distortion of the unit cube and its expected results; the edit works in place on a fresh
// cube, so cases do not affect one another.
struct ratio_case {
  const char* name;
  std::function<void(hexa_f&)> edit;
  double ratio;
  float center;  // NaN: not checked
};

// Scaling the top face by 2 gives determinants of 2*2*1 = 4 at the top and 1 at the bottom, hence
// 0.25. Pushing corner 7 in to 0.2 gives -1.4 there, 0.2 at its three neighbours and 1 elsewhere;
// -1.4 has the larger magnitude, so the ratio is 1/-1.4. The cube's centre value 64 equals 4*4*4,
// the product of the summed edges in the three directions.
TEST(HexaJacobianRatio, WorkedValuesInBothPrecisions) {
  const float unchecked = std::numeric_limits<float>::quiet_NaN();
  const ratio_case cases[] = {
      {"unit cube", [](hexa_f&) {}, 1.0, 64.0f},
      {"cyclic order",
       [](hexa_f& h) {
         std::swap(h.p[2], h.p[3]);
         std::swap(h.p[6], h.p[7]);
       },
       0.0, unchecked},
      {"mirrored in x",
       [](hexa_f& h) {
         for (auto& p : h.p) p[0] = -p[0];
       },
       -1.0, -64.0f},
      {"corner 7 raised", [](hexa_f& h) { h.p[7][2] = 2.0f; }, 0.5, unchecked},
      {"top face scaled by 2",
       [](hexa_f& h) {
         for (int k = 4; k < 8; ++k) {
           h.p[k][0] = (h.p[k][0] - 0.5f) * 2.0f + 0.5f;
           h.p[k][1] = (h.p[k][1] - 0.5f) * 2.0f + 0.5f;
         }
       },
       0.25, unchecked},
      {"corner 7 pushed in",
       [](hexa_f& h) {
         h.p[7][0] = h.p[7][1] = h.p[7][2] = 0.2f;
       },
       1.0 / -1.4, unchecked},
      {"flat",
       [](hexa_f& h) {
         for (auto& p : h.p) p[2] = 0.0f;
       },
       0.0, 0.0f},
      {"nan corner", [](hexa_f& h) { h.p[7][1] = std::numeric_limits<float>::quiet_NaN(); }, 0.0, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hexa_f h = unit_cube_f();
    c.edit(h);
    vec3 d[8];
    to_double(h, d);
    EXPECT_NEAR(hexa_jacobian_ratio(d), c.ratio, 1e-6);
    EXPECT_NEAR(hexa_jacobian_ratio_f(h.p), c.ratio, 1e-6);
    // Selector -1 stands for the whole element and must agree exactly with the plain float
    // function.
    EXPECT_EQ(hexa_corner_jacobian_ratio_f(h.p, -1), hexa_jacobian_ratio_f(h.p));
    if (!std::isnan(c.center)) {
      EXPECT_FLOAT_EQ(hexa_center_jacobian_f(h.p), c.center);
    }
  }
}

TEST(HexaJacobianRatio, OneCornerTakesItsEdgeNeighbours) {
  hexa_f h = unit_cube_f();
  h.p[7][0] = h.p[7][1] = h.p[7][2] = 0.2f;
  // Corner 0 and its neighbours 1, 2 and 4 keep determinant 1, so the inverted corner on the far
  // side does not show.
  EXPECT_FLOAT_EQ(hexa_corner_jacobian_ratio_f(h.p, 0), 1.0f);
  EXPECT_NEAR(hexa_corner_jacobian_ratio_f(h.p, 7), 1.0 / -1.4, 1e-6);
  // Corner 5 sees its own 0.2 and corner 7's -1.4.
  EXPECT_NEAR(hexa_corner_jacobian_ratio_f(h.p, 5), 1.0 / -1.4, 1e-6);
  hexa_f cube = unit_cube_f();
  for (int c = 0; c < 8; ++c) EXPECT_FLOAT_EQ(hexa_corner_jacobian_ratio_f(cube.p, c), 1.0f);
}

TEST(HexaJacobianRatio, ParallelepipedIsOne) {
  hexa_f h;
  const float a[3] = {2, 0.5f, 0}, b[3] = {0.25f, 1, 0.5f}, c[3] = {0, 0.5f, 3};
  // Corners built from three fixed edge vectors have the same determinant everywhere, here 5.125.
  // The coordinates are multiples of 0.25 and exact in float, so widening adds no error to the
  // strict double comparison.
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 3; ++i) h.p[k][i] = 1.0f + (k & 1) * a[i] + ((k >> 1) & 1) * b[i] + ((k >> 2) & 1) * c[i];
  EXPECT_FLOAT_EQ(hexa_jacobian_ratio_f(h.p), 1.0f);
  vec3 d[8];
  to_double(h, d);
  EXPECT_DOUBLE_EQ(hexa_jacobian_ratio(d), 1.0);
}

// Cyclic corner order from the unit-cube positions (bottom 0-1-2-3, top above).
void cyclic_cube(vec3 p[8]) {
  const double xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // k % 4 walks round the face and the integer division k / 4 gives the height, 0 or 1.
  for (int k = 0; k < 8; ++k) p[k] = vec3(xy[k % 4][0], xy[k % 4][1], k / 4);
}

TEST(HexaVolume, UnitCubeInEitherFaceOrder) {
  vec3 p[8];
  cyclic_cube(p);
  EXPECT_DOUBLE_EQ(hexa_volume(p), 1.0);
  // Exchanging the two faces reverses the orientation, but the volume must stay +1.
  vec3 q[8] = {p[4], p[5], p[6], p[7], p[0], p[1], p[2], p[3]};
  EXPECT_DOUBLE_EQ(hexa_volume(q), 1.0);
}

TEST(HexaVolume, TwistedHexahedronMatchesGaussIntegral) {
  vec3 p[8];
  cyclic_cube(p);
  p[6] = vec3(1.4, 1.1, 1.6);
  p[5] = vec3(0.9, -0.2, 1.2);
  p[3] = vec3(0.1, 1.3, 0.3);
  // Three-point Gauss rule per direction, exact for the trilinear determinant.
  const double g[3] = {0.5 - 0.5 * std::sqrt(0.6), 0.5, 0.5 + 0.5 * std::sqrt(0.6)};
  // The weights add up to 1 because the rule is scaled to the interval from 0 to 1, so the sum
  // needs no further factor.
  const double w[3] = {5.0 / 18, 8.0 / 18, 5.0 / 18};
  const int bits[8] = {0, 1, 3, 2, 4, 5, 7, 6};  // cyclic corner -> (x, y, z) bits
  double vol = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) {
        double u[3] = {g[i], g[j], g[k]};
        vec3 d[3];
        for (int c = 0; c < 8; ++c) {
          int b = bits[c];
          for (int a = 0; a < 3; ++a) {
            double f = 1.0;
            for (int e = 0; e < 3; ++e) {
              double s = (b >> e) & 1 ? u[e] : 1.0 - u[e];
              // In the direction being differentiated the linear factor u or 1 - u is replaced by
              // its slope, +1 or -1. The product of the three factors is then the shape function
              // derivative for corner c.
              if (e == a) s = (b >> e) & 1 ? 1.0 : -1.0;
              f *= s;
            }
            d[a] += p[c] * f;
          }
        }
        // The triple product of the three tangent vectors is the Jacobian determinant at this
        // point.
        vol += w[i] * w[j] * w[k] * d[0].dot(d[1].cross(d[2]));
      }
  EXPECT_NEAR(hexa_volume(p), vol, 1e-14);
}

TEST(HexaVolume, CollapsedLateralEdgesAndNan) {
  vec3 p[8];
  cyclic_cube(p);
  for (int k = 4; k < 8; ++k) p[k] = p[k - 4];
  // The top lies on the bottom apart from a tiny negative height, so a volume of rounding size
  // must come out as exactly 0.
  p[4][2] = p[5][2] = -1e-17;  // rounding-sized, downward
  EXPECT_EQ(hexa_volume(p), 0.0);
  vec3 q[8];
  cyclic_cube(q);
  q[2][0] = std::numeric_limits<double>::quiet_NaN();
  // A NaN coordinate has to reach the result and must not be turned into zero as the
  // rounding-sized volume is.
  EXPECT_TRUE(std::isnan(hexa_volume(q)));
}

}  // namespace
}  // namespace gridbrick
