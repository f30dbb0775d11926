// The thread layer: a thin wrapper over POSIX threads, the active worker count, and the one
// parallel pattern of the program (an array cut into contiguous ranges, one thread per range,
// the calling thread taking the last range, all joined before returning).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace gridbrick {

using thread_handle = pthread_t;
using thread_fn = void* (*)(void*);
using mutex_handle = pthread_mutex_t*;

// Starts a thread (default attributes when attr is null). Answers 0 or the POSIX error code,
// after describing the failure on standard error and standard output.
[[nodiscard]] int thread_create(thread_handle* handle, const pthread_attr_t* attr, thread_fn fn, void* arg);
// Threads thread_create started in this process so far (the parked workers and any started for
// an enumeration that could not have them).
[[nodiscard]] long threads_started();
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

// The calling thread's place in the enumeration it runs: range j runs as worker j and the calling
// thread, which takes the last range, as k - 1; 0 outside any enumeration. Unique only among the
// threads of one outermost enumeration (a nested enumeration numbers its threads from 0 again).
[[nodiscard]] int worker_index();
// How many enumerations the calling thread runs inside: 0 outside, 1 in an outermost one.
[[nodiscard]] int enumeration_depth();
// Asserts that the calling thread is not inside a nested enumeration.
void check_outermost();

// Scratch of a stage's workers: one T per worker, made on a worker's first use and reused by
// every later item and enumeration of that worker, so a hot loop does not go to the heap per item
// or per chunk. The owner (the run, or the stage) gives it back explicitly once the stage is over,
// and the destructor gives back what is left, so no scratch outlives the run that made it. Worker
// numbers are unique only in an outermost enumeration, so a nested enumeration must not use it.
template <class T>
class worker_scratch {
 public:
  worker_scratch() = default;
  worker_scratch(const worker_scratch&) = delete;
  worker_scratch& operator=(const worker_scratch&) = delete;

  // The calling worker's T (made empty on first use).
  T& mine() {
    check_outermost();
    std::unique_ptr<T>& slot = slots_[worker_index()];
    if (!slot) slot = std::make_unique<T>();
    return *slot;
  }
  // Frees every worker's T.
  void give_back() {
    for (auto& slot : slots_) slot.reset();
  }
  // Workers holding a T right now.
  [[nodiscard]] int held() const {
    int n = 0;
    for (const auto& slot : slots_) n += slot != nullptr;
    return n;
  }

 private:
  std::unique_ptr<T> slots_[max_enumerate_threads];
};

// Writes a byte of every page of the bytes from p on up to threads workers, sixteen pages a
// chunk: the kernel zeroes a fresh page at its first write, and a large array that one thread
// then fills no longer waits for that zeroing on its own.
void touch_pages_on_workers(void* p, std::size_t bytes, int threads);

// Room for n items in v; the fresh pages of a large array are first touched on the workers.
// What v holds is unchanged.
template <class T, class A>
void reserve_on_touched_pages(std::vector<T, A>& v, std::size_t n, int threads) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (threads <= 1 || n <= v.capacity()) return;
  v.reserve(n);
  touch_pages_on_workers(v.data() + v.size(), (n - v.size()) * sizeof(T), threads);
}

// A plain resize of v to n items, on pages the workers touched first.
template <class T, class A>
void resize_on_touched_pages(std::vector<T, A>& v, std::size_t n, int threads) {
  reserve_on_touched_pages(v, n, threads);
  v.resize(n);
}

// The live-record test of enumerate_list: registered by the mesh library, which knows the
// vertex layout. Live-only enumeration without a registered test is a broken invariant.
using record_live_fn = int (*)(const void* record);
void set_record_live_test(record_live_fn test);

}  // namespace gridbrick
