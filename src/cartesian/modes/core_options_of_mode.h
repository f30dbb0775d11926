// The options of the shared Cartesian passes that the run's meshing mode chooses.
#pragma once

#include "cartesian/cart_mesh.h"
#include "cartesian/core_options.h"

namespace gridbrick {

// The core options of the mode words in the settings (a run may give several: each keeps the
// rules it brings to the passes). Filled once per run, before the grid is laid.
[[nodiscard]] core_options core_options_of_mode(const mesher_settings& s);

}  // namespace gridbrick
