/*
 * Checks that the lock, command frame and file guards give back what they took, be it after a
 * throw, an early release or a plain scope end. The tests read the state behind each guard, such
 * as the lock depth or the descriptor, and not only the guard's own answer. Lock and frame depths
 * outlive a test, so the tests bring them back to where they started.
 */
#include "utils/scoped_guards.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "utils/command_interp.h"
#include "utils/parallel_lock.h"

namespace gridbrick {
namespace {

// Asks the kernel by number, so it works after the FILE is gone; the answer holds only until
// another open takes the same number.
bool descriptor_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(ParallelLockGuard, GivesItsLevelBackOnEveryWayOut) {
  parallel_init();
  ASSERT_EQ(parallel_lock_depth(), 0);
  try {
    parallel_lock_guard outer;
    parallel_lock_guard inner;
    EXPECT_EQ(parallel_lock_depth(), 2);
    throw std::runtime_error("from a locked section");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(parallel_lock_depth(), 0);
  EXPECT_EQ(parallel_lock_owner(), -1);
  {
    parallel_lock_guard none(false);
    EXPECT_FALSE(none.held());
    EXPECT_EQ(parallel_lock_depth(), 0);
    parallel_lock_guard early;
    EXPECT_TRUE(early.held());
    early.release();
    // A second release must change nothing: giving back another level would spoil the depth of 0
    // checked below.
    early.release();
    EXPECT_FALSE(early.held());
    EXPECT_EQ(parallel_lock_depth(), 0);
  }
  EXPECT_EQ(parallel_lock_depth(), 0);
}

TEST(CommandFrameGuard, PopsEveryFrameAboveTheDepthItFound) {
  const int depth = command_frame_depth();
  try {
    command_frame_guard frame("guard%% ");
    EXPECT_EQ(command_frame_depth(), depth + 1);
    // A command that pushed frames of its own and threw before popping them.
    push_command_frame("inner%% ");
    // The depth is now three above the start, so unwinding has to remove both inner frames as well
    // as the guard's own.
    push_command_frame("inner%% ");
    throw std::runtime_error("from a command");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(command_frame_depth(), depth);
  {
    command_frame_guard frame("guard%% ");
    frame.pop();
    EXPECT_EQ(command_frame_depth(), depth);
    // A frame pushed after the early pop belongs to someone else: the guard leaves it.
    push_command_frame("later%% ");
  }
  EXPECT_EQ(command_frame_depth(), depth + 1);
  // The guard left this frame alone, so the test removes it itself.
  pop_command_frame();
}

TEST(ScopedFile, ClosesOnScopeEndAndReportsAFailedClose) {
  int fd = -1;
  try {
    scoped_file f("/dev/null", "r");
    ASSERT_TRUE(f);
    fd = fileno(f.get());
    EXPECT_TRUE(descriptor_open(fd));
    throw std::runtime_error("from a reader");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(descriptor_open(fd));

  // Buffered data that cannot be flushed: the close says so.
  scoped_file full("/dev/full", "w");
  ASSERT_TRUE(full);
  std::fputs("data that has nowhere to go", full.get());
  // The text still sits in the stdio buffer, so the full device shows only when the close flushes
  // it.
  EXPECT_EQ(full.close(), 1);
  EXPECT_FALSE(full);
  EXPECT_EQ(full.close(), 0);

  // An error flagged on the stream earlier is a failure too, even if the close itself succeeds.
  scoped_file flagged("/dev/null", "w");
  ASSERT_TRUE(flagged);
  // Reading a stream opened only for writing sets its error flag.
  EXPECT_EQ(std::fgetc(flagged.get()), EOF);
  ASSERT_NE(std::ferror(flagged.get()), 0);
  EXPECT_EQ(flagged.close(), 1);

  scoped_file clean("/dev/null", "r");
  EXPECT_EQ(std::fgetc(clean.get()), EOF);
  EXPECT_EQ(clean.close(), 0);

  scoped_file missing("/nonexistent-dir/none", "r");
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.close(), 0);
}

TEST(ScopedFile, ResetAndReleaseHandTheStreamOn) {
  FILE* first = std::fopen("/dev/null", "r");
  FILE* second = std::fopen("/dev/null", "r");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const int first_fd = fileno(first), second_fd = fileno(second);
  FILE* kept = nullptr;
  {
    scoped_file f(first);
    f.reset(second);
    EXPECT_FALSE(descriptor_open(first_fd));
    EXPECT_EQ(f.get(), second);
    kept = f.release();
    EXPECT_FALSE(f);
  }
  EXPECT_TRUE(descriptor_open(second_fd));
  EXPECT_EQ(std::fclose(kept), 0);
}

}  // namespace
}  // namespace gridbrick
