// Prescribed points: slot array, name hash, nearest search, the keyword and the writer line.
#include "geometry/pre_point.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "geometry/curve.h"
#include "geometry/data_supply.h"
#include "geometry/model.h"
#include "geometry/model_entities.h"
#include "geometry/model_undo.h"
#include "geometry/proj_malloc.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

// The map is allocated once and not freed, so it stays usable while other static objects are
// destroyed at exit. Its keys are names as written in the command, which differ from a point's own
// name when that had to be made unique.
std::unordered_map<std::string, int>& file_names() {
  static auto* t = new std::unordered_map<std::string, int>();
  return *t;
}

// A point's id is its index in the slot array. Null stands for no model, an id out of range and an
// empty slot alike, so callers need this one test before using a point.
pre_point* slot(int i) {
  model_entities* e = pj_entities();
  if (!e || i < 0 || i >= static_cast<int>(e->pre_points.size())) return nullptr;
  return e->pre_points[static_cast<size_t>(i)];
}

// An existing entry is kept when a name comes twice: the later point is reported and can then be
// reached by id but not through the table. Nothing is entered while the table does not exist,
// because pj_pre_point_index builds it from the slots at the first lookup.
void hash_insert(model_entities* e, pre_point* p) {
  if (!e->pre_point_names || !p->name || !*p->name) return;
  if (!e->pre_point_names->emplace(p->name, p->id).second) myprintf("point name %s appears twice!\n", p->name);
}

}  // namespace

// Counts slots, not points: empty slots are included, so this is the upper bound for a loop over
// ids. With points at ids 0 and 5 alone the result is 6, and each id still needs an existence
// test.
int pj_n_pre_points() {
  model_entities* e = pj_entities();
  return e ? static_cast<int>(e->pre_points.size()) : 0;
}

pre_point* pj_pre_point(int i) { return slot(i); }
int pj_pre_point_exists(int i) { return slot(i) ? 1 : 0; }

// Returns 0 on success and 1 on failure, the opposite sense of pj_pre_point_exists. The output is
// written in both cases, with zeros when the point is missing or is dormant and dormant points
// were not asked for.
int pj_pre_point_location(int i, double* out, int include_dormant) {
  pre_point* p = slot(i);
  if (!p || (p->dormant && !include_dormant)) {
    out[0] = out[1] = out[2] = 0.0;
    return 1;
  }
  for (int k = 0; k < 3; ++k) out[k] = p->location[k];
  return 0;
}

int pj_pre_point_location_f(int i, float* out, int include_dormant) {
  double d[3];
  int r = pj_pre_point_location(i, d, include_dormant);
  for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(d[k]);
  return r;
}

// A missing point counts as dormant, so a caller that skips dormant points skips empty slots too.
int pj_pre_point_is_dormant(int i) {
  pre_point* p = slot(i);
  return p ? p->dormant : 1;
}

int pj_pre_point_family(int i) {
  pre_point* p = slot(i);
  return p ? p->family : -1;
}

// The returned name belongs to the point and is freed with it in delete_point, so it must not be
// kept across a deletion. An empty stored name comes back empty; the substitute is for a missing
// point or a null name.
const char* pj_pre_point_name(int i) {
  pre_point* p = slot(i);
  return p && p->name ? p->name : "unnamed";
}

// Slots are entered in ascending order, so among points that share a name the one with the lowest
// id gets the entry.
void pj_rebuild_pre_point_hash() {
  model_entities* e = pj_entities();
  if (!e) return;
  delete e->pre_point_names;
  e->pre_point_names = new std::unordered_map<std::string, int>();
  for (pre_point* p : e->pre_points)
    if (p) hash_insert(e, p);
}

