// Automatic orphan regions: a solid object whose surface has a hole is filled by the surrounding
// material through the hole. Its surface family then has the same material on both sides of its
// faces; the search seeds a material point inside the object near the hole (the most constricted
// place on the fill's marker paths) and re-fills from it, so that the repairing fill closes the
// hole.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

class element;
class smoother_mesh;

// The number of links from tet to the root of its marker chain (root_out), or -1 when the chain is
// circular; max_out the largest constriction score on the way and position_out its link number.
[[nodiscard]] int path_constriction(element* tet, element** root_out, int* max_out, int* position_out);
// 1 when the family was resolved. gave_up is set when the family was given up.
[[nodiscard]] int resolve_family(smoother_mesh& mesh, int family, printer_fn printer, int mode, int drawing,
                                 int* gave_up);
// 1 when a family was resolved in this iteration.
[[nodiscard]] int check_family_leaks(smoother_mesh& mesh, printer_fn printer, float threshold, int mode, int drawing);
// Iterates the leak check; warning 1 when every iteration was used. Mode 0: leaked material is live
// and the seed an orphan point; mode 1: leaked material is orphan and the seed a new live material.
void auto_orphan_run(smoother_mesh& mesh, int iterations, float threshold, printer_fn printer, int mode, int* warning,
                     int drawing);

[[nodiscard]] int auto_orphan_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
