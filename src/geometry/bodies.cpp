// Shells, lumps and solids: records in the model's slot arrays, queries, closure checks, the
// update of shells when a surface is split, deletion with its undo records, the define_shell,
// define_lump and define_solid keywords and their writers.
#include "geometry/bodies.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "geometry/curve.h"
#include "geometry/data_supply.h"
#include "geometry/material_point.h"
#include "geometry/model.h"
#include "geometry/model_entities.h"
#include "geometry/model_undo.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "geometry/trim_loop.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

// While an undo replay re-creates a record, the slot it goes into (-1: append).
int g_recreate_solid = -1;
int g_recreate_lump = -1;
int g_recreate_shell = -1;

// Negative and out-of-range indices give null, as do the slots of deleted records. The other
// functions lean on this and pass stored ids straight in, then test the result.
template <class T>
T* slot_of(std::vector<T*>* v, int i) {
  if (!v || i < 0 || i >= static_cast<int>(v->size())) return nullptr;
  return (*v)[static_cast<size_t>(i)];
}

// Null while there are no model entities, which the queries report as a count of 0 or an index of
// -1. The pj_new_ functions call pj_entities(1) instead, as they need the arrays to add to.
std::vector<solid_record*>* solids() {
  model_entities* e = pj_entities();
  return e ? &e->solids : nullptr;
}
std::vector<lump_record*>* lumps() {
  model_entities* e = pj_entities();
  return e ? &e->lumps : nullptr;
}
std::vector<shell_record*>* shells() {
  model_entities* e = pj_entities();
  return e ? &e->shells : nullptr;
}

// Puts the record at the re-creation slot, or appends it; its index.
template <class T>
int enter(std::vector<T*>& v, T* r, int* recreate) {
  // The index is an id that other records store, so a re-created record must return to its old
  // place. With three slots and a re-creation slot of 7 the array grows to eight, slots 3 to 6
  // staying null. A record still in the slot is deleted here, so pointers to it end with this
  // call.
  int at = *recreate;
  if (at >= 0) {
    if (at >= static_cast<int>(v.size())) v.resize(static_cast<size_t>(at) + 1, nullptr);
    delete v[static_cast<size_t>(at)];
  } else {
    at = static_cast<int>(v.size());
    v.push_back(nullptr);
  }
  v[static_cast<size_t>(at)] = r;
  r->index = at;
  return at;
}

// The lump registers with (add 1) or leaves (add 0) every surface of its shells.
void register_lump(const lump_record* l, int add) {
  // A lump knows its surfaces only through its shells, so this must run while the shells still
  // exist and after l->index is set. A surface that two shells of the lump share is registered
  // once, since surface_set_body ignores repeats.
  for (int sh : l->shells) {
    const shell_record* s = pj_shell(sh);
    if (!s) continue;
    for (int id : s->surfaces)
      if (surface_record* r = pj_surface(id)) surface_set_body(r, add, l->index);
  }
}

// A name by rule "<base>.<k>" free among the names test finds taken.
template <class Taken>
std::string free_name(const std::string& base, Taken taken) {
  // Counts up from 0 until a name is free: with "wall.0" taken, the base "wall" gives "wall.1".
  // The plain base is not tried.
  for (int k = 0;; ++k) {
    std::string n = base + "." + std::to_string(k);
    if (!taken(n.c_str())) return n;
  }
}

// Resolves a name that was defined more than once to its latest lump. The name search stops at the
// first holder, and lump_keyword sets that holder's forward to the newest one, so a single hop is
// enough. If the target has been deleted, the first holder itself is returned; an unknown name
// gives -1.
int lump_by_name_forward(const char* name) {
  const int i = pj_lump_index(name);
  const lump_record* l = pj_lump(i);
  if (l && l->forward >= 0 && pj_lump(l->forward)) return l->forward;
  return i;
}

// The same single hop for shells; lump_keyword reads its shell names through it.
int shell_by_name_forward(const char* name) {
  const int i = pj_shell_index(name);
  const shell_record* s = pj_shell(i);
  if (s && s->forward >= 0 && pj_shell(s->forward)) return s->forward;
  return i;
}

// Drops the ids whose surface no longer exists. Both arrays are packed in one pass, because entry
// k of orientations belongs to entry k of surfaces: ids 4, 9, 6 with 9 gone become 4, 6 and keep
// their own orientations.
void compact_shell(shell_record* s) {
  size_t kept = 0;
  for (size_t k = 0; k < s->surfaces.size(); ++k) {
    if (!pj_surface(s->surfaces[k])) continue;
    s->surfaces[kept] = s->surfaces[k];
    s->orientations[kept] = s->orientations[k];
    ++kept;
  }
  s->surfaces.resize(kept);
  s->orientations.resize(kept);
}

// The curves of the coedges of a surface's loops, each once, in loop order.
void surface_curves(const surface_record* s, std::vector<int>* out) {
  out->clear();
  for (int i = 0; i < s->n_loops; ++i) {
    const loop* l = s->loops[i];
    if (!l) continue;
    // A curve can be used by two coedges of the same surface, as along a seam, so the list is
    // searched before adding.
    for (const std::unique_ptr<coedge>& c : l->coedges)
      if (c && c->curve && c->curve->id >= 0 && std::find(out->begin(), out->end(), c->curve->id) == out->end())
        out->push_back(c->curve->id);
  }
}

const char* family_word(int family) {
  // The writers hand the result on as text, so a family without a name becomes an empty word here
  // and not null.
  const char* n = family_name(family);
  return n ? n : "";
}

}  // namespace

// ---- queries -----------------------------------------------------------------------------------

int pj_n_solids() {
  // Counts slots, including the empty ones that deletions leave behind, so a loop up to this
  // number has to test each record for null.
  auto* v = solids();
  return v ? static_cast<int>(v->size()) : 0;
}

solid_record* pj_solid(int i) { return slot_of(solids(), i); }

// The first slot with exactly this name wins. Names aren't forced to be unique here; the define
// keywords look for a clash before they create.
int pj_solid_index(const char* name) {
  auto* v = solids();
  if (!v || !name) return -1;
  for (size_t i = 0; i < v->size(); ++i)
    if ((*v)[i] && (*v)[i]->name == name) return static_cast<int>(i);
  return -1;
}

// A missing solid gives the text "NULL" and a message, whereas pj_body_name, pj_lump_name and
// pj_shell_name return a null pointer without one. The returned text belongs to the record and
// ends with it or with a change of name.
const char* pj_solid_name(int i) {
  const solid_record* s = pj_solid(i);
  if (!s) {
    myprintf("no such solid\n");
    return "NULL";
  }
  return s->name.c_str();
}

void pj_set_solid_family(int i, int family) {
  solid_record* s = pj_solid(i);
  if (!s) {
    myprintf("no such solid\n");
    return;
  }
  s->family = family;
}

void pj_set_solid_name(int i, const char* name) {
  solid_record* s = pj_solid(i);
  if (!s) {
    myprintf("no such solid\n");
    return;
  }
  s->name = name ? name : "";
}

