// Work splitting over threads and the recursive process-wide lock.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "utils/gridbrick_error.h"
#include "utils/parallel_lock.h"
#include "utils/threads.h"

namespace gridbrick {
namespace {

// Exercises dividing work over a pool of threads, and the recursive lock that protects shared data
// while they run. Pointer and list enumerations split the items into inclusive ranges, one for
// each thread, and the caller works on the last; chunk enumerations hand out half-open pieces of
// fixed size. Callbacks record which thread ran them and how often, and the tests compare those
// logs after the call returns, when the work is finished. For the split itself, 10 items on 4
// threads give 10 / 4 = 2 items a range, and the last also takes the 2 left over, hence 6 to 9.
TEST(Threads, SplitsIntoContiguousRangesWithTheRemainderLast) {
  struct split_case {
    int n, threads, k;
    std::vector<thread_range> ranges;
  } cases[] = {
      {10, 4, 4, {{0, 1}, {2, 3}, {4, 5}, {6, 9}}},
      {3, 8, 3, {{0, 0}, {1, 1}, {2, 2}}},
      {5, 1, 1, {{0, 4}}},
      {7, 0, 1, {{0, 6}}},
      {0, 4, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n * 100 + c.threads);
    thread_range r[max_enumerate_threads];
    ASSERT_EQ(split_ranges(c.n, c.threads, r), c.k);
    for (int j = 0; j < c.k; ++j) {
      EXPECT_EQ(r[j].first, c.ranges[j].first);
      EXPECT_EQ(r[j].last, c.ranges[j].last);
    }
  }
  thread_range r[max_enumerate_threads];
  // 40 threads are cut to 16. Each range gets 1000 / 16 = 62 items, and the last runs from 930 to
  // 999.
  EXPECT_EQ(split_ranges(1000, 40, r), 16);
  EXPECT_EQ(r[15].last, 999);
}

struct visit_log {
  std::vector<long> thread_of;
  std::atomic<int> max_workers{0};
};

// Each item writes only its own slot in `thread_of`, so that vector needs no lock. The highest
// worker count is shared and therefore atomic.
void record_thread(void* item, void* user) {
  auto* log = static_cast<visit_log*>(user);
  log->thread_of[static_cast<std::size_t>(*static_cast<int*>(item))] = current_thread_id();
  int w = active_workers();
  int seen = log->max_workers.load();
  // A failed exchange reloads `seen`, so the loop ends as soon as the stored maximum is at least
  // `w`.
  while (w > seen && !log->max_workers.compare_exchange_weak(seen, w)) {
  }
}

TEST(Threads, CallingThreadTakesTheLastRangeAndWorkersAreCounted) {
  std::vector<int> items(10);
  std::vector<void*> ptrs(10);
  for (int i = 0; i < 10; ++i) {
    items[i] = i;
    ptrs[i] = &items[i];
  }
  visit_log log;
  log.thread_of.assign(10, 0);
  enumerate_pointers(10, ptrs.data(), record_thread, &log, 4);
  const long me = current_thread_id();
  // Items 6 to 9 form the last range, which the calling thread does itself.
  for (int i = 6; i < 10; ++i) EXPECT_EQ(log.thread_of[i], me);
  for (int i = 0; i < 6; ++i) EXPECT_NE(log.thread_of[i], me);
  EXPECT_EQ(log.thread_of[0], log.thread_of[1]);
  // Items 1 and 2 lie on either side of the border between the first two ranges.
  EXPECT_NE(log.thread_of[1], log.thread_of[2]);
  // The count includes the calling thread: three workers and the caller.
  EXPECT_EQ(log.max_workers.load(), 4);
  EXPECT_EQ(active_workers(), 1);

  visit_log serial;
  serial.thread_of.assign(10, 0);
  // With one thread no worker is used, so the callback runs on the caller throughout.
  enumerate_pointers(10, ptrs.data(), record_thread, &serial, 1);
  for (long t : serial.thread_of) EXPECT_EQ(t, me);
  EXPECT_EQ(serial.max_workers.load(), 1);
}

struct record {
  int live;
  int value;
};

// Adds without an atomic, so two threads must not be given the same `user` sum.
void add_range_sum(void* r, void* user) { *static_cast<long*>(user) += static_cast<record*>(r)->value; }

int record_is_live(const void* r) { return static_cast<const record*>(r)->live; }

TEST(Threads, ListEnumerationVisitsEveryRecordOnceAndSkipsDeadOnes) {
  std::vector<record> recs(1000);
  // Multiples of 3 are marked dead. The first enumeration passes 0 as its last argument and still
  // visits them.
  for (int i = 0; i < 1000; ++i) recs[i] = {i % 3 != 0, i};
  long sums[max_enumerate_threads] = {0};
  void* per_range[max_enumerate_threads];
  // Gives each range a sum of its own; the sums are added up once the enumeration has returned.
  for (int j = 0; j < max_enumerate_threads; ++j) per_range[j] = &sums[j];
  enumerate_list(1000, sizeof(record), recs.data(), add_range_sum, per_range, 8, 0);
  long total = 0;
  for (long s : sums) total += s;
  // 0 + 1 + ... + 999 = 499500, so a record skipped or visited twice would show.
  EXPECT_EQ(total, 999L * 1000 / 2);

  set_record_live_test(record_is_live);
  long live_sum = 0;
  // One thread, so a single plain sum is enough. The final 1 asks for the live test: the multiples
  // of 3, which add up to 166833, drop out and leave 332667.
  enumerate_list_shared(1000, sizeof(record), recs.data(), add_range_sum, &live_sum, 1, 1);
  long expected = 0;
  for (const auto& r : recs) expected += r.live ? r.value : 0;
  EXPECT_EQ(live_sum, expected);
  // The live test is process-wide and would otherwise apply to later enumerations.
  set_record_live_test(nullptr);
}

void throw_on_five(void* item, void*) {
  if (*static_cast<int*>(item) == 5) throw GridbrickError("five\n");
}

// Eight items on four threads put item 5 in the third range, which a worker runs, so the exception
// has to cross from that thread to the caller.
TEST(Threads, ExceptionOnAWorkerReachesTheCaller) {
  std::vector<int> items(8);
  std::vector<void*> ptrs(8);
  for (int i = 0; i < 8; ++i) {
    items[i] = i;
    ptrs[i] = &items[i];
  }
  // Constructing a `GridbrickError` prints its text; the capture keeps that out of the test
  // output.
  testing::internal::CaptureStdout();
  EXPECT_THROW(enumerate_pointers(8, ptrs.data(), throw_on_five, nullptr, 4), GridbrickError);
  testing::internal::GetCapturedStdout();
  // The worker count must be restored on the error path as well.
  EXPECT_EQ(active_workers(), 1);
}

TEST(Threads, ProcessorCountIsPositive) { EXPECT_GE(number_of_processors(), 1); }

// The owner may lock again without blocking, and each lock needs its own unlock. The first unlock
// lowers the depth from 2 to 1 and keeps the owner; the second frees the lock, shown as owner -1.
TEST(ParallelLock, RecursiveLockIsFreedByMatchingUnlocks) {
  parallel_init();
  parallel_lock();
  parallel_lock();
  EXPECT_EQ(parallel_lock_owner(), current_thread_id());
  EXPECT_EQ(parallel_lock_depth(), 2);
  parallel_unlock();
  EXPECT_EQ(parallel_lock_owner(), current_thread_id());
  parallel_unlock();
  EXPECT_EQ(parallel_lock_owner(), -1);
}

void* unlock_from_other_thread(void*) {
  parallel_unlock();
  return nullptr;
}

// The other thread's unlock must leave both owner and depth alone. It is joined before the checks,
// so its attempt is over by then.
TEST(ParallelLock, ReleaseByANonOwnerChangesNothing) {
  parallel_lock();
  thread_handle t;
  ASSERT_EQ(thread_create(&t, nullptr, unlock_from_other_thread, nullptr), 0);
  ASSERT_EQ(thread_join(t, nullptr), 0);
  EXPECT_EQ(parallel_lock_owner(), current_thread_id());
  EXPECT_EQ(parallel_lock_depth(), 1);
  parallel_unlock();
  EXPECT_EQ(parallel_lock_owner(), -1);
}

// The guard covers the read, the yield and the write. Released any earlier, another worker could
// read the same old value and one increment would be lost.
void locked_increment(void* item, void*) {
  workers_lock guard;
  int* counter = static_cast<int*>(item);
  // A read-modify-write that loses updates unless the section is exclusive.
  int v = *counter;
  // Gives up the processor between read and write, which makes a lost update likely if the guard
  // did not exclude the others.
  sched_yield();
  *counter = v + 1;
}

TEST(ParallelLock, GuardedSectionsAreExclusiveWhileWorkersRun) {
  int counter = 0;
  // 4000 pointers to the same int, so all the threads compete for one counter.
  std::vector<void*> ptrs(4000, &counter);
  enumerate_pointers(4000, ptrs.data(), locked_increment, nullptr, 8);
  EXPECT_EQ(counter, 4000);
  int c = 10;
  // Answers the value from before the addition.
  EXPECT_EQ(locked_fetch_add(&c, 5), 10);
  EXPECT_EQ(c, 15);
}

struct chunk_log {
  std::vector<std::atomic<int>> visits;
  std::vector<int> first_of_chunk, end_of_chunk;
  int chunk;
  std::atomic<int> bad{0};
};

// Checks that a chunk starts at index times chunk size, is not empty and is not too long. Problems
// are only counted here and asserted by the caller afterwards.
void record_chunk(int first, int end, int index, void* user) {
  auto* log = static_cast<chunk_log*>(user);
  if (first != index * log->chunk || end <= first || end - first > log->chunk) log->bad.fetch_add(1);
  log->first_of_chunk[static_cast<std::size_t>(index)] = first;
  log->end_of_chunk[static_cast<std::size_t>(index)] = end;
  for (int i = first; i < end; ++i) log->visits[static_cast<std::size_t>(i)].fetch_add(1);
}

TEST(Threads, ChunksCoverEveryItemOnceWhateverTheThreadCount) {
  struct chunk_case {
    int n, chunk, threads;
  } cases[] = {{1000, 7, 1}, {1000, 7, 3}, {1000, 7, 8}, {5, 64, 8}, {64, 64, 4}, {65, 64, 40}, {0, 8, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n * 1000 + c.chunk * 10 + c.threads);
    const int chunks = chunk_count(c.n, c.chunk);
    // The division rounds up: 65 items in chunks of 64 give (65 + 63) / 64 = 2, and 0 items give
    // none.
    EXPECT_EQ(chunks, (c.n + c.chunk - 1) / c.chunk);
    // The vector of atomics is built at its full size because atomics cannot be moved, which rules
    // out growing it later. The -1 entries mark chunks that never ran.
    chunk_log log{std::vector<std::atomic<int>>(static_cast<std::size_t>(c.n)),
                  std::vector<int>(static_cast<std::size_t>(chunks), -1),
                  std::vector<int>(static_cast<std::size_t>(chunks), -1), c.chunk};
    enumerate_chunks(c.n, c.chunk, record_chunk, &log, c.threads);
    EXPECT_EQ(log.bad.load(), 0);
    for (int i = 0; i < c.n; ++i) EXPECT_EQ(log.visits[static_cast<std::size_t>(i)].load(), 1) << i;
    if (chunks > 0) {
      // The last chunk may be short: 1000 items in sevens make 143 chunks, the last covering 994
      // up to 1000.
      EXPECT_EQ(log.end_of_chunk.back(), c.n);
    }
    for (int j = 0; j < chunks; ++j) EXPECT_EQ(log.first_of_chunk[static_cast<std::size_t>(j)], j * c.chunk);
  }
}

// Each range records the thread that ran it; a nested enumeration on a worker records its own.
struct reuse_log {
  std::vector<long> thread_of;
  std::vector<long> nested_sum;
};

void record_and_nest(void* item, void* user) {
  auto* log = static_cast<reuse_log*>(user);
  const int i = *static_cast<int*>(item);
  log->thread_of[static_cast<std::size_t>(i)] = current_thread_id();
  // An enumeration started on a worker runs to its end (the parked workers are busy: it brings
  // threads of its own) and sees every item once.
  std::vector<int> inner(50);
  std::vector<void*> ptrs(50);
  for (int k = 0; k < 50; ++k) {
    inner[static_cast<std::size_t>(k)] = k;
    ptrs[static_cast<std::size_t>(k)] = &inner[static_cast<std::size_t>(k)];
  }
  // Shared by the three threads of the inner enumeration, hence atomic. It can be a local because
  // the enumeration returns only after its threads are done with it.
  std::atomic<long> sum{0};
  enumerate_pointers(
      50, ptrs.data(), [](void* it, void* s) { static_cast<std::atomic<long>*>(s)->fetch_add(*static_cast<int*>(it)); },
      &sum, 3);
  log->nested_sum[static_cast<std::size_t>(i)] = sum.load();
}

TEST(Threads, WorkersAreStartedOnceAndKeepTheirRangesAcrossEnumerations) {
  std::vector<int> items(8);
  std::vector<void*> ptrs(8);
  for (int i = 0; i < 8; ++i) {
    items[static_cast<std::size_t>(i)] = i;
    ptrs[static_cast<std::size_t>(i)] = &items[static_cast<std::size_t>(i)];
  }
  reuse_log first{std::vector<long>(8, 0), std::vector<long>(8, -1)};
  reuse_log second{std::vector<long>(8, 0), std::vector<long>(8, -1)};
  // The same work is run twice so that the thread ids of both runs can be compared item by item.
  enumerate_pointers(8, ptrs.data(), record_and_nest, &first, 4);
  enumerate_pointers(8, ptrs.data(), record_and_nest, &second, 4);
  const long me = current_thread_id();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    // Range j goes to the same parked worker every time; the caller keeps the last range.
    EXPECT_EQ(first.thread_of[static_cast<std::size_t>(i)], second.thread_of[static_cast<std::size_t>(i)]);
    // Eight items on four threads make pairs; the last pair, 6 and 7, belongs to the caller.
    EXPECT_EQ(first.thread_of[static_cast<std::size_t>(i)] == me, i >= 6);
    EXPECT_EQ(first.nested_sum[static_cast<std::size_t>(i)], 49L * 50 / 2);
    EXPECT_EQ(second.nested_sum[static_cast<std::size_t>(i)], 49L * 50 / 2);
  }
  EXPECT_EQ(active_workers(), 1);
}

// Every kind of enumeration takes its helpers from the one pool: after the first enumeration at a
// count, a hundred more of each kind start no thread at all.
TEST(Threads, LaterEnumerationsStartNoThreads) {
  // All items are 1, so the sum simply counts visits.
  std::vector<int> items(64, 1);
  std::vector<void*> ptrs(64);
  for (std::size_t i = 0; i < 64; ++i) ptrs[i] = &items[i];
  std::atomic<long> sum{0};
  // Captures nothing, so it converts to the plain function pointer the enumerations take.
  auto add = [](void* it, void* s) { static_cast<std::atomic<long>*>(s)->fetch_add(*static_cast<int*>(it)); };
  enumerate_pointers(64, ptrs.data(), add, &sum, 8);
  // Read after a first run with 8 threads, since that run may still have to start the workers.
  const long before = threads_started();
  for (int round = 0; round < 100; ++round) {
    enumerate_pointers(64, ptrs.data(), add, &sum, 8);
    enumerate_list_shared(64, sizeof(int), items.data(), add, &sum, 8, 0);
    auto body = [&](int first, int end) { sum.fetch_add(end - first); };
    // This form takes the thread count before the body, unlike the one with a user pointer, where
    // it comes last.
    enumerate_chunks(64, 4, 8, body);
  }
  EXPECT_EQ(threads_started(), before);
  // One run beforehand plus three in each of 100 rounds makes 301 passes over 64 items.
  EXPECT_EQ(sum.load(), 64L * 301);
}

TEST(Threads, AForkedChildEnumeratesWithWorkersOfItsOwn) {
  std::vector<int> items(8);
  std::vector<void*> ptrs(8);
  for (int i = 0; i < 8; ++i) {
    items[static_cast<std::size_t>(i)] = i;
    ptrs[static_cast<std::size_t>(i)] = &items[static_cast<std::size_t>(i)];
  }
  reuse_log parent{std::vector<long>(8, 0), std::vector<long>(8, -1)};
  enumerate_pointers(8, ptrs.data(), record_and_nest, &parent, 4);  // the parent's workers exist now
  // Only the thread that calls `fork` exists in the child. The parent's workers are missing there,
  // and a pool that still counted on them would wait forever.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    reuse_log child{std::vector<long>(8, 0), std::vector<long>(8, -1)};
    enumerate_pointers(8, ptrs.data(), record_and_nest, &child, 4);
    bool ok = true;
    for (int i = 0; i < 8; ++i) ok = ok && child.nested_sum[static_cast<std::size_t>(i)] == 49L * 50 / 2;
    // Leaves without running exit handlers or the rest of the test program; the parent learns the
    // outcome from the exit code alone.
    _exit(ok ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // An exit code can be read only if the child ended normally and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A worker's scratch: who uses it now, which thread made it and how many chunks used it.
struct used_scratch {
  std::atomic<int> users{0};
  long maker = 0;
  int chunks = 0;
};

struct scratch_run {
  worker_scratch<used_scratch>* scratch;
  std::atomic<int> shared{0};  // a scratch found in use by another thread, or made by another
  std::atomic<int> chunks{0};
};

// Raises `users` on entry and lowers it on exit, so finding it nonzero on entry means another
// thread holds the same scratch. `maker` is set on first use and must match the running thread
// from then on, in the second enumeration too.
void use_scratch(int, int, int, void* user) {
  auto* run = static_cast<scratch_run*>(user);
  used_scratch& s = run->scratch->mine();
  if (s.users.fetch_add(1) != 0) run->shared.fetch_add(1);
  if (s.maker == 0) s.maker = current_thread_id();
  if (s.maker != current_thread_id()) run->shared.fetch_add(1);
  ++s.chunks;
  sched_yield();  // gives another thread the chance to take the same scratch, were it shared
  s.users.fetch_sub(1);
  run->chunks.fetch_add(1);
}

// Each worker's scratch is used by that worker alone, kept across chunks and enumerations, no
// more of them are made than threads run, and the give-back frees every one.
TEST(Threads, WorkerScratchIsEachWorkersOwnAndIsGivenBack) {
  // One, three and eight threads, each with a new `worker_scratch`, so that `held()` counts only
  // what this round made.
  for (const int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    worker_scratch<used_scratch> scratch;
    scratch_run run{&scratch};
    enumerate_chunks(400, 1, use_scratch, &run, threads);
    enumerate_chunks(400, 1, use_scratch, &run, threads);
    EXPECT_EQ(run.shared.load(), 0);
    // Two enumerations of 400 chunks of one item.
    EXPECT_EQ(run.chunks.load(), 800);
    EXPECT_GE(scratch.held(), 1);
    // At least one thread took a chunk, and a thread that took many still holds just one scratch,
    // so the count lies between 1 and `threads`.
    EXPECT_LE(scratch.held(), threads);
    scratch.give_back();
    EXPECT_EQ(scratch.held(), 0);
  }
}

// Worker numbers repeat in a nested enumeration, so the scratch refuses it there (the error
// reaches the caller) rather than let two threads share one.
TEST(Threads, WorkerScratchRefusesANestedEnumeration) {
  worker_scratch<used_scratch> scratch;
  scratch_run run{&scratch};
  // The outer body runs on two threads, and each starts an inner enumeration whose callback asks
  // for `mine()`. That request is what throws.
  auto nest = [&](int, int) { enumerate_chunks(4, 1, use_scratch, &run, 2); };
  EXPECT_THROW(enumerate_chunks(4, 1, 2, nest), GridbrickError);
  // Depth and worker number must return to their values outside any enumeration after the
  // exception, or later calls would look nested.
  EXPECT_EQ(enumeration_depth(), 0);
  EXPECT_EQ(worker_index(), 0);
}

// The workers touch only the fresh room past the items (a touch of the items would zero them),
// whether the vector was empty or held items, and the resize form gives the items of a plain one.
TEST(Threads, RoomOnTouchedPagesKeepsTheItems) {
  // `held` is the number of items before the call and `wanted` the room asked for. The rows cover
  // an empty vector, large growth and a request as small as 100.
  struct row {
    std::size_t held, wanted;
    int threads;
  };
  for (const row& c : {row{0, 300000, 4}, row{1000, 300000, 4}, row{70000, 1 << 20, 3}, row{5, 100, 4}}) {
    SCOPED_TRACE(c.held);
    // Filled with 7 rather than 0, so an item zeroed by a worker lowers the count of sevens below.
    std::vector<int32_t> v(c.held, 7);
    reserve_on_touched_pages(v, c.wanted, c.threads);
    EXPECT_GE(v.capacity(), c.wanted);
    // Only the capacity may grow; the size stays as it was.
    ASSERT_EQ(v.size(), c.held);
    EXPECT_EQ(std::count(v.begin(), v.end(), 7), static_cast<std::ptrdiff_t>(c.held));
    std::vector<int32_t> w(c.held, 7);
    resize_on_touched_pages(w, c.wanted + 1, c.threads);
    ASSERT_EQ(w.size(), c.wanted + 1);
    EXPECT_EQ(std::count(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(c.held), 7), static_cast<std::ptrdiff_t>(c.held));
    // The items added by the resize must be zero: for 5 held and 100 wanted that is 101 - 5 = 96
    // of them.
    EXPECT_EQ(std::count(w.begin() + static_cast<std::ptrdiff_t>(c.held), w.end(), 0),
              static_cast<std::ptrdiff_t>(c.wanted + 1 - c.held));
  }
}

}  // namespace
}  // namespace gridbrick
