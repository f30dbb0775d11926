// MemAvailable of /proc/meminfo (read whole, then parsed), its test stand-in, and the pool allowance.
#include "utils/available_memory.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// A positive decimal count with nothing after it, or -1.
int64_t positive_count(const char* text) {
  if (!text || *text < '0' || *text > '9') return -1;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v <= 0) return -1;
  return static_cast<int64_t>(v);
}

std::atomic<int64_t> g_allowance{-1};
std::atomic<bool> g_limited{false};

}  // namespace

int64_t parse_mem_available(const char* text) {
  if (!text) return -1;
  const char* key = "MemAvailable:";
  for (const char* at = std::strstr(text, key); at; at = std::strstr(at + 1, key)) {
    if (at != text && at[-1] != '\n') continue;
    const char* p = at + std::strlen(key);
    while (*p == ' ' || *p == '\t') ++p;
    errno = 0;
    char* end = nullptr;
    const long long kb = std::strtoll(p, &end, 10);
    if (end == p || errno != 0 || kb < 0) return -1;
    while (*end == ' ' || *end == '\t') ++end;
    if (std::strncmp(end, "kB", 2) != 0) return -1;
    if (kb > INT64_MAX / 1024) return -1;
    return static_cast<int64_t>(kb) * 1024;
  }
  return -1;
}

int64_t available_memory_bytes() {
  const int64_t forced = positive_count(std::getenv(available_bytes_override));
  if (forced > 0) return forced;
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return -1;
  char text[8192];
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  return parse_mem_available(text);
}

void return_free_heap() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void map_large_blocks_apart() {
#ifdef __GLIBC__
  // Measured on the dense model at ref 7 against the dynamic bound and a trim before every edge
  // build: the same peak at 1, 4 and 8 threads, 5% fewer page faults. A bound of 128 KiB gave a
  // peak 3-5% lower but 17% more faults at 4 threads (the workers' per-chunk lists mapped and
  // unmapped level after level).
  (void)mallopt(M_MMAP_THRESHOLD, 4 << 20);
  // Setting that bound leaves the trim bound at 128 KiB, and the workers' heaps then gave their
  // free tops back after nearly every free of a per-chunk list, to fault them in again at the
  // next level. With 32 MiB: 13% fewer page faults at 4 threads (68,000 -> 59,000 on the dense
  // model), 9% at one, the peak 1% higher. Whole freed blocks of 4 MiB and more still go back.
  (void)mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
}

void set_pool_allowance(int64_t bytes) {
  g_allowance.store(bytes < 0 ? 0 : bytes);
  g_limited.store(bytes >= 0);
}

void charge_pool_growth(std::size_t bytes) {
  if (!g_limited.load(std::memory_order_relaxed)) return;
  const auto b = static_cast<int64_t>(bytes);
  if (g_allowance.fetch_sub(b) < b) {
    g_allowance.fetch_add(b);
    out_of_memory();
  }
}

}  // namespace gridbrick