// Bodies share the slot array with lump-list and box solids, so a body's index is a solid index.
// The kind test here is what makes the pj_body_ functions treat the other solids as absent.
solid_record* pj_body(int i) {
  solid_record* s = pj_solid(i);
  return s && s->kind == SOLID_BODY ? s : nullptr;
}

// Passes over solids of other kinds, so a box of the same name in an earlier slot doesn't hide the
// body.
int pj_body_index(const char* name) {
  auto* v = solids();
  if (!v || !name) return -1;
  for (size_t i = 0; i < v->size(); ++i)
    if ((*v)[i] && (*v)[i]->kind == SOLID_BODY && (*v)[i]->name == name) return static_cast<int>(i);
  return -1;
}

const char* pj_body_name(int i) {
  const solid_record* b = pj_body(i);
  return b ? b->name.c_str() : nullptr;
}

int pj_body_get_matlpoint(int i) {
  const solid_record* b = pj_body(i);
  return b ? b->matlpnt : -1;
}

int pj_body_get_matlpoint(int i, float location[3]) {
  const int p = pj_body_get_matlpoint(i);
  // Cleared before the checks, so the caller has defined coordinates even when the result is -1.
  // That result also covers a body whose stored point no longer exists.
  location[0] = location[1] = location[2] = 0.0f;
  if (p < 0 || !pj_material_point_exists(p)) return -1;
  pj_material_point_location(p, location);
  return p;
}

int pj_body_nlayers(int i) {
  const solid_record* b = pj_body(i);
  return b ? b->nlay : 0;
}

int pj_body_has_inf_family(int i, int family) {
  const solid_record* b = pj_body(i);
  return b && std::find(b->inf_fams.begin(), b->inf_fams.end(), family) != b->inf_fams.end() ? 1 : 0;
}

int pj_body_has_surface_family(int i, int family) {
  const solid_record* b = pj_body(i);
  if (!b) return 0;
  // The body's sheets aren't searched, only the surfaces reached through its lumps and shells. Ids
  // whose record is gone are passed over on each level.
  for (int l : b->lumps) {
    const lump_record* lr = pj_lump(l);
    if (!lr) continue;
    for (int sh : lr->shells) {
      const shell_record* s = pj_shell(sh);
      if (!s) continue;
      for (int id : s->surfaces)
        if (pj_surface_exists(id) && pj_surface_family(id) == family) return 1;
    }
  }
  return 0;
}

int pj_body_has_family(int i, int family) {
  return pj_body_has_inf_family(i, family) || pj_body_has_surface_family(i, family) ? 1 : 0;
}

void pj_body_set_nlayers(int i, int n) {
  if (solid_record* b = pj_body(i)) b->nlay = n;
}
void pj_body_set_mtype(int i, int t) {
  if (solid_record* b = pj_body(i)) b->mtype = t;
}
void pj_body_set_mz_type(int i, int t) {
  if (solid_record* b = pj_body(i)) b->mz_type = t;
}
void pj_body_set_sweep_size(int i, float size) {
  // Zero means no size set, and write_solid then leaves the option out. The comparison sends
  // negative sizes and NaN to zero as well.
  if (solid_record* b = pj_body(i)) b->sweep_element_size = size > 0.0f ? size : 0.0f;
}

void pj_body_add_inf_families(int i, int n, const int* families) {
  solid_record* b = pj_body(i);
  if (!b || !families) return;
  // A family is taken only when a surface of the body's shells carries it, so the lumps and shells
  // must be in place before this call. With surfaces of family 3 alone, the input 3, 3, 8 adds a
  // single 3: the second is already listed and 8 has no surface.
  for (int k = 0; k < n; ++k)
    if (pj_body_has_surface_family(i, families[k]) && !pj_body_has_inf_family(i, families[k]))
      b->inf_fams.push_back(families[k]);
}

int pj_n_lumps() {
  auto* v = lumps();
  return v ? static_cast<int>(v->size()) : 0;
}
lump_record* pj_lump(int i) { return slot_of(lumps(), i); }
int pj_lump_index(const char* name) {
  auto* v = lumps();
  if (!v || !name) return -1;
  for (size_t i = 0; i < v->size(); ++i)
    if ((*v)[i] && (*v)[i]->name == name) return static_cast<int>(i);
  return -1;
}
const char* pj_lump_name(int i) {
  const lump_record* l = pj_lump(i);
  return l ? l->name.c_str() : nullptr;
}
int pj_lump_n_shells(int i) {
  const lump_record* l = pj_lump(i);
  // -1 tells a missing lump from one that has no shells, which gives 0.
  return l ? static_cast<int>(l->shells.size()) : -1;
}

int pj_n_shells() {
  auto* v = shells();
  return v ? static_cast<int>(v->size()) : 0;
}
shell_record* pj_shell(int i) { return slot_of(shells(), i); }
int pj_shell_index(const char* name) {
  auto* v = shells();
  if (!v || !name) return -1;
  for (size_t i = 0; i < v->size(); ++i)
    if ((*v)[i] && (*v)[i]->name == name) return static_cast<int>(i);
  return -1;
}
const char* pj_shell_name(int i) {
  const shell_record* s = pj_shell(i);
  return s ? s->name.c_str() : nullptr;
}

void surface_set_body(surface_record* s, int add, int lump) {
  if (!s) return;
  // The surface keeps a plain array of lump indices with its count in n_lumps, each index at most
  // once. Adding a present lump or removing an absent one therefore changes nothing, and callers
  // may repeat either.
  int* at = std::find(s->lumps, s->lumps + s->n_lumps, lump);
  if (add) {
    if (at != s->lumps + s->n_lumps) return;
    s->lumps = static_cast<int*>(proj_realloc(s->lumps, sizeof(int) * static_cast<uint64_t>(s->n_lumps + 1)));
    s->lumps[s->n_lumps++] = lump;
    return;
  }
  if (at == s->lumps + s->n_lumps) return;
  // Closes the gap in order and lowers the count. The block isn't made smaller; a later add sizes
  // it from the count again.
  std::copy(at + 1, s->lumps + s->n_lumps, at);
  --s->n_lumps;
}

// ---- creation and deletion ------------------------------------------------------------------------

int pj_new_body(int n_lumps, const int* lump_list, int n_sheets, const int* sheets, const char* name, int family,
                int matlpnt) {
  model_entities* e = pj_entities(1);
  auto* b = new solid_record;
  b->kind = SOLID_BODY;
  if (lump_list && n_lumps > 0) b->lumps.assign(lump_list, lump_list + n_lumps);
  if (sheets && n_sheets > 0) b->sheets.assign(sheets, sheets + n_sheets);
  b->name = name ? name : "";
  // A negative family leaves the record's own default in place, and so does a material point of
  // -1.
  if (family >= 0) b->family = family;
  if (matlpnt != -1) b->matlpnt = matlpnt;
  const int i = enter(e->solids, b, &g_recreate_solid);
  UndoManager* m = undo_data();
  // Creation is recorded for undo only for a body with a material point, the same condition under
  // which pj_delete_body records a deletion. Item 0 holds the slot index, which body_remove_undo
  // reads back as an int.
  if (m && b->matlpnt >= 0) {
    UndoData d(1, 2);
    d.set_item(0, &i, sizeof i);
    model_undo_push(m, &d, &body_remove_undo, 0);
  }
  return i;
}

