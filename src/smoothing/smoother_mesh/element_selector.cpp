// The element selector's modes, family table and explicit list.
#include "smoothing/smoother_mesh/element_selector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "mesh/element.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// The list is searched by (type, number): the answer must not depend on where the elements
// happen to be allocated. Equal keys are told apart by identity.
inline bool key_less(const element* a, const element* b) {
  if (a->type() != b->type()) return a->type() < b->type();
  return a->number() < b->number();
}

int unlisted_mode(int default_mode) { return default_mode == 3 ? 3 : 1; }

}  // namespace

element_selector::element_selector() { reset(); }

element_selector::~element_selector() {
  std::memset(type_modes_, 0, sizeof(type_modes_));
  std::free(family_modes_);
  std::free(listed_);
  std::free(sorted_);
  family_modes_ = nullptr;
  listed_ = sorted_ = nullptr;
  family_max_ = -1;
}

void element_selector::reset() {
  for (int8_t& m : type_modes_) m = int8_t(default_mode);
  for (int i = 0; i <= family_max_; ++i) family_modes_[i] = int8_t(default_mode);
  families_flag = 0;
  std::free(listed_);
  std::free(sorted_);
  listed_ = sorted_ = nullptr;
  n_listed_ = list_capacity_ = 0;
  frozen_vertices_.clear();
}

void element_selector::freeze_vertices(const base_vertex* const* vertices, int count) {
  for (int i = 0; i < count; ++i)
    if (vertices[i]) frozen_vertices_.push_back(vertices[i]);
  std::sort(frozen_vertices_.begin(), frozen_vertices_.end(), std::less<const base_vertex*>());
  frozen_vertices_.erase(std::unique(frozen_vertices_.begin(), frozen_vertices_.end()), frozen_vertices_.end());
}

bool element_selector::vertex_frozen(const base_vertex* v) const {
  return std::binary_search(frozen_vertices_.begin(), frozen_vertices_.end(), v, std::less<const base_vertex*>());
}

element_selector& element_selector::operator=(const element_selector& other) {
  if (this == &other) return *this;
  default_mode = other.default_mode;
  std::memcpy(type_modes_, other.type_modes_, sizeof(type_modes_));
  families_flag = other.families_flag;
  frozen_vertices_ = other.frozen_vertices_;
  if (other.family_max_ < 0) {
    std::free(family_modes_);
    family_modes_ = nullptr;
    family_max_ = -1;
  } else {
    if (family_max_ < other.family_max_) {
      family_modes_ = static_cast<int8_t*>(checked_realloc("element_selector", family_modes_,
                                                           std::size_t(other.family_max_) + 1));
    }
    family_max_ = other.family_max_;
    std::memcpy(family_modes_, other.family_modes_, std::size_t(family_max_) + 1);
  }
  if (other.n_listed_ == 0) {
    std::free(listed_);
    std::free(sorted_);
    listed_ = sorted_ = nullptr;
    n_listed_ = list_capacity_ = 0;
  } else {
    if (list_capacity_ < other.n_listed_) {
      std::free(listed_);
      std::free(sorted_);
      listed_ = static_cast<element**>(checked_malloc("element_selector", sizeof(element*) * other.n_listed_));
      sorted_ = static_cast<element**>(checked_malloc("element_selector", sizeof(element*) * other.n_listed_));
      list_capacity_ = other.n_listed_;
    }
    n_listed_ = other.n_listed_;
    std::memcpy(listed_, other.listed_, sizeof(element*) * n_listed_);
    std::memcpy(sorted_, other.sorted_, sizeof(element*) * n_listed_);
  }
  return *this;
}

bool element_selector::is_listed(const element* e) const {
  if (n_listed_ <= 0) return false;
  element** end = sorted_ + n_listed_;
  element** lo = std::lower_bound(sorted_, end, e, [](const element* a, const element* b) { return key_less(a, b); });
  for (element** p = lo; p != end && !key_less(e, *p); ++p)
    if (*p == e) return true;
  return false;
}

int element_selector::mode(const element* e) const {
  if (n_listed_ > 0) return is_listed(e) ? 2 : unlisted_mode(default_mode);
  int m = default_mode;
  int type = e->type();
  if (type >= 0 && type < N_ELEMENT_TYPES) {
    if (default_mode == 3 && type_modes_[type] == 3) return 3;
    m = std::min(m, int(type_modes_[type]));
  } else if (default_mode == 3) {
    return 3;
  }
  int fam = e->id();
  if (fam < 0 || fam > family_max_) return default_mode == 3 ? 3 : m;
  if (default_mode == 3 && family_modes_[fam] == 3) return 3;
  return std::min(m, int(family_modes_[fam]));
}

int element_selector::type_mode(int type) const {
  if (type < 0 || type >= N_ELEMENT_TYPES) return default_mode;
  return type_modes_[type];
}

void element_selector::smooth_type(int type) {
  if (type >= 0 && type < N_ELEMENT_TYPES) type_modes_[type] = 2;
}

void element_selector::float_type(int type) {
  if (type >= 0 && type < N_ELEMENT_TYPES) type_modes_[type] = 1;
}

void element_selector::freeze_type(int type) {
  if (type < 0 || type >= N_ELEMENT_TYPES) {
    myprintf("type out of range\n");
    return;
  }
  type_modes_[type] = 0;
}

void element_selector::grow_families(int index) {
  if (index <= family_max_) return;
  int new_max = 1;
  while (new_max < index) new_max <<= 1;
  family_modes_ = static_cast<int8_t*>(checked_realloc("element_selector", family_modes_, std::size_t(new_max) + 1));
  int8_t fill = int8_t(families_flag == 0 ? default_mode : (default_mode == 3 ? 3 : 1));
  for (int i = family_max_ + 1; i <= new_max; ++i) family_modes_[i] = fill;
  family_max_ = new_max;
}

void element_selector::freeze_family(int family) {
  if (family < 0) return;
  grow_families(family);
  family_modes_[family] = 0;
}

void element_selector::set_listed(int count, element* const* elements) {
  if (count < 0) count = 0;
  if (!listed_ || list_capacity_ < count) {
    std::free(listed_);
    std::free(sorted_);
    std::size_t n = std::size_t(count > 0 ? count : 1);
    listed_ = static_cast<element**>(checked_malloc("element_selector", sizeof(element*) * n));
    sorted_ = static_cast<element**>(checked_malloc("element_selector", sizeof(element*) * n));
    list_capacity_ = int(n);
  }
  n_listed_ = count;
  for (int8_t& m : type_modes_) m = int8_t(unlisted_mode(default_mode));
  for (int i = 0; i < count; ++i) {
    listed_[i] = sorted_[i] = elements[i];
    int t = elements[i]->type();
    if (t >= 0 && t < N_ELEMENT_TYPES) type_modes_[t] = 2;
  }
  std::stable_sort(sorted_, sorted_ + count, [](const element* a, const element* b) { return key_less(a, b); });
}

element* element_selector::listed_element(int i) const {
  if (i < 0 || i >= n_listed_) return nullptr;
  return listed_[i];
}

}  // namespace gridbrick
