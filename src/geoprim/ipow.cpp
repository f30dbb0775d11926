// Integer powers by repeated squaring.
#include "geoprim/ipow.h"

namespace gridbrick {

double ipow(double x, int k) {
  // Widen before negating so that the most negative int has a positive magnitude.
  long long e = k;
  bool reciprocal = e < 0;
  if (reciprocal) e = -e;
  double result = 1.0;
  double base = x;
  while (e > 0) {
    if (e & 1) result *= base;
    base *= base;
    e >>= 1;
  }
  return reciprocal ? 1.0 / result : result;
}

}  // namespace gridbrick
