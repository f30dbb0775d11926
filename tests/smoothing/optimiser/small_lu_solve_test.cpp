/*
 * Checks small_lu_solve against LAPACK's dgesv_ on one-column systems. Each lu_case goes through
 * expect_same_as_library, which gives both routines their own copy of the matrix and right side
 * and compares the results as raw 64-bit patterns. The cases come from a hand-written table and
 * from random_case, which is called with a running seed so that successive systems differ while a
 * rerun repeats them.
 */
#include "smoothing/optimiser/small_lu_solve.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "geoprim/park_miller.h"

extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
                       int* info);

namespace gridbrick {
namespace {

struct lu_case {
  std::string name;
  int m;
  std::vector<double> a;  // column-major, m * m
  std::vector<double> b;  // m
};

// The small solve against the library routine it stands in for: info, factors, pivots and solution
// bit for bit (the sign of a zero included).
void expect_same_as_library(const lu_case& c) {
  SCOPED_TRACE(c.name);
  ASSERT_EQ(c.a.size(), std::size_t(c.m * c.m));
  ASSERT_EQ(c.b.size(), std::size_t(c.m));
  // Both routines overwrite their matrix with the factors and their right side with the solution,
  // so each works on its own copies and the case stays unchanged.
  std::vector<double> a1 = c.a, b1 = c.b, a2 = c.a, b2 = c.b;
  int p1[small_lu_max_order] = {}, p2[small_lu_max_order] = {};
  const int nrhs = 1;
  int info = 0;
  // A zero pivot makes info positive, and the library then skips the solve. The comparisons below
  // still run in that case, so the small solve must also agree on what it leaves in b.
  dgesv_(&c.m, &nrhs, a1.data(), &c.m, p1, b1.data(), &c.m, &info);
  const int ours = small_lu_solve(c.m, a2.data(), p2, b2.data());
  EXPECT_EQ(ours, info);
  for (int i = 0; i < c.m * c.m; ++i)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a2[i]), std::bit_cast<std::uint64_t>(a1[i])) << "factor entry " << i;
  for (int i = 0; i < c.m; ++i) {
    EXPECT_EQ(p2[i], p1[i]) << "pivot " << i;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(b2[i]), std::bit_cast<std::uint64_t>(b1[i])) << "solution entry " << i;
  }
}

// Entries drawn from -1 .. 1 at mixed scales; a fifth of them exact zeros (skipped updates), some
// negative zeros and repeated magnitudes (pivot ties).
lu_case random_case(int m, int& seed, const std::string& name) {
  park_miller rng(seed);
  auto draw = [&] {
    const int r = rng.next();
    // The zero test comes first: r = 40 gives -0.0 because bit 8 is set, and r = 35 gives 0.0
    // although it also divides by 7.
    if (r % 5 == 0) return (r & 8) ? -0.0 : 0.0;
    if (r % 7 == 0) return (r & 16) ? -0.5 : 0.5;
    const double scale = (r % 3 == 0) ? 1e-6 : (r % 3 == 1) ? 1.0 : 1e5;
    // A draw of 0 maps to -1 and 32767 to 1, before scaling.
    return scale * (double(rng.next()) / 16383.5 - 1.0);
  };
  lu_case c{name, m, std::vector<double>(std::size_t(m * m)), std::vector<double>(std::size_t(m))};
  for (double& v : c.a) v = draw();
  for (double& v : c.b) v = draw();
  // Handing the state back lets the next call continue the sequence instead of drawing the same
  // system again.
  seed = rng.state;
  return c;
}

TEST(SmallLuSolve, MatchesTheLibraryRoutineBitForBit) {
  // DBL_MIN / 8 is 2^-1025, whose reciprocal 2^1025 overflows to infinity. The zeros below the
  // pivot would then become NaN, while dividing them by the pivot keeps them zero.
  const double tiny = DBL_MIN / 8;  // a subnormal pivot: divided by, not multiplied by its reciprocal
  const std::vector<lu_case> cases = {
      {"one unknown", 1, {4.0}, {3.0}},
      {"one zero unknown", 1, {0.0}, {3.0}},
      {"two, swap needed", 2, {0.0, 2.0, 1.0, 3.0}, {1.0, 2.0}},
      {"three, pivot ties", 3, {1.0, -1.0, 1.0, 2.0, 2.0, -2.0, 0.5, 3.0, 1.0}, {1.0, 0.0, -1.0}},
      {"three, singular", 3, {1.0, 2.0, 3.0, 2.0, 4.0, 6.0, 1.0, 0.0, 1.0}, {1.0, 1.0, 1.0}},
      {"three, subnormal pivot", 3, {tiny, 0.0, 0.0, 1.0, tiny, 0.0, 1.0, 1.0, tiny}, {1.0, 1.0, 1.0}},
      {"four, negative zeros", 4,
       {-0.0, 1.0, -2.0, 0.0, 3.0, -0.0, 1.0, 1.0, 0.0, 2.0, -0.0, 4.0, 1.0, -1.0, 0.0, -0.0},
       {-0.0, 0.0, 1.0, -1.0}},
      {"four, zero last pivot", 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0}, {1, 2, 3, 4}},
      {"five, identity", 5, {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1},
       {1, -2, 3, -4, 5}},
  };
  for (const lu_case& c : cases) expect_same_as_library(c);
  int seed = 12345;
  for (int m = 1; m <= small_lu_max_order; ++m)
    for (int k = 0; k < 200; ++k) expect_same_as_library(random_case(m, seed, "random " + std::to_string(m) + "x" +
                                                                                 std::to_string(m) + " #" +
                                                                                 std::to_string(k)));
}

}  // namespace
}  // namespace gridbrick
