// Routes the mesh's model calls to the geometry module, or to a small built-in model record
// while no geometry module registered its hooks.
#include "mesh/model_hook.h"

#include <cstdio>

#include "utils/parallel_lock.h"
#include "utils/scoped_guards.h"

namespace gridbrick {

namespace {

mesh_model_hooks g_hooks;
bool g_hooks_set = false;

// stand-in: the geometry model record; only the family referrer list and "a model exists" are kept
struct referrer {
  family_referrer_fn cb;
  unstruct_mesh* mesh;
  referrer* next;
};
referrer* g_referrers = nullptr;
bool g_model_exists = false;

}  // namespace

void register_mesh_model_hooks(const mesh_model_hooks* hooks) {
  if (hooks) {
    g_hooks = *hooks;
    g_hooks_set = true;
  } else {
    g_hooks = mesh_model_hooks();
    g_hooks_set = false;
  }
}

int mesh_pj_ensure_model() {
  if (g_hooks_set && g_hooks.ensure_model) return g_hooks.ensure_model();
  parallel_init();
  g_model_exists = true;
  return 1;
}

void mesh_add_family_referrer(family_referrer_fn cb, unstruct_mesh* mesh) {
  if (g_hooks_set && g_hooks.add_family_referrer) {
    g_hooks.add_family_referrer(cb, mesh);
    return;
  }
  parallel_init();
  parallel_lock_guard lock;
  g_referrers = new referrer{cb, mesh, g_referrers};
}

void mesh_remove_family_referrer(family_referrer_fn cb, unstruct_mesh* mesh) {
  if (g_hooks_set && g_hooks.remove_family_referrer) {
    g_hooks.remove_family_referrer(cb, mesh);
    return;
  }
  parallel_init();
  parallel_lock_guard lock;
  referrer** link = &g_referrers;
  while (*link && !((*link)->cb == cb && (*link)->mesh == mesh)) link = &(*link)->next;
  if (*link) {
    referrer* r = *link;
    *link = r->next;
    delete r;
  } else {
    std::fprintf(stderr, "no such family referrer entry\n");
  }
}

void stand_in_model_renew() {
  parallel_init();
  parallel_lock_guard lock;
  g_model_exists = true;
  for (referrer* r = g_referrers; r;) {
    referrer* next = r->next;
    r->cb(r->mesh);
    r = next;
  }
}

}  // namespace gridbrick
