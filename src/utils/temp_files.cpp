// The private temporary directory and its files.
#include "utils/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utils/stop_signals.h"

namespace gridbrick {

namespace {

std::string g_private_dir;
bool g_cleanup_registered = false;
int g_private_dir_stop_slot = -1;  // the directory's entry in the stop handler's table
pid_t g_private_dir_owner = 0;     // the process that made it

void remove_at_exit() { remove_private_temp_directory(); }

// Copies a file's bytes to an open descriptor; used when a rename crosses file systems.
bool copy_file_to(const char* from, int to_fd) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::vector<char> buf(1 << 16);
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to_fd, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  close(in);
  return ok;
}

}  // namespace

std::string temp_directory() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  t = std::getenv("TEMP");
  if (t && *t) return t;
  return "./";
}

std::string private_temp_directory() {
  // A forked copy of the process makes its own directory and never removes its parent's.
  if (!g_private_dir.empty() && g_private_dir_owner != getpid()) {
    forget_directory_on_stop(g_private_dir_stop_slot);
    g_private_dir_stop_slot = -1;
    g_private_dir.clear();
  }
  if (!g_private_dir.empty()) return g_private_dir;
  std::string base = temp_directory();
  if (base.back() != '/') base += '/';
  std::string pattern = base + "gridbrick." + std::to_string(getpid()) + ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return std::string();
  g_private_dir = buf.data();
  g_private_dir_owner = getpid();
  g_private_dir_stop_slot = remove_directory_on_stop(g_private_dir.c_str());
  if (!g_cleanup_registered) {
    g_cleanup_registered = true;
    std::atexit(remove_at_exit);
  }
  return g_private_dir;
}

void remove_private_temp_directory() {
  if (g_private_dir.empty() || g_private_dir_owner != getpid()) return;
  // Only this process writes into its private directory, so everything in it is ours.
  if (DIR* d = opendir(g_private_dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      unlink((g_private_dir + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
  rmdir(g_private_dir.c_str());
  forget_directory_on_stop(g_private_dir_stop_slot);
  g_private_dir_stop_slot = -1;
  g_private_dir.clear();
}

int make_temp_file(const char* prefix, const char* suffix, std::string* path) {
  const std::string dir = private_temp_directory();
  if (dir.empty()) return -1;
  const std::string sfx = suffix ? suffix : "";
  std::string pattern = dir + "/" + (prefix ? prefix : "") + "XXXXXX" + sfx;
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = mkostemps(buf.data(), static_cast<int>(sfx.size()), O_CLOEXEC);
  if (fd < 0) return -1;
  if (path) *path = buf.data();
  return fd;
}

int rename_to_temp_surface(const char* file, dyn_string& name_out, printer_fn printer) {
  std::string target;
  int fd = make_temp_file("__temp_surface.", ".uns", &target);
  if (fd < 0) {
    printer("error renaming %s to %s\n", file, "a temporary surface file");
    return 1;
  }
  // The placeholder made by mkstemp is ours; renaming over it claims its unique name.
  bool ok = std::rename(file, target.c_str()) == 0;
  if (!ok && errno == EXDEV) {
    ok = copy_file_to(file, fd) && unlink(file) == 0;
  }
  close(fd);
  if (!ok) {
    unlink(target.c_str());
    printer("error renaming %s to %s\n", file, target.c_str());
    return 1;
  }
  name_out = dyn_string(target.c_str());
  return 0;
}

}  // namespace gridbrick
