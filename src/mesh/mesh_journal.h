// The recording points of the undo/redo journal in the standard store. The journal manager
// installs its operations here; while none is installed (the normal state of a run) every
// recording call of the store and its classes is skipped.
#pragma once

namespace gridbrick {

class element;
class std_mesh;
class std_vertex;

struct mesh_journal_ops {
  int (*replaying)() = nullptr;
  void (*record_connect)(std_mesh* mesh, element* e) = nullptr;
  void (*record_disconnect)(std_mesh* mesh, element* e, int arg) = nullptr;
  void (*record_create)(std_mesh* mesh, element* e) = nullptr;
  void (*record_delete)(std_mesh* mesh, element* e) = nullptr;
  void (*record_change_id)(std_mesh* mesh, element* e, int new_id) = nullptr;
  void (*record_new_vertex)(std_mesh* mesh, std_vertex* v) = nullptr;
  void (*record_set_vertex)(std_mesh* mesh, std_vertex* v, const double* cur, const double* next) = nullptr;
  void (*record_set_vertex_single)(std_mesh* mesh, std_vertex* v, const double* cur, const float* next) = nullptr;
  void (*record_change_vdim)(std_mesh* mesh, std_vertex* v, int dim) = nullptr;
  void (*forget_vertex)(std_mesh* mesh, std_vertex* v) = nullptr;
  void (*forget_element)(std_mesh* mesh, element* e) = nullptr;
  void (*clear_undo)() = nullptr;
  void (*clear_redo)() = nullptr;
};

// Installs the journal manager's operations (not copied: they must outlive the installation);
// null: no journal.
void set_mesh_journal(const mesh_journal_ops* ops);
const mesh_journal_ops* mesh_journal();
// The journal when it exists and is not replaying, else null.
const mesh_journal_ops* mesh_journal_recording();

}  // namespace gridbrick
