// The hooks through which the family registry reaches the current model.
#include "geometry/geometry_hooks.h"

#include <string>

#include "geometry/model.h"
#include "geometry/proj_malloc.h"
#include "utils/model_hooks.h"

#ifdef GB_HAVE_MESH
#include "mesh/model_hook.h"
#endif

namespace gridbrick {

namespace {

int hook_valid_name_fn(int kind, const char* name, std::string* out) {
  char buf[1000];
  buf[0] = 0;
  int r = pj_valid_name(kind, name, out ? buf : nullptr);
  if (out && buf[0]) *out = buf;
  return r;
}

const char* hook_family_boco_fn() {
  const char* f = pj_family_boco_file();
  return f && *f ? f : nullptr;
}

}  // namespace

void register_geometry_hooks() {
  model_hooks h;
  h.proj_lock_enabled = proj_lock_enabled;
  h.model_directory = pj_model_directory;
  h.set_model_directory = pj_set_model_directory;
  h.set_family_boco_file = pj_set_family_boco_file;
  h.family_boco_file = hook_family_boco_fn;
  h.valid_name = hook_valid_name_fn;
  register_model_hooks(&h);
#ifdef GB_HAVE_MESH
  mesh_model_hooks m;
  m.ensure_model = pj_model_ensure;
  m.add_family_referrer = pj_register_family_referrer;
  m.remove_family_referrer = pj_remove_family_referrer;
  register_mesh_model_hooks(&m);
#endif
}

}  // namespace gridbrick
