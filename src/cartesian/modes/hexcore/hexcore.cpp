#include "cartesian/modes/hexcore/hexcore.h"

namespace gridbrick {

// stand-in: the hexa-core mode and its external filler are not built yet
int run_hexcore(CartMesh&) { return report_not_available("Hexa-core meshing"); }

}  // namespace gridbrick
