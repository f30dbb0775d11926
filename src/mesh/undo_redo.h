// The undo/redo journal of mesh edits: one process-wide manager keeping two lists of operation
// records (vertex moves, dimension and id changes, connections, creations and deletions of
// elements, whole-mesh snapshots), numbered by step, replayed a step at a time. While a manager
// exists it receives the recording calls of the standard store; with none, nothing is journaled.
#pragma once

#include <cstdio>

namespace gridbrick {

class element;
class base_vertex;
class std_mesh;
class std_vertex;
class undo_redo;
struct mesh_representation;

// ---- operation records -----------------------------------------------------------------------

class std_undo_redo_op {
 public:
  std_undo_redo_op(int step, std_mesh* mesh) : step(step), mesh(mesh) {}
  virtual ~std_undo_redo_op() = default;
  std_undo_redo_op(const std_undo_redo_op&) = delete;
  std_undo_redo_op& operator=(const std_undo_redo_op&) = delete;

  virtual void apply(undo_redo* manager) = 0;
  virtual void invert() = 0;
  [[nodiscard]] virtual int print(FILE* out, const char* label) const = 0;
  [[nodiscard]] virtual int refers_to_element(undo_redo* manager, std_mesh* m, element* e) const = 0;
  [[nodiscard]] virtual int refers_to_vertex(undo_redo* manager, std_mesh* m, base_vertex* v) const = 0;
  [[nodiscard]] virtual int update_position_single(base_vertex* v, const float p[3], int step);
  [[nodiscard]] virtual int update_position(base_vertex* v, const double p[3], int step);
  [[nodiscard]] virtual int is_dummy() const { return 0; }

  std_undo_redo_op* next = nullptr;
  int step;
  std_mesh* mesh;
};

// Marks a step in which nothing was recorded yet.
class std_undo_redo_dummy_op : public std_undo_redo_op {
 public:
  explicit std_undo_redo_dummy_op(int step) : std_undo_redo_op(step, nullptr) {}
  void apply(undo_redo*) override {}
  void invert() override {}
  [[nodiscard]] int print(FILE* out, const char* label) const override;
  [[nodiscard]] int refers_to_element(undo_redo*, std_mesh*, element*) const override { return 0; }
  [[nodiscard]] int refers_to_vertex(undo_redo*, std_mesh*, base_vertex*) const override { return 0; }
  [[nodiscard]] int is_dummy() const override { return 1; }
};

class std_undo_redo_set_vertex_op : public std_undo_redo_op {
 public:
  std_undo_redo_set_vertex_op(int step, std_mesh* mesh, base_vertex* v, const double old_p[3], const double new_p[3]);
  void apply(undo_redo* manager) override;
  void invert() override;
  [[nodiscard]] int print(FILE* out, const char* label) const override;
  [[nodiscard]] int refers_to_element(undo_redo*, std_mesh*, element*) const override { return 0; }
  [[nodiscard]] int refers_to_vertex(undo_redo* manager, std_mesh* m, base_vertex* v) const override;
  [[nodiscard]] int update_position_single(base_vertex* v, const float p[3], int step) override;
  [[nodiscard]] int update_position(base_vertex* v, const double p[3], int step) override;

  double old_position[3];
  double new_position[3];
  base_vertex* vert;
};

class std_undo_redo_connect_element_op : public std_undo_redo_op {
 public:
  // Copies the element's node list, number and id as they are now.
  std_undo_redo_connect_element_op(int step, std_mesh* mesh, element* e, int doit);
  ~std_undo_redo_connect_element_op() override;
  void apply(undo_redo* manager) override;
  void invert() override { doit = !doit; }
  [[nodiscard]] int print(FILE* out, const char* label) const override;
  [[nodiscard]] int refers_to_element(undo_redo* manager, std_mesh* m, element* e) const override;
  [[nodiscard]] int refers_to_vertex(undo_redo*, std_mesh*, base_vertex*) const override { return 0; }

  element* elem;
  int id;
  int doit;
  int number;
  int n_nodes;
  base_vertex** nodes;  // owned
};

class std_undo_redo_change_id_op : public std_undo_redo_op {
 public:
  std_undo_redo_change_id_op(int step, std_mesh* mesh, element* e, int new_id);
  void apply(undo_redo* manager) override;
  void invert() override;
  [[nodiscard]] int print(FILE* out, const char* label) const override;
  [[nodiscard]] int refers_to_element(undo_redo* manager, std_mesh* m, element* e) const override;
  [[nodiscard]] int refers_to_vertex(undo_redo*, std_mesh*, base_vertex*) const override { return 0; }

