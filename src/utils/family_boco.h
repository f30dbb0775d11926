// The family_boco file: boundary conditions and a few meshing settings of families, one
// condition per line, read into and written from the family registry.
#pragma once

#include <cstdio>
#include <string>

#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {

// Reads from the current position up to "^" or the end of the stream. 0 or 1.
[[nodiscard]] int read_family_boco_stream(FILE* stream, printer_fn printer);
// A missing file is no error (0 after "could not open %s").
[[nodiscard]] int read_family_boco_file(const char* path, printer_fn printer);
// Writes the whole registry in slot order. fixed: the fixed form of 12-value conditions.
[[nodiscard]] int write_family_boco(FILE* stream, const char* program, int fixed, const char* solver);

[[nodiscard]] int bc_equal(const family_bc& a, const family_bc& b);
// Decimal (with an optional bare signed exponent: 1.5-3 is 0.0015) or "0x" hexadecimal.
double read_number_token(const char* text);
// The value as the writer puts it (numbers exactly, texts in double quotes).
std::string bc_value_text(const bc_item& item);

// "read_family_boco" command.
[[nodiscard]] int read_family_boco_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
