// The gbsmooth program: reads a domain file (and optionally a model), runs command lines of the
// command language on it (smooth, create_pyramids), reports the element qualities before and
// after and writes the result through a temporary name.
#pragma once

#include <cstdio>

namespace gridbrick {

class unstruct_mesh;

// Exit status: 0 success; 1 bad options or input, a failing command or write (no output left);
// 2 out of memory or a broken invariant.
int gbsmooth_main(int argc, char** argv);

// The per-type quality report (count, worst, mean, number at or below 0) of a mesh.
void print_quality_report(unstruct_mesh* mesh, const char* title);

// Every vertex takes the smallest dimension of its elements (0 NODE, 1 bars, 2 surface
// elements, 3 volume elements).
void set_vertex_dims_from_elements(unstruct_mesh* mesh);

}  // namespace gridbrick
