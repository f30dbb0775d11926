// The selection of mesh-curve edges: without a viewer there is no input, and waiting for one
// would never end, so no edge is picked.
#include "geometry/curve_edge_pick.h"

namespace gridbrick {

int pick_curve_edges(int /*mode*/, int /*n_curves*/, const int* /*curves*/, std::vector<std::pair<int, int>>* picks) {
  if (picks) picks->clear();
  return 0;
}

}  // namespace gridbrick