int pj_new_lump_solid(int n, const int* lump_list) {
  model_entities* e = pj_entities(1);
  auto* s = new solid_record;
  s->kind = SOLID_LUMP_LIST;
  if (lump_list && n > 0) s->lumps.assign(lump_list, lump_list + n);
  return enter(e->solids, s, &g_recreate_solid);
}

int pj_new_box_solid(const float origin[3], const float edges[9]) {
  model_entities* e = pj_entities(1);
  auto* s = new solid_record;
  s->kind = SOLID_BOX;
  std::copy(origin, origin + 3, s->origin);
  std::copy(edges, edges + 9, s->edges);
  // Aligned means that edge v runs along axis v and no other. Edges (2,0,0), (0,3,0), (0,0,4) keep
  // the flag, while a first edge of (2,0,0.1) clears it. Edges along the axes but in another order
  // clear it too, since the test compares edge number with axis number.
  s->aligned = 1;
  for (int v = 0; v < 3; ++v)
    for (int k = 0; k < 3; ++k)
      if (k != v && edges[3 * v + k] != 0.0f) s->aligned = 0;
  return enter(e->solids, s, &g_recreate_solid);
}

int pj_new_lump(int n, const int* shell_list, const char* name, int family) {
  model_entities* e = pj_entities(1);
  auto* l = new lump_record;
  if (shell_list && n > 0) l->shells.assign(shell_list, shell_list + n);
  l->name = name ? name : "";
  l->family = family;
  // A lump re-created into a slot first takes the slot's old lump off that lump's surfaces.
  if (g_recreate_lump >= 0)
    if (const lump_record* old = pj_lump(g_recreate_lump)) register_lump(old, 0);
  // The order around this call matters: enter deletes the old lump of the slot, so that lump had
  // to leave its surfaces before, and enter sets the new index, which register_lump needs
  // afterwards.
  const int i = enter(e->lumps, l, &g_recreate_lump);
  register_lump(l, 1);
  return i;
}

int pj_new_shell(int n, const int* surfaces, const int* orientations, const char* name, int family) {
  model_entities* e = pj_entities(1);
  auto* s = new shell_record;
  if (surfaces && n > 0) {
    s->surfaces.assign(surfaces, surfaces + n);
    // Without orientations every surface counts as not reversed. The array is filled all the same,
    // because other functions index it by the position in surfaces and need equal lengths.
    if (orientations)
      s->orientations.assign(orientations, orientations + n);
    else
      s->orientations.assign(static_cast<size_t>(n), 0);
  }
  s->name = name ? name : "";
  s->family = family;
  return enter(e->shells, s, &g_recreate_shell);
}

void pj_delete_shell(int i) {
  auto* v = shells();
  shell_record* s = slot_of(v, i);
  // The slot is emptied, not removed, so the indices of other shells stay valid. Lumps that list
  // this shell keep its number, and their walks skip the null record.
  if (!s) return;
  (*v)[static_cast<size_t>(i)] = nullptr;
  delete s;
}

void pj_delete_lump(int i) {
  auto* v = lumps();
  lump_record* l = slot_of(v, i);
  if (!l) return;
  // Must come before the delete, and it reaches just the surfaces of shells that still exist.
  register_lump(l, 0);
  (*v)[static_cast<size_t>(i)] = nullptr;
  delete l;
}

namespace {

// Pushes a re-creation record with the record's keyword text after it.
template <class Writer>
void log_recreation(UndoManager* m, int index, undo_fn replay, Writer write) {
  // One undo record and one piece of text belong together: the record carries the slot, the text
  // carries the definition as the writer puts it into a model file. The line "return" ends each
  // piece, and the flush puts it into the file before a replay can read it.
  UndoData d(1, 2);
  d.set_item(0, &index, sizeof index);
  model_undo_push(m, &d, replay, 1);
  if (FILE* f = model_undo_text_log(m)) {
    (void)write(f);
    std::fputs("return\n", f);
    std::fflush(f);
  }
}

}  // namespace

void pj_delete_body(int i) {
  auto* v = solids();
  solid_record* b = slot_of(v, i);
  if (!b || b->kind != SOLID_BODY) return;
  UndoManager* m = undo_data();
  // Everything is logged before anything is deleted, because the writers look up the names of
  // lumps, shells and surfaces. The body is pushed first and its shells after the lump that lists
  // them, so a replay from the newest record back finds the shells before their lump and the lumps
  // before the body.
  if (m && b->matlpnt >= 0 && !undo_is_disabled(m)) {
    // 182 lies above every version limit in write_solid, so no option of the body is lost in the
    // undo text.
    log_recreation(m, i, &body_recreate_undo, [&](FILE* f) { return write_solid(b, f, 182); });
    for (int l : b->lumps) {
      const lump_record* lr = pj_lump(l);
      if (!lr) continue;
      log_recreation(m, l, &lump_recreate_undo, [&](FILE* f) { return write_lump(lr, f); });
      for (int sh : lr->shells)
        if (const shell_record* s = pj_shell(sh))
          log_recreation(m, sh, &shell_recreate_undo, [&](FILE* f) { return write_shell(s, f); });
    }
  }
  for (int l : b->lumps) {
    const lump_record* lr = pj_lump(l);
    if (!lr) continue;
    for (int sh : lr->shells) {
      shell_record* s = pj_shell(sh);
      if (!s) continue;
      for (int id : s->surfaces)
        if (surface_record* r = pj_surface(id)) {
          // The shells are deleted ahead of their lump in this loop, so the register_lump call
          // inside pj_delete_lump finds no surfaces any more. The lists are therefore released
          // here, with pointer and count reset together so that a later surface_set_body starts
          // from an empty list.
          proj_free(r->lumps);
          r->lumps = nullptr;
          r->n_lumps = 0;
          r->mz_flags |= 1u;
        }
      pj_delete_shell(sh);
    }
    pj_delete_lump(l);
  }
  const int point = b->matlpnt;
  // Cleared first, so that the point's deletion does not come back to this body.
  b->matlpnt = -1;
  if (point >= 0 && pj_material_point_exists(point)) pj_delete_material_point(point);
  b->kind = -1;
  b->index = -1;
  b->family = -1;
  (*v)[static_cast<size_t>(i)] = nullptr;
  delete b;
}

void pj_delete_bodies_of_material_point(int point) {
  for (int i = 0; i < pj_n_solids(); ++i) {
    solid_record* b = pj_body(i);
    if (!b || b->matlpnt != point) continue;
    // With the point cleared, pj_delete_body neither deletes the material point again nor logs a
    // re-creation, as both depend on matlpnt >= 0. The slot is emptied but the count stays, so the
    // loop can go on while deleting.
    b->matlpnt = -1;
    pj_delete_body(i);
  }
}

