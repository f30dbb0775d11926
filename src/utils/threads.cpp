// Thread layer and work splitting over POSIX threads.
#include "utils/threads.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <vector>

#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

std::atomic<int> g_active_workers{1};
std::atomic<long> g_threads_started{0};
record_live_fn g_record_live = nullptr;

void report_create_failure(int code) {
  errno = code;
  std::perror("error in pthread_create\n");
  switch (code) {
    case EPERM: std::printf("EPERM\n"); break;
    case EAGAIN: std::printf("EAGAIN\n"); break;
    case ENOMEM: std::printf("Insufficient memory exists to create a thread.\n"); break;
    case EINVAL: std::printf("EINVAL\n"); break;
    case ENOSYS: std::printf("threads are not available on this platform\n"); break;
    default: std::printf("error %d returned from pthread_create\n", code); break;
  }
}

// One range of an enumeration: what its thread runs and where it leaves an escaped exception.
struct range_work {
  thread_range range{0, -1};
  void* user_data = nullptr;
  // enumerate_pointers
  void** pointers = nullptr;
  pointer_callback pointer_cb = nullptr;
  // enumerate_list
  char* base = nullptr;
  std::size_t stride = 0;
  int live_only = 0;
  record_callback record_cb = nullptr;
  // enumerate_chunks: chunks are taken from the shared counter until none is left
  chunk_callback chunk_cb = nullptr;
  std::atomic<int>* next_chunk = nullptr;
  int n = 0;
  int chunk = 1;
  // This range's worker number and the depth of the thread that started the enumeration.
  int index = 0;
  int parent_depth = 0;
  thread_handle thread{};
  std::exception_ptr error;
};

// The calling thread's worker number and enumeration depth (see worker_index).
thread_local int t_worker_index = 0;
thread_local int t_enumeration_depth = 0;

void run_range(range_work& w) {
  if (w.chunk_cb) {
    for (;;) {
      const int c = w.next_chunk->fetch_add(1, std::memory_order_relaxed);
      const int64_t first = static_cast<int64_t>(c) * w.chunk;
      if (first >= w.n) return;
      const int64_t end = first + w.chunk < w.n ? first + w.chunk : w.n;
      w.chunk_cb(static_cast<int>(first), static_cast<int>(end), c, w.user_data);
    }
  }
  if (w.pointer_cb) {
    for (int i = w.range.first; i <= w.range.last; ++i) w.pointer_cb(w.pointers[i], w.user_data);
    return;
  }
  for (int i = w.range.first; i <= w.range.last; ++i) {
    void* record = w.base + static_cast<std::size_t>(i) * w.stride;
    if (w.live_only && !g_record_live(record)) continue;
    w.record_cb(record, w.user_data);
  }
}

void* range_thread(void* arg) {
  auto* w = static_cast<range_work*>(arg);
  // The calling thread runs the last range of a nested enumeration and then goes back to its own.
  const int saved_index = t_worker_index, saved_depth = t_enumeration_depth;
  t_worker_index = w->index;
  t_enumeration_depth = w->parent_depth + 1;
  // An exception must not leave a thread function; it is carried to the joining thread.
  try {
    run_range(*w);
  } catch (...) {
    w->error = std::current_exception();
  }
  t_worker_index = saved_index;
  t_enumeration_depth = saved_depth;
  return nullptr;
}

// Workers parked between enumerations. Starting and joining threads for every enumeration cost
// more than the work of many short stages (a run makes over a hundred enumerations), so each
// worker is started once, on the first enumeration that needs it, and waits for its next range.
// Range j of an enumeration goes to worker j; the calling thread takes the last range, as the
// per-range layout of the callers expects.
class parked_workers {
 public:
  parked_workers() { (void)pthread_atfork(before_fork, after_fork_parent, after_fork_child); }

