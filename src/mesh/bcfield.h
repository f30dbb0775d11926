// Boundary-condition fields: named sparse per-element scalar fields of a std_mesh, indexed by the
// elements' bc_index, one contiguous run of doubles per field.
#pragma once

#include <cfloat>

namespace gridbrick {

// A stored entry equal to this means "no value".
inline constexpr double BCFIELD_UNSET = DBL_MAX;
// What get_values writes for an element without a value: the all-ones float NaN widened.
double bcfield_nan_marker();

struct bcfield {
  char* name = nullptr;
  int number = 0;
  int lo = 0;
  int hi = -1;
  double default_value = 0.0;
  double* values = nullptr;

  void init(const char* name, int number, double default_value);
  void set_name(const char* text);
  [[nodiscard]] int get(int i, double* out) const;
  void set(int i, double v);
  void grow(int i);
  void release();
};

class bcfield_table {
 public:
  bcfield_table() { init(); }
  ~bcfield_table() { clear(); }
  bcfield_table(const bcfield_table&) = delete;
  bcfield_table& operator=(const bcfield_table&) = delete;

  void init();
  void clear();
  [[nodiscard]] int find_field(const char* name) const;
  [[nodiscard]] int add_field(const char* name, double default_value);
  void rename_field(const char* old_name, const char* new_name);
  void set_value(int index, int field, double value);
  void remove_value(int index, int field);
  [[nodiscard]] int get_value(int index, int field, double* out, int use_default) const;
  [[nodiscard]] int get_values(int field, const int* indices, int n, int* first, int* last, double* values) const;
  [[nodiscard]] int value_range(const char* name, double* min_out, double* max_out) const;

  [[nodiscard]] int n_fields() const { return nfields; }
  const bcfield& field(int f) const;
  [[nodiscard]] int max_index() const { return max_index_; }
  // The index an element takes at its first value.
  [[nodiscard]] int next_index() const { return max_index_ + 1; }

 private:
  bcfield* fields = nullptr;
  int nfields = 0;
  int capacity_ = 0;
  int max_index_ = 0;
};

}  // namespace gridbrick
