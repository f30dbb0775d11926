// The curve list of the model, the common curve record, end links to prescribed points, the
// define_curve keyword with its unstruct_curve section and the curve writer.
#include "geometry/curve.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "geometry/curve_bunching.h"
#include "geometry/curve_kind.h"
#include "geometry/trim_loop.h"
#include "geometry/curve_projection.h"
#include "geometry/data_supply.h"
#include "geometry/domain_file_curves.h"
#include "geometry/model.h"
#include "geometry/model_entities.h"
#include "geometry/model_undo.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/topo_vertices.h"
#include "utils/gridbrick_error.h"
#include "utils/command_interp.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

// Maps the name a curve has in the file to the id it received, since the model may store it under
// another name. The map is made on first use and never deleted, so it stays usable while other
// statics are destroyed at exit.
std::unordered_map<std::string, int>& file_curve_names() {
  static auto* t = new std::unordered_map<std::string, int>();
  return *t;
}

// Takes the end off its vertex's list; false (and nothing changed) when it is not on the list.
bool splice_end(curve_record* c, int end) {
  pre_point* p = c->ends[end];
  if (!p) return true;
  // Each vertex heads a singly linked list threaded through curve ends: next[e] and next_index[e]
  // give the following curve and which of its ends is meant. A curve closed on one vertex is on
  // that list twice, so a node is matched by curve and end together.
  curve_record* prev = nullptr;
  int prev_end = -1;
  curve_record* cur = p->first_curve;
  int cur_end = p->first_curve_end;
  // An end index other than 0 or 1 stops the walk just as a null curve does, which keeps the
  // subscripts on next in range.
  while (cur && (cur_end == 0 || cur_end == 1)) {
    if (cur == c && cur_end == end) {
      if (prev) {
        prev->next[prev_end] = c->next[end];
        prev->next_index[prev_end] = c->next_index[end];
      } else {
        p->first_curve = c->next[end];
        p->first_curve_end = c->next_index[end];
      }
      c->ends[end] = nullptr;
      c->next[end] = nullptr;
      c->next_index[end] = -1;
      return true;
    }
    curve_record* n = cur->next[cur_end];
    int ne = cur->next_index[cur_end];
    prev = cur;
    prev_end = cur_end;
    cur = n;
    cur_end = ne;
  }
  return false;
}

// Unlike splice_end, this leaves the end cleared in every case: when the vertex's list does not
// hold it, only the curve's own fields are reset and the list is left alone.
void unlink_end(curve_record* c, int end) {
  if (!c->ends[end]) return;
  if (splice_end(c, end)) return;
  myprintf("curve not on linked list of end vertex\n");
  c->ends[end] = nullptr;
  c->next[end] = nullptr;
  c->next_index[end] = -1;
}

void hash_remove(model_entities* e, const curve_record* c) {
  if (!e || !e->curve_names || !c->name) return;
  auto it = e->curve_names->find(c->name);
  // Two curves can carry the same name while the table holds only one of them. Comparing the id
  // keeps the removal of one from dropping the other's entry.
  if (it != e->curve_names->end() && it->second == c->id) e->curve_names->erase(it);
}

}  // namespace

void curve_unlink_end(curve_record* c, int end) {
  if (c && (end == 0 || end == 1)) unlink_end(c, end);
}

curve_record::curve_record(int16_t kind) : curve_type(kind) {
  pj_model_changed();
  if (pj_model* m = pj_current_model()) m->sizes_changed = 1;
}

// The order matters: hash_remove needs both name and id, so it runs before the name is freed, and
// id is reset only after the slot has been emptied. A record that was never registered owns no
// slot, so the list and the live count stay untouched.
curve_record::~curve_record() {
  pj_model_changed();
  model_entities* e = pj_entities();
  // A registered curve may be a leaf of the model's curve trees; pieces of a curve's own tree are not.
  if (e && id >= 0 && id < static_cast<int>(e->curves.size()) && e->curves[static_cast<size_t>(id)] == this)
    pj_invalidate_curve_tree();
  hash_remove(e, this);
  proj_free(name);
  name = nullptr;
  proj_free(sizearray);
  sizearray = nullptr;
  for (int i = 0; i < 2; ++i) {
    proj_free(end_names[i]);
    end_names[i] = nullptr;
    // Ends that pj_delete_curve has already spliced out are null by now and are passed over.
    unlink_end(this, i);
  }
  curve_drop_coedges(this);
  // The slot is emptied, not erased, so the ids of other curves stay and a loop over the list can
  // delete as it goes.
  if (e && id >= 0 && id < static_cast<int>(e->curves.size()) && e->curves[static_cast<size_t>(id)] == this) {
    e->curves[static_cast<size_t>(id)] = nullptr;
    --e->n_live_curves;
  }
  curve_free_bunchings(this);
  id = -1;
  curve_type = -1;
  dscell_id = 0;
}

// The call is given both the new and the old number, so the field must be overwritten after it,
// not before.
void curve_record::set_family(int new_family) {
  family_move_entity(1, this, new_family, family);
  family = new_family;
}

// Null covers a missing model, an id out of range and the empty slot of a deleted curve, so
// callers need to test only the pointer.
curve_record* pj_curve(int id) {
  model_entities* e = pj_entities();
  if (!e || id < 0 || id >= static_cast<int>(e->curves.size())) return nullptr;
  return e->curves[static_cast<size_t>(id)];
}

int pj_curve_exists(int id) { return pj_curve(id) ? 1 : 0; }

// This is the number of slots, empty ones included; a loop up to it has to expect null from
// pj_curve.
int pj_n_curves() {
  model_entities* e = pj_entities();
  return e ? static_cast<int>(e->curves.size()) : 0;
}

