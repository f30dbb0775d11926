/*
 * Exercises the dense matrix and vector classes and the free functions around them with small
 * inputs whose results can be worked out by hand. Constructor values are given row by row, and
 * results mostly come back through an output argument together with an int status. The tests pin
 * what happens on misshapen input as much as the numbers: depending on the operation it is a
 * status of 0 or -1, an empty result, an untouched target or an exception. Later tests build on
 * the basics, using transpose, product and compare to check QR, inverse and orthonormalisation.
 */
#include "geoprim/tv_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "utils/gridbrick_error.h"

using namespace gridbrick;

TEST(TvMatrix, StorageMovesBetweenInlineAndHeap) {
  tvMatrix m(4, 4);
  EXPECT_TRUE(m.uses_inline_storage());
  *m.at(1, 2) = 5;
  // 4 x 4 is 16 values and fits inline, 5 x 4 is 20 and does not. A resize drops the contents, so
  // the 5 stored at (1, 2) reads back as 0.
  m.resize(5, 4);
  EXPECT_FALSE(m.uses_inline_storage());
  EXPECT_EQ(m.get(1, 2), 0.0);
  m.resize(4, 4);
  EXPECT_TRUE(m.uses_inline_storage());
  *m.at(0, 0) = 3;
  // Even a resize to the shape the matrix already has clears it.
  m.resize(4, 4);
  EXPECT_EQ(m.get(0, 0), 0.0);
}

TEST(TvMatrix, PushMovesToHeapAtSeventeen) {
  tvMatrix v;
  for (int i = 0; i < 16; i++) v.push(i);
  EXPECT_TRUE(v.uses_inline_storage());
  EXPECT_EQ(v.get(15, 0), 15.0);
  // The seventeenth value no longer fits inline, so the sixteen before it have to be carried over
  // to the heap. The loop below would show a lost or shifted one.
  v.push(16);
  EXPECT_FALSE(v.uses_inline_storage());
  EXPECT_EQ(v.getNrows(), 17u);
  for (int i = 0; i < 17; i++) EXPECT_EQ(v.get(unsigned(i), 0), double(i));
  tvMatrix copy(v);
  EXPECT_EQ(copy.get(16, 0), 16.0);
}

TEST(TvMatrix, IdentityOfNonSquareIsZero) {
  tvMatrix m(2, 3);
  m.set_identity();
  for (unsigned i = 0; i < 2; i++)
    for (unsigned j = 0; j < 3; j++) EXPECT_EQ(m.get(i, j), 0.0);
}

TEST(TvMatrix, SymmetrizeAveragesAndReportsTolerance) {
  // The off-diagonal entries differ by 0.3, more than the tolerance of 0.1, so the status is 0,
  // yet the mean (2 + 2.3) / 2 = 2.15 is still written. With a tolerance of 0.5 the status becomes
  // 1.
  tvMatrix a(2, 2, 1.0, 2.0, 2.3, 1.0), d;
  EXPECT_EQ(a.symmetrize_to(d, 0.1), 0);
  EXPECT_DOUBLE_EQ(d.get(0, 1), 2.15);
  EXPECT_DOUBLE_EQ(d.get(1, 0), 2.15);
  tvMatrix r(2, 3), untouched(1, 1, 7.0);
  // A matrix that is not square also answers 0, but here the target keeps its old shape and value.
  EXPECT_EQ(r.symmetrize_to(untouched, 0.1), 0);
  EXPECT_EQ(untouched.get(0, 0), 7.0);
  EXPECT_EQ(a.symmetric_part(d, 0.5), 1);
}

