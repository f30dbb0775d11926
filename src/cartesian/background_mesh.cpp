// The background mesh a run may load beside the model (-bg_mesh).
#include "cartesian/cart_mesh.h"

namespace gridbrick {

// stand-in: background meshes (the smoother mesh) are not built yet
int CartMesh::load_background_mesh(const char*) { return report_not_available("Loading a background mesh"); }

}  // namespace gridbrick
