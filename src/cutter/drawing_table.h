// The drawing table through which the fill and the leak search draw their diagnostic pictures.
// This program shows no pictures: the defaults are empty operations, and the callers' results
// and messages never depend on what the table does.
#pragma once

namespace gridbrick {

struct drawing_table {
  int (*open_picture)() = nullptr;
  void (*set_colour)(int colour) = nullptr;
  void (*line)(const float a[3], const float b[3]) = nullptr;
  void (*unused)() = nullptr;
  void (*close_picture)(int handle) = nullptr;
  void (*erase_picture)(int handle) = nullptr;
  void (*flush)(void* scratch) = nullptr;
  int (*reopen_picture)(int handle) = nullptr;
  int (*text)(float x, float y, const char* text) = nullptr;
  int (*label)(const float at[3], const char* format, ...) = nullptr;
};

void drawing_table_init(drawing_table& t);
// The table of empty operations the console commands hand to the fill.
const drawing_table& no_op_drawing_table();

}  // namespace gridbrick
