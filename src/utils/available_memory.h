// What memory the system has left for the run, and the allowance the mesh pools may still grow
// by: a run that asks for more cells than fit stops cleanly instead of driving the machine into
// swap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gridbrick {

// The environment setting through which tests stand in for the system's figure (a byte count).
constexpr const char* available_bytes_override = "GRIDBRICK_TEST_AVAILABLE_BYTES";

// Bytes available to the process: the override when it holds a positive count, else MemAvailable
// of /proc/meminfo; -1 when neither gives a figure.
[[nodiscard]] int64_t available_memory_bytes();

// Parses the text of /proc/meminfo; the MemAvailable figure in bytes, or -1.
[[nodiscard]] int64_t parse_mem_available(const char* text);

// Hands the pages the allocator holds free back to the system: after a large table is dropped,
// its pages stay resident (and count in the run's peak) until then.
void return_free_heap();

// Maps every block from 4 MiB on apart from the heap, whatever was freed before (the allocator
// otherwise raises that bound to the largest block freed, up to 32 MiB): a freed large array
// goes back to the system at once instead of staying resident in the heap until a trim, and a
// large array grows by remapping instead of by a copy. Free room below that stays in the heaps up
// to 32 MiB, for the next level to reuse without faulting it in again. Called once, at the start
// of a program.
void map_large_blocks_apart();

// Sets how many bytes the pools may still take (negative: no limit).
void set_pool_allowance(int64_t bytes);
// Takes bytes from the allowance before a pool grows; out_of_memory when it would go below zero.
void charge_pool_growth(std::size_t bytes);

// Clears the allowance on leaving its scope, however the scope is left.
class pool_allowance_scope {
 public:
  pool_allowance_scope() = default;
  ~pool_allowance_scope() { set_pool_allowance(-1); }
  pool_allowance_scope(const pool_allowance_scope&) = delete;
  pool_allowance_scope& operator=(const pool_allowance_scope&) = delete;
};

}  // namespace gridbrick
