// Services of the Cartesian mesher and its meshing modes that are not built yet. Each answers
// failure with a message, so a run never reports work it did not do.
#include "cartesian/cart_mesh.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

int not_available(const char* what) {
  message_printer()("%s is not available in this build of gridbrick\n", what);
  return 1;
}

}  // namespace

// The couplings of a conformal run stay in the mesh for whoever uses it; the run only says so.
int resolve_couplings_outside(CartMesh*) {
  message_printer()("do resolving couplings outside...\n");
  return 0;
}

// stand-in: the body-fitted dual blocking is not built yet
int bodyfit_blocking_from_file(CartMesh*, const char*) { return not_available("Body-fitted blocking"); }

int CartMesh::initial_grid(int from_model) { return make_initial_grid(from_model); }

// stand-in: background meshes (the smoother mesh) are not built yet
int CartMesh::load_background_mesh(const char*) { return not_available("Loading a background mesh"); }

// stand-in: offset layers are not built yet
int CartMesh::inflate_host_mesh() { return not_available("Inflating the host mesh"); }

// stand-in: the body-fitted mesh from pure Cartesian cells is not built yet
int CartMesh::bodyfit_from_pure_cart() { return not_available("Body-fitted meshing from pure Cartesian cells"); }

// stand-in: the pure Cartesian mode is not built yet
int CartMesh::pure_cartesian_mesh() { return not_available("Pure Cartesian meshing"); }

// stand-in: the marching-cubes mode is not built yet
int CartMesh::marching_cubes_mesh() { return not_available("Marching-cubes meshing"); }

// stand-in: the body-fitted mode is not built yet
int CartMesh::bodyfit_mesh() { return not_available("Body-fitted meshing"); }

// stand-in: the shrink-wrap mode is not built yet
int CartMesh::shrinkwrap_mesh() { return not_available("Shrink-wrap meshing"); }

// stand-in: the hexa-core mode and its external filler are not built yet
int CartMesh::hexcore_mesh() { return not_available("Hexa-core meshing"); }

}  // namespace gridbrick
