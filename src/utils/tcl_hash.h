// A thin wrapper over Tcl's own hash tables (one-word, string and multi-word keys): where the
// program needs "a Tcl hash table" it uses this, so the choice can be measured and changed in
// one place.
#pragma once

#include <tcl.h>

#include <cstdint>

namespace gridbrick {

class tcl_hash_table {
 public:
  // Key kinds: pointer-sized words compared by value, zero-terminated strings (copied into the
  // table), or arrays of `words` ints (words >= 2).
  static constexpr int one_word_keys = TCL_ONE_WORD_KEYS;
  static constexpr int string_keys = TCL_STRING_KEYS;

  // key_type: one_word_keys, string_keys, or the number of int words of a multi-word key.
  explicit tcl_hash_table(int key_type);
  ~tcl_hash_table();
  tcl_hash_table(const tcl_hash_table&) = delete;
  tcl_hash_table& operator=(const tcl_hash_table&) = delete;

  // The entry of the key, created when missing; *is_new tells which (may be null).
  Tcl_HashEntry* create(const void* key, int* is_new);
  // The entry of the key, or null.
  Tcl_HashEntry* find(const void* key) const;
  // Removes one entry (its value is the caller's).
  void erase(Tcl_HashEntry* entry);
  // Removes every entry.
  void clear();
  [[nodiscard]] int size() const { return table_.numEntries; }
  [[nodiscard]] int key_type() const { return key_type_; }

  // One-word keys: the word itself.
  static const void* word_key(intptr_t word) { return reinterpret_cast<const void*>(word); }
  static intptr_t word_of(const void* key) { return reinterpret_cast<intptr_t>(key); }

  static void* value(Tcl_HashEntry* entry) { return Tcl_GetHashValue(entry); }
  static void set_value(Tcl_HashEntry* entry, void* v) { Tcl_SetHashValue(entry, v); }
  // The key as stored: the word, the string, or the int array.
  const void* key(Tcl_HashEntry* entry) const;

  // Iteration in the table's own order: first, then next until null. Removing the current
  // entry during iteration is allowed.
  Tcl_HashEntry* first(Tcl_HashSearch* search);
  static Tcl_HashEntry* next(Tcl_HashSearch* search) { return Tcl_NextHashEntry(search); }

 private:
  mutable Tcl_HashTable table_;
  int key_type_;
};

}  // namespace gridbrick
