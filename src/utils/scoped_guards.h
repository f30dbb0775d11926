// Scoped guards for the three things a reader or a locked section must give back however it is
// left (a return, an error result or a throw from a command, a callback or an allocation): the
// process-wide parallel lock, a command frame, and an open stream.
#pragma once

#include <cstdio>

namespace gridbrick {

// Holds one level of the parallel lock for its scope. take == false holds nothing (the caller
// already owns the lock, or locking is switched off), so one guard serves both paths.
class parallel_lock_guard {
 public:
  explicit parallel_lock_guard(bool take = true);
  ~parallel_lock_guard();
  parallel_lock_guard(const parallel_lock_guard&) = delete;
  parallel_lock_guard& operator=(const parallel_lock_guard&) = delete;

  // Gives the level back before the scope ends; the destructor then does nothing.
  void release();
  [[nodiscard]] bool held() const { return held_; }

 private:
  bool held_ = false;
};

// Pushes a command frame and, on the way out, pops every frame above the depth it found: a
// command that pushed frames of its own and failed or threw leaves none of them behind.
class command_frame_guard {
 public:
  explicit command_frame_guard(const char* prompt);
  ~command_frame_guard();
  command_frame_guard(const command_frame_guard&) = delete;
  command_frame_guard& operator=(const command_frame_guard&) = delete;

  // Pops back to the depth found at construction now; the destructor then does nothing.
  void pop();

 private:
  int depth_;
  bool active_ = true;
};

// Owns a stream and closes it at scope end. A reader that must know whether the close (and the
// flush in it) succeeded calls close(); the destructor's close is for the paths that already
// failed or are being unwound, where a second report would only hide the first.
class scoped_file {
 public:
  scoped_file() = default;
  explicit scoped_file(FILE* stream) : file_(stream) {}
  // fopen(path, mode); get() is null when it failed, with errno as fopen left it.
  scoped_file(const char* path, const char* mode);
  ~scoped_file();
  scoped_file(const scoped_file&) = delete;
  scoped_file& operator=(const scoped_file&) = delete;

  [[nodiscard]] FILE* get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }
  // Closes whatever is held and takes stream.
  void reset(FILE* stream = nullptr);
  // Hands the stream over without closing it.
  [[nodiscard]] FILE* release();
  // Closes the stream: 0 when no error was flagged on it and the close succeeded (or nothing was
  // held), 1 otherwise. The stream is gone either way.
  [[nodiscard]] int close();

 private:
  FILE* file_ = nullptr;
};

}  // namespace gridbrick
