// A growable text string and the concatenations built on it.
#pragma once

#include <cstdint>

namespace gridbrick {

class dyn_string {
 public:
  dyn_string() = default;
  // A copy of the text; none gives an empty string without storage.
  explicit dyn_string(const char* text);
  dyn_string(const dyn_string& other);
  dyn_string& operator=(const dyn_string& other) {
    assign(other);
    return *this;
  }
  ~dyn_string();

  void assign(const dyn_string& other);
  // The text; a string without storage first gets 64 bytes holding an empty text.
  const char* c_str();
  int64_t length() const;
  // Grows to exactly the joint length + 1 and appends; none changes nothing.
  void append(const char* text);

  // The text, or null for a string that never had storage.
  const char* text() const { return text_; }
  int64_t alloc_len() const { return alloc_len_; }

 private:
  friend void concat(dyn_string& out, const dyn_string& a, const char* text);
  friend void join_path(dyn_string& out, const dyn_string& a, const char* text);
  void grow_to(int64_t bytes);
  char* text_ = nullptr;
  int64_t alloc_len_ = 0;
};

// out becomes a's text followed by text (either may be none; both none: empty, no storage).
void concat(dyn_string& out, const dyn_string& a, const char* text);
// concat with n written in decimal.
void concat_unsigned(dyn_string& out, const dyn_string& a, unsigned n);
// out becomes a's text, the path separator '/', then text.
void join_path(dyn_string& out, const dyn_string& a, const char* text);

}  // namespace gridbrick
