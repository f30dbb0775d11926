#include "cartesian/modes/marching_cubes/marching_cubes.h"

namespace gridbrick {

// stand-in: the marching-cubes mode is not built yet
int run_marching_cubes(CartMesh&) { return report_not_available("Marching-cubes meshing"); }

}  // namespace gridbrick
