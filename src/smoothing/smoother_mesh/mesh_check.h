// The mesh check and repair driver: every face of a tetrahedral or mixed smoother mesh is tested
// for orientation and overlap faults, and up to five repair passes delete doubled tetrahedra and
// untangle tetrahedra that occupy the same volume (edge removal, re-meshing of clumps and vertex
// balls, edge collapse). Open faces go to the open-face repair.
#pragma once

#include "utils/messages.h"

namespace gridbrick {

class element;
class element_selector;
class smoother_mesh;
class unstruct_mesh;

struct mesh_check_opts {
  // Passed to the edits as their option bit 2 (value 2 when nonzero) and to the open-face repair.
  int mode = 0;
  // Relative thickness below which two tetrahedra on the same side of a face are tolerated.
  double tolerance = 0.0001;
  // 0: only report.
  int repair = 1;
  // Handed to the edge collapses of the last repair step.
  int interior_only = 0;
  // Threads of the face traversal.
  int threads = 1;
  int open_face_option = 0;
  printer_fn printer = nullptr;  // null: myprintf
  // When both are given every element blamed for a fault is appended (realloc; caller frees).
  int* bad_count = nullptr;
  element*** bad_list = nullptr;
  // Nonzero stops the run.
  int (*progress)(float fraction) = nullptr;
  // When given, only faces whose first element is smoothed (mode 2) are tested.
  const element_selector* selector = nullptr;
  int skip_open_faces = 0;
};

// The open-face repair belongs to the smoothing commands above this folder; they install it at
// start-up. 0: repaired. Until one is installed the check leaves open faces "not repaired".
using open_face_repair_fn = int (*)(unstruct_mesh* mesh, int mode, int family, printer_fn printer);
void set_open_face_repair(open_face_repair_fn repair);

// 0 when the mesh has no TETRA_4, when progress stopped the run before the first check, or when
// the mesh is clean (or only its open faces were repaired); 1 when faults were reported or remain.
// Messages, the duplicate list and the repaired mesh do not depend on the thread count.
[[nodiscard]] int check_smoother_mesh(smoother_mesh* mesh, const mesh_check_opts& opts);

// The options from these values (skip_open_faces 0), then check_smoother_mesh.
[[nodiscard]] int check_mesh(smoother_mesh* mesh, int mode, double tolerance, int repair, int interior_only,
                             int threads, int open_face_option, printer_fn printer, int* bad_count,
                             element*** bad_list, int (*progress)(float), const element_selector* selector);

}  // namespace gridbrick