// Builds the table on first use. The entry found is checked against the name the point holds now,
// so a stale entry gives -1 and a message rather than a wrong point. Unnamed points are not in the
// table, hence an empty name finds nothing.
int pj_pre_point_index(const char* name) {
  model_entities* e = pj_entities();
  if (!name || !e) return -1;
  if (!e->pre_point_names) pj_rebuild_pre_point_hash();
  auto it = e->pre_point_names->find(name);
  if (it == e->pre_point_names->end()) return -1;
  pre_point* p = slot(it->second);
  if (!p || !p->name || std::strcmp(p->name, name) != 0) {
    myprintf("surface hash table corrupt!\n");
    return -1;
  }
  return it->second;
}

// Generates a setter by id for one float field; an id without a point is reported and changes
// nothing.
#define PRE_POINT_SETTER(fn, field)                \
  void fn(int i, float v) {                        \
    pre_point* p = slot(i);                        \
    if (!p) {                                      \
      myprintf("prescribed point id out of range\n"); \
      return;                                      \
    }                                              \
    p->field = v;                                  \
  }
PRE_POINT_SETTER(pj_set_pre_point_height, height)
PRE_POINT_SETTER(pj_set_pre_point_height_ratio, height_ratio)
PRE_POINT_SETTER(pj_set_pre_point_size_ratio, size_ratio)
#undef PRE_POINT_SETTER

void pj_set_pre_point_family(pre_point* p, int family) {
  if (!p) return;
  // The move needs both the new and the old family, so p->family may be overwritten only after
  // this call.
  family_move_entity(2, p, family, p->family);
  p->family = family;
}

void pj_set_pre_point_location(int i, const double* location) {
  pre_point* p = slot(i);
  if (!p) return;
  // The old location has to be stored before the loop below overwrites it.
  // pre_point_transform_undo comes back through this function, so with undo active the location it
  // replaces is logged in turn.
  if (UndoManager* m = undo_data()) {
    UndoData d(2, 2);
    d.set_item(0, &i, sizeof i);
    d.set_item(1, p->location, sizeof p->location);
    model_undo_push(m, &d, &pre_point_transform_undo, 2);
  }
  for (int k = 0; k < 3; ++k) p->location[k] = location[k];
}

// Creates a point in a chosen slot, or after the last one when id is negative, and returns its id.
// An occupied slot is refused with -1 and left untouched, while a negative family is reported and
// replaced by 0.
int pj_new_pre_point(const double* location, int family, const char* name, int id) {
  if (family < 0) {
    myprintf("family must be >= 0\n");
    family = 0;
  }
  model_entities* e = pj_entities(1);
  if (!e) return -1;
  size_t len = e->pre_points.size();
  if (id >= 0 && static_cast<size_t>(id) < len && e->pre_points[static_cast<size_t>(id)]) {
    myprintf("point exists at given id\n");
    return -1;
  }
  if (id < 0) id = static_cast<int>(len);
  // Slots skipped by a high id stay null. With 3 slots and id 5 the array grows to 6, and slots 3
  // and 4 are empty.
  if (static_cast<size_t>(id) >= len) e->pre_points.resize(static_cast<size_t>(id) + 1, nullptr);
  auto* p = proj_make<pre_point>();
  e->pre_points[static_cast<size_t>(id)] = p;
  // The set of live points and the slot array must hold the same points; delete_point takes the
  // point out of both.
  e->live_pre_points.insert(p);
  p->id = id;
  pj_model_changed();
  for (int k = 0; k < 3; ++k) p->location[k] = location[k];
  pj_set_pre_point_family(p, family);
  char valid[1000];
  const char* given = name ? name : "";
  // An empty name skips the validity test, since a point may be unnamed. An invalid name is
  // replaced by the form pj_valid_name leaves in the buffer, and the table then gets that stored
  // form.
  if (*given && !pj_valid_name(0, given, valid)) {
    myprintf("new_pre_point: %s is not a valid name, changing to %s\n", given, valid);
    p->name = proj_strdup(valid);
  } else {
    p->name = proj_strdup(given);
  }
  hash_insert(e, p);
  (void)family_update_dimension(family, 0);
  // The id is enough here, because undoing a creation means deleting the point, and that deletion
  // logs the full record itself.
  if (UndoManager* m = undo_data()) {
    UndoData d(1, 2);
    d.set_item(0, &id, sizeof id);
    model_undo_push(m, &d, &pre_point_remove_undo, 0);
  }
  return id;
}

