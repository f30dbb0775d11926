// The Tcl hash table wrapper.
#include "utils/tcl_hash.h"

#include <mutex>

#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

std::once_flag g_tcl_ready;

// Tcl's allocator and its subsystems are set up once per process before the first table.
void ensure_tcl() {
  // Constructors racing on several threads wait here until the one setup call has finished.
  std::call_once(g_tcl_ready, [] { Tcl_FindExecutable(nullptr); });
}

}  // namespace

tcl_hash_table::tcl_hash_table(int key_type) : key_type_(key_type) {
  // Negative key types are refused; a value of 2 or more is the length of the key in ints.
  GB_ASSERT(key_type == one_word_keys || key_type == string_keys || key_type >= 2);
  ensure_tcl();
  Tcl_InitHashTable(&table_, key_type);
}

// Frees the entries only; whatever their values point to stays with the caller.
tcl_hash_table::~tcl_hash_table() { Tcl_DeleteHashTable(&table_); }

Tcl_HashEntry* tcl_hash_table::create(const void* key, int* is_new) {
  int created = 0;
  Tcl_HashEntry* e = Tcl_CreateHashEntry(&table_, key, &created);
  // Tcl always writes the flag, so a local receives it and the caller may pass null.
  if (is_new) *is_new = created;
  return e;
}

Tcl_HashEntry* tcl_hash_table::find(const void* key) const { return Tcl_FindHashEntry(&table_, key); }

void tcl_hash_table::erase(Tcl_HashEntry* entry) { Tcl_DeleteHashEntry(entry); }

void tcl_hash_table::clear() {
  Tcl_DeleteHashTable(&table_);
  // A deleted table cannot be used until it is initialised again, here with the remembered key
  // type. Entry pointers from before are invalid.
  Tcl_InitHashTable(&table_, key_type_);
}

const void* tcl_hash_table::key(Tcl_HashEntry* entry) const { return Tcl_GetHashKey(&table_, entry); }

Tcl_HashEntry* tcl_hash_table::first(Tcl_HashSearch* search) { return Tcl_FirstHashEntry(&table_, search); }

}  // namespace gridbrick
