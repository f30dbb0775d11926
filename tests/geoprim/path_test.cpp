/*
 * Verifies how a path joins separately added pieces of points into one run with parameters from 0
 * to 1. Pieces are added first, then build() orders and orients them and fills the points and
 * parameters that the checks read. Coordinates mostly lie on the x axis, so order and direction
 * can be read from x alone. Single, coincident and missing points cover the cases where no arc
 * length is available.
 */
#include "geoprim/path.h"

#include <gtest/gtest.h>

#include "utils/gridbrick_error.h"

using namespace gridbrick;

TEST(Path, ArcLengthParametersOfOnePiece) {
  path p;
  const double pts[9] = {0, 0, 0, 1, 0, 0, 3, 0, 0};
  (void)p.add_piece(pts, 3);
  EXPECT_EQ(p.build(), 0);
  ASSERT_EQ(p.m_npts, 3);
  EXPECT_EQ(p.m_params[0], 0.0);
  // Parameters are cumulative length over total: the steps are 1 and 2, so the middle point gets
  // 1/3.
  EXPECT_DOUBLE_EQ(p.m_params[1], 1.0 / 3.0);
  EXPECT_EQ(p.m_params[2], 1.0);
}

TEST(Path, SinglePointHasParameterOne) {
  path p;
  const double pt[3] = {1, 2, 3};
  (void)p.add_piece(pt, 1);
  (void)p.build();
  ASSERT_EQ(p.m_npts, 1);
  // A lone point gets 1, not 0, since it is the last point as well as the first.
  EXPECT_EQ(p.m_params[0], 1.0);
  EXPECT_EQ(p.point(0)[2], 3.0);
  EXPECT_THROW(p.point(1), GridbrickError);
  path empty;
  EXPECT_EQ(empty.compute_params(), 1);
}

TEST(Path, SecondPieceReversedAndJunctionKeptTwice) {
  path p;
  const double a[6] = {0, 0, 0, 1, 0, 0}, b[6] = {2, 0, 0, 1, 0, 0};
  (void)p.add_piece(a, 2);
  (void)p.add_piece(b, 2);
  (void)p.build();
  ASSERT_EQ(p.m_npts, 4);
  // The second piece is flipped to start at x = 1. The shared point is stored twice, and as the
  // step between the copies has zero length, both carry the parameter 0.5.
  const double expect[4] = {0, 1, 1, 2};
  for (int i = 0; i < 4; i++) EXPECT_EQ(p.point(i)[0], expect[i]);
  EXPECT_EQ(p.m_params[1], p.m_params[2]);
  EXPECT_DOUBLE_EQ(p.m_params[1], 0.5);
}

TEST(Path, FirstPieceReversedWhenItRunsAway) {
  path p;
  const double a[6] = {1, 0, 0, 0, 0, 0}, b[6] = {1, 0, 0, 2, 0, 0};
  (void)p.add_piece(a, 2);
  (void)p.add_piece(b, 2);
  (void)p.build();
  // Here the first piece must flip, because its start is what touches the second piece.
  const double expect[4] = {0, 1, 1, 2};
  for (int i = 0; i < 4; i++) EXPECT_EQ(p.point(i)[0], expect[i]);
}

TEST(Path, NearestPointIndexIgnoresLastPoint) {
  path p;
  const double a[6] = {0, 0, 0, 1, 0, 0};
  (void)p.add_piece(a, 2);
  (void)p.build();
  // Point 1 is nearer, but the last point is not a candidate, so index + 1 stays valid for the
  // result.
  EXPECT_EQ(p.nearest_point_index(vec3(5, 0, 0)), 0);
  path q;
  const double b[12] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
  (void)q.add_piece(b, 4);
  (void)q.build();
  EXPECT_EQ(q.nearest_point_index(vec3(1.2, 1, 0)), 1);
  EXPECT_EQ(q.nearest_point_index(vec3(9, 0, 0)), 2);
}

TEST(Path, ChainReordersPiecesAlongLine) {
  path p;
  // Added as R, T, S, the pieces leave a gap between x = 1 and x = 2; chaining moves S into it.
  const double R[6] = {0, 0, 0, 1, 0, 0}, T[6] = {2, 0, 0, 3, 0, 0}, S[6] = {1, 0, 0, 2, 0, 0};
  (void)p.add_piece(R, 2);
  (void)p.add_piece(T, 2);
  (void)p.add_piece(S, 2);
  EXPECT_EQ(p.chain_pieces(), 1);
  EXPECT_EQ(p.m_pieces[0][0], 0.0);
  EXPECT_EQ(p.m_pieces[1][0], 1.0);
  EXPECT_EQ(p.m_pieces[2][0], 2.0);
  EXPECT_DOUBLE_EQ(p.piece_length(0), 1.0);
  // An index past the last piece gives length 0, whereas point() throws.
  EXPECT_EQ(p.piece_length(7), 0.0);
}

TEST(Path, BuildChainsAndOrientsReversedPieces) {
  path p;
  const double A[6] = {1, 0, 0, 0, 0, 0}, B[6] = {3, 0, 0, 2, 0, 0}, C[6] = {1, 0, 0, 2, 0, 0};
  (void)p.add_piece(A, 2);
  (void)p.add_piece(B, 2);
  (void)p.add_piece(C, 2);
  (void)p.build();
  ASSERT_EQ(p.m_npts, 6);
  // Not strictly increasing, because each of the two junctions appears twice.
  for (int i = 1; i < 6; i++) EXPECT_LE(p.point(i - 1)[0], p.point(i)[0]);
  for (int i = 1; i < 6; i++) EXPECT_LE(p.m_params[std::size_t(i - 1)], p.m_params[std::size_t(i)]);
}

TEST(Path, CoincidentPointsGetEvenParameters) {
  path p;
  const double a[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  (void)p.add_piece(a, 3);
  (void)p.build();
  // With zero total length the parameter comes from the index: 1 of 2 steps.
  EXPECT_EQ(p.m_params[1], 0.5);
}
