#include "cartesian/modes/pure_cart/pure_cart.h"

#include "cartesian/modes/pure_cart/cart_files.h"
#include "cartesian/modes/pure_cart/pure_grid.h"
#include "cartesian/modes/wrapfit/wrapfit_mesh.h"
#include "utils/params.h"

namespace gridbrick {

int run_pure_cart(CartMesh& mesh) {
  const mesher_settings& s = mesh.settings;
  if (s.bodyfit) return wrapfit_mesh(mesh);
  PureCartGrid grid(mesh);
  if (grid.build()) return 1;
  if (s.wrap_mode == 1) return grid.mark_wrapped_surfaces(params ? params->out_file : "");
  grid.codes_to_material_indices();
  (void)grid.enforce_symmetry(s.symmetry_flags);
  if (s.create_faces) grid.create_cart_faces();
  if (s.create_edges) grid.create_cart_edges();
  const char* cart_path = params ? params->cart_file : "";
  // Without a -cart path the open fails with its message and the mode goes on; a named file that
  // cannot be written ends the run.
  if (write_cartesian_file(grid, cart_path, s.write_vof != 0) != 0 && cart_path[0] != '\0') return 1;
  const char* out_path = params ? params->out_file : "";
  if (s.cart_uns) return write_carts_domain_file(grid, out_path);
  if (!params) return 0;
  return write_cut_planes(grid, out_path, params->n_cuts, params->cuts);
}

}  // namespace gridbrick
