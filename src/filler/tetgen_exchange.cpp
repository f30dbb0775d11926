// The exchange with TetGen, a separate program: the .poly file of the walls, the run within the
// time limit (CAVFILL_TIMEOUT seconds, TetGen from TETGEN_BIN or PATH) and the checked reading of
// its .node and .ele files. TetGen is never linked: it runs as its own process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <unordered_map>

#include "filler/cavity.h"
#include "utils/messages.h"
#include "utils/processes.h"
#include "utils/temp_files.h"

namespace gridbrick {

namespace {

constexpr double default_timeout_seconds = 3600.0;

// The time limit from CAVFILL_TIMEOUT; false after a message when it does not read as a positive
// number of seconds.
bool tetgen_timeout(double* seconds) {
  *seconds = default_timeout_seconds;
  const char* t = std::getenv("CAVFILL_TIMEOUT");
  if (!t) return true;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(t, &end);
  if (end == t || *end != '\0' || errno != 0 || !(v > 0) || !std::isfinite(v)) {
    message_printer()("cavfill: CAVFILL_TIMEOUT=%s is not a positive number of seconds\n", t);
    return false;
  }
  *seconds = v;
  return true;
}

// TetGen's program: TETGEN_BIN as a path (never searched), else "tetgen" from PATH.
bool tetgen_program(std::string* program, int* search_path) {
  const char* bin = std::getenv("TETGEN_BIN");
  if (!bin) {
    *program = "tetgen";
    *search_path = 1;
    return true;
  }
  bool control = false;
  for (const char* c = bin; *c; ++c) control = control || static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f;
  if (!*bin || control || !std::strchr(bin, '/')) {
    message_printer()("cavfill: TETGEN_BIN must be a path to the tetgen program (empty, without '/' or with control "
                      "characters it is refused)\n");
    return false;
  }
  *program = bin;
  *search_path = 0;
  return true;
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// A point line. Each coordinate goes out as the shortest text that reads back as the same
// double, which is all TetGen takes from it, without a formatted print per number.
void append_point(std::string& out, int i, const vec3& p) {
  char line[128];
  char* at = std::to_chars(line, line + sizeof line, i).ptr;
  for (int a = 0; a < 3; ++a) {
    *at++ = ' ';
    at = std::to_chars(at, line + sizeof line - 2, p[a]).ptr;
  }
  *at++ = '\n';
  out.append(line, static_cast<size_t>(at - line));
}

void append_int(std::string& out, int v) {
  char text[16];
  out.append(text, static_cast<size_t>(std::to_chars(text, text + sizeof text, v).ptr - text));
}

// The poly file: input points, one triangle per facet, the holes, no regions.
bool write_poly(const cavity& c, const tetgen_input& in, const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    message_printer()("cavfill: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::string text;
  text.reserve(64 * in.points.size() + 16 * c.tri_wall.size());
  text += std::to_string(in.points.size()) + " 3 0 0\n";
  for (size_t i = 0; i < in.points.size(); ++i) append_point(text, static_cast<int>(i), c.nodes[static_cast<size_t>(in.points[i])]);
  text += std::to_string(c.tri_wall.size()) + " 0\n";
  for (size_t t = 0; t < c.tri_wall.size(); ++t) {
    text += "1\n3";
    for (size_t k = 0; k < 3; ++k) {
      text += ' ';
      append_int(text, in.tetgen_of[static_cast<size_t>(c.tris[3 * t + k])]);
    }
    text += '\n';
  }
  text += std::to_string(c.holes.size()) + "\n";
  for (size_t h = 0; h < c.holes.size(); ++h) append_point(text, static_cast<int>(h), c.holes[h]);
  text += "0\n";
  const bool ok = write_all(fd, text);
  const bool closed = close(fd) == 0;
  if (!ok || !closed) {
    message_printer()("cavfill: %s: the file could not be written\n", path.c_str());
    return false;
  }
  return true;
}

// The last lines of TetGen's output, for the message of a failed run.
void print_log_tail(const std::string& log) {
  std::ifstream in(log);
  std::deque<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
    if (lines.size() > 8) lines.pop_front();
  }
  if (lines.empty()) return;
  message_printer()("cavfill: the last lines of tetgen's output:\n");
  for (const std::string& l : lines) message_printer()("  %s\n", l.c_str());
}

// Reads a whole result file as words; false when it cannot be opened or exceeds the limit.
bool read_words(const std::string& path, std::string& text) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  text.clear();
  char block[1 << 16];
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, got);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return false;
  // Comments run to the end of their line.
  bool comment = false;
  for (char& ch : text) {
    if (ch == '#') comment = true;
    if (ch == '\n') comment = false;
    if (comment) ch = ' ';
  }
  return true;
}

struct word_reader {
  const char* at;
  const char* end;
  // The text ends at the end of a word: a blank or the end of the file. The file's text always
  // ends in a NUL of std::string, so strtod never reads past it.
  bool word_ends(const char* p) const { return p == end || std::isspace(static_cast<unsigned char>(*p)); }
  bool skip_blanks() {
    while (at < end && std::isspace(static_cast<unsigned char>(*at))) ++at;
    return at < end;
  }
  bool next_double(double* v) {
    if (!skip_blanks()) return false;
    // A plain number that fills its word reads the same either way (both round correctly);
    // anything else (a sign '+', hexadecimal, text glued on, out of range) goes to strtod as
    // before.
    const auto quick = std::from_chars(at, end, *v);
    if (quick.ec == std::errc() && quick.ptr != at && word_ends(quick.ptr)) {
      at = quick.ptr;
      return true;
    }
    char* stop = nullptr;
    *v = std::strtod(at, &stop);
    if (stop == at) return false;
    at = stop;
    return true;
  }
  bool next_int(long long* v) {
    if (!skip_blanks()) return false;
    // Whole-number words are most of the files: read as integers when that is what they are.
    const auto quick = std::from_chars(at, end, *v);
    if (quick.ec == std::errc() && quick.ptr != at && word_ends(quick.ptr) && *v <= 9000000000000000LL &&
        *v >= -9000000000000000LL) {
      at = quick.ptr;
      return true;
    }
    double d = 0;
    if (!next_double(&d) || !std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9e15) return false;
    *v = static_cast<long long>(d);
    return true;
  }
};

constexpr double needle_degrees = 1.0;

// Whether a triangle handed to TetGen has a corner angle under needle_degrees.
bool has_needle_triangle(const cavity& c) {
  const double cos_limit = std::cos(needle_degrees * 3.14159265358979323846 / 180.0);
  for (size_t t = 0; t < c.tri_wall.size(); ++t) {
    const vec3* p[3];
    for (int k = 0; k < 3; ++k) p[k] = &c.nodes[static_cast<size_t>(c.tris[3 * t + static_cast<size_t>(k)])];
    for (int k = 0; k < 3; ++k) {
      const vec3 u = *p[(k + 1) % 3] - *p[k], v = *p[(k + 2) % 3] - *p[k];
      const double lu = u.length(), lv = v.length();
      if (lu > 0 && lv > 0 && u.dot(v) > cos_limit * lu * lv) return true;
    }
  }
  return false;
}

int bad_result(const std::string& path, const char* why) {
  message_printer()("cavfill: %s: tetgen's result is not usable: %s\n", path.c_str(), why);
  return 1;
}

// An input point's coordinates as a key: TetGen writes every coordinate with 17 digits, so an
// input point comes back bit for bit.
struct point_key {
  uint64_t bits[3];
  bool operator==(const point_key& o) const { return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2]; }
};
struct point_key_hash {
  size_t operator()(const point_key& k) const {
    uint64_t h = k.bits[0] * 0x9e3779b97f4a7c15ULL;
    h ^= k.bits[1] + 0x632be59bd9b4e019ULL + (h << 6) + (h >> 2);
    h ^= k.bits[2] + 0x85ebca77c2b2ae63ULL + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
  }
};
point_key key_of(const vec3& p) {
  point_key k{};
  for (int a = 0; a < 3; ++a) {
    const double v = p[a] == 0.0 ? 0.0 : p[a];  // -0 and +0 are one point
    std::memcpy(&k.bits[a], &v, sizeof v);
  }
  return k;
}

