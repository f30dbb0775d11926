// Integer powers by repeated squaring, for digit counts and level sizes where pow() would bring
// rounding into an integral result.
#pragma once

namespace gridbrick {

// x raised to k; a negative k gives the reciprocal of x raised to -k.
double ipow(double x, int k);

}  // namespace gridbrick
