// One-dimensional distribution laws: counts and positions of the uniform, geometric, bi-geometric,
// cosine, hyperbolic, exponential, biexponential and Poisson laws, their fallbacks and messages.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/distribution_laws.h"

namespace gridbrick {
namespace {

// Checks the point laws against spacings worked out by hand. compute_bunching_distribution is the
// common entry: given a count and an array it fills positions scaled to run from 0 to 1, and given
// count 0 and a null array it only answers how many points are needed. The arrays h and r hold
// spacing and growth ratio, index 0 for the start and 1 for the far end. Single laws and their
// helper formulas are also called directly, and expect_increasing_unit is the shared check on the
// results.
constexpr double k_none = 3.4028234663852886e38;

void expect_increasing_unit(const std::vector<double>& v) {
  // Guards front and back against an empty vector. A failure returns from this helper only, so the
  // calling test carries on.
  ASSERT_GE(v.size(), 2u);
  // Both ends are compared exactly, so a law must set them to 0 and 1 rather than reach them by
  // summing.
  EXPECT_EQ(v.front(), 0.0);
  EXPECT_EQ(v.back(), 1.0);
  for (size_t i = 0; i + 1 < v.size(); ++i) EXPECT_LT(v[i], v[i + 1]) << i;
}

TEST(DistributionLaws, UniformCountsAndPositions) {
  double h[2] = {0, 0}, r[2] = {1, 1};
  std::vector<double> out(5);
  int err = 0;
  EXPECT_EQ(compute_bunching_distribution(1.0, LAW_UNIFORM, k_none, h, r, 5, out.data(), &err, 0), 5);
  const double expect[5] = {0, 0.25, 0.5, 0.75, 1};
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(out[static_cast<size_t>(i)], expect[i]);
  // 10 / 3 = 3.33 is taken as 3 intervals, hence 4 points.
  EXPECT_EQ(compute_bunching_distribution(10.0, LAW_UNIFORM, 3.0, h, r, 0, nullptr, &err, 0), 4);
  // A length below the limit still gets one interval, so 2 points is the least answer.
  EXPECT_EQ(compute_bunching_distribution(1.0, LAW_UNIFORM, 3.0, h, r, 0, nullptr, &err, 0), 2);
  EXPECT_EQ(err, 0);
}

TEST(DistributionLaws, GeometricFromEitherEnd) {
  // Solves a + b x + c x^n = 0: 2 - 3*2 + 2^2 = 0. The ratio 1 is also a root here, but the
  // growing one is wanted.
  EXPECT_DOUBLE_EQ(abxn(2.0, -3.0, 1.0, 2), 2.0);
  double h[2] = {1, 1}, r[2] = {1.5, 1.5};
  std::vector<double> a(3), b(3);
  int err = 0;
  ASSERT_EQ(compute_bunching_distribution(3.0, LAW_GEO1, k_none, h, r, 3, a.data(), &err, 0), 3);
  // Spacings 1 and 2 fill length 3, so the ratio follows from the count and the given 1.5 is not
  // used.
  EXPECT_DOUBLE_EQ(a[1], 1.0 / 3);
  expect_increasing_unit(a);
  // geo2 is geo1 seen from the other end.
  ASSERT_EQ(compute_bunching_distribution(3.0, LAW_GEO2, k_none, h, r, 3, b.data(), &err, 0), 3);
  EXPECT_NEAR(b[1], 1.0 - a[1], 1e-15);
  EXPECT_EQ(err, 0);
  // A first spacing too large for the count becomes L / (n - 1).
  double big[2] = {5, 5};
  std::vector<double> c(4);
  ASSERT_EQ(compute_bunching_distribution(3.0, LAW_GEO1, k_none, big, r, 4, c.data(), &err, 0), 4);
  // The corrected spacing, 3 / 3 = 1, is written back into the caller's array, so h is both input
  // and output.
  EXPECT_DOUBLE_EQ(big[0], 1.0);
  EXPECT_NEAR(c[1], 1.0 / 3, 1e-15);
  // Count only: 1 + 2 + 4 + 8 reaches 15 in 4 intervals.
  double hc[2] = {1, 1}, rc[2] = {2, 2};
  EXPECT_EQ(compute_bunching_distribution(15.0, LAW_GEO1, k_none, hc, rc, 0, nullptr, &err, 0), 5);
  // A series that cannot reach the length below ratio 1e10 answers 2.
  EXPECT_DOUBLE_EQ(abxn(1e30, -1e30, 1.0, 1), 2.0);
}

TEST(DistributionLaws, GeometricSeriesFormulasTakeRatioOneAsEqualIntervals) {
  // Five points make 4 intervals of 8 / 4 = 2. The closed form divides by ratio - 1, so ratio 1
  // needs its own case.
  EXPECT_DOUBLE_EQ(geometric_first_spacing(5, 8.0, 1.0), 2.0);
  EXPECT_DOUBLE_EQ(geometric_sum(5, 2.0, 1.0), 8.0);
  // Four points make three intervals: 1 + 2 + 4 = 7.
  EXPECT_NEAR(geometric_first_spacing(4, 7.0, 2.0), 1.0, 1e-6);
  EXPECT_NEAR(geometric_sum(4, 1.0, 2.0), 7.0, 1e-6);
}

TEST(DistributionLaws, CosineLawsKeepTheirEndSpacings) {
  const double L = 2.0;
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    const int n = 11;
    // The end spacings come from the same mode, length and count as the law called below, so they
    // have to agree with it.
    double h[2] = {cosine_end_spacing(0, L, mode, n), cosine_end_spacing(1, L, mode, n)};
    EXPECT_GT(h[0], 0.0);
    EXPECT_GT(h[1], 0.0);
    std::vector<double> out(n);
    double r[2] = {1, 1};
    int err = 0;
    const int law = mode == 1 ? LAW_FCOSINUS : (mode == 0 ? LAW_HCOSINUS1 : LAW_HCOSINUS2);
    ASSERT_EQ(compute_bunching_distribution(L, law, k_none, h, r, n, out.data(), &err, 0), n);
    // Spacings are lengths and positions are fractions; with L = 2, leaving out the division would
    // show.
    EXPECT_DOUBLE_EQ(out[1], h[0] / L);
    EXPECT_DOUBLE_EQ(out[n - 2], 1 - h[1] / L);
    expect_increasing_unit(out);
    EXPECT_EQ(err, 0);
  }
  // The full cosine law is symmetric.
  EXPECT_NEAR(cosine_end_spacing(0, 1.0, 1, 9), cosine_end_spacing(1, 1.0, 1, 9), 1e-15);
}

TEST(DistributionLaws, HyperbolicStretchingMeetsBothEndSpacings) {
  double h[2] = {0.6, 0.6};
  std::vector<double> four(4);
  // Two end spacings of 0.6 do not fit into length 1, and the result is equal thirds with status
  // 0.
  ASSERT_EQ(hyperbolic(1.0, h, 4, four.data()), 0);
  EXPECT_DOUBLE_EQ(four[1], 1.0 / 3);
  EXPECT_DOUBLE_EQ(four[2], 2.0 / 3);
  double g[2] = {0.01, 0.05};
  std::vector<double> out(21);
  ASSERT_EQ(hyperbolic(1.0, g, 21, out.data()), 0);
  expect_increasing_unit(out);
  // The tolerances at both ends are one hundredth of the wanted spacing, as this law meets them
  // only approximately.
  EXPECT_NEAR(out[1], 0.01, 1e-4);
  EXPECT_NEAR(1 - out[19], 0.05, 5e-4);
}

TEST(DistributionLaws, BiGeometricGrowsFromBothEndsAndCounts) {
  double h[2] = {0.01, 0.02}, r[2] = {1.2, 1.2};
  const int c = count_bi_geo(1.0, h, r, k_none);
  EXPECT_GT(c, 10);
  std::vector<double> out(static_cast<size_t>(c) + 4);
  int err = 0;
  // Four points more than the counted need: the growth has to adapt while both end spacings stay
  // as given.
  const int n = compute_bunching_distribution(1.0, LAW_DEFAULT, k_none, h, r, c + 4, out.data(), &err, 0);
  ASSERT_EQ(n, c + 4);
  expect_increasing_unit(out);
  EXPECT_NEAR(out[1], 0.01, 1e-12);
  EXPECT_NEAR(1 - out[static_cast<size_t>(n - 2)], 0.02, 1e-12);
  EXPECT_EQ(err, 0);
  // lmax 0 is no limit to count with.
  double hz[2] = {0.1, 0.1};
  testing::internal::CaptureStdout();
  const int z = count_bi_geo(1.0, hz, r, 0.0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("rediculous lmax encountered"), std::string::npos);
  // The bad limit is reported, but the count returned is still usable.
  EXPECT_GE(z, 2);
}

TEST(DistributionLaws, BiGeometricWithRatiosOneFallsBackToUniform) {
  double h[2] = {0.1, 0.1};
  const double r[2] = {1.0, 1.0};
  // Filling with -1 shows that the fallback writes all six positions.
  std::vector<double> out(6, -1.0);
  testing::internal::CaptureStdout();
  bi_geo(1.0, h, r, 6, out.data(), LAW_DEFAULT);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("internal error in create mesh pars"), std::string::npos);
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(out[static_cast<size_t>(i)], i / 5.0);
}

