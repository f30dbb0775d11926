// Debug output of the surface mesher. Files go only into the process's private temporary
// directory and are created new (O_CREAT | O_EXCL | O_NOFOLLOW), so a planted file or link is
// never written through; names with a '/' are refused.
#include "quadmesh/sl_debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "quadmesh/sl_shell.h"
#include "utils/temp_files.h"

namespace gridbrick {

namespace {

// Guards the five log variables below, which change together.
std::mutex log_mutex;
FILE* log_file = nullptr;
// True only for files opened by SL_debug_log; a stream handed in by SL_set_debug_file is not
// closed here.
bool log_owned = false;
std::string log_name;
std::string log_path;

// The path of name in the private directory; empty when the name or the directory is unusable.
std::string private_path(const char* name) {
  if (!name || !*name || std::strchr(name, '/') || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
    return {};
  std::string dir = private_temp_directory();
  if (dir.empty()) return {};
  if (dir.back() != '/') dir += '/';
  return dir + name;
}

int create_new(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// The caller must hold log_mutex; locking here would deadlock, as std::mutex is not recursive.
void close_log() {
  if (log_file && log_owned) std::fclose(log_file);
  log_file = nullptr;
  log_owned = false;
  log_name.clear();
  log_path.clear();
}

}  // namespace

void SL_console(const char* format, ...) {
  std::fflush(stdout);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
}

// Makes name the current log, answering 0 on success and 1 on failure. Asking for the open log
// again changes nothing. Because files are created new, returning to an earlier name fails while
// its file still exists.
int SL_debug_log(const char* name) {
  std::lock_guard<std::mutex> lock(log_mutex);
  if (log_file && name && log_name == name) return 0;
  std::string path = private_path(name ? (std::string(name) + ".log").c_str() : nullptr);
  if (path.empty()) return 1;
  int fd = create_new(path);
  if (fd < 0) return 1;
  FILE* f = fdopen(fd, "w");
  if (!f) {
    close(fd);
    return 1;
  }
  // The old log is closed only after the new one is open, so a failure above leaves logging as it
  // was.
  close_log();
  log_file = f;
  log_owned = true;
  log_name = name;
  log_path = path;
  return 0;
}

void SL_debug_print(const char* format, ...) {
  std::lock_guard<std::mutex> lock(log_mutex);
  if (!log_file) return;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(log_file, format, ap);
  va_end(ap);
  // Flushing after each call keeps the text on record if the process dies soon after.
  std::fflush(log_file);
}

// SL_debug_log takes the mutex itself, so it must finish before the lock below. The mutex is free
// in between, hence the second test of log_file.
void SL_debug_print_to(const char* name, const char* format, ...) {
  if (SL_debug_log(name)) return;
  std::lock_guard<std::mutex> lock(log_mutex);
  if (!log_file) return;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(log_file, format, ap);
  va_end(ap);
  std::fflush(log_file);
}

// A null file ends logging. The name is cleared too, so a later SL_debug_log opens its own file.
void SL_set_debug_file(FILE* file) {
  std::lock_guard<std::mutex> lock(log_mutex);
  close_log();
  log_file = file;
  log_owned = false;
}

std::string SL_debug_log_path() {
  std::lock_guard<std::mutex> lock(log_mutex);
  return log_path;
}

int SL_temp_touch(const char* name) {
  std::string path = private_path(name);
  if (path.empty()) return 1;
  int fd = create_new(path);
  if (fd < 0) return 1;
  close(fd);
  return 0;
}

// Stores the last line that starts with the tag. True means that the file could be read; *line is
// empty if no line matched.
bool SL_test_name(const char* name, std::string* line) {
  line->clear();
  std::string path = private_path(name);
  if (path.empty()) return false;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  std::ifstream in(path);
  if (!in) return false;
  const char* tag = "Test Currently Running:";
  std::string text;
  while (std::getline(in, text))
    if (text.rfind(tag, 0) == 0) *line = text;
  return true;
}

// Compares only the length of text, so a value of "yesterday" matches "yes", and an empty text
// matches a variable that is set.
int SL_env_is(const char* variable, const char* text) {
  const char* v = std::getenv(variable);
  return v && text && std::strncmp(v, text, std::strlen(text)) == 0 ? 1 : 0;
}

// Text without a leading number gives 0, the same as an unset variable; "12ab" gives 12. Values
// outside int are clamped to its limits.
int SL_env_int(const char* variable) {
  const char* v = std::getenv(variable);
  if (!v) return 0;
  long n = std::strtol(v, nullptr, 10);
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return int(n);
}

const char* SL_env_text(const char* variable) {
  const char* v = std::getenv(variable);
  return v && *v ? v : nullptr;
}

// nn == INT_MAX means that the node count is unknown: the heading and the upper range check are
// then left out. Each el[e] holds its node count first, then the node numbers; null elements and
// unusable nodes are skipped.
void SL_print_elements(int nn, double** xyz, int ne, int** el) {
  if (nn != INT_MAX) SL_prnt(0, "**** %d nodes, %d elements\n", nn, ne);
  bool any = false;
  for (int e = 0; e < ne; e++) {
    if (!el[e]) continue;
    for (int j = 1; j <= el[e][0]; j++) {
      int v = el[e][j];
      if (v < 0 || (nn != INT_MAX && v >= nn) || !xyz[v]) continue;
      // The separator is printed before each point but the first, so the list ends without a stray
      // semicolon.
      SL_prnt(0, "%sprescribed_point %.14g %.14g %.14g family DB_ELEMENT_%d name db_element_%d_%d", any ? ";\n" : "",
              xyz[v][0], xyz[v][1], xyz[v][2], e, e, j);
      any = true;
    }
  }
  if (any) SL_prnt(0, "\n");
}

void SL_print_point(const char* kind, const double* point, int number) {
  SL_prnt(0, "prescribed_point %.14g %.14g %.14g family %s name %s_%d\n", point[0], point[1], point[2], kind, kind,
          number);
}

// The end point is point + length * direction, so length is the true length only for a unit
// direction.
void SL_print_line(const char* kind, const double* point, const double* direction, double length, int number) {
  double end[3];
  for (int k = 0; k < 3; k++) end[k] = point[k] + length * direction[k];
  SL_prnt(0, "define_curve family %s name %s_%d\nunstruct_curve n_points 2 n_edges 1\n%.14g %.14g %.14g\n"
             "%.14g %.14g %.14g\n0 1\n",
          kind, kind, number, point[0], point[1], point[2], end[0], end[1], end[2]);
}

}  // namespace gridbrick