TEST(TvMatrix, MulTransposeAndProducts) {
  tvMatrix a(2, 3, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0), p;
  // The product is A times its own transpose: row 0 with row 1 gives 4 + 10 + 18 = 32, and row 1
  // with itself 16 + 25 + 36 = 77.
  a.mul_transpose(p);
  ASSERT_EQ(p.getNrows(), 2u);
  EXPECT_EQ(p.get(0, 1), 32.0);
  EXPECT_EQ(p.get(1, 0), 32.0);
  EXPECT_EQ(p.get(1, 1), 77.0);
  // The inner dimensions 3 and 2 do not match, which yields a matrix without rows rather than an
  // exception.
  tvMatrix bad = a * a;
  EXPECT_EQ(bad.getNrows(), 0u);
  tvMatrix prod = a * a.transpose();
  EXPECT_EQ(prod.compare(p, 1e-12), 0);
  tvMatrix b(2, 2), c(3, 3);
  b.set_identity();
  // Adding a 3 x 3 to a 2 x 2 matrix hands back the left operand unchanged. compare answers 0 for
  // equal within the tolerance and -1 for different shapes.
  tvMatrix sum = tvMatrix_add(b, c);
  EXPECT_EQ(sum.compare(b, 1e-300), 0);
  EXPECT_EQ(b.compare(tvMatrix(3, 2), 0.0), -1);
  tvMatrix up;
  a.mul_transpose_upper(up);
  EXPECT_EQ(up.get(1, 0), 0.0);
  EXPECT_EQ(up.get(0, 1), 32.0);
}

TEST(TvMatrix, VectorOperations) {
  tvVector tiny(3);
  *tiny.at(0, 0) = 1e-17;
  // A length of 1e-17 counts as zero: the vector becomes 0 instead of being blown up to unit
  // length.
  tiny.normalize();
  EXPECT_EQ(tiny.get(0, 0), 0.0);
  const double d[2] = {3, 4};
  tvVector v(2, d);
  v.normalize();
  EXPECT_DOUBLE_EQ(v.get(0, 0), 0.6);
  EXPECT_DOUBLE_EQ(v.get(1, 0), 0.8);
  EXPECT_EQ(tvVector(3).dot(tvVector(4)), 0.0);
  const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
  tvVector c = tvVector(3, x).cross(tvVector(3, y));
  EXPECT_EQ(c.get(2, 0), 1.0);
  EXPECT_THROW(tvVector(2).cross(tvVector(2)), GridbrickError);
  // The hypot works entry by entry, so entry 1 is sqrt(4 * 4 + 4 * 4). Lengths that do not match
  // are reported by a -1 in the first entry.
  tvVector h = tvVector_hypot(tvVector(2, d), tvVector(2, d));
  EXPECT_DOUBLE_EQ(h.get(1, 0), std::sqrt(32.0));
  tvVector mismatch = tvVector_hypot(tvVector(2, d), tvVector(3));
  EXPECT_EQ(mismatch.get(0, 0), -1.0);
  tvMatrix I(2);
  I.set_identity();
  EXPECT_EQ(tvVector(2, d).quadratic_form(I), 25.0);
  // For the same vector and the identity the upper form gives twice the 9 + 16 = 25 of the full
  // form, so the two cannot be swapped for one another.
  EXPECT_EQ(tvVector(2, d).quadratic_form_upper(I), 50.0);
}

TEST(TvMatrix, TextFormRoundTripAndBadInput) {
  std::stringstream ss;
  ss << "5 5";
  for (int i = 0; i < 25; i++) ss << " " << i;
  tvMatrix m;
  m.read(ss);
  ASSERT_EQ(m.getNrows(), 5u);
  EXPECT_FALSE(m.uses_inline_storage());
  EXPECT_EQ(m.get(4, 4), 24.0);
  std::ostringstream out;
  tvMatrix(1, 2, 1.5, 2.0).write(out);
  EXPECT_EQ(out.str(), "1 2 1.5 2 ");
  // A negative row count sets the stream's fail bit, and the matrix being read into keeps its
  // earlier contents.
  std::istringstream bad("-3 100000000");
  tvMatrix keep(1, 1, 9.0);
  keep.read(bad);
  EXPECT_TRUE(bad.fail());
  EXPECT_EQ(keep.get(0, 0), 9.0);
  std::ostringstream dump;
  tvMatrix(1, 1, 2.0).dump(dump);
  EXPECT_EQ(dump.str(), "Dump of object of class tvMatrix:\n n rows = 1; n cols = 1;\n\n2 \n");
  EXPECT_STREQ(tvVector(2).name(), "tvVector");
}

TEST(TvMatrix, CopyToArrayIsColumnMajor) {
  tvMatrix a(2, 3, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0);
  double out[6];
  a.copy_to_array(out);
  const double expect[6] = {1, 4, 2, 5, 3, 6};
  for (int i = 0; i < 6; i++) EXPECT_EQ(out[i], expect[i]);
}