int pj_new_pre_point_f(const float* location, int family, const char* name, int id) {
  double d[3] = {location[0], location[1], location[2]};
  return pj_new_pre_point(d, family, name, id);
}

namespace {

// Removes a point in an order that matters: log it while it is whole, drop its table entry while
// the name can still be read, detach the curves, then free the name and the record. With may_log
// false no undo step is written.
void delete_point(int i, bool may_log) {
  model_entities* e = pj_entities();
  pre_point* p = slot(i);
  if (!p) return;
  UndoManager* um = may_log ? undo_data() : nullptr;
  if (um) pj_log_pre_point_replacement(i, 0);
  pj_model_changed();
  if (e->pre_point_names && p->name) {
    auto it = e->pre_point_names->find(p->name);
    // With a duplicate name the entry may belong to another point, which must stay findable, so
    // the id is compared before erasing.
    if (it != e->pre_point_names->end() && it->second == i) e->pre_point_names->erase(it);
  }
  // Every curve end on this point forgets it.
  curve_record* c = p->first_curve;
  int end = p->first_curve_end;
  // The curve ends on a point form a linked list running through the curves: next[end] is the
  // following curve and next_index[end] says which of its ends is meant. A curve with both ends
  // here therefore appears twice. The next link is read before it is cleared, and since each
  // visited end is set to null, a list that loops back stops at the ends test.
  while (c && (end == 0 || end == 1) && c->ends[end] == p) {
    c->ends[end] = nullptr;
    curve_record* nc = c->next[end];
    int ne = c->next_index[end];
    c->next[end] = nullptr;
    c->next_index[end] = -1;
    c = nc;
    end = ne;
  }
  proj_free(p->name);
  e->pre_points[static_cast<size_t>(i)] = nullptr;
  e->live_pre_points.erase(p);
  p->id = -1;
  proj_destroy(p);
  // Without undo the trailing empty slots go at once; with it every id stays.
  if (!undo_data())
    while (!e->pre_points.empty() && !e->pre_points.back()) e->pre_points.pop_back();
}

}  // namespace

void pj_delete_pre_point(int i) { delete_point(i, true); }

// Logs all that is needed to bring the point back, so it must run before the point is changed or
// deleted. A flag of 0 says the id will be free when the undo runs; any other value makes
// pre_point_recreate_undo delete the point standing there first.
void pj_log_pre_point_replacement(int i, int flag) {
  UndoManager* m = undo_data();
  pre_point* p = slot(i);
  if (!m || !p) return;
  // The curve ends on the point go by curve id: a curve deleted meanwhile is then simply left out.
  std::vector<int> chain;
  int first_id = -1, first_end = -1;
  curve_record* c = p->first_curve;
  int end = p->first_curve_end;
  // The list is followed only when its head is still the curve registered under its own id.
  // Otherwise the point's link is dropped and no curve ends are logged.
  if (c && (c->id < 0 || pj_curve(c->id) != c)) {
    p->first_curve = nullptr;
    p->first_curve_end = -1;
    c = nullptr;
  }
  if (c) {
    first_id = c->id;
    first_end = end;
  }
  // A curve has two ends, so a sound list has at most twice as many links as there are curves: 3
  // curves allow 6 steps. Unlike the walk in delete_point this one clears nothing, so the guard is
  // what ends a looping list.
  for (int guard = 2 * pj_n_curves(); c && (end == 0 || end == 1) && c->ends[end] == p && guard > 0; --guard) {
    chain.push_back(c->id);
    chain.push_back(end);
    curve_record* nc = c->next[end];
    end = c->next_index[end];
    c = nc;
  }
  const char* name = p->name && *p->name ? p->name : "unnamed";
  // The chain holds pairs of curve id and end, and the count is in pairs. End 0 of curve 4 and end
  // 1 of curve 7 give 4, 0, 7, 1 and a count of 2.
  int n_chain = static_cast<int>(chain.size() / 2);
  UndoData d(7, 2);
  // This is a byte copy of the record, so the pointers in it are worthless once the point is gone.
  // The name and the curve ends are therefore stored as items of their own.
  d.set_item(0, p, sizeof *p);
  d.set_item(1, name, static_cast<int64_t>(std::strlen(name)) + 1);
  d.set_item(2, &first_id, sizeof first_id);
  d.set_item(3, &first_end, sizeof first_end);
  d.set_item(4, &flag, sizeof flag);
  d.set_item(5, &n_chain, sizeof n_chain);
  d.set_item(6, chain.data(), static_cast<int64_t>(sizeof(int) * chain.size()));
  model_undo_push(m, &d, &pre_point_recreate_undo, 1);
}

