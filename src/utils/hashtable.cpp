// The intrusive chained hash table.
#include "utils/hashtable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utils/gridbrick_error.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

// Links are read and written through memcpy: the element's own type of its first word is unknown.
void set_link(void* element, void* next) { std::memcpy(element, &next, sizeof next); }

uint32_t bucket_of(const hashtable* t, const void* element) {
  // The mask works only because capacity is a power of two. The cast makes negative hashes usable:
  // -1 with capacity 8 gives bucket 7.
  return static_cast<uint32_t>(t->hash(element)) & (t->capacity - 1);
}

void** new_buckets(uint32_t capacity) {
  // Running out of memory here ends the run through the memory guard.
  void** b = static_cast<void**>(checked_malloc("hashtable", sizeof(void*) * capacity));
  for (uint32_t i = 0; i < capacity; ++i) b[i] = nullptr;
  return b;
}

void rehash(hashtable* t) {
  void** old = t->buckets;
  const uint32_t old_capacity = t->capacity;
  // Capacity and buckets change before reinsertion, since bucket_of masks with the new capacity:
  // hash 5 moves from bucket 1 of 4 to bucket 5 of 8.
  t->capacity = old_capacity * 2;
  t->buckets = new_buckets(t->capacity);
  // Reinsertion counts the elements again. The total ends at old_capacity + 1, within the doubled
  // capacity, so hashtable_insert does not rehash recursively.
  t->count = 0;
  for (uint32_t i = 0; i < old_capacity; ++i) {
    void* e = old[i];
    while (e) {
      // Read first, because insertion overwrites the link.
      void* next = hashtable_next(e);
      set_link(e, nullptr);
      hashtable_insert(t, e);
      e = next;
    }
  }
  std::free(old);
}

struct enumerate_job {
  hashtable_visit_fn visit;
  void* user_data;
};

void visit_chain(void* head, void* job_ptr) {
  auto* job = static_cast<enumerate_job*>(job_ptr);
  for (void* e = head; e;) {
    // The link is taken before the visit, so the callback may free or relink its element.
    void* next = hashtable_next(e);
    job->visit(e, job->user_data);
    e = next;
  }
}

}  // namespace

void* hashtable_next(const void* element) {
  void* next;
  std::memcpy(&next, element, sizeof next);
  return next;
}

void hashtable_init(hashtable* table, hashtable_hash_fn hash, hashtable_equal_fn equal) {
  table->count = 0;
  table->capacity = 2;
  table->buckets = new_buckets(2);
  table->hash = hash;
  table->equal = equal;
}

hashtable* hashtable_new(hashtable_hash_fn hash, hashtable_equal_fn equal) {
  auto* t = new hashtable;
  hashtable_init(t, hash, equal);
  return t;
}

void hashtable_insert(hashtable* table, void* element) {
  const uint32_t b = bucket_of(table, element);
  set_link(element, table->buckets[b]);
  table->buckets[b] = element;
  ++table->count;
  // With capacity 2, the third insertion makes count 3 and doubles the buckets to 4.
  if (table->count > table->capacity) rehash(table);
}

void* hashtable_find(const hashtable* table, const void* probe) {
  // The first match in the chain wins. Among equal elements that need not be the newest, as rehash
  // reverses their order.
  for (void* e = table->buckets[bucket_of(table, probe)]; e; e = hashtable_next(e)) {
    if (table->equal(e, probe)) return e;
  }
  return nullptr;
}

void hashtable_remove(hashtable* table, void* element) {
  // The element must still hash as it did on insertion; a key changed meanwhile can lead to the
  // wrong bucket.
  const uint32_t b = bucket_of(table, element);
  void* prev = nullptr;
  for (void* e = table->buckets[b]; e; prev = e, e = hashtable_next(e)) {
    if (e != element) continue;
    if (prev) {
      set_link(prev, hashtable_next(e));
    } else {
      table->buckets[b] = hashtable_next(e);
    }
    set_link(e, nullptr);
    --table->count;
    return;
  }
  std::printf("element not found in hashtable\n");
}

void hashtable_enumerate(hashtable* table, hashtable_visit_fn visit, void* user_data, int threads) {
  enumerate_job job{visit, user_data};
  // The callback must not insert into this table: a rehash would free the bucket array being
  // walked.
  enumerate_pointers(static_cast<int>(table->capacity), table->buckets, visit_chain, &job, threads);
}

void* hashtable_drain(hashtable* table) {
  void* head = nullptr;
  void* tail = nullptr;
  for (uint32_t i = 0; i < table->capacity; ++i) {
    void* e = table->buckets[i];
    if (!e) continue;
    // tail is the last element of the previous non-empty bucket, so its null link is where this
    // chain joins.
    if (tail) {
      set_link(tail, e);
    } else {
      head = e;
    }
    while (hashtable_next(e)) e = hashtable_next(e);
    tail = e;
    table->buckets[i] = nullptr;
  }
  table->count = 0;
  return head;
}

void* hashtable_delete(hashtable* table) {
  // Draining comes first because the buckets hold the only pointers to the chain heads.
  void* chain = hashtable_drain(table);
  std::free(table->buckets);
  delete table;
  return chain;
}

void hashtable_destroy(hashtable* table) {
  // Afterwards the table needs hashtable_init before any reuse, as insertion and lookup call hash.
  table->hash = nullptr;
  table->equal = nullptr;
  table->count = 0;
  table->capacity = 0;
  std::free(table->buckets);
  table->buckets = nullptr;
}

void hashtable_free(hashtable* table, int flags) {
  hashtable_destroy(table);
  if (flags & 1) delete table;
}

}  // namespace gridbrick
