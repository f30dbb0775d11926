// Undo records of surfaces: creation and the saved definition that a replay reads back from the
// undo log.
#include "geometry/surface_undo.h"

#include <cstdio>

#include "geometry/model_undo.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"

namespace gridbrick {

namespace {

// Face surfaces are called loops in marks.
const char* mark_kind(const surface_record* s) {
  return s && s->type == FACE_SURFACE_TYPE ? "loop" : "surface";
}

int g_replay_slot = -1;

// The define_surface of a replay: the surface goes back into its own slot, and a success stops
// the command loop (code 2) so that nothing after the saved text runs.
int define_surface_replay(int argc, char** argv, FILE* input, printer_fn printer) {
  if (argc <= 0) return define_surface_at(argc, argv, input, printer, 1, -1);
  if (g_replay_slot < 0 || define_surface_at(argc, argv, input, printer, 1, g_replay_slot) != 0) {
    std::fprintf(stderr, "Error in recreating the surface Id:%d\n", g_replay_slot);
    return 1;
  }
  return 2;
}

}  // namespace

void surface_log_creation(int id) {
  UndoManager* m = undo_data();
  if (!m) return;
  UndoData d(1, 2);
  d.set_item(0, &id, sizeof id);
  model_undo_push(m, &d, &surface_creation_undo, 0);
}

void surface_log_definition(int id, int tag) {
  UndoManager* m = undo_data();
  const surface_record* s = pj_surface(id);
  if (!m || !s) return;
  UndoData d(2, 2);
  d.set_item(0, &id, sizeof id);
  d.set_item(1, &tag, sizeof tag);
  model_undo_push(m, &d, &surface_definition_undo, 1);
  if (FILE* f = model_undo_text_log(m)) {
    if (write_surface(s, f, 0, 182) != 0) std::fputs("// surface could not be written\n", f);
    std::fputs("return\n", f);
    std::fflush(f);
  }
}

int surface_creation_undo(UndoData* data) {
  int id;
  if (!undo_item(data, 0, &id)) return 0;
  const surface_record* s = pj_surface(id);
  if (!s) {
    model_undo_mark("message", id, 2, "\"surface not found in undo\"", "NOT_SET");
    return 0;
  }
  const char* kind = mark_kind(s);
  pj_delete_surface(id, 0, 0);
  model_undo_mark(kind, id, 1, "NOT_SET", "NOT_SET");
  return 0;
}

int surface_definition_undo(UndoData* data) {
  int id;
  if (!undo_item(data, 0, &id)) return 0;
  if (pj_surface(id)) {
    pj_delete_surface(id, 0, 0);
    model_undo_mark("surface", id, 1, "NOT_SET", "NOT_SET");
  }
  g_replay_slot = id;
  (void)model_undo_run_text(nullptr, "surface_undo%", "define_surface", &define_surface_replay);
  g_replay_slot = -1;
  if (const surface_record* s = pj_surface(id)) model_undo_mark(mark_kind(s), id, 0, "NOT_SET", "NOT_SET");
  return 0;
}

}  // namespace gridbrick