int pre_point_remove_undo(UndoData* data) {
  int id;
  if (!undo_item(data, 0, &id)) return 0;
  pj_delete_pre_point(id);
  model_undo_mark("point", id, 1, "NOT_SET", "NOT_SET");
  return 0;
}

// Recreates a logged point under its old id. All items are checked before the model is touched, so
// an incomplete record changes nothing.
int pre_point_recreate_undo(UndoData* data) {
  pre_point saved;
  int flag = 0, n_chain = 0;
  const char* name = static_cast<const char*>(undo_item_bytes(data, 1));
  const auto* chain = static_cast<const int*>(undo_item_bytes(data, 6));
  if (!undo_item(data, 0, &saved) || !name || !undo_item(data, 4, &flag) || !undo_item(data, 5, &n_chain) ||
      (n_chain > 0 && !chain))
    return 0;
  int id = saved.id;
  // The standing point must go first, because pj_new_pre_point refuses an occupied id.
  if (flag) pj_delete_pre_point(id);
  if (pj_new_pre_point(saved.location, saved.family, name, id) < 0) return 0;
  pre_point* p = slot(id);
  // The saved values, but the new record's own name and an empty list of curve ends.
  char* own_name = p->name;
  int family = p->family;
  *p = saved;
  // The copied record brought back the old name pointer, whose text may have been freed with the
  // former point; the new record must keep the string it owns.
  p->name = own_name;
  // The family is the one pj_new_pre_point registered, which can differ from the saved one: a
  // negative family was turned into 0 there.
  p->family = family;
  p->id = id;
  p->first_curve = nullptr;
  p->first_curve_end = -1;
  for (int k = 0; k < n_chain; ++k) {
    int cid = chain[2 * k], end = chain[2 * k + 1];
    curve_record* c = pj_curve(cid);
    // Ends are linked again through pj_set_curve_end rather than by restoring old pointers. An end
    // that has been given another point in the meantime keeps it.
    if (c && (end == 0 || end == 1) && !c->ends[end]) (void)pj_set_curve_end(cid, end, id);
  }
  model_undo_mark("point", id, 0, "NOT_SET", "NOT_SET");
  return 0;
}

int pre_point_transform_undo(UndoData* data) {
  int id;
  double location[3];
  if (!undo_item(data, 0, &id) || !undo_item(data, 1, &location)) return 0;
  pj_set_pre_point_location(id, location);
  model_undo_mark("point", id, 2, "transformed", "NOT_SET");
  return 0;
}

// Runs from the last slot down because delete_point may trim empty slots from the tail as it goes.
// The name table ends up null, not empty, so the next lookup builds it afresh.
void pj_delete_all_pre_points() {
  model_entities* e = pj_entities();
  if (!e) return;
  // Teardown of the model is no undo step.
  for (int i = static_cast<int>(e->pre_points.size()) - 1; i >= 0; --i) delete_point(i, false);
  e->pre_points.clear();
  e->live_pre_points.clear();
  delete e->pre_point_names;
  e->pre_point_names = nullptr;
}

