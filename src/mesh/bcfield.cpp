// Boundary-condition fields: growth by 1024 spare slots at either end, the unset marker and the
// bulk read used by the domain-file writer.
#include "mesh/bcfield.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "utils/gridbrick_error.h"

namespace gridbrick {

// With all bits set, an IEEE float is a NaN, and widening keeps it one. It compares unequal even
// to itself, so it has to be detected with a NaN test and not with ==.
double bcfield_nan_marker() {
  std::uint32_t bits = 0xffffffffu;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return double(f);
}

namespace {
// Null is stored as an empty string, so a field's name can be handed to strcmp. The copy belongs
// to the caller and is released with free.
char* copy_name(const char* s) {
  std::size_t n = std::strlen(s ? s : "") + 1;
  char* c = static_cast<char*>(checked_malloc("bcfield name", n));
  std::memcpy(c, s ? s : "", n);
  return c;
}
}  // namespace

// Overwrites the pointers without freeing them, so it is meant for a new or released field. lo = 0
// with hi = -1 is the empty range, over which a loop from lo to hi runs zero times.
void bcfield::init(const char* nm, int num, double def) {
  name = copy_name(nm);
  number = num;
  lo = 0;
  hi = -1;
  default_value = def;
  values = nullptr;
}

// The old name is freed before the copy is made, so text must not point into it.
void bcfield::set_name(const char* text) {
  std::free(name);
  name = copy_name(text);
}

void bcfield::release() {
  std::free(name);
  std::free(values);
  name = nullptr;
  values = nullptr;
  lo = 0;
  hi = -1;
}

// Returns 0 for an index outside the stored range and for an unset slot inside it; out is then not
// written.
int bcfield::get(int i, double* out) const {
  if (!values || i < lo || i > hi) return 0;
  double v = values[i - lo];
  if (v == BCFIELD_UNSET) return 0;
  *out = v;
  return 1;
}

// Makes slot i exist; an index already in range changes nothing. The first call allocates a single
// slot.
void bcfield::grow(int i) {
  if (!values) {
    values = static_cast<double*>(checked_malloc("bcfield values", sizeof(double)));
    values[0] = BCFIELD_UNSET;
    lo = hi = i;
    return;
  }
  if (i < lo) {
    // Example: lo = hi = 3000 and i = 2000 give new_lo = 976, added = 2024 and 2025 slots.
    int new_lo = i - 1024 < 0 ? 0 : i - 1024;
    int added = lo - new_lo;
    std::size_t count = std::size_t(hi - new_lo + 1);
    values = static_cast<double*>(checked_realloc("bcfield values", values, count * sizeof(double)));
    // The old values move up to make room in front; the ranges can overlap, hence memmove. lo
    // changes afterwards because the length here still depends on it.
    std::memmove(values + added, values, std::size_t(hi - lo + 1) * sizeof(double));
    for (int k = 0; k < added; ++k) values[k] = BCFIELD_UNSET;
    lo = new_lo;
  } else if (i > hi) {
    int new_hi = i + 1024;
    std::size_t old_count = std::size_t(hi - lo + 1);
    std::size_t count = std::size_t(new_hi - lo + 1);
    values = static_cast<double*>(checked_realloc("bcfield values", values, count * sizeof(double)));
    for (std::size_t k = old_count; k < count; ++k) values[k] = BCFIELD_UNSET;
    hi = new_hi;
  }
}

void bcfield::set(int i, double v) {
  // Unsetting an index that has no slot is already true, so no memory is allocated for it.
  if (v == BCFIELD_UNSET && (!values || i < lo || i > hi)) return;
  grow(i);
  values[i - lo] = v;
}

void bcfield_table::init() {
  fields = nullptr;
  nfields = 0;
  capacity_ = 0;
  max_index_ = 0;
}

// The fields own their names and values, so they are released before the array holding them. init
// then leaves an empty table ready for reuse.
void bcfield_table::clear() {
  for (int f = 0; f < nfields; ++f) fields[f].release();
  std::free(fields);
  init();
}

// The reference can dangle after add_field, which may move the array.
const bcfield& bcfield_table::field(int fieldnum) const {
  GB_ASSERT(fieldnum < nfields);
  return fields[fieldnum];
}

int bcfield_table::find_field(const char* name) const {
  for (int f = 0; f < nfields; ++f)
    if (std::strcmp(fields[f].name, name) == 0) return f;
  return -1;
}

// A known name keeps its index and values and just gets the new default. Otherwise the field is
// appended, its number equal to its index.
int bcfield_table::add_field(const char* name, double def) {
  int f = find_field(name);
  if (f >= 0) {
    fields[f].default_value = def;
    return f;
  }
  if (nfields == capacity_) {
    int cap = capacity_ ? 2 * capacity_ : 4;
    // Capacity goes 4, 8, 16 and so on. realloc moves the fields as raw bytes, so bcfield must not
    // hold pointers into itself.
    fields = static_cast<bcfield*>(checked_realloc("bcfield table", fields, std::size_t(cap) * sizeof(bcfield)));
    capacity_ = cap;
  }
  // The slot is raw memory, so the object is constructed in place before init fills it.
  new (&fields[nfields]) bcfield();
  fields[nfields].init(name, nfields, def);
  return nfields++;
}

void bcfield_table::rename_field(const char* old_name, const char* new_name) {
  int cur = find_field(old_name);
  GB_ASSERT(cur >= 0);
  fields[cur].set_name(new_name);
}

void bcfield_table::set_value(int index, int fieldnum, double value) {
  GB_ASSERT(fieldnum < nfields);
  fields[fieldnum].set(index, value);
  // max_index_ is a high-water mark shared by the fields; remove_value does not lower it.
  if (index > max_index_) max_index_ = index;
}

void bcfield_table::remove_value(int index, int fieldnum) {
  GB_ASSERT(fieldnum < nfields);
  fields[fieldnum].set(index, BCFIELD_UNSET);
}

int bcfield_table::get_value(int index, int fieldnum, double* out, int use_default) const {
  GB_ASSERT(fieldnum < nfields);
  if (fields[fieldnum].get(index, out)) return 1;
  if (use_default) {
    *out = fields[fieldnum].default_value;
    return 1;
  }
  return 0;
}

// first and last are positions in the indices list, not the indices themselves. If 7 alone is set
// among 5, 7, 9, both are 1 and the other two values are NaN. With nothing set they are 0 and -1,
// an empty range.
int bcfield_table::get_values(int fieldnum, const int* indices, int n, int* first, int* last, double* values) const {
  GB_ASSERT(fieldnum < nfields);
  const bcfield& f = fields[fieldnum];
  int lo_j = -1, hi_j = -1;
  double nan = bcfield_nan_marker();
  for (int j = 0; j < n; ++j) {
    double v;
    if (f.get(indices[j], &v)) {
      values[j] = v;
      if (lo_j < 0) lo_j = j;
      hi_j = j;
    } else {
      values[j] = nan;
    }
  }
  if (first) *first = lo_j < 0 ? 0 : lo_j;
  if (last) *last = hi_j;
  return n;
}

// Returns how many values are set. At 0, for an unknown name or an empty field, the outputs are
// not written.
int bcfield_table::value_range(const char* name, double* min_out, double* max_out) const {
  int fnum = find_field(name);
  if (fnum < 0) return 0;
  const bcfield& f = fields[fnum];
  int count = 0;
  double mn = 0.0, mx = 0.0;
  for (int i = f.lo; i <= f.hi; ++i) {
    double v;
    if (!f.get(i, &v)) continue;
    // The count test lets the first value set both bounds; otherwise the initial 0.0 would count
    // as data.
    if (count == 0 || v < mn) mn = v;
    if (count == 0 || v > mx) mx = v;
    ++count;
  }
  if (count) {
    *min_out = mn;
    *max_out = mx;
  }
  return count;
}

}  // namespace gridbrick
