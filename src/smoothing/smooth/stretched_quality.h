// The tetrahedron callbacks the smooth command uses when the model has stretched densities.
#pragma once

#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick {

// The callbacks for a model with stretched density regions.
tet_quality_ops stretched_tet_quality_ops();

}  // namespace gridbrick