// Reads the .node file and puts its nodes in our order: the input points first, where TetGen
// gave each of them back (it may drop points no tetrahedron uses and number the others anew),
// then its own new points in its order. order[i] is our number of TetGen's node i.
int read_tetgen_nodes(const std::string& path, const cavity& c, const tetgen_input& in, tetgen_result& r, int* base,
                      std::vector<int>& order) {
  std::string text;
  if (!read_words(path, text)) return bad_result(path, "the file is missing");
  word_reader w{text.data(), text.data() + text.size()};
  long long n = 0, dim = 0, n_attr = 0, n_bnd = 0;
  if (!w.next_int(&n) || !w.next_int(&dim) || !w.next_int(&n_attr) || !w.next_int(&n_bnd))
    return bad_result(path, "the header does not read");
  if (dim != 3 || n_attr < 0 || n_attr > 16 || (n_bnd != 0 && n_bnd != 1)) return bad_result(path, "the header is wrong");
  if (n < 0 || n > static_cast<long long>(text.size() / 8) || n > 0x3fffffff)
    return bad_result(path, "the node count does not fit the file");
  const size_t n_input = in.points.size();
  std::unordered_map<point_key, int, point_key_hash> input_at;
  input_at.reserve(2 * n_input);
  for (size_t i = 0; i < n_input; ++i)
    if (!input_at.emplace(key_of(c.nodes[static_cast<size_t>(in.points[i])]), static_cast<int>(i)).second)
      return bad_result(path, "two input points lie at one place");
  r.nodes.assign(n_input, vec3());
  for (size_t i = 0; i < n_input; ++i) r.nodes[i] = c.nodes[static_cast<size_t>(in.points[i])];
  std::vector<char> given(n_input, 0);
  order.assign(static_cast<size_t>(n), -1);
  for (long long i = 0; i < n; ++i) {
    long long index = 0;
    double x[3];
    if (!w.next_int(&index) || !w.next_double(&x[0]) || !w.next_double(&x[1]) || !w.next_double(&x[2]))
      return bad_result(path, "a node line does not read");
    if (i == 0) *base = static_cast<int>(index);
    if (index != *base + i || (*base != 0 && *base != 1)) return bad_result(path, "the node numbers do not follow each other");
    for (double v : x)
      if (!std::isfinite(v)) return bad_result(path, "a node coordinate is not a finite number");
    for (long long a = 0; a < n_attr + n_bnd; ++a) {
      double skip = 0;
      if (!w.next_double(&skip)) return bad_result(path, "a node line does not read");
    }
    const vec3 p(x[0], x[1], x[2]);
    const auto found = input_at.find(key_of(p));
    if (found != input_at.end()) {
      if (given[static_cast<size_t>(found->second)]) return bad_result(path, "an input point came back twice");
      given[static_cast<size_t>(found->second)] = 1;
      order[static_cast<size_t>(i)] = found->second;
    } else {
      order[static_cast<size_t>(i)] = static_cast<int>(r.nodes.size());
      r.nodes.push_back(p);
    }
  }
  return 0;
}

