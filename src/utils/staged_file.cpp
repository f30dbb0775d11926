// The staged writer.
#include "utils/staged_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utils/stop_signals.h"

namespace gridbrick {

namespace {

// Writes a file under a temporary name beside the target and renames it over the target once the
// data is complete. begin resolves the target and makes the temporary; create leaves it closed for
// a writer that opens it by name, while open wraps it in a stream. commit syncs and renames, and
// abandon, which the destructor also runs, deletes what was not committed. An existing target that
// is not a regular file, such as a device, is written in place and is neither renamed nor
// unlinked.
constexpr char temp_suffix[] = ".partXXXXXX";

// "out.dat" gives ".", "/out.dat" gives "/" and "a/b/out.dat" gives "a/b".
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permissions a plain create would give a new file.
mode_t default_file_mode() {
  // umask can be read only by setting it, so the old mask is put back at once; a mask of 022 gives
  // 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool same_file(const char* a, const char* b) {
  if (!a || !b || !*a || !*b) return false;
  struct stat sa, sb;
  // Device and inode together identify a file, so links and different spellings of a path match;
  // the text is compared only when either path cannot be looked up.
  if (stat(a, &sa) == 0 && stat(b, &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return std::strcmp(a, b) == 0;
}

staged_file::~staged_file() { abandon(); }

int staged_file::fail(const char* what, int err) {
  error_ = what;
  if (err) {
    error_ += ": ";
    error_ += std::strerror(err);
  }
  return 1;
}

int staged_file::begin(const char* target, int* fd_out) {
  *fd_out = -1;
  // Must come before in_place_ is reset: abandon reads the old value to decide whether the
  // previous temp_ may be unlinked.
  abandon();
  error_.clear();
  in_place_ = false;
  target_ = target ? target : "";
  if (target_.empty()) return fail("no output file name", 0);
  final_ = target_;
  struct stat st;
  if (lstat(target_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Replace what the link points to and keep the link.
    if (char* resolved = realpath(target_.c_str(), nullptr)) {
      final_ = resolved;
      std::free(resolved);
    }
  }
  const bool exists = stat(final_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return fail("is a directory", 0);
  if (exists && !S_ISREG(st.st_mode)) {
    // The descriptor stays -1 here, which tells create that there is nothing to close and open to
    // use the path.
    in_place_ = true;
    temp_ = final_;
    return 0;
  }
  // Room for the suffix within one name of the directory.
  std::string base = base_of(final_);
  // On Linux NAME_MAX is 255 and the suffix has 11 characters, which leaves 244 for the base name.
  const std::size_t room = NAME_MAX - (sizeof temp_suffix - 1);
  if (base.size() > room) base.resize(room);
  // The temporary shares the target's directory because rename cannot cross file systems.
  const std::string dir = directory_of(final_);
  std::string pattern = (dir == "/" ? "" : dir) + "/" + base + temp_suffix;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(("cannot create a file in directory " + dir).c_str(), errno);
  temp_ = name.data();
  // A stopping signal removes the temporary; the target stays as it was.
  stop_slot_ = remove_file_on_stop(temp_.c_str());
  // mkstemp makes the file private: the finished file gets the permissions (and, where allowed,
  // the owner) of the file it replaces, or those of a plain create.
  if (exists) {
    (void)fchmod(fd, st.st_mode & 07777);
    if (st.st_uid != geteuid() || st.st_gid != getegid()) (void)!fchown(fd, st.st_uid, st.st_gid);
  } else {
    (void)fchmod(fd, default_file_mode());
  }
  *fd_out = fd;
  return 0;
}

int staged_file::create(const char* target) {
  int fd = -1;
  if (begin(target, &fd) != 0) return 1;
  if (fd >= 0 && ::close(fd) != 0) {
    // errno is saved first, since the calls inside abandon may change it.
    const int e = errno;
    abandon();
    return fail("cannot create a temporary file", e);
  }
  return 0;
}

FILE* staged_file::open(const char* target) {
  int fd = -1;
  if (begin(target, &fd) != 0) return nullptr;
  file_ = fd >= 0 ? fdopen(fd, "w") : std::fopen(temp_.c_str(), "w");
  if (!file_) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    abandon();
    (void)fail("cannot open for writing", e);
  }
  return file_;
}

void staged_file::pause_if_asked() {
  static std::atomic<bool> paused{false};
  if (temp_.empty() || in_place_) return;
  const char* fifo = std::getenv(pause_write_variable);
  // The exchange comes last, so the one pause per process is used up only when the variable is
  // set.
  if (!fifo || !*fifo || paused.exchange(true)) return;
  // Opening a FIFO for writing blocks until a reader opens it. The reader gets the temporary's
  // name, and this thread then never reaches the rename.
  const int fd = ::open(fifo, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  const std::string line = temp_ + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
  for (;;) pause();
}

int staged_file::commit(bool ok) {
  if (temp_.empty()) {
    if (error_.empty()) error_ = "no file is being written";
    return 1;
  }
  if (ok) pause_if_asked();
  bool written = true;
  auto note = [&](const char* what, int err) {
    // Only the first failure is kept, as later ones usually follow from it; EIO stands in when
    // errno is 0.
    if (written) (void)fail(what, err ? err : EIO);
    written = false;
  };
  if (file_) {
    if (std::ferror(file_)) note("write failed", errno);
    if (std::fflush(file_) != 0) note("write failed", errno);
    if (!in_place_ && written && ok && fsync(fileno(file_)) != 0) note("write failed", errno);
    if (std::fclose(file_) != 0) note("write failed", errno);
    file_ = nullptr;
  } else if (!in_place_ && ok) {
    // A writer that opened the temporary by name has closed it; its data must reach the disk
    // before the rename makes it the target.
    const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) note("write failed", errno);
    if (fd >= 0) ::close(fd);
  }
  // commit(false) still closes the stream but then takes the unlink path and answers 1.
  ok = ok && written;
  if (in_place_) {
    temp_.clear();
    return ok ? 0 : 1;
  }
  // rename swaps the name in one step, so a reader opens either the old file or the finished one.
  if (ok && std::rename(temp_.c_str(), final_.c_str()) != 0) {
    (void)fail("cannot replace the file", errno);
    ok = false;
  }
  if (!ok) ::unlink(temp_.c_str());
  // Dropped only after the rename or unlink, so a stop before that still removes the temporary.
  forget_temp();
  temp_.clear();
  return ok ? 0 : 1;
}

void staged_file::forget_temp() {
  forget_file_on_stop(stop_slot_);
  stop_slot_ = -1;
}

// Leaves error_ alone, and after a commit finds no stream and no temporary to remove.
void staged_file::abandon() {
  if (file_) (void)std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty() && !in_place_) ::unlink(temp_.c_str());
  forget_temp();
  temp_.clear();
}

}  // namespace gridbrick