  element* elem;
  int newid;
  int oldid;
};

class std_undo_redo_change_vdim_op : public std_undo_redo_op {
 public:
  std_undo_redo_change_vdim_op(int step, std_mesh* mesh, base_vertex* v, int new_dim);
  ~std_undo_redo_change_vdim_op() override;
  void apply(undo_redo* manager) override;
  void invert() override;
  [[nodiscard]] int print(FILE* out, const char* label) const override;
  [[nodiscard]] int refers_to_element(undo_redo*, std_mesh*, element*) const override { return 0; }
  [[nodiscard]] int refers_to_vertex(undo_redo* manager, std_mesh* m, base_vertex* v) const override;

  base_vertex* vert;
  int newdim;
  int olddim;
};

class std_undo_redo_create_element_op : public std_undo_redo_op {
 public:
  std_undo_redo_create_element_op(int step, std_mesh* mesh, element* e, int doit);
  void apply(undo_redo* manager) override;
  void invert() override { doit = !doit; }
  [[nodiscard]] int print(FILE* out, const char* label) const override;
  [[nodiscard]] int refers_to_element(undo_redo* manager, std_mesh* m, element* e) const override;
  [[nodiscard]] int refers_to_vertex(undo_redo*, std_mesh*, base_vertex*) const override { return 0; }

  element* elem;
  int elem_mark;
  int doit;
};

// Holds a snapshot of its mesh; applying it restores that snapshot and keeps, in its place, a
// snapshot of the state it replaced, so that the next application goes the other way.
class std_undo_redo_whole_mesh_op : public std_undo_redo_op {
 public:
  std_undo_redo_whole_mesh_op(int step, std_mesh* mesh, int replace_vertices);
  ~std_undo_redo_whole_mesh_op() override;
  void apply(undo_redo* manager) override;
  void invert() override {}
  [[nodiscard]] int print(FILE* out, const char* label) const override;
  [[nodiscard]] int refers_to_element(undo_redo*, std_mesh*, element*) const override { return 0; }
  [[nodiscard]] int refers_to_vertex(undo_redo*, std_mesh*, base_vertex*) const override { return 0; }

  mesh_representation* snapshot;  // owned, or null
};

// Whether whole-mesh records save a snapshot (on; nothing turns it off).
extern int whole_mesh_snapshots_enabled;

// ---- the manager -----------------------------------------------------------------------------

using undo_state_fn = void (*)(void* user, int undo_available, int redo_available);
using undo_created_fn = void (*)(void* user, element* e);

class undo_redo {
 public:
  // Registers itself as the process-wide manager (replacing, with a message, any other).
  undo_redo();
  ~undo_redo();
  undo_redo(const undo_redo&) = delete;
  undo_redo& operator=(const undo_redo&) = delete;

  void mark();
  [[nodiscard]] int undo();
  [[nodiscard]] int redo();
  void clear_undo();
  void clear_redo();
  [[nodiscard]] int n_undo() const;
  [[nodiscard]] int n_redo() const;
  void print(FILE* out) const;

  void record_set_vertex(std_mesh* mesh, base_vertex* v, const double cur[3], const double next[3]);
  void record_set_vertex_single(std_mesh* mesh, base_vertex* v, const double cur[3], const float next[3]);
  void record_change_vdim(std_mesh* mesh, base_vertex* v, int dim);
  void record_change_id(std_mesh* mesh, element* e, int id);
  void record_connect(std_mesh* mesh, element* e);
  void record_disconnect(std_mesh* mesh, element* e, int deleting);
  void record_create(std_mesh* mesh, element* e);
  void record_delete(std_mesh* mesh, element* e);
  void record_mesh_snapshot(std_mesh* mesh, int replace_vertices);
  void record_new_vertex(std_mesh* mesh, std_vertex* v);

  void forget_element(std_mesh* mesh, element* e);
  void forget_vertex(std_mesh* mesh, base_vertex* v);

  void push_undo(std_undo_redo_op* op);
  void push_redo(std_undo_redo_op* op);
  std_undo_redo_op* pop_undo();
  std_undo_redo_op* pop_redo();

  int replaying = 0;
  int step = 0;
  std_undo_redo_op* undo_list = nullptr;
  std_undo_redo_op* redo_list = nullptr;
  undo_state_fn state_callback = nullptr;
  undo_created_fn created_callback = nullptr;
  void* user_data = nullptr;

 private:
  // Common start of every recording call: false while replaying; else the redo history ends.
  bool begin_record();
  [[nodiscard]] int replay(bool undoing);
  // Deletes the records of both lists that match; tells the state callback of a list emptied.
  template <class Match>
  void drop_matching_and_tell(Match match);
};

// The registered manager, or null.
undo_redo* undo_redo_manager();

}  // namespace gridbrick
