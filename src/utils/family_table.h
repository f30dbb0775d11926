// The family registry: every geometry entity and mesh element belongs to a family (a "part")
// with a number, flags, a colour, named meshing parameters and boundary conditions. One
// process-wide table. "ORFN" is always family 0 and "VORFN" always -1 (also the answer for "no
// such family"); neither is ever stored.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/messages.h"

namespace gridbrick {

// One value of a boundary condition: a number or a text.
struct bc_item {
  enum kind_t { number, text } kind = number;
  double value = 0.0;
  std::string str;

  static bc_item of_number(double v) {
    bc_item b;
    b.kind = number;
    b.value = v;
    return b;
  }
  static bc_item of_text(std::string s) {
    bc_item b;
    b.kind = text;
    b.str = std::move(s);
    return b;
  }
  bool is_number() const { return kind == number; }
  bool is_text() const { return kind == text; }
};

// One boundary condition: an ordered list of values.
struct family_bc {
  std::vector<bc_item> items;
};

// Entity kinds counted per family.
enum family_entity_kind { FAMILY_SURFACES = 0, FAMILY_CURVES = 1, FAMILY_PRE_POINTS = 2, FAMILY_MATERIAL_POINTS = 3 };

// Flag word: bit 0 internal wall, bits 1-2 split-wall value, bits 4-5 lowest entity dimension,
// bits 6-7 highest entity dimension.
constexpr unsigned FAMILY_INTERNAL_WALL = 0x1u;

struct family {
  int number = 0;
  unsigned flags = 0;
  std::string name;  // always upper case
  std::vector<family_bc> bcs;
  unsigned color = 0;  // 0xRRGGBB
  int entity_count[4] = {0, 0, 0, 0};
  std::vector<std::pair<std::string, std::string>> params;  // in order of first definition

  [[nodiscard]] int internal_wall() const { return static_cast<int>(flags & 1u); }
  [[nodiscard]] int split_wall() const { return static_cast<int>((flags >> 1) & 3u); }
  [[nodiscard]] int low_dimension() const { return static_cast<int>((flags >> 4) & 3u); }
  [[nodiscard]] int high_dimension() const { return static_cast<int>((flags >> 6) & 3u); }
  void set_internal_wall(int on) { flags = (flags & ~1u) | (on ? 1u : 0u); }
  void set_split_wall(int v) { flags = (flags & ~6u) | ((static_cast<unsigned>(v) & 3u) << 1); }
  void set_low_dimension(int d) { flags = (flags & ~0x30u) | ((static_cast<unsigned>(d) & 3u) << 4); }
  void set_high_dimension(int d) { flags = (flags & ~0xc0u) | ((static_cast<unsigned>(d) & 3u) << 6); }

