// The convert_boundary_hexa command: every poor boundary quad of the smoothing target (with a
// corner on a curve or point), and the hexahedron behind it when that one is poor too, become
// pyramids, tetrahedra and triangles.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

// Command-language shape: argc 0 prints the summary, a bad word the usage; prints the count.
int convert_boundary_hexa_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
