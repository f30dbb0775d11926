// The surfaces that meet at a prescribed point, found through the point's list of curve ends.
#include "geometry/pre_point_surfaces.h"

#include <algorithm>

#include "geometry/curve.h"
#include "geometry/pre_point.h"
#include "geometry/trim_loop.h"

namespace gridbrick {

int pj_pre_point_surfaces(int point_index, std::vector<int>* ids) {
  ids->clear();
  const pre_point* p = pj_pre_point(point_index);
  if (!p) return 0;
  std::vector<int> users;
  const curve_record* c = p->first_curve;
  int end = p->first_curve_end;
  // A closed curve sits on the list with both ends; the bound also stops a list that runs in a
  // circle (the list checker reports those).
  for (int guard = 0; c && (end == 0 || end == 1) && guard < 2 * pj_n_curves() + 2; ++guard) {
    (void)pj_curve_surfaces(c->id, &users);
    for (int s : users) {
      if (static_cast<int>(ids->size()) >= MAX_PRE_POINT_SURFACES) return static_cast<int>(ids->size());
      if (std::find(ids->begin(), ids->end(), s) == ids->end()) ids->push_back(s);
    }
    const curve_record* next = c->next[end];
    end = c->next_index[end];
    c = next;
  }
  return static_cast<int>(ids->size());
}

}  // namespace gridbrick
