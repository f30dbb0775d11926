#include "cartesian/modes/shrinkwrap/shrinkwrap.h"

namespace gridbrick {

// stand-in: the shrink-wrap mode is not built yet
int run_shrinkwrap(CartMesh&) { return report_not_available("Shrink-wrap meshing"); }

}  // namespace gridbrick