void pj_delete_all_bodies() {
  model_entities* e = pj_entities();
  if (!e) return;
  // A wholesale removal: unlike pj_delete_body it logs nothing for undo and leaves the material
  // points in place. Clearing the arrays also starts the numbering again from 0.
  for (solid_record* s : e->solids) delete s;
  for (lump_record* l : e->lumps) delete l;
  for (shell_record* s : e->shells) delete s;
  e->solids.clear();
  e->lumps.clear();
  e->shells.clear();
}

// ---- checks and updates ----------------------------------------------------------------------

int pj_shell_valid(int i, int strict) {
  shell_record* sh = pj_shell(i);
  if (!sh) return 0;
  // The check changes the shell: ids of vanished surfaces are dropped first, so that surfaces[0]
  // below is a live surface. A shell left empty has no curves to test and counts as valid, even
  // when strict.
  compact_shell(sh);
  const int ref_family = sh->surfaces.empty() ? -1 : pj_surface_family(sh->surfaces[0]);
  std::unordered_set<int> in_shell(sh->surfaces.begin(), sh->surfaces.end());
  // Whether every curve of a surface is used by more than two surfaces (such a surface does not
  // count as a neighbour across its curves).
  std::unordered_map<int, bool> overused;
  std::vector<int> curves, users;
  auto is_overused = [&](int id) {
    auto it = overused.find(id);
    if (it != overused.end()) return it->second;
    // Needs vectors of its own: the lambda runs while the loops below are still reading curves and
    // users, and filling those here would change them under the loop.
    std::vector<int> own, who;
    surface_curves(pj_surface(id), &own);
    // A surface without curves is not overused. One curve with two users or fewer settles the
    // answer, and the result is kept, since the same surface is asked about once for each of its
    // curves.
    bool all = !own.empty();
    for (int c : own)
      if (pj_curve_surfaces(c, &who) <= 2) {
        all = false;
        break;
      }
    overused[id] = all;
    return all;
  };
  std::unordered_set<int> visited;
  for (int id : sh->surfaces) {
    surface_curves(pj_surface(id), &curves);
    for (int c : curves) {
      // Neighbouring surfaces bring up the same curve, and one look at it is enough.
      if (!visited.insert(c).second) continue;
      const int n = std::min(pj_curve_surfaces(c, &users), 100);
      int nshared = 0;
      for (int k = 0; k < n; ++k) {
        const int u = users[static_cast<size_t>(k)];
        // A user counts when it has the family of the first surface, belongs to this shell and
        // isn't overused. Surfaces of other shells or families that meet at the curve don't
        // disturb the result.
        if (pj_surface_family(u) == ref_family && in_shell.count(u) && !is_overused(u)) ++nshared;
      }
      // More than two sides at a curve fail in both modes; strict also asks for exactly two, which
      // means a closed shell. A box of six faces has 12 curves with two sides each and passes.
      // Without one face four curves have a single side, so it fails when strict and passes
      // otherwise.
      if (n > 0 && nshared > 2) return 0;
      if (strict && nshared != 2) return 0;
    }
  }
  return 1;
}

int pj_body_valid(int i, printer_fn /*printer*/, int check_matlpt, int strict) {
  const solid_record* b = pj_body(i);
  if (!b) return 0;
  int ok = 1;
  for (int l : b->lumps) {
    const lump_record* lr = pj_lump(l);
    if (!lr) continue;
    for (int sh : lr->shells) {
      if (!pj_shell(sh)) continue;
      const int v = pj_shell_valid(sh, strict);
      // Each shell is checked even after a failure, so all of them get compacted. The value of
      // check_matlpt picks what counts: 0 the shells alone, 1 the shells and the material point, 2
      // the point alone. body_keyword passes 2 and drops the result, which leaves the compaction
      // as the effect.
      if (check_matlpt != 2) ok = ok && v;
    }
  }
  if (check_matlpt && b->matlpnt < 0) ok = 0;
  return ok;
}

int pj_replace_surface_in_shells(int surface, int n, const int* pieces, const int* flips) {
  auto* v = shells();
  surface_record* old = pj_surface(surface);
  if (!v || v->empty() || !old || !pieces || n <= 0) return 0;
  std::vector<int> keep, keep_flips;
  // Pieces that don't exist are dropped along with their flips, so both lists stay in step. With
  // none left, no shell is touched.
  for (int k = 0; k < n; ++k)
    if (pieces[k] >= 0 && pj_surface(pieces[k])) {
      keep.push_back(pieces[k]);
      keep_flips.push_back(flips ? flips[k] : 0);
    }
  if (keep.empty()) return 0;
  std::vector<int> changed;
  for (shell_record* s : *v) {
    if (!s) continue;
    auto at = std::find(s->surfaces.begin(), s->surfaces.end(), surface);
    if (at == s->surfaces.end()) continue;
    changed.push_back(s->index);
    if (keep.size() == 1) {
      std::replace(s->surfaces.begin(), s->surfaces.end(), surface, keep[0]);
      continue;
    }
    const size_t pos = static_cast<size_t>(at - s->surfaces.begin());
    // The pieces inherit the orientation of the surface they replace, reversed where their flip is
    // set. Surfaces 4, 9, 6 with orientations 0, 1, 0 and 9 split into 20 and 21 with flips 0 and
    // 1 become 4, 20, 21, 6 with 0, 1, 0, 0.
    const int orient = s->orientations[pos];
    std::vector<int> sf(s->surfaces.begin(), s->surfaces.begin() + static_cast<long>(pos));
    std::vector<int> orients(s->orientations.begin(), s->orientations.begin() + static_cast<long>(pos));
    for (size_t k = 0; k < keep.size(); ++k) {
      sf.push_back(keep[k]);
      orients.push_back(keep_flips[k] ? 1 - orient : orient);
    }
    sf.insert(sf.end(), s->surfaces.begin() + static_cast<long>(pos) + 1, s->surfaces.end());
    orients.insert(orients.end(), s->orientations.begin() + static_cast<long>(pos) + 1, s->orientations.end());
    s->surfaces.swap(sf);
    s->orientations.swap(orients);
  }
  if (changed.empty()) return 0;
  // The lumps on the old surface that hold a changed shell move onto the pieces.
  std::vector<int> moved;
  for (int k = 0; k < old->n_lumps; ++k) {
    const lump_record* l = pj_lump(old->lumps[k]);
    if (!l) continue;
    for (int sh : l->shells)
      if (std::find(changed.begin(), changed.end(), sh) != changed.end()) {
        // The lumps are collected before they are moved, because surface_set_body shortens
        // old->lumps and would shift the entries under this loop.
        if (std::find(moved.begin(), moved.end(), l->index) == moved.end()) moved.push_back(l->index);
        break;
      }
  }
  for (int l : moved) {
    // Removal comes first, so that a lump is registered again if the old surface is itself one of
    // the pieces.
    surface_set_body(old, 0, l);
    for (int p : keep) surface_set_body(pj_surface(p), 1, l);
  }
  return 1;
}

// ---- the model file -----------------------------------------------------------------------------