// Registers a record under id, or at the end of the list when id is negative, and returns the id
// used. On -1 the record was not taken over and still belongs to the caller; a record that is
// already registered just gets its present id back.
int pj_add_curve(curve_record* record, const char* name, int id) {
  model_entities* e = pj_entities(1);
  GB_ASSERT(name != nullptr);
  if (record->id >= 0 && pj_curve(record->id) == record) {
    myprintf("this curve is already in the database\n");
    return record->id;
  }
  if (id < 0) id = static_cast<int>(e->curves.size());
  if (id < static_cast<int>(e->curves.size()) && e->curves[static_cast<size_t>(id)]) {
    myprintf("curve already exists in pj_new_curve_record\n");
    return -1;
  }
  // An id past the end fills the gap with nulls: id 7 in a list of 3 makes 8 slots, of which 3 to
  // 6 stay empty.
  if (id >= static_cast<int>(e->curves.size())) e->curves.resize(static_cast<size_t>(id) + 1, nullptr);
  pj_invalidate_curve_tree();
  e->curves[static_cast<size_t>(id)] = record;
  record->id = id;
  ++e->n_live_curves;
  // A name the record already carries is kept when it equals the requested one. Otherwise it is
  // dropped here and the block below stores the requested name, corrected if it is not valid.
  if (record->name && std::strcmp(record->name, name) != 0) {
    proj_free(record->name);
    record->name = nullptr;
  }
  if (!record->name) {
    char valid[1000];
    if (!pj_valid_name(1, name, valid)) {
      myprintf("new_curve_record: %s is not a valid name, changing to %s\n", name, valid);
      record->name = proj_strdup(valid);
    } else {
      record->name = proj_strdup(name);
    }
  }
  // The table is updated only if it exists, because pj_curve_index builds it from the list when
  // first needed. For a name used twice emplace keeps the earlier entry, so lookups go on finding
  // that curve.
  if (e->curve_names && !e->curve_names->emplace(record->name, id).second)
    myprintf("curve name %s appears twice!\n", record->name);
  curve_log_creation(id);
  return id;
}

int pj_curve_index(const char* name) {
  model_entities* e = pj_entities();
  if (!name || !e) return -1;
  // Built at the first lookup and from then on kept in step by pj_add_curve, set_curve_name and
  // the deletions. Slots are visited in order, so the lowest id wins for a repeated name.
  if (!e->curve_names) {
    e->curve_names = new std::unordered_map<std::string, int>();
    for (curve_record* c : e->curves)
      if (c && c->name) e->curve_names->emplace(c->name, c->id);
  }
  auto it = e->curve_names->find(name);
  if (it == e->curve_names->end()) return -1;
  // The entry is compared with the live record before its id is handed out, so a stale entry gives
  // -1 and not some other curve.
  curve_record* c = pj_curve(it->second);
  if (!c || !c->name || std::strcmp(c->name, name) != 0) {
    myprintf("curve hash table corrupt!\n");
    return -1;
  }
  return it->second;
}

static void unique_name(const char* base, char* out, const char* format) {
  char b[1000];
  // At most 989 characters of the base are kept, which leaves room for a dot and nine digits
  // within the 999 characters that are used. The out buffer must hold 1000 bytes.
  std::snprintf(b, 990, "%s", base ? base : "");
  // Counting starts at the number of slots: with 12 slots and the base "curve", the piece format
  // tries curve.12, then curve.13. Each candidate is passed through pj_valid_name before the
  // lookup, since the valid form is the one that gets stored.
  for (long n = pj_n_curves();; ++n) {
    char cand[1100], valid[1000];
    std::snprintf(cand, sizeof cand, format, b, n);
    cand[999] = 0;
    (void)pj_valid_name(1, cand, valid);
    if (pj_curve_index(valid) < 0) {
      std::snprintf(out, 1000, "%s", valid);
      return;
    }
  }
}

void pj_unique_curve_name(const char* base, char* out) { unique_name(base, out, "%s%ld"); }
void pj_unique_curve_piece_name(const char* base, char* out) { unique_name(base, out, "%s.%ld"); }

void pj_delete_curve(int id, int flag) {
  model_entities* e = pj_entities();
  if (!e || id < 0 || id >= static_cast<int>(e->curves.size())) {
    myprintf("curve id out of range in pj_delete_curve(%d)\n", id);
    return;
  }
  curve_record* c = e->curves[static_cast<size_t>(id)];
  if (!c) return;
  // With undo data the deletion is logged there, and clearing flag also keeps the slot at the end
  // of this function. Without it, flag selects the text log and allows the last slot to be
  // dropped.
  if (undo_data()) {
    curve_log_deletion(id, flag);
    flag = 0;
  } else if (flag) {
    curve_log_text_deletion(c);
  }
  // The entry goes here, where a missing one can be reported; hash_remove in the destructor then
  // finds nothing left to do.
  if (e->curve_names && c->name) {
    auto it = e->curve_names->find(c->name);
    if (it != e->curve_names->end() && it->second == id) e->curve_names->erase(it);
    else myprintf("could not find curve in name hash table\n");
  }
  pj_invalidate_curve_tree();
  curve_release_coedges(c);
  // The ends are taken off before the delete so that a vertex list without this curve can be
  // marked for undo, which the destructor does not do.
  for (int end = 0; end < 2; ++end) {
    if (!c->ends[end] || splice_end(c, end)) continue;
    // The destruction tries this end and the ones after it again.
    model_undo_mark("message", 0, 2, "\"curve end point was not created\"", "NOT_SET");
    break;
  }
  delete c;
  // Without undo the deleted last slot may go; with it every id stays.
  if (flag && id == static_cast<int>(e->curves.size()) - 1) e->curves.pop_back();
}

