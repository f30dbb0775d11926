// Volume-fraction data of the cells.
#include "cartesian/modes/pure_cart/vof_data.h"

#include "cartesian/octree/hex.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

void hex_set_vof(Hex* hex, int material, double fraction) {
  if (!hex->data) {
    hex->data = new VOFData(material, fraction);
    return;
  }
  // The static_cast below is valid only for a VOFData, which is kind 2; application data of
  // another kind must not be written through it.
  GB_ASSERT(hex->data->kind() == 2);
  auto* v = static_cast<VOFData*>(hex->data);
  v->material = static_cast<uint8_t>(material);
  v->fraction = static_cast<float>(fraction);
}

}  // namespace gridbrick