namespace {

// Reads a leading integer and ignores what follows, so "12abc" gives 12. A null word is a failure
// and not a crash, which lets callers pass on a missing value.
bool scan_int(const char* w, int* out) { return w && std::sscanf(w, "%d", out) == 1; }

// A size: "inf" (1e10) or a number within the float range.
bool parse_size_value(const char* text, float* out) {
  if (!text) return false;
  if (std::strcmp(text, "inf") == 0) {
    *out = 1e10f;
    return true;
  }
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // The negated comparison refuses NaN and infinities as well as numbers such as 1e39 that a float
  // can't hold. Text after the number is ignored.
  if (end == text || !(std::fabs(v) <= 3.4028234663852886e38)) return false;
  *out = static_cast<float>(v);
  return true;
}

// The next line of a data block split into words; false at the end of the input.
struct block_line {
  char text[4096];
  char* words[128];
  int n = 0;
  bool read(DataSupply& supply) {
    if (!supply.read_line(text, sizeof text)) return false;
    // At most 128 words of one line are kept. Use the words while the line object lives and turn
    // them into ids before the next one is read, as the loops below do. A negative count from
    // break_line is treated as an empty line.
    n = break_line(text, words, 128);
    if (n < 0) n = 0;
    return true;
  }
};

// Serves both define_shell and its skipping form. With create false the options are still checked
// and the n data lines are still read, so that the input stands at the next keyword afterwards;
// just the record is not made.
int shell_keyword(int argc, char** argv, FILE* input, printer_fn printer, bool create) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("define a shell");
    return 1;
  }
  const char* kw = argc > 0 && argv && argv[0] ? argv[0] : "define_shell";
  auto usage = [&] {
    printer("Usage: %s define_shell [ name name ] [ family family ]", kw);
    printer(" [ n_surfaces surfaces ] ");
    return 1;
  };
  if (argc < 0) return usage();
  const char* name = nullptr;
  const char* family_text = nullptr;
  int family = 0, n = 0;
  // Options come as pairs of word and value, in free order, and a later one replaces an earlier
  // one. A word without a value ends in the usage text.
  for (int i = 1; i < argc; i += 2) {
    const char* w = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) return usage();
    if (std::strcmp(w, "name") == 0) {
      name = v;
    } else if (std::strcmp(w, "family") == 0) {
      family_text = v;
      family = family_number(v, printer, create ? 1 : 0);
      if (family < 0) family = 0;
    } else if (std::strcmp(w, "n_surfaces") == 0) {
      if (!scan_int(v, &n)) {
        printer("error scanning number of surfs");
        return 1;
      }
    } else {
      return usage();
    }
  }
  if (n < 0) {
    printer("illegal number of surfaces %d in shell\n", n);
    return 1;
  }
  FileDataSupply supply(input);
  std::vector<int> ids, orients;
  for (int k = 0; k < n; ++k) {
    block_line l;
    if (!l.read(supply) || l.n < 1) {
      printer("error getting line");
      return 1;
    }
    // The id is stored without a check, so that ids and orients keep one entry per data line. An
    // id that pj_surface doesn't know is passed over by the walks and removed by compact_shell.
    ids.push_back(pj_surface_index(l.words[0]));
    // A second word marks the surface as reversed; the writer's "-" is such a word.
    orients.push_back(l.n > 1 ? 1 : 0);
  }
  if (!create) return 0;
  std::string own = name ? name : "";
  // A name already in use goes on belonging to the older shell, and the new one gets a numbered
  // name, built on the family text if given. If "skin" is defined again with family "wing", the
  // new shell is "wing.0" and the old one forwards to it, so a lump that lists "skin" gets the new
  // shell.
  const int older = name ? pj_shell_index(name) : -1;
  if (older >= 0)
    own = free_name(family_text ? family_text : own, [](const char* t) { return pj_shell_index(t) >= 0; });
  const int i = pj_new_shell(n, ids.data(), orients.data(), own.c_str(), family);
  if (older >= 0) pj_shell(older)->forward = i;
  return 0;
}

// Works like shell_keyword, including the reading of the data lines when create is false. A data
// line holds one shell name.
int lump_keyword(int argc, char** argv, FILE* input, printer_fn printer, bool create) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("define a lump");
    return 1;
  }
  const char* kw = argc > 0 && argv && argv[0] ? argv[0] : "define_lump";
  auto usage = [&] {
    printer("Usage: %s define_lump [ name name ] [ family family ]", kw);
    printer(" [ n_shells n_shells ] ");
    return 1;
  };
  if (argc < 0) return usage();
  const char* name = nullptr;
  const char* family_text = nullptr;
  int family = 0, n = 0;
  for (int i = 1; i < argc; i += 2) {
    const char* w = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) return usage();
    if (std::strcmp(w, "name") == 0) {
      name = v;
    } else if (std::strcmp(w, "family") == 0) {
      family_text = v;
      family = family_number(v, printer, create ? 1 : 0);
      if (family < 0) family = 0;
    } else if (std::strcmp(w, "n_shells") == 0) {
      if (!scan_int(v, &n)) {
        printer("error scanning number of shells");
        return 1;
      }
    } else {
      return usage();
    }
  }
  if (n < 0) {
    printer("illegal number of shells %d in lump\n", n);
    return 1;
  }
  FileDataSupply supply(input);
  std::vector<int> ids;
  for (int k = 0; k < n; ++k) {
    block_line l;
    if (!l.read(supply)) {
      printer("error getting line");
      return 1;
    }
    if (l.n < 1) {
      printer("error getting shell name");
      return 1;
    }
    // Names are turned into indices at once, so the shells have to be defined before the lump that
    // lists them.
    ids.push_back(shell_by_name_forward(l.words[0]));
  }
  if (!create) return 0;
  std::string own = name ? name : "";
  // The older lump is looked up before the new one exists, and its forward is set afterwards, when
  // the new index is known.
  const int older = name ? pj_lump_index(name) : -1;
  if (older >= 0)
    own = free_name(family_text ? family_text : own, [](const char* t) { return pj_lump_index(t) >= 0; });
  const int i = pj_new_lump(n, ids.data(), own.c_str(), family);
  if (older >= 0) pj_lump(older)->forward = i;
  return 0;
}

int solid_usage(const char* kw, printer_fn printer) {
  printer("Usage: %s", kw);
  printer("[ hexa xmin ymin zmin xmax ymax zmax ]");
  printer("[ family family ] [ name name ]");
  return 1;
}

bool scan_floats(char** words, int from, int count, int argc, float* out) {
  // The length is checked before a word is touched: nine numbers from word 5 need at least 14
  // words. If a word fails to scan, the values before it are already in out.
  if (from + count > argc) return false;
  for (int k = 0; k < count; ++k)
    if (std::sscanf(words[from + k], "%f", &out[k]) != 1) return false;
  return true;
}

