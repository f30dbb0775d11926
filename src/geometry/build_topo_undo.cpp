// The undo step of a topology build: entity records of the selection and the slot counts.
#include "geometry/build_topo_undo.h"

#include "geometry/curve.h"
#include "geometry/model_undo.h"
#include "geometry/pre_point.h"
#include "geometry/surface.h"
#include "geometry/surface_undo.h"

namespace gridbrick {

// Saves what a topology build is about to change and removes what it added when the step is
// undone. Recording logs the marked points, curves and surfaces one by one, then pushes the three
// slot counts with undo_build_topo as their replay function. The marks must therefore be set, and
// the build not yet begun, when recording runs.
void record_build_topo_undo() {
  UndoManager* m = undo_data();
  if (!m || undo_is_disabled(m)) return;
  int counts[3] = {pj_n_pre_points(), pj_n_curves(), pj_n_surfaces()};
  for (int i = 0; i < counts[0]; ++i)
    if (const pre_point* p = pj_pre_point(i); p && p->topo_point) pj_log_pre_point_replacement(i, 1);
  for (int i = 0; i < counts[1]; ++i)
    if (const curve_record* c = pj_curve(i); c && c->topology_mark) curve_log_deletion(i, 1);
  for (int i = 0; i < counts[2]; ++i)
    if (const surface_record* s = pj_surface(i); s && s->topology_mark) surface_log_definition(i, 0);
  UndoData d(3, 2);
  for (int k = 0; k < 3; ++k) d.set_item(k, &counts[k], sizeof(int));
  model_undo_push(m, &d, &undo_build_topo, 1);
}

int undo_build_topo(UndoData* data) {
  int counts[3];
  // An unreadable count ends the replay before anything is deleted.
  for (int k = 0; k < 3; ++k)
    if (!undo_item(data, k, &counts[k])) return 0;
  // With 10 slots saved and 13 now, slots 10, 11 and 12 are emptied.
  for (int i = counts[0]; i < pj_n_pre_points(); ++i)
    if (pj_pre_point(i)) pj_delete_pre_point(i);
  for (int i = counts[1]; i < pj_n_curves(); ++i)
    if (pj_curve(i)) pj_delete_curve(i, 0);
  for (int i = counts[2]; i < pj_n_surfaces(); ++i)
    if (pj_surface(i)) pj_delete_surface(i, 0, 0);
  model_undo_mark("model", 0, 2, "NOT_SET", "NOT_SET");
  return 0;
}

}  // namespace gridbrick