// Writes base, a dot and the first free number to out, which must hold 1000 bytes. The suffix is
// added even when base itself is unused. If the last point is called inlet.4 and base is inlet,
// inlet.4 is tried, found taken, and inlet.5 is returned.
int pj_unique_pre_point_name(const char* base, char* out) {
  char b[1000];
  // The base is cut to 989 characters, so that a dot and nine digits still fit within the 999
  // characters kept of a candidate.
  std::snprintf(b, 990, "%s", base ? base : "");
  long k = pj_n_pre_points();
  model_entities* e = pj_entities();
  if (e) {
    for (size_t i = e->pre_points.size(); i-- > 0;) {
      pre_point* p = e->pre_points[i];
      if (!p) continue;
      const char* n = p->name ? p->name : "";
      size_t l = std::strlen(n), s = l;
      while (s > 0 && std::isdigit(static_cast<unsigned char>(n[s - 1]))) --s;
      // Counting starts at the number that ends the last point's name, whatever its base, which
      // spares trying all lower numbers in a long series. Without trailing digits it starts at the
      // slot count.
      if (s < l) k = std::strtol(n + s, nullptr, 10);
      break;
    }
  }
  for (;; ++k) {
    char cand[1100], valid[1000];
    std::snprintf(cand, sizeof cand, "%s.%ld", b, k);
    cand[999] = 0;
    (void)pj_valid_name(0, cand, valid);
    // The test is made on the validated form, because that is the name a point would be stored
    // under.
    if (pj_pre_point_index(valid) < 0) {
      std::snprintf(out, 1000, "%s", valid);
      return -1;
    }
  }
}

// Scans all slots for the closest point. A family count of 0 admits every family. The comparison
// is strict, so of points equally far away the lowest id wins; when nothing qualifies the index is
// -1 and the location is zero.
void pj_nearest_pre_point(int n_families, const int* families, const double* point, double* out_location,
                          int* out_index, int include_dormant) {
  *out_index = -1;
  // This is the largest finite float, so a point at that distance or beyond is not found.
  double best = 3.4028234663852886e38;
  model_entities* e = pj_entities();
  if (e) {
    for (pre_point* p : e->pre_points) {
      if (!p || (p->dormant && !include_dormant)) continue;
      if (n_families > 0) {
        bool in = false;
        for (int f = 0; f < n_families; ++f) in = in || families[f] == p->family;
        if (!in) continue;
      }
      double dx = p->location[0] - point[0], dy = p->location[1] - point[1], dz = p->location[2] - point[2];
      double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (d < best) {
        best = d;
        *out_index = p->id;
      }
    }
  }
  if (*out_index >= 0) {
    for (int k = 0; k < 3; ++k) out_location[k] = slot(*out_index)->location[k];
  } else {
    out_location[0] = out_location[1] = out_location[2] = 0.0;
  }
}

void pj_nearest_pre_point_f(int n_families, const int* families, const float* point, float* out_location,
                            int* out_index, int include_dormant) {
  double p[3] = {point[0], point[1], point[2]}, o[3];
  pj_nearest_pre_point(n_families, families, p, o, out_index, include_dormant);
  for (int k = 0; k < 3; ++k) out_location[k] = static_cast<float>(o[k]);
}

// Finds a point by the name its command gave, even if the point was renamed. If inlet was taken
// and the new point became inlet.5, asking for inlet here gives the new point, while
// pj_pre_point_index gives the older one.
int pj_file_point_index(const char* name) {
  if (!name) return -1;
  auto it = file_names().find(name);
  return it == file_names().end() ? -1 : it->second;
}

// Entries are added without replacing existing ones, so names of an earlier input would hide the
// same names in a later one unless the map is cleared between them.
void pj_reset_file_point_names() { file_names().clear(); }

