// The recursive process-wide lock: one mutex, its owner thread and a depth count.
#include "utils/parallel_lock.h"

#include <pthread.h>

#include <atomic>
#include <mutex>

#include "utils/gridbrick_error.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
// Created, taken and released once at set-up, as the layer has always done; used for nothing else.
pthread_mutex_t g_second = PTHREAD_MUTEX_INITIALIZER;
// Non-owners read the owner without the mutex, only to compare it with their own id.
std::atomic<long> g_owner{-1};
int g_depth = 0;
std::atomic<int> g_initialized{0};
std::once_flag g_init_once;

}  // namespace

void parallel_init() {
  std::call_once(g_init_once, [] {
    g_owner.store(-1);
    g_depth = 0;
    g_initialized.store(1);
    parallel_lock();
    parallel_unlock();
    pthread_mutex_lock(&g_second);
    pthread_mutex_unlock(&g_second);
  });
}

void parallel_lock() {
  if (!g_initialized.load()) parallel_init();
  GB_ASSERT(g_initialized.load());
  const long me = current_thread_id();
  if (g_owner.load(std::memory_order_acquire) == me) {
    ++g_depth;
    return;
  }
  int rc = pthread_mutex_lock(&g_lock);
  GB_ASSERT(rc == 0);
  g_owner.store(me, std::memory_order_release);
  g_depth = 1;
}

void parallel_unlock() {
  GB_ASSERT(g_initialized.load());
  if (g_owner.load(std::memory_order_acquire) != current_thread_id()) return;
  --g_depth;
  if (g_depth > 0) return;
  g_depth = 0;
  g_owner.store(-1, std::memory_order_release);
  pthread_mutex_unlock(&g_lock);
}

int parallel_lock_initialized() { return g_initialized.load(); }

int locked_fetch_add(int* counter, int amount) {
  parallel_lock();
  int previous = *counter;
  *counter += amount;
  parallel_unlock();
  return previous;
}

long parallel_lock_owner() { return g_owner.load(); }
int parallel_lock_depth() { return g_owner.load() == current_thread_id() ? g_depth : 0; }

workers_lock::workers_lock() {
  if (active_workers() > 1) parallel_lock();
}

workers_lock::~workers_lock() {
  if (active_workers() > 1) parallel_unlock();
}

}  // namespace gridbrick
