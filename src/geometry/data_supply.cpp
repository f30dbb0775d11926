// The line and number readers of model-file data sections. Numbers are parsed without touching the
// process locale: std::from_chars has the C locale's syntax, and the rare forms it does not take
// (hexadecimal, overflow) go through strtod_l with a private C locale.
#include "geometry/data_supply.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "utils/messages.h"

namespace gridbrick {

namespace {

inline bool is_separator(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '\0' || c == '\v' ||
         c == '\f';
}

locale_t c_locale() {
  static locale_t loc = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// Returns the number of characters of word taken as a number (0: none).
size_t leading_double(const char* word, size_t len, double* out) {
  const char* p = word;
  const char* end = word + len;
  bool plus = false;
  if (p < end && *p == '+') {
    plus = true;
    ++p;
  }
  bool hex = false;
  {
    const char* q = p;
    if (q < end && *q == '-') ++q;
    if (end - q >= 2 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) hex = true;
  }
  if (!hex && !(plus && p < end && *p == '-')) {
    // Most words of a data section are whole numbers (node numbers, grid coordinates): up to 15
    // digits are exact as a double, the same value the general conversion gives.
    {
      const char* q = p;
      const bool minus = q < end && *q == '-';
      if (minus) ++q;
      if (end > q && end - q <= 15) {
        uint64_t whole = 0;
        while (q < end && *q >= '0' && *q <= '9') whole = whole * 10 + static_cast<uint64_t>(*q++ - '0');
        if (q == end) {
          const double v = static_cast<double>(whole);
          *out = minus ? -v : v;
          return static_cast<size_t>(end - word);
        }
      }
    }
    double v = 0.0;
    auto r = std::from_chars(p, end, v, std::chars_format::general);
    if (r.ec == std::errc()) {
      *out = v;
      return static_cast<size_t>(r.ptr - word);
    }
    if (r.ec != std::errc::result_out_of_range) return 0;
  }
  // Hexadecimal or out-of-range forms: the standard conversion in the C locale.
  char buf[256];
  size_t n = len < sizeof buf - 1 ? len : sizeof buf - 1;
  std::memcpy(buf, word, n);
  buf[n] = 0;
  char* stop = nullptr;
  double v = strtod_l(buf, &stop, c_locale());
  if (stop == buf) return 0;
  *out = v;
  return static_cast<size_t>(stop - buf);
}

}  // namespace

bool parse_leading_double(const char* word, double* out) {
  if (!word) return false;
  return leading_double(word, std::strlen(word), out) > 0;
}

char* comment_fgets(char* buffer, int size, FILE* stream) {
  if (!buffer || size < 2 || !stream) return nullptr;
  for (;;) {
    if (!std::fgets(buffer, size, stream)) return nullptr;
    size_t len = std::strlen(buffer);
    if (len == static_cast<size_t>(size - 1) && buffer[len - 1] != '\n')
      std::fputs("comment_fgets:line probably too long for buffer\n", stderr);
    const char* p = buffer;
    while (*p == ' ' || *p == '\t') ++p;
    if (p[0] == '/' && p[1] == '/') continue;
    char* c = std::strstr(buffer, "//");
    if (c) *c = 0;
    return buffer;
  }
}

int file_line_number(FILE* stream) {
  long pos = std::ftell(stream);
  if (pos < 0) return -1;
  if (std::fseek(stream, 0, SEEK_SET) != 0) return -1;
  long lines = 1;
  for (long i = 0; i < pos; ++i) {
    int c = getc_unlocked(stream);
    if (c == EOF) break;
    if (c == '\n') ++lines;
  }
  std::fseek(stream, pos, SEEK_SET);
  return lines > INT_MAX ? INT_MAX : static_cast<int>(lines);
}

namespace {

// The next number of a data section; *line_ended tells whether the line end after it was taken.
int read_section_number(FILE* stream, double* out, bool* line_ended) {
  char word[201];
  size_t n = 0;
  int c = getc_unlocked(stream);
  while (c != EOF && is_separator(c)) c = getc_unlocked(stream);
  while (c != EOF && !is_separator(c) && n < 200) {
    word[n++] = static_cast<char>(c);
    c = getc_unlocked(stream);
  }
  word[n] = 0;
  if (n == 200 && c != EOF && !is_separator(c)) {
    // A longer word is refused whole: its tail must not be read as the next number.
    while (c != EOF && !is_separator(c)) c = getc_unlocked(stream);
    myprintf("error reading float \"%s...\" from surface file: longer than 200 characters\n", word);
    int line = file_line_number(stream);
    if (line > 0) myprintf("line number %d\n", line);
    return 1;
  }
  // The separators after the number on the same line, and the line end itself.
  while (c != EOF && is_separator(c) && c != '\n') c = getc_unlocked(stream);
  if (c != EOF && c != '\n') ungetc(c, stream);
  *line_ended = c == '\n';
  double v = 0.0;
  if (n == 0 || leading_double(word, n, &v) == 0) {
    myprintf("error reading float \"%s\" from surface file!\n", word);
    int line = file_line_number(stream);
    if (line > 0) myprintf("line number %d\n", line);
    return 1;
  }
  *out = v;
  return 0;
}

}  // namespace

int read_float_surface(FILE* stream, double* out) {
  bool line_ended = false;
  return read_section_number(stream, out, &line_ended);
}

bool coordinate_is_finite(double v) { return std::isfinite(v); }

bool coordinate_fits_float(double v) { return std::isfinite(v) && std::fabs(v) <= static_cast<double>(FLT_MAX); }

int refuse_coordinate(printer_fn printer, const char* entity, const char* what, double v, bool as_float,
                      int line) {
  if (!printer) printer = myprintf;
  const char* why = std::isnan(v)        ? "is not a number"
                    : std::isinf(v)      ? "is infinite"
                    : as_float           ? "lies beyond the float range"
                                         : "is not a finite number";
  if (line > 0)
    printer("Error: %s: coordinate %s = %g %s (line %d)\n", entity, what, v, why, line);
  else
    printer("Error: %s: coordinate %s = %g %s\n", entity, what, v, why);
  return 1;
}

int command_line_number(FILE* stream) {
  if (!stream) return -1;
  const int next = file_line_number(stream);
  return next > 1 ? next - 1 : next;
}

int FileDataSupply::read_float(float* out) {
  double v = 0.0;
  bool line_ended = false;
  if (read_section_number(stream_, &v, &line_ended)) return 1;
  // Every float of a data section is a coordinate: a value that is not finite, or that the float
  // would turn into an infinity, cannot be meshed.
  if (!coordinate_fits_float(v)) {
    const int line = file_line_number(stream_);
    refuse_coordinate(myprintf, "point data", "value", v, true, line > 1 && line_ended ? line - 1 : line);
    return 1;
  }
  *out = static_cast<float>(v);
  return 0;
}

int FileDataSupply::read_int(int* out) {
  double v = 0.0;
  if (read_float_surface(stream_, &v)) return 1;
  // Truncation of a value outside the int range would be undefined; such a number is refused.
  if (!(v > double(INT_MIN) - 1.0 && v < double(INT_MAX) + 1.0)) {
    myprintf("number %g is out of the integer range\n", v);
    int line = file_line_number(stream_);
    if (line > 0) myprintf("line number %d\n", line);
    return 1;
  }
  *out = static_cast<int>(v);
  return 0;
}

}  // namespace gridbrick
