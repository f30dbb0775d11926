// Temporary directories and files: every temporary file lives in one private directory of this
// process (made with mkdtemp), under a name made unique by mkstemp. No name is derived from a
// file's contents or size, and no existing file is deleted to make room.
#pragma once

#include <string>

#include "utils/dyn_string.h"
#include "utils/messages.h"

namespace gridbrick {

// TMPDIR, else TEMP, else "./".
std::string temp_directory();

// The process's private temporary directory (mode 0700), created on first use under
// temp_directory() and removed with its files when the process ends. Empty when it cannot be made.
std::string private_temp_directory();
// Removes the private directory and the files in it now (a later call makes a new one).
void remove_private_temp_directory();

// Creates a new empty file prefix + unique part + suffix in the private directory and answers its
// open descriptor (the caller closes it), with the name in path; -1 on failure.
[[nodiscard]] int make_temp_file(const char* prefix, const char* suffix, std::string* path);

// Gives a file a unique temporary name "__temp_surface.*.uns" in the private directory and
// answers 0, or 1 after printing "error renaming %s to %s" with the printer.
[[nodiscard]] int rename_to_temp_surface(const char* file, dyn_string& name_out, printer_fn printer);

}  // namespace gridbrick
