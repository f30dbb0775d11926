// Stopping on SIGINT and SIGTERM: a program that is asked to stop removes the staged temporaries
// it is writing, ends the programs it started, removes its private temporary directory and exits
// with 128 + the signal's number. The handler does only what is safe in a signal handler: it
// reads fixed tables filled beforehand by the staged writer, the process runner and the private
// directory, and uses kill, waitpid, unlink, rmdir and _exit.
//
// The tables are process-wide by nature (a signal handler has no other way to find them); they
// hold names and process ids only, never ownership: the code that registers an entry forgets it
// when it is done with the file or the process.
#pragma once

#include <sys/types.h>

namespace gridbrick {

// Installs the handlers of SIGINT and SIGTERM; name (a literal that outlives the process) heads
// the one line printed on standard error when a signal stops the program.
void install_stop_handlers(const char* name);

// Whether install_stop_handlers has run in this process.
bool stop_handlers_installed();

// A file to remove when a signal stops the program; a slot for forget_file_on_stop, -1 when the
// table is full or the name too long (the file is then simply not removed on a stop).
[[nodiscard]] int remove_file_on_stop(const char* path);
void forget_file_on_stop(int slot);

// A child process to end (SIGTERM, then SIGKILL if it does not end within a few seconds) and
// reap when a signal stops the program; a slot for forget_child_on_stop, -1 when the table is full.
[[nodiscard]] int end_child_on_stop(pid_t pid);
void forget_child_on_stop(int slot);

// A directory whose files (one level) and itself to remove when a signal stops the program; a
// slot for forget_directory_on_stop, -1 when the table is full or the name too long.
[[nodiscard]] int remove_directory_on_stop(const char* path);
void forget_directory_on_stop(int slot);

// Asks the kernel to send SIGTERM to this process when the process that started it ends, so a
// helper program never outlives a parent that was killed outright (Linux; elsewhere nothing).
// When the parent has already gone, answers 1 (the caller stops), else 0.
[[nodiscard]] int stop_with_parent();

}  // namespace gridbrick
