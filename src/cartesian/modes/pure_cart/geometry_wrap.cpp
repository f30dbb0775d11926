// The geometry wrap of -geowrap: the cut cells next to the live region keep the model surfaces
// they lie on, every other surface is deleted from the model, and the model is written out.
#include <cstdint>

#include "cartesian/geometry/faceted_geometry.h"
#include "cartesian/modes/pure_cart/pure_grid.h"
#include "geometry/read_model.h"
#include "geometry/surface.h"
#include "utils/messages.h"

namespace gridbrick {

int xcart_single_surface(const FacetedGeometry& g, const Hex* h) {
  int r = -1;
  for (int32_t t = 0; t < h->n_triangles; ++t) {
    const int s = g.tris[h->triangles[t]].owner;
    if (r != -1 && s != r) return -1;
    r = s;
  }
  return r;
}

int PureCartGrid::neighbour_material_code(uint64_t index) const {
  for (int n = 0; n < 6; ++n) {
    uint64_t nb;
    if (!cart_neighbour(index, n / 2, n % 2, &nb) || xcart(nb)) continue;
    if (codes[nb] > CART_ORFN) return codes[nb];
  }
  return CART_ORFN;
}

void PureCartGrid::set_xcart_wrap_codes() {
  // The neighbours read are never cut cells, so the order of the updates does not matter.
  for (const Hex* h : xcart_list_) {
    const uint64_t idx = static_cast<uint64_t>(h->family);
    const int c = neighbour_material_code(idx);
    codes[idx] = static_cast<uint8_t>(c < CART_ORFN + 1 ? CART_ORFN : c);
  }
}

int PureCartGrid::mark_wrapped_surfaces(const char* out_path) {
  printer_fn print = message_printer();
  print("\nMarking the wrapped surfaces...\n");
  const int n = pj_n_surfaces();
  // A surface read from a mesh file (-uns) is no surface of the model: there is nothing to keep
  // or write, and an empty model is no answer.
  if (n == 0) {
    print("Error: -geowrap keeps surfaces of a geometry model, and this model has none (a -uns surface is not "
          "one; give the geometry with -geodef); nothing is written\n");
    return 1;
  }
  for (int s = 0; s < n; ++s) pj_set_surface_mark(s, 0);
  for (const Hex* h : xcart_list_) {
    if (codes[static_cast<uint64_t>(h->family)] == 0) continue;
    const int s = xcart_single_surface(mesh_.geometry, h);
    if (s >= 0) pj_set_surface_mark(s, 1);
  }
  int kept = 0;
  for (int s = 0; s < n; ++s) {
    if (!pj_surface_exists(s)) continue;
    if (pj_surface_mark(s) == 0) pj_delete_surface(s, 0, 0);
    else ++kept;
  }
  print("Num. of wrapped surfaces = %d\n", kept);
  print("Writing the wrapped surfaces to geodef file: %s\n", out_path ? out_path : "");
  // A model that cannot be written is a failed run (the staged writer leaves no file behind).
  return pj_write_geodef(out_path, "Geometry wrapper", 182) == 0 ? 0 : 1;
}

}  // namespace gridbrick