  ~parked_workers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    for (slot& s : slots_) s.wake.notify_one();
    for (slot& s : slots_) (void)thread_join(s.thread, nullptr);
  }

  // Hands work[0..k-2] to workers 0..k-2 and answers true, or answers false when they cannot be
  // had: the pool serves another enumeration (one started on a worker, or on a second thread), or
  // a worker could not be started. The caller then starts threads of its own.
  bool post(std::vector<range_work>& work) {
    const int helpers = static_cast<int>(work.size()) - 1;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || busy_ || on_worker) return false;
    while (static_cast<int>(slots_.size()) < helpers) {
      slots_.emplace_back();
      slot& s = slots_.back();
      s.pool = this;
      if (thread_create(&s.thread, nullptr, worker_main, &s) != 0) {
        slots_.pop_back();
        return false;
      }
    }
    busy_ = true;
    pending_ = helpers;
    for (int j = 0; j < helpers; ++j) {
      slots_[j].work = &work[j];
      slots_[j].wake.notify_one();
    }
    return true;
  }

  // Waits until every posted range has ended.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
    busy_ = false;
  }

 private:
  struct slot {
    parked_workers* pool = nullptr;
    thread_handle thread{};
    range_work* work = nullptr;
    std::condition_variable wake;
  };

  static void* worker_main(void* arg) {
    slot& s = *static_cast<slot*>(arg);
    parked_workers& pool = *s.pool;
    on_worker = true;
    std::unique_lock<std::mutex> lock(pool.mutex_);
    for (;;) {
      s.wake.wait(lock, [&] { return s.work != nullptr || pool.stopping_; });
      if (s.work == nullptr) return nullptr;
      range_work* w = s.work;
      s.work = nullptr;
      lock.unlock();
      (void)range_thread(w);
      lock.lock();
      if (--pool.pending_ == 0) pool.done_.notify_one();
    }
  }

  // A forked child has none of the parent's workers: it forgets their slots (without destroying
  // what the parent's threads were waiting on) and starts its own when it needs them.
  static void before_fork();
  static void after_fork_parent();
  static void after_fork_child();

  // Slots never move once made: each worker holds the address of its own.
  std::deque<slot> slots_;
  // The slots a forked child inherited, kept reachable and never destroyed: destroying them could
  // wait on the parent's threads.
  static std::vector<std::deque<slot>*>& abandoned_slots() {
    static auto* kept = new std::vector<std::deque<slot>*>();
    return *kept;
  }
  std::mutex mutex_;
  std::condition_variable done_;
  int pending_ = 0;
  bool busy_ = false;
  bool stopping_ = false;
  static thread_local bool on_worker;
};

thread_local bool parked_workers::on_worker = false;

parked_workers g_workers;

void parked_workers::before_fork() { g_workers.mutex_.lock(); }
void parked_workers::after_fork_parent() { g_workers.mutex_.unlock(); }
void parked_workers::after_fork_child() {
  abandoned_slots().push_back(new std::deque<slot>(std::move(g_workers.slots_)));
  g_workers.slots_.clear();
  g_workers.busy_ = false;
  g_workers.pending_ = 0;
  g_workers.mutex_.unlock();
}

// Runs ranges 0..k-2 on the parked workers (or, when they cannot be had, on threads started for
// this call) and the last on the calling thread, waits for them all, and rethrows the first
// exception any range raised.
void run_ranges(std::vector<range_work>& work) {
  const int k = static_cast<int>(work.size());
  for (int j = 0; j < k; ++j) {
    work[j].index = j;
    work[j].parent_depth = t_enumeration_depth;
  }
  const bool set_workers = k >= 2 && active_workers() <= 1;
  if (set_workers) set_active_workers(k);
  if (k >= 2 && g_workers.post(work)) {
    range_thread(&work[k - 1]);
    g_workers.wait();
    if (set_workers) set_active_workers(1);
    for (auto& w : work) {
      if (w.error) std::rethrow_exception(w.error);
    }
    return;
  }
  int started = 0;
  int create_error = 0;
  for (int j = 0; j < k - 1; ++j) {
    int rc = thread_create(&work[j].thread, nullptr, range_thread, &work[j]);
    if (rc != 0) {
      create_error = rc;
      break;
    }
    ++started;
  }
  if (!create_error) range_thread(&work[k - 1]);
  int join_failed = -1;
  for (int j = 0; j < started; ++j) {
    if (thread_join(work[j].thread, nullptr) != 0 && join_failed < 0) join_failed = j;
  }
  if (set_workers) set_active_workers(1);
  // The run cannot go on with part of the work undone; main ends the process with an error.
  if (create_error) {
    myprintf("error %d creating thread\n", create_error);
    throw GridbrickError("thread creation failed\n");
  }
  if (join_failed >= 0) {
    myprintf("thread %d exited abnormally\n", join_failed);
    throw GridbrickError("thread join failed\n");
  }
  for (auto& w : work) {
    if (w.error) std::rethrow_exception(w.error);
  }
}

}  // namespace

int thread_create(thread_handle* handle, const pthread_attr_t* attr, thread_fn fn, void* arg) {
  int rc = pthread_create(handle, attr, fn, arg);
  if (rc != 0) {
    report_create_failure(rc);
  } else {
    g_threads_started.fetch_add(1, std::memory_order_relaxed);
  }
  return rc;
}

long threads_started() { return g_threads_started.load(std::memory_order_relaxed); }

int thread_join(thread_handle handle, void** value) { return pthread_join(handle, value); }

thread_handle thread_self() { return pthread_self(); }

mutex_handle mutex_create(const pthread_mutexattr_t* attr) {
  auto* m = new pthread_mutex_t;
  int rc = pthread_mutex_init(m, attr);
  if (rc != 0) delete m;
  GB_ASSERT(rc == 0);
  return m;
}

void mutex_free(mutex_handle m) {
  if (!m) return;
  pthread_mutex_destroy(m);
  delete m;
}

int mutex_lock(mutex_handle m) { return pthread_mutex_lock(m); }
int mutex_unlock(mutex_handle m) { return pthread_mutex_unlock(m); }

