// Creation and teardown of the process-wide singletons.
#include "app/singletons.h"

#include "cartesian/cart_mesh.h"
#include "smoothing/smooth/open_faces.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "utils/current_mesh.h"
#include "utils/display.h"
#include "utils/gridbrick_error.h"
#include "utils/interrupt.h"
#include "utils/params.h"

namespace gridbrick {

void init_singletons() {
  delete the_host_holder;
  the_host_holder = new host_holder;

  delete params;  // clears params itself
  params = new Params;

  if (cart_mesh) {
    delete cart_mesh;
    // The current mesh was the old run's: it is forgotten with it (not freed).
    current_uns_mesh = nullptr;
  }
  cart_mesh = new CartMesh;

  delete the_new_handler_holder;  // clears the pointer itself
  the_new_handler_holder = new new_handler_holder;

  create_display_holder();

  install_quality_queue_remover();
  install_open_face_repair();
}

void free_singletons() {
  if (the_host_holder) {
    delete the_host_holder;
    the_host_holder = nullptr;
  }
  if (cart_mesh) {
    delete cart_mesh;
    cart_mesh = nullptr;
    current_uns_mesh = nullptr;
  }
  if (params) delete params;
  if (the_new_handler_holder) delete the_new_handler_holder;
}

}  // namespace gridbrick