// Sets each option on the existing solid as it is read, so a repeated option ends with its last
// value. With solid = -1 the setters print their "no such solid" message and the parsing goes on.
int solid_options(int argc, char** argv, int from, int solid, printer_fn printer) {
  for (int i = from; i < argc; i += 2) {
    const char* w = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(w, "family") == 0 && v) {
      const int f = family_number(v, printer, 1);
      pj_set_solid_family(solid, f < 0 ? 0 : f);
    } else if (std::strcmp(w, "name") == 0 && v) {
      pj_set_solid_name(solid, v);
    } else {
      printer("unknown option %s", w);
      return 1;
    }
  }
  return 0;
}

// Reads count lines of one name each, resolving each; false after the message.
template <class Resolve>
bool read_name_lines(DataSupply& supply, int count, printer_fn printer, const char* missing_line,
                     const char* no_word, const char* unknown, Resolve resolve, std::vector<int>* out) {
  // Stops at the first line that is missing, empty or unknown, so on success out has gained
  // exactly count valid ids. Ids read before a failure stay in out, and the callers give up the
  // whole definition then.
  for (int k = 0; k < count; ++k) {
    block_line l;
    if (!l.read(supply)) {
      printer("%s", missing_line);
      return false;
    }
    if (l.n < 1) {
      printer("%s", no_word);
      return false;
    }
    const int id = resolve(l.words[0]);
    if (id < 0) {
      printer("%s", unknown);
      return false;
    }
    out->push_back(id);
  }
  return true;
}

int body_keyword(int argc, char** argv, FILE* input, printer_fn printer) {
  const char* kw = argv[0];
  // These defaults match the values write_solid leaves out (no layers, mesh type 7, mz_type 0, no
  // sweep size), so an option missing from the file reads back as the value the body had. Change
  // them in both places together.
  int n_lumps = 0, n_sheets = 0, nlay = 0, mtype = 7, mz_type = 0, ninf = 0, family = 0, ident = 0;
  int scobj[2] = {0, 0};
  float sweep = 0.0f;
  const char* matl = nullptr;
  const char* name = nullptr;
  const char* family_text = nullptr;
  // Takes one option with an integer value at word i: 0 when another word stands there, 1 after
  // moving i past both words, -1 after a message when the value is missing or not a number.
  auto count_option = [&](int& i, const char* word, const char* message, int* out) -> int {
    if (i >= argc || std::strcmp(argv[i], word) != 0) return 0;
    if (i + 1 >= argc || !scan_int(argv[i + 1], out)) {
      printer("%s", message);
      return -1;
    }
    i += 2;
    return 1;
  };
  // Words 0 and 1 are the keyword and "body".
  int i = 2;
  while (i < argc) {
    // Each pass tries the options in a fixed order and goes round again as long as one was taken,
    // so they may come in a different order. A pass that takes nothing stands at an unknown word,
    // or at a family or name without its value.
    const int start = i;
    int r = 0;
    if ((r = count_option(i, "n_lumps", "error scanning number of lumps", &n_lumps)) < 0) return 1;
    if ((r = count_option(i, "n_sheets", "error scanning number of sheets", &n_sheets)) < 0) return 1;
    if (i < argc && std::strcmp(argv[i], "matlpoint") == 0) {
      if (i + 1 >= argc) return solid_usage(kw, printer);
      matl = argv[i + 1];
      i += 2;
    }
    if ((r = count_option(i, "nlay", "error scanning number of layers", &nlay)) < 0) return 1;
    if ((r = count_option(i, "mtype", "error scanning mesh type", &mtype)) < 0) return 1;
    if ((r = count_option(i, "mz_type", "error scanning mzone type", &mz_type)) < 0) return 1;
    if ((r = count_option(i, "ninf_fams", "error scanning number of inf. fams", &ninf)) < 0) return 1;
    if (i < argc && std::strcmp(argv[i], "sweep_element_size") == 0) {
      if (i + 1 >= argc || !parse_size_value(argv[i + 1], &sweep)) return solid_usage(kw, printer);
      i += 2;
    }
    if (i < argc) {
      const char* w = argv[i];
      if (std::strcmp(w, "family") == 0 && i + 1 < argc) {
        family_text = argv[i + 1];
        family = family_number(argv[i + 1], printer, 1);
        if (family < 0) family = 0;
        i += 2;
      } else if (std::strcmp(w, "name") == 0 && i + 1 < argc) {
        name = argv[i + 1];
        i += 2;
      } else if (std::strcmp(w, "ident") == 0) {
        if (i + 1 >= argc || !scan_int(argv[i + 1], &ident)) {
          printer("error scanning ident number of body");
          return 1;
        }
        i += 2;
      } else if (std::strcmp(w, "scobj_id") == 0) {
        if (i + 2 >= argc) return solid_usage(kw, printer);
        if (!scan_int(argv[i + 1], &scobj[0])) {
          printer("error scanning scobj_id_version of body");
          return 1;
        }
        if (!scan_int(argv[i + 2], &scobj[1])) {
          printer("error scanning scobj_id_value of body");
          return 1;
        }
        // This option has two values, so it is three words long.
        i += 3;
      }
    }
    if (i == start) {
      printer("unknown option %s", argv[i]);
      return 1;
    }
  }
  if (n_lumps < 0 || n_sheets < 0 || ninf < 0) {
    printer("illegal count in body %s\n", name ? name : "");
    return 1;
  }
  FileDataSupply supply(input);
  std::vector<int> lump_ids, sheet_ids, inf_ids;
  // The data lines come as lumps, sheets, then infinite families, the order in which write_solid
  // puts them out. The || stops at the first failure, so no later group is read from a wrong
  // position.
  if (!read_name_lines(supply, n_lumps, printer, "error getting line", "error getting lump", "no such lump",
                       lump_by_name_forward, &lump_ids) ||
      !read_name_lines(supply, n_sheets, printer, "error getting sheet", "error getting sheet", "no such sheet",
                       pj_surface_index, &sheet_ids) ||
      !read_name_lines(supply, ninf, printer, "error getting inf_fams", "error getting inf_fams",
                       "no such inf_family", [&](const char* w) { return family_number(w, nullptr, 0); },
                       &inf_ids))
    return 1;
  // Such a body, with neither lumps nor sheets, is accepted without making a record. The test
  // stands after the reading so that family lines belonging to it are consumed.
  if (matl && std::strncmp(matl, "ORFN/-", 6) == 0 && n_lumps == 0 && n_sheets == 0) return 0;
  const int point = matl ? pj_material_point_index(matl) : -1;
  std::string own = name ? name : "";
  // The clash is looked for among bodies, but the replacement name must be free among all solids.
  // A clashing body gets no forward entry, unlike shells and lumps.
  if (name && pj_body_index(name) >= 0)
    own = free_name(family_text ? family_text : own, [](const char* t) { return pj_solid_index(t) >= 0; });
  const int b = pj_new_body(n_lumps, lump_ids.data(), n_sheets, sheet_ids.data(), own.c_str(), family, point);
  pj_body_set_nlayers(b, nlay);
  // Has to follow the creation, since the families are checked against the surfaces of the body's
  // own shells.
  pj_body_add_inf_families(b, ninf, inf_ids.data());
  pj_body_set_mtype(b, mtype);
  pj_body_set_mz_type(b, mz_type);
  pj_body_set_sweep_size(b, sweep);
  // Set just for a positive value, the same test by which write_solid decides to write the pair.
  if (scobj[1] > 0) pj_set_scobject_id(3, b, scobj[0], scobj[1]);
  (void)pj_body_valid(b, printer, 2, 0);
  return 0;
}

}  // namespace