TEST(TvMatrix, InverseKnownSingularAndMisshapen) {
  tvMatrix a(2, 2, 2.0, 0.0, 0.0, 4.0), inv;
  ASSERT_EQ(a.inverse(inv), 1);
  EXPECT_EQ(inv.get(0, 0), 0.5);
  EXPECT_EQ(inv.get(1, 1), 0.25);
  // The determinant is 1 * 4 - 2 * 2 = 0, so the status is 0; empty and non-square matrices answer
  // the same way.
  EXPECT_EQ(tvMatrix(2, 2, 1.0, 2.0, 2.0, 4.0).inverse(inv), 0);
  EXPECT_EQ(tvMatrix().inverse(inv), 0);
  EXPECT_EQ(tvMatrix(2, 3).inverse(inv), 0);
  tvMatrix g(3, 3, 4.0, 1.0, 2.0, 0.5, 3.0, 1.0, 2.0, 1.0, 5.0), gi;
  ASSERT_EQ(g.inverse(gi), 1);
  tvMatrix id = g * gi;
  tvMatrix I(3);
  I.set_identity();
  EXPECT_EQ(id.compare(I, 1e-14), 0);
}

TEST(TvMatrix, RawGaussJordanOfPermutation) {
  // The leading zero makes a row or column exchange necessary before the first division. The
  // inverse replaces a, and this permutation is its own inverse, so a must come out as it went in.
  double a[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1}, b[9] = {0};
  ASSERT_EQ(gauss_jordan(a, 3, b, 3), 1);
  const double expect[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 9; i++) EXPECT_EQ(a[i], expect[i]);
  double s[4] = {1, 2, 2, 4}, sb[4] = {0};
  EXPECT_EQ(gauss_jordan(s, 2, sb, 2), 0);
  tvMatrix A(2, 2, 1.0, 0.0, 0.0, 1.0), small(2, 1);
  EXPECT_EQ(A.gauss_jordan(small), 0);
}

TEST(TvMatrix, QrOfTallMatrix) {
  tvMatrix a(3, 2, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0), Q, R;
  ASSERT_EQ(a.qr(Q, R), 1);
  // Q is the full 3 x 3 orthogonal matrix and R keeps the 3 x 2 shape of the input, with zeros
  // below its diagonal.
  ASSERT_EQ(Q.getNrows(), 3u);
  ASSERT_EQ(R.getNcols(), 2u);
  tvMatrix qtq = Q.transpose() * Q, I(3);
  I.set_identity();
  EXPECT_EQ(qtq.compare(I, 1e-14), 0);
  EXPECT_NEAR(R.get(1, 0), 0.0, 1e-14);
  EXPECT_NEAR(R.get(2, 0), 0.0, 1e-14);
  EXPECT_NEAR(R.get(2, 1), 0.0, 1e-14);
  EXPECT_EQ((Q * R).compare(a, 1e-13), 0);
  EXPECT_EQ(tvMatrix(2, 3).qr(Q, R), 0);
  // A first column of zeros gives nothing to reflect or normalise, yet the factorisation must
  // succeed and multiply back to the input.
  tvMatrix z(3, 2, 0.0, 1.0, 0.0, 2.0, 0.0, 3.0);
  ASSERT_EQ(z.qr(Q, R), 1);
  EXPECT_EQ((Q * R).compare(z, 1e-13), 0);
}

TEST(TvMatrix, Orthonormalize) {
  // The columns are treated from left to right: (1, 0) already has unit length, and (1, 1) less
  // its part along (1, 0) leaves (0, 1).
  tvMatrix a(2, 2, 1.0, 1.0, 0.0, 1.0), o;
  ASSERT_EQ(a.orthonormalize(o), 1);
  EXPECT_EQ(o.get(0, 0), 1.0);
  EXPECT_EQ(o.get(1, 0), 0.0);
  EXPECT_NEAR(o.get(0, 1), 0.0, 1e-16);
  EXPECT_NEAR(o.get(1, 1), 1.0, 1e-16);
  tvMatrix dep(2, 2, 1.0, 2.0, 1.0, 2.0);
  EXPECT_EQ(dep.orthonormalize(o), 0);
  EXPECT_NEAR(o.get(0, 0), std::sqrt(0.5), 1e-15);  // the first column is done
  EXPECT_EQ(o.get(0, 1), 2.0);                      // the second still holds A's column
  tvMatrix r(3, 3, 2.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0, 0.0, 3.0);
  ASSERT_EQ(r.orthonormalize(o), 1);
  tvMatrix oto = o.transpose() * o, I(3);
  I.set_identity();
  EXPECT_EQ(oto.compare(I, 1e-14), 0);
}

