// Undo records of the model: the model's view of the undo manager, pushing records and marks,
// reading keyword text back from the undo log, and the records and replays of curve edits.
#include "geometry/model_undo.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/surface.h"
#include "geometry/trim_loop.h"
#include "geoprim/point_ops.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"
#include "utils/scoped_guards.h"

namespace gridbrick {

namespace {

// The curve being written by the text undo log's writer (the writer gets only the stream).
const curve_record* g_text_curve = nullptr;

// Writer handed to undo_push_text. It takes the curve from g_text_curve, writes nothing when that
// is null, and ends the text with a return command.
void write_curve_text(FILE* f) {
  if (!g_text_curve) return;
  write_curve(g_text_curve, f, 0, 182);
  std::fputs("return\n", f);
}

}  // namespace

// Null here is what turns logging off: the loggers below test this result first and then leave
// without building a record.
UndoManager* undo_data() {
  // undo_manager() makes one on first use, so ask for it only once its log is open.
  if (!undo_active_log_file(nullptr) && !undo_current_log_file(nullptr)) return nullptr;
  return undo_manager();
}

void model_undo_push(UndoManager* manager, UndoData* data, undo_fn replay, int value) {
  if (manager) (void)undo_push_data(manager, data, replay, value);
}

// The curve replays pass code 1 after deleting a curve, 0 after restoring one and 2 after changing
// one in place, with "NOT_SET" for a text that has nothing to say.
void model_undo_mark(const char* name, int id, int code, const char* text1, const char* text2) {
  if (UndoManager* m = undo_data()) m->add_mark(name, id, code, text1, text2);
}

FILE* model_undo_text_log(UndoManager* manager) {
  if (!manager || undo_is_disabled(manager)) return nullptr;
  return undo_active_log_file(manager);
}

// Returns 1 when there is no stream to read, otherwise the result of execute_commands. The frame
// lasts until the function returns.
int model_undo_run_text(FILE* stream, const char* prompt, const char* keyword, command_proc handler) {
  if (!stream) stream = undo_current_log_file(undo_data());
  if (!stream) return 1;
  command_frame_guard frame(prompt);
  // The log is this process's own file, but nothing read back from it may write files.
  set_outside_input(1);
  // Registered after the frame is opened, so that the keyword belongs to that frame.
  register_command(keyword, handler, 1);
  // The line reader is reset on both sides of the run, so that pending input of the caller and
  // leftovers of the log do not mix.
  reset_line_reader();
  int rc = execute_commands(stream);
  reset_line_reader();
  return rc;
}

// ---- curve records ------------------------------------------------------------------------------

void curve_log_creation(int id) {
  UndoManager* m = undo_data();
  if (!m) return;
  // One item, the id. The last argument of the push is 0 for a creation, 1 for a deletion and 2
  // for a change.
  UndoData d(1, 2);
  d.set_item(0, &id, sizeof id);
  model_undo_push(m, &d, &curve_creation_undo, 0);
}

// Must run while the curve still exists, because its ends, its surfaces and its text are read from
// it here. The item order is the one curve_deletion_undo reads.
void curve_log_deletion(int id, int flag) {
  UndoManager* m = undo_data();
  curve_record* c = pj_curve(id);
  if (!m || !c) return;
  int ends[2] = {pj_curve_end_vertex(id, 0), pj_curve_end_vertex(id, 1)};
  std::vector<int> surfaces;
  int n_surfaces = pj_curve_surfaces(id, &surfaces);
  // The size of item 5 comes from this count, so it must match the vector it is copied from.
  GB_ASSERT(n_surfaces == static_cast<int>(surfaces.size()));
  UndoData d(6, 2);
  d.set_item(0, &id, sizeof id);
  d.set_item(1, &flag, sizeof flag);
  d.set_item(2, &ends[0], sizeof(int));
  d.set_item(3, &ends[1], sizeof(int));
  d.set_item(4, &n_surfaces, sizeof n_surfaces);
  d.set_item(5, surfaces.data(), static_cast<int64_t>(sizeof(int)) * n_surfaces);
  model_undo_push(m, &d, &curve_deletion_undo, 1);
  // The text goes into the log after the record has been pushed, and is flushed so that a later
  // read of the file finds it.
  if (FILE* f = model_undo_text_log(m)) {
    write_curve(c, f, 0, 182);
    std::fputs("return\n", f);
    std::fflush(f);
  }
}

void curve_log_rename(int id, const char* old_name) {
  UndoManager* m = undo_data();
  if (!m || !old_name) return;
  UndoData d(2, 2);
  d.set_item(0, &id, sizeof id);
  // The length includes the terminating zero, since the replay uses the stored bytes directly as a
  // C string.
  d.set_item(1, old_name, static_cast<int64_t>(std::strlen(old_name)) + 1);
  model_undo_push(m, &d, &curve_rename_undo, 2);
}

void curve_log_family(int id, int old_family) {
  UndoManager* m = undo_data();
  if (!m) return;
  UndoData d(2, 2);
  d.set_item(0, &id, sizeof id);
  d.set_item(1, &old_family, sizeof old_family);
  model_undo_push(m, &d, &curve_family_undo, 2);
}

void curve_log_transform(int id, const float M[9], const float t[3]) {
  UndoManager* m = undo_data();
  if (!m) return;
  float inv[9], back[3];
  // A singular map cannot be undone; nothing is logged for it.
  if (mat3f_invert(M, inv) != 0) return;
  for (int k = 0; k < 3; ++k) back[k] = -(inv[3 * k] * t[0] + inv[3 * k + 1] * t[1] + inv[3 * k + 2] * t[2]);
  UndoData d(3, 2);
  d.set_item(0, &id, sizeof id);
  d.set_item(1, inv, sizeof inv);
  d.set_item(2, back, sizeof back);
  model_undo_push(m, &d, &curve_transform_undo, 2);
}

void curve_log_segment_added(int id, int old_count, int i0, int i1) {
  UndoManager* m = undo_data();
  if (!m) return;
  int pair[2] = {i0, i1};
  UndoData d(3, 2);
  d.set_item(0, &id, sizeof id);
  d.set_item(1, &old_count, sizeof old_count);
  d.set_item(2, pair, sizeof pair);
  model_undo_push(m, &d, &curve_segment_added_undo, 2);
}

// Both arrays hold three floats per segment. Coordinates are kept rather than point indices, and
// the replay adds the segments again from them.
void curve_log_segments_deleted(int id, int count, const float* first_points, const float* second_points) {
  UndoManager* m = undo_data();
  if (!m || count < 1) return;
  int64_t bytes = static_cast<int64_t>(sizeof(float)) * 3 * count;
  // One record item holds at most what a 32-bit size can say.
  if (bytes > INT32_MAX) return;
  UndoData d(4, 2);
  d.set_item(0, &id, sizeof id);
  d.set_item(1, &count, sizeof count);
  d.set_item(2, first_points, bytes);
  d.set_item(3, second_points, bytes);
  model_undo_push(m, &d, &curve_segments_deleted_undo, 2);
}

void curve_log_text_deletion(const curve_record* record) {
  // Set just for the push, because the writer gets no argument for the curve; outside this call
  // the writer finds null.
  g_text_curve = record;
  undo_push_text(reinterpret_cast<void*>(&curve_text_undo), &write_curve_text);
  g_text_curve = nullptr;
}

// Replay pushed by curve_text_undo. It deletes the re-created curve with flag 1, where
// curve_creation_undo uses 0.
int pj_delete_curve_entry(UndoData* data) {
  int id;
  if (!undo_item(data, 0, &id)) return 0;
  pj_delete_curve(id, 1);
  model_undo_mark("curve", id, 1, "NOT_SET", "NOT_SET");
  return 0;
}

int curve_creation_undo(UndoData* data) {
  int id;
  if (!undo_item(data, 0, &id)) return 0;
  pj_delete_curve(id, 0);
  model_undo_mark("curve", id, 1, "NOT_SET", "NOT_SET");
  return 0;
}

// Rebuilds a deleted curve from its logged text, then restores what the record holds beside it:
// the end vertices and the links from surfaces. It returns 0 even when nothing could be restored.
int curve_deletion_undo(UndoData* data) {
  int id, flag, ends[2];
  if (!undo_item(data, 0, &id) || !undo_item(data, 1, &flag) || !undo_item(data, 2, &ends[0]) ||
      !undo_item(data, 3, &ends[1]))
    return 0;
  // For a deletion logged with the flag, a curve now holding the id is removed first to free the
  // id.
  if (flag && pj_curve(id)) pj_delete_curve(id, 0);
  // A curve that holds the id now is not the one being restored.
  curve_record* before = pj_curve(id);
  // Hands the old id to the define_curve handler; it goes back to -1 right after the run so that
  // it does not carry over to a later curve.
  set_curve_replay_ident(id);
  (void)model_undo_run_text(nullptr, "curve_undo%", "define_curve", &define_curve_replay);
  set_curve_replay_ident(-1);
  curve_record* c = pj_curve(id);
  // The same pointer as before means the text made no new curve.
  if (!c || c == before) {
    myprintf("Could not restore curve: %d\n", id);
    return 0;
  }
  // An end that the text already restored is kept; just an empty end with a logged vertex is set.
  for (int end = 0; end < 2; ++end)
    if (ends[end] >= 0 && !c->ends[end]) (void)pj_set_curve_end(id, end, ends[end]);
  // The coedges that used the curve kept its name; the first of each surface links again.
  int n_surfaces = 0;
  if (undo_item(data, 4, &n_surfaces) && n_surfaces > 0) {
    // The ids are copied out with memcpy, so the record's bytes need no int alignment.
    const auto* ids = static_cast<const int*>(undo_item_bytes(data, 5));
    for (int i = 0; ids && i < n_surfaces; ++i) {
      int sid;
      std::memcpy(&sid, ids + i, sizeof sid);
      (void)surface_relink_coedge(pj_surface(sid), c);
    }
  }
  model_undo_mark("curve", id, 0, "NOT_SET", "NOT_SET");
  return 0;
}

int curve_rename_undo(UndoData* data) {
  int id;
  const char* name = static_cast<const char*>(undo_item_bytes(data, 1));
  if (!undo_item(data, 0, &id) || !name) return 0;
  pj_set_curve_name(id, name);
  model_undo_mark("curve", id, 2, "name", name);
  return 0;
}

int curve_family_undo(UndoData* data) {
  int id, family;
  if (!undo_item(data, 0, &id) || !undo_item(data, 1, &family)) return 0;
  pj_set_curve_family(id, family);
  model_undo_mark("curve", id, 2, "family", family_name(family));
  return 0;
}

// Applies the logged inverse as an ordinary transform. The twelve numbers are the 3x3 matrix
// followed by the translation in M[9] to M[11].
int curve_transform_undo(UndoData* data) {
  int id;
  float inv[9], back[3];
  if (!undo_item(data, 0, &id) || !undo_item(data, 1, &inv) || !undo_item(data, 2, &back)) return 0;
  double M[12];
  for (int i = 0; i < 9; ++i) M[i] = inv[i];
  for (int k = 0; k < 3; ++k) M[9 + k] = back[k];
  (void)pj_transform_curve(id, M, 1);
  model_undo_mark("curve", id, 2, "transformed", "NOT_SET");
  return 0;
}

int curve_segment_added_undo(UndoData* data) {
  int id, old_count, pair[2];
  if (!undo_item(data, 0, &id) || !undo_item(data, 1, &old_count) || !undo_item(data, 2, &pair)) return 0;
  mesh_curve* c = pj_mesh_curve(id, 0);
  if (!c) return 0;
  int found = -1;
  for (int i = 0; i < c->root.n_edges && found < 0; ++i) {
    int a = c->root.edges[2 * i], b = c->root.edges[2 * i + 1];
    // The segment is found by its point indices in either direction, because its position in the
    // list may have changed since it was added.
    if ((a == pair[0] && b == pair[1]) || (a == pair[1] && b == pair[0])) found = i;
  }
  if (found < 0) return 0;
  (void)pj_mesh_curve_delete_edges(id, 1, &found, 1);
  (void)pj_mesh_curve_cleanup(id);
  char text[80];
  std::snprintf(text, sizeof text, "\"Modified; segment #%d deleted\"", found);
  model_undo_mark("curve", id, 2, text, "NOT_SET");
  return 0;
}

// Adds the removed segments again one by one from their end points, then cleans the curve up once
// at the end.
int curve_segments_deleted_undo(UndoData* data) {
  int id, count;
  if (!undo_item(data, 0, &id) || !undo_item(data, 1, &count) || count < 1) return 0;
  const auto* first = static_cast<const float*>(undo_item_bytes(data, 2));
  const auto* second = static_cast<const float*>(undo_item_bytes(data, 3));
  if (!first || !second || !pj_mesh_curve(id, 0)) return 0;
  for (int i = 0; i < count; ++i) {
    float p0[3], p1[3];
    std::memcpy(p0, first + 3 * i, sizeof p0);
    std::memcpy(p1, second + 3 * i, sizeof p1);
    (void)pj_mesh_curve_add_segment(id, p0, p1);
  }
  (void)pj_mesh_curve_cleanup(id);
  char text[80];
  std::snprintf(text, sizeof text, "\"Modified; %d segment(s) created\"", count);
  model_undo_mark("curve", id, 2, text, "NOT_SET");
  return 0;
}

int curve_text_undo(FILE* stream) {
  if (!stream) return 1;
  int n0 = pj_n_curves();
  // The count and the last record are remembered to recognise a new curve afterwards.
  curve_record* last0 = n0 > 0 ? pj_curve(n0 - 1) : nullptr;
  UndoManager* m = undo_data();
  // The entry below is the one undo step of the re-creation, so the creation itself logs none.
  if (m) undo_disable(m);
  (void)model_undo_run_text(stream, "curve_undo%", "define_curve", &define_curve_command);
  if (m) undo_enable(m);
  int last = pj_n_curves() - 1;
  // A curve was made if the list grew or its last slot holds another record. With 5 slots before
  // and 6 after, last is 5 and 6 > 5; with 5 both times, the pointer in slot 4 decides.
  if (m && last >= 0 && (last + 1 > n0 || pj_curve(last) != last0)) {
    UndoData d(1, 2);
    d.set_item(0, &last, sizeof last);
    model_undo_push(m, &d, &pj_delete_curve_entry, 0);
  }
  return 0;
}

}  // namespace gridbrick
