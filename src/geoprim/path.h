// path: polyline pieces chained end to end by the proximity of their end points, turned to run
// on from one another, concatenated and parametrised by normalised arc length. Junction points
// are kept twice (last point of one piece, first point of the next).
#pragma once

#include <vector>

#include "geoprim/coords.h"

namespace gridbrick {

class path {
 public:
  std::vector<double> m_pts;     // 3 * m_npts coordinates of the built polyline
  std::vector<double> m_params;  // one normalised arc length per point
  int m_npts = 0;
  int m_npieces = 0;
  std::vector<int> m_piece_npts;               // point count of each piece
  std::vector<std::vector<double>> m_pieces;   // each piece's own copy of its points

  path() = default;

  // Appends a copy of n points (3 * n doubles) as a new piece; result 0.
  [[nodiscard]] int add_piece(const double* pts, int n);
  // Chains, orients and concatenates the pieces and computes the parameters; result 0.
  [[nodiscard]] int build();
  // 1 when there are no points, else 0.
  [[nodiscard]] int compute_params();
  const double* point(int n) const;
  // Index in 0 .. m_npts - 2 of the point nearest to q; 0 for fewer than three points.
  [[nodiscard]] int nearest_point_index(const vec3& q) const;
  double piece_length(int k) const;
  void reverse_piece(int k);
  void orient_pieces();
  // Reorders the pieces into chains; 1 when every piece was placed without a conflict, 0
  // otherwise (always 0, nothing done, with fewer than 3 pieces).
  [[nodiscard]] int chain_pieces();
};

}  // namespace gridbrick