TEST(TvMatrix, ConjugateGradients) {
  tvMatrix I(2);
  I.set_identity();
  const double bd[2] = {1, 2};
  tvVector b(2, bd), x;
  EXPECT_EQ(tvMatrix_solve_cg(I, b, x, 1e-12, 10), 0);
  EXPECT_EQ(x.get(1, 0), 2.0);
  EXPECT_EQ(tvMatrix_solve_cg(tvMatrix(3), b, x, 1e-12, 10), -1);
  tvMatrix A(2, 2, 4.0, 1.0, 1.0, 3.0);
  // A has determinant 11, so the exact solution is ((3 - 2) / 11, (8 - 1) / 11). The return value
  // is -1 for mismatched shapes and not negative for a solve.
  int it = tvMatrix_solve_cg(A, b, x, 1e-20, 50);
  EXPECT_GE(it, 0);
  EXPECT_NEAR(x.get(0, 0), 1.0 / 11.0, 1e-9);
  EXPECT_NEAR(x.get(1, 0), 7.0 / 11.0, 1e-9);
  const double hb[2] = {0.5, 0};
  tvVector held(2, hb);
  (void)tvMatrix_solve_pcg(A, held, x, 0.1, 20);
  // The first unknown comes out exactly as the right-hand side entry, 0.5, where plainly solving A
  // x = held would give 1.5 / 11.
  EXPECT_EQ(x.get(0, 0), 0.5);
  EXPECT_EQ(tvMatrix_solve_pcg(tvMatrix(2, 3), held, x, 0.1, 20), -1);
}

TEST(TvMatrix, PatternProducts) {
  const double diag[4] = {1.0, 0.0, 0.0, 2.0};
  tvPatternMatrix A(2, 2, diag), T;
  tvMatrix B(2, 2, 1.0, 2.0, 3.0, 4.0);
  A.drop_threshold = 0.0;
  T.drop_threshold = 5.0;
  // The threshold of the target decides: with T at 5 the product 1 * 1 is dropped and 2 * 4 = 8 is
  // kept, although A's own threshold is 0.
  ASSERT_EQ(sparse_multiply_dropping(A, B, T), 1);
  EXPECT_EQ(T.get(0, 0), 0.0);  // 1 is below the threshold
  EXPECT_EQ(T.get(1, 1), 8.0);
  tvPatternMatrix P(2, 2, diag);
  tvMatrix R;
  ASSERT_EQ(sparse_multiply_columns(B, P, R), 1);
  EXPECT_EQ(R.get(1, 1), 8.0);
  ASSERT_EQ(sparse_multiply_sparse(A, P, R), 1);
  EXPECT_EQ(R.get(1, 1), 4.0);
  EXPECT_EQ(sparse_multiply_sparse(A, tvPatternMatrix(3, 3), R), 0);
  tvMatrix big(3, 3);
  big.embed_sparse(A);
  EXPECT_EQ(big.get(1, 1), 2.0);
}

