// The eigen decomposition of a symmetric 3 x 3 matrix by cyclic Jacobi rotations: a few hundred
// flops where a general singular value decomposition of the same matrix costs thousands, for
// the small normal matrices the smoothing solves once per vertex and iteration.
#pragma once

namespace gridbrick {

// A = V diag(values) V^T for the symmetric row-major a (its upper triangle is read); column k of
// V, vectors[k * 3 .. k * 3 + 2], is the unit eigenvector of values[k]. The values come in the
// order the rotations leave them (not sorted); equal values get an orthonormal basis of their
// space. 0, or 1 with nothing written when an entry is not a finite number.
[[nodiscard]] int symmetric_eigen3(const double a[9], double values[3], double vectors[9]);

}  // namespace gridbrick