int define_shell_command(int argc, char** argv, FILE* input, printer_fn printer) {
  return shell_keyword(argc, argv, input, printer, true);
}
int define_shell_skip(int argc, char** argv, FILE* input, printer_fn printer) {
  return shell_keyword(argc, argv, input, printer, false);
}
int define_lump_command(int argc, char** argv, FILE* input, printer_fn printer) {
  return lump_keyword(argc, argv, input, printer, true);
}
int define_lump_skip(int argc, char** argv, FILE* input, printer_fn printer) {
  return lump_keyword(argc, argv, input, printer, false);
}

int define_solid_command(int argc, char** argv, FILE* input, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("define a solid object");
    return 1;
  }
  const char* kw = argc > 0 && argv && argv[0] ? argv[0] : "define_solid";
  if (argc < 0 || argc == 1) return solid_usage(kw, printer);
  const char* type = argv[1];
  if (std::strcmp(type, "box") == 0) {
    float origin[3], edges[9];
    // The word positions of a box are fixed: the type at 1, the origin at 2 to 4, the three edge
    // vectors at 5 to 13 and the options from 14. The solid is made after both groups have
    // scanned, so a bad number leaves nothing behind.
    if (!scan_floats(argv, 2, 3, argc, origin)) {
      printer("error scanning origin");
      return 1;
    }
    if (!scan_floats(argv, 5, 9, argc, edges)) {
      printer("error scanning coords");
      return 1;
    }
    return solid_options(argc, argv, 14, pj_new_box_solid(origin, edges), printer);
  }
  if (std::strcmp(type, "cylinder") == 0) {
    float origin[3], axis[3];
    if (!scan_floats(argv, 2, 3, argc, origin)) {
      printer("error scanning origin");
      return 1;
    }
    // The axis takes words 5 to 7, so options begin at 8. The numbers are checked although no
    // record follows, so a malformed line is still reported.
    if (!scan_floats(argv, 5, 3, argc, axis)) {
      printer("error scanning axis");
      return 1;
    }
    // No cylinder solid is made: its options have nothing to act on.
    return solid_options(argc, argv, 8, -1, printer);
  }
  if (std::strcmp(type, "n_lumps") == 0) {
    int n = 0;
    // Here the type word is itself the option name, so the count is word 2 and further options
    // begin at 3.
    if (argc < 3 || !scan_int(argv[2], &n) || n < 0) {
      printer("error scanning number of lumps");
      return 1;
    }
    FileDataSupply supply(input);
    std::vector<int> ids;
    if (!read_name_lines(supply, n, printer, "error getting line", "error getting line", "no such lump",
                         pj_lump_index, &ids))
      return 1;
    return solid_options(argc, argv, 3, pj_new_lump_solid(n, ids.data()), printer);
  }
  if (std::strcmp(type, "body") == 0) return body_keyword(argc, argv, input, printer);
  printer("unrecognized type %s", type);
  return 1;
}

// ---- writers ------------------------------------------------------------------------------------

int write_shell(const shell_record* s, FILE* f) {
  // The count stands on the keyword line ahead of the surface lines, so the existing surfaces are
  // counted first. A shell with none writes nothing and still returns 0, because that isn't an
  // error.
  int n = 0;
  for (int id : s->surfaces)
    if (pj_surface(id)) ++n;
  if (n == 0) return 0;
  // Two buffers, because name and family are quoted within one fprintf call; a shared one would
  // hold just the text written last.
  char q1[2100], q2[2100];
  std::fprintf(f, "define_shell n_surfaces %d name %s family %s\n", n, quote_model_word(s->name.c_str(), q1, sizeof q1),
               quote_model_word(family_word(s->family), q2, sizeof q2));
  for (size_t k = 0; k < s->surfaces.size(); ++k) {
    const char* sn = pj_surface_name(s->surfaces[k]);
    if (!pj_surface(s->surfaces[k]) || !sn) continue;
    // The orientation is given by the presence of a second word, which is how shell_keyword reads
    // it: "-" marks a reversed surface, and otherwise the line holds the name alone.
    std::fprintf(f, "%s %s\n", quote_model_word(sn, q1, sizeof q1), s->orientations[k] ? "-" : "");
  }
  return 0;
}

namespace {

// The lump's shells that exist under their name.
std::vector<int> valid_shells(const lump_record* l) {
  std::vector<int> out;
  for (int sh : l->shells) {
    const shell_record* s = pj_shell(sh);
    // The file refers to shells by name, so a shell that can't be found by its name is of no use
    // to a lump line.
    if (s && pj_shell_index(s->name.c_str()) >= 0) out.push_back(sh);
  }
  return out;
}

}  // namespace

int write_lump(const lump_record* l, FILE* f) {
  // Count and lines come from the same filtered list and so agree. A lump with no usable shell is
  // left out altogether.
  const std::vector<int> ok = valid_shells(l);
  if (ok.empty()) return 0;
  char q1[2100], q2[2100];
  std::fprintf(f, "define_lump name %s family %s n_shells %d \n", quote_model_word(l->name.c_str(), q1, sizeof q1),
               quote_model_word(family_word(l->family), q2, sizeof q2), static_cast<int>(ok.size()));
  for (int sh : ok) std::fprintf(f, "%s\n", quote_model_word(pj_shell(sh)->name.c_str(), q1, sizeof q1));
  return 0;
}

