#include "cartesian/modes/bodyfit/bodyfit.h"

namespace gridbrick {

// stand-in: the body-fitted mode is not built yet
int run_bodyfit(CartMesh&) { return report_not_available("Body-fitted meshing"); }

}  // namespace gridbrick