// Writes the point as one line in the form prescribed_point_command reads. The version decides
// which options appear; below 50 a dormant point is left out altogether.
void write_pre_point(const pre_point* p, FILE* f, int ident, int version) {
  if (!p || (p->dormant && version < 50)) return;
  std::fprintf(f, "prescribed_point %.14g %.14g %.14g family %s", p->location[0], p->location[1], p->location[2],
               family_name(p->family));
  if (p->name && *p->name) std::fprintf(f, " name %s", p->name);
  if (version > 41) {
    if (p->dormant) std::fputs(" dormant", f);
    if (p->protect == 2) std::fputs(" protect_hard", f);
    else if (p->protect == 1) std::fputs(" protect", f);
    // A set bit in family_defaults (2 height, 4 size_ratio, 8 height_ratio) marks a value taken
    // from the family. It is not written, so on reading the point takes it from its family again.
    if (p->height > 0 && !(p->family_defaults & 2)) std::fprintf(f, " height %.8g", double(p->height));
    if (p->size_ratio > 0 && !(p->family_defaults & 4)) std::fprintf(f, " size_ratio %.8g", double(p->size_ratio));
    if (p->height_ratio > 0 && !(p->family_defaults & 8))
      std::fprintf(f, " height_ratio %.8g", double(p->height_ratio));
    if (ident) std::fprintf(f, " ident %d", p->id);
    if (version >= 170 && p->scobj_value > 0) std::fprintf(f, " scobj_id %d %d", p->scobj_version, p->scobj_value);
  }
  std::fputc('\n', f);
}

// A prescribed point is complete on its own line, so there is nothing further to read from the
// input when it is skipped.
int prescribed_point_skip(int, char**, FILE*, printer_fn) { return 0; }

namespace {

// The word counts as a number only if all of it is one: 12 gives family 12, while 12a is looked up
// as a name.
int family_word(const char* w, printer_fn printer) {
  char* end = nullptr;
  long v = std::strtol(w, &end, 10);
  if (end != w && *end == 0) return static_cast<int>(v);
  return family_number(w, printer, 1);
}

bool read_float_word(const char* w, float* out) { return w && std::sscanf(w, "%f", out) == 1; }

}  // namespace

