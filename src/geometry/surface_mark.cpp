// The work mark of the surface records.
#include "geometry/surface.h"

namespace gridbrick {

int pj_surface_mark(int id) {
  const surface_record* s = pj_surface(id);
  return s ? s->mark : 0;
}

void pj_set_surface_mark(int id, int value) {
  surface_record* s = pj_surface(id);
  if (s) s->mark = value;
}

}  // namespace gridbrick
