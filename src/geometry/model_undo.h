// Undo records of the model's entity edits: the model's view of the undo manager, the helpers
// every entity uses to push records, add marks and read keyword text back from the undo log, and
// the records and replays of curve edits.
#pragma once

#include <cstdio>
#include <cstring>

#include "utils/command_interp.h"
#include "utils/undo_data.h"

namespace gridbrick {

struct curve_record;

// The undo manager while its log is open, else null. Never creates one, so that a run without
// undo (the command-line mesher) pays one test per edit and keeps no empty slots.
UndoManager* undo_data();

// Item i of a replayed record copied into out; false when the record holds fewer items.
template <class T>
bool undo_item(const UndoData* d, int i, T* out) {
  if (!d || i < 0 || i >= d->m_nitems || !d->items[i]) return false;
  std::memcpy(out, d->items[i], sizeof(T));
  return true;
}
// The bytes of item i of a replayed record; null when the record holds fewer items.
inline const void* undo_item_bytes(const UndoData* d, int i) {
  return d && i >= 0 && i < d->m_nitems ? d->items[i] : nullptr;
}

// Pushes a record of kind 2 with the given items and replay function; nothing without a manager.
void model_undo_push(UndoManager* manager, UndoData* data, undo_fn replay, int value);
// Appends a mark to the manager's list (nothing without a manager).
void model_undo_mark(const char* name, int id, int code, const char* text1, const char* text2);
// The active log while recording is not suspended, else null: where keyword text is written after
// the record that will read it back.
FILE* model_undo_text_log(UndoManager* manager);
// Reads keyword text back from the stream (the log of the current direction when null) through a
// frame with the prompt that holds `keyword` with `handler`; the result of the command run.
[[nodiscard]] int model_undo_run_text(FILE* stream, const char* prompt, const char* keyword, command_proc handler);

// ---- curve records ------------------------------------------------------------------------------

// Logs a new curve entered at `id` (its replay deletes it).
void curve_log_creation(int id);
// Logs a curve about to be deleted, with the deletion flag, and writes its define_curve text.
void curve_log_deletion(int id, int flag);
void curve_log_rename(int id, const char* old_name);
void curve_log_family(int id, int old_family);
// Logs the inverse of p -> M p + t; nothing when M cannot be inverted.
void curve_log_transform(int id, const float M[9], const float t[3]);
// Logs a segment (i0, i1) appended to a mesh curve that held `old_count` segments.
void curve_log_segment_added(int id, int old_count, int i0, int i1);
// Logs segments about to be removed from a mesh curve (their end points by value).
void curve_log_segments_deleted(int id, int count, const float* first_points, const float* second_points);
// Hands a curve being deleted with the flag set and no undo manager to the text undo log.
void curve_log_text_deletion(const curve_record* record);

// Replays (the functions the records name).
[[nodiscard]] int pj_delete_curve_entry(UndoData* data);
[[nodiscard]] int curve_creation_undo(UndoData* data);
[[nodiscard]] int curve_deletion_undo(UndoData* data);
[[nodiscard]] int curve_rename_undo(UndoData* data);
[[nodiscard]] int curve_family_undo(UndoData* data);
[[nodiscard]] int curve_transform_undo(UndoData* data);
[[nodiscard]] int curve_segment_added_undo(UndoData* data);
[[nodiscard]] int curve_segments_deleted_undo(UndoData* data);
// Reader of the text undo log of a deletion: runs the define_curve text it finds on the stream.
[[nodiscard]] int curve_text_undo(FILE* stream);

}  // namespace gridbrick
