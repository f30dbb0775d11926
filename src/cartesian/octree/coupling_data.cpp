// Face lists of the cells' sides for the hanging-node couplings.
#include "cartesian/octree/coupling_data.h"

#include <cstdlib>
#include <cstring>

#include "cartesian/octree/hex.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

CouplingData::~CouplingData() {
  for (auto& side : lists)
    for (int32_t*& l : side) {
      std::free(l);
      l = nullptr;
    }
}

void CouplingData::add_face(int d, int s, int32_t face) {
  GB_ASSERT(d >= 0 && d < 3 && s >= 0 && s < 2);
  // Grow by doubling: a coarse side collects up to ratio^2 faces, and copying on every append
  // would be quadratic in that count.
  if (counts[d][s] == capacity[d][s]) {
    const int32_t fresh = capacity[d][s] == 0 ? 4 : 2 * capacity[d][s];
    lists[d][s] = static_cast<int32_t*>(
        lists[d][s] ? checked_realloc("coupling faces", lists[d][s], sizeof(int32_t) * static_cast<size_t>(fresh))
                    : checked_malloc("coupling faces", sizeof(int32_t) * static_cast<size_t>(fresh)));
    capacity[d][s] = fresh;
  }
  lists[d][s][counts[d][s]++] = face;
}

void hex_add_coupling_face(Hex* hex, int d, int s, int32_t face) {
  if (!hex->data) hex->data = new CouplingData();
  GB_ASSERT(hex->data->kind() == 1);
  static_cast<CouplingData*>(hex->data)->add_face(d, s, face);
}

}  // namespace gridbrick
