// Checked allocation, bounded strings, the run clock and small numeric helpers.
#include "quadmesh/sl_base.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "geoprim/ipow.h"
#include "quadmesh/sl_shell.h"

namespace gridbrick {

namespace {

// Gives the quad mesher its low-level helpers: typed allocation, string building, time text and
// some plane geometry. The typed allocators share one checked routine, which reports a failed
// malloc and returns null, and the helpers above them either pass that null on or end the run
// through SL_exit. Strings and arrays they return are malloc blocks that the caller frees. This
// counter makes a chosen allocation fail on purpose; a negative value, as at the start, means none
// will.
std::atomic<int> allocations_until_failure{-1};

// Counts down once per allocation and answers true only for the one that finds 0. Set to 2, two
// allocations pass, the third fails and leaves -1, and later ones pass again. A failed exchange
// reloads left, so the loop retries with the current value and concurrent callers do not use the
// same count twice.
bool injected_failure() {
  int left = allocations_until_failure.load();
  while (left >= 0) {
    if (allocations_until_failure.compare_exchange_weak(left, left - 1)) return left == 0;
  }
  return false;
}

// The result can be null even after the message has been printed, so callers have to test it.
template <class T>
T* checked_alloc(int n, const char* name) {
  if (n < 1) SL_prnt(-4, "size < 1 within %s\n", name);
  T* block = injected_failure() ? nullptr : static_cast<T*>(std::malloc(std::size_t(n) * sizeof(T)));
  if (!block) SL_prnt(3, "not enough memory available from malloc (size = %d)\n", n);
  return block;
}

// Answers 0 on success and 1 on failure. On failure *a keeps its old block, which is still valid
// and still the caller's to free. The deliberate failures of injected_failure do not apply here.
template <class T>
int checked_realloc(T** a, int n, const char* name) {
  if (n < 1) SL_prnt(-4, "size < 1 within %s\n", name);
  T* block = static_cast<T*>(std::realloc(*a, std::size_t(n) * sizeof(T)));
  if (!block) {
    SL_prnt(3, "not enough memory available from realloc (size = %d)\n", n);
    return 1;
  }
  *a = block;
  return 0;
}

}  // namespace

// A count of 0 makes the very next checked malloc fail; a negative count switches the mechanism
// off.
void SL_fail_allocation_after(int count) { allocations_until_failure.store(count); }

char* SL_cloc(int n) { return checked_alloc<char>(n, "SL_cloc"); }
int* SL_iloc(int n) { return checked_alloc<int>(n, "SL_iloc"); }
double* SL_dloc(int n) { return checked_alloc<double>(n, "SL_dloc"); }
char** SL_cploc(int n) { return checked_alloc<char*>(n, "SL_cploc"); }
int** SL_iploc(int n) { return checked_alloc<int*>(n, "SL_iploc"); }
double** SL_dploc(int n) { return checked_alloc<double*>(n, "SL_dploc"); }
int*** SL_ipploc(int n) { return checked_alloc<int**>(n, "SL_ipploc"); }
double*** SL_dpploc(int n) { return checked_alloc<double**>(n, "SL_dpploc"); }

int SL_iroc(int** a, int n) { return checked_realloc(a, n, "SL_iroc"); }
int SL_cproc(char*** a, int n) { return checked_realloc(a, n, "SL_cproc"); }
int SL_iproc(int*** a, int n) { return checked_realloc(a, n, "SL_iproc"); }
int SL_dproc(double*** a, int n) { return checked_realloc(a, n, "SL_dproc"); }

// Answers null if the allocation fails. The length includes the terminator, so an empty text takes
// one byte.
char* SL_strdup(const char* text) {
  std::size_t len = std::strlen(text);
  char* copy = SL_cloc(int(len + 1));
  if (copy) std::memcpy(copy, text, len + 1);
  return copy;
}

// Whatever *slot pointed at is overwritten, not freed. After a failed allocation *slot is null,
// which is how the caller can tell.
void SL_copy_ints(const int* source, int n, int** slot) {
  *slot = SL_iloc(n);
  if (*slot) std::memcpy(*slot, source, std::size_t(n) * sizeof(int));
}

void SL_copy_doubles(const double* source, int n, double** slot) {
  *slot = SL_dloc(n);
  if (*slot) std::memcpy(*slot, source, std::size_t(n) * sizeof(double));
}

// Rotates to the left: with k = 1, the array 5 6 7 8 becomes 6 7 8 5. A k outside 1 to n-1 changes
// nothing. The temporary array is needed because the entries at the front are read last, after
// they would have been overwritten in place.
void SL_rotate(int k, int n, int* a) {
  if (k <= 0 || k >= n) return;
  int* tmp = SL_iloc(n);
  if (!tmp) SL_exit(3);
  for (int i = 0; i < n; i++) tmp[i] = a[(i + k) % n];
  std::memcpy(a, tmp, std::size_t(n) * sizeof(int));
  std::free(tmp);
}

// Returns the number of characters stored, not the length the full text would have had as snprintf
// does. With n = 4, "hello" is stored as "hel" and the result is 3. With n below 1 the buffer is
// not touched.
int SL_bounded_print(char* buffer, int n, const char* format, ...) {
  // vsnprintf cuts at the buffer: a long text is shortened, never written past the end.
  char text[BLEN];
  va_list args;
  va_start(args, format);
  int len = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // A negative length is a formatting error, after which the contents of text cannot be relied on,
  // so it counts as empty.
  if (len < 0) text[0] = '\0';
  if (n < 1) return 0;
  std::size_t copy = std::strlen(text);
  if (copy > std::size_t(n - 1)) copy = std::size_t(n - 1);
  std::memcpy(buffer, text, copy);
  buffer[copy] = '\0';
  return int(copy);
}

// Appends text to the string in *slot, where a null slot counts as empty. If there is no room or
// no memory, the old string stays as it was.
void SL_exalc(char** slot, const char* text) {
  std::size_t old_len = *slot ? std::strlen(*slot) : 0;
  std::size_t add_len = std::strlen(text);
  const char* tail = text;
  std::size_t tail_len = add_len;
  // Near the limit the whole addition is replaced by a short mark. With 1990 characters present
  // and 10 to add, 1990 + 10 + 1 reaches 1996, so " ..." is appended and the length becomes 1994.
  // Further calls add the mark again until it too would exceed BLEN.
  if (old_len + add_len + 1 >= 1996) {
    tail = " ...";
    tail_len = 4;
    if (old_len + tail_len + 1 > std::size_t(BLEN)) return;
  }
  char* joined = SL_cloc(int(old_len + tail_len + 1));
  if (!joined) return;
  if (old_len) std::memcpy(joined, *slot, old_len);
  std::memcpy(joined + old_len, tail, tail_len);
  joined[old_len + tail_len] = '\0';
  if (std::strlen(joined) != old_len + tail_len) {
    std::free(joined);
    SL_prnt(-3, "somewhat mysterious in SL_exalc\n");
  }
  // Freed only after the copying is done, since the old text is the first part of the new one and
  // text itself may point into it.
  std::free(*slot);
  *slot = joined;
}

// Unlike SL_exalc, leaves both inputs alone and ends the run if memory is short.
char* SL_join(const char* a, const char* b) {
  std::size_t la = std::strlen(a), lb = std::strlen(b);
  char* joined = SL_cloc(int(la + lb + 1));
  if (!joined) SL_exit(3);
  std::memcpy(joined, a, la);
  std::memcpy(joined + la, b, lb + 1);
  if (std::strlen(joined) != la + lb) {
    std::free(joined);
    SL_prnt(-3, "somewhat mysterious\n");
  }
  return joined;
}

char* SL_name(const char* base, int number, int dot) {
  if (number < 0) SL_prnt(-4, "extension < 0\n");
  if (dot != 0 && dot != 1) SL_prnt(-4, "illegal function call in SL_name\n");
  // Counts the decimal digits so the block can be sized exactly. For 100 the powers 10 and 100 are
  // not above it and 1000 is, giving 3. So "grid", 12 and a dot need 4 + 1 + 2 = 7 characters for
  // "grid.12".
  int digits = 1;
  while (digits < 10 && ipow(10.0, digits) <= double(number)) digits++;
  std::size_t len = std::strlen(base) + std::size_t(dot) + std::size_t(digits);
  char* name = SL_cloc(int(len + 1));
  if (!name) SL_exit(3);
  int written = std::snprintf(name, len + 1, dot ? "%s.%d" : "%s%d", base, number);
  if (written != int(len)) {
    std::free(name);
    SL_prnt(-3, "somewhat mysterious\n");
  }
  return name;
}

// Puts name into the directory of path: "out/run.dat" and "mesh.txt" give "out/mesh.txt", the
// first 4 characters coming from path. A null path, or one without a slash, gives the bare name.
void SL_file_name(const char* path, const char* name, char** slot) {
  if (!name || !name[0]) SL_prnt(-4, "illegal name of file\n");
  // Directories are separated by '/' on this platform.
  const char* last = path ? std::strrchr(path, '/') : nullptr;
  std::size_t dir_len = last ? std::size_t(last - path + 1) : 0;
  std::size_t name_len = std::strlen(name);
  char* joined = SL_cloc(int(dir_len + name_len + 1));
  if (!joined) SL_exit(3);
  if (dir_len) std::memcpy(joined, path, dir_len);
  std::memcpy(joined + dir_len, name, name_len + 1);
  *slot = joined;
}

std::time_t SL_time_now() { return std::time(nullptr); }

double SL_time_diff(std::time_t later, std::time_t earlier) { return std::difftime(later, earlier); }

void SL_time_text(std::time_t t, char* buffer, int size) {
  if (size < 1) return;
  buffer[0] = '\0';
  std::tm parts;
  if (t == std::time_t(-1) || !localtime_r(&t, &parts)) return;
  // The usual form, such as "Thu Jan  1 00:00:00 1970" with its newline and terminator, takes 26
  // bytes. A smaller buffer is left holding an empty string rather than a cut-off date, as it is
  // when the time is -1 or cannot be converted.
  if (size < 26) return;
  char text[64];
  if (std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &parts) == 0) return;
  std::snprintf(buffer, std::size_t(size), "%s", text);
}

