#include "cartesian/modes/blocking/blocking.h"

namespace gridbrick {

// stand-in: the body-fitted dual blocking is not built yet
int run_blocking(CartMesh&, const char*) { return report_not_available("Body-fitted blocking"); }

}  // namespace gridbrick
