// The console's face commands: the display settings of the faces, picking a displayed face by its
// ray, and the interactive edits (change_pid, swap_tetra, check_intersection) with the
// display_faces, erase_faces and check_periodic_faces commands.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

class element;

// 1 when the face passes the display settings of display_faces.
[[nodiscard]] int face_displayed(const element* face);
// The displayed face the next pick's ray passes through last (largest ray parameter), or null;
// key receives the pick's key. A pick with key 0 is the window saying nothing.
element* pick_face(int* key);
// The swap of a tetrahedron of family b to the chosen family a (faces added and removed).
void swap_tetra(element* tet, int chosen_family);

[[nodiscard]] int change_pid_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int swap_tetra_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int check_intersection_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int display_faces_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int erase_faces_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int check_periodic_faces_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