void pj_delete_all_curves() {
  model_entities* e = pj_entities();
  if (!e) return;
  pj_invalidate_curve_tree();
  // Each destructor empties its own slot and looks into curve_names, so the list may be cleared
  // and the table deleted only after this loop. Deleting an empty slot has no effect.
  for (size_t i = 0; i < e->curves.size(); ++i) delete e->curves[i];
  e->curves.clear();
  e->n_live_curves = 0;
  delete e->curve_names;
  e->curve_names = nullptr;
}

// Changes the name in the record and the table together. The undo log and hash_remove both work
// with the old name, so they come before it is freed. A name equal to the present one returns
// early, which also covers a caller that passes the record's own string.
void set_curve_name(curve_record* record, const char* name) {
  if (!record) {
    myprintf("curve id out of range in set_curve_name\n");
    return;
  }
  char valid[1000];
  if (!pj_valid_name(1, name, valid)) {
    myprintf("set_curve_name: %s is not a valid curve name changing to %s\n", name, valid);
    name = valid;
  }
  model_entities* e = pj_entities();
  if (record->name) {
    if (std::strcmp(record->name, name) == 0) return;
    if (record->id >= 0 && pj_curve(record->id) == record) curve_log_rename(record->id, record->name);
    hash_remove(e, record);
    proj_free(record->name);
  }
  record->name = proj_strdup(name);
  if (e && e->curve_names && record->id >= 0) e->curve_names->emplace(record->name, record->id);
}

const char* pj_curve_name(int id) {
  curve_record* c = pj_curve(id);
  return c ? c->name : nullptr;
}
int pj_curve_family(int id) {
  curve_record* c = pj_curve(id);
  return c ? c->family : -1;
}
int pj_curve_type(int id) {
  curve_record* c = pj_curve(id);
  return c ? c->curve_type : -1;
}
float pj_curve_max_size(int id) {
  curve_record* c = pj_curve(id);
  return c ? c->max_size : -1.0f;
}

int pj_curve_end_vertex(int id, int end) {
  curve_record* c = pj_curve(id);
  if (!c || end < 0 || end > 1 || !c->ends[end]) return -1;
  return c->ends[end]->id;
}

// Returns 0 on success, 1 for no such curve, 2 for an end other than 0 or 1, 3 for an end already
// linked and 4 for no such point. A linked end must be unset first, since its single next pointer
// cannot serve two lists.
int pj_set_curve_end(int id, int end, int point) {
  curve_record* c = pj_curve(id);
  if (!c) return 1;
  if (end < 0 || end > 1) {
    myprintf("end value is out of range\n");
    return 2;
  }
  if (c->ends[end]) {
    myprintf("curve end is already set!\n");
    return 3;
  }
  pre_point* p = pj_pre_point(point);
  if (!p) return 4;
  // The end becomes the new head of the vertex's list, so the old head has to be saved in next
  // before it is overwritten.
  c->next[end] = p->first_curve;
  c->next_index[end] = p->first_curve_end;
  p->first_curve = c;
  p->first_curve_end = end;
  c->ends[end] = p;
  return 0;
}

int pj_unset_curve_end(int id, int end) {
  curve_record* c = pj_curve(id);
  if (!c) return 1;
  if (end < 0 || end > 1) {
    myprintf("end value is out of range\n");
    return 2;
  }
  // The stored name goes as well; otherwise the next pj_resolve_curve_ends would link the end
  // again.
  proj_free(c->end_names[end]);
  c->end_names[end] = nullptr;
  unlink_end(c, end);
  return 0;
}

// Links the ends that are known by name only. An end whose point does not exist yet keeps its
// name, so the call can be repeated after more points have been added.
void pj_resolve_curve_ends() {
  for (int i = 0; i < pj_n_curves(); ++i) {
    curve_record* c = pj_curve(i);
    if (!c) continue;
    for (int end = 0; end < 2; ++end) {
      if (c->ends[end] || !c->end_names[end]) continue;
      int p = pj_pre_point_index(c->end_names[end]);
      if (p >= 0) (void)pj_set_curve_end(i, end, p);
    }
  }
}

void pj_swap_reversed_curve_ends() {
  for (int i = 0; i < pj_n_curves(); ++i) {
    curve_record* c = pj_curve(i);
    if (!c || c->curve_type != PARAMETRIC_CURVE || !c->ends[0] || !c->ends[1]) continue;
    int n = 0;
    const double* pts = nullptr;
    const double* tans = nullptr;
    pj_curve_end_points(i, &n, &pts, &tans);
    if (n < 2 || !pts) continue;
    auto dist = [](const double* a, const double* b) {
      return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    };
    const double* v0 = c->ends[0]->location;
    const double* v1 = c->ends[1]->location;
    // Compares the total distance with the vertices exchanged and as linked. For a curve from
    // (0,0,0) to (1,0,0) whose first vertex is at (1,0,0) and second at (0,0,0), crossed is 0 and
    // straight is 2, so they are swapped. Narrowing to float hides tiny rounding differences, and
    // a tie leaves the ends alone.
    const float crossed = static_cast<float>(dist(pts, v1) + dist(pts + 3, v0));
    const float straight = static_cast<float>(dist(pts + 3, v1) + dist(pts, v0));
    if (!(crossed < straight)) continue;
    pre_point* p0 = c->ends[0];
    pre_point* p1 = c->ends[1];
    myprintf("endpoints %s, %s on curve %s seem reversed, switching endpoints\n", p0->name ? p0->name : "",
             p1->name ? p1->name : "", c->name ? c->name : "");
    // Both ends come off first because pj_set_curve_end refuses an end that is still linked. The
    // vertices were saved in p0 and p1 since unlinking clears the fields.
    unlink_end(c, 0);
    unlink_end(c, 1);
    (void)pj_set_curve_end(i, 0, p1->id);
    (void)pj_set_curve_end(i, 1, p0->id);
  }
}

