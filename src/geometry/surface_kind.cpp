// The registry of surface kinds and the dispatcher messages shared with the curve kinds.
#include "geometry/surface_kind.h"

#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

constexpr int k_kind_slots = 4;  // the PARAM, UNSTRUCT, FACE and IPROJ surface types

struct surface_kind_registry {
  surface_kind_ops ops[k_kind_slots];
  bool set[k_kind_slots] = {false, false, false, false};

  void install(int type, const surface_kind_ops& table) {
    ops[type] = table;
    set[type] = true;
  }

  surface_kind_registry() {
    // One line per built-in kind.
    install(PARAM_SURFACE_TYPE, bspline_surface_kind());
    install(UNSTRUCT_SURFACE_TYPE, unstruct_surface_kind());
    install(FACE_SURFACE_TYPE, face_surface_kind());
    install(IPROJ_SURFACE_TYPE, reference_surface_kind());
  }
};

surface_kind_registry& registry() {
  static surface_kind_registry r;
  return r;
}

}  // namespace

const surface_kind_ops* surface_kind(int type) {
  if (type < 0 || type >= k_kind_slots) return nullptr;
  surface_kind_registry& r = registry();
  return r.set[type] ? &r.ops[type] : nullptr;
}

void register_surface_kind(int type, const surface_kind_ops* ops) {
  if (type < 0 || type >= k_kind_slots) return;
  surface_kind_registry& r = registry();
  if (ops) {
    r.install(type, *ops);
  } else {
    r.ops[type] = surface_kind_ops{};
    r.set[type] = false;
  }
}

void kind_not_implemented(const char* operation) { myprintf("%s not implemented for this type\n", operation); }

void kind_not_implemented_fatal(const char* operation) {
  kind_not_implemented(operation);
  // The driver turns the error into the run's status.
  throw GridbrickError("operation not available for this kind\n");
}

}  // namespace gridbrick
