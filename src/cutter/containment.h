// Material point containment: the tetrahedron (and winding number) of every material point, and
// the orphan material points of mesh regions that lie outside the model.
#pragma once

#include <cstdint>
#include <vector>

#include "utils/messages.h"

namespace gridbrick {

class element;
class smoother_mesh;

struct mp_containment {
  int n_slots = 0;
  std::vector<element*> tet;
  std::vector<int16_t> winding;
};

// Fills the containment table of the cutter state; 0, or 1 when the model has no material point
// and auto_volume is off. n_regions receives the number of orphan points made for outside regions.
[[nodiscard]] int find_containing_tets(smoother_mesh& mesh, const float region_box[6], int auto_volume,
                                       printer_fn printer, int* n_regions);
element* containment_tet(int i);
[[nodiscard]] int containment_winding(int i);
// Slot i (growing the table) gets a tetrahedron and winding (material points made later).
void containment_set(int i, element* tet, int winding);
// Frees the table and its hook.
void free_containment();

}  // namespace gridbrick
