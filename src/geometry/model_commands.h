// The model-wide keywords of the model file: define_model, define_surface_model,
// global_meshing_parameter and the prism parameters.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

[[nodiscard]] int define_model_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int define_surface_model_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int global_meshing_parameter_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int prism_meshing_command(int argc, char** argv, FILE* input, printer_fn printer);

// Writes the define_model, global_meshing_parameter and prism lines of the current model.
void write_model_settings(FILE* file);

}  // namespace gridbrick
