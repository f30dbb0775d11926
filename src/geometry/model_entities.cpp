// Per-model entity tables, kept beside the model record and released with it.
#include "geometry/model_entities.h"

#include <unordered_map>

#include "geometry/bodies.h"
#include "geometry/csystem.h"
#include "geometry/curve.h"
#include "geometry/density_poly.h"
#include "geometry/model.h"
#include "geometry/pre_point.h"
#include "geometry/subsets.h"
#include "geometry/thin_cut.h"
#include "geometry/unlinked_coedges.h"

namespace gridbrick {

namespace {
// Keeps one model_entities record per model in a map keyed by the model's address. pj_entities
// finds or makes the record of the current model, and pj_release_entities empties and frees it.
// The map is allocated once and not deleted, so it outlives other static objects.
std::unordered_map<pj_model*, model_entities*>& table() {
  static auto* t = new std::unordered_map<pj_model*, model_entities*>();
  return *t;
}
}  // namespace

model_entities* pj_entities(int create) {
  pj_model* m = pj_current_model();
  if (!m) {
    if (!create) return nullptr;
    (void)pj_model_ensure();
    m = pj_current_model();
    if (!m) return nullptr;
  }
  auto& t = table();
  auto it = t.find(m);
  if (it != t.end()) return it->second;
  // A model without a record gets one here even when create is 0; that flag only governs making a
  // model.
  auto* e = new model_entities();
  e->owner = m;
  t.emplace(m, e);
  return e;
}

void pj_release_entities(pj_model* model) {
  auto& t = table();
  auto it = t.find(model);
  if (it == t.end()) return;
  model_entities* e = it->second;
  // The releases below look the tables up through the current model.
  pj_model* current = pj_current_model();
  if (current != model) pj_set_current_model(model);
  pj_delete_all_curves();
  pj_delete_all_pre_points();
  pj_delete_all_density_polys();
  pj_delete_all_csystems();
  pj_clear_thin_cuts();
  pj_clear_merge_pairs();
  pj_delete_all_bodies();
  pj_delete_subsets();
  release_unlinked_coedge_index(e);
  if (current != model) pj_set_current_model(current);
  // Erased only after the releases: an earlier lookup through pj_entities would have made a fresh
  // empty record.
  t.erase(model);
  delete e;
}

}  // namespace gridbrick
