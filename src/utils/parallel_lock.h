// The recursive process-wide lock that protects shared structures (the geometry model, name
// tables, the undo log) while workers run.
#pragma once

namespace gridbrick {

// Sets the lock layer up once; later calls do nothing.
void parallel_init();
void parallel_lock();
// Releases one level; a thread that does not own the lock changes nothing.
void parallel_unlock();
[[nodiscard]] int parallel_lock_initialized();
// Under the lock adds amount to the counter and answers its previous value.
[[nodiscard]] int locked_fetch_add(int* counter, int amount);

// The thread that holds the lock (-1 when free) and its depth: for diagnostics and tests.
long parallel_lock_owner();
[[nodiscard]] int parallel_lock_depth();

// A guarded section: takes the lock only while more than one worker runs, and releases it when
// the count, read again, still says more than one.
class workers_lock {
 public:
  workers_lock();
  ~workers_lock();
  workers_lock(const workers_lock&) = delete;
  workers_lock& operator=(const workers_lock&) = delete;
};

}  // namespace gridbrick
