// A dense solve of the small square systems of the untangling LP (at most 5 x 5), done with the
// operations of the reference LAPACK dgesv in their order (recursive LU with partial pivoting,
// then the unit-lower and upper triangular solves), so its results are bit-equal to that routine's
// without the per-call overhead of the library for systems of three or four unknowns.
#pragma once

namespace gridbrick {

inline constexpr int small_lu_max_order = 5;

// Solves a x = b for the m x m column-major a (1 <= m <= small_lu_max_order), in place: a holds
// the factors afterwards, pivots the 1-based row interchanges, b the solution. Returns 0, or k > 0
// when U(k, k) is exactly zero (then b is left as it was).
[[nodiscard]] int small_lu_solve(int m, double* a, int* pivots, double* b);

}  // namespace gridbrick