void pj_clear_curve_sizes() {
  for (int i = 0; i < pj_n_curves(); ++i) {
    curve_record* c = pj_curve(i);
    if (!c) continue;
    // The same value the parser stores for "inf", so it stands for no size limit.
    c->max_size = 1e10f;
    c->dev = 0.0f;
    proj_free(c->sizearray);
    c->sizearray = nullptr;
    if (const curve_kind_ops* k = curve_kind_of(c); k && k->clear_sizes) k->clear_sizes(c);
  }
  if (sub_curve* tree = pj_model_curve_tree()) sub_curve_reset_minsize(tree);
}

mesh_curve* pj_mesh_curve(int id, int drop_search) {
  curve_record* c = pj_curve(id);
  if (!c) {
    myprintf("no such curve found\n");
    return nullptr;
  }
  if (c->curve_type != MESH_CURVE) {
    myprintf("dest curve must be unstructured\n");
    return nullptr;
  }
  // The cast is valid only because curve_type has just been checked.
  auto* m = static_cast<mesh_curve*>(c);
  if (drop_search) mesh_curve_free_search(m);
  return m;
}

int pj_organize_new_curve(int id) {
  curve_record* c = pj_curve(id);
  if (!c) return 0;
  const curve_kind_ops* k = curve_kind_of(c);
  return k && k->organize ? k->organize(c) : 0;
}

// ---- writer ----------------------------------------------------------------------------------

void write_curve(const curve_record* c, FILE* f, int ident, int version) {
  if (!c) return;
  const curve_kind_ops* kind = curve_kind_of(c);
  if (kind && kind->write_skips && kind->write_skips(c)) return;
  std::fputs("define_curve", f);
  // A set bit marks a value that came from the family. Such a value is left off the line, and
  // curve_keyword clears the same bit when the line gives the value itself.
  uint32_t in = c->inherited;
  if (c->height > 0 && !(in & 0x2)) std::fprintf(f, " height %.8g", double(c->height));
  if (c->dev > 0 && !(in & 0x40)) std::fprintf(f, " dev %.8g", double(c->dev));
  if (c->min_size > 0 && !(in & 0x20)) std::fprintf(f, " min %.8g", double(c->min_size));
  // Below version 42 there is a single ratio word, so only one of the two values can be written,
  // and size_ratio goes first when both qualify. On reading, that word sets both.
  if (version >= 42) {
    if (c->size_ratio > 0 && !(in & 0x4)) std::fprintf(f, " size_ratio %.8g", double(c->size_ratio));
    if (c->height_ratio > 0 && !(in & 0x8)) std::fprintf(f, " height_ratio %.8g", double(c->height_ratio));
  } else if (c->size_ratio > 0 && !(in & 0x4)) {
    std::fprintf(f, " ratio %.8g", double(c->size_ratio));
  } else if (c->height_ratio > 0 && !(in & 0x8)) {
    std::fprintf(f, " ratio %.8g", double(c->height_ratio));
  }
  if (c->width > 0 && !(in & 0x10)) std::fprintf(f, " width %d", c->width);
  if (version >= 110 && c->nlayers != 0 && !(in & 0x80)) std::fprintf(f, " nlayers %d", c->nlayers);
  if (version >= 161 && c->prism_height_limit > 0 && !(in & 0x100))
    std::fprintf(f, " prism_height_limit %.8g", double(c->prism_height_limit));
  if (version >= 161 && c->law != -1 && !(in & 0x200)) std::fprintf(f, " law %d", c->law);
  std::fprintf(f, " family %s", family_name(c->family));
  if (!(in & 0x1) && c->max_size >= 0) std::fprintf(f, " tetra_size %.8g", double(c->max_size));
  if (c->name && *c->name) std::fprintf(f, " name %s", c->name);
  for (int end = 0; end < 2; ++end)
    if (c->ends[end] && c->ends[end]->name && *c->ends[end]->name)
      std::fprintf(f, " vertex%d %s", end + 1, c->ends[end]->name);
  if (c->dormant) std::fputs(" dormant", f);
  if (ident) std::fprintf(f, " ident %d", c->id);
  if (c->protect) std::fputs(" protect", f);
  if (c->hard_size) std::fputs(" hard_size", f);
  if (version > 130 && c->dscell_id) std::fprintf(f, " dscell_id %u", c->dscell_id);
  if (version >= 170 && c->scobj_value > 0) std::fprintf(f, " scobj_id %d %d", c->scobj_version, c->scobj_value);
  std::fputc('\n', f);
  // The section has to follow the keyword line, because read_curve_data takes the curve type from
  // the next line it reads. The bunchings come after it.
  if (kind && kind->write_section) kind->write_section(c, f);
  else kind_not_implemented("curve_record::internal_write");
  curve_write_bunchings(c, f, version);
}

// ---- the keyword -----------------------------------------------------------------------------

int file_curve_name_lookup(const char* name) {
  if (!name) return -1;
  auto it = file_curve_names().find(name);
  return it == file_curve_names().end() ? -1 : it->second;
}

// Without this, names from an earlier read would keep their old ids, because emplace in
// read_curve_data never replaces an entry.
void file_curve_names_reset() { file_curve_names().clear(); }

