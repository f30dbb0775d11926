// The record of coedges that name a curve they do not point at, per model.
#include "geometry/unlinked_coedges.h"

#include <algorithm>

#include "geometry/model_entities.h"
#include "geometry/surface.h"
#include "geometry/trim_loop.h"

namespace gridbrick {

namespace {

void drop_from_vector(unlinked_coedge_index& x, const std::string& name, const coedge* c) {
  auto it = x.by_name.find(name);
  if (it == x.by_name.end()) return;
  std::vector<coedge*>& v = it->second;
  v.erase(std::remove(v.begin(), v.end(), c), v.end());
  if (v.empty()) x.by_name.erase(it);
}

// The surface whose loop array holds the coedge, through its loop pointer; null when the coedge
// is in no loop of a surface of the current model.
const surface_record* owning_surface(const coedge* c) {
  const loop* lp = c->lp;
  const surface_record* s = lp ? lp->surface : nullptr;
  if (!s || s->id < 0 || s->id >= pj_n_surfaces() || pj_surface(s->id) != s) return nullptr;
  bool in_surface = false;
  for (int i = 0; i < s->n_loops && !in_surface; ++i) in_surface = s->loops[i] == lp;
  if (!in_surface) return nullptr;
  for (const std::unique_ptr<coedge>& e : lp->coedges)
    if (e.get() == c) return s;
  return nullptr;
}

}  // namespace

void coedge_set_curve_name(coedge& c, const std::string& name) {
  c.curve_name = name;
  coedge_index_name(c);
}

void coedge_index_name(coedge& c) {
  if (c.curve || c.curve_name.empty()) return;
  model_entities* e = pj_entities(0);
  if (!e) return;
  if (!e->unlinked_coedges) e->unlinked_coedges = new unlinked_coedge_index();
  unlinked_coedge_index& x = *e->unlinked_coedges;
  if (c.name_index && c.name_index != &x) coedge_unindex_name(c);
  if (c.name_index) {
    std::string& held = x.name_of[&c];
    if (held == c.curve_name) return;
    drop_from_vector(x, held, &c);
    held = c.curve_name;
  } else {
    x.name_of[&c] = c.curve_name;
    c.name_index = &x;
  }
  x.by_name[c.curve_name].push_back(&c);
}

void coedge_unindex_name(coedge& c) {
  unlinked_coedge_index* x = c.name_index;
  if (!x) return;
  c.name_index = nullptr;
  auto it = x->name_of.find(&c);
  if (it == x->name_of.end()) return;
  drop_from_vector(*x, it->second, &c);
  x->name_of.erase(it);
}

void unlinked_coedge_surfaces(const char* name, std::vector<int>* ids) {
  model_entities* e = pj_entities(0);
  if (!name || !e || !e->unlinked_coedges) return;
  unlinked_coedge_index& x = *e->unlinked_coedges;
  auto it = x.by_name.find(name);
  if (it == x.by_name.end()) return;
  std::vector<coedge*>& v = it->second;
  size_t kept = 0;
  for (coedge* c : v) {
    if (c->curve || c->curve_name != it->first) {
      // Linked or renamed since: the coedge is recorded again when it comes back to this state.
      x.name_of.erase(c);
      c->name_index = nullptr;
      continue;
    }
    v[kept++] = c;
    if (c->sense == -1) continue;
    if (const surface_record* s = owning_surface(c)) ids->push_back(s->id);
  }
  v.resize(kept);
  if (v.empty()) x.by_name.erase(it);
}

void release_unlinked_coedge_index(model_entities* e) {
  if (!e || !e->unlinked_coedges) return;
  for (auto& [name, v] : e->unlinked_coedges->by_name)
    for (coedge* c : v) c->name_index = nullptr;
  delete e->unlinked_coedges;
  e->unlinked_coedges = nullptr;
}

}  // namespace gridbrick
