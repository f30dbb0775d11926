// The registry of curve kinds.
#include "geometry/curve_kind.h"

#include <cstring>

namespace gridbrick {

namespace {

// Keeps one table of operations per curve kind in a process-wide array indexed by the curve type,
// and answers lookups by type or by section word. The static registry is built on first use, so
// the built-in kinds are installed before a lookup reads a slot. Lookups hand out pointers into
// that array, so replacing or removing a kind also changes the table a caller may still hold.
constexpr int k_kind_slots = 3;  // the PARAMETRIC, MESH and IPROJ curve types

struct curve_kind_registry {
  curve_kind_ops ops[k_kind_slots];
  bool set[k_kind_slots] = {false, false, false};

  void install(int type, const curve_kind_ops& table) {
    ops[type] = table;
    set[type] = true;
  }

  curve_kind_registry() {
    // One line per built-in kind.
    install(PARAMETRIC_CURVE, bspline_curve_kind());
    install(MESH_CURVE, mesh_curve_kind());
    install(IPROJ_CURVE, reference_curve_kind());
  }
};

curve_kind_registry& registry() {
  static curve_kind_registry r;
  return r;
}

}  // namespace

const curve_kind_ops* curve_kind(int type) {
  if (type < 0 || type >= k_kind_slots) return nullptr;
  curve_kind_registry& r = registry();
  return r.set[type] ? &r.ops[type] : nullptr;
}

const curve_kind_ops* curve_kind_of_section(const char* word) {
  if (!word) return nullptr;
  curve_kind_registry& r = registry();
  for (int t = 0; t < k_kind_slots; ++t)
    if (r.set[t] && r.ops[t].section && std::strcmp(r.ops[t].section, word) == 0) return &r.ops[t];
  return nullptr;
}

// A type outside 0 to 2 is ignored without a message.
void register_curve_kind(int type, const curve_kind_ops* ops) {
  if (type < 0 || type >= k_kind_slots) return;
  curve_kind_registry& r = registry();
  if (ops) {
    r.install(type, *ops);
  } else {
    r.ops[type] = curve_kind_ops{};
    r.set[type] = false;
  }
}

}  // namespace gridbrick