TEST(TvEigen, KnownEigenvalues) {
  tvMatrix wr, wi, z;
  ASSERT_EQ(tvMatrix(2, 2, 2.0, 0.0, 0.0, 3.0).eigenvalues(wr, wi, z), 1);
  EXPECT_EQ(wr.get(1, 0), 3.0);
  EXPECT_EQ(wr.get(0, 0), 2.0);
  EXPECT_EQ(wi.get(0, 0), 0.0);
  // A quarter turn has the eigenvalues -i and +i; the pair is stored with the negative imaginary
  // part first.
  ASSERT_EQ(tvMatrix(2, 2, 0.0, -1.0, 1.0, 0.0).eigenvalues(wr, wi, z), 1);
  EXPECT_EQ(wr.get(0, 0), 0.0);
  EXPECT_EQ(wi.get(0, 0), -1.0);
  EXPECT_EQ(wi.get(1, 0), 1.0);
  ASSERT_EQ(tvMatrix(1, 1, 5.0).eigenvalues(wr, wi, z), 1);
  EXPECT_EQ(wr.get(0, 0), 5.0);
  EXPECT_EQ(tvMatrix(2, 3).eigenvalues(wr, wi, z), 0);
  // Symmetric tridiagonal with eigenvalues 2 - sqrt(2), 2, 2 + sqrt(2).
  tvMatrix a(3, 3, 2.0, -1.0, 0.0, -1.0, 2.0, -1.0, 0.0, -1.0, 2.0);
  ASSERT_EQ(a.eigenvalues(wr, wi, z), 1);
  double v[3] = {wr.get(0, 0), wr.get(1, 0), wr.get(2, 0)};
  std::sort(v, v + 3);
  EXPECT_NEAR(v[0], 2 - std::sqrt(2.0), 1e-13);
  EXPECT_NEAR(v[1], 2.0, 1e-13);
  EXPECT_NEAR(v[2], 2 + std::sqrt(2.0), 1e-13);
  EXPECT_EQ(z.getNrows(), 3u);
}

TEST(TvEigen, BalanceKnownResult) {
  tvMatrix a(2, 2, 1.0, 100.0, 0.01, 1.0);
  // Balancing scales by 128, a power of two, so no precision is lost: 100 / 128 = 0.78125 and 0.01
  // * 128 = 1.28. The product of the two entries stays 1.
  EXPECT_EQ(a.balance_in_place(), 0);
  EXPECT_EQ(a.get(0, 0), 1.0);
  EXPECT_DOUBLE_EQ(a.get(0, 1), 0.78125);
  EXPECT_DOUBLE_EQ(a.get(1, 0), 1.28);
  tvMatrix d;
  EXPECT_EQ(tvMatrix(2, 2, 1.0, 100.0, 0.01, 1.0).balance(d), 0);
  EXPECT_DOUBLE_EQ(d.get(0, 1), 0.78125);
}

TEST(TvEigen, ArrayFormsAgreeWithClass) {
  double a[16] = {4, 1, 2, 3, 0.5, 3, 1, 0, 2, 1, 5, 1, 1, 0, 2, 6};
  tvMatrix m(4, a);
  tvMatrix wr, wi, z;
  ASSERT_EQ(m.eigenvalues(wr, wi, z), 1);
  // The array steps overwrite a and must run in this order, each working on what the last one
  // left. The results are compared exactly with those of the class.
  balance_array(a, 4);
  hessenberg_array(a, 4);
  double r[4], im[4];
  ASSERT_EQ(hqr_array(a, 4, r, im), 1);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(r[i], wr.get(unsigned(i), 0));
    EXPECT_EQ(im[i], wi.get(unsigned(i), 0));
  }
  double trace = 0;
  for (int i = 0; i < 4; i++) trace += r[i];
  // The eigenvalues sum to the trace, 4 + 3 + 5 + 6 = 18; imaginary parts of conjugate pairs
  // cancel and can be left out.
  EXPECT_NEAR(trace, 18.0, 1e-12);
  tvMatrix h;
  EXPECT_EQ(m.hessenberg(h), 1);
  EXPECT_EQ(tvMatrix(2, 3).hessenberg(h), 0);
}

TEST(TvMatrix, ProductsOfColumnsReadAsVectors) {
  tvMatrix A(2, 2, 2.0, 0.0, 0.0, 3.0);
  const double xd[2] = {1, 1};
  tvVector x(2, xd);
  // A product is assigned to a vector and can then be used in vector calls: y is (2, 3), adding x
  // makes it (3, 4), and the dot product with (1, 1) is 7.
  tvVector y = A * x;
  EXPECT_EQ(y.get(1, 0), 3.0);
  y = tvMatrix_add(y, x);
  EXPECT_EQ(y.get(0, 0), 3.0);
  EXPECT_EQ(y.dot(x), 7.0);
}
