// The vertex on the geometry of a cut cell: the minimiser of the quadratic error function of the
// crossing points of its edges (the point closest, in least squares, to the tangent planes through
// them), solved by a truncated singular value decomposition about a start point.
#pragma once

namespace gridbrick {

class CartMesh;

// The largest number of points of one minimisation.
constexpr int MAX_ELEMS = 50;

// The decomposition that solves the minimiser's system: the singular value decomposition, or the
// eigen decomposition of the symmetric matrix by Jacobi rotations, the same truncated inverse to
// the last bits at a small part of the cost (the smoothing's plane fit, which solves one system
// per surface vertex and iteration).
enum class qef_solver { svd, symmetric_eigen };

// A crossing of a grid (or mesh) edge with the geometry: the averaged point and unit normal.
struct edge_crossing {
  float point[3];
  float normal[3];
};

// The minimiser of the n points' planes: start is the mean of the points unless feature_split is
// set (then the caller's start stays, and is written back as used). 0 with out the minimiser; 1
// when there are no points (after "internal error: compute_minQEF called without any xpts") or the
// decomposition fails, with out the start point. More than MAX_ELEMS points is a broken invariant.
[[nodiscard]] int compute_minQEF(const CartMesh& mesh, const edge_crossing* const* points, int n, double out[3],
                                 double start[3], qef_solver solver = qef_solver::svd);
// The same with the start rule given directly.
[[nodiscard]] int compute_minQEF(int feature_split, const edge_crossing* const* points, int n, double out[3],
                                 double start[3], qef_solver solver = qef_solver::svd);

// x := x0 + V diag(d) U^T (Atb - AtA x0) about the start x0 held in x, where AtA = U S V^T and
// d_k = 1 / s_k for s_k / s_0 > 0.1, else 0 (so flat and edge-like patches keep the start's
// coordinates along the directions they do not fix). AtA row-major. 0, or 1 with x unchanged
// when the decomposition fails.
[[nodiscard]] int solve_qef_svd(const double AtA[9], const double Atb[3], double x[3]);
// The same step through the eigen decomposition of AtA (its eigenvalues take the singular values'
// place, the rule on their ratios unchanged). 0, or 1 with x unchanged when an entry of AtA is
// not a finite number.
[[nodiscard]] int solve_qef_symmetric(const double AtA[9], const double Atb[3], double x[3]);

}  // namespace gridbrick
