#include "cartesian/modes/pure_cart/pure_cart.h"

namespace gridbrick {

int run_pure_cart(CartMesh&) {
  // stand-in: the body-fitted mesh from pure Cartesian cells is not built yet
  if (g_settings.bodyfit) return report_not_available("Body-fitted meshing from pure Cartesian cells");
  // stand-in: the pure Cartesian mode is not built yet
  return report_not_available("Pure Cartesian meshing");
}

}  // namespace gridbrick