int write_solid(const solid_record* s, FILE* f, int version) {
  if (s->kind != SOLID_BODY) {
    // Lump-list and box solids have no written form: the model is written without them.
    std::fprintf(stderr, "solid %s of kind %d has no written form; left out\n", s->name.c_str(), s->kind);
    return 0;
  }
  // Uses the same test as write_lump, so the body doesn't name a lump that was left out;
  // read_name_lines would refuse the whole body for one unknown name.
  std::vector<int> lumps_out;
  for (int l : s->lumps)
    if (const lump_record* lr = pj_lump(l); lr && !valid_shells(lr).empty()) lumps_out.push_back(l);
  std::vector<int> sheets_out;
  for (int id : s->sheets)
    if (pj_surface_name(id)) sheets_out.push_back(id);
  const char* point = s->matlpnt >= 0 && pj_material_point_exists(s->matlpnt) ? pj_material_point_name(s->matlpnt)
                                                                               : nullptr;
  // With no lump, sheet or material point left there is nothing to define, and the body is skipped
  // without an error.
  if (lumps_out.empty() && sheets_out.empty() && !point) return 0;
  char q1[2100], q2[2100];
  std::fprintf(f, "define_solid body n_lumps %d n_sheets %d", static_cast<int>(lumps_out.size()),
               static_cast<int>(sheets_out.size()));
  if (point) std::fprintf(f, " matlpoint %s", quote_model_word(point, q1, sizeof q1));
  // Each option is written only for file versions that have it, and only when it differs from the
  // default. Version 150, for instance, gets nlay, mtype, mz_type and ninf_fams, but neither
  // sweep_element_size nor scobj_id.
  if (version > 110) {
    if (s->nlay != 0) std::fprintf(f, " nlay %d", s->nlay);
    if (s->mtype != 7) std::fprintf(f, " mtype %d", s->mtype);
  }
  if (version > 145 && s->mz_type != 0) std::fprintf(f, " mz_type %d", s->mz_type);
  if (version > 120 && !s->inf_fams.empty()) std::fprintf(f, " ninf_fams %d", static_cast<int>(s->inf_fams.size()));
  if (version > 151 && s->sweep_element_size > 0.0f)
    std::fprintf(f, " sweep_element_size %.8g", double(s->sweep_element_size));
  if (version >= 170 && s->scobj_value > 0) std::fprintf(f, " scobj_id %d %d", s->scobj_version, s->scobj_value);
  std::fprintf(f, " name %s family %s\n", quote_model_word(s->name.c_str(), q1, sizeof q1),
               quote_model_word(family_word(s->family), q2, sizeof q2));
  for (int l : lumps_out) std::fprintf(f, "%s\n", quote_model_word(pj_lump(l)->name.c_str(), q1, sizeof q1));
  for (int id : sheets_out) std::fprintf(f, "%s\n", quote_model_word(pj_surface_name(id), q1, sizeof q1));
  // The same limit as for the ninf_fams count above. The two must change together, or the reader
  // would expect lines that aren't there or meet lines it doesn't expect.
  if (version > 120)
    for (int fam : s->inf_fams) std::fprintf(f, "%s\n", quote_model_word(family_word(fam), q1, sizeof q1));
  return 0;
}

int write_bodies(FILE* f, int version) {
  // Shells come first, then lumps, then solids, because the define keywords resolve names as they
  // read and need the named records to exist already.
  for (int i = 0; i < pj_n_shells(); ++i)
    if (const shell_record* s = pj_shell(i); s && write_shell(s, f) != 0) {
      std::fputs("error writing shell\n", stderr);
      return 1;
    }
  for (int i = 0; i < pj_n_lumps(); ++i)
    if (const lump_record* l = pj_lump(i); l && write_lump(l, f) != 0) {
      std::fputs("error writing lump\n", stderr);
      return 1;
    }
  for (int i = 0; i < pj_n_solids(); ++i)
    if (const solid_record* s = pj_solid(i); s && write_solid(s, f, version) != 0) {
      std::fputs("error writing solid\n", stderr);
      return 1;
    }
  return 0;
}

// ---- undo -----------------------------------------------------------------------------------

int body_remove_undo(UndoData* data) {
  int i = -1;
  // A record whose index can't be read does nothing. Otherwise the mark is set even if the body
  // was already gone.
  if (!undo_item(data, 0, &i)) return 0;
  if (pj_body(i)) pj_delete_body(i);
  model_undo_mark("body", i, 1, "NOT_SET", "NOT_SET");
  return 0;
}

namespace {

int recreate_body_handler(int argc, char** argv, FILE* input, printer_fn printer) {
  if (argc <= 0) return define_solid_command(argc, argv, input, printer);
  // Runs the ordinary command, which puts the body into the slot held in g_recreate_solid. Success
  // is passed on as 2 where the command gives 0, and a failure stays 1; calls without arguments go
  // through unchanged.
  if (define_solid_command(argc, argv, input, printer) != 0) {
    std::fprintf(stderr, "Error in recreating the body Id:%d\n", g_recreate_solid);
    return 1;
  }
  return 2;
}

int recreate_lump_handler(int argc, char** argv, FILE* input, printer_fn printer) {
  if (argc <= 0) return define_lump_command(argc, argv, input, printer);
  // The same wrapping for a lump, whose slot is in g_recreate_lump.
  if (define_lump_command(argc, argv, input, printer) != 0) {
    std::fprintf(stderr, "Error in recreating lump Id:%d\n", g_recreate_lump);
    return 1;
  }
  return 2;
}

int recreate_shell_handler(int argc, char** argv, FILE* input, printer_fn printer) {
  if (argc <= 0) return define_shell_command(argc, argv, input, printer);
  // The same wrapping for a shell, whose slot is in g_recreate_shell.
  if (define_shell_command(argc, argv, input, printer) != 0) {
    std::fprintf(stderr, "Error in recreating shell Id:%d\n", g_recreate_shell);
    return 1;
  }
  return 2;
}

// The index a replay re-creates into, for the time of the replay.
struct recreate_scope {
  int* slot;
  recreate_scope(int* s, int index) : slot(s) { *slot = index; }
  // Resets the slot on every way out of the replay. If it stayed set, the next ordinary creation
  // would replace the record in that slot instead of appending. Copying is forbidden because the
  // end of a copy would reset it too early.
  ~recreate_scope() { *slot = -1; }
  recreate_scope(const recreate_scope&) = delete;
  recreate_scope& operator=(const recreate_scope&) = delete;
};

}  // namespace

int body_recreate_undo(UndoData* data) {
  int i = -1;
  if (!undo_item(data, 0, &i) || i < 0) return 0;
  if (pj_body(i)) {
    // The present body goes before the slot is set and the text is run, so its name is free again
    // and body_keyword doesn't rename the one that comes back.
    pj_delete_body(i);
    model_undo_mark("body", i, 1, "NOT_SET", "NOT_SET");
  }
  recreate_scope scope(&g_recreate_solid, i);
  (void)model_undo_run_text(nullptr, "body_undo%", "define_solid", &recreate_body_handler);
  // Marked as present only if the replay really filled the slot; the 0 here stands against the 1
  // used after a removal.
  if (pj_body(i)) model_undo_mark("body", i, 0, "NOT_SET", "NOT_SET");
  return 0;
}

int lump_recreate_undo(UndoData* data) {
  int i = -1;
  if (!undo_item(data, 0, &i) || i < 0) return 0;
  // Takes the old lump off its surfaces and frees its name. The text that follows names shells, so
  // they must be back by then for pj_new_lump to register the lump with their surfaces.
  if (pj_lump(i)) pj_delete_lump(i);
  recreate_scope scope(&g_recreate_lump, i);
  (void)model_undo_run_text(nullptr, "lump_undo%", "define_lump", &recreate_lump_handler);
  return 0;
}

int shell_recreate_undo(UndoData* data) {
  int i = -1;
  if (!undo_item(data, 0, &i) || i < 0) return 0;
  // Deleting first frees the name, so shell_keyword keeps it as written. The shell returns to the
  // same index, so a lump that still stores that number finds it again; registering with the
  // surfaces is left to the lump.
  if (pj_shell(i)) pj_delete_shell(i);
  recreate_scope scope(&g_recreate_shell, i);
  (void)model_undo_run_text(nullptr, "shell_undo%", "define_shell", &recreate_shell_handler);
  return 0;
}

}  // namespace gridbrick
