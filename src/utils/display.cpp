// The display layer: the holder and empty drawing functions.
#include "utils/display.h"

#include <cstdint>
#include <cstring>
#include <deque>

namespace gridbrick {

// Fakes a graphics window: drawing calls do nothing, and what is left is a replaceable holder, one
// hook to a viewer command and a first-in, first-out queue of picks.
display_holder* the_display_holder = nullptr;
display_hooks g_display_hooks;

void create_display_holder() {
  // Pointers to the former holder dangle after this; the new one starts with a null window and
  // zeroed slots.
  delete the_display_holder;
  the_display_holder = new display_holder;
}

void open_display_window(const char*) {
  if (!the_display_holder) create_display_holder();
}

void begin_drawing(int) {}
void end_drawing(int) {}

void draw_model_surfaces() {
  if (!g_display_hooks.display_surfaces) return;
  char display[] = "display";
  char simple[] = "simple";
  char* words[] = {display, simple};
  g_display_hooks.display_surfaces(2, words, nullptr, &silent_printer);
}

void draw_current_mesh(int) {}

namespace {
std::deque<display_pick>& pick_queue() {
  // Built on the first call, so a static initialiser elsewhere also finds a constructed queue.
  static std::deque<display_pick> q;
  return q;
}
}  // namespace

display_pick display_get_pick() {
  std::deque<display_pick>& q = pick_queue();
  if (q.empty()) return display_pick{};
  display_pick p = q.front();
  q.pop_front();
  return p;
}

void display_queue_pick(int key, const float ray[6]) {
  display_pick p;
  p.key = key;
  // A null ray keeps the zeros that display_pick starts with.
  if (ray) std::memcpy(p.ray, ray, sizeof p.ray);
  pick_queue().push_back(p);
}

void display_clear_picks() { pick_queue().clear(); }

void no_op() {}

int vararg_return_zero(void*, const char*, ...) { return 0; }

int return_zero() { return 0; }

void* clear_second_int(void* record) {
  const int32_t zero = 0;
  // Copying bytes asks nothing of the record's alignment; it must hold at least eight bytes.
  std::memcpy(static_cast<char*>(record) + sizeof(int32_t), &zero, sizeof zero);
  return record;
}

void* zero_pointer_slot(void* record) {
  void* none = nullptr;
  std::memcpy(record, &none, sizeof none);
  return record;
}

}  // namespace gridbrick
