// The family registry: creation by number and name, lookups, parameters, colours, removal.
#include "utils/family_table.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "utils/gridbrick_error.h"
#include "utils/model_hooks.h"
#include "utils/parallel_lock.h"

namespace gridbrick {

// Keeps families in a vector of slots and finds them through two indexes, by_name and by_number,
// that map to slot positions. Names are corrected and put in upper case before they are stored,
// and max_number tracks the highest number so that a new family can take the next one. The table
// exists from the first creation on; until then lookups behave as if it were empty. Code that
// adds, removes or renumbers a family must keep slot, indexes and max_number in step. Number 0
// stands for ORFN, which lookups answer without a slot.
int boundary_families[6] = {0, 0, 0, 0, 0, 0};

namespace {

family_table* table = nullptr;

family_table& ensure_table() {
  if (!table) table = new family_table();
  return *table;
}

// Worker threads of the geometry model create families and move entities; while they run, the
// registry is touched under the process-wide lock.
class model_lock {
 public:
  // The answer is remembered so that the destructor does not release a lock that was not taken,
  // should locking be switched on meanwhile. Guards nest: family_number holds one while
  // add_family_impl takes another, so parallel_lock must accept a second call from the same
  // thread.
  model_lock() : locked_(hook_proj_lock_enabled() != 0) {
    if (locked_) parallel_lock();
  }
  ~model_lock() {
    if (locked_ && hook_proj_lock_enabled()) parallel_unlock();
  }
  model_lock(const model_lock&) = delete;
  model_lock& operator=(const model_lock&) = delete;