int read_tetgen_elements(const std::string& path, int base, const std::vector<int>& order, tetgen_result& r) {
  std::string text;
  if (!read_words(path, text)) return bad_result(path, "the file is missing");
  word_reader w{text.data(), text.data() + text.size()};
  long long n = 0, per = 0, n_attr = 0;
  if (!w.next_int(&n) || !w.next_int(&per) || !w.next_int(&n_attr)) return bad_result(path, "the header does not read");
  if (per != 4 || n_attr < 1 || n_attr > 16) return bad_result(path, "the header is wrong (4 nodes and a region attribute)");
  if (n < 0 || n > static_cast<long long>(text.size() / 10) || n > 0x1fffffff)
    return bad_result(path, "the tetrahedron count does not fit the file");
  const long long n_nodes = static_cast<long long>(order.size());
  r.tets.resize(4 * static_cast<size_t>(n));
  r.regions.resize(static_cast<size_t>(n));
  for (long long i = 0; i < n; ++i) {
    long long index = 0, v[4];
    if (!w.next_int(&index) || index != base + i) return bad_result(path, "the tetrahedron numbers do not follow each other");
    for (long long& x : v) {
      if (!w.next_int(&x)) return bad_result(path, "a tetrahedron line does not read");
      x -= base;
      if (x < 0 || x >= n_nodes) return bad_result(path, "a tetrahedron names a node that does not exist");
    }
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < a; ++b)
        if (v[a] == v[b]) return bad_result(path, "a tetrahedron names a node twice");
    long long region = 0;
    if (!w.next_int(&region)) return bad_result(path, "a region attribute does not read as a whole number");
    for (long long a = 1; a < n_attr; ++a) {
      double skip = 0;
      if (!w.next_double(&skip)) return bad_result(path, "a tetrahedron line does not read");
    }
    for (int a = 0; a < 4; ++a)
      r.tets[4 * static_cast<size_t>(i) + static_cast<size_t>(a)] = order[static_cast<size_t>(v[a])];
    r.regions[static_cast<size_t>(i)] = static_cast<int>(region);
  }
  return 0;
}

}  // namespace