void sleep_ms(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec ts{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int return_int_one() { return 1; }

int number_of_processors() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : static_cast<int>(n);
}

long current_thread_id() {
  // Asked on every take and release of the process-wide lock: one system call per thread, not per call.
  thread_local const long id = static_cast<long>(syscall(SYS_gettid));
  return id;
}

int active_workers() { return g_active_workers.load(std::memory_order_acquire); }
void set_active_workers(int n) { g_active_workers.store(n, std::memory_order_release); }

int split_ranges(int n, int threads, thread_range ranges[max_enumerate_threads]) {
  if (n <= 0) return 0;
  int k = threads < 1 ? 1 : (threads > max_enumerate_threads ? max_enumerate_threads : threads);
  if (k > n) k = n;
  const int chunk = n / k;
  for (int j = 0; j < k - 1; ++j) ranges[j] = {j * chunk, (j + 1) * chunk - 1};
  ranges[k - 1] = {(k - 1) * chunk, n - 1};
  return k;
}

void enumerate_pointers(int n, void** array, pointer_callback callback, void* user_data, int threads) {
  thread_range ranges[max_enumerate_threads];
  const int k = split_ranges(n, threads, ranges);
  if (k == 0) return;
  std::vector<range_work> work(k);
  for (int j = 0; j < k; ++j) {
    work[j].range = ranges[j];
    work[j].user_data = user_data;
    work[j].pointers = array;
    work[j].pointer_cb = callback;
  }
  run_ranges(work);
}

void enumerate_list(int n, std::size_t stride, void* base, record_callback callback,
                    void** user_data_per_range, int threads, int live_only) {
  thread_range ranges[max_enumerate_threads];
  const int k = split_ranges(n, threads, ranges);
  if (k == 0) return;
  GB_ASSERT(!live_only || g_record_live != nullptr);
  std::vector<range_work> work(k);
  for (int j = 0; j < k; ++j) {
    work[j].range = ranges[j];
    work[j].user_data = user_data_per_range ? user_data_per_range[j] : nullptr;
    work[j].base = static_cast<char*>(base);
    work[j].stride = stride;
    work[j].live_only = live_only;
    work[j].record_cb = callback;
  }
  run_ranges(work);
}

void enumerate_list_shared(int n, std::size_t stride, void* base, record_callback callback,
                           void* user_data, int threads, int live_only) {
  void* per_range[max_enumerate_threads];
  for (auto& p : per_range) p = user_data;
  enumerate_list(n, stride, base, callback, per_range, threads, live_only);
}

int chunk_count(int n, int chunk) { return n <= 0 ? 0 : static_cast<int>((static_cast<int64_t>(n) + chunk - 1) / chunk); }

void enumerate_chunks(int n, int chunk, chunk_callback callback, void* user_data, int threads) {
  GB_ASSERT(chunk >= 1);
  const int chunks = chunk_count(n, chunk);
  if (chunks == 0) return;
  int k = threads < 1 ? 1 : (threads > max_enumerate_threads ? max_enumerate_threads : threads);
  if (k > chunks) k = chunks;
  std::atomic<int> next{0};
  std::vector<range_work> work(k);
  for (int j = 0; j < k; ++j) {
    work[j].user_data = user_data;
    work[j].chunk_cb = callback;
    work[j].next_chunk = &next;
    work[j].n = n;
    work[j].chunk = chunk;
  }
  run_ranges(work);
}

namespace {

constexpr std::size_t touch_page = 4096;
constexpr std::size_t touch_chunk_pages = 16;

struct page_touch_job {
  unsigned char* first;
  std::size_t bytes;
};

void touch_page_chunk(int first, int end, int, void* user) {
  const auto* job = static_cast<const page_touch_job*>(user);
  const std::size_t from = static_cast<std::size_t>(first) * touch_chunk_pages * touch_page;
  std::size_t to = static_cast<std::size_t>(end) * touch_chunk_pages * touch_page;
  if (to > job->bytes) to = job->bytes;
  volatile unsigned char* bytes = job->first;
  for (std::size_t at = from; at < to; at += touch_page) bytes[at] = 0;
}

}  // namespace

void touch_pages_on_workers(void* p, std::size_t bytes, int threads) {
  const std::size_t chunk_bytes = touch_chunk_pages * touch_page;
  // Two chunks at least, or the workers cost more than the faults.
  if (threads <= 1 || bytes < 2 * chunk_bytes) return;
  const std::size_t chunks = (bytes + chunk_bytes - 1) / chunk_bytes;
  GB_ASSERT(chunks <= static_cast<std::size_t>(std::numeric_limits<int>::max()));
  page_touch_job job{static_cast<unsigned char*>(p), bytes};
  enumerate_chunks(static_cast<int>(chunks), 1, &touch_page_chunk, &job, threads);
}

int worker_index() { return t_worker_index; }
int enumeration_depth() { return t_enumeration_depth; }
void check_outermost() { GB_ASSERT(t_enumeration_depth <= 1); }

void set_record_live_test(record_live_fn test) { g_record_live = test; }

}  // namespace gridbrick
