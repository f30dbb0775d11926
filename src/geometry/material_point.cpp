// Material points of the model: creation under unique names, lookup, families, deletion, the
// keyword and the writer line.
#include "geometry/material_point.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "geometry/bodies.h"
#include "geometry/data_supply.h"
#include "geometry/model.h"
#include "geometry/model_undo.h"
#include "geometry/proj_malloc.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

// An index can be in range and still have no record, because deletion leaves a null entry in the
// array. A missing model, an index out of range and an emptied entry all come back as null here,
// so callers need one test.
material_point_record* slot(int i) {
  pj_model* m = pj_current_model();
  if (!m || i < 0 || i >= m->n_material_points) return nullptr;
  return m->material_points[i];
}

// Reads the leading decimal integer of a word. Text after the digits is ignored, so "12abc" gives
// 12. A word that does not start with a number returns false and leaves out untouched, which lets
// the keyword code try it as a family name.
bool read_int_word(const char* w, int* out) {
  if (!w) return false;
  char* end = nullptr;
  long v = std::strtol(w, &end, 10);
  // The lower bound is spelled as a difference because 2147483648 does not fit a 32-bit long.
  if (end == w || v < -2147483647L - 1 || v > 2147483647L) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

// The point reading wins: an index with a live record is returned unchanged. Otherwise, and when
// the body and point counts differ, it is tried as a body index. A result of 0 or more therefore
// names a filled slot, which the callers rely on when they use slot(r) without a null test.
int pj_resolve_material_point(int i) {
  if (slot(i)) return i;
  // An index past the points may name a body: its material point stands for it.
  if (pj_n_solids() != pj_n_material_points()) {
    const int p = pj_body_get_matlpoint(i);
    if (slot(p)) return p;
  }
  myprintf("material point index out of range\n");
  return -1;
}

// Counts slots, emptied ones included, so this is the upper bound for a loop over indices and can
// exceed the number of live points.
int pj_n_material_points() {
  pj_model* m = pj_current_model();
  return m ? m->n_material_points : 0;
}

int pj_material_point_exists(int i) { return slot(i) != nullptr; }

// Linear search with an exact, case-sensitive compare. Emptied slots and points without a name are
// passed over.
int pj_material_point_index(const char* name) {
  pj_model* m = pj_current_model();
  if (!m || !name) return -1;
  for (int i = 0; i < m->n_material_points; ++i) {
    material_point_record* r = m->material_points[i];
    if (r && r->name && std::strcmp(r->name, name) == 0) return i;
  }
  return -1;
}

// The output is zeroed first, so each failing path hands back the origin instead of leaving the
// caller's values.
void pj_material_point_location(int i, float* out) {
  out[0] = out[1] = out[2] = 0.0f;
  if (!pj_model_exists()) return;
  int r = pj_resolve_material_point(i);
  if (r < 0) return;
  material_point_record* p = slot(r);
  for (int k = 0; k < 3; ++k) out[k] = p->location[k];
}

// An emptied slot gives -1, while a missing model or an index out of range gives 0. Body indices
// are not resolved here, unlike in pj_material_point_location.
int pj_material_point_family(int i) {
  pj_model* m = pj_current_model();
  if (!m) return 0;
  if (i < 0 || i >= m->n_material_points) {
    std::fputs("material point index out of range\n", stderr);
    return 0;
  }
  return m->material_points[i] ? m->material_points[i]->family : -1;
}

int pj_get_material_point_family(int i) { return pj_material_point_family(i); }

void pj_set_material_point_family(int i, int family) {
  if (!pj_model_exists()) return;
  int r = pj_resolve_material_point(i);
  if (r < 0) return;
  material_point_record* p = slot(r);
  // The table entry moves while the record still holds its old family, because the call needs both
  // the new and the old number.
  family_move_entity(3, p, family, p->family);
  p->family = family;
}

// The text belongs to the record and is freed with it. An index in range whose slot is empty
// returns null without being tried as a body index.
const char* pj_material_point_name(int i) {
  pj_model* m = pj_current_model();
  if (!m) return nullptr;
  if (i < 0 || i >= m->n_material_points) {
    // A body index stands for the body's point.
    const int p = pj_body_get_matlpoint(i);
    if (p < 0 || p >= m->n_material_points) {
      std::fputs("material point index out of range\n", stderr);
      return nullptr;
    }
    i = p;
  }
  return m->material_points[i] ? m->material_points[i]->name : nullptr;
}

int pj_n_material_points_in_family(int family, int first_only) {
  pj_model* m = pj_current_model();
  if (!m) return 0;
  // Positive families are answered by the family table, and first_only has no effect on them. For
  // zero and negative numbers the records are scanned, and first_only turns the count into a yes
  // or no.
  if (family > 0) return family_entity_count(3, family);
  int n = 0;
  for (int i = 0; i < m->n_material_points; ++i) {
    material_point_record* r = m->material_points[i];
    if (r && r->family == family) {
      if (first_only) return 1;
      ++n;
    }
  }
  return n;
}

// A negative index appends a slot. An index of 0 or more must name an existing empty slot, which
// is how undo puts a point back where it was. Returns the index, or -1 when there is no model, the
// name is taken or the slot cannot be used.
int pj_new_material_point(const float* location, int family, const char* name, int index) {
  pj_model* m = pj_current_model();
  if (!m) return -1;
  if (name && pj_material_point_index(name) >= 0) {
    myprintf("material point with name %s already exists\n", name);
    return -1;
  }
  if (index >= 0 && (index >= m->n_material_points || m->material_points[index])) return -1;
  if (index < 0) {
    index = m->n_material_points;
    m->material_points = static_cast<material_point_record**>(proj_realloc(
        m->material_points, sizeof(material_point_record*) * static_cast<uint64_t>(index + 1)));
    // The new entry is nulled before the count grows to include it, so no lookup can meet an unset
    // pointer.
    m->material_points[index] = nullptr;
    ++m->n_material_points;
  }
  material_point_record* r = static_cast<material_point_record*>(proj_malloc(sizeof(material_point_record)));
  for (int k = 0; k < 3; ++k) r->location[k] = location[k];
  r->family = family;
  r->name = nullptr;
  if (name) {
    char valid[1000];
    // Starting with an empty string lets the long-name branch tell that no replacement name was
    // written.
    valid[0] = 0;
    if (std::strlen(name) < 1000) {
      (void)pj_valid_name(3, name, valid);
      r->name = proj_strdup(valid);
    } else {
      // A long name keeps its text unless a family prefix gives it a fresh unique one.
      (void)pj_valid_name(3, name, valid);
      r->name = proj_strdup(valid[0] ? valid : name);
    }
  }
  r->index = index;
  m->material_points[index] = r;
  if (UndoManager* um = undo_data()) {
    // Undoing a creation needs the index alone, since the removal finds the rest in the record.
    UndoData d(1, 2);
    d.set_item(0, &index, sizeof index);
    model_undo_push(um, &d, &material_point_remove_undo, 0);
  }
  return index;
}

// The number is appended even when the base itself is free: "rock" gives rock.1, or rock.2 when
// rock.1 exists. The base is cut to 979 characters, so with a dot and up to ten digits the name
// still fits 1000 bytes. A cut number would repeat the same text and the search might not end.
void pj_unique_material_point_name(const char* base, char* buffer) {
  char b[980];
  std::snprintf(b, sizeof b, "%s", base ? base : "material_point");
  for (int k = 1;; ++k) {
    std::snprintf(buffer, 1000, "%s.%d", b, k);
    if (pj_material_point_index(buffer) < 0) return;
  }
}

void pj_delete_material_point(int i) {
  pj_model* m = pj_current_model();
  if (!m) return;
  if (i < 0 || i >= m->n_material_points) {
    const int p = pj_body_get_matlpoint(i);
    if (p < 0 || p >= m->n_material_points) {
      std::fputs("material point index out of range\n", stderr);
      return;
    }
    i = p;
  }
  material_point_record* r = m->material_points[i];
  UndoManager* um = undo_data();
  if (r) {
    if (um) {
      // The name travels as an item of its own, because the pointer inside the saved record is
      // freed below. The extra byte in its length carries the terminator.
      const char* name = r->name ? r->name : "unnamed";
      UndoData d(2, 2);
      d.set_item(0, r, sizeof *r);
      d.set_item(1, name, static_cast<int64_t>(std::strlen(name)) + 1);
      model_undo_push(um, &d, &material_point_recreate_undo, 1);
    }
    proj_free(r->name);
    proj_free(r);
    // Cleared before the bodies are deleted, so a lookup of this index in the meantime finds an
    // empty slot and not freed memory.
    m->material_points[i] = nullptr;
    // The bodies marked by the point go with it (each clears its point first, so none deletes
    // it a second time).
    pj_delete_bodies_of_material_point(i);
  }
  // Without undo recording the trailing empty slots go at once; with it every index stays.
  if (!um)
    while (m->n_material_points > 0 && !m->material_points[m->n_material_points - 1]) --m->n_material_points;
}

// Goes through the normal deletion, which records the opposite step itself whenever there is undo
// data.
int material_point_remove_undo(UndoData* data) {
  int index;
  if (!undo_item(data, 0, &index)) return 0;
  pj_delete_material_point(index);
  model_undo_mark("material", index, 1, "NOT_SET", "NOT_SET");
  return 0;
}

int material_point_recreate_undo(UndoData* data) {
  material_point_record saved;
  const char* name = static_cast<const char*>(undo_item_bytes(data, 1));
  if (!undo_item(data, 0, &saved) || !name) return 0;
  // The point asks for its old index, which works while that slot still exists and is empty. This
  // is why deletion keeps trailing slots when undo is recording.
  int index = pj_new_material_point(saved.location, saved.family, name, saved.index);
  if (index < 0) return 0;
  material_point_record* r = slot(index);
  for (int k = 0; k < 3; ++k) r->location[k] = saved.location[k];
  r->index = index;
  r->family = saved.family;
  model_undo_mark("material", index, 0, "NOT_SET", "NOT_SET");
  return 0;
}

// Frees records and array directly: no undo step is pushed and no bodies are deleted, unlike in
// pj_delete_material_point.
void pj_delete_all_material_points() {
  pj_model* m = pj_current_model();
  if (!m) return;
  for (int i = 0; i < m->n_material_points; ++i) {
    if (!m->material_points[i]) continue;
    proj_free(m->material_points[i]->name);
    proj_free(m->material_points[i]);
  }
  proj_free(m->material_points);
  m->material_points = nullptr;
  m->n_material_points = 0;
}

void write_material_point(int i, FILE* file) {
  material_point_record* r = slot(i);
  if (!r) return;
  // Fourteen digits are more than the nine a float needs to read back exactly. Empty slots write
  // nothing, so the numbering can close up when the file is read again.
  std::fprintf(file, "material_point %.14g %.14g %.14g", double(r->location[0]), double(r->location[1]),
               double(r->location[2]));
  if (r->name && *r->name) std::fprintf(file, " name %s", r->name);
  std::fprintf(file, " family %s\n", family_name(r->family));
}

int material_point_command(int argc, char** argv, FILE* input, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("define a material point");
    return 1;
  }
  double xyz[3];
  if (argc < 4 || !parse_leading_double(argv[1], &xyz[0]) || !parse_leading_double(argv[2], &xyz[1]) ||
      !parse_leading_double(argv[3], &xyz[2])) {
    printer("Usage: %s x y z [name %%s] [family %%d]", argc > 0 ? argv[0] : "material_point");
    return 1;
  }
  int family = 0;
  const char* name = nullptr;
  // The remaining words are taken in pairs. A keyword without a value is a usage error, and a
  // repeated keyword overrides the earlier one.
  for (int i = 4; i < argc; i += 2) {
    if (i + 1 >= argc || (std::strcmp(argv[i], "family") != 0 && std::strcmp(argv[i], "name") != 0)) {
      printer("Usage: %s x y z [name %%s] [family %%d]", argv[0]);
      return 1;
    }
    if (std::strcmp(argv[i], "family") == 0) {
      // A word that starts with a number is used as the family number, and other words are looked
      // up as a family name.
      if (!read_int_word(argv[i + 1], &family)) family = family_number(argv[i + 1], printer, 1);
    } else {
      name = argv[i + 1];
    }
  }
  // The location is kept as float: a value that is not finite there cannot decide a side.
  float loc[3];
  // The check comes before the cast because a finite double can be too large for a float: 1e39
  // exceeds the float maximum of about 3.4e38.
  for (int k = 0; k < 3; ++k) {
    if (!coordinate_fits_float(xyz[k])) {
      const std::string entity = std::string("material point ") + (name ? name : "");
      const char axis[2] = {"xyz"[k], 0};
      return refuse_coordinate(printer, entity.c_str(), axis, xyz[k], true, command_line_number(input));
    }
    loc[k] = static_cast<float>(xyz[k]);
  }
  // Names with this prefix are accepted with success, but no point is created.
  if (name && std::strncmp(name, "ORFN/-", 6) == 0) return 0;
  char unique[1000];
  // pj_new_material_point refuses a name in use, so a second "rock" is stored as rock.1.
  if (!name || pj_material_point_index(name) >= 0) {
    pj_unique_material_point_name(name ? name : "material_point", unique);
    name = unique;
  }
  (void)pj_new_material_point(loc, family, name, -1);
  return 0;
}

}  // namespace gridbrick