namespace {

// Holds the values of the keyword line before any record exists. A negative ident lets
// pj_add_curve choose the id, law -1 means not set and 1e10 means no size limit. name points into
// the argument array and lives no longer than that.
struct curve_options {
  float max_size = 1e10f, height = 0, dev = 0, min = 0, size_ratio = 0, height_ratio = 0, width = 0,
        height_limit = 0;
  int nlayers = 0, law = -1, family = 0, ident = -1, dormant = 0, protect = 0, hard_size = 0;
  unsigned dscell = 0;
  int scobj[2] = {0, 0};
  uint32_t inherited = 0;
  const char* name = nullptr;
  std::string vertex[2];
};

bool parse_size_value(const char* text, float* out) {
  if (!text) return false;
  if (std::strcmp(text, "inf") == 0) {
    *out = 1e10f;
    return true;
  }
  char* end = nullptr;
  // Only a word that does not start with a number fails; text after the number is ignored.
  double v = std::strtod(text, &end);
  if (end == text) return false;
  *out = static_cast<float>(v);
  return true;
}

int family_word(const char* w, printer_fn printer) {
  // A word that is a number to its last character is the family number itself. Something like 12a,
  // where strtol stops early, is looked up as a name.
  char* end = nullptr;
  long v = std::strtol(w, &end, 10);
  if (end != w && *end == 0) return static_cast<int>(v);
  return family_number(w, printer, 1);
}

void usage(const char* cmd, printer_fn printer) {
  printer("Usage: %s [tetra_size %%d] [name %%s] [family %%d] ", cmd);
  printer("[width %%d] [nlayers %%d] [ratio %%f] [min %%f] [dev %%f] (data on following lines)");
}

}  // namespace

namespace {

// Numbers missing (the file ends) or unreadable in the data: where the next keyword starts is lost,
// so the whole read fails rather than parse the rest of the section as commands.
int data_section_broken(printer_fn printer, const char* name) {
  printer("the data section of curve %s is truncated or unreadable\n", name ? name : "");
  return -3;
}

}  // namespace

// Reads n points and m index pairs and returns the id of the new curve. -1 means that no curve was
// made or entered, -2 that the definition cannot be used, and -3 that the data broke off.
int read_unstruct_curve(FILE* input, printer_fn printer, int n, int m, const char* name, int create, int id) {
  FileDataSupply supply(input);
  // A curve without edges, or one that is only parsed, still has its numbers read through so that
  // the file stands at the next keyword. The int64_t loop counts keep 3 * n and 2 * m from
  // overflowing.
  if (m < 1 || !create) {
    float v;
    for (int64_t i = 0; i < 3 * int64_t(n); ++i)
      if (supply.read_float(&v) != 0) {
        printer("error scanning point coordinates of curve %s\n", name ? name : "");
        return data_section_broken(printer, name);
      }
    int k;
    for (int64_t i = 0; i < 2 * int64_t(m); ++i)
      if (supply.read_int(&k) != 0) {
        printer("error scaning segment indices\n");
        return data_section_broken(printer, name);
      }
    return -1;
  }
  // The numbers are read before the record is made, grown as they arrive: a count beyond the
  // data fails at its end, not in an allocation.
  std::vector<float> xyz;
  for (int64_t i = 0; i < 3 * int64_t(n); ++i) {
    float v = 0.0f;
    if (supply.read_float(&v) != 0) {
      printer("error scanning point coordinates of curve %s\n", name ? name : "");
      return data_section_broken(printer, name);
    }
    xyz.push_back(v);
  }
  std::vector<int> edges;
  for (int i = 0; i < m; ++i) {
    int a, b;
    if (supply.read_int(&a) != 0 || supply.read_int(&b) != 0) {
      printer("error scaning segment indices\n");
      return data_section_broken(printer, name);
    }
    // Indices are checked here: an edge outside the point list would be read out of bounds later.
    if (a < 0 || b < 0 || a >= n || b >= n) {
      printer("point index out of range\n");
      return -2;
    }
    // An edge from a point to itself is dropped and reading goes on, so fewer than m edges may
    // remain; kept holds the count that is then stored.
    if (a == b) {
      printer("degenerate edge in definition of curve %s\n", name);
      continue;
    }
    edges.push_back(a);
    edges.push_back(b);
  }
  auto* c = new mesh_curve(n, m);
  if (!xyz.empty()) std::memcpy(c->pnts, xyz.data(), sizeof(float) * xyz.size());
  const int kept = static_cast<int>(edges.size() / 2);
  if (!edges.empty()) std::memcpy(c->root.edges, edges.data(), sizeof(int) * edges.size());
  c->root.n_edges = kept;
  // Two points at exactly the same place would make a curve of no length, so the record is dropped
  // before it is registered.
  if (n == 2 && c->pnts[0] == c->pnts[3] && c->pnts[1] == c->pnts[4] && c->pnts[2] == c->pnts[5]) {
    printer("curve %s is completely degenerated\n", name);
    delete c;
    return -2;
  }
  // Edges of no length against the coordinates' size go, with the points only they used.
  mesh_curve_compact(c, 0);
  if (c->root.n_edges == 0) {
    printer("curve %s is completely degenerated\n", name);
    delete c;
    return -2;
  }
  mesh_curve_set_box(c);
  int entered = pj_add_curve(c, name, id);
  // A refused record (its id taken) is not the model's: it goes here.
  if (entered < 0) delete c;
  return entered;
}