int run_tetgen(const cavity& c, tetgen_input& in, tetgen_result& out, int round) {
  double limit = 0;
  std::string program;
  int search_path = 0;
  if (!tetgen_timeout(&limit) || !tetgen_program(&program, &search_path)) return 1;

  in.tetgen_of.assign(c.nodes.size(), -1);
  for (int n : c.tris) in.tetgen_of[static_cast<size_t>(n)] = 0;
  in.points.clear();
  for (size_t n = 0; n < c.nodes.size(); ++n)
    if (in.tetgen_of[n] == 0) {
      in.tetgen_of[n] = static_cast<int>(in.points.size());
      in.points.push_back(static_cast<int>(n));
    }

  const std::string dir = private_temp_directory();
  if (dir.empty()) {
    message_printer()("cavfill: no private temporary directory could be made under %s\n", temp_directory().c_str());
    return 1;
  }
  // Each round of the fill (walls cut again at TetGen's split points) gets its own files.
  const std::string round_stem = dir + (round > 0 ? "/walls" + std::to_string(round) : std::string("/walls"));
  // TetGen's quality refinement cannot finish beside a wall triangle with a needle-thin corner
  // while it may not split the walls: such walls get the plain constrained tetrahedra.
  const bool needles = has_needle_triangle(c);
  if (needles)
    message_printer()("cavfill: a wall triangle has a corner under %g degrees; the fill is not refined for quality\n",
                      needle_degrees);
  // TetGen's predicates can give out on many points of a regular grid together (an assertion or
  // a fault ends it), and where they do follows the order it inserts the points in, which the
  // order they are given in decides. A run ended by a signal gets one more with the points given
  // in reverse order; the same walls, so the same cavity to fill.
  for (int attempt = 0;; ++attempt) {
    const std::string stem = round_stem + (attempt == 0 ? "" : "_reversed");
    if (!write_poly(c, in, stem + ".poly")) return 1;
    std::string log;
    const int log_fd = make_temp_file("tetgen.", ".log", &log);
    if (log_fd < 0) {
      message_printer()("cavfill: the log file of tetgen could not be made in %s\n", dir.c_str());
      return 1;
    }
    const std::vector<std::string> argv = {program, needles ? "-pYA" : "-pYqA", stem + ".poly"};
    process_outcome outcome;
    const int rc = run_process_limited(argv, search_path, log_fd, limit, &outcome);
    close(log_fd);
    out.peak_kb = std::max(out.peak_kb, outcome.peak_kb);
    if (rc != 0) {
      if (!outcome.started)
        message_printer()("cavfill: %s could not be started (set TETGEN_BIN to its path or install the tetgen package)\n",
                          program.c_str());
      else if (outcome.timed_out)
        message_printer()("cavfill: %s was stopped after %g seconds (CAVFILL_TIMEOUT)\n", program.c_str(), limit);
      else if (outcome.signal)
        message_printer()("cavfill: %s was ended by signal %d\n", program.c_str(), outcome.signal);
      else
        message_printer()("cavfill: %s failed with exit code %d\n", program.c_str(), outcome.exit_code);
      print_log_tail(log);
      if (attempt > 0 || !outcome.started || outcome.timed_out || !outcome.signal) return 1;
      message_printer()("cavfill: running %s again with the points in reverse order\n", program.c_str());
      std::reverse(in.points.begin(), in.points.end());
      for (size_t i = 0; i < in.points.size(); ++i) in.tetgen_of[static_cast<size_t>(in.points[i])] = static_cast<int>(i);
      continue;
    }
    int base = 0;
    std::vector<int> order;
    if (read_tetgen_nodes(stem + ".1.node", c, in, out, &base, order) != 0 ||
        read_tetgen_elements(stem + ".1.ele", base, order, out) != 0) {
      print_log_tail(log);
      return 1;
    }
    return 0;
  }
}

}  // namespace gridbrick