 private:
  bool locked_;
};

bool ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool name_punctuation(unsigned char c) { return c != 0 && std::strchr("!#%&+,-./:^_{}~", c) != nullptr; }

int slot_of_number(int number) {
  if (!table) return -1;
  auto it = table->by_number.find(number);
  return it == table->by_number.end() ? -1 : it->second;
}

int slot_of_name(const std::string& name) {
  if (!table) return -1;
  auto it = table->by_name.find(name);
  return it == table->by_name.end() ? -1 : it->second;
}

// Number of the family whose stored name is exactly name; "ORFN" counts as 0.
int lookup_valid_name(const std::string& name) {
  if (name == "ORFN") return 0;
  int slot = slot_of_name(name);
  return slot < 0 ? -1 : table->slots[static_cast<std::size_t>(slot)]->number;
}

void recompute_max_number() {
  table->max_number = 0;
  bool any = false;
  for (const auto& f : table->slots) {
    if (!f) continue;
    if (!any || f->number > table->max_number) table->max_number = f->number;
    any = true;
  }
  if (table->max_number < 0) table->max_number = 0;
}

// The number a new family takes: one above the highest; once the highest is the largest int (a
// file may give it), one above would overflow, and the lowest positive number no family holds is
// taken instead.
int next_free_number(const family_table& t) {
  // With a highest number of 7 the result is 8 even if 3 is free, so gaps are not refilled until
  // INT_MAX is reached.
  if (t.max_number < INT_MAX) return t.max_number + 1;
  int n = 1;
  while (t.by_number.count(n)) ++n;
  return n;
}

bool whole_value(const char* value, long* out) {
  if (!value) return false;
  char* end = nullptr;
  long n = std::strtol(value, &end, 0);
  if (end == value) return false;
  *out = n;
  return true;
}

// The same text in upper case (family names are stored that way).
std::string upper(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// Returns 0 when a family was created or the corrected name was already registered, and 1 when
// nothing was added. used receives the name to look up, which family_number relies on instead of
// the return value.
int add_family_impl(int number, const char* name, printer_fn printer, std::string* used) {
  if (!name) return 1;
  if (!printer) printer = &myprintf;
  model_lock guard;
  std::string valid;
  int ok = hook_valid_name(-1, name, &valid);
  if (ok && valid.empty()) valid = name;
  if (!ok) {
    if (valid.empty()) {
      printer("Part name of %d characters is too long (at most %d allowed)\n", static_cast<int>(std::strlen(name)),
              static_cast<int>(family_name_limit - 1));
      return 1;
    }
    if (lookup_valid_name(valid) >= 0) {
      if (used) *used = valid;
      return 0;
    }
    printer("Changed invalid part name \"%s\" to \"%s\".\n", name, valid.c_str());
  }
  valid = upper(valid);
  // Set before the tests that can return 1, so the caller can find a family whose name already
  // existed.
  if (used) *used = valid;
  if (valid == "VORFN") {
    printer("ORFN and VORFN are reserved names\n");
    return 1;
  }
  family_table& t = ensure_table();
  // A number that already belongs to another family (0 belongs to "ORFN", negative numbers to
  // "VORFN") makes way for the next free one.
  const char* holder = nullptr;
  if (number == 0) {
    holder = "ORFN";
  } else if (number < 0) {
    holder = "VORFN";
  } else {
    int s = slot_of_number(number);
    if (s >= 0) holder = t.slots[static_cast<std::size_t>(s)]->name.c_str();
  }
  // Asking for 0 with the name WALL while max_number is 4 gives number 5 and a warning. A holder
  // with the same name is no conflict here; the name test below handles it.
  if (holder && valid != holder) {
    int switched = next_free_number(t);
    printer("Warning: part %d already exists (%s) - switching %s to %d\n", number, holder, name, switched);
    number = switched;
  }
  int existing = lookup_valid_name(valid);
  if (existing >= 0) {
    if (existing != number && existing != 0)
      printer("Warning: part %s already exists with number %d\n", name, existing);
    return 1;
  }
  auto f = std::make_unique<family>();
  f->number = number;
  f->name = valid;
  // Low 3 and high 0 form an inverted, empty range, so the first dimension passed to
  // family_update_dimension becomes both ends.
  f->set_low_dimension(3);
  f->set_high_dimension(0);
  // The name is not indexed yet, so name_color computes the colour from its letters here and finds
  // this stored value later.
  f->color = name_color(valid.c_str());
  int slot = static_cast<int>(t.slots.size());
  if (t.by_name.count(valid)) {
    printer("Part name %s appears twice!\n", valid.c_str());
  } else if (t.by_number.count(number)) {
    printer("pid %d appears twice!\n", number);
  } else {
    t.by_name.emplace(valid, slot);
    t.by_number.emplace(number, slot);
  }
  t.slots.push_back(std::move(f));
  if (number > t.max_number) t.max_number = number;
  return 0;
}

}  // namespace

// ---- name keys -------------------------------------------------------------------------------

unsigned name_hash(const char* name) {
  if (!name) return 123459876u;
  unsigned h = 0;
  // "AB" gives 9 * 65 + 66 = 651. Going through signed char makes bytes above 127 count the same
  // whether the platform's char is signed or not, and unsigned overflow wraps.
  for (const char* p = name; *p; ++p) h = 9u * h + static_cast<unsigned>(static_cast<signed char>(*p));
  return h;
}

unsigned name_key_hash(const name_key* key) { return name_hash(static_cast<const char*>(key->data)); }

int name_key_equal(const name_key* a, const name_key* b) {
  const char* x = static_cast<const char*>(a->data);
  const char* y = static_cast<const char*>(b->data);
  if (!x || !y) return x == y;
  return std::strcmp(x, y) == 0;
}

// ---- the table -------------------------------------------------------------------------------

family_table* the_family_table() { return table; }

// Pointers obtained from family_record, family_name and param dangle after this; the next creation
// builds a new table.
void clear_family_table() {
  delete table;
  table = nullptr;
}

int is_orfn_name(const char* name) { return name && strcasecmp(name, "ORFN") == 0; }
int is_vorfn_name(const char* name) { return name && strcasecmp(name, "VORFN") == 0; }

// Returns 1 when name is valid as it stands, 0 when it is too long or needs a change. With out the
// corrected text is delivered as well; without it this is a pure test, which accepts lower case.
int valid_family_name(int kind, const char* name, std::string* out) {
  if (!name) return 0;
  std::size_t len = std::strlen(name);
  if (len >= family_name_limit) return 0;
  bool changed = false;
  std::string work = name;
  if (kind == -1) {
    int n = 0;
    // A family name that scans as a number gets a prefix: "12a b" becomes "FAM12a b" and then
    // "FAM12A_B" in the loop below.
    if (std::sscanf(name, "%d", &n) == 1) {
      if (!out) return 0;
      work = "FAM" + work;
      changed = true;
    }
  }
  const bool upcase = kind == -1;
  for (char& ch : work) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (ascii_letter(c)) {
      if (upcase && out && c >= 'a' && c <= 'z') {
        ch = static_cast<char>(c - 'a' + 'A');
        changed = true;
      }
    } else if (ascii_digit(c) || name_punctuation(c)) {
      // valid as it is
    } else {
      if (!out) return 0;
      ch = '_';
      changed = true;
    }
  }
  if (out) *out = work;
  return changed ? 0 : 1;
}

int family_number(const char* name, printer_fn printer, int create) {
  if (!name) return -1;
  if (is_orfn_name(name)) return 0;
  if (is_vorfn_name(name)) return -1;
  model_lock guard;
  std::string valid;
  (void)valid_family_name(-1, name, &valid);
  if (!valid.empty()) {
    int n = lookup_valid_name(upper(valid));
    if (n >= 0 || !create) return n;
  } else if (!create) {
    return -1;
  }
  std::string used;
  int next = table ? next_free_number(*table) : 1;
  add_family_impl(next, name, printer, &used);
  if (used.empty()) return -1;
  return lookup_valid_name(used);
}

int family_number_fwd(const char* name, printer_fn printer, int create) {
  return family_number(name, printer, create);
}

int add_family(int number, const char* name, printer_fn printer) {
  return add_family_impl(number, name, printer, nullptr);
}

int add_family_fwd(int number, const char* name, printer_fn printer) { return add_family(number, name, printer); }

// The slot owns the family through a smart pointer, so the result survives growth of the table and
// renumbering, but not delete_family or clear_family_table.
family* family_record(int number) {
  int s = slot_of_number(number);
  return s < 0 ? nullptr : table->slots[static_cast<std::size_t>(s)].get();
}

const char* family_name(int number) {
  family* f = family_record(number);
  return f ? f->name.c_str() : "ORFN";
}

const char* family_name_fwd(int number) { return family_name(number); }

const char* family_name_or_null(int number) {
  if (number == 0) return "ORFN";
  family* f = family_record(number);
  return f ? f->name.c_str() : nullptr;
}

int family_internal_wall(int number) {
  family* f = family_record(number);
  return f ? f->internal_wall() : 0;
}

int family_split_wall(int number) {
  family* f = family_record(number);
  return f ? f->split_wall() : 0;
}

int family_table_size() { return table ? static_cast<int>(table->slots.size()) : 0; }
int family_table_size_fwd() { return family_table_size(); }
int family_max_number() { return table ? table->max_number : 0; }

// An entity moving from family 0 to 5 adds one to 5 and subtracts nothing, because counts are kept
// for positive numbers. kind indexes entity_count and must be 0 to 3.
void family_move_entity(int kind, void* /*entity*/, int new_family, int old_family) {
  if (new_family == old_family || kind < 0 || kind > 3) return;
  model_lock guard;
  if (new_family > 0) {
    if (family* f = family_record(new_family)) f->entity_count[kind]++;
  }
  if (old_family > 0) {
    if (family* f = family_record(old_family)) f->entity_count[kind]--;
  }
}

int family_entity_count(int kind, int number) {
  family* f = family_record(number);
  if (!f || kind < 0 || kind > 3) return 0;
  return f->entity_count[kind];
}

int family_update_dimension(int number, int dimension) {
  family* f = family_record(number);
  if (!f) return 0;
  int previous = f->high_dimension();
  if (dimension < f->low_dimension()) f->set_low_dimension(dimension);
  if (dimension > f->high_dimension()) f->set_high_dimension(dimension);
  return previous;
}

// ---- parameters ------------------------------------------------------------------------------

std::string format_number_exact(double value) {
  char buf[64];
  if (std::isfinite(value) && value == std::trunc(value) && value >= INT_MIN && value <= INT_MAX) {
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
    return buf;
  }
  // Fifteen digits are tried first and kept if they read back as the same value: 0.1 stays "0.1",
  // while 1.0 / 3 needs "0.33333333333333331". NaN equals nothing, so it is exempt from the second
  // try.
  std::snprintf(buf, sizeof buf, "%.15g", value);
  if (std::strtod(buf, nullptr) != value && !std::isnan(value)) std::snprintf(buf, sizeof buf, "%.17g", value);
  return buf;
}

// The two wall settings are kept as flags and do not enter params; a text without a leading
// number, or a negative one, leaves them alone. split_wall 3 also switches the internal wall on.
void family::set_param(const char* key, const char* value) {
  if (!key || !value) return;
  long n = 0;
  if (std::strcmp(key, "internal_wall") == 0) {
    if (whole_value(value, &n) && n >= 0) set_internal_wall(static_cast<int>(n & 1));
    return;
  }
  if (std::strcmp(key, "split_wall") == 0) {
    if (whole_value(value, &n) && n >= 0) {
      set_split_wall(static_cast<int>(n & 3));
      if (n != 0) set_internal_wall(1);
    }
    return;
  }
  for (auto& kv : params) {
    if (kv.first == key) {
      kv.second = value;
      return;
    }
  }
  params.emplace_back(key, value);
}

void family::set_param_number(const char* key, double value) { set_param(key, format_number_exact(value).c_str()); }

const char* family::param(const char* key) const {
  if (!key) return nullptr;
  for (const auto& kv : params)
    if (kv.first == key) return kv.second.c_str();
  return nullptr;
}

const char* family_param_text(family* f, const char* key) {
  // One buffer serves both flags and all callers: the text lasts until the next flag is asked for.
  static char flag_text[128];
  if (!f || !key) return nullptr;
  if (std::strcmp(key, "internal_wall") == 0) {
    std::snprintf(flag_text, sizeof flag_text, "%d", f->internal_wall());
    return flag_text;
  }
  if (std::strcmp(key, "split_wall") == 0) {
    std::snprintf(flag_text, sizeof flag_text, "%d", f->split_wall());
    return flag_text;
  }
  return f->param(key);
}

void set_family_param_by_name(const char* name, const char* key, const char* value) {
  int n = family_number(name, nullptr, 0);
  if (family* f = family_record(n)) f->set_param(key, value);
}

float family_float_param(int number, const char* key, int* found) {
  if (found) *found = 0;
  family* f = family_record(number);
  if (!f) return 0.0f;
  const char* text = family_param_text(f, key);
  float v = 0.0f;
  if (!text || std::sscanf(text, "%g", &v) != 1) return 0.0f;
  // A tetra_size of 0 counts as not set, so found stays 0 and family_meshing_params keeps its
  // 1e10.
  if (std::strcmp(key, "tetra_size") == 0 && v == 0.0f) return 0.0f;
  if (found) *found = 1;
  return v;
}

// Every output but mask is first set to a default. Bits are added to mask and none cleared, so the
// caller must initialise it: starting from 0, a family with just dev and tetra_size gives 0x41.
// Values pass through float, so 0.1 arrives as about 0.1000000015.
void family_meshing_params(int number, double* tetra_size, double* height, double* ratio, double* hratio,
                           double* width, int* nlay, double* min, double* dev, double* hgt_limit, int* law,
                           unsigned* mask) {
  *tetra_size = 1e10;
  *height = *ratio = *hratio = *width = *min = *dev = *hgt_limit = 0.0;
  *nlay = 0;
  *law = -1;
  int found = 0;
  float v;
  v = family_float_param(number, "dev", &found);
  if (found) *dev = v, *mask |= 0x40u;
  v = family_float_param(number, "min", &found);
  if (found) *min = v, *mask |= 0x20u;
  v = family_float_param(number, "width", &found);
  if (found) *width = v, *mask |= 0x10u;
  v = family_float_param(number, "ratio", &found);
  if (found) *ratio = v, *mask |= 0x4u;
  v = family_float_param(number, "hratio", &found);
  if (found) *hratio = v, *mask |= 0x8u;
  v = family_float_param(number, "height", &found);
  if (found) *height = v, *mask |= 0x2u;
  v = family_float_param(number, "tetra_size", &found);
  if (found) *tetra_size = v, *mask |= 0x1u;
  v = family_float_param(number, "nlay", &found);
  if (found) *nlay = static_cast<int>(v), *mask |= 0x80u;
  v = family_float_param(number, "hgt_limit", &found);
  if (found) *hgt_limit = v, *mask |= 0x100u;
  v = family_float_param(number, "law", &found);
  if (found) *law = static_cast<int>(v), *mask |= 0x200u;
}

// ---- colours ---------------------------------------------------------------------------------

unsigned color_wheel(int index) {
  const float theta = 2.0f * 3.14159265358979f * static_cast<float>(index) / 256.0f;
  const float s = std::sin(theta);
  const float c = std::cos(theta);
  // Three sine waves a third of a turn apart. Index 0 has s = 0 and c = 1, giving 0.5, 0.067 and
  // 0.933; the second is raised to 0.2, and the bytes 127, 51 and 237 make 0x7F33ED.
  float rgb[3] = {0.5f + 0.5f * s, 0.5f - 0.25f * s - 0.4330127f * c, 0.5f - 0.25f * s + 0.4330127f * c};
  unsigned out = 0;
  for (float ch : rgb) {
    if (ch < 0.2f) ch = 0.2f;
    if (ch > 1.0f) ch = 1.0f;
    out = out * 256u + static_cast<unsigned>(ch * 255.0f);
  }
  return out;
}

unsigned name_color(const char* name) {
  if (!name) name = "";
  if (table) {
    int s = slot_of_name(name);
    if (s < 0) {
      std::string valid;
      if (valid_family_name(-1, name, &valid) == 0 && !valid.empty()) s = slot_of_name(valid);
    }
    if (s >= 0) return table->slots[static_cast<std::size_t>(s)]->color;
  }
  if (is_orfn_name(name)) return 0x808080u;
  long long sum = 0;
  long long k = 0;
  // Each byte is weighted by its position, so the first adds nothing: "AB" gives 66 * 1 * 13 =
  // 858, and 858 % 256 = 90. Stopping at the colon gives names with the same part before it the
  // same computed colour.
  for (const char* p = name; *p && *p != ':'; ++p, ++k) sum += static_cast<long long>(static_cast<signed char>(*p)) * k * 13;
  return color_wheel(static_cast<int>(sum % 256));
}

unsigned family_color(int number, unsigned color) {
  if (color != FAMILY_COLOR && color != FAMILY_TEXT_COLOR) return color;
  family* f = family_record(number);
  // The display layer keeps no palette, so families outside the table are black.
  unsigned own = f ? f->color : 0u;
  if (color == FAMILY_COLOR) return own;
  unsigned r = (own >> 16) & 0xffu, g = (own >> 8) & 0xffu, b = own & 0xffu;
  // Green counts twice, so the sum can reach 1020. Grey 0x808080 gives 128 + 256 + 128 = 512 and
  // still gets white text; a higher sum gets black.
  return r + 2 * g + b <= 512 ? 0xffffffu : 0u;
}

// ---- removal and renumbering -------------------------------------------------------------------

void delete_family(int number) {
  int s = slot_of_number(number);
  if (s < 0) return;
  family_table& t = *table;
  family* f = t.slots[static_cast<std::size_t>(s)].get();
  // The index entry is removed while f still exists, since its name is the key to look up, and it
  // is erased just when it points at this slot.
  auto it = t.by_name.find(f->name);
  if (it != t.by_name.end() && it->second == s) t.by_name.erase(it);
  t.by_number.erase(number);
  // The slot is emptied and not erased: erasing would shift later families and make the positions
  // in both indexes wrong. Empty slots at the end can go, as no later family moves. Loops over
  // slots therefore have to skip null.
  t.slots[static_cast<std::size_t>(s)].reset();
  while (!t.slots.empty() && !t.slots.back()) t.slots.pop_back();
  if (number == t.max_number) recompute_max_number();
}

void clear_family_bocos(int number) {
  family* f = family_record(number);
  if (!f) {
    myprintf("family_number %d out or range\n", number);
    return;
  }
  f->bcs.clear();
}

void clear_all_family_bocos() {
  if (!table) return;
  for (auto& f : table->slots)
    if (f) f->bcs.clear();
}

int renumber_family(int old_number, int new_number, printer_fn printer) {
  if (!printer) printer = &myprintf;
  if (old_number == new_number) return 0;
  int s = slot_of_number(old_number);
  if (s < 0) return 1;
  family* f = table->slots[static_cast<std::size_t>(s)].get();
  // Two families under one number would make the number index lie; refuse instead.
  if (new_number <= 0 || table->by_number.count(new_number)) {
    printer("pid %d of part %s is taken; the part keeps %d\n", new_number, f->name.c_str(), old_number);
    return 1;
  }
  table->by_number.erase(old_number);
  table->by_number.emplace(new_number, s);
  f->number = new_number;
  // Moving the highest, 7, to 9 sets max_number to 9 and needs no walk; moving it to 3 leaves 7
  // equal to old_number, so the slots are searched. f->number must already be changed for that.
  if (new_number > table->max_number) table->max_number = new_number;
  if (old_number == table->max_number) recompute_max_number();
  return 0;
}

// ---- small helpers -------------------------------------------------------------------------------

int family_pair_numbers(const char* text, int* first, int* second) {
  *first = *second = -1;
  if (!text) return 0;
  // The split is at the first colon. A result of 1 says that a colon was found; an unknown name
  // still leaves -1 in its output, and no family is created.
  const char* colon = std::strchr(text, ':');
  if (!colon) return 0;
  std::string a(text, static_cast<std::size_t>(colon - text));
  *first = family_number(a.c_str(), nullptr, 0);
  *second = family_number(colon + 1, nullptr, 0);
  return 1;
}

// This tests characters and not syntax: "+-e" and the empty string pass, "0x1F" does not.
int is_number_text(const char* text) {
  if (!text) return 0;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!ascii_digit(c) && !std::strchr("+-.Ee", c)) return 0;
  }
  return 1;
}

void write_family_definition(FILE* stream, int slot) {
  if (!table || slot < 0 || slot >= static_cast<int>(table->slots.size())) return;
  const family* f = table->slots[static_cast<std::size_t>(slot)].get();
  if (!f || f->name.empty() || f->name == "VORFN" || f->name == "ORFN") return;
  std::fprintf(stream, "define_family %s", f->name.c_str());
  if (f->internal_wall()) std::fprintf(stream, " internal_wall 1");
  if (f->split_wall()) std::fprintf(stream, " split_wall %d", f->split_wall());
  for (const auto& kv : f->params) {
    // The wall flags were written above and the colour follows from its own field. An empty value
    // would leave a name without its partner and shift the pairs that define_family_command reads.
    if (kv.first == "internal_wall" || kv.first == "split_wall" || kv.first == "color" || kv.second.empty())
      continue;
    std::fprintf(stream, " %s %s", kv.first.c_str(), kv.second.c_str());
  }
  std::fprintf(stream, " color %u\n", f->color);
}

}  // namespace gridbrick
