// The default drawing operations: nothing is drawn.
#include "cutter/drawing_table.h"

#include <cstring>

namespace gridbrick {

namespace {
int open_none() { return 0; }
void colour_none(int) {}
void line_none(const float*, const float*) {}
void unused_none() {}
void handle_none(int) {}
// The flush clears the scratch record it is handed (its first word).
void flush_clear(void* scratch) {
  if (scratch) std::memset(scratch, 0, sizeof(void*));
}
int reopen_none(int) { return 0; }
int text_none(float, float, const char*) { return 0; }
int label_none(const float*, const char*, ...) { return 0; }
}  // namespace

void drawing_table_init(drawing_table& t) {
  t.open_picture = &open_none;
  t.set_colour = &colour_none;
  t.line = &line_none;
  t.unused = &unused_none;
  t.close_picture = &handle_none;
  t.erase_picture = &handle_none;
  t.flush = &flush_clear;
  t.reopen_picture = &reopen_none;
  t.text = &text_none;
  t.label = &label_none;
}

const drawing_table& no_op_drawing_table() {
  static const drawing_table table = [] {
    drawing_table t;
    drawing_table_init(t);
    return t;
  }();
  return table;
}

}  // namespace gridbrick
