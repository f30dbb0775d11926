// An intrusive chained hash table with caller-supplied hash and equality functions. The first
// pointer-sized word of every element is its chain link, owned by the table while the element is
// in it. The bucket count is a power of two that doubles when the count exceeds it.
#pragma once

#include <cstdint>

namespace gridbrick {

using hashtable_hash_fn = int (*)(const void* element);
// Nonzero when the element in the table equals the probe.
using hashtable_equal_fn = int (*)(const void* element, const void* probe);
using hashtable_visit_fn = void (*)(void* element, void* user_data);

struct hashtable {
  uint32_t count;
  uint32_t capacity;
  void** buckets;
  hashtable_hash_fn hash;
  hashtable_equal_fn equal;
};

// Count 0, capacity 2, two empty buckets.
void hashtable_init(hashtable* table, hashtable_hash_fn hash, hashtable_equal_fn equal);
// A table object of its own, for hashtable_delete and hashtable_free(table, 1).
hashtable* hashtable_new(hashtable_hash_fn hash, hashtable_equal_fn equal);
// Links the element at the head of its chain; no duplicate check.
void hashtable_insert(hashtable* table, void* element);
void* hashtable_find(const hashtable* table, const void* probe);
// Unlinks that very element; when it is not there, says so on standard output and changes nothing.
void hashtable_remove(hashtable* table, void* element);
// Calls visit on every element; buckets are split over threads, so callbacks of different
// buckets run at the same time.
void hashtable_enumerate(hashtable* table, hashtable_visit_fn visit, void* user_data, int threads);
// Links all elements into one chain (bucket order, then chain order), empties the table and
// answers the chain's head.
void* hashtable_drain(hashtable* table);
// Drains, releases the buckets and the table object (from hashtable_new), answers the chain.
void* hashtable_delete(hashtable* table);
// Clears the callbacks, count and capacity and releases the buckets; elements are not touched.
void hashtable_destroy(hashtable* table);
// hashtable_destroy, and with bit 0 of flags also releases the table object (from hashtable_new).
void hashtable_free(hashtable* table, int flags);

// The chain link of an element.
void* hashtable_next(const void* element);

}  // namespace gridbrick
