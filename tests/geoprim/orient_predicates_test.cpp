// The orientation predicates against exact rational arithmetic: every double is an integer times
// a power of two, so the determinants of the test are evaluated exactly in big integers here.
#include "geoprim/orient_predicates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace gridbrick {
namespace {

// Sign and magnitude, magnitude in base 2^32, least significant limb first.
struct big_int {
  int sign = 0;
  std::vector<std::uint32_t> mag;
};

int compare_mag(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

void trim(std::vector<std::uint32_t>& m) {
  while (!m.empty() && m.back() == 0) m.pop_back();
}

std::vector<std::uint32_t> add_mag(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  std::vector<std::uint32_t> r(std::max(a.size(), b.size()) + 1, 0);
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    std::uint64_t s = carry;
    if (i < a.size()) s += a[i];
    if (i < b.size()) s += b[i];
    r[i] = std::uint32_t(s);
    carry = s >> 32;
  }
  trim(r);
  return r;
}

// |a| >= |b|.
std::vector<std::uint32_t> sub_mag(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  std::vector<std::uint32_t> r(a.size(), 0);
  std::int64_t borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::int64_t d = std::int64_t(a[i]) - borrow - (i < b.size() ? std::int64_t(b[i]) : 0);
    borrow = d < 0;
    if (d < 0) d += std::int64_t(1) << 32;
    r[i] = std::uint32_t(d);
  }
  trim(r);
  return r;
}

big_int operator+(const big_int& a, const big_int& b) {
  if (a.sign == 0) return b;
  if (b.sign == 0) return a;
  big_int r;
  if (a.sign == b.sign) {
    r.sign = a.sign;
    r.mag = add_mag(a.mag, b.mag);
    return r;
  }
  const int c = compare_mag(a.mag, b.mag);
  if (c == 0) return r;
  r.sign = c > 0 ? a.sign : b.sign;
  r.mag = c > 0 ? sub_mag(a.mag, b.mag) : sub_mag(b.mag, a.mag);
  return r;
}

big_int operator-(const big_int& a, const big_int& b) {
  big_int nb = b;
  nb.sign = -nb.sign;
  return a + nb;
}

big_int operator*(const big_int& a, const big_int& b) {
  big_int r;
  if (a.sign == 0 || b.sign == 0) return r;
  r.sign = a.sign * b.sign;
  r.mag.assign(a.mag.size() + b.mag.size(), 0);
  for (std::size_t i = 0; i < a.mag.size(); ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < b.mag.size(); ++j) {
      std::uint64_t t = std::uint64_t(a.mag[i]) * b.mag[j] + r.mag[i + j] + carry;
      r.mag[i + j] = std::uint32_t(t);
      carry = t >> 32;
    }
    r.mag[i + b.mag.size()] += std::uint32_t(carry);
  }
  trim(r.mag);
  return r;
}

// x * 2^1100 exactly: every double of the tests (exponent above -1100) becomes an integer.
big_int exact(double x) {
  big_int r;
  if (x == 0.0) return r;
  int e = 0;
  const double m = std::frexp(std::fabs(x), &e);  // |x| = m 2^e, m in [0.5, 1)
  const std::uint64_t mant = std::uint64_t(std::ldexp(m, 53));
  const int shift = e - 53 + 1100;
  EXPECT_GE(shift, 0);
  r.sign = x < 0 ? -1 : 1;
  r.mag.assign(std::size_t(shift / 32) + 3, 0);
  const int bit = shift % 32;
  const unsigned __int128 wide = static_cast<unsigned __int128>(mant) << bit;
  r.mag[shift / 32] = std::uint32_t(wide);
  r.mag[shift / 32 + 1] = std::uint32_t(wide >> 32);
  r.mag[shift / 32 + 2] = std::uint32_t(wide >> 64);
  trim(r.mag);
  return r;
}

int exact_orient2d(const double a[2], const double b[2], const double c[2]) {
  const big_int ux = exact(b[0]) - exact(a[0]), uy = exact(b[1]) - exact(a[1]);
  const big_int vx = exact(c[0]) - exact(a[0]), vy = exact(c[1]) - exact(a[1]);
  return (ux * vy - uy * vx).sign;
}

int exact_orient3d(const double a[3], const double b[3], const double c[3], const double d[3]) {
  big_int u[3], v[3], w[3];
  for (int i = 0; i < 3; ++i) {
    u[i] = exact(b[i]) - exact(a[i]);
    v[i] = exact(c[i]) - exact(a[i]);
    w[i] = exact(d[i]) - exact(a[i]);
  }
  const big_int det = (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] +
                      (u[0] * v[1] - u[1] * v[0]) * w[2];
  return det.sign;
}

int sign(double x) { return (x > 0) - (x < 0); }

