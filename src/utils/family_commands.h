// The commands of the family registry: "define_family" and "boundary_family" (model files)
// and "list" (the mesh cutter's console).
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

[[nodiscard]] int define_family_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int boundary_family_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int list_families_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
