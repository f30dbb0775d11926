// The registered hooks of the geometry model and their "no model" answers.
#include "utils/model_hooks.h"

#include <cstring>

#include "utils/family_table.h"

namespace gridbrick {

namespace {
model_hooks registered;
}

void register_model_hooks(const model_hooks* hooks) { registered = hooks ? *hooks : model_hooks{}; }

int hook_proj_lock_enabled() { return registered.proj_lock_enabled ? registered.proj_lock_enabled() : 0; }

const char* hook_model_directory() { return registered.model_directory ? registered.model_directory() : nullptr; }

void hook_set_model_directory(const char* dir) {
  if (registered.set_model_directory) registered.set_model_directory(dir);
}

void hook_set_family_boco_file(const char* name) {
  if (registered.set_family_boco_file) registered.set_family_boco_file(name);
}

const char* hook_family_boco_file() {
  return registered.family_boco_file ? registered.family_boco_file() : nullptr;
}

int hook_valid_name(int kind, const char* name, std::string* out) {
  // The model hands every name under the limit to valid_family_name; calling it here directly
  // keeps names that grow by their "FAM" prefix whole, whatever buffer the model uses.
  if (name && std::strlen(name) < family_name_limit) return valid_family_name(kind, name, out);
  if (registered.valid_name) return registered.valid_name(kind, name, out);
  return valid_family_name(kind, name, out);
}

}  // namespace gridbrick
