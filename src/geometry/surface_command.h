// The define_surface and set_triangulation_tolerance keywords of the model file, the surface
// writer, and the model's triangulation tolerance.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

struct surface_record;

// Stores the faceting tolerance: relative unchanged, absolute negated.
void set_triangulation_tolerance(float value, int relative);
// The stored magnitude; relative (when given) becomes 1 for a relative tolerance. 0 when unset.
float get_triangulation_tolerance(int* relative);

// Keyword handlers (command shape): the defining define_surface, its parse-only twin, and
// set_triangulation_tolerance together with the twin that accepts the line and does nothing.
[[nodiscard]] int define_surface_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int define_surface_parse_only(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int define_surface_at(int argc, char** argv, FILE* input, printer_fn printer, int define, int slot);
[[nodiscard]] int set_triangulation_tolerance_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int ignore_triangulation_tolerance_command(int argc, char** argv, FILE* input, printer_fn printer);

// Writes the surface's define_surface line and data section; 0, or 1 after a message.
[[nodiscard]] int write_surface(const surface_record* record, FILE* file, int ident, int version);

// Names of the mesh_type and mesh_method tables; -1 / null outside them.
[[nodiscard]] int mesh_type_number(const char* name);
const char* mesh_type_name(int number);
[[nodiscard]] int mesh_method_number(const char* name);
const char* mesh_method_name(int number);

// Quotes a name for the model file when it holds characters the command language would read
// differently; plain names come back unchanged. out holds at least 2 * strlen(name) + 3 bytes.
const char* quote_model_word(const char* name, char* out, size_t capacity);

}  // namespace gridbrick