namespace {

// Returns 0 when reading can go on, 1 for an error that the caller reports and reads past, and 2
// when the place in the file is lost. The first word of the data line selects the reader for the
// kind of curve.
int read_curve_data(FILE* input, printer_fn printer, curve_options& o, int define) {
  char line[1001];
  if (!comment_fgets(line, sizeof line, input)) {
    printer("error reading type");
    return 1;
  }
  char* words[10];
  int nw = break_line(line, words, 10);
  if (nw < 1) {
    printer("error reading type");
    return 1;
  }
  std::string written = o.name ? o.name : "";
  char name[1000];
  std::snprintf(name, sizeof name, "%s", written.c_str());
  // written keeps the spelling of the file while name becomes the one for the model. If edge is
  // already taken, the new curve may be called edge.12, and file_curve_names then leads from edge
  // to its id. A parse without definition leaves names alone.
  if (define) {
    if (written.empty()) pj_unique_curve_piece_name("curve", name);
    else if (pj_curve_index(name) >= 0) pj_unique_curve_piece_name(written.c_str(), name);
  }
  int id = -1;
  const curve_kind_ops* kind = curve_kind_of_section(words[0]);
  if (!kind || !kind->read_section) {
    printer("unrecognized curve type: %s", words[0]);
    return 1;
  }
  id = kind->read_section(input, printer, nw, words, name, define, o.ident);
  // -3 ends the read and -2 is an error the caller may read past. Any other negative result means
  // that no curve is there to fill in, and it does not count as an error here; a parse-only read
  // ends this way.
  if (id == -3) return 2;
  if (id == -2) return 1;
  if (id < 0) return 0;
  file_curve_names().emplace(written, id);
  if (!define) return 0;
  curve_record* c = pj_curve(id);
  if (!c) {
    printer("error defining curve %s", name);
    return 1;
  }
  // The vertices are kept as names at this point; pj_resolve_curve_ends turns them into links.
  for (int end = 0; end < 2; ++end)
    if (!o.vertex[end].empty()) c->end_names[end] = proj_strdup(o.vertex[end].c_str());
  c->set_family(o.family);
  c->set_max_size(o.max_size);
  // The width is read as a float and cut to a whole number, so 2.7 gives 2.
  c->width = static_cast<int>(o.width);
  c->size_ratio = o.size_ratio;
  c->height_ratio = o.height_ratio;
  c->nlayers = o.nlayers;
  c->height = o.height;
  if (o.name) set_curve_name(c, name);
  c->min_size = c->natural_size = o.min;
  c->law = o.law;
  c->dev = o.dev;
  c->prism_height_limit = o.height_limit;
  c->dormant = static_cast<uint8_t>(o.dormant);
  c->protect = static_cast<uint8_t>(o.protect);
  c->hard_size = static_cast<uint8_t>(o.hard_size);
  c->inherited = o.inherited;
  // A reference curve already holds its CAD id.
  if (o.dscell) c->dscell_id = o.dscell;
  c->scobj_version = o.scobj[0];
  c->scobj_value = o.scobj[1];
  // The finishing step of the curve's kind runs only now, so that it finds the common fields
  // filled in.
  if (const curve_kind_ops* k = curve_kind_of(c); k && k->finish_definition) k->finish_definition(c);
  (void)family_update_dimension(o.family, 1);
  return 0;
}

// The common body of define_curve_command, define_curve_replay and define_curve_parse_only. A
// fixed_ident of 0 or more overrides any ident on the line; define 0 reads the text without making
// a curve.
int curve_keyword(int argc, char** argv, FILE* input, printer_fn printer, int define, int fixed_ident = -1) {
  if (argc == 0) {
    printer("define a curve\n");
    return 1;
  }
  const char* cmd = argc > 0 && argv ? argv[0] : "define_curve";
  if (argc < 0) {
    usage(cmd, printer);
    return 1;
  }
  curve_options o;
  // This first pass looks only for the family, so that its values are in place before the other
  // options are read and can be overridden wherever they stand on the line. The word after name is
  // skipped, so a curve called family is not mistaken for the option.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "name") == 0) {
      ++i;
    } else if (std::strcmp(argv[i], "family") == 0) {
      if (i + 1 >= argc) {
        usage(cmd, printer);
        return 1;
      }
      o.family = family_word(argv[i + 1], printer);
      if (o.family < 0) o.family = 0;
      if (o.family != 0) {
        double ts, hg, ra, hr, wi, mi, de, hl;
        int nl, law;
        unsigned mask = 0;
        family_meshing_params(o.family, &ts, &hg, &ra, &hr, &wi, &nl, &mi, &de, &hl, &law, &mask);
        o.max_size = static_cast<float>(ts);
        o.size_ratio = static_cast<float>(ra);
        o.width = static_cast<float>(wi);
        o.min = static_cast<float>(mi);
        o.dev = static_cast<float>(de);
        o.height_limit = static_cast<float>(hl);
        o.law = law;
        o.inherited = mask;
        // The mask tells which values the family really provides. Without the matching bit the
        // size goes back to no limit and the law to not set.
        if (!(mask & 0x1)) o.max_size = 1e10f;
        if (!(mask & 0x200)) o.law = -1;
      }
      break;
    }
  }
  auto bad = [&](int at) {
    printer("error parsing:");
    for (int j = 0; j < argc; ++j) printer(j == at ? " >>>%s<<<" : " %s", argv[j]);
    printer("\n");
    usage(cmd, printer);
    return 1;
  };
  for (int i = 1; i < argc; ++i) {
    const char* w = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    // On success this clears the inherited bits, which makes the value the curve's own, and steps
    // over the value word. A missing or unreadable value leaves the index where it is and ends in
    // the usage text.
    auto size_opt = [&](float* field, uint32_t bits) {
      if (!parse_size_value(v, field)) return false;
      o.inherited &= ~bits;
      ++i;
      return true;
    };
    bool ok = true;
    if (std::strcmp(w, "name") == 0) {
      ok = v != nullptr;
      o.name = v;
      ++i;
    } else if (std::strcmp(w, "family") == 0) {
      ok = v != nullptr;
      ++i;
    } else if (std::strcmp(w, "tetra_size") == 0) {
      float s;
      ok = parse_size_value(v, &s);
      if (ok) {
        if (s >= 0) o.inherited &= ~0x1u;
        // A size of 0 or less is stored as 1e10, the value for no limit.
        o.max_size = s <= 0 ? 1e10f : s;
        ++i;
      }
    } else if (std::strcmp(w, "height") == 0) {
      ok = size_opt(&o.height, 0x2);
    } else if (std::strcmp(w, "dev") == 0) {
      ok = size_opt(&o.dev, 0x40);
    } else if (std::strcmp(w, "min") == 0) {
      ok = size_opt(&o.min, 0x20);
    } else if (std::strcmp(w, "size_ratio") == 0) {
      ok = size_opt(&o.size_ratio, 0x4);
    } else if (std::strcmp(w, "height_ratio") == 0) {
      ok = size_opt(&o.height_ratio, 0x8);
    } else if (std::strcmp(w, "ratio") == 0) {
      // One word sets both ratios, hence the bits 0x4 and 0x8 together. It is the form that
      // write_curve uses below version 42.
      ok = size_opt(&o.size_ratio, 0xc);
      o.height_ratio = o.size_ratio;
    } else if (std::strcmp(w, "width") == 0) {
      ok = v && std::sscanf(v, "%g", &o.width) == 1;
      o.inherited &= ~0x10u;
      ++i;
    } else if (std::strcmp(w, "nlayers") == 0) {
      ok = v && std::sscanf(v, "%d", &o.nlayers) == 1;
      o.inherited &= ~0x80u;
      ++i;
    } else if (std::strcmp(w, "prism_height_limit") == 0) {
      ok = v && std::sscanf(v, "%g", &o.height_limit) == 1;
      o.inherited &= ~0x100u;
      ++i;
    } else if (std::strcmp(w, "law") == 0) {
      ok = v && std::sscanf(v, "%d", &o.law) == 1;
      o.inherited &= ~0x200u;
      ++i;
    } else if (std::strncmp(w, "vertex", 6) == 0) {
      int end = std::strcmp(w, "vertex1") == 0 ? 0 : std::strcmp(w, "vertex2") == 0 ? 1 : -1;
      ok = end >= 0 && v != nullptr;
      if (ok) {
        // If the point was read from a file, its name in the model is used, which may differ from
        // the written one. Otherwise the word itself is kept and can still be matched by
        // pj_resolve_curve_ends.
        int p = pj_file_point_index(v);
        const char* pn = p >= 0 && pj_pre_point(p) ? pj_pre_point_name(p) : v;
        o.vertex[end] = pn;
        ++i;
      }
    } else if (std::strcmp(w, "ident") == 0) {
      ok = v && std::sscanf(v, "%d", &o.ident) == 1;
      ++i;
    } else if (std::strcmp(w, "dscell_id") == 0) {
      ok = v && std::sscanf(v, "%u", &o.dscell) == 1;
      ++i;
    } else if (std::strcmp(w, "scobj_id") == 0) {
      if (!v || std::sscanf(v, "%d", &o.scobj[0]) != 1) {
        printer("error scanning scobj_id_version of curve");
        return 1;
      }
      // Two values follow this word, so the second stands at i + 2 and the index moves on by two.
      if (i + 2 >= argc || std::sscanf(argv[i + 2], "%d", &o.scobj[1]) != 1) {
        printer("error scanning scobj_id_value of curve");
        return 1;
      }
      i += 2;
    } else if (std::strcmp(w, "dormant") == 0) {
      o.dormant = 1;
    } else if (std::strcmp(w, "protect") == 0) {
      o.protect = 1;
    } else if (std::strcmp(w, "hard_size") == 0) {
      o.hard_size = 1;
    } else {
      return bad(i);
    }
    if (!ok) {
      usage(cmd, printer);
      return 1;
    }
  }
  if (fixed_ident >= 0) o.ident = fixed_ident;
  const int r = read_curve_data(input, printer, o, define);
  // A curve whose geometry cannot be had (a reference curve without its CAD system) fails the read.
  if (r == 2) return 1;
  // The error has been reported and the command still returns 0, so that whoever reads the file
  // goes on to the next keyword.
  if (r != 0) printer("\nattempting to continue parsing\n");
  return 0;
}