  // "internal_wall" and "split_wall" set the flags; any other key is a named parameter.
  void set_param(const char* key, const char* value);
  // The number written so that it reads back equal (see format_number_exact).
  void set_param_number(const char* key, double value);
  // The named parameter's value or null (flags are not looked at here).
  const char* param(const char* key) const;
};

// The registry. Slots keep creation order; deleting a family empties its slot. Both indexes
// hold slot positions.
struct family_table {
  std::vector<std::unique_ptr<family>> slots;
  int max_number = 0;
  std::unordered_map<std::string, int> by_name;
  std::unordered_map<int, int> by_number;
};

// The element of the name tables of the registry and of the geometry model.
struct name_key {
  name_key* next = nullptr;
  const void* data = nullptr;  // a name, or a family for the number index
  int number = 0;
};
// Hash by name: h = 9h + c over the characters as signed bytes; 123459876 for a null name.
unsigned name_key_hash(const name_key* key);
[[nodiscard]] int name_key_equal(const name_key* a, const name_key* b);
unsigned name_hash(const char* name);

// The one table, or null before the first family is made.
family_table* the_family_table();
// Frees every family and the table itself (tests and teardown).
void clear_family_table();

// Reserved names, compared in any case.
[[nodiscard]] int is_orfn_name(const char* name);
[[nodiscard]] int is_vorfn_name(const char* name);

// 1 when name is valid unchanged, 0 when changed (out holds the usable form) or refused (names
// of 1,000 characters or more; out left untouched). kind -1 is a family name: a leading whole
// number gets the prefix "FAM" and letters become upper case. out may be null: then the answer
// only says whether the name is valid.
[[nodiscard]] int valid_family_name(int kind, const char* name, std::string* out);
constexpr std::size_t family_name_limit = 1000;

// Number of a family by name: "ORFN" 0, "VORFN" and null -1; unknown -1 unless create, which
// adds it with the highest number + 1. printer may be null (myprintf).
[[nodiscard]] int family_number(const char* name, printer_fn printer, int create);
[[nodiscard]] int family_number_fwd(const char* name, printer_fn printer, int create);
// 0 added (or the valid form already named a family), 1 not added (the name exists or is refused).
[[nodiscard]] int add_family(int number, const char* name, printer_fn printer);
[[nodiscard]] int add_family_fwd(int number, const char* name, printer_fn printer);

family* family_record(int number);
// "ORFN" for 0 and for unknown numbers.
const char* family_name(int number);
const char* family_name_fwd(int number);
// "ORFN" for 0, null for unknown numbers.
const char* family_name_or_null(int number);
[[nodiscard]] int family_internal_wall(int number);
[[nodiscard]] int family_split_wall(int number);
[[nodiscard]] int family_table_size();
[[nodiscard]] int family_table_size_fwd();
[[nodiscard]] int family_max_number();

void family_move_entity(int kind, void* entity, int new_family, int old_family);
[[nodiscard]] int family_entity_count(int kind, int number);
// Lowers the lowest and raises the highest dimension to d; answers the previous highest.
[[nodiscard]] int family_update_dimension(int number, int dimension);

const char* family_param_text(family* f, const char* key);
void set_family_param_by_name(const char* family_name, const char* key, const char* value);
float family_float_param(int number, const char* key, int* found);
// Bits of mask: tetra_size 0x1, height 0x2, ratio 0x4, hratio 0x8, width 0x10, min 0x20,
// dev 0x40, nlay 0x80, hgt_limit 0x100, law 0x200.
void family_meshing_params(int number, double* tetra_size, double* height, double* ratio, double* hratio,
                           double* width, int* nlay, double* min, double* dev, double* hgt_limit, int* law,
                           unsigned* mask);

// 0x1000000 asks for the family's colour, 0x1000001 for a text colour that contrasts with it;
// any other value is returned unchanged.
constexpr unsigned FAMILY_COLOR = 0x1000000u;
constexpr unsigned FAMILY_TEXT_COLOR = 0x1000001u;
unsigned family_color(int number, unsigned color);
unsigned name_color(const char* name);
unsigned color_wheel(int index);

void delete_family(int number);
void clear_family_bocos(int number);
void clear_all_family_bocos();
// The family with old_number takes new_number. 0 done, 1 refused (no such family, a reserved
// number, or new_number already names another family).
[[nodiscard]] int renumber_family(int old_number, int new_number, printer_fn printer);

// name1:name2 -> two numbers (no creation); 1 with a colon, else 0 and both -1.
[[nodiscard]] int family_pair_numbers(const char* text, int* first, int* second);
[[nodiscard]] int is_number_text(const char* text);

// One "define_family" line of the model file for the family in that slot.
void write_family_definition(FILE* stream, int slot);

// Numbers as text that read back equal: integral values (within int range) as "%d",
// others with the fewest digits of "%.15g" / "%.17g" that round-trip.
std::string format_number_exact(double value);

// The family boundary given by the last "boundary_family" command (i-min .. k-max).
extern int boundary_families[6];

}  // namespace gridbrick
