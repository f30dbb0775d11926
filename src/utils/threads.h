// The thread layer: a thin wrapper over POSIX threads, the active worker count, and the one
// parallel pattern of the program (an array cut into contiguous ranges, one thread per range,
// the calling thread taking the last range, all joined before returning).
#pragma once

#include <pthread.h>

#include <cstddef>

namespace gridbrick {

using thread_handle = pthread_t;
using thread_fn = void* (*)(void*);
using mutex_handle = pthread_mutex_t*;

// Starts a thread (default attributes when attr is null). Answers 0 or the POSIX error code,
// after describing the failure on standard error and standard output.
[[nodiscard]] int thread_create(thread_handle* handle, const pthread_attr_t* attr, thread_fn fn, void* arg);
// Nonzero when the join fails.
[[nodiscard]] int thread_join(thread_handle handle, void** value);
thread_handle thread_self();

mutex_handle mutex_create(const pthread_mutexattr_t* attr);
void mutex_free(mutex_handle m);
[[nodiscard]] int mutex_lock(mutex_handle m);
[[nodiscard]] int mutex_unlock(mutex_handle m);

void sleep_ms(int milliseconds);
// "Threads available" and the concurrency-level setter (which has no effect).
[[nodiscard]] int return_int_one();
// Processors the system reports, at least 1.
[[nodiscard]] int number_of_processors();
// The system's id of the calling thread.
long current_thread_id();

// Workers running right now: 1 outside the enumerators.
[[nodiscard]] int active_workers();
void set_active_workers(int n);

// At most this many ranges (and threads) per enumeration.
constexpr int max_enumerate_threads = 16;

// An inclusive index range of one thread.
struct thread_range {
  int first;
  int last;
};

// Cuts n items into contiguous ranges for the requested thread count (clamped to 1..16 and to n);
// the last range takes the remainder. Answers the number of ranges (0 when n <= 0).
[[nodiscard]] int split_ranges(int n, int threads, thread_range ranges[max_enumerate_threads]);

using pointer_callback = void (*)(void* item, void* user_data);
using record_callback = void (*)(void* record, void* user_data);

// callback(array[i], user_data) for every i in 0..n-1.
void enumerate_pointers(int n, void** array, pointer_callback callback, void* user_data, int threads);

// callback(base + i * stride, user_data[range]) for every i in 0..n-1; with live_only set only
// for records the registered live test accepts (mesh vertices that have an incident element).
void enumerate_list(int n, std::size_t stride, void* base, record_callback callback,
                    void** user_data_per_range, int threads, int live_only);
// enumerate_list with the same user data for every range.
void enumerate_list_shared(int n, std::size_t stride, void* base, record_callback callback,
                           void* user_data, int threads, int live_only);

// callback(first, end, index, user_data) for the chunks [index * chunk, end) of 0..n-1, end at
// most n. Chunks go to whichever thread is free, so uneven items do not leave threads idle; the
// callback must therefore write only what belongs to its chunk (a per-chunk output merged in
// chunk order afterwards gives the same result for every thread count).
using chunk_callback = void (*)(int first, int end, int index, void* user_data);
// Number of chunks of that size covering n items (0 when n <= 0).
[[nodiscard]] int chunk_count(int n, int chunk);
void enumerate_chunks(int n, int chunk, chunk_callback callback, void* user_data, int threads);
// enumerate_chunks with a callable body(first, end) in place of the callback and its user data.
template <class Body>
void enumerate_chunks(int n, int chunk, int threads, Body& body) {
  enumerate_chunks(
      n, chunk, [](int first, int end, int, void* user) { (*static_cast<Body*>(user))(first, end); }, &body, threads);
}

// The live-record test of enumerate_list: registered by the mesh library, which knows the
// vertex layout. Live-only enumeration without a registered test is a broken invariant.
using record_live_fn = int (*)(const void* record);
void set_record_live_test(record_live_fn test);

}  // namespace gridbrick
