// Weights of splitting lines.
#include "quadmesh/sl_search.h"
#include "quadmesh/sl_shell.h"

namespace gridbrick {

double SL_angle_weight(const double*, const double*, const double*, const double*, const double*, const double*,
                       double, const double*, int, int) {
  // stand-in: the angle term of the splitting-line weight is missing
  SL_prnt(-4, "splitting-line weights are not available yet\n");
  return 0;
}

}  // namespace gridbrick
