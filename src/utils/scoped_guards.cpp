// The scoped guards of the parallel lock, the command frames and open streams.
#include "utils/scoped_guards.h"

#include "utils/command_interp.h"
#include "utils/parallel_lock.h"

namespace gridbrick {

// Gives back a lock level, command frames or a stream when a scope ends. The lock and frame guards
// clear their flag before letting go, and the stream guard nulls its pointer on release, so giving
// up early leaves the destructor nothing to do.
parallel_lock_guard::parallel_lock_guard(bool take) {
  if (!take) return;
  parallel_lock();
  held_ = true;
}

parallel_lock_guard::~parallel_lock_guard() { release(); }

void parallel_lock_guard::release() {
  if (!held_) return;
  held_ = false;
  parallel_unlock();
}

// The depth is read before the push: found at 2, the frame makes it 3, and pop goes back to 2.
command_frame_guard::command_frame_guard(const char* prompt) : depth_(command_frame_depth()) {
  push_command_frame(prompt);
}

command_frame_guard::~command_frame_guard() { pop(); }

void command_frame_guard::pop() {
  if (!active_) return;
  active_ = false;
  while (command_frame_depth() > depth_) pop_command_frame();
}

scoped_file::scoped_file(const char* path, const char* mode) : file_(std::fopen(path, mode)) {}

scoped_file::~scoped_file() {
  if (file_) (void)std::fclose(file_);
}

void scoped_file::reset(FILE* stream) {
  if (file_ && file_ != stream) (void)std::fclose(file_);
  file_ = stream;
}

FILE* scoped_file::release() {
  FILE* f = file_;
  file_ = nullptr;
  return f;
}

int scoped_file::close() {
  if (!file_) return 0;
  FILE* f = release();
  // The error flag must be read before fclose, which ends the stream's life.
  const bool flagged = std::ferror(f) != 0;
  const bool closed = std::fclose(f) == 0;
  return flagged || !closed ? 1 : 0;
}

}  // namespace gridbrick
