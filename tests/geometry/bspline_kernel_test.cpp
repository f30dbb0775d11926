// The fast paths of the B-spline kernel (unrolled low orders, one u basis per surface point, span
// search from a guess, blocks of low total order) against the plain triangle of knot differences
// kept here as the reference: every value and error estimate must agree bit for bit, over random
// splines of orders 1 to 7 with repeated knots, parameters on knots, at the ends and outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <random>
#include <vector>

#include "geometry/bspline.h"

namespace gridbrick {
namespace {

// The one-direction kernel in its plain form: any order, every order of derivative by the loops.
void reference_values_at(double eps, int k, int m, int nder, double x, const double* knots, const double* coefs,
                         int ncomp, int stride, double* out, double* errs) {
  const int p = k - 1;
  // Everything is cleared first, so derivatives above the degree stay zero and the early returns
  // below still leave defined output.
  for (int i = 0; i < (nder + 1) * ncomp; ++i) out[i] = 0.0;
  if (errs)
    for (int q = 0; q <= nder; ++q) errs[q] = 0.0;
  if (k < 1 || m < k || k > k_bspline_max_order) return;
  // The search finds the first knot not below x among knots[k] to knots[m - 1], and the span
  // starts one before it. An x on an interior knot therefore belongs to the span on its left, and
  // an x outside the range falls in the first or last span. With k = 3, m = 4 and knots
  // 0,0,0,1,2,2,2, x = 1 gives s = 2 and x = 1.5 gives s = 3.
  const int s = m <= k ? k - 1 : static_cast<int>(std::lower_bound(knots + k, knots + m, x) - knots) - 1;
  const int first = s - p;
  const int nd = std::min(nder, p);
  // An empty span would make the triangle below divide by zero, so the result is coefficient
  // vector s, with derivatives and errors left at zero.
  if (!(knots[s] < knots[s + 1])) {
    for (int c = 0; c < ncomp; ++c) out[c] = coefs[static_cast<size_t>(s) * static_cast<size_t>(stride) + c];
    return;
  }
  double ndu[k_bspline_max_order][k_bspline_max_order];
  double left[k_bspline_max_order], right[k_bspline_max_order];
  double a[2][k_bspline_max_order];
  double ders[4][k_bspline_max_order];
  // One square array holds two things: ndu[r][j] with r <= j is basis function r of degree j, and
  // ndu[j][r] with r < j is the knot difference that divided it. The derivative loops need both.
  ndu[0][0] = 1.0;
  for (int j = 1; j <= p; ++j) {
    left[j] = x - knots[s + 1 - j];
    right[j] = knots[s + j] - x;
    double saved = 0.0;
    for (int r = 0; r < j; ++r) {
      // This equals knots[s + r + 1] - knots[s + 1 - j + r], which contains the whole span and so
      // is above zero. It is formed as a sum of two differences from x, and another way of forming
      // it could round differently and break the bit comparison.
      ndu[j][r] = right[r + 1] + left[j - r];
      double temp = ndu[r][j - 1] / ndu[j][r];
      ndu[r][j] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    ndu[j][j] = saved;
  }
  for (int j = 0; j <= p; ++j) ders[0][j] = ndu[j][p];
  for (int r = 0; r <= p; ++r) {
    // The two rows of a hold the coefficients of the previous and the current order of derivative.
    // They swap roles after each order, so s1 is the row to read and s2 the row to write.
    int s1 = 0, s2 = 1;
    a[0][0] = 1.0;
    for (int q = 1; q <= nd; ++q) {
      double d = 0.0;
      const int rk = r - q, pk = p - q;
      if (r >= q) {
        a[s2][0] = a[s1][0] / ndu[pk + 1][rk];
        d = a[s2][0] * ndu[rk][pk];
      }
      // j1 and j2 keep the sum to entries that exist in the triangle. For p = 2, r = 0, q = 2, rk
      // is -2 and pk is 0, so j runs from 2 to 1, the loop is empty, and only the r <= pk term
      // below contributes.
      const int j1 = rk >= -1 ? 1 : -rk;
      const int j2 = r - 1 <= pk ? q - 1 : p - r;
      for (int j = j1; j <= j2; ++j) {
        a[s2][j] = (a[s1][j] - a[s1][j - 1]) / ndu[pk + 1][rk + j];
        d += a[s2][j] * ndu[rk + j][pk];
      }
      if (r <= pk) {
        a[s2][q] = -a[s1][q - 1] / ndu[pk + 1][r];
        d += a[s2][q] * ndu[r][pk];
      }
      ders[q][r] = d;
      std::swap(s1, s2);
    }
  }
  // Order q still lacks the factor p(p - 1)...(p - q + 1). For p = 3 the factors are 3, 6 and 6.
  double f = p;
  for (int q = 1; q <= nd; ++q) {
    for (int j = 0; j <= p; ++j) ders[q][j] *= f;
    f *= p - q;
  }
  for (int q = 0; q <= nd; ++q) {
    double* o = out + q * ncomp;
    for (int j = 0; j <= p; ++j) {
      const double b = ders[q][j];
      if (b == 0.0) continue;
      const double* v = coefs + static_cast<size_t>(first + j) * static_cast<size_t>(stride);
      for (int c = 0; c < ncomp; ++c) o[c] += b * v[c];
    }
  }
  if (errs) {
    // The value error grows with the order: k = 4 gives 6 eps, and k = 1 gives zero.
    errs[0] = eps * k * (k - 1) / 2.0;
    for (int q = 1; q <= nd; ++q) {
      double dmin = DBL_MAX;
      // The narrowest knot interval at this order gives the largest growth of the error. For k = 3
      // on knots 0,0,0,1,1,1 the errors are 3 eps, 6 eps and 6 eps.
      for (int i = first + q; i <= s; ++i) dmin = std::min(dmin, knots[i + k - q] - knots[i]);
      errs[q] = dmin > 0.0 && dmin < DBL_MAX ? errs[q - 1] * (k - q) / dmin : 0.0;
    }
  }
}

// The surface as two passes of the plain kernel: along v over the local block, then along u over
// each row with its own basis.
void reference_tensor(const BSpline& spline, const double uv[2], int nval, double* out, double* errs) {
  const BSplineDir& U = spline.dirs[1];
  const BSplineDir& V = spline.dirs[2];
  const int d = spline.dim();
  const int su = U.n <= U.order ? U.order - 1
                                : static_cast<int>(std::lower_bound(U.knots.data() + U.order, U.knots.data() + U.n, uv[0]) -
                                                   U.knots.data()) - 1;
  const int sv = V.n <= V.order ? V.order - 1
                                : static_cast<int>(std::lower_bound(V.knots.data() + V.order, V.knots.data() + V.n, uv[1]) -
                                                   V.knots.data()) - 1;
  // fu and fv are the first of the order-many coefficients that act on the chosen span in each
  // direction.
  const int fu = su - U.order + 1, fv = sv - V.order + 1;
  const int row = U.order * d;
  std::vector<double> p1(static_cast<size_t>(nval * row));
  double ev[3] = {0, 0, 0};
  // Count and order are both V.order and the knots start at fv, so the kernel sees a single span
  // and does no search. One component vector is a whole run of U.order points, and the stride
  // steps over a full row of U.n points.
  reference_values_at(spline.error, V.order, V.order, nval - 1, uv[1], V.knots.data() + fv,
                      spline.coefs.data() + (static_cast<size_t>(fv) * static_cast<size_t>(U.n) + static_cast<size_t>(fu)) *
                                                static_cast<size_t>(d),
                      row, U.n * d, p1.data(), ev);
  for (int j = 0; j < nval; ++j) {
    double c2[3 * 4], eu[3];
    // The error of the v pass for derivative j becomes the eps of the u pass, so the two estimates
    // compound.
    reference_values_at(ev[j], U.order, U.order, nval - 1, uv[0], U.knots.data() + fu, p1.data() + j * row, d, d, c2,
                        eu);
    for (int i = 0; i < nval; ++i) {
      // The u derivative runs fastest: with nval = 3, block 5 is the second derivative in u and
      // the first in v.
      for (int c = 0; c < d; ++c) out[(j * nval + i) * d + c] = c2[i * d + c];
      // Only blocks of total order below nval get an error, six of nine for nval = 3. The others
      // keep what the caller put there.
      if (errs && i < nval - j) errs[j * nval + i] = eu[i];
    }
  }
}

// Comparing bytes tells 0.0 from -0.0, which == would not.
bool same_bits(const double* a, const double* b, int n) { return std::memcmp(a, b, sizeof(double) * n) == 0; }

// A clamped knot vector of order k over n coefficients on [lo, hi] with random interior knots,
// some of them repeated up to multiplicity k - 1.
std::vector<double> random_knots(std::mt19937& rng, int k, int n, double lo, double hi) {
  std::uniform_real_distribution<double> at(lo, hi);
  std::vector<double> inner;
  while (static_cast<int>(inner.size()) < n - k) {
    const double t = at(rng);
    // A run is also cut to the room left, so the total is exactly n - k. For k = 1 the cap is
    // zero, and the max below still adds one knot so that the loop ends.
    const int mult = std::min<int>(1 + static_cast<int>(rng() % 3), std::min(k - 1, n - k - static_cast<int>(inner.size())));
    for (int i = 0; i < std::max(mult, 1); ++i) inner.push_back(t);
  }
  std::sort(inner.begin(), inner.end());
  std::vector<double> knots(static_cast<size_t>(k), lo);
  knots.insert(knots.end(), inner.begin(), inner.end());
  knots.insert(knots.end(), static_cast<size_t>(k), hi);
  return knots;
}

// Parameters worth trying: random ones, every knot, the ends and a little outside.
std::vector<double> sample_params(std::mt19937& rng, const std::vector<double>& knots, int count) {
  std::uniform_real_distribution<double> at(knots.front() - 0.1, knots.back() + 0.1);
  std::vector<double> xs(knots.begin(), knots.end());
  for (int i = 0; i < count; ++i) xs.push_back(at(rng));
  // The nearest doubles just beyond each end test the edge of the range, which random draws would
  // hardly ever hit.
  xs.push_back(std::nextafter(knots.front(), -DBL_MAX));
  xs.push_back(std::nextafter(knots.back(), DBL_MAX));
  return xs;
}

TEST(BSplineKernel, ValuesAndErrorsAgreeBitForBitWithThePlainTriangle) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coef(-10.0, 10.0);
  const int widths[] = {1, 2, 3, 4, 5, 12};
  for (int k = 1; k <= 7; ++k)
    for (int extra = 0; extra <= 6; extra += 3)
      for (int ncomp : widths) {
        // With extra = 0 there are no interior knots, so the branch for m <= k is covered too.
        const int n = k + extra;
        const std::vector<double> knots = random_knots(rng, k, n, -1.5, 2.0);
        std::vector<double> coefs(static_cast<size_t>(n * ncomp));
        for (double& c : coefs) c = rng() % 5 == 0 ? 0.0 : coef(rng);
        for (double x : sample_params(rng, knots, 40))
          for (int nder = 0; nder <= 3; ++nder) {
            SCOPED_TRACE(testing::Message() << "order " << k << " n " << n << " width " << ncomp << " x " << x
                                            << " nder " << nder);
            double got[4 * 12], want[4 * 12], eg[4], ew[4];
            // The filler exposes entries the kernel fails to write, such as derivatives above the
            // degree, which must be set to zero.
            std::fill(got, got + 48, -7.0);
            std::fill(eg, eg + 4, -7.0);
            bspline_values_at(1e-9, k, n, nder, x, knots.data(), coefs.data(), ncomp, ncomp, got, eg);
            reference_values_at(1e-9, k, n, nder, x, knots.data(), coefs.data(), ncomp, ncomp, want, ew);
            ASSERT_TRUE(same_bits(got, want, (nder + 1) * ncomp));
            ASSERT_TRUE(same_bits(eg, ew, nder + 1));
          }
      }
}

// Six equal knots leave only an empty span at s = 2, so the value is the third vector, 7, 8, 9.
TEST(BSplineKernel, ADegenerateRangeGivesItsLastVectorAndZeroDerivatives) {
  const double knots[] = {1, 1, 1, 1, 1, 1};
  const double coefs[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  double got[9], want[9], eg[3], ew[3];
  std::fill(got, got + 9, -7.0);
  bspline_values_at(1e-9, 3, 3, 2, 1.0, knots, coefs, 3, 3, got, eg);
  reference_values_at(1e-9, 3, 3, 2, 1.0, knots, coefs, 3, 3, want, ew);
  EXPECT_TRUE(same_bits(got, want, 9));
  EXPECT_TRUE(same_bits(eg, ew, 3));
  EXPECT_EQ(got[0], 7.0);
  EXPECT_EQ(got[3], 0.0);
}

TEST(BSplineKernel, SurfacePointsAgreeBitForBitWithTwoPlainPasses) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> coef(-3.0, 3.0), unit(0.0, 1.0);
  for (int ku = 1; ku <= 5; ++ku)
    for (int kv = 1; kv <= 5; ++kv)
      for (int d = 3; d <= 4; ++d) {
        const int nu = ku + static_cast<int>(rng() % 4), nv = kv + static_cast<int>(rng() % 4);
        const std::vector<double> tu = random_knots(rng, ku, nu, 0.0, 1.0), tv = random_knots(rng, kv, nv, -2.0, 3.0);
        BSpline s(d, nu, nv, ku, kv, tu.data(), tv.data());
        for (double& c : s.coefs) c = coef(rng);
        // The fourth component is the weight, redrawn between 0.5 and 1.5 to keep it positive.
        if (d == 4)
          for (size_t i = 3; i < s.coefs.size(); i += 4) s.coefs[i] = 0.5 + unit(rng);
        s.error = 1e-10;
        const std::vector<double> us = sample_params(rng, tu, 12), vs = sample_params(rng, tv, 12);
        for (size_t i = 0; i < us.size(); ++i)
          for (size_t j = 0; j < vs.size(); j += 3) {
            // Adding i shifts the v parameters from one u to the next, so a step of 3 in j does
            // not keep hitting the same ones.
            const double uv[2] = {us[i], vs[(j + i) % vs.size()]};
            for (int nval = 1; nval <= 3; ++nval) {
              SCOPED_TRACE(testing::Message() << "orders " << ku << "," << kv << " dim " << d << " uv " << uv[0] << ","
                                              << uv[1] << " nval " << nval);
              double got[9 * 4], want[9 * 4], eg[9], ew[9], low[9 * 4];
              // Both error arrays start with the same filler, so comparing all nine also checks
              // that entries without an estimate are left alone.
              std::fill(eg, eg + 9, -7.0);
              std::fill(ew, ew + 9, -7.0);
              std::fill(low, low + 36, -7.0);
              tensor_bspline_eval(s, uv, nval, got, eg);
              reference_tensor(s, uv, nval, want, ew);
              ASSERT_TRUE(same_bits(got, want, nval * nval * d));
              ASSERT_TRUE(same_bits(eg, ew, 9));
              tensor_bspline_eval(s, uv, nval, got, nullptr);
              ASSERT_TRUE(same_bits(got, want, nval * nval * d));
              // The low-order form: the same blocks of total order below nval, the rest untouched.
              tensor_bspline_eval_total(s, uv, nval, low);
              for (int b = 0; b < nval * nval; ++b) {
                // For nval = 3 blocks 0, 1, 2, 3, 4 and 6 are filled, while 5, 7 and 8 have total
                // order 3 or 4 and must keep the filler.
                const int iu = b % nval, jv = b / nval;
                if (iu + jv < nval) {
                  ASSERT_TRUE(same_bits(low + b * d, want + b * d, d)) << "block " << b;
                } else {
                  ASSERT_EQ(low[b * d], -7.0) << "block " << b;
                }
              }
            }
          }
      }
}

TEST(BSplineKernel, CurvePointsFromASpanGuessEqualTheSearchedOnes) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> coef(-5.0, 5.0);
  for (int k = 1; k <= 6; ++k)
    for (int dim = 2; dim <= 3; ++dim)
      for (int rational = 0; rational < 2; ++rational) {
        const int n = k + 7, c = dim + rational;
        const std::vector<double> knots = random_knots(rng, k, n, 0.0, 4.0);
        BSpline s(c, n, k, knots.data());
        for (double& v : s.coefs) v = coef(rng);
        if (rational)
          for (size_t i = static_cast<size_t>(dim); i < s.coefs.size(); i += static_cast<size_t>(c))
            s.coefs[i] = 1.0 + std::abs(s.coefs[i]) * 0.1;
        s.error = 1e-10;
        // The valid spans run from k - 1 to n - 1. The rest lie outside them, and a bad guess must
        // change nothing in the result.
        const int guesses[] = {-1, 0, k - 2, k - 1, n / 2, n - 1, n, 1000};
        for (double t : sample_params(rng, knots, 30))
          for (int g : guesses) {
            SCOPED_TRACE(testing::Message() << "order " << k << " dim " << dim << " rational " << rational << " t "
                                            << t << " guess " << g);
            double want[9 * 4], got[3][3], plain[3][3];
            reference_values_at(s.error, k, n, 2, t, knots.data(), s.coefs.data(), c, c, want, nullptr);
            ASSERT_EQ(eval_curve_d(s, t, plain[0], plain[1], dim, plain[2]), 0);
            // The span is passed in as the guess and comes back as the one found.
            int span = g;
            ASSERT_EQ(eval_curve_d_near(s, t, got[0], got[1], dim, got[2], &span), 0);
            for (int r = 0; r < 3; ++r) ASSERT_TRUE(same_bits(got[r], plain[r], dim)) << "order of derivative " << r;
            // The reference does not divide by the weight, so only a polynomial curve can be
            // compared with it directly. Derivative q starts at want + q * c.
            if (!rational) {
              ASSERT_TRUE(same_bits(got[0], want, dim));
              ASSERT_TRUE(same_bits(got[1], want + c, dim));
              ASSERT_TRUE(same_bits(got[2], want + 2 * c, dim));
            }
            // The span found serves the next guess.
            int again = span;
            // Starting from the right span, a call for the point alone must keep that span and
            // give the same bits.
            ASSERT_EQ(eval_curve_d_near(s, t, got[0], nullptr, dim, nullptr, &again), 0);
            EXPECT_EQ(again, span);
            ASSERT_TRUE(same_bits(got[0], plain[0], dim));
          }
      }
}

}  // namespace
}  // namespace gridbrick