double SL_power(double x, double y) {
  // Stricter than std::pow: a negative x is reported even for a whole y, and so is 0 to the power
  // 0.
  if (x < 0 || (x == 0 && y <= 0)) SL_prnt(-4, "error calculating power (x = %g, y = %g)\n", x, y);
  return std::pow(x, y);
}

// Returns the radius and writes the centre. Radius 0 with the centre at the origin is the answer
// for points that lie almost on a line, so callers should test the radius before using the centre.
double SL_circumcircle(const double* a, const double* b, const double* c, double* centre) {
  // Twice the signed area of the triangle. The bound below is absolute, not relative to the side
  // lengths, so a very small triangle counts as degenerate too: legs of 0.0001 give 0.00000001,
  // which is under it.
  double det = (a[1] - b[1]) * (c[0] - b[0]) - (b[0] - a[0]) * (b[1] - c[1]);
  if (std::fabs(det) <= 1.0 / 8388608.0) {
    centre[0] = centre[1] = 0;
    return 0;
  }
  // Perpendicular bisectors of a-b and b-c meet in the centre.
  double d = 2 * (a[0] * (b[1] - c[1]) + b[0] * (c[1] - a[1]) + c[0] * (a[1] - b[1]));
  // For a = (0,0), b = (2,0), c = (0,2), d is 8 and the squared lengths are 0, 4 and 4. Both
  // centre coordinates come out as 8 / 8 = 1, and the radius is the square root of 2.
  double a2 = a[0] * a[0] + a[1] * a[1], b2 = b[0] * b[0] + b[1] * b[1], c2 = c[0] * c[0] + c[1] * c[1];
  centre[0] = (a2 * (b[1] - c[1]) + b2 * (c[1] - a[1]) + c2 * (a[1] - b[1])) / d;
  centre[1] = (a2 * (c[0] - b[0]) + b2 * (a[0] - c[0]) + c2 * (b[0] - a[0])) / d;
  return std::hypot(a[0] - centre[0], a[1] - centre[1]);
}

}  // namespace gridbrick
