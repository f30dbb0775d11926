// The geometry model services a mesh needs at construction and destruction: the model lives in a
// higher module, which registers these hooks at start-up.
#pragma once

namespace gridbrick {

class unstruct_mesh;

using family_referrer_fn = void (*)(unstruct_mesh* mesh);

struct mesh_model_hooks {
  // Makes sure a current model exists; 1 when one exists afterwards.
  int (*ensure_model)() = nullptr;
  // Puts (callback, mesh) at the front of the model's list of family referrers.
  void (*add_family_referrer)(family_referrer_fn cb, unstruct_mesh* mesh) = nullptr;
  // Removes the first entry with that callback and mesh (the model reports a missing entry).
  void (*remove_family_referrer)(family_referrer_fn cb, unstruct_mesh* mesh) = nullptr;
};

// Registers the model's hooks (copied); null returns to the built-in model record.
void register_mesh_model_hooks(const mesh_model_hooks* hooks);

[[nodiscard]] int mesh_pj_ensure_model();
void mesh_add_family_referrer(family_referrer_fn cb, unstruct_mesh* mesh);
void mesh_remove_family_referrer(family_referrer_fn cb, unstruct_mesh* mesh);

// The built-in record: runs every registered referrer as a new model would (newest first).
void stand_in_model_renew();

}  // namespace gridbrick
