// The hooks through which the family registry, the mesh library and the domain-file reader reach
// the current model.
#include "geometry/geometry_hooks.h"

#include <cmath>
#include <string>

#include "geometry/curve_projection.h"
#include "geometry/model.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/projection.h"
#include "utils/model_hooks.h"

#include "mesh/df_projection.h"
#include "mesh/model_hook.h"

namespace gridbrick {

namespace {

int hook_valid_name_fn(int kind, const char* name, std::string* out) {
  char buf[1000];
  buf[0] = 0;
  // With a null out the check is asked for its result alone, without a name.
  int r = pj_valid_name(kind, name, out ? buf : nullptr);
  // out keeps its old value when no name was put in the buffer, so the caller can't take a change
  // of out for granted.
  if (out && buf[0]) *out = buf;
  return r;
}

const char* hook_family_boco_fn() {
  const char* f = pj_family_boco_file();
  // An empty name is turned into null, which leaves callers one case to test.
  return f && *f ? f : nullptr;
}

int hook_project_to_surfaces(const double point[3], double limit, double nearest[3], double normal[3],
                             int* surface_id, double uv[2]) {
  // The search fills a local record and id, so surface_id and uv are untouched on a miss. Just the
  // first two values of the record go back, as uv.
  double record[4] = {0, 0, 0, 0};
  int id = -1;
  if (!pj_project_to_surfaces(point, limit, nearest, normal, &id, record, 0)) return 0;
  if (surface_id) *surface_id = id;
  if (uv) {
    uv[0] = record[0];
    uv[1] = record[1];
  }
  return 1;
}

// The reader wants the distance to the curve, the curve search gives the arc-length fraction.
int hook_project_to_curves(const double point[3], double limit, double nearest[3], double tangent[3],
                           int* curve_id, double* distance) {
  double parameter = 0;
  int id = -1;
  // A negative id counts as a miss even when the search reports success.
  if (!pj_project_to_curves(point, limit, nearest, tangent, &id, &parameter) || id < 0) return 0;
  if (curve_id) *curve_id = id;
  if (distance) {
    // Uses the nearest point the search has just written: from (0, 0, 0) to (3, 4, 0) the distance
    // is 5. The arc-length fraction in parameter is dropped.
    const double d[3] = {nearest[0] - point[0], nearest[1] - point[1], nearest[2] - point[2]};
    *distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  }
  return 1;
}

}  // namespace

// Fills one table for each of the three registries; entries not assigned here keep the defaults of
// their struct.
void register_geometry_hooks() {
  model_hooks h;
  h.proj_lock_enabled = proj_lock_enabled;
  h.model_directory = pj_model_directory;
  h.set_model_directory = pj_set_model_directory;
  h.set_family_boco_file = pj_set_family_boco_file;
  h.family_boco_file = hook_family_boco_fn;
  h.valid_name = hook_valid_name_fn;
  register_model_hooks(&h);
  mesh_model_hooks m;
  m.ensure_model = pj_model_ensure;
  m.add_family_referrer = pj_register_family_referrer;
  m.remove_family_referrer = pj_remove_family_referrer;
  register_mesh_model_hooks(&m);
  df_projection_hooks d;
  d.project_to_surfaces = hook_project_to_surfaces;
  d.project_to_curves = hook_project_to_curves;
  d.nearest_pre_point = pj_nearest_pre_point;
  register_df_projection_hooks(&d);
}

}  // namespace gridbrick
