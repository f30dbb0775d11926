#include "cartesian/modes/wrapfit/wrapfit.h"

namespace gridbrick {

// stand-in: offset layers are not built yet
int run_wrapfit(CartMesh&) { return report_not_available("Inflating the host mesh"); }

}  // namespace gridbrick
