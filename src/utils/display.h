// The display layer. This program draws nothing: every window and drawing primitive is empty,
// and the only state is the display holder.
#pragma once

#include "utils/messages.h"

namespace gridbrick {

// A window handle and ten int slots; created last by init_singletons and never destroyed.
struct display_holder {
  void* window = nullptr;
  int slots[10] = {0};
};
extern display_holder* the_display_holder;

// Replaces the display holder with a fresh one.
void create_display_holder();

// The viewer command of the geometry model that draws surfaces (registered by the model module).
// The shape of the command language's command procedures.
using display_surfaces_fn = int (*)(int argc, char** argv, FILE* input, printer_fn printer);
struct display_hooks {
  display_surfaces_fn display_surfaces = nullptr;
};
extern display_hooks g_display_hooks;

// Asks for a window with the given title; nothing is shown.
void open_display_window(const char* title);
void begin_drawing(int slot);
void end_drawing(int slot);
// Runs the viewer command with the words "display" and "simple" when the model registered it.
void draw_model_surfaces();
// Draws the elements of the current mesh up to a topological dimension: nothing is drawn.
void draw_current_mesh(int max_dimension);

// A pick in the graphics window: the key pressed and the pick ray (origin x y z, direction x y z).
struct display_pick {
  int key = 0;
  float ray[6] = {0, 0, 0, 0, 0, 0};
};
// The next pick. No window answers here: a queued pick (tests) or key 0 with an all-zero ray,
// which hits nothing.
display_pick display_get_pick();
// Queues a pick for display_get_pick (tests of the interactive commands); picks come first in,
// first out.
void display_queue_pick(int key, const float ray[6]);
void display_clear_picks();

// Small shared bodies used as empty callbacks.
void no_op();
int vararg_return_zero(void* object, const char* format, ...);
[[nodiscard]] int return_zero();
// Sets the second 32-bit word of a record to 0 and answers the record.
void* clear_second_int(void* record);
// Sets the first pointer of a record to none and answers the record.
void* zero_pointer_slot(void* record);

}  // namespace gridbrick