TEST(DistributionLaws, MissingLawsReportAndGiveTheGenericDistribution) {
  for (int law : {LAW_EXP2, LAW_SPLINE, LAW_LINEAR, LAW_USERDEFINED}) {
    SCOPED_TRACE(law);
    double h[2] = {0.1, 0.1}, r[2] = {1.2, 1.2};
    std::vector<double> out(11);
    int err = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(compute_bunching_distribution(1.0, law, k_none, h, r, 11, out.data(), &err, 0), 11);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("internal error in compute_bunching_distribution"),
              std::string::npos);
    // The call still returns 11 and fills the array, so only err tells the caller that the
    // requested law was not applied.
    EXPECT_EQ(err, 1);
    expect_increasing_unit(out);
  }
}

TEST(DistributionLaws, ExponentialBiexponentialAndPoissonStartWithTheFirstSpacing) {
  std::vector<double> out(11);
  ASSERT_EQ(exponential(0.02, 11, out.data()), 0);
  EXPECT_DOUBLE_EQ(out[1], 0.02);
  expect_increasing_unit(out);
  // Two points leave no interior point to place at the first spacing, and the law answers 1.
  EXPECT_EQ(exponential(0.02, 2, out.data()), 1);

  const double r[2] = {1.1, 1.1};
  std::vector<double> b(21);
  // The odd starting value proves that the call itself sets status to 0.
  int status = -5;
  biexponential(0.01, 0.02, r, 21, b.data(), &status);
  ASSERT_EQ(status, 0);
  expect_increasing_unit(b);
  EXPECT_DOUBLE_EQ(b[1], 0.01);
  // The second interval grows by the ratio: 0.01 + 0.01 * 1.1 = 0.021.
  EXPECT_NEAR(b[2], 0.021, 1e-15);
  EXPECT_NEAR(1 - b[19], 0.02, 1e-15);

  std::vector<double> p(21);
  poisson(0.02, 0.03, 1000, 1e-6, 21, p.data(), &status);
  ASSERT_EQ(status, 0);
  expect_increasing_unit(p);
  // Poisson positions are held to 1e-6, while the biexponential ones, built by plain growth, are
  // held to 1e-15.
  EXPECT_NEAR(p[1], 0.02, 1e-6);
  EXPECT_NEAR(1 - p[19], 0.03, 1e-6);
}

}  // namespace
}  // namespace gridbrick