// Makes one point from coordinates, or one for each node element of a domain file's first node
// section. It returns 0 when done and 1 for a usage, reading or file error. The options are read
// in two passes before any point is made, so a bad option leaves the model unchanged.
int prescribed_point_command(int argc, char** argv, FILE* input, printer_fn printer) {
  if (argc == 0) {
    printer("define a prescribed point");
    return 1;
  }
  const char* cmd = argc > 0 && argv ? argv[0] : "prescribed_point";
  auto usage = [&]() {
    printer("Usage: %s x y z [name %%s] [family %%d]", cmd);
    return 1;
  };
  if (argc < 2) return usage();
  double xyz[3] = {0, 0, 0};
  int first_option = 2;
  df_handle h = -1;
  // The first word decides the form: if it starts with a number it is x, otherwise it is a file
  // name. Coordinates left out at the end of the line stay 0, but options start at the fourth word
  // after the command name place, so all three must be given before an option.
  if (std::sscanf(argv[1], "%lf", &xyz[0]) == 1) {
    if (argc > 2) std::sscanf(argv[2], "%lf", &xyz[1]);
    if (argc > 3) std::sscanf(argv[3], "%lf", &xyz[2]);
    first_option = 4;
  } else {
    h = df_open(argv[1], DF_MODE_READ, 0);
    const char* dir = pj_model_directory();
    if (h < 0 && dir && *dir) {
      char buf[2048];
      int w = std::snprintf(buf, sizeof buf, "%s/%s", dir, argv[1]);
      // The path is tried only if it fitted the buffer, since a cut path could name a different
      // file.
      if (w > 0 && w < static_cast<int>(sizeof buf)) h = df_open(buf, DF_MODE_READ, 0);
    }
    if (h < 0) {
      printer("error opening %s", argv[1]);
      return 1;
    }
  }
  // Error returns from here on go through this, so that a domain file opened above is closed.
  auto fail = [&](int r) {
    if (h >= 0) (void)df_close(h);
    return r;
  };
  const char* name = "";
  int family = 0, ident = -1, dormant = 0, protect = 0, defaults = 0, scobj[2] = {0, 0};
  float height = 0, height_ratio = 0, size_ratio = 0;
  // This pass looks for the family alone, so its meshing values are in place before the second
  // pass lets explicit options override them, whatever the order of the words.
  for (int i = first_option; i < argc; ++i) {
    if (std::strcmp(argv[i], "name") == 0) {
      // The value after name is stepped over, so that a point called family is not taken for the
      // keyword.
      ++i;
    } else if (std::strcmp(argv[i], "family") == 0) {
      if (i + 1 >= argc) return fail(usage());
      family = family_word(argv[i + 1], printer);
      if (family < 0) family = 0;
      if (family != 0) {
        double ts, hg, ra, hr, wi, mi, de, hl;
        int nl, law;
        unsigned mask = 0;
        family_meshing_params(family, &ts, &hg, &ra, &hr, &wi, &nl, &mi, &de, &hl, &law, &mask);
        height = static_cast<float>(hg);
        size_ratio = static_cast<float>(ra);
        height_ratio = static_cast<float>(hr);
        defaults = static_cast<int>(mask);
      }
      break;
    }
  }
  for (int i = first_option; i < argc; ++i) {
    const char* w = argv[i];
    bool has = i + 1 < argc;
    const char* v = has ? argv[i + 1] : nullptr;
    float f = 0;
    if (std::strcmp(w, "tetra_size") == 0) {
      if (!has) return fail(usage());
      if (!read_float_word(v, &f)) {
        printer("error scanning tetra_size");
        return fail(1);
      }
      ++i;
    } else if (std::strcmp(w, "dormant") == 0) {
      dormant = 1;
    } else if (std::strcmp(w, "protect") == 0) {
      // The stronger protect_hard is kept if it came first, so the order of the two words does not
      // matter.
      if (protect < 1) protect = 1;
    } else if (std::strcmp(w, "protect_hard") == 0) {
      protect = 2;
    } else if (std::strcmp(w, "height") == 0 || std::strcmp(w, "size_ratio") == 0 ||
               std::strcmp(w, "height_ratio") == 0 || std::strcmp(w, "ratio") == 0) {
      if (!has) return fail(usage());
      if (!read_float_word(v, &f)) {
        printer(std::strcmp(w, "height") == 0       ? "error scanning height for point"
                : std::strcmp(w, "size_ratio") == 0 ? "error scanning size_ratio for point"
                : std::strcmp(w, "ratio") == 0      ? "error scanning ratio for point"
                                                    : "error scanning height_ratio for point");
        return fail(1);
      }
      // Only four words reach this point. Character 6 is the end of height but an underscore in
      // height_ratio; s means size_ratio, and what remains is ratio, which sets both ratios.
      // Clearing the matching bits marks the values as explicit, so write_pre_point writes them: a
      // mask of 14 becomes 2 after ratio.
      if (w[0] == 'h' && w[6] == 0) {
        height = f;
        defaults &= ~2;
      } else if (w[0] == 's') {
        size_ratio = f;
        defaults &= ~4;
      } else if (w[0] == 'h') {
        height_ratio = f;
        defaults &= ~8;
      } else {
        size_ratio = height_ratio = f;
        defaults &= ~12;
      }
      ++i;
    } else if (std::strcmp(w, "family") == 0) {
      if (!has) return fail(usage());
      // The first pass has already used the value, so it is just stepped over.
      ++i;
    } else if (std::strcmp(w, "name") == 0) {
      if (!has) return fail(usage());
      name = v;
      ++i;
    } else if (std::strcmp(w, "ident") == 0) {
      if (!has || std::sscanf(v, "%d", &ident) != 1) return fail(usage());
      ++i;
    } else if (std::strcmp(w, "scobj_id") == 0) {
      if (i + 1 >= argc || std::sscanf(argv[i + 1], "%d", &scobj[0]) != 1) {
        printer("error scanning scobj_id_version of prepoint");
        return fail(1);
      }
      if (i + 2 >= argc || std::sscanf(argv[i + 2], "%d", &scobj[1]) != 1) {
        printer("error scanning scobj_id_value of prepoint");
        return fail(1);
      }
      i += 2;
    } else {
      return fail(usage());
    }
  }
  const std::string written = name;
  // Points are kept in double but handed to the mesher as float as well: a value that is not finite
  // there has no place in the grid.
  const std::string entity = "prescribed point " + written;
  if (h < 0) {
    for (int k = 0; k < 3; ++k)
      if (!coordinate_fits_float(xyz[k])) {
        const char axis[2] = {"xyz"[k], 0};
        return refuse_coordinate(printer, entity.c_str(), axis, xyz[k], true, command_line_number(input));
      }
  }
  // A free or empty name is kept as it is; only a name already in the table gets a numbered
  // suffix.
  auto unique_name = [](const std::string& n) {
    char out[1000];
    if (!n.empty() && pj_pre_point_index(n.c_str()) >= 0) {
      (void)pj_unique_pre_point_name(n.c_str(), out);
      return std::string(out);
    }
    return n;
  };
  int last = -1;
  if (h < 0) {
    last = pj_new_pre_point(xyz, family, unique_name(written).c_str(), ident);
  } else {
    int nsec = df_n_sections(h);
    if (nsec < 0) {
      printer("domain error: %s", df_last_error());
      return fail(1);
    }
    for (int s = 0; s < nsec; ++s) {
      int first = 0, lastel = 0, type = 0;
      if (df_get_section(h, s, &first, &lastel, &type) != 0) {
        printer("domain error: %s", df_last_error());
        return fail(1);
      }
      // Sections of other types are passed over, and the break at the end of the loop body limits
      // the command to the first node section.
      if (type != NODE) continue;
      int count = lastel - first + 1;
      // Several nodes are several points: each takes its own name and none takes the one ident.
      for (int el = first; el <= lastel; ++el) {
        int buf[MAX_ELEMENT_NODES + 4];
        double loc[3];
        if (df_read_element_block(h, el, 1, buf) != NODE || df_read_nodes(h, buf[1], 1, loc) != 0) {
          printer("domain error: %s", df_last_error());
          return fail(1);
        }
        for (int k = 0; k < 3; ++k)
          if (!coordinate_fits_float(loc[k])) {
            const std::string from = entity + " from " + argv[1] + " node " + std::to_string(buf[1] + 1);
            const char axis[2] = {"xyz"[k], 0};
            return fail(refuse_coordinate(printer, from.c_str(), axis, loc[k], true, -1));
          }
        char own[1100];
        // Three nodes under the name probe become probe.0, probe.1 and probe.2, while a single
        // node keeps probe. Each result still goes through unique_name.
        if (count > 1 && !written.empty())
          std::snprintf(own, sizeof own, "%.989s.%d", written.c_str(), el - first);
        else
          std::snprintf(own, sizeof own, "%.999s", written.c_str());
        last = pj_new_pre_point(loc, family, unique_name(own).c_str(), count == 1 ? ident : -1);
      }
      break;
    }
    if (df_close(h) != 0) {
      h = -1;
      printer("domain error: %s", df_last_error());
      return 1;
    }
    h = -1;
  }
  (void)family_update_dimension(family, 0);
  // When no point was made, last is -1 and slot gives null, so no options are stored and no name
  // is recorded.
  if (pre_point* p = slot(last)) {
    p->height = height;
    p->height_ratio = height_ratio;
    p->size_ratio = size_ratio;
    p->family_defaults = defaults;
    p->dormant = static_cast<unsigned char>(dormant);
    p->protect = static_cast<unsigned char>(protect);
    // The pair is stored only with a positive value, the same condition write_pre_point uses to
    // write it.
    if (scobj[1] > 0) {
      p->scobj_version = scobj[0];
      p->scobj_value = scobj[1];
    }
    file_names().emplace(written, last);
  }
  return 0;
}

}  // namespace gridbrick
