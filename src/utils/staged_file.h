// The staged writer: every file a user gets is written to a private temporary beside its target
// (made with mkstemp in the target's directory, so the final rename stays on one file system),
// flushed, synced and closed with every step checked, and renamed over the target only when all
// of that succeeded. A failed or abandoned write removes the temporary; the file a user had under
// the target name is never truncated or damaged.
//
// A target that exists and is not a regular file (a device such as /dev/null or /dev/full, a
// pipe) cannot be replaced by a rename: such a target is written in place, still with every write
// and close checked. A symbolic link to a file keeps the link: the file it points to is replaced.
#pragma once

#include <cstdio>
#include <string>

namespace gridbrick {

// Whether two names reach one file: the same file on disk when both exist, else the same name.
// Programs refuse an output that is one of their inputs, which the rename would replace.
[[nodiscard]] bool same_file(const char* a, const char* b);

// Test hook: when this variable names a fifo, the first staged write of the process, on reaching
// its commit with part of its data possibly still unwritten, writes its temporary's name and a
// newline to the fifo and then waits for a signal. A test can so stop a program in the middle of
// a write, deterministically, and check what it leaves.
constexpr const char* pause_write_variable = "GRIDBRICK_TEST_PAUSE_WRITE";

class staged_file {
 public:
  staged_file() = default;
  ~staged_file();
  staged_file(const staged_file&) = delete;
  staged_file& operator=(const staged_file&) = delete;

  // Makes the temporary and opens a stream on it; null with the reason in error() on failure.
  [[nodiscard]] FILE* open(const char* target);
  // Makes the (empty) temporary for a writer that opens files by name itself (a domain file, a
  // compressed stream): that writer writes temp_path() and closes it before commit. 0, or 1 with
  // the reason in error().
  [[nodiscard]] int create(const char* target);

  // Closes the stream (when open() made one) and, when ok and every write, the flush, the sync
  // and the close succeeded, renames the temporary over the target. 0 on success; 1 after any
  // failure, with the temporary removed and the reason in error() (empty when the caller's own
  // failure, ok == false, was the only one).
  [[nodiscard]] int commit(bool ok = true);
  // Drops the write: closes the stream, removes the temporary. The target stays as it was.
  void abandon();
  // The test hook above; commit() calls it, and so may a writer before its own final flush.
  void pause_if_asked();

  FILE* file() const { return file_; }
  const std::string& target() const { return target_; }
  // The name being written: the temporary, or the target itself when it is written in place.
  const std::string& temp_path() const { return temp_; }
  const std::string& error() const { return error_; }

 private:
  // Makes the temporary (its descriptor in *fd) or, for a target written in place, no file (-1).
  int begin(const char* target, int* fd);
  int fail(const char* what, int err);
  // Drops the temporary's entry in the table of files a stopping signal removes.
  void forget_temp();

  std::string target_;  // the name given
  std::string final_;   // the file the rename replaces (a symbolic link's destination)
  std::string temp_;
  std::string error_;
  FILE* file_ = nullptr;
  bool in_place_ = false;
  int stop_slot_ = -1;  // the temporary's entry in the stop handler's table, -1 for none
};

}  // namespace gridbrick