double naive_orient2d(const double a[2], const double b[2], const double c[2]) {
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// A point near (0.5, 0.5) moved by i and j ulps against two far points on the diagonal: the
// classic case where the plain formula gets the sign wrong for many of the points.
TEST(Orient2d, MatchesExactArithmeticOnAGridOfNearlyCollinearPoints) {
  const double b[2] = {12.0, 12.0};
  const double c[2] = {24.0, 24.0};
  int naive_wrong = 0, zeros = 0;
  for (int i = 0; i < 64; ++i) {
    for (int j = 0; j < 64; ++j) {
      const double a[2] = {0.5 + i * 0x1p-53, 0.5 + j * 0x1p-53};
      const int want = exact_orient2d(a, b, c);
      ASSERT_EQ(sign(orient2d(a, b, c)), want) << i << " " << j;
      // Argument order only permutes the determinant.
      ASSERT_EQ(sign(orient2d(b, c, a)), want);
      ASSERT_EQ(sign(orient2d(b, a, c)), -want);
      naive_wrong += sign(naive_orient2d(a, b, c)) != want;
      zeros += want == 0;
    }
  }
  // The grid must really exercise the exact path and really hold collinear points.
  EXPECT_GT(naive_wrong, 100);
  EXPECT_EQ(zeros, 64);
}

TEST(Orient2d, SignsOfPlainCases) {
  const double a[2] = {0, 0}, b[2] = {1, 0}, c[2] = {0, 1}, d[2] = {2, 0};
  EXPECT_GT(orient2d(a, b, c), 0.0);
  EXPECT_LT(orient2d(a, c, b), 0.0);
  EXPECT_EQ(orient2d(a, b, d), 0.0);
  EXPECT_EQ(orient2d(a, a, c), 0.0);
  EXPECT_DOUBLE_EQ(orient2d(a, b, c), 1.0);
}

TEST(Orient3d, SignsOfPlainCasesFollowTheElementVolumeConvention) {
  const vec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0), d(0, 0, 1), e(3, 4, 0);
  EXPECT_DOUBLE_EQ(orient3d(a, b, c, d), 1.0);  // ((b - a) x (c - a)) . (d - a)
  EXPECT_LT(orient3d(a, c, b, d), 0.0);
  EXPECT_EQ(orient3d(a, b, c, e), 0.0);
  EXPECT_EQ(orient3d(a, b, b, d), 0.0);
}

// Points near a tilted plane through three far points, moved by a few ulps on each axis, and
// points exactly on it (integer coordinates where the plane equation is exact).
TEST(Orient3d, MatchesExactArithmeticNearATiltedPlane) {
  const double p[3] = {0.0, 0.0, 0.0};
  const double q[3] = {16.0, 4.0, 3.0};
  const double r[3] = {3.0, 17.0, 11.0};
  // Normal (q x r) = (4*11 - 3*17, 3*3 - 16*11, 16*17 - 4*3) = (-7, -167, 260).
  int naive_wrong = 0, zeros = 0, cases = 0;
  for (int i = -8; i <= 8; ++i) {
    for (int j = -8; j <= 8; ++j) {
      for (int k = -4; k <= 4; ++k) {
        // On the plane: -7x - 167y + 260z = 0 with x = 260, y = 0, z = 7 (scaled near 0.3).
        const double base[3] = {260.0 / 1024, 0.0, 7.0 / 1024};
        const double s[3] = {base[0] + i * 0x1p-54, base[1] + j * 0x1p-60, base[2] + k * 0x1p-58};
        const int want = exact_orient3d(p, q, r, s);
        ASSERT_EQ(sign(orient3d(p, q, r, s)), want) << i << " " << j << " " << k;
        ASSERT_EQ(sign(orient3d(q, r, p, s)), want);
        ASSERT_EQ(sign(orient3d(q, p, r, s)), -want);
        // Moving the apex into the first slot permutes four points oddly.
        ASSERT_EQ(sign(orient3d(s, p, q, r)), -want);
        const double naive = (((q[1] - s[1]) * (r[2] - s[2]) - (q[2] - s[2]) * (r[1] - s[1])) * (p[0] - s[0]) +
                              ((q[2] - s[2]) * (r[0] - s[0]) - (q[0] - s[0]) * (r[2] - s[2])) * (p[1] - s[1]) +
                              ((q[0] - s[0]) * (r[1] - s[1]) - (q[1] - s[1]) * (r[0] - s[0])) * (p[2] - s[2]));
        naive_wrong += sign(-naive) != want;
        zeros += want == 0;
        ++cases;
      }
    }
  }
  EXPECT_GT(zeros, 0);
  EXPECT_GT(naive_wrong, 0);
  EXPECT_GT(cases, 2000);
}

// Random near-degenerate quadruples: the fourth point is a rounded affine combination of the
// first three, so it lies within a rounding of their plane.
TEST(Orient3d, MatchesExactArithmeticOnRoundedCoplanarPoints) {
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return double(state >> 11) * 0x1p-53;  // [0, 1)
  };
  int nonzero = 0;
  for (int n = 0; n < 4000; ++n) {
    double a[3], b[3], c[3], d[3];
    for (int i = 0; i < 3; ++i) {
      a[i] = next() * 100 - 50;
      b[i] = next() * 100 - 50;
      c[i] = next() * 100 - 50;
    }
    const double s = next(), t = next();
    for (int i = 0; i < 3; ++i) d[i] = a[i] + s * (b[i] - a[i]) + t * (c[i] - a[i]);
    const int want = exact_orient3d(a, b, c, d);
    ASSERT_EQ(sign(orient3d(a, b, c, d)), want) << n;
    ASSERT_EQ(sign(orient3d(d, c, b, a)), want) << n;  // two swaps
    nonzero += want != 0;
  }
  EXPECT_GT(nonzero, 0);
}

}  // namespace
}  // namespace gridbrick
