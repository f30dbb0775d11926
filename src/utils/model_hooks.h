// The few services of the geometry model that the family registry and the boundary-condition
// commands need. The model lives in a higher module, so it registers these hooks at start-up;
// without a registered hook (or with a null entry) everything behaves as if there were no model.
#pragma once

#include <string>

namespace gridbrick {

struct model_hooks {
  // Nonzero while the model's worker threads run; the registry then takes the process-wide lock.
  int (*proj_lock_enabled)() = nullptr;
  // Directory of the model file being or last read ("./" when its path had none); null without
  // a current model.
  const char* (*model_directory)() = nullptr;
  // Creates the current model when there is none and stores a copy of dir as its directory.
  void (*set_model_directory)(const char* dir) = nullptr;
  // Stores a copy of a family_boco file name in the current model.
  void (*set_family_boco_file)(const char* name) = nullptr;
  // The family_boco file name stored in the current model, or null.
  const char* (*family_boco_file)() = nullptr;
  // The model's name check: 1 when name may be used unchanged, 0 otherwise with a usable form in
  // out (out may be left empty when the name is refused outright).
  int (*valid_name)(int kind, const char* name, std::string* out) = nullptr;
};

// Registers the model's hooks (copied); null removes them.
void register_model_hooks(const model_hooks* hooks);

// Callers: each answers as "no model" when its hook is missing.
[[nodiscard]] int hook_proj_lock_enabled();
const char* hook_model_directory();
void hook_set_model_directory(const char* dir);
void hook_set_family_boco_file(const char* name);
const char* hook_family_boco_file();
// Falls back to valid_family_name (family_table.h) when the model registered no name check.
[[nodiscard]] int hook_valid_name(int kind, const char* name, std::string* out);

}  // namespace gridbrick