int g_replay_ident = -1;

}  // namespace

void set_curve_replay_ident(int id) { g_replay_ident = id; }

// set_curve_replay_ident has to be called first, since a negative id counts as failure. Success is
// 2 here, not the 0 of define_curve_command. An argc of 0 or less goes straight through for the
// help or usage text.
int define_curve_replay(int argc, char** argv, FILE* input, printer_fn printer) {
  if (argc <= 0) return curve_keyword(argc, argv, input, printer, 1);
  if (g_replay_ident < 0 || curve_keyword(argc, argv, input, printer, 1, g_replay_ident) != 0) {
    std::fprintf(stderr, "Error in recreating the curve Id:%d\n", g_replay_ident);
    return 1;
  }
  return 2;
}

int define_curve_command(int argc, char** argv, FILE* input, printer_fn printer) {
  return curve_keyword(argc, argv, input, printer, 1);
}

int define_curve_parse_only(int argc, char** argv, FILE* input, printer_fn printer) {
  return curve_keyword(argc, argv, input, printer, 0);
}

// ---- organisation ----------------------------------------------------------------------------

int organized(mesh_curve* c, int allow_closed) {
  // Renumbers the curve so that edge i joins points i and i + 1. The result is 1 on success and 0
  // when the edges do not form a single chain, or a single loop where allow_closed permits it.
  int n = c->n_pnts, m = c->root.n_edges;
  int* E = c->root.edges;
  if (!(n == m + 1 || (allow_closed && n == m))) return 0;
  bool ordered = true;
  // A curve already in order returns without any copying. That includes a loop opened by an
  // earlier call, which has m + 1 points, the last repeating the first.
  for (int i = 0; i < m && ordered; ++i) ordered = E[2 * i] == i && E[2 * i + 1] == i + 1;
  if (ordered) return 1;
  std::vector<int> count(static_cast<size_t>(n), 0);
  for (int i = 0; i < 2 * m; ++i) {
    if (E[i] < 0 || E[i] >= n) return 0;
    ++count[static_cast<size_t>(E[i])];
  }
  // k counts points used by one edge end and S is the first of them; x counts points that are
  // unused or where edges branch. A chain has k 2 and x 0, a loop has both 0.
  int k = 0, x = 0, S = -1;
  for (int i = 0; i < n; ++i) {
    if (count[static_cast<size_t>(i)] == 1) {
      ++k;
      if (S < 0) S = i;
    } else if (count[static_cast<size_t>(i)] != 2) {
      ++x;
    }
  }
  // The walk runs on copies so that a failure leaves the curve as it was.
  std::vector<int> edges(E, E + 2 * m);
  int npts = n;
  bool closed = allow_closed && k == 0;
  if (!closed) {
    if (k != 2 || x != 0) return 0;
  } else {
    if (x != 0 || n != m || m < 1) return 0;
    // The loop is cut at S by giving its second use the new number n. The triangle (0,1), (1,2),
    // (2,0) becomes (0,1), (1,2), (2,3), a chain that the walk below handles like any other.
    S = edges[0];
    npts = n + 1;
    for (int i = 1; i < m; ++i) {
      if (edges[2 * static_cast<size_t>(i)] == S) {
        edges[2 * static_cast<size_t>(i)] = n;
        break;
      }
      if (edges[2 * static_cast<size_t>(i) + 1] == S) {
        edges[2 * static_cast<size_t>(i) + 1] = n;
        break;
      }
    }
  }
  // Edges at each point in edge order; the walk takes the first unused one at the current point.
  std::vector<int> start(static_cast<size_t>(npts) + 1, 0), at(2 * static_cast<size_t>(m));
  for (int i = 0; i < 2 * m; ++i) ++start[static_cast<size_t>(edges[static_cast<size_t>(i)]) + 1];
  for (int p = 0; p < npts; ++p) start[static_cast<size_t>(p) + 1] += start[static_cast<size_t>(p)];
  // fill starts at the beginning of each point's group in at and has reached the group's end once
  // at is filled. The walk then uses it as the fixed end while start moves forward as the cursor.
  std::vector<int> fill(start.begin(), start.end() - 1);
  for (int i = 0; i < m; ++i)
    for (int e = 0; e < 2; ++e) {
      int p = edges[2 * static_cast<size_t>(i) + static_cast<size_t>(e)];
      at[static_cast<size_t>(fill[static_cast<size_t>(p)]++)] = i;
    }
  std::vector<char> used(static_cast<size_t>(m), 0);
  std::vector<int> order;
  order.reserve(static_cast<size_t>(m) + 1);
  order.push_back(S);
  int cur = S;
  for (int step = 0; step < m; ++step) {
    int found = -1;
    int& cursor = start[static_cast<size_t>(cur)];
    int end = fill[static_cast<size_t>(cur)];
    while (cursor < end && used[static_cast<size_t>(at[static_cast<size_t>(cursor)])]) ++cursor;
    if (cursor < end) found = at[static_cast<size_t>(cursor)];
    // The counts alone do not prove that the edges hang together. An edge 0-1 beside a triangle
    // 2-3-4 has 5 points, 4 edges, k 2 and x 0, but the walk gets stuck at point 1 after one step
    // and nothing has been changed yet.
    if (found < 0) return 0;
    int a = edges[2 * static_cast<size_t>(found)], b = edges[2 * static_cast<size_t>(found) + 1];
    used[static_cast<size_t>(found)] = 1;
    cur = a == cur ? b : a;
    order.push_back(cur);
  }
  // Success: points, sizes and edges take the chain order together.
  auto src = [&](int p) { return p == n ? S : p; };
  float* np = static_cast<float*>(proj_malloc(sizeof(float) * 3 * static_cast<uint64_t>(npts)));
  float* ns = c->sizearray ? static_cast<float*>(proj_malloc(sizeof(float) * static_cast<uint64_t>(npts))) : nullptr;
  for (int j = 0; j < npts; ++j) {
    // Number n occurs only in an opened loop and stands for S, so the first point and its size are
    // copied again at the end.
    int s = src(order[static_cast<size_t>(j)]);
    for (int q = 0; q < 3; ++q) np[3 * j + q] = c->pnts[3 * s + q];
    if (ns) ns[j] = c->sizearray[s];
  }
  proj_free(c->pnts);
  c->pnts = np;
  if (ns) {
    proj_free(c->sizearray);
    c->sizearray = ns;
  }
  c->n_pnts = npts;
  for (int i = 0; i < m; ++i) {
    E[2 * i] = i;
    E[2 * i + 1] = i + 1;
  }
  // The point numbers have changed, so what was derived from the old order is dropped.
  mesh_curve_free_search(c);
  mesh_curve_clear_end_points(c);
  return 1;
}

}  // namespace gridbrick
